// Administrative commands of the snapshot-manager mode: the administrative
// sign-on inside a transaction (SignOnAsAdmin and a second proof of the
// secret, which replaces the session key), one command in AdmCmd and the
// AdmCmdResp answers that follow it.
//
// Layouts (offsets from the first header byte, integers big-endian):
//   SignOnAsAdmin      0x27  20  4 desc adminName, 8 desc adminToken
//   SignOnAsAdminResp  0x28  16  4 u16 authority, 6 authentication, 7 resultCode
//   AdmCmd             0xF0  10  4 desc command, 8 impliedCommit, 9 confirmation;
//                                the command's multibyte text, enciphered under
//                                the session key while one is in force
//   AdmCmdResp         0xF1   4  then 4 kind; kind 1 (a text): 5 u16 characters,
//                                7 the multibyte text; kind 0xFF (the end):
//                                5 u16 result code, 7 u32 0
#pragma once

#include <cstdint>
#include <string>

struct Sess;

// The word every command begins with, which marks it as one of the
// client's own administration path (chosen once: servers compare it).
inline constexpr char kAdmCmdMarker[] = "QLNZRMADMIN";

// The result codes of a command (the final AdmCmdResp).
enum : uint16_t {
  ZRM_ADM_DONE = 0,
  ZRM_ADM_NO_COMMAND = 2,  // no marker, no or an unknown command or object type
  ZRM_ADM_SYNTAX = 3,      // arguments, names, a reserved or an unfitting name
  ZRM_ADM_FAILED = 4,      // a database could not be opened or changed; no nodes
  ZRM_ADM_EXISTS = 10,     // DEFINE of an object that exists
  ZRM_ADM_MISSING = 11,    // UPDATE of an object that does not
};

// The kinds of AdmCmdResp.
enum : uint8_t { ADMCMD_RESP_TEXT = 1, ADMCMD_RESP_END = 0xFF };

// BeginTxn, SignOnAsAdmin, its answer, the proof of the session's password
// and the server's EndTxn. 0; 137 not proved; 136 another or a refusing
// answer; the exchange's code.
int cuSignOnAsAdmin(Sess* sess);
// Sends AdmCmd with the command (marker included). 0, 109 for a command
// of 8,192 bytes or more, 136 without a buffer, the cipher's or the
// send's code.
int cuAdmCmd(Sess* sess, const std::string& command);
// Receives one AdmCmdResp: *kind 1 with *text, or 0xFF with *result. 0,
// 136 for another verb or one that does not hold what its header says, or
// the receive's code.
int cuGetAdmCmdResp(Sess* sess, uint8_t* kind, std::string* text, uint16_t* result);
