// What the key ring and the stored-password store need of a session.
//
// The session record lives in the session layer above this library; that
// layer registers these operations at start-up (tests register a stand-in).
// Until it has, the operations that need a session answer RC_NOT_BUILT.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/service_table.h"

struct Sess;
struct pswdObject;
struct optStruct;

// Session attribute ids read or written here.
enum : uint8_t {
  SESS_ATTR_SESSION_TYPE = 19,      // byte
  SESS_ATTR_SERVER_NAME = 34,       // text: names the stored-password records
  SESS_ATTR_USERID_AUTH_MODE = 53,  // byte
  SESS_ATTR_USERID_AUTH_KIND = 54,  // byte
  SESS_ATTR_CLOSE_FOR_PROMPT = 56,  // byte, cleared when closed for a new prompt
  SESS_ATTR_PSWD_FROM_STORE = 17,   // 32-bit: the sign-on password came from the store
  SESS_ATTR_USERID_WITH_NODE = 55,  // 32-bit
  SESS_ATTR_PROMPT_DONE = 67,       // 32-bit
  SESS_ATTR_PSWD_NODE_NAME = 76,    // text: names the stored-password records
};

// Server function: the server keeps and checks stored passwords.
constexpr int SESS_FUNC_STORED_PASSWORDS = 10;

struct commSessServices {
  // A text attribute (null when the session has none).
  const qsChar* (*getString)(Sess* sess, uint8_t id);
  uint8_t (*getUint8)(Sess* sess, uint8_t id);
  void (*setUint8)(Sess* sess, uint8_t id, uint8_t value);
  uint32_t (*getUint32)(Sess* sess, uint8_t id);
  void (*setUint32)(Sess* sess, uint8_t id, uint32_t value);
  // 1 when the negotiated function map has the function.
  int (*testFuncMap)(Sess* sess, int function);
  // The sign-on password buffer of the session (65 bytes, multibyte).
  char* (*signOnPassword)(Sess* sess);
  // The session's password-file record (may be null).
  pswdObject* (*pswdInfo)(Sess* sess);
  // (Re)makes the session's password-file record; 0 or a code.
  int (*remakePswdInfo)(Sess* sess);
  // The option block the session was made with (may be null).
  optStruct* (*options)(Sess* sess);
  // Closes the session's connection.
  void (*close)(Sess* sess);
  int (*clientType)(Sess* sess);

  template <class F>
  static void forEachMember(F&& f) {
    f("getString", &commSessServices::getString);
    f("getUint8", &commSessServices::getUint8);
    f("setUint8", &commSessServices::setUint8);
    f("getUint32", &commSessServices::getUint32);
    f("setUint32", &commSessServices::setUint32);
    f("testFuncMap", &commSessServices::testFuncMap);
    f("signOnPassword", &commSessServices::signOnPassword);
    f("pswdInfo", &commSessServices::pswdInfo);
    f("remakePswdInfo", &commSessServices::remakePswdInfo);
    f("options", &commSessServices::options);
    f("close", &commSessServices::close);
    f("clientType", &commSessServices::clientType);
  }
};

// Takes the table's non-null members (copied); the others stay as they
// are. Null unregisters every member (tests).
void commSetSessServices(const commSessServices* services);
// The registered table, or null.
const commSessServices* commGetSessServices();
