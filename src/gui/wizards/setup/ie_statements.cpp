/*
 * Supplies the fixed statements and extensions two wizard pages offer, and carries the user's
 * choice between those pages and the option model. A page turns its rows into candidates, asks
 * which of them the model already holds, and later hands the same candidates back with the new
 * selection to be merged. Comparison goes through one folding helper, so selecting and merging
 * agree on what counts as the same statement. File type descriptions and domain tokens are
 * separate helpers that do not touch the model.
 */
#include "gui/wizards/setup/ie_statements.h"

#include "common/nls/nl_message.h"
#include "common/trace/trace.h"
#include "gui/prefs/data/gui_opt_values.h"
#include "host/file_types.h"
#include "host/utf.h"

namespace {

constexpr unsigned kMsgNoDescription = 11645;

// Lowers A to Z only and drops trailing blanks and tabs, so a candidate with its closing blank
// still equals a stored statement without one. Leading and inner blanks count.
std::u16string folded(const std::u16string& s) {
  std::u16string out = s;
  while (!out.empty() && (out.back() == u' ' || out.back() == u'\t')) out.pop_back();
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

bool same(const std::u16string& a, const std::u16string& b) { return folded(a) == folded(b); }

}  // namespace

const std::vector<std::u16string>& setupRecommendedLines() {
  // Rows are addressed by index, so the empty separators must keep their places, and each INCLUDE
  // must stay below the EXCLUDE it relaxes because the merge preserves this order.
  static const std::vector<std::u16string> lines = {
      uR"(EXCLUDE.BACKUP "*:\microsoft uam volume\...\*")",
      uR"(EXCLUDE.BACKUP "*:\microsoft uam volume\...\*.*")",
      uR"(EXCLUDE.BACKUP "*:\...\EA DATA. SF")",
      uR"(EXCLUDE.BACKUP "*:\OZIBIO.COM")",
      uR"(EXCLUDE.BACKUP "*:\OZIDOS.COM")",
      uR"(EXCLUDE.BACKUP "*:\IO.SYS")",
      uR"(EXCLUDE.BACKUP "*:\...\system32\config\...\*")",
      uR"(EXCLUDE.BACKUP "*:\...\system32\Perflib*.dat")",
      uR"(EXCLUDE.BACKUP "*:\...\system32\dhcp\...\*")",
      uR"(INCLUDE.BACKUP "*:\...\system32\dhcp\backup\...\*")",
      uR"(EXCLUDE.BACKUP "*:\...\system32\dns\...\*")",
      uR"(INCLUDE.BACKUP "*:\...\system32\dns\backup\...\*")",
      u"",
      uR"(EXCLUDE.ARCHIVE "*:\microsoft uam volume\...\*")",
      uR"(EXCLUDE.ARCHIVE "*:\microsoft uam volume\...\*.*")",
      uR"(EXCLUDE.ARCHIVE "*:\...\EA DATA. SF")",
      uR"(EXCLUDE.ARCHIVE "*:\OZIBIO.COM")",
      uR"(EXCLUDE.ARCHIVE "*:\OZIDOS.COM")",
      uR"(EXCLUDE.ARCHIVE "*:\IO.SYS")",
      uR"(EXCLUDE.ARCHIVE "*:\...\system32\config\...\*")",
      uR"(EXCLUDE.ARCHIVE "*:\...\system32\Perflib*.dat")",
      uR"(EXCLUDE.ARCHIVE "*:\...\system32\dhcp\...\*")",
      uR"(INCLUDE.ARCHIVE "*:\...\system32\dhcp\backup\...\*")",
      uR"(EXCLUDE.ARCHIVE "*:\...\system32\dns\...\*")",
      uR"(INCLUDE.ARCHIVE "*:\...\system32\dns\backup\...\*")",
      u"",
      uR"(EXCLUDE.DIR "*:\System Volume Information")",
      uR"(EXCLUDE.DIR "*:\...\Temporary Internet Files")",
      uR"(EXCLUDE.DIR "*:\Recycled")",
      uR"(EXCLUDE.DIR "*:\Recycler")",
      uR"(EXCLUDE.DIR "*:\$Recycle.Bin")",
  };
  return lines;
}

// A separator row becomes a single blank, which folds to the empty string and so equals no real
// statement.
std::u16string setupRecommendedCandidate(const std::u16string& line) { return line + u" "; }

const std::vector<std::u16string>& setupCommonExtensions() {
  static const std::vector<std::u16string> extensions = {
      u".a",   u".aif", u".aiff", u".arj",  u".asf",  u".asx", u".au",  u".avi", u".bin",
      u".bmp", u".cab", u".core", u".dll",  u".dmp",  u".exe", u".gif", u".hlp", u".jar",
      u".jpg", u".log", u".m4p",  u".mid",  u".midi", u".mov", u".mp3", u".mp4", u".mpeg",
      u".mpg", u".o",   u".obj",  u".ogg",  u".png",  u".psd", u".ram", u".rar", u".rm",
      u".rmvb", u".smi", u".snd", u".tar",  u".wav",  u".wma", u".wmf", u".wmv", u".zip",
  };
  return extensions;
}

std::u16string setupCommonCandidate(const std::u16string& extension) {
  // For .exe this gives EXCLUDE.BACKUP "*:\...\*.exe" and a blank.
  return u"EXCLUDE.BACKUP \"*:\\...\\*" + extension + u"\" ";
}

std::vector<bool> setupSelectFromModel(const DOptList& list,
                                       const std::vector<std::u16string>& candidates) {
  // The result runs parallel to the candidates: entry i belongs to candidate i.
  std::vector<bool> selected(candidates.size(), false);
  for (size_t i = 0; i < candidates.size(); ++i)
    for (const DString& s : list.items())
      if (same(s.wideStr(), candidates[i])) {
        selected[i] = true;
        break;
      }
  return selected;
}

// selected must have at least as many entries as candidates. Example in file order: the file holds
// A, X, B, the candidates are A, B, C, and A and C are selected. B is erased, C is new, then A and
// C are moved to the end, giving X, A, C; the model receives C, A, X.
void setupMergeIntoModel(DOptList* list, const std::vector<std::u16string>& candidates,
                         const std::vector<bool>& selected) {
  // The file's order: the model's reversed.
  std::vector<std::u16string> file;
  for (const DString& s : list->items()) file.insert(file.begin(), s.wideStr());
  // Searches the file as it stands at the moment, so an index is valid only until the next erase
  // or push.
  auto findIn = [&file](const std::u16string& c) {
    for (size_t i = 0; i < file.size(); ++i)
      if (same(file[i], c)) return static_cast<int>(i);
    return -1;
  };
  if (file.empty()) {
    for (size_t i = 0; i < candidates.size(); ++i)
      if (selected[i]) file.push_back(candidates[i]);
  } else {
    std::vector<std::u16string> toAdd;
    bool changed = false;
    for (size_t i = 0; i < candidates.size(); ++i) {
      const int at = findIn(candidates[i]);
      if (selected[i]) {
        if (at >= 0) {
          // The statement is kept as the file spells it, not as the candidate does.
          toAdd.push_back(file[static_cast<size_t>(at)]);
        } else {
          toAdd.push_back(candidates[i]);
          changed = true;
        }
      } else if (at >= 0) {
        file.erase(file.begin() + at);
        changed = true;
      }
    }
    // When the selection matches what is there, the statements keep their places; otherwise a
    // found one is taken out before it is appended, so it is not doubled.
    if (changed)
      for (const std::u16string& s : toAdd) {
        const int at = findIn(s);
        if (at >= 0) file.erase(file.begin() + at);
        file.push_back(s);
      }
  }
  // file holds its own copies, so the list can be emptied before it is refilled in reverse.
  list->items().clear();
  for (auto it = file.rbegin(); it != file.rend(); ++it) list->items().append(DString(it->c_str()));
}

int GetFileTypes(std::vector<SetupFileType>* list) {
  host::FileTypes& types = host::fileTypes();
  if (types.openRoot() != 0) {
    TRACE(TR_GENERAL, "GetFileTypes(): error opening key %s\n", "HKEY_CLASSES_ROOT");
    return 131;
  }
  for (const std::u16string& ext : setupCommonExtensions()) {
    SetupFileType t{ext, u""};
    std::u16string cls;
    // An extension registered with an empty class name is treated like an unregistered one.
    if (types.extensionClass(ext, &cls) == 0 && !cls.empty()) {
      if (types.classDescription(cls, &t.description) != 0 || t.description.empty()) t.description = cls;
    } else {
      qsChar* text = nullptr;
      nlMessageW(&text, kMsgNoDescription, ext.c_str());
      t.description = text != nullptr ? text : ext;
      nlFreeW(text);
      while (!t.description.empty() && t.description.back() == u'\n') t.description.pop_back();
    }
    list->push_back(std::move(t));
  }
  return 0;
}

// Example: \\srv\c$ (C:) gives "\\srv\c$" in quotes, \\srv\my data is quoted whole, blank
// included, and C: (Label) gives C: without quotes.
std::u16string makeDomainToken(const std::u16string& line) {
  const size_t dollar = line.find(u'$');
  // A dollar directly before the closing parenthesis, as in Data (C$), is not a share name in
  // front, so that line falls through to its first word, Data.
  if (line.size() > 3 && line.find(u'(') != std::u16string::npos &&
      line.find(u')') != std::u16string::npos && dollar != std::u16string::npos &&
      (dollar + 1 >= line.size() || line[dollar + 1] != u')')) {
    return u"\"" + line.substr(0, line.find(u' ')) + u"\"";
  }
  if (line.size() >= 2 && line[0] == u'\\' && line[1] == u'\\' &&
      line.find(u'(') == std::u16string::npos && line.find(u')') == std::u16string::npos)
    return u"\"" + line + u"\"";
  return line.substr(0, line.find(u' '));
}
