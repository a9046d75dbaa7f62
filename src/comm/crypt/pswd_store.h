// The stored passwords: node passwords, encryption key passwords and the
// passwords (with user names) of other servers and devices, kept in the
// host registry under HKEY_LOCAL_MACHINE.
//
//   current root  "SOFTWARE\Ozi\QELM\CurrentVersion\Nodes"
//   old root      "SOFTWARE\Ozi\QELM\CurrentVersion\BackupClient\Nodes"
//                 (read, moved to the current root, then emptied)
//   node record   root\<node>\<server>   (root\<node> is read as a fallback)
//   entity record current root\<entity directory>\<entity name>
//
// Values: "Password" (kinds 0, 3-5), "Encrypt" and "EncryptOld" (kind 1),
// REG_BINARY; "UserID" (kinds 3-5), REG_SZ, at most 64 characters.
//
// A record written here is sealed (crypt_constants.h, kPswdFormatSealed):
//   byte 0       16
//   bytes 1-12   nonce (kernel random)
//   bytes 13-    the password text (multibyte, no terminator), AES-256-GCM
//   last 16      the tag
// under a key derived (HKDF-SHA256) from the machine secret
// (host/machine_secret.h) and the record's kind, value name and path, which
// are also authenticated: a record that was damaged, moved to another path
// or copied from another machine is refused, never deciphered. Records of the
// older form (first byte below 4 taken as signed: DES under keys derived from
// names; old-root records have no format byte) are still read, and are
// rewritten sealed at once.
//
// The session layer takes the password lock (pswdLock) around every call
// that reads or writes the store; these functions take no lock themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/rc.h"
#include "host/registry.h"

struct pswdObject;
struct Sess;

// Record kinds.
enum : uint8_t {
  PSWD_KIND_NODE = 0,
  PSWD_KIND_ENCRYPT = 1,
  PSWD_KIND_FILER = 3,
  PSWD_KIND_VCB = 4,
  PSWD_KIND_BREVANT = 5,
};

constexpr size_t PSWD_MAX_CHARS = 64;             // a password text, without terminator
constexpr size_t PSWD_KEY_TEXT_CHARS = 16;        // psMakePswdKey's text
constexpr size_t PSWD_KEYRING_BUFFER = 192;       // three 64-byte slots (kind 1)
constexpr size_t PSWD_GENERATED_MAX = 63;         // pswdFGeneratePswd's longest password

// The 16-character key text derived from a name (the older records' DES key
// is its first 8 bytes). keyText holds 17 bytes. Null (and an empty text) for
// a null or empty name.
char* psMakePswdKey(char* keyText, const qsChar* name);

// Reads a record.
//   kind 1:     keyPswdOut (192 bytes) receives the current key password in
//               slot 1 and the previous one in slot 2 (each zero-terminated);
//   kinds 0, 3-5: pswdOut (65 bytes) receives the password;
//   kinds 3-5:  userOut (65 characters) receives the user name;
//   key:        the record's key text (the older form's key);
//   nodeName, serverName: name the node record (kinds 0, 1); serverName
//               names the entity for kinds 3-5.
// 0, 168 when no readable record exists, -1 when a moved record cannot be
// written back. Kinds 2 and 6-255 read nothing and answer 0.
int psReadPswdFile(uint8_t kind, char* keyPswdOut, const char* key, char* pswdOut,
                   qsChar* userOut, const qsChar* nodeName, const qsChar* serverName,
                   pswdObject* pfi, int migrate);
// Writes a record under the current root: keyPswd (kind 1) or pswd (other
// kinds), nodeOrUser the node name (kinds 0, 1) or the user name (3-5).
// 0, or -1 when it cannot be sealed or written.
int psWritePswdFile(uint8_t kind, const char* keyPswd, const char* key, const char* pswd,
                    const qsChar* nodeOrUser, const qsChar* serverName, pswdObject* pfi);

// The entries of the session layer and the key ring: kinds 2 and 6-255
// answer 0 at once; others forward to the above.
int pswdFRead(uint8_t kind, char* keyPswdOut, const char* key, char* pswdOut, qsChar* userOut,
              const qsChar* nodeName, const qsChar* serverName, pswdObject* pfi, int migrate);
int pswdFWrite(uint8_t kind, const char* keyPswd, const char* key, const char* pswd,
               const qsChar* nodeOrUser, const qsChar* serverName, pswdObject* pfi);
// Removes the kind's value (kind 0 "Password", kind 1 "Encrypt") of node and
// server under both roots and of the node alone under the old root.
int pswdFDelete(uint8_t kind, const qsChar* nodeName, const qsChar* serverName);

// A new random password of 63 characters (or the value of the test flag
// MINPWLENGTH when it lies in 8-63) from "A-Z0-9_.-+&", each character drawn
// uniformly from the kernel's generator; buffer holds 64 bytes. 0 or 131.
int pswdFGeneratePswd(char* buffer);

// The snapshot-manager server's password, the setting its server and its
// clients share; at first use a random password (pswdFGeneratePswd) is
// made and stored as the setting. out holds 65 bytes; empty when no
// secret could be read or stored.
void pswdSnapshotManagerPassword(char* out);

// Sign-on: the node password of the session's sign-on (from the store or
// the prompt), and the store after a successful sign-on. These and the
// other-password pair need the session operations (crypt_sess_services.h);
// unregistered they answer RC_NOT_BUILT.
int pswdFGetPassword(Sess* sess);
int pswdFStorePassword(Sess* sess);
// Passwords of other servers and devices (kinds 0 and 3-5): 109 for a null
// session or one without options, -1 without a password-file record or for
// an empty name, else the store's result.
int pswdFSetOtherPswd(Sess* sess, const qsChar* name, const qsChar* user, const char* pswd,
                      uint8_t kind);
int pswdFGetOtherPswd(Sess* sess, const qsChar* name, qsChar* userOut, char* pswdOut,
                      uint8_t kind);

// Platform helpers of sign-on.
int psGetOwnerName(qsChar* buffer);                     // "" and 0
const qsChar* psMapPswdServerName(const qsChar* name);  // the name itself
int psCanPrompt(int clientType, int runAsService);      // 1 when a prompt may be shown

// The registry the store opens: *key receives HKEY_LOCAL_MACHINE of this
// machine. 0. (Every process here sees the native view of the registry, so
// no view flag is added to the store's opens.)
int regOpenConnectKey(host::RegHive* key);

// When the session's password file name (its password-file record) ends
// with a backslash, appends the 8-digit hash of the server name
// (qsNameHashText) and ".PWD"; a name that ends otherwise, or a session
// without a record, is left alone. The registry store does not use the
// name; messages name it. 0; RC_INVALID_PARM for a null session or a
// result that does not fit; RC_NOT_BUILT without the session operations.
int pswdFBuildFileName(Sess* sess);
