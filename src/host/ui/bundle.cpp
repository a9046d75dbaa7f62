/*
 * Opens a language bundle's directory, reads its templates, menus and string table into memory,
 * and answers lookups by numeric id. Bundle::open checks the code and path, then load parses the
 * files; the id maps point into the parsed documents the bundle owns. Images and help pages are
 * not loaded: their paths are built on request and tested on disk. Labels go through a
 * process-wide resolver kept under a mutex.
 */
#include "host/ui/bundle.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "host/file_system.h"
#include "host/utf.h"

namespace host::ui {
namespace {

std::mutex g_resolverLock;
std::function<std::u16string(unsigned)> g_resolver;

bool isFile(const std::string& path) {
  struct stat st {};
  return host::fileSystem().stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return host::fileSystem().stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The names in a directory (none where it cannot be read), through the
// file system, so that tests can make a bundle unreadable.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::unique_ptr<host::DirReader> reader;
  if (host::fileSystem().openDir(dir, &reader) != 0 || reader == nullptr) return names;
  std::string name;
  while (reader->next(&name) == 0) names.push_back(name);
  return names;
}

// The numeric value of a resource name ("100"), or -1.
int resourceNumber(const std::string& s) {
  // Six digits at most keep the value at 999999 or below, so the sum cannot overflow an int. "100"
  // runs 1, 10, 100; a sign or letter gives -1.
  if (s.empty() || s.size() > 6) return -1;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// A name must be longer than the suffix, so a bare ".xrc" is skipped. Sorting makes the load order
// independent of the directory's; it goes by text, so "10.xrc" comes before "9.xrc".
std::vector<std::string> filesWithSuffix(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> out;
  for (const std::string& name : namesIn(dir)) {
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(dir + "/" + name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A backslash before n or t makes a newline or tab; before another character it is dropped and
// that character kept; at the very end it stays.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    char n = s[++i];
    out.push_back(n == 'n' ? '\n' : n == 't' ? '\t' : n);
  }
  return out;
}

}  // namespace

bool Bundle::validCode(std::string_view code) {
  if (code.size() != 3) return false;
  for (char c : code) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

std::string Bundle::nameFor(std::string_view code) { return "qsc30" + std::string(code); }

std::vector<std::string> Bundle::installedCodes(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& name : namesIn(dir)) {
    // Eight is the five-character prefix plus the three-letter code; a plain file with such a name
    // is left out.
    if (name.size() == 8 && name.compare(0, 5, "qsc30") == 0 && validCode(name.substr(5)) &&
        isDirectory(dir + "/" + name))
      out.push_back(name.substr(5));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::unique_ptr<Bundle> Bundle::open(const std::string& dir, std::string_view code,
                                     std::string* error) {
  std::string why;
  if (!validCode(code)) {
    why = "the language code is not three letters a-z";
  } else if (dir.empty() || dir[0] != '/') {
    why = "the directory is not an absolute path";
  } else {
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    path += "/" + nameFor(code);
    if (!isDirectory(path)) {
      why = path + " is not there";
    } else {
      std::unique_ptr<Bundle> b(new Bundle);
      b->path_ = path;
      b->code_ = std::string(code);
      // A failed load destroys the half-filled bundle here, so callers never get one with part of
      // its maps.
      if (b->load(&why)) return b;
    }
  }
  if (error != nullptr) *error = why;
  return nullptr;
}

bool Bundle::load(std::string* error) {
  // Parses one XRC file and indexes its top-level objects by numeric name. A dialog in a menu
  // file, or an object without a numeric name, is passed over without an error; an id met again
  // replaces the earlier entry.
  auto readXrc = [&](const std::string& file, std::map<int, const XmlNode*>* index,
                     bool menus) -> bool {
    std::string bytes;
    if (host::readFile(file, &bytes) != 0) {
      *error = "cannot read " + file;
      return false;
    }
    std::string why;
    std::unique_ptr<XmlNode> root = parseXml(bytes, &why);
    if (!root || root->name != "resource") {
      *error = file + ": " + (root ? std::string("no resource element") : why);
      return false;
    }
    for (const auto& object : root->children) {
      if (object->name != "object") continue;
      std::string cls = object->attribute("class");
      int id = resourceNumber(object->attribute("name"));
      bool wanted = menus ? (cls == "wxMenuBar" || cls == "wxMenu")
                          : (cls == "wxDialog" || cls == "wxPanel");
      if (id >= 0 && wanted) (*index)[id] = object.get();
    }
    xrcFiles_.push_back(file);
    // Moves only the owning pointer: the nodes stay in place, so the raw pointers just put in the
    // index hold as long as documents_ does.
    documents_.push_back(std::move(root));
    return true;
  };
  for (const std::string& f : filesWithSuffix(path_ + "/dialogs", ".xrc"))
    if (!readXrc(f, &templates_, false)) return false;
  for (const std::string& f : filesWithSuffix(path_ + "/menus", ".xrc"))
    if (!readXrc(f, &menus_, true)) return false;
  std::string table;
  if (host::readFile(path_ + "/strings.txt", &table) == 0) {
    size_t at = 0;
    while (at < table.size()) {
      size_t end = table.find('\n', at);
      if (end == std::string::npos) end = table.size();
      std::string line = table.substr(at, end - at);
      at = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      size_t gap = line.find(' ');
      int id = resourceNumber(line.substr(0, gap));
      // The gap test catches a line such as "100", an id with no space, for which gap + 1 would
      // wrap to 0 and store the id as its own text.
      if (id < 0 || gap == std::string::npos) {
        *error = path_ + "/strings.txt: a line without an id: " + line;
        return false;
      }
      // Only the first space splits; later ones belong to the text. A repeated id keeps the last
      // line's text.
      strings_[id] = host::toUtf16(unescape(line.substr(gap + 1)));
    }
  }
  return true;
}

const XmlNode* Bundle::templateNode(int id) const {
  auto it = templates_.find(id);
  return it == templates_.end() ? nullptr : it->second;
}

const XmlNode* Bundle::menuNode(int id) const {
  auto it = menus_.find(id);
  return it == menus_.end() ? nullptr : it->second;
}

std::vector<int> Bundle::templateIds() const {
  std::vector<int> ids;
  for (const auto& [id, node] : templates_) ids.push_back(id);
  return ids;
}

std::vector<int> Bundle::menuIds() const {
  std::vector<int> ids;
  for (const auto& [id, node] : menus_) ids.push_back(id);
  return ids;
}

std::u16string Bundle::templateTitle(int id) const {
  const XmlNode* n = templateNode(id);
  return n != nullptr ? resolveLabel(n->childText("title")) : std::u16string();
}

bool Bundle::hasBitmap(int id) const { return isFile(bitmapPath(id)); }
std::string Bundle::bitmapPath(int id) const {
  return path_ + "/bitmaps/" + std::to_string(id) + ".png";
}
bool Bundle::hasToolBar(int id) const { return isFile(toolBarPath(id)); }
std::string Bundle::toolBarPath(int id) const {
  return path_ + "/toolbars/" + std::to_string(id) + ".png";
}
bool Bundle::hasIcon(int id) const { return isFile(iconPath(id)); }
std::string Bundle::iconPath(int id) const {
  return path_ + "/icons/" + std::to_string(id) + ".png";
}

std::u16string Bundle::string(int id) const {
  auto it = strings_.find(id);
  return it == strings_.end() ? std::u16string() : it->second;
}

// A table line "12 Open\nOpen a file" gives the prompt "Open" and the tip "Open a file". Without a
// newline the whole string is the prompt and commandTip answers "".
std::u16string Bundle::commandPrompt(int id) const {
  std::u16string s = string(id);
  size_t nl = s.find(u'\n');
  return nl == std::u16string::npos ? s : s.substr(0, nl);
}

std::u16string Bundle::commandTip(int id) const {
  std::u16string s = string(id);
  size_t nl = s.find(u'\n');
  return nl == std::u16string::npos ? std::u16string() : s.substr(nl + 1);
}

// The extension is cut at the last dot without being checked. The stem may hold only ASCII
// letters, digits, "_" and "-", so no slash or further dot gets into the path: "a.b.hlp" answers
// "".
std::string Bundle::helpPath(std::u16string_view helpFile) const {
  std::string name = host::toUtf8(helpFile);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::string();
  std::string stem = name.substr(0, dot);
  for (char c : stem) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return std::string();
  }
  std::string page = path_ + "/help/" + stem + ".html";
  return isFile(page) ? page : std::string();
}

void setTextResolver(std::function<std::u16string(unsigned)> resolver) {
  std::lock_guard<std::mutex> guard(g_resolverLock);
  g_resolver = std::move(resolver);
}

// 0 stands for "not a reference", so "#0" reads as plain text, like "#12a" or a number of more
// than six digits; "#100" gives 100.
unsigned labelMessage(std::string_view raw) {
  if (raw.size() < 2 || raw.size() > 7 || raw[0] != '#') return 0;
  unsigned v = 0;
  for (char c : raw.substr(1)) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

std::u16string resolveLabel(std::string_view raw) {
  unsigned msg = labelMessage(raw);
  if (msg == 0) return host::toUtf16(raw);
  std::function<std::u16string(unsigned)> resolver;
  {
    std::lock_guard<std::mutex> guard(g_resolverLock);
    // Copied under the lock but called after its release: a resolver that itself calls
    // resolveLabel would otherwise lock the same non-recursive mutex twice.
    resolver = g_resolver;
  }
  return resolver ? resolver(msg) : std::u16string();
}

}  // namespace host::ui
