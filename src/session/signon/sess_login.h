// The login callback: every prompt and notice of signing on goes to the
// callback the GUI registers (its login dialogs), as a request code and a
// request record. The library itself never reads a terminal. Tests register
// a scripted callback.
//
// Request codes and the fields each fills (the record is zeroed first, the
// session's login context word copied in):
//   1  log-on prompt            nodeName (NODENAME), password (65 bytes, 64 usable),
//                               notGenerate (1: a password is wanted; 0 under
//                               PASSWORDACCESS GENERATE, whose sign-on reads
//                               the stored password and asks with code 3
//                               only when none is stored)
//   2  expired-password change  nodeName (the node or user id), password,
//                               newPassword (64 usable), useridFlag
//   3  password prompt          nodeName shown, password, useridFlag
//   4  change password          nodeName, password, newPassword, useridFlag
//   5  open registration        nodeName, password (64), contact (255 usable)
//   6  notice                   subCode (SESS_NOTICE_*), nodeName
//   7  connection information   flag 1, serverName, serverType, compression,
//                               serverDate, lastAccess, serverLevel
//   8  connection details       texts
//   9, 10, 11 credential prompts  nodeName, userid (64), password (64),
//                               useridFlag, useridStateZero, notGenerate
//   13 proxy notice             nodeName (node or as-node), rc
// The callback answers 0 when the user confirmed, 101 when cancelled, other
// codes as the dialog reports, and fills the buffers up to the maximum
// lengths in the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/nls/dates.h"
#include "common/string/qschar.h"

struct Sess;

enum : int {
  LOGIN_LOGON = 1,
  LOGIN_EXPIRED = 2,
  LOGIN_PASSWORD = 3,
  LOGIN_CHANGE_PASSWORD = 4,
  LOGIN_OPEN_REGISTRATION = 5,
  LOGIN_NOTICE = 6,
  LOGIN_CONNECTION_INFO = 7,
  LOGIN_CONNECTION_DETAILS = 8,
  LOGIN_CREDENTIALS_USERID = 9,
  LOGIN_CREDENTIALS_NODE = 10,
  LOGIN_CREDENTIALS_GUI = 11,
  LOGIN_PROXY_NOTICE = 13,
};

// Notice sub-codes (request code 6).
enum : int {
  SESS_NOTICE_REGISTRATION_FAILED = 2,
  SESS_NOTICE_CHANGE_FAILED = 4,
  SESS_NOTICE_CHANGED = 5,
  SESS_NOTICE_CHANGED_AUTH_OFF = 6,
  SESS_NOTICE_CONNECTING = 7,
  SESS_NOTICE_PASSWORD_REFUSED = 10,
  SESS_NOTICE_STORE_FAILED = 14,
  SESS_NOTICE_CHANGE_REFUSED = 15,
  SESS_NOTICE_LANFREE_FAILED = 16,
  SESS_NOTICE_NO_STORED_PASSWORD = 168,
};

constexpr size_t LOGIN_PASSWORD_BYTES = 65;  // 64 usable
constexpr size_t LOGIN_CONTACT_BYTES = 256;  // 255 usable
constexpr size_t LOGIN_NAME_CHARS = 65;
constexpr size_t LOGIN_DETAIL_TEXTS = 12;

struct sessLoginRequest {
  uint32_t context;
  int32_t subCode;
  int32_t rc;
  int32_t useridFlag;
  int32_t useridStateZero;
  int32_t notGenerate;
  int32_t flag;
  uint32_t maxNameChars;      // 64
  uint32_t maxPasswordBytes;  // 64
  uint32_t maxContactBytes;   // 255
  qsChar nodeName[LOGIN_NAME_CHARS];
  qsChar userid[LOGIN_NAME_CHARS];
  char password[LOGIN_PASSWORD_BYTES];
  char newPassword[LOGIN_PASSWORD_BYTES];
  char contact[LOGIN_CONTACT_BYTES];
  // Connection information and details.
  qsChar serverName[LOGIN_NAME_CHARS];
  qsChar serverType[LOGIN_NAME_CHARS];
  uint8_t compression;
  qsDate serverDate;
  qsDate lastAccess;
  uint16_t serverLevel[4];
  const char* texts[LOGIN_DETAIL_TEXTS];
};

using sessLoginCallback = int (*)(int code, sessLoginRequest* request);

// Registers the callback (null unregisters). The GUI registers its dialogs
// at start-up; set it before sessions sign on.
void sessSetLoginCallback(sessLoginCallback callback);
bool sessHasLoginCallback();
// The request with the session's context word. Without a callback every
// request answers 0 and leaves the record as prepared: nothing is entered,
// so a missing password stays missing. The record's secrets are the
// caller's to wipe.
int sessLogin(Sess* sess, int code, sessLoginRequest* request);
// A notice (code 6) with its sub-code and the session's node name.
int sessLoginNotice(Sess* sess, int subCode);
// 0 for client type 3; otherwise 1 when the test flag ENABLESCRIPTINPUT is
// set or a login callback is registered (the process has a desktop).
int psCanPromptUser(int clientType);
