// The registry: a tree of keys with typed values, kept in files under the
// host root ("<root>/registry/<hive>/..."), one directory per key.
//
// Key paths are wide texts with "\" between the key names
// ("SOFTWARE\OZI\QELM"); key and value names compare without regard to ASCII case and keep
// the case they were created with. Every operation answers a Win32 error
// number: 0 success, 2 (kErrFileNotFound) for a missing key or value, 5 for
// a key the process may not open as asked, 87 for a malformed path, 1009 for
// a damaged store, 1629 for a value of another type than asked.
//
// Safe for threads and for several processes at once: every change takes an
// exclusive lock on the store, rewrites the key's value file into a
// temporary file and renames it into place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

enum class RegHive { LocalMachine, CurrentUser, Users };

enum RegType : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
};

// A value as Windows keeps it: strings are UTF-16LE bytes with their
// terminator, a multi-string ends with an extra terminator, a DWORD is four
// little-endian bytes.
struct RegValue {
  uint32_t type = kRegNone;
  std::vector<uint8_t> data;
  bool operator==(const RegValue&) const = default;
};

// A key with its whole subtree, as read for a save: the key itself first
// (path ""), then each subkey before its own subkeys, siblings sorted;
// paths are below the key, "\" between names, as created.
struct RegKeyRecord {
  std::u16string path;
  std::vector<std::pair<std::u16string, RegValue>> values;  // in the order set
  bool operator==(const RegKeyRecord&) const = default;
};
using RegKeyImage = std::vector<RegKeyRecord>;

class Registry {
 public:
  virtual ~Registry() = default;

  // 0 when the key exists and may be read (and written, with forWrite).
  virtual uint32_t openKey(RegHive hive, std::u16string_view key, bool forWrite) = 0;
  // Creates the key and its missing parents; 0 also when it exists.
  virtual uint32_t createKey(RegHive hive, std::u16string_view key) = 0;
  // Removes the key with its values and subkeys.
  virtual uint32_t deleteKey(RegHive hive, std::u16string_view key) = 0;
  // Reads one value; 2 when the key or the value is missing.
  virtual uint32_t getValue(RegHive hive, std::u16string_view key, std::u16string_view name,
                            RegValue* out) = 0;
  // Sets one value of an existing key (2 when the key is missing).
  virtual uint32_t setValue(RegHive hive, std::u16string_view key, std::u16string_view name,
                            const RegValue& value) = 0;
  // Sets the value only when the key has none of that name: 0 when set,
  // 183 (kErrAlreadyExists) when one is there (left as it is).
  virtual uint32_t setValueIfAbsent(RegHive hive, std::u16string_view key,
                                    std::u16string_view name, const RegValue& value) = 0;
  // Creates the key when missing and sets the value when the key has none of
  // that name, as one change: no reader sees the new key without its value.
  // 0 when set, 183 when a value was there (left as it is).
  virtual uint32_t createKeyWithValueIfAbsent(RegHive hive, std::u16string_view key,
                                              std::u16string_view name,
                                              const RegValue& value) = 0;
  virtual uint32_t deleteValue(RegHive hive, std::u16string_view key,
                               std::u16string_view name) = 0;
  // The names of the key's values, in the order they were first set.
  virtual uint32_t listValues(RegHive hive, std::u16string_view key,
                              std::vector<std::u16string>* names) = 0;
  // The names of the key's subkeys, sorted.
  virtual uint32_t listSubkeys(RegHive hive, std::u16string_view key,
                               std::vector<std::u16string>* names) = 0;
  // Reads the key with its subtree as one consistent picture. With
  // backupSemantics (the backup-restore open, for a holder of the backup
  // privilege) keys the process may not read are read all the same; without
  // it such a key answers 5. Nothing of the keys, their access included,
  // is changed.
  virtual uint32_t exportKey(RegHive hive, std::u16string_view key, bool backupSemantics,
                             RegKeyImage* out) = 0;
};

// The registry in files under a directory; an empty root means
// hostRoot() + "/registry", looked up at each call.
class FileRegistry : public Registry {
 public:
  explicit FileRegistry(std::string root = "");

  uint32_t openKey(RegHive hive, std::u16string_view key, bool forWrite) override;
  uint32_t createKey(RegHive hive, std::u16string_view key) override;
  uint32_t deleteKey(RegHive hive, std::u16string_view key) override;
  uint32_t getValue(RegHive hive, std::u16string_view key, std::u16string_view name,
                    RegValue* out) override;
  uint32_t setValue(RegHive hive, std::u16string_view key, std::u16string_view name,
                    const RegValue& value) override;
  uint32_t setValueIfAbsent(RegHive hive, std::u16string_view key, std::u16string_view name,
                            const RegValue& value) override;
  uint32_t createKeyWithValueIfAbsent(RegHive hive, std::u16string_view key,
                                      std::u16string_view name, const RegValue& value) override;
  uint32_t deleteValue(RegHive hive, std::u16string_view key, std::u16string_view name) override;
  uint32_t listValues(RegHive hive, std::u16string_view key,
                      std::vector<std::u16string>* names) override;
  uint32_t listSubkeys(RegHive hive, std::u16string_view key,
                       std::vector<std::u16string>* names) override;
  uint32_t exportKey(RegHive hive, std::u16string_view key, bool backupSemantics,
                     RegKeyImage* out) override;

 private:
  std::string root() const;
  uint32_t store(RegHive hive, std::u16string_view key, std::u16string_view name,
                 const RegValue& value, bool replace);
  std::string root_;
};

// The registry the process uses (a FileRegistry under the host root unless
// replaced). setRegistry(nullptr) returns to it; the caller keeps ownership
// of a registry it sets and must keep it alive while it is in use.
Registry& registry();
void setRegistry(Registry* replacement);

// Typed helpers over registry(). The getters answer 1629 for a value of
// another type (REG_EXPAND_SZ is read as a string).
RegValue regStringValue(std::u16string_view text);
RegValue regDwordValue(uint32_t number);
RegValue regBinaryValue(const void* bytes, size_t size);
RegValue regMultiStringValue(const std::vector<std::u16string>& texts);

uint32_t regGetString(RegHive hive, std::u16string_view key, std::u16string_view name,
                      std::u16string* out);
uint32_t regGetDword(RegHive hive, std::u16string_view key, std::u16string_view name,
                     uint32_t* out);
uint32_t regGetMultiString(RegHive hive, std::u16string_view key, std::u16string_view name,
                           std::vector<std::u16string>* out);
uint32_t regSetString(RegHive hive, std::u16string_view key, std::u16string_view name,
                      std::u16string_view text);
uint32_t regSetDword(RegHive hive, std::u16string_view key, std::u16string_view name,
                     uint32_t number);

// The loaded hives, from the values of HKEY_LOCAL_MACHINE
// "System\CurrentControlSet\Control\hivelist": each value's name is the
// hive's registry path ("\REGISTRY\MACHINE\SYSTEM",
// "\REGISTRY\USER\<SID>"), its string data the hive's file ("" for a hive
// without one). Values that are not strings are left out. 2 when the key
// is missing.
struct RegHiveListEntry {
  std::u16string registryPath;
  std::u16string file;
};
inline constexpr char16_t kRegHiveListKey[] = u"System\\CurrentControlSet\\Control\\hivelist";
uint32_t regHiveList(std::vector<RegHiveListEntry>* out);

// Decoding of the value bytes (no registry access).
std::u16string regDecodeString(const RegValue& value);
std::vector<std::u16string> regDecodeMultiString(const RegValue& value);

}  // namespace host
