/*
 * Builds the journal requests as little-endian byte vectors, and checks and reads the answers. A
 * builder works out the full length first, has header() allocate that many zero bytes and write
 * length and code, then fills fields at fixed offsets and, where the verb has them, puts the texts
 * in a data area at the end. On the way back jnlAnswerName relies on the verb's own length field,
 * so validateResponseVerb belongs before it. The name tables serve the printed names and are found
 * by plain index, so their order matters.
 */
#include "operation/journal/jnl_verbs.h"

#include <algorithm>

#include "common/trace/trace.h"
#include "host/byte_order.h"

using namespace jnlfmt;

namespace {

// Indexed directly by the verb code, so code 9 prints "Ping". The order cannot change, and the
// range test in jnlVerbName must stay within the table.
const char* const kVerbNames[] = {
    "unknown",        "FileSpaceID",   "FileSpaceIDResp", "QueryObj",        "QueryObjResp",
    "Notify",         "QueryIncNeeded", "QueryIncNeededResp", "PipeClose",   "Ping",
    "PingResp",       "LockJournal",   "UnlockJournal",   "LockJournalResp", "Signon",
    "SigonResp",      "CloseSession"};

// Indexed by the client journal code, from journalValid at 0 to ignoreEvent at 28. jnlEventName
// takes ignoreEvent as its upper bound, so each code up to it needs an entry.
const char* const kEventNames[] = {
    "journalValid",          "journalInvalidActive",  "journalInActive",        "FSNotJournaled",
    "isNotEntireFilespace",  "isEntireFilespaceIncr", "successfulFilespaceIncr", "addJournalEntry",
    "deleteJournalEntry",    "deleteRestoreEntry",    "resetJournal",           "addExpireDirEntry",
    "deleteExpireDirEntry",  "deleteAllExpireDir",    "expireDirEntryList",     "expireDirEntryCount",
    "renameDirOldName",      "renameDirNewName",      "expireObject",           "backupFileorDir",
    "attribChange",          "noMoreEntries",         "journalReadError",       "journalQueryInProgress",
    "journalQueryResults",   "journalQueryHeartbeat", "journalQueryFailure",    "startingInitialBackup",
    "ignoreEvent"};

// Indexed by the wire action, a numbering apart from kEventNames: 3 is "Del" here and
// "FSNotJournaled" there.
const char* const kActionNames[] = {
    "none",          "RenameDirOld",   "RenameDirNew", "Del",           "Add",
    "Attrib",        "FileChange",     "FullIncr",     "KillDB",        "AddEntry",
    "DelEntry",      "DelRestoreEntry", "AddIncNeeded", "DelIncNeeded", "RestartIncDB",
    "SubDirsYes",    "SubDirsNo",      "SubDirsNoNoEof", "QueryInProgress", "QueryResults",
    "QueryHeartbeat", "QueryFailed",   "StartingBackup", "ResetJournal"};

// length is the size of the whole verb in bytes, header included. The vector starts out zero, and
// the builders count on that for the unused part of a field and for terminators they do not write.
jnlVerb header(uint32_t length, uint8_t code) {
  jnlVerb v(length, 0);
  putU32LE(v.data() + kLengthAt, length);
  v[kCodeAt] = code;
  return v;
}

// Writes the characters two bytes apart and adds no terminator. Nothing is bounded here, so the
// room must already be counted in the length given to header().
void putText(uint8_t* at, std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) putU16LE(at + 2 * i, s[i]);
}

// The pipe name field: at most 255 characters, the rest zero.
void putPipe(jnlVerb* v, std::u16string_view pipe) {
  // The cut stops one character short of the field, so even a name that fills it is followed by a
  // zero left from header().
  putText(v->data() + kPipeAt, pipe.substr(0, kPipeNameChars - 1));
}

// The server length travels in a single byte, so the builders cut the name before they compute any
// size. Cut later, the length byte and the text written would disagree.
std::u16string_view cutServer(std::u16string_view server) { return server.substr(0, kMaxServerChars); }

}  // namespace

// Only the low byte counts, so 0x109 prints the same as 9. Shutdown has a code outside the table's
// run and gets its own test.
const char* jnlVerbName(int code) {
  const int c = code & 0xFF;
  if (c >= 1 && c <= JVB_CloseSession) return kVerbNames[c];
  if (c == JVB_Shutdown) return "Shutdown";
  return "unknown";
}

// The whole value is tested here, not its low byte, so a negative code gives "unknown".
const char* jnlEventName(int code) {
  if (code >= 0 && code <= ignoreEvent) return kEventNames[code];
  return "unknown";
}

uint32_t jnlVerbLength(const uint8_t* verb) { return getU32LE(verb + kLengthAt); }
uint8_t jnlVerbCode(const uint8_t* verb) { return verb[kCodeAt]; }

// The verb has the same length for any pipe name, because the name sits in a fixed field.
jnlVerb jnlBuildPipeVerb(uint8_t code, std::u16string_view pipe) {
  jnlVerb v = header(kPipeVerbLength, code);
  putPipe(&v, pipe);
  return v;
}

jnlVerb jnlBuildCloseSession() { return header(kCloseSessionLength, JVB_CloseSession); }

// The data area holds name, server and node back to back without terminators. Offsets and lengths
// count characters from the start of that area, not bytes. With a name of 3 characters, a server
// of 4 and a node of 5, sn is 9 and the area takes 2 * 12 = 24 bytes; the name is at 0 with length
// 3, the server and node at 3 with length 9.
jnlVerb jnlBuildNamed(uint8_t code, std::u16string_view pipe, uint32_t scopeOrMode, std::u16string_view name,
                      std::u16string_view server, std::u16string_view node) {
  server = cutServer(server);
  const size_t sn = server.size() + node.size();
  jnlVerb v = header(static_cast<uint32_t>(kFsDataAt + 2 * (name.size() + sn)), code);
  putPipe(&v, pipe);
  // Server and node share one offset and one length, so this byte alone marks where the server
  // ends and the node begins.
  v[kFsServerLenAt] = static_cast<uint8_t>(server.size());
  putU32LE(v.data() + kFsScopeAt, scopeOrMode);
  putU16LE(v.data() + kFsNameOffAt, 0);
  putU16LE(v.data() + kFsNameLenAt, static_cast<uint32_t>(name.size()));
  putU16LE(v.data() + kFsSnOffAt, static_cast<uint32_t>(name.size()));
  putU16LE(v.data() + kFsSnLenAt, static_cast<uint32_t>(sn));
  uint8_t* d = v.data() + kFsDataAt;
  putText(d, name);
  // The pointer moves in bytes, hence twice the character offset stored above.
  putText(d + 2 * name.size(), server);
  putText(d + 2 * (name.size() + server.size()), node);
  return v;
}

// Uses the same data area as jnlBuildNamed, with the file space in the name's place, but has its
// own field offsets. A change to one layout does not carry over to the other.
jnlVerb jnlBuildQueryIncNeeded(std::u16string_view pipe, std::u16string_view fs, std::u16string_view server,
                               std::u16string_view node, uint32_t want) {
  server = cutServer(server);
  const size_t sn = server.size() + node.size();
  jnlVerb v = header(static_cast<uint32_t>(kIncDataAt + 2 * (fs.size() + sn)), JVB_QueryIncNeeded);
  putPipe(&v, pipe);
  v[kIncServerLenAt] = static_cast<uint8_t>(server.size());
  putU16LE(v.data() + kIncFsOffAt, 0);
  putU16LE(v.data() + kIncFsLenAt, static_cast<uint32_t>(fs.size()));
  putU16LE(v.data() + kIncSnOffAt, static_cast<uint32_t>(fs.size()));
  putU16LE(v.data() + kIncSnLenAt, static_cast<uint32_t>(sn));
  putU32LE(v.data() + kIncWantAt, want);
  uint8_t* d = v.data() + kIncDataAt;
  putText(d, fs);
  putText(d + 2 * fs.size(), server);
  putText(d + 2 * (fs.size() + server.size()), node);
  return v;
}

// Carries no pipe name. The times are cast to unsigned only to be stored, so a negative value
// keeps its 64-bit pattern.
jnlVerb jnlBuildNotify(uint32_t action, uint32_t objType, int64_t insertTime, int64_t objTime,
                       std::u16string_view object, std::u16string_view server, std::u16string_view node) {
  server = cutServer(server);
  const size_t sn = server.size() + node.size();
  jnlVerb v = header(static_cast<uint32_t>(kNtDataAt + 2 * (object.size() + sn)), JVB_Notify);
  putU32LE(v.data() + kNtActionAt, action);
  putU32LE(v.data() + kNtTypeAt, objType);
  putU64LE(v.data() + kNtInsertTimeAt, static_cast<uint64_t>(insertTime));
  putU64LE(v.data() + kNtObjTimeAt, static_cast<uint64_t>(objTime));
  putU32LE(v.data() + kNtHitsAt, 0);
  v[kNtServerLenAt] = static_cast<uint8_t>(server.size());
  putU16LE(v.data() + kNtObjOffAt, 0);
  putU16LE(v.data() + kNtObjLenAt, static_cast<uint32_t>(object.size()));
  putU16LE(v.data() + kNtSnOffAt, static_cast<uint32_t>(object.size()));
  putU16LE(v.data() + kNtSnLenAt, static_cast<uint32_t>(sn));
  uint8_t* d = v.data() + kNtDataAt;
  putText(d, object);
  putText(d + 2 * object.size(), server);
  putText(d + 2 * (object.size() + server.size()), node);
  return v;
}

// Unlike the other texts, the file space is sent with its terminator, and both the verb size and
// the length field count it: "C:" goes out as 3 characters in 6 bytes.
jnlVerb jnlBuildLockJournal(std::u16string_view pipe, int64_t stamp, uint16_t duration, std::u16string_view fs) {
  jnlVerb v = header(static_cast<uint32_t>(kLkDataAt + 2 * (fs.size() + 1)), JVB_LockJournal);
  putPipe(&v, pipe);
  putU64LE(v.data() + kLkTimeAt, static_cast<uint64_t>(stamp));
  putU16LE(v.data() + kLkDurationAt, duration);
  putU16LE(v.data() + kLkFsOffAt, 0);
  putU16LE(v.data() + kLkFsLenAt, static_cast<uint32_t>(fs.size() + 1));
  putText(v.data() + kLkDataAt, fs);  // the NUL is already zero
  return v;
}

// The same six codes are the cases of validateResponseVerb. An answer added to one switch has to
// be added to the other, or the two will disagree about it.
bool isValidVerb(uint8_t code, const char** name) {
  switch (code) {
    case JVB_FileSpaceIDResp:
    case JVB_QueryObjResp:
    case JVB_QueryIncNeededResp:
    case JVB_PingResp:
    case JVB_LockJournalResp:
    case JVB_SignonResp:
      if (name != nullptr) *name = jnlVerbName(code);
      return true;
    default:
      if (name != nullptr) *name = "???Unknown???";
      return false;
  }
}

// *position is written only when a NUL is found, so the caller must go by the result before using
// it.
bool checkField(const qsChar* text, uint32_t count, uint32_t* position) {
  for (uint32_t i = 0; i < count; ++i) {
    if (text[i] == 0) {
      if (position != nullptr) *position = i;
      return true;
    }
  }
  return false;
}

// count is in characters, so 2 * count bytes are read. Names can start at an odd offset such as
// 33, where reading through a qsChar pointer would be misaligned; hence the byte-wise variant.
bool checkFieldBytes(const uint8_t* bytes, uint32_t count, uint32_t* position) {
  for (uint32_t i = 0; i < count; ++i) {
    if (getU16LE(bytes + 2 * i) == 0) {
      if (position != nullptr) *position = i;
      return true;
    }
  }
  return false;
}

// The action is unsigned, so a negative number from the wire arrives as a very large one and fails
// the same test.
bool isValidEventType(const char** name, uint32_t action) {
  if (action > JWA_Last) {
    if (name != nullptr) *name = "unknown";
    return false;
  }
  if (name != nullptr) *name = kActionNames[action];
  return true;
}

// Each case settles the length before it reads a field, so a short answer is refused without a
// read past its end. A wrong length of PingResp, LockJournalResp or SignonResp returns false
// without a trace line.
bool validateResponseVerb(const uint8_t* verb) {
  const uint32_t length = jnlVerbLength(verb);
  const uint8_t code = jnlVerbCode(verb);
  switch (code) {
    case JVB_FileSpaceIDResp: {
      if (length != kFsIdRespLength) {
        TRLOG(TR_JOURNAL, "validateResponseVerb(): Invalid verb length %d in FileSpaceIDRespVerb, expected %d .\n",
              static_cast<int>(length), static_cast<int>(kFsIdRespLength));
        return false;
      }
      const uint32_t state = getU32LE(verb + kStateAt);
      if (state > FSNotJournaled) {
        TRLOG(TR_JOURNAL, "validateResponseVerb(): Invalid journal state %d in FileSpaceIDRespVerb .\n",
              static_cast<int>(state));
        return false;
      }
      return true;
    }
    case JVB_QueryObjResp: {
      // The fixed part ends where the name starts, so this test also covers the reads of the entry
      // type and of the action below.
      if (length < kQoNameAt) {
        TRLOG(TR_JOURNAL, "validateResponseVerb(): Invalid verb size %d in QueryObjResp Verb, must be at least %d .\n",
              static_cast<int>(length), static_cast<int>(kQoNameAt));
        return false;
      }
      const uint32_t type = getU32LE(verb + kQoEntryTypeAt);
      // An answer without an entry must stop exactly where a name would start. Its action is still
      // checked after this branch.
      if (type == JNL_ENTRY_NONE) {
        if (length != kQoNameAt) {
          TRLOG(TR_JOURNAL, "validateResponseVerb(): Invalid verb size %d in QueryObjResp Verb, must be at least %d .\n",
                static_cast<int>(length), static_cast<int>(kQoNameAt));
          return false;
        }
      } else if (type == JNL_ENTRY_FILE || type == JNL_ENTRY_DIR) {
        if (length <= kQoNameAt) {
          TRLOG(TR_JOURNAL, "validateResponseVerb(): Invalid verb size %d in QueryObjResp Verb, must be at least %d .\n",
                static_cast<int>(length), static_cast<int>(kQoNameAt + 1));
          return false;
        }
        const uint32_t bytes = length - kQoNameAt;
        if (bytes > kMaxNameBytes) {
          TRLOG(TR_JOURNAL, "validateResponseVerb(): object %d exceeds maximum length of %d.\n",
                static_cast<int>(bytes / 2), static_cast<int>(kMaxNameChars));
          return false;
        }
        // The name's length follows from the verb length alone. A NUL inside it would make code
        // that stops at the terminator see a shorter name than jnlAnswerName returns.
        if (checkFieldBytes(verb + kQoNameAt, bytes / 2, nullptr)) {
          TRLOG(TR_JOURNAL, "validateResponseVerb(): Invalid varchar data detected in QueryObjResp Verb.\n");
          return false;
        }
      } else {
        TRLOG(TR_JOURNAL, "validateResponseVerb(): Invalid entry type %d in QueryObjRespVerb .\n",
              static_cast<int>(type));
        return false;
      }
      const uint32_t action = getU32LE(verb + kQoActionAt);
      if (!isValidEventType(nullptr, action)) {
        TRLOG(TR_JOURNAL, "validateResponseVerb(): Invalid action %d in QueryObjResp Verb.\n",
              static_cast<int>(action));
        return false;
      }
      return true;
    }
    case JVB_QueryIncNeededResp: {
      if (length < kIncNameAt) {
        TRLOG(TR_JOURNAL, "validateResponseVerb(): Invalid verb length %d in QueryIncNeededResp verb, expected %d .\n",
              static_cast<int>(length), static_cast<int>(kIncNameAt));
        return false;
      }
      // A length equal to kIncNameAt passes with an empty name: bytes is 0 and the NUL search has
      // nothing to look at.
      const uint32_t bytes = length - kIncNameAt;
      if (bytes > kMaxNameBytes || checkFieldBytes(verb + kIncNameAt, bytes / 2, nullptr)) {
        TRLOG(TR_JOURNAL, "validateResponseVerb(): Invalid varchar data detected in QueryIncNeededResp Verb.\n");
        return false;
      }
      return true;
    }
    case JVB_PingResp:
      return length == kPingRespLength;
    case JVB_LockJournalResp:
      return length == kLockRespLength;
    case JVB_SignonResp:
      if (length != kSignonRespLength) return false;
      // Here the NUL is required, while in the names above it is refused: the pipe field has a
      // fixed width and only the terminator shows where the name ends. With a result other than 0
      // the field is not looked at.
      if (getU32LE(verb + kSignonResultAt) == 0 && !checkFieldBytes(verb + kSignonPipeAt, kPipeNameChars, nullptr)) {
        TRLOG(TR_JOURNAL, "validateResponseVerb(): Invalid pipename field in SignonResp Verb.\n");
        return false;
      }
      return true;
    default:
      TRLOG(TR_JOURNAL, "validateResponseVerb(): Invalid verb 0x%02x .\n", static_cast<unsigned>(code));
      return false;
  }
}

// With nameAt 33, a length of 39 gives (39 - 33) / 2 = 3 characters, and so does 40.
std::u16string jnlAnswerName(const uint8_t* verb, uint32_t nameAt) {
  const uint32_t length = jnlVerbLength(verb);
  std::u16string out;
  // Besides giving an empty name, this keeps the unsigned subtraction below from wrapping around.
  if (length <= nameAt) return out;
  const uint32_t chars = (length - nameAt) / 2;
  out.resize(chars);
  for (uint32_t i = 0; i < chars; ++i) out[i] = static_cast<qsChar>(getU16LE(verb + nameAt + 2 * i));
  return out;
}
