// The stored-password object of a session, and the module lock that
// serialises the creation of these objects and the stored-password store's
// accesses (callers take pswdLock around both).
#pragma once

#include <cstddef>
#include <cstdint>

// The password file name's room: PASSWORDDIR (1,023 characters) in
// multibyte form and a file name.
constexpr size_t PSWD_FILE_NAME_BYTES = 3 * 1024 + 16;

struct pswdObject;
using pswdPromptFn = int (*)(pswdObject* obj);

struct pswdObject {
  char* name;              // multibyte copy of the node name, in the pool
  uint32_t nameHash[4];    // the caller's 16-byte hash of the name
  pswdPromptFn prompt;     // set after creation
  uint32_t values[3];      // given at creation
  int32_t accessKind;      // kind of password access (the session reads it)
  int32_t prompted;        // 1 once the password was obtained by prompting
  uint32_t lastValue;      // given at creation
  // The password file name (multibyte; empty at creation): the session
  // gives PASSWORDDIR, pswdFBuildFileName completes a directory name.
  char fileName[PSWD_FILE_NAME_BYTES];
};

// Creates / destroys the module mutex; the result of that call.
int pswdMutexInit();
int pswdMutexTerm();
// The module mutex (hold it around pswdObjectCreate and store accesses).
int pswdLock();
int pswdUnlock();

// A zeroed object filled from the arguments, allocated (with its copy of
// name, length + 12 bytes) in the memory pool; null when the pool has no
// memory. name may be null (copied as ""); hash is 16 bytes.
pswdObject* pswdObjectCreate(int pool, const char* name, const uint8_t* hash, int32_t accessKind,
                             uint32_t value1, uint32_t value2, uint32_t value3, uint32_t lastValue);
// The access kind, 0 for null.
int32_t pswdObjectAccessKind(const pswdObject* obj);
// Sets the prompted flag; null ignored. Answers obj.
pswdObject* pswdObjectSetPrompted(pswdObject* obj);
void pswdObjectSetPrompt(pswdObject* obj, pswdPromptFn prompt);
