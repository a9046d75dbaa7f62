/*
 * Builds and takes apart the lines of the import file and the volume map, working on strings only.
 * The builders end each line with a line feed and the readers strip one line end first, so a built
 * line can be read back unchanged.
 */
#include "vss/requestor/vss_text_files.h"

#include <unicode/uchar.h>

namespace {

bool prefixNoCase(std::u16string_view prefix, std::u16string_view text) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (u_foldCase(prefix[i], U_FOLD_CASE_DEFAULT) != u_foldCase(text[i], U_FOLD_CASE_DEFAULT)) {
      return false;
    }
  }
  return true;
}

std::u16string_view withoutLineEnd(std::u16string_view s) {
  if (!s.empty() && s.back() == u'\n') s.remove_suffix(1);
  if (!s.empty() && s.back() == u'\r') s.remove_suffix(1);
  return s;
}

constexpr std::u16string_view kLongPrefix = u"\\\\?\\";

}  // namespace

std::u16string vssImportLine(std::u16string_view drive, std::u16string_view volumeName) {
  std::u16string line(drive);
  line += u'=';
  line += volumeName;
  line += u'\n';
  return line;
}

bool vssLookUpImportLines(const std::vector<std::u16string>& lines, std::u16string_view path,
                          std::u16string* drive, std::u16string* volumeName) {
  // Both results are emptied before the search, so path must not be a view into either of them.
  drive->clear();
  volumeName->clear();
  bool found = false;
  for (const std::u16string& whole : lines) {
    const std::u16string_view line = withoutLineEnd(whole);
    const size_t eq = line.find(u'=');
    if (eq == std::u16string_view::npos) continue;
    const std::u16string_view key = line.substr(0, eq);
    if (key.empty() || !prefixNoCase(key, path)) continue;
    // The longest key wins and the earlier line wins a tie: for "C:\mnt\a" the key "C:\mnt" (6)
    // replaces "C:" (2).
    if (found && key.size() <= drive->size()) continue;
    drive->assign(key);
    volumeName->assign(line.substr(eq + 1));
    found = true;
  }
  return found;
}

bool vssVolMapComponentLine(std::u16string_view caption, std::u16string_view componentName,
                            std::u16string* drive, std::u16string* line) {
  const size_t open = caption.find(u'(');
  // For "Vol (C:)" open is 4 and 8 - 4 - 1 = 3 characters follow, enough to take "C:". Nothing has
  // been assigned yet when this returns false.
  if (open == std::u16string_view::npos || caption.size() - open - 1 < 2) return false;
  drive->assign(caption.substr(open + 1, 2));
  line->assign(*drive);
  *line += u'|';
  *line += kLongPrefix;
  *line += componentName;
  *line += u"\\|0\n";
  return true;
}

std::u16string vssVolMapVolumeLine(std::u16string_view volume, std::u16string_view volumeName) {
  std::u16string line(volume);
  line += u'|';
  line += volumeName;
  line += u"|1\n";
  return line;
}

bool vssParseVolMapLine(std::u16string_view whole, vssVolMapEntry* entry) {
  const std::u16string_view line = withoutLineEnd(whole);
  if (line.size() > kVssTextLineChars) return false;
  const size_t first = line.find(u'|');
  if (first == std::u16string_view::npos) return false;
  const size_t second = line.find(u'|', first + 1);
  if (second == std::u16string_view::npos) return false;
  if (line.find(u'|', second + 1) != std::u16string_view::npos) return false;
  const std::u16string_view d = line.substr(0, first);
  const std::u16string_view v = line.substr(first + 1, second - first - 1);
  const std::u16string_view kind = line.substr(second + 1);
  if (d.empty() || v.empty() || (kind != u"0" && kind != u"1")) return false;
  const bool component = kind == u"0";
  // The prefix has 4 characters and itself ends in a backslash. Asking for at least 6 makes sure
  // that the closing backslash is a separate one with a name before it.
  if (component && (v.size() <= kLongPrefix.size() + 1 || v.substr(0, kLongPrefix.size()) != kLongPrefix ||
                    v.back() != u'\\')) {
    return false;
  }
  // The entry is written only after all tests have passed, so a refused line leaves it as it was.
  entry->drive.assign(d);
  entry->volumeName.assign(v);
  entry->fromComponent = component;
  return true;
}
