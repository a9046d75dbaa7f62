// Temporary names of restored files, and the removal of dead restores'.
#include "fileio/stream/restore_temp_name.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "common/trace/trace.h"
#include "host/file_system.h"
#include "host/system_facts.h"
#include "host/threads.h"

namespace {

constexpr std::string_view kTag = ".qelrst";

// "<digits>_<digits>" with an optional "l" behind: the pid of the first.
bool parseCounters(std::string_view s, uint32_t* pid) {
  if (!s.empty() && s.back() == 'l') s.remove_suffix(1);
  const size_t cut = s.find('_');
  if (cut == std::string_view::npos || cut == 0 || cut + 1 == s.size() || cut > 10 || s.size() - cut - 1 > 10)
    return false;
  uint64_t value = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i == cut) continue;
    if (s[i] < '0' || s[i] > '9') return false;
    if (i < cut) value = value * 10 + static_cast<uint64_t>(s[i] - '0');
  }
  if (value == 0 || value > UINT32_MAX) return false;
  *pid = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

std::u16string fioRestoreTempName(std::u16string_view name, uint32_t pid, uint32_t n) {
  const std::string tag = std::string(kTag) + std::to_string(pid) + "_" + std::to_string(n);
  // The name's characters while the whole stays within the bound (UTF-8
  // lengths, a pair of surrogates as one character of four bytes).
  const size_t budget = FIO_RESTORE_TEMP_NAME_MAX - 1 - tag.size();
  size_t bytes = 0, keep = 0;
  while (keep < name.size()) {
    const char16_t c = name[keep];
    const bool pair = c >= 0xD800 && c <= 0xDBFF && keep + 1 < name.size() && name[keep + 1] >= 0xDC00 &&
                      name[keep + 1] <= 0xDFFF;
    const size_t width = c < 0x80 ? 1 : c < 0x800 ? 2 : pair ? 4 : 3;
    if (bytes + width > budget) break;
    bytes += width;
    keep += pair ? 2 : 1;
  }
  std::u16string out = u".";
  out.append(name.substr(0, keep));
  out.append(tag.begin(), tag.end());
  return out;
}

bool fioParseRestoreTempName(std::string_view name, uint32_t* pid) {
  if (name.size() <= kTag.size() || name[0] != '.') return false;
  // The tag closes the name but for its counters: the last one is taken,
  // so that a name that holds the tag itself is read right. A name cut to
  // nothing leaves the tag right behind the leading dot.
  const size_t at = name.rfind(kTag);
  if (at == std::string_view::npos || at == 0) return false;
  return parseCounters(name.substr(at + kTag.size()), pid);
}

int fioRemoveDeadRestoreTemps(host::BeneathDir* dir, const std::string& listPath) {
  std::unique_ptr<host::DirReader> reader;
  if (host::fileSystem().openDir(listPath, &reader) != 0) return 0;
  std::vector<std::string> dead;
  const uint32_t self = host::currentProcessId();
  for (std::string name; reader->next(&name) == 0;) {
    uint32_t pid = 0;
    if (!fioParseRestoreTempName(name, &pid) || pid == self || host::processRunning(pid)) continue;
    dead.push_back(name);
  }
  reader.reset();
  int removed = 0;
  for (const std::string& name : dead) {
    struct stat st {};
    const uint32_t err = dir != nullptr ? dir->statEntry(name, &st) : host::fileSystem().lstat(listPath + "/" + name, &st);
    if (err != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) continue;
    const uint32_t gone = dir != nullptr ? dir->removeEntry(name) : host::fileSystem().remove(listPath + "/" + name);
    TRACE(TR_FIOATTRIBS, "fioRemoveDeadRestoreTemps(): %s/%s left by a restore that ended: removed (%u)\n",
          listPath.c_str(), name.c_str(), gone);
    if (gone == 0) ++removed;
  }
  return removed;
}
