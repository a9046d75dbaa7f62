/*
 * Stores registry keys as directories, with a key's values together in one file and its name as
 * created in another. A FileRegistry call turns the key path into a directory, takes the store
 * lock, checks the key's state and only then reads or rewrites. Value operations share withValues,
 * which loads the entries and hands them to a small body; a change writes the full set back before
 * the lock is dropped. The free functions at the end go through registry(), which picks the
 * replacement or the file store, and convert between typed values and their bytes.
 */
#include "host/registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>

#include "host/byte_order.h"
#include "host/file_system.h"
#include "host/host_root.h"
#include "host/registry_format.h"
#include "host/utf.h"
#include "host/win_error.h"

namespace host {

namespace {

// The files and the value file's layout: registry_format.h.
constexpr const char* kValueFile = kRegValueFile;
// Directory names are folded and escaped, so this file is what gives listSubkeys and exportTree
// the name as it was created.
constexpr const char* kNameFile = kRegNameFile;

struct Entry {
  std::u16string name;
  RegValue value;
};

// Only A to Z change ('A' 65 becomes 'a' 97); other letters, accented ones included, must match
// exactly.
char16_t foldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + 32 : c; }

bool sameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (foldAscii(a[i]) != foldAscii(b[i])) return false;
  }
  return true;
}

// A key name as a directory name: ASCII folded to lower case, every byte
// outside a small safe set as %XX (so "." and ".." never appear).
std::string encodeComponent(std::u16string_view name) {
  // Folding comes first, so names that differ only in ASCII case reach the same directory, in step
  // with sameName for values. "A.B" becomes "a.b" and then "a%2Eb".
  std::u16string folded(name);
  for (auto& c : folded) c = foldAscii(c);
  std::string utf8 = toUtf8(folded);
  std::string out;
  for (unsigned char b : utf8) {
    // '%' is not in the set and is itself written as %25, so an escape cannot be confused with a
    // literal name.
    if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' || b == ' ' ||
        b == '{' || b == '}') {
      out.push_back(static_cast<char>(b));
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

// Splits at backslashes and drops empty parts: "A\\B\" with a doubled and a trailing backslash
// gives A and B, and an empty path gives no parts, which means the hive itself. A part over 255
// UTF-16 units fails the whole path. Parts are appended, so the caller passes an empty vector.
bool splitKey(std::u16string_view key, std::vector<std::u16string>* parts) {
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = key.find(u'\\', start);
    if (end == std::u16string_view::npos) end = key.size();
    if (end > start) {
      std::u16string_view part = key.substr(start, end - start);
      if (part.size() > 255) return false;
      parts->emplace_back(part);
    }
    start = end + 1;
  }
  return true;
}

// A bounds-checked cursor over a string it does not own, which must outlive it. pos_ never passes
// the size, so the subtraction in each check cannot wrap, and a failed read leaves the position
// where it was.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : b_(bytes) {}
  bool u32(uint32_t* v) {
    if (b_.size() - pos_ < 4) return false;
    *v = getU32LE(b_.data() + pos_);
    pos_ += 4;
    return true;
  }
  bool u16(uint16_t* v) {
    if (b_.size() - pos_ < 2) return false;
    *v = getU16LE(b_.data() + pos_);
    pos_ += 2;
    return true;
  }
  // Hands out a pointer into the string itself, not a copy. Comparing n with what remains, rather
  // than adding it to pos_, keeps a huge length from overflowing.
  bool bytes(size_t n, const char** p) {
    if (b_.size() - pos_ < n) return false;
    *p = b_.data() + pos_;
    pos_ += n;
    return true;
  }
  bool done() const { return pos_ == b_.size(); }

 private:
  const std::string& b_;
  size_t pos_ = 0;
};

// 0 with the file's bytes, else the Win32 error.
uint32_t readWhole(const std::string& path, std::string* out) { return readFile(path, out); }

// Reads the magic, a 32-bit count, then per entry a 16-bit name length in UTF-16 units, the name,
// a 32-bit type, a 32-bit data length and the data. On an error the entries decoded so far stay in
// the vector, so callers must drop it.
uint32_t decodeValues(const std::string& bytes, std::vector<Entry>* entries) {
  Reader r(bytes);
  const char* magic = nullptr;
  uint32_t count = 0;
  if (!r.bytes(kRegValueMagicSize, &magic) ||
      std::memcmp(magic, kRegValueMagic, kRegValueMagicSize) != 0 || !r.u32(&count)) {
    return kErrBadDatabase;
  }
  // No space is reserved from count, so a damaged count ends in a failed read instead of a huge
  // allocation.
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t nameLen = 0;
    const char* p = nullptr;
    Entry e;
    uint32_t dataLen = 0;
    if (!r.u16(&nameLen) || !r.bytes(size_t{nameLen} * 2, &p)) return kErrBadDatabase;
    for (uint16_t k = 0; k < nameLen; ++k) e.name.push_back(static_cast<char16_t>(getU16LE(p + 2 * k)));
    if (!r.u32(&e.value.type) || !r.u32(&dataLen) || !r.bytes(dataLen, &p)) {
      return kErrBadDatabase;
    }
    e.value.data.assign(p, p + dataLen);
    entries->push_back(std::move(e));
  }
  // Bytes left after the last entry count as damage too.
  return r.done() ? kErrSuccess : kErrBadDatabase;
}

// The mirror of decodeValues; the two must change together. A DWORD named "A" takes 2 + 2 + 4 + 4
// + 4 = 16 bytes after the magic and count.
std::string encodeValues(const std::vector<Entry>& entries) {
  std::string out(kRegValueMagic, kRegValueMagicSize);
  appendU32LE(&out, static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    // The length field has 16 bits; the name limit in store() keeps sizes within it.
    appendU16LE(&out, static_cast<uint32_t>(e.name.size()));
    for (char16_t c : e.name) appendU16LE(&out, c);
    appendU32LE(&out, e.value.type);
    appendU32LE(&out, static_cast<uint32_t>(e.value.data.size()));
    out.append(reinterpret_cast<const char*>(e.value.data.data()), e.value.data.size());
  }
  return out;
}

// Replaces a file whole (temporary file, sync, rename, directory sync), so
// a reader or a crash sees the old or the new content, never a mix.
uint32_t replaceFile(const std::string& path, const std::string& bytes) {
  return replaceFileContents(path, bytes);
}

// Deletes depth first, since a directory must be empty before it can go. Failures are not reported
// here; deleteKey looks afterwards whether the directory is gone.
void removeTree(const std::string& dir) {
  FileSystem& fs = fileSystem();
  std::unique_ptr<DirReader> d;
  if (fs.openDir(dir, &d) == kErrSuccess) {
    std::string name;
    while (d->next(&name) == kErrSuccess) {
      std::string child = dir + "/" + name;
      struct stat st;
      // lstat does not follow links, so a symbolic link is removed itself and its target is not
      // entered.
      if (fs.lstat(child, &st) == kErrSuccess && S_ISDIR(st.st_mode)) {
        removeTree(child);
      } else {
        fs.remove(child);
      }
    }
  }
  d.reset();
  fs.removeDir(dir);
}

// The store's lock: a shared or exclusive flock on "<root>/.lock". A thread
// that holds it exclusively may take it again (nested operations of one
// compound change); the inner holds are no-ops.
thread_local int tExclusiveDepth = 0;

class StoreLock {
 public:
  StoreLock(const std::string& root, bool exclusive) {
    // Only exclusive holds raise the depth. Under a shared hold a second StoreLock opens the lock
    // file again and asks for its own flock, so a thread must not ask for an exclusive lock while
    // it holds a shared one: the two would conflict.
    if (tExclusiveDepth > 0) {
      nested_ = true;
      ++tExclusiveDepth;
      return;
    }
    // The lock file lives in the root, so the root has to exist first; even a read of an empty
    // store creates it.
    if (makeDirs(root) != kErrSuccess) return;
    if (fileSystem().open(root + "/" + kRegLockFile, kOpenReadWrite | kOpenCreate, 0600, &file_)) return;
    if (file_->lock(exclusive ? LockKind::kExclusive : LockKind::kShared, true) != kErrSuccess) {
      file_.reset();
      return;
    }
    if (exclusive) {
      exclusive_ = true;
      ++tExclusiveDepth;
    }
  }
  ~StoreLock() {
    // The depth falls here, before the member file_ is destroyed and the lock let go. With one
    // nested hold it runs 1, 2, 1, 0.
    if (nested_ || exclusive_) --tExclusiveDepth;
  }
  // The constructor cannot return an error, so callers must test this before touching the store;
  // the methods here answer kErrAccessDenied when it is false.
  bool held() const { return nested_ || file_ != nullptr; }

 private:
  std::unique_ptr<File> file_;  // closing it releases the lock
  bool nested_ = false;
  bool exclusive_ = false;
};

const char* hiveDir(RegHive hive) {
  switch (hive) {
    case RegHive::LocalMachine: return "HKLM";
    case RegHive::CurrentUser: return "HKCU";
    case RegHive::Users: return "HKU";
  }
  return "HKLM";
}

// Builds the key's directory without touching the disk: LocalMachine with "Software\A.B" gives
// "<root>/HKLM/software/a%2Eb". parts may be null; when given it receives the names in the
// caller's spelling, which createKey needs for the name files.
uint32_t keyDir(const std::string& root, RegHive hive, std::u16string_view key,
                std::string* dir, std::vector<std::u16string>* parts) {
  std::vector<std::u16string> local;
  if (!parts) parts = &local;
  if (!splitKey(key, parts)) return kErrInvalidParameter;
  *dir = root + "/" + hiveDir(hive);
  for (const auto& p : *parts) *dir += "/" + encodeComponent(p);
  return kErrSuccess;
}

uint32_t keyState(const std::string& dir, int access) {
  struct stat st;
  if (uint32_t rc = fileSystem().stat(dir, &st)) {
    // A missing parent and a missing key are both reported as kErrFileNotFound, so callers have
    // one code to test.
    return rc == kErrFileNotFound || rc == kErrPathNotFound ? kErrFileNotFound : rc;
  }
  if (!S_ISDIR(st.st_mode)) return kErrBadDatabase;
  if (fileSystem().access(dir, access) != kErrSuccess) return kErrAccessDenied;
  return kErrSuccess;
}

// A key without a value file is a valid key with no values; createKey does not write one.
uint32_t loadValues(const std::string& dir, std::vector<Entry>* entries) {
  std::string bytes;
  if (uint32_t rc = readWhole(dir + "/" + kValueFile, &bytes)) {
    return rc == kErrFileNotFound ? kErrSuccess : rc;
  }
  return decodeValues(bytes, entries);
}

// Null means the default FileRegistry; the pointer is not owned.
std::atomic<Registry*> gReplacement{nullptr};

}  // namespace

FileRegistry::FileRegistry(std::string root) : root_(std::move(root)) {}

std::string FileRegistry::root() const {
  return root_.empty() ? hostRoot() + "/registry" : root_;
}

uint32_t FileRegistry::openKey(RegHive hive, std::u16string_view key, bool forWrite) {
  std::string dir;
  // The root is fetched once per call, so the lock and the key path refer to the same store even
  // if the host root changes meanwhile.
  const std::string r = root();
  if (uint32_t rc = keyDir(r, hive, key, &dir, nullptr)) return rc;
  StoreLock lock(r, false);
  if (!lock.held()) return kErrAccessDenied;
  // The lock ends with this call, so the answer holds only for this moment; later calls check the
  // key again.
  return keyState(dir, forWrite ? (kAccessRead | kAccessWrite | kAccessExecute) : (kAccessRead | kAccessExecute));
}

// Walks down from the hive and makes each missing level. If a level fails, the parents already
// made stay.
uint32_t FileRegistry::createKey(RegHive hive, std::u16string_view key) {
  std::vector<std::u16string> parts;
  std::string dir;
  const std::string r = root();
  if (uint32_t rc = keyDir(r, hive, key, &dir, &parts)) return rc;
  StoreLock lock(r, true);
  if (!lock.held()) return kErrAccessDenied;
  std::string path = r + "/" + hiveDir(hive);
  if (uint32_t rc = makeDirs(path)) return rc;
  for (const auto& p : parts) {
    path += "/" + encodeComponent(p);
    uint32_t made = fileSystem().mkdir(path, 0700);
    // Only a directory made just now gets a name file, so an existing key keeps its first
    // spelling. Creating "SOFTWARE\New" where "Software" exists writes just the name "New".
    if (made == kErrSuccess) {
      if (uint32_t rc = replaceFile(path + "/" + kNameFile, toUtf8(p))) return rc;
    } else if (made != kErrAlreadyExists) {
      return made;
    }
  }
  // An existing key also ends here, so success means that the key can be read and written, not
  // merely that it is there.
  return keyState(dir, kAccessRead | kAccessWrite | kAccessExecute);
}

uint32_t FileRegistry::deleteKey(RegHive hive, std::u16string_view key) {
  std::vector<std::u16string> parts;
  std::string dir;
  const std::string r = root();
  if (uint32_t rc = keyDir(r, hive, key, &dir, &parts)) return rc;
  if (parts.empty()) return kErrAccessDenied;  // a hive itself stays
  StoreLock lock(r, true);
  if (!lock.held()) return kErrAccessDenied;
  if (uint32_t rc = keyState(dir, kAccessRead | kAccessWrite | kAccessExecute)) return rc;
  removeTree(dir);
  // removeTree reports nothing, so the result comes from looking again: anything other than a
  // missing directory means the delete did not finish.
  return keyState(dir, kAccessExists) == kErrFileNotFound ? kErrSuccess : kErrAccessDenied;
}

namespace {
// Runs body over the key's values under the store lock: shared for reading,
// exclusive (and the key writable) for a change.
uint32_t withValues(const std::string& root, RegHive hive, std::u16string_view key, bool write,
                    const std::function<uint32_t(const std::string&, std::vector<Entry>&)>& body) {
  std::string dir;
  if (uint32_t rc = keyDir(root, hive, key, &dir, nullptr)) return rc;
  // One lock spans load, body and write-back, so no other holder of the store lock can change the
  // values in between and have its change overwritten.
  StoreLock lock(root, write);
  if (!lock.held()) return kErrAccessDenied;
  if (uint32_t rc = keyState(dir, write ? (kAccessRead | kAccessWrite | kAccessExecute) : (kAccessRead | kAccessExecute))) return rc;
  std::vector<Entry> entries;
  if (uint32_t rc = loadValues(dir, &entries)) return rc;
  // The entries are a private copy, so a body may move from them; a change lasts only if the body
  // writes them back.
  return body(dir, entries);
}

// Returns end() when no name matches. The order of the entries is left alone, as listValues
// exposes it.
std::vector<Entry>::iterator findEntry(std::vector<Entry>& entries, std::u16string_view name) {
  return std::find_if(entries.begin(), entries.end(),
                      [&](const Entry& e) { return sameName(e.name, name); });
}
}  // namespace

uint32_t FileRegistry::getValue(RegHive hive, std::u16string_view key, std::u16string_view name,
                                RegValue* out) {
  if (!out) return kErrInvalidParameter;
  return withValues(root(), hive, key, false, [&](const std::string&, std::vector<Entry>& entries) {
    auto it = findEntry(entries, name);
    // The explicit uint32_t gives both returns one type, which the lambda's deduced return type
    // requires. *out is untouched when the value is missing.
    if (it == entries.end()) return uint32_t{kErrFileNotFound};
    *out = std::move(it->value);
    return uint32_t{kErrSuccess};
  });
}

uint32_t FileRegistry::setValue(RegHive hive, std::u16string_view key, std::u16string_view name,
                                const RegValue& value) {
  return store(hive, key, name, value, true);
}

uint32_t FileRegistry::setValueIfAbsent(RegHive hive, std::u16string_view key,
                                        std::u16string_view name, const RegValue& value) {
  return store(hive, key, name, value, false);
}

uint32_t FileRegistry::createKeyWithValueIfAbsent(RegHive hive, std::u16string_view key,
                                                  std::u16string_view name,
                                                  const RegValue& value) {
  // createKey and setValueIfAbsent below take their own StoreLock; each finds the depth at 1 and
  // nests instead of locking again.
  StoreLock lock(root(), true);  // readers see no key, or the key with its value
  if (!lock.held()) return kErrAccessDenied;
  if (uint32_t rc = createKey(hive, key)) return rc;
  return setValueIfAbsent(hive, key, name, value);
}

// Adds or replaces one value and rewrites the whole value file. With replace false, an existing
// value is answered with kErrAlreadyExists and nothing is written.
uint32_t FileRegistry::store(RegHive hive, std::u16string_view key, std::u16string_view name,
                             const RegValue& value, bool replace) {
  if (name.size() > 16383) return kErrInvalidParameter;
  return withValues(root(), hive, key, true, [&](const std::string& dir, std::vector<Entry>& entries) {
    auto it = findEntry(entries, name);
    if (it == entries.end()) {
      // New values go to the end, which is what makes listValues follow the order of first
      // setting.
      entries.push_back(Entry{std::u16string(name), value});
    } else if (!replace) {
      return uint32_t{kErrAlreadyExists};
    } else {
      // Only the value changes; position and stored name stay, so setting "PATH" over "Path" still
      // lists "Path".
      it->value = value;
    }
    return replaceFile(dir + "/" + kValueFile, encodeValues(entries));
  });
}

uint32_t FileRegistry::deleteValue(RegHive hive, std::u16string_view key,
                                   std::u16string_view name) {
  return withValues(root(), hive, key, true, [&](const std::string& dir, std::vector<Entry>& entries) {
    auto it = findEntry(entries, name);
    if (it == entries.end()) return uint32_t{kErrFileNotFound};
    entries.erase(it);
    // Removing the last value leaves a file with count 0, which loads as a key without values.
    return replaceFile(dir + "/" + kValueFile, encodeValues(entries));
  });
}

uint32_t FileRegistry::listValues(RegHive hive, std::u16string_view key,
                                  std::vector<std::u16string>* names) {
  if (!names) return kErrInvalidParameter;
  return withValues(root(), hive, key, false, [&](const std::string&, std::vector<Entry>& entries) {
    // Cleared only once the key has loaded, so a failed call leaves the caller's list as it was.
    names->clear();
    for (auto& e : entries) names->push_back(std::move(e.name));
    return uint32_t{kErrSuccess};
  });
}

uint32_t FileRegistry::listSubkeys(RegHive hive, std::u16string_view key,
                                   std::vector<std::u16string>* names) {
  std::string dir;
  const std::string r = root();
  if (!names) return kErrInvalidParameter;
  if (uint32_t rc = keyDir(r, hive, key, &dir, nullptr)) return rc;
  StoreLock lock(r, false);
  if (!lock.held()) return kErrAccessDenied;
  if (uint32_t rc = keyState(dir, kAccessRead | kAccessExecute)) return rc;
  names->clear();
  std::unique_ptr<DirReader> d;
  if (uint32_t rc = fileSystem().openDir(dir, &d)) return rc;
  std::string entry;
  while (d->next(&entry) == kErrSuccess) {
    std::string child = dir + "/" + entry;
    struct stat st;
    // encodeComponent writes a dot as %2E, so no key directory starts with one and skipping such
    // entries loses no key. Links and plain files, the value and name files among them, are not
    // subkeys.
    if (entry[0] == '.' || fileSystem().lstat(child, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::string original;
    // The directory name is folded and escaped, so the listed name comes from the name file; a
    // directory whose name file cannot be read is left out.
    if (readWhole(child + "/" + kNameFile, &original) == kErrSuccess) names->push_back(toUtf16(original));
  }
  // Sorts by UTF-16 unit, not alphabetically: "Zeta" (0x5A) comes before "alpha" (0x61).
  std::sort(names->begin(), names->end());
  return kErrSuccess;
}

namespace {
// Windows keeps keys at most 512 levels deep; a deeper store is damaged.
constexpr int kMaxKeyDepth = 512;

// Appends the key in dir (path below the exported key) and its subtree.
uint32_t exportTree(const std::string& dir, const std::u16string& path, bool backupSemantics,
                    int depth, RegKeyImage* out) {
  // The exported key has depth 0, so levels 0 to 512 pass and 513 ends the export. This also
  // bounds the recursion.
  if (depth > kMaxKeyDepth) return kErrBadDatabase;
  // The backup-restore open looks past the key's access: only that it is
  // there.
  if (backupSemantics) {
    struct stat st;
    if (uint32_t rc = fileSystem().stat(dir, &st)) {
      return rc == kErrFileNotFound || rc == kErrPathNotFound ? kErrFileNotFound : rc;
    }
    if (!S_ISDIR(st.st_mode)) return kErrBadDatabase;
  } else if (uint32_t rc = keyState(dir, kAccessRead | kAccessExecute)) {
    return rc;
  }
  std::vector<Entry> entries;
  if (uint32_t rc = loadValues(dir, &entries)) return rc;
  RegKeyRecord record;
  record.path = path;
  for (auto& e : entries) record.values.emplace_back(std::move(e.name), std::move(e.value));
  // The record is added before any child is visited, which puts each parent ahead of its subkeys
  // in the image.
  out->push_back(std::move(record));
  std::vector<std::pair<std::u16string, std::string>> children;
  {
    // The inner block closes the directory before the recursion, so a deep tree does not hold one
    // open directory per level.
    std::unique_ptr<DirReader> d;
    if (uint32_t rc = fileSystem().openDir(dir, &d)) return rc;
    std::string entry;
    while (d->next(&entry) == kErrSuccess) {
      const std::string child = dir + "/" + entry;
      struct stat st;
      if (entry[0] == '.' || fileSystem().lstat(child, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      std::string original;
      // Unlike listSubkeys, an unreadable name file ends the export with its error, so the image
      // does not silently lack a subtree.
      if (uint32_t rc = readWhole(child + "/" + kNameFile, &original)) return rc;
      children.emplace_back(toUtf16(original), child);
    }
  }
  std::sort(children.begin(), children.end());
  for (const auto& [name, child] : children) {
    // The exported key's own path is empty, so its children get no leading backslash: "A", then
    // "A\B".
    const std::u16string childPath = path.empty() ? name : path + u"\\" + name;
    if (uint32_t rc = exportTree(child, childPath, backupSemantics, depth + 1, out)) return rc;
  }
  return kErrSuccess;
}
}  // namespace

uint32_t FileRegistry::exportKey(RegHive hive, std::u16string_view key, bool backupSemantics,
                                 RegKeyImage* out) {
  if (!out) return kErrInvalidParameter;
  std::string dir;
  const std::string r = root();
  if (uint32_t rc = keyDir(r, hive, key, &dir, nullptr)) return rc;
  // A single shared lock covers the whole walk, keeping writers that use the exclusive lock out
  // until the image is complete.
  StoreLock lock(r, false);
  if (!lock.held()) return kErrAccessDenied;
  // Collected in a local image, so the caller's is replaced only on full success.
  RegKeyImage image;
  if (uint32_t rc = exportTree(dir, u"", backupSemantics, 0, &image)) return rc;
  *out = std::move(image);
  return kErrSuccess;
}

uint32_t regHiveList(std::vector<RegHiveListEntry>* out) {
  if (!out) return kErrInvalidParameter;
  std::vector<std::u16string> names;
  // The listing and each read below are separate registry calls with no lock across them, so the
  // result is not one snapshot of the key.
  if (uint32_t rc = registry().listValues(RegHive::LocalMachine, kRegHiveListKey, &names)) return rc;
  std::vector<RegHiveListEntry> list;
  for (const auto& name : names) {
    RegValue value;
    if (uint32_t rc = registry().getValue(RegHive::LocalMachine, kRegHiveListKey, name, &value)) {
      if (rc == kErrFileNotFound) continue;  // removed meanwhile
      return rc;
    }
    if (value.type != kRegSz && value.type != kRegExpandSz) continue;
    list.push_back(RegHiveListEntry{name, regDecodeString(value)});
  }
  *out = std::move(list);
  return kErrSuccess;
}

Registry& registry() {
  // Built on the first call; C++ makes this initialisation safe when several threads arrive
  // together.
  static FileRegistry gFileRegistry;
  // Loaded once, so the null test and the dereference see the same pointer even if setRegistry
  // runs in between.
  Registry* r = gReplacement.load();
  return r ? *r : gFileRegistry;
}

void setRegistry(Registry* replacement) { gReplacement.store(replacement); }

// Writes each unit low byte first whatever the machine's own order, then a two-byte terminator:
// "A" becomes 41 00 00 00.
RegValue regStringValue(std::u16string_view text) {
  RegValue v;
  v.type = kRegSz;
  for (char16_t c : text) {
    v.data.push_back(static_cast<uint8_t>(c & 0xFF));
    v.data.push_back(static_cast<uint8_t>(c >> 8));
  }
  v.data.push_back(0);
  v.data.push_back(0);
  return v;
}

RegValue regDwordValue(uint32_t number) {
  RegValue v;
  v.type = kRegDword;
  // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<uint8_t>(number >> (8 * i)));
  return v;
}

RegValue regBinaryValue(const void* bytes, size_t size) {
  RegValue v;
  v.type = kRegBinary;
  const auto* p = static_cast<const uint8_t*>(bytes);
  // With size 0 the range is empty, so bytes may then be null.
  v.data.assign(p, p + size);
  return v;
}

// Each text keeps its own terminator and one more closes the list: "a", "b" gives 61 00 00 00 62
// 00 00 00 00 00, ten bytes. An empty list is the closing terminator alone.
RegValue regMultiStringValue(const std::vector<std::u16string>& texts) {
  RegValue v;
  v.type = kRegMultiSz;
  for (const auto& t : texts) {
    RegValue one = regStringValue(t);
    v.data.insert(v.data.end(), one.data.begin(), one.data.end());
  }
  v.data.push_back(0);
  v.data.push_back(0);
  return v;
}

std::u16string regDecodeString(const RegValue& value) {
  std::u16string out;
  // Works without a terminator and ignores an odd last byte: 41 00 42 decodes to "A". Text after
  // the first zero unit is dropped.
  for (size_t i = 0; i + 1 < value.data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8));
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

std::vector<std::u16string> regDecodeMultiString(const RegValue& value) {
  std::vector<std::u16string> out;
  std::u16string cur;
  for (size_t i = 0; i + 1 < value.data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8));
    if (c != 0) {
      // A zero unit with nothing collected means two terminators in a row, or an empty list. An
      // empty text inside a list therefore reads as its end.
      cur.push_back(c);
    } else if (cur.empty()) {
      break;  // the list's final terminator
    } else {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  // Keeps a last text whose terminator is missing.
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

uint32_t regGetString(RegHive hive, std::u16string_view key, std::u16string_view name,
                      std::u16string* out) {
  RegValue v;
  if (uint32_t rc = registry().getValue(hive, key, name, &v)) return rc;
  // The type is checked before *out is written, so a mismatch leaves the caller's string alone.
  // Expandable strings come back as stored, with their variables unexpanded.
  if (v.type != kRegSz && v.type != kRegExpandSz) return kErrDatatypeMismatch;
  *out = regDecodeString(v);
  return kErrSuccess;
}

uint32_t regGetDword(RegHive hive, std::u16string_view key, std::u16string_view name,
                     uint32_t* out) {
  RegValue v;
  if (uint32_t rc = registry().getValue(hive, key, name, &v)) return rc;
  // The size test guards the four indexed reads below. The top byte is widened to uint32_t before
  // its shift because 0x80 or more would otherwise reach the sign bit of an int.
  if (v.type != kRegDword || v.data.size() != 4) return kErrDatatypeMismatch;
  *out = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<uint32_t>(v.data[3]) << 24);
  return kErrSuccess;
}

uint32_t regGetMultiString(RegHive hive, std::u16string_view key, std::u16string_view name,
                           std::vector<std::u16string>* out) {
  RegValue v;
  if (uint32_t rc = registry().getValue(hive, key, name, &v)) return rc;
  if (v.type != kRegMultiSz) return kErrDatatypeMismatch;
  *out = regDecodeMultiString(v);
  return kErrSuccess;
}

// Sets a value of an existing key only: with the file store a missing key answers kErrFileNotFound
// and is not created, so call createKey first. The same holds for regSetDword.
uint32_t regSetString(RegHive hive, std::u16string_view key, std::u16string_view name,
                      std::u16string_view text) {
  return registry().setValue(hive, key, name, regStringValue(text));
}

uint32_t regSetDword(RegHive hive, std::u16string_view key, std::u16string_view name,
                     uint32_t number) {
  return registry().setValue(hive, key, name, regDwordValue(number));
}

}  // namespace host
