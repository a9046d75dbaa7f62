/*
 * Offers registry values through key handles, each remembering a hive, a path and whether it may
 * write. Opening or creating first asks the registry() store and hands out a handle when that
 * succeeds. Each later call goes back to the store with the remembered path. The caller owns the
 * handle and gives it up once with RegClosePath.
 */
#include "host/qlnutil.h"

#include <cstring>
#include <new>
#include <string>

#include "host/win_error.h"

namespace host {

struct QlnRegKey {
  RegHive hive;
  std::u16string path;
  bool forWrite;
};

namespace {

// Copies the path, so the caller's text need not outlive the call. When memory runs out, *key
// stays null as the callers set it.
uint32_t handOut(RegHive hive, std::u16string_view path, bool forWrite, QlnRegKey** key) {
  auto* k = new (std::nothrow) QlnRegKey{hive, std::u16string(path), forWrite};
  if (k == nullptr) return kErrNotEnoughMemory;
  *key = k;
  return kErrSuccess;
}

}  // namespace

uint32_t RegOpenPathEx(RegHive hive, std::u16string_view path, bool forWrite, QlnRegKey** key) {
  if (key == nullptr) return kErrInvalidParameter;
  *key = nullptr;
  if (uint32_t rc = registry().openKey(hive, path, forWrite)) return rc;
  return handOut(hive, path, forWrite, key);
}

uint32_t RegCreatePathEx(RegHive hive, std::u16string_view path, QlnRegKey** key) {
  if (key == nullptr) return kErrInvalidParameter;
  *key = nullptr;
  if (uint32_t rc = registry().createKey(hive, path)) return rc;
  return handOut(hive, path, true, key);
}

void RegClosePath(QlnRegKey* key) { delete key; }

// Answers 1 for success and 0 for failure, the reverse of its neighbours' codes; the reason is in
// *error.
int getRegValue(QlnRegKey* key, std::u16string_view name, void* buffer, uint32_t* type,
                uint32_t* size, uint32_t* error) {
  uint32_t ignored = 0;
  uint32_t& err = error != nullptr ? *error : ignored;
  if (error == nullptr || size == nullptr) {
    err = kErrInvalidParameter;
    return 0;
  }
  if (key == nullptr) {
    err = kErrInvalidHandle;
    return 0;
  }
  RegValue v;
  if (uint32_t rc = registry().getValue(key->hive, key->path, name, &v)) {
    err = rc;
    return 0;
  }
  // Sizes are handed out in 32 bits, so a longer value is refused instead of having its length
  // cut.
  if (v.data.size() > UINT32_MAX) {
    err = kErrInvalidData;
    return 0;
  }
  const auto needed = static_cast<uint32_t>(v.data.size());
  if (type != nullptr) *type = v.type;
  // A null buffer asks for the size alone. With a buffer, *size is its room on entry: for a
  // 10-byte value and room for 4, nothing is copied, *size becomes 10 and the error is
  // kErrMoreData, with the type already set.
  if (buffer != nullptr) {
    if (*size < needed) {
      *size = needed;
      err = kErrMoreData;
      return 0;
    }
    if (needed != 0) std::memcpy(buffer, v.data.data(), needed);
  }
  *size = needed;
  err = kErrSuccess;
  return 1;
}

uint32_t setRegValue(QlnRegKey* key, std::u16string_view name, uint32_t type, const void* data,
                     uint32_t size) {
  if (key == nullptr) return kErrInvalidHandle;
  // Null data is accepted with size 0, which stores an empty value.
  if (data == nullptr && size != 0) return kErrInvalidParameter;
  // The right is fixed when the handle is made, so a read handle is turned away before the store
  // is asked.
  if (!key->forWrite) return kErrAccessDenied;
  RegValue v;
  v.type = type;
  if (size != 0) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    v.data.assign(bytes, bytes + size);
  }
  return registry().setValue(key->hive, key->path, name, v);
}

uint32_t deleteRegValue(QlnRegKey* key, std::u16string_view name) {
  if (key == nullptr) return kErrInvalidHandle;
  if (!key->forWrite) return kErrAccessDenied;
  return registry().deleteValue(key->hive, key->path, name);
}

}  // namespace host
