// The stored-password functions of sign-on: the node password from the
// store or the prompt, the store after a sign-on, and the passwords of other
// servers and devices.

#include <cstring>
#include <string>
#include <vector>

#include "comm/crypt/crypt_sess_services.h"
#include "comm/crypt/pswd_store.h"
#include "common/string/mb_convert.h"
#include "common/trace/trace.h"
#include "common/util/name_hash.h"
#include "common/util/rc.h"
#include "common/util/stored_password.h"
#include "host/random_bytes.h"
#include "options/opt_struct.h"

namespace {

// The 16-character key text the session made from NODENAME, kept in the
// password-file record's name hash.
void nodeKeyText(const pswdObject* pfi, char* out) {
  std::memset(out, 0, PSWD_KEY_TEXT_CHARS + 1);
  // Copies exactly PSWD_KEY_TEXT_CHARS bytes; the terminator is the one extra byte cleared above,
  // so out needs room for both.
  if (pfi) std::memcpy(out, pfi->nameHash, PSWD_KEY_TEXT_CHARS);
}

// Held only in small blocks around store calls. The prompt and the closing of a session stay
// outside, so a waiting user does not block other threads' access to the store.
class PswdLock {
 public:
  PswdLock() { pswdLock(); }
  ~PswdLock() { pswdUnlock(); }
  PswdLock(const PswdLock&) = delete;
  PswdLock& operator=(const PswdLock&) = delete;
};

// Without a record or a prompt function nobody can be asked, which counts as the user having
// cancelled.
int prompt(pswdObject* pfi) { return (pfi && pfi->prompt) ? pfi->prompt(pfi) : RC_ABORT_BY_CLIENT; }

}  // namespace

// Tries the sources in order: a password already in the session's buffer, the prompt when it must
// come first, the store, and last the prompt again or a closed session.
int pswdFGetPassword(Sess* sess) {
  TRACE(TR_ENCRYPT, "Entering pswdFGetPassword()\n");
  const commSessServices* sv = commGetSessServices();
  if (sv == nullptr) return RC_NOT_BUILT;
  if (sess == nullptr) return RC_INVALID_PARM;
  char* password = sv->signOnPassword(sess);
  if (password[0] != '\0') return 0;
  pswdObject* pfi = sv->pswdInfo(sess);
  const bool promptFirstSignOn = sv->getUint32(sess, SESS_ATTR_USERID_WITH_NODE) == 1 &&
                                 sv->testFuncMap(sess, SESS_FUNC_STORED_PASSWORDS) == 1;
  const uint8_t authMode = sv->getUint8(sess, SESS_ATTR_USERID_AUTH_MODE);
  const uint8_t authKind = sv->getUint8(sess, SESS_ATTR_USERID_AUTH_KIND);
  // Decides whether to ask before looking in the store. With promptFirstSignOn and no prompt done
  // yet, mode 1 with kind 2 prompts, while mode 1 with kind 1 goes on to the store.
  if (promptFirstSignOn && (authMode != 1 || authKind == 2 || authKind == 3) &&
      sv->getUint32(sess, SESS_ATTR_PROMPT_DONE) == 0) {
    const int rc = prompt(pfi);
    // prompted is what makes pswdFStorePassword write the password. On this path only mode 3 sets
    // it, so a password entered in another mode is not stored.
    if (rc == 0 && authMode == 3 && pfi) pfi->prompted = 1;
    return rc;
  }
  char key[PSWD_KEY_TEXT_CHARS + 1];
  nodeKeyText(pfi, key);
  int rc;
  {
    PswdLock lock;
    rc = psReadPswdFile(PSWD_KIND_NODE, nullptr, key, password, nullptr,
                        sv->getString(sess, SESS_ATTR_PSWD_NODE_NAME),
                        psMapPswdServerName(sv->getString(sess, SESS_ATTR_SERVER_NAME)), pfi, 0);
  }
  host::secureWipe(key, sizeof key);
  if (rc == 0) {
    // pswdFStorePassword reads this mark later to decide whether to wipe the session's password
    // buffer.
    sv->setUint32(sess, SESS_ATTR_PSWD_FROM_STORE, 1);
    return 0;
  }
  // A failed read may have left something in the buffer, which the test at the top of a later call
  // would take for a password.
  password[0] = '\0';
  const bool noRecord = rc == RC_PSWD_NOT_FOUND;
  const uint8_t sessionType = sv->getUint8(sess, SESS_ATTR_SESSION_TYPE);
  // Works once per setting of the attribute: it is cleared after the close, so the next call gets
  // past this point to the prompt. The code tells the caller whether a record was missing or could
  // not be used.
  if (sessionType != 3 && sessionType != 8 && promptFirstSignOn &&
      sv->getUint8(sess, SESS_ATTR_CLOSE_FOR_PROMPT)) {
    sv->close(sess);
    sv->setUint8(sess, SESS_ATTR_CLOSE_FOR_PROMPT, 0);
    return noRecord ? RC_PSWD_NOT_FOUND : RC_AUTH_FAILURE;
  }
  rc = prompt(pfi);
  if (rc == 0 && pfi) pfi->prompted = 1;
  // For client type 4 a failed prompt is reported as the missing record that led to it; other
  // prompt results pass through unchanged.
  if (rc == RC_AUTH_FAILURE && sv->clientType(sess) == 4 && noRecord) return RC_PSWD_NOT_FOUND;
  return rc;
}

int pswdFStorePassword(Sess* sess) {
  const commSessServices* sv = commGetSessServices();
  if (sv == nullptr) return RC_NOT_BUILT;
  if (sess == nullptr) return RC_INVALID_PARM;
  pswdObject* pfi = sv->pswdInfo(sess);
  char* password = sv->signOnPassword(sess);
  int rc = 0;
  // Only a password the user has just entered is written; one read from the store is there
  // already.
  if (pfi && pfi->prompted) {
    const qsChar* node = sv->getString(sess, SESS_ATTR_PSWD_NODE_NAME);
    const qsChar* server = psMapPswdServerName(sv->getString(sess, SESS_ATTR_SERVER_NAME));
    char key[PSWD_KEY_TEXT_CHARS + 1];
    nodeKeyText(pfi, key);
    {
      // One lock spans delete and write, so no other holder of the lock finds the record missing
      // in between.
      PswdLock lock;
      pswdFDelete(PSWD_KIND_NODE, node, server);
      rc = psWritePswdFile(PSWD_KIND_NODE, nullptr, key, password, node, server, pfi);
    }
    host::secureWipe(key, sizeof key);
    // Reset whatever the write returned, so a later call does not store the same password again.
    pfi->prompted = 0;
    if (rc == -1)
      trLogPrintf(__FILE__, __LINE__, TR_ENCRYPT,
                  "pswdFStorePassword(): the node password could not be stored.\n");
  }
  // Applies to a password that came from the store, which can be read from there again. Without
  // the mark the buffer is left as it is.
  if (sv->getUint32(sess, SESS_ATTR_PSWD_FROM_STORE)) host::secureWipe(password, PSWD_MAX_CHARS + 1);
  return rc;
}

namespace {

// The checks both other-password functions make; 0 with the key text.
int otherPswdPrologue(const char* fn, Sess* sess, const qsChar* name, char* key,
                      const commSessServices** svOut, pswdObject** pfiOut) {
  const commSessServices* sv = commGetSessServices();
  if (sv == nullptr) return RC_NOT_BUILT;
  if (sess == nullptr) {
    TRACE(TR_ENCRYPT, "%s: sessP cannot be NULL.\n", fn);
    return RC_INVALID_PARM;
  }
  optStruct* opt = sv->options(sess);
  if (opt == nullptr) {
    TRACE(TR_ENCRYPT, "%s: optP cannot be NULL.\n", fn);
    return RC_INVALID_PARM;
  }
  // The record is fetched only after the remake, which may have replaced it. The remake's own code
  // is not looked at; a missing record is caught by the null test below.
  if (opt->v.passwordaccess != 1) sv->remakePswdInfo(sess);
  pswdObject* pfi = sv->pswdInfo(sess);
  if (pfi == nullptr) {
    TRACE(TR_ENCRYPT, "%s: pFIp cannot be NULL.\n", fn);
    return -1;
  }
  // The key comes from the name given, not from the session's node as in nodeKeyText. A password
  // set under one name must therefore be read under the same name.
  if (psMakePswdKey(key, name) == nullptr) {
    TRACE(TR_ENCRYPT, "%s: failed to generate encryption key.\n", fn);
    return -1;
  }
  *svOut = sv;
  *pfiOut = pfi;
  return 0;
}

}  // namespace

int pswdFSetOtherPswd(Sess* sess, const qsChar* name, const qsChar* user, const char* pswd,
                      uint8_t kind) {
  static const char fn[] = "pswdFSetOtherPswd";
  TRACE(TR_ENCRYPT, "%s: ENTER\n", fn);
  char key[PSWD_KEY_TEXT_CHARS + 1] = {};
  const commSessServices* sv = nullptr;
  pswdObject* pfi = nullptr;
  int rc = otherPswdPrologue(fn, sess, name, key, &sv, &pfi);
  if (rc == 0) {
    PswdLock lock;
    // The user name goes where pswdFStorePassword passes the node name, and the server part of the
    // record is mapped from name.
    rc = pswdFWrite(kind, nullptr, key, pswd, user, psMapPswdServerName(name), pfi);
  }
  // Reached on every path, also when the prologue failed after writing to key.
  host::secureWipe(key, sizeof key);
  TRACE(TR_ENCRYPT, "%s: EXIT, rc = %d.\n", fn, rc);
  return rc;
}

int pswdFGetOtherPswd(Sess* sess, const qsChar* name, qsChar* userOut, char* pswdOut,
                      uint8_t kind) {
  static const char fn[] = "pswdFGetOtherPswd";
  TRACEW(TR_ENCRYPT, u"%hs: ENTER. Getting password for server <%s>.\n", fn, name ? name : u"");
  char key[PSWD_KEY_TEXT_CHARS + 1] = {};
  const commSessServices* sv = nullptr;
  pswdObject* pfi = nullptr;
  int rc = otherPswdPrologue(fn, sess, name, key, &sv, &pfi);
  if (rc == 0) {
    PswdLock lock;
    // Only node passwords are looked up by node name. For the other kinds null is passed, and the
    // user name comes back through userOut.
    const qsChar* node = kind == PSWD_KIND_NODE ? sv->getString(sess, SESS_ATTR_PSWD_NODE_NAME) : nullptr;
    rc = pswdFRead(kind, nullptr, key, pswdOut, userOut, node, psMapPswdServerName(name), pfi, 0);
  }
  host::secureWipe(key, sizeof key);
  TRACE(TR_ENCRYPT, "%s: EXIT, rc=%d.\n", fn, rc);
  return rc;
}

// Completes a fileName that so far names only a directory, by adding a hash of the server name and
// the extension.
int pswdFBuildFileName(Sess* sess) {
  const commSessServices* sv = commGetSessServices();
  if (sv == nullptr) return RC_NOT_BUILT;
  if (sess == nullptr) return RC_INVALID_PARM;
  pswdObject* pfi = sv->pswdInfo(sess);
  if (pfi == nullptr) return 0;
  const size_t len = ::strnlen(pfi->fileName, sizeof pfi->fileName);
  // Only a name ending in a backslash is extended, so a second call finds .PWD at the end and
  // changes nothing. A length equal to the array size means there is no terminator, and such a
  // name is left alone.
  if (len == 0 || len == sizeof pfi->fileName || pfi->fileName[len - 1] != '\\') return 0;
  const qsChar* server = sv->getString(sess, SESS_ATTR_SERVER_NAME);
  // Three bytes for each 16-bit unit, the most UTF-8 needs, plus the terminator: a name of 4 units
  // gets 13 bytes.
  std::vector<char> name(server != nullptr ? std::char_traits<char16_t>::length(server) * 3 + 1 : 1);
  name[0] = '\0';
  if (server != nullptr) {
    const long n = qstr::WideToMb(name.data(), server, name.size() - 1);
    // If the conversion fails, the name is hashed as empty rather than the call failing.
    name[n < 0 ? 0 : static_cast<size_t>(n)] = '\0';
  }
  TRACE(TR_ENCRYPT, "Hashing %s to a long.\n", name.data());
  char digits[kNameHashTextSize];
  qsNameHashText(name.data(), digits);
  static constexpr char kExtension[] = ".PWD";
  // Equality is refused as well, because the terminator needs a byte. With a directory of 20
  // characters, 10 digits and the 4 of .PWD, the array must hold at least 35. Checked before the
  // first strcat, so a refused name stays unchanged.
  if (len + std::strlen(digits) + std::strlen(kExtension) >= sizeof pfi->fileName) {
    TRACE(TR_ENCRYPT, "pswdFBuildFileName(): the password file name does not fit.\n");
    return RC_INVALID_PARM;
  }
  std::strcat(pfi->fileName, digits);
  std::strcat(pfi->fileName, kExtension);
  return 0;
}
