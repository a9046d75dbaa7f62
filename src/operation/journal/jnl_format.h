// The journal service's verbs, byte by byte. Every verb is a packed record
// with no padding; integers are little-endian, texts UTF-16LE. Requests go
// to the service on its session pipe; each answer comes back on a response
// pipe that the client created and named in the request.
//
// Header (every verb):
//   0  u32  total length of the verb, header included
//   4  u8   verb code (JVB_*)
//
// Signon (14), Ping (9), PipeClose (8): 517 bytes
//   5  512  response pipe name: 256 UTF-16 characters, NUL-terminated, rest 0
// CloseSession (16): 6 bytes; offset 5 holds 0.
//
// FileSpaceID (1) and QueryObj (3): 530 + 2 * (name + server + node) bytes
//   5   512  response pipe name
//   517 u8   length of the server name in characters
//   518 u32  FileSpaceID: scope (4 or 5); QueryObj: sub-directory mode (15, 16)
//   522 u16  offset of the name (0)       524 u16  its length
//   526 u16  offset of server+node        528 u16  server + node length
//   530 ...  name, server, node back to back, no terminators
// QueryIncNeeded (6): 530 + 2 * (fs + server + node) bytes
//   5 pipe name; 517 u8 server length; 518 u16 fs offset; 520 u16 fs
//   length; 522 u16 server+node offset; 524 u16 server+node length;
//   526 u32 what is wanted (1 count, 2 list); 530 data
// Notify (5): 42 + 2 * (object + server + node) bytes
//   5 u32 wire action; 9 u32 object type (1 file, 2 directory, 0 other);
//   13 i64 insert time (seconds since 1970); 21 i64 object time; 29 u32
//   hit count (0); 33 u8 server length; 34 u16 object offset (0); 36 u16
//   object length; 38 u16 server+node offset; 40 u16 server+node length;
//   42 data
// LockJournal (11): 533 + 2 * fs bytes
//   5 pipe name; 517 i64 time stamp; 525 u16 duration; 527 u16 fs offset
//   (0); 529 u16 fs length, its NUL included; 531 the name and one NUL
//
// Descriptor offsets and lengths count UTF-16 characters from the start of
// the data area.
//
// Answers:
//   FileSpaceIDResp (2)     exactly 9: 5 u32 journal state 0..3
//   QueryObjResp (4)        33, more for a named entry: 5 u32 wire action;
//                           9 u32 entry type (0 none, 1 file, 2 directory);
//                           13 i64 insert time; 21 i64 object time; 29 u32
//                           hit count; 33 name (length - 33 bytes)
//   QueryIncNeededResp (7)  9, more for a name: 5 u32 count; 9 name
//   PingResp (10)           exactly 5
//   LockJournalResp (13)    exactly 7: 5 u16 lock result
//   SignonResp (15)         exactly 521: 5 u32 result (0 accepted); 9
//                           session pipe name, 256 characters, NUL-terminated
// The reply to a Ping is a bare 5-byte header of code 9 (not 10).
#pragma once

#include <cstdint>

// Verb codes.
enum : uint8_t {
  JVB_FileSpaceID = 1,
  JVB_FileSpaceIDResp = 2,
  JVB_QueryObj = 3,
  JVB_QueryObjResp = 4,
  JVB_Notify = 5,
  JVB_QueryIncNeeded = 6,
  JVB_QueryIncNeededResp = 7,
  JVB_PipeClose = 8,
  JVB_Ping = 9,
  JVB_PingResp = 10,
  JVB_LockJournal = 11,
  JVB_UnlockJournal = 12,
  JVB_LockJournalResp = 13,
  JVB_Signon = 14,
  JVB_SignonResp = 15,
  JVB_CloseSession = 16,
  JVB_Shutdown = 255,
};

// Wire action codes (Notify and QueryObjResp offset 5).
enum : uint32_t {
  JWA_None = 0,
  JWA_RenameDirOld = 1,
  JWA_RenameDirNew = 2,
  JWA_Del = 3,
  JWA_Add = 4,
  JWA_Attrib = 5,
  JWA_FileChange = 6,
  JWA_FullIncr = 7,
  JWA_KillDB = 8,
  JWA_AddEntry = 9,
  JWA_DelEntry = 10,
  JWA_DelRestoreEntry = 11,
  JWA_AddIncNeeded = 12,
  JWA_DelIncNeeded = 13,
  JWA_RestartIncDB = 14,
  JWA_SubDirsYes = 15,
  JWA_SubDirsNo = 16,
  JWA_SubDirsNoNoEof = 17,
  JWA_QueryInProgress = 18,
  JWA_QueryResults = 19,
  JWA_QueryHeartbeat = 20,
  JWA_QueryFailed = 21,
  JWA_StartingBackup = 22,
  JWA_ResetJournal = 23,
  JWA_Last = 23,
};

// The client's own journal codes (states, scopes, notifications, query
// outcomes).
enum : int32_t {
  journalValid = 0,
  journalInvalidActive = 1,
  journalInActive = 2,
  FSNotJournaled = 3,
  isNotEntireFilespace = 4,
  isEntireFilespaceIncr = 5,
  successfulFilespaceIncr = 6,
  addJournalEntry = 7,
  deleteJournalEntry = 8,
  deleteRestoreEntry = 9,
  resetJournal = 10,
  addExpireDirEntry = 11,
  deleteExpireDirEntry = 12,
  deleteAllExpireDir = 13,
  expireDirEntryList = 14,
  expireDirEntryCount = 15,
  renameDirOldName = 16,
  renameDirNewName = 17,
  expireObject = 18,
  backupFileorDir = 19,
  attribChange = 20,
  noMoreEntries = 21,
  journalReadError = 22,
  journalQueryInProgress = 23,
  journalQueryResults = 24,
  journalQueryHeartbeat = 25,
  journalQueryFailure = 26,
  startingInitialBackup = 27,
  ignoreEvent = 28,
};

// QueryIncNeeded: what is wanted.
enum : uint32_t { JNL_WANT_COUNT = 1, JNL_WANT_LIST = 2 };
// QueryObjResp entry types.
enum : uint32_t { JNL_ENTRY_NONE = 0, JNL_ENTRY_FILE = 1, JNL_ENTRY_DIR = 2 };

namespace jnlfmt {

constexpr uint32_t kHeader = 5;
constexpr uint32_t kLengthAt = 0;
constexpr uint32_t kCodeAt = 4;

constexpr uint32_t kPipeNameChars = 256;        // terminator included
constexpr uint32_t kPipeNameBytes = 512;
constexpr uint32_t kPipeAt = 5;
constexpr uint32_t kPipeVerbLength = 517;       // Signon, Ping, PipeClose
constexpr uint32_t kCloseSessionLength = 6;

// FileSpaceID and QueryObj.
constexpr uint32_t kFsServerLenAt = 517;
constexpr uint32_t kFsScopeAt = 518;
constexpr uint32_t kFsNameOffAt = 522;
constexpr uint32_t kFsNameLenAt = 524;
constexpr uint32_t kFsSnOffAt = 526;
constexpr uint32_t kFsSnLenAt = 528;
constexpr uint32_t kFsDataAt = 530;

// QueryIncNeeded.
constexpr uint32_t kIncServerLenAt = 517;
constexpr uint32_t kIncFsOffAt = 518;
constexpr uint32_t kIncFsLenAt = 520;
constexpr uint32_t kIncSnOffAt = 522;
constexpr uint32_t kIncSnLenAt = 524;
constexpr uint32_t kIncWantAt = 526;
constexpr uint32_t kIncDataAt = 530;

// Notify.
constexpr uint32_t kNtActionAt = 5;
constexpr uint32_t kNtTypeAt = 9;
constexpr uint32_t kNtInsertTimeAt = 13;
constexpr uint32_t kNtObjTimeAt = 21;
constexpr uint32_t kNtHitsAt = 29;
constexpr uint32_t kNtServerLenAt = 33;
constexpr uint32_t kNtObjOffAt = 34;
constexpr uint32_t kNtObjLenAt = 36;
constexpr uint32_t kNtSnOffAt = 38;
constexpr uint32_t kNtSnLenAt = 40;
constexpr uint32_t kNtDataAt = 42;

// LockJournal.
constexpr uint32_t kLkTimeAt = 517;
constexpr uint32_t kLkDurationAt = 525;
constexpr uint32_t kLkFsOffAt = 527;
constexpr uint32_t kLkFsLenAt = 529;
constexpr uint32_t kLkDataAt = 531;

// Answers.
constexpr uint32_t kFsIdRespLength = 9;
constexpr uint32_t kStateAt = 5;
constexpr uint32_t kQoActionAt = 5;
constexpr uint32_t kQoEntryTypeAt = 9;
constexpr uint32_t kQoInsertTimeAt = 13;
constexpr uint32_t kQoObjTimeAt = 21;
constexpr uint32_t kQoHitsAt = 29;
constexpr uint32_t kQoNameAt = 33;
constexpr uint32_t kIncCountAt = 5;
constexpr uint32_t kIncNameAt = 9;
constexpr uint32_t kPingRespLength = 5;
constexpr uint32_t kLockRespLength = 7;
constexpr uint32_t kLockResultAt = 5;
constexpr uint32_t kSignonRespLength = 521;
constexpr uint32_t kSignonResultAt = 5;
constexpr uint32_t kSignonPipeAt = 9;

// Limits of a verb read from a response pipe, and of a name in one.
constexpr uint32_t kMaxVerb = 19027;            // 0x4A53
constexpr uint32_t kReadBuffer = kMaxVerb + 2;  // room for a terminator
constexpr uint32_t kMaxNameBytes = 16895;
constexpr uint32_t kMaxNameChars = 8447;
// The server name's length travels in one byte.
constexpr uint32_t kMaxServerChars = 255;

}  // namespace jnlfmt
