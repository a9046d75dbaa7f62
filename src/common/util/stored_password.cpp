// Stored-password object and its module lock.

#include "common/util/stored_password.h"

#include <cstring>

#include "common/util/mem_pool.h"
#include "platform/ps_thread.h"

namespace {

psMutex pswdMutex;

}  // namespace

int pswdMutexInit() { return psMutexInit(&pswdMutex, 0, nullptr); }

int pswdMutexTerm() { return psMutexDestroy(&pswdMutex); }

// The same mutex serves object creation and the store's accesses. pswdMutexInit must have
// succeeded first, and each successful lock needs a matching pswdUnlock.
int pswdLock() { return psMutexLockWait(&pswdMutex); }

int pswdUnlock() { return psMutexUnlock(&pswdMutex); }

pswdObject* pswdObjectCreate(int pool, const char* name, const uint8_t* hash, int32_t accessKind,
                             uint32_t value1, uint32_t value2, uint32_t value3, uint32_t lastValue) {
  auto* obj = static_cast<pswdObject*>(mpAlloc(pool, sizeof(pswdObject)));
  if (obj == nullptr) return nullptr;
  // Zeroing leaves the prompt null, the file name empty and, when no hash is given, nameHash all
  // zero.
  std::memset(obj, 0, sizeof *obj);
  const size_t len = name ? std::strlen(name) : 0;
  // The 12 extra bytes are zeroed below, so they also end the copied string: a 5-byte name takes
  // 17 bytes.
  obj->name = static_cast<char*>(mpAlloc(pool, static_cast<int32_t>(len + 12)));
  if (obj->name == nullptr) return nullptr;
  std::memset(obj->name, 0, len + 12);
  if (len) std::memcpy(obj->name, name, len);
  if (hash) {
    // Copying by bytes puts no alignment demand on hash; each word keeps the machine's own byte
    // order.
    for (int i = 0; i < 4; ++i) std::memcpy(&obj->nameHash[i], hash + 4 * i, 4);
  }
  obj->values[0] = value1;
  obj->values[1] = value2;
  obj->values[2] = value3;
  obj->accessKind = accessKind;
  obj->prompted = 0;
  obj->lastValue = lastValue;
  return obj;
}

int32_t pswdObjectAccessKind(const pswdObject* obj) { return obj ? obj->accessKind : 0; }

pswdObject* pswdObjectSetPrompted(pswdObject* obj) {
  if (obj) obj->prompted = 1;
  return obj;
}

void pswdObjectSetPrompt(pswdObject* obj, pswdPromptFn prompt) {
  if (obj) obj->prompt = prompt;
}
