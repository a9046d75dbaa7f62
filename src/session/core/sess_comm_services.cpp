// The session record behind the communications layer's session operations.
#include "session/core/sess_comm_services.h"

#include "comm/crypt/crypt_sess_services.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"

namespace {

// A plain cast with no check: an id outside the accessor's family gets that family's error value,
// such as 255 for a byte.
sessAttrId attr(uint8_t id) { return static_cast<sessAttrId>(id); }

const qsChar* getString(Sess* s, uint8_t id) { return sessGetString(s, attr(id)); }
uint8_t getUint8(Sess* s, uint8_t id) { return sessGetUint8(s, attr(id)); }
void setUint8(Sess* s, uint8_t id, uint8_t v) { sessSetUint8(s, attr(id), v); }
uint32_t getUint32(Sess* s, uint8_t id) { return sessGetUint32(s, attr(id)); }
void setUint32(Sess* s, uint8_t id, uint32_t v) { sessSetUint32(s, attr(id), v); }
int testFuncMap(Sess* s, int function) { return sessTestFuncMap(s, function); }
// Hands out the session's own writable field, not a copy, so the pointer is good only while the
// session lives.
char* signOnPassword(Sess* s) { return s->password; }
pswdObject* pswdInfo(Sess* s) { return s->passwordObject; }
int remakePswdInfo(Sess* s) { return sessCreatePasswordObject(s); }
optStruct* options(Sess* s) { return s->options; }
void closeSession(Sess* s) { sessClose(s); }
int clientType(Sess* s) { return sessGetClientType(s); }

// Filled by position, so the order must follow the struct's members. remakePswdInfo and clientType
// have the same signature: swapping them would still compile.
const commSessServices kServices = {getString,      getUint8, setUint8,       getUint32,
                                    setUint32,      testFuncMap, signOnPassword, pswdInfo,
                                    remakePswdInfo, options,  closeSession,   clientType};

}  // namespace

// The table is constant and lives as long as the program; callers don't free it.
const commSessServices* sessCommServices() { return &kServices; }
