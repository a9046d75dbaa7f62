// Server option sets: the query, the walk of the records and the rules of
// applying one entry.
#include "options/opt_server_set.h"

#include <atomic>
#include <cstring>
#include <string>

#include "common/nls/nl_message.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/byte_order.h"
#include "options/ie_list.h"
#include "options/opt_block.h"
#include "options/opt_names.h"
#include "options/opt_set.h"
#include "options/opt_struct.h"

namespace {

// Filled member by member through svcMerge, so several registrations add up. gServices points here
// once something has been registered and is null again after an unregister; optSenQuery tests that
// pointer and not the single members.
optServerSetServices gOwned{};
std::atomic<const optServerSetServices*> gServices{nullptr};

// Has to agree with the GENERATE case of encryptKeyWord. It is compared with v.encryptkey twice:
// after a single ENCRYPTKEY entry, and once more when the whole set has been read.
constexpr int kEncryptKeyGenerate = 2;

// Statements a server set may always send, and that an INCLEXCL entry may
// carry (EXCLUDE.SYSTEMSERVICE is only the former).
constexpr int kStatementIds[] = {
    OPT_ID_INCLUDE, OPT_ID_INCLUDE_FILE, OPT_ID_INCLUDE_FS, OPT_ID_INCLUDE_ARCHIVE,
    OPT_ID_INCLUDE_BACKUP, OPT_ID_INCLUDE_IMAGE, OPT_ID_INCLUDE_ENCRYPTION,
    OPT_ID_INCLUDE_COMPRESSION, OPT_ID_INCLUDE_SUBFILE, OPT_ID_INCLUDE_SYSTEMOBJECT,
    OPT_ID_INCLUDE_SYSTEMSTATE, OPT_ID_INCLUDE_SIZE, OPT_ID_INCLUDE_FS_NAS,
    OPT_ID_INCLUDE_ATTRIBUTE_SYMLINK, OPT_ID_EXCLUDE, OPT_ID_EXCLUDE_DIR, OPT_ID_EXCLUDE_FILE,
    OPT_ID_EXCLUDE_FILE_BACKUP, OPT_ID_EXCLUDE_FILE_SPACEMGMT, OPT_ID_EXCLUDE_FS,
    OPT_ID_EXCLUDE_SPACEMGMT, OPT_ID_EXCLUDE_ARCHIVE, OPT_ID_EXCLUDE_BACKUP,
    OPT_ID_EXCLUDE_RESTORE, OPT_ID_EXCLUDE_IMAGE, OPT_ID_EXCLUDE_ENCRYPTION,
    OPT_ID_EXCLUDE_COMPRESSION, OPT_ID_EXCLUDE_SUBFILE, OPT_ID_EXCLUDE_SYSTEMOBJECT,
    OPT_ID_EXCLUDE_FS_NAS, OPT_ID_EXCLUDE_ATTRIBUTE_SYMLINK};

bool isStatement(int id) {
  for (int s : kStatementIds) {
    if (s == id) return true;
  }
  return false;
}

bool isScheduleCommand(int id) {
  return id == OPT_ID_PRESCHEDULECMD || id == OPT_ID_PRENSCHEDULECMD ||
         id == OPT_ID_POSTSCHEDULECMD || id == OPT_ID_POSTNSCHEDULECMD;
}

// Wider than isScheduleCommand: the two snapshot commands are logged when a server sets them, but
// srvprepostscheddisabled does not hold them back.
bool namesCommand(int id) {
  return isScheduleCommand(id) || id == OPT_ID_PRESNAPSHOTCMD || id == OPT_ID_POSTSNAPSHOTCMD;
}

// Gives the word for the trace line only. A value outside 0 to 2 reads NONE.
const char* encryptKeyWord(int v) {
  switch (v) {
    case 0: return "PROMPT";
    case 1: return "SAVE";
    case 2: return "GENERATE";
    default: return "NONE";
  }
}

// Adds a second message after the general failure message for four codes; with another code the
// general message stands alone.
void ruleFailure(int rc) {
  switch (rc) {
    case 148: nlprintf(1041); break;
    case 149: nlprintf(1042); break;
    case 411: nlprintf(1039); break;
    case 412: nlprintf(1040); break;
    default: break;
  }
}

}  // namespace

void optSetServerSetServices(const optServerSetServices* services) {
  if (services == nullptr) {
    // The pointer goes first, so that a query started from here on answers RC_NOT_BUILT instead of
    // calling through an emptied table.
    gServices = nullptr;
    gOwned = optServerSetServices{};
    return;
  }
  svcMerge(&gOwned, *services);
  gServices = &gOwned;
}

const optServerSetServices& optServerSetServicesInForce() { return gOwned; }

// A true answer lifts two tests of optApplyServerOption, the one on the low flag bits and the one
// on the local source. The file-level test, the encryption refusals and the client class test
// still hold for these ids.
bool optServerAlwaysApplies(int id) {
  return id == OPT_ID_DOMAIN || id == OPT_ID_DOMAIN_NAS || id == OPT_ID_QUIET ||
         id == OPT_ID_VERBOSE || id == OPT_ID_EXCLUDE_SYSTEMSERVICE || isStatement(id);
}

// Example: INCLEXCL with the text "  include  x*" yields the token INCLUDE, leaves "x*" in text
// and answers the id of INCLUDE. optApplyServerOption later puts the name back in front, giving
// "INCLUDE x*".
int ConvertInclExcl(char* text, int id) {
  if (id != OPT_ID_INCLEXCL) return id;
  TRACE(TR_CONFIG, "enter ConvertInclExcl: %s\n", text);
  size_t start = 0;
  while (text[start] == ' ' || text[start] == '\t') ++start;
  size_t end = start;
  while (text[end] != 0 && text[end] != ' ' && text[end] != '\t') ++end;
  std::string token(text + start, end - start);
  for (char& c : token) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // An empty or all-blank text gets OPT_ID_END, which is not in kStatementIds, so it takes the
  // same skip as an unknown token. The text is left unchanged in that case.
  const int found = token.empty() ? OPT_ID_END : optLookupNameAnyKind(token.c_str());
  if (!isStatement(found)) {
    TRACE(TR_CONFIG, "Illegal syntax found in INCLEXCL option: %s\n", text);
    return 0;
  }
  while (text[end] == ' ' || text[end] == '\t') ++end;
  // Source and target overlap, hence memmove; the extra byte carries the terminator. The text can
  // only get shorter, so it fits the caller's buffer.
  std::memmove(text, text + end, std::strlen(text + end) + 1);
  return found;
}

int optApplyServerOption(optStruct* opt, int id, const char* text, int force) {
  if (opt == nullptr || text == nullptr) return RC_INVALID_PARM;
  // 1. Statements added from here on come from a server set.
  if (ieListSet* set = mxGetIEListSet(opt)) mxSetIESourceTag(set, 1);
  int recordFlag = 1;
  // Force selects the source byte and lifts the local-value test in 4b. It does not lift the
  // encryption refusals or the test for options not accepted from a server.
  const uint8_t sourceByte = force ? OPT_SRC_SERVER_FORCED : OPT_SRC_SERVER;
  uint8_t applyByte = sourceByte;
  // 2. The name.
  const optNameEntry* row = optNameIndexGetRow(optGetNameIndex(opt), id);
  // The id comes from the received record and may be any 16-bit number. One without a row, or
  // outside 1 to OPT_ID_END - 1, ends here before the name is read.
  if (row == nullptr || id <= 0 || id >= OPT_ID_END) return RC_OPT_INVALID;
  const char* name = row->name;
  // The flags hold two fields: a high half of 1 marks an option refused with a message yet
  // answered 0, and a low half of 0 marks one not accepted from a server.
  if ((row->flags >> 16) == 1) {
    nlprintf(MSG_OPT_FILELEVELTYPE, name);
    return RC_OK;
  }
  // 3. Schedule commands.
  if (isScheduleCommand(id)) {
    // With record flag 0 the command goes through the set path as a check only, so nothing is
    // stored, and the log line at the end is skipped too.
    if (opt->v.srvprepostscheddisabled) {
      recordFlag = 0;
      applyByte = OPT_SRC_SERVER;
    } else if (text[0] == 0 || text[0] == ' ') {
      // The second letter tells the two groups apart: PRE has R there, POST has O.
      if (name[1] == 'R') {
        opt->preSchedCmdBlank = 1;
      } else {
        opt->postSchedCmdBlank = 1;
      }
    }
  }
  const bool always = optServerAlwaysApplies(id);
  const uint32_t low = row->flags & 0xFFFF;
  if (low == 0 && !always) {
    TRACE(TR_CONFIG, "Not accepting <%s %s> from server\n", name, text);
    return RC_OPT_SERVER_NOT_ACCEPTED;
  }
  // 4a. Encryption statements the client refuses from a server.
  const bool encryptDisabled = opt->v.srvoptsetencryptiondisabled != 0;
  // Tested separately because both ids are in kStatementIds and so count as always applicable; no
  // later test would stop them.
  if (encryptDisabled && (id == OPT_ID_INCLUDE_ENCRYPTION || id == OPT_ID_EXCLUDE_ENCRYPTION)) {
    nlprintf(MSG_OPT_ENCRYPTION_DISABLED, name, text);
    TRACE(TR_CONFIG, "Disable <%s %s> from server due to SRVOPTSETENCRYPTIONDISABLED\n", name, text);
    return RC_OPT_SERVER_NOT_ACCEPTED;
  }
  // 4b. A local value from the file, the program or the editor stands.
  uint8_t local = 0;
  // Example: a value recorded with OPT_SRC_FILE makes an ordinary entry answer 418, while a forced
  // entry for the same option goes on to the set.
  if (!force && !always && optGetSource(opt, id, &local) == 1 &&
      (local & (OPT_SRC_FILE | OPT_SRC_APPL | OPT_SRC_EDITOR)) != 0) {
    return RC_OPT_SERVER_LOCAL_STANDS;
  }
  // 4c. The statement.
  TRACE(TR_CONFIG, "validating server option(%s) value(%s)\n", name, text);
  // The set path splits this again at the first blank. An entry without text, such as "QUIET ",
  // therefore arrives there with an empty value, which optDispatchValue treats as no value.
  std::string statement = std::string(name) + " " + text;
  // 4d.
  const int32_t savedKey = opt->v.encryptkey;
  // 4e. The descriptor.
  const optDescriptor* d = optGetDescriptor(opt, id);
  if (d == nullptr) {
    nlprintf(MSG_UNKNOWN_ERROR, __FILE__, __LINE__, "Mismatch between options arrays");
    return RC_OPT_INVALID;
  }
  // Needed here because optProcessOptionString opens the block to every client class for the
  // duration, so the class check inside the set path would let the option through.
  if ((d->classMask & opt->clientClass) == 0) return RC_OK;
  // 4f.
  const int rc = optProcessOptionString(opt, statement.c_str(), recordFlag, applyByte);
  if (rc != RC_OK) {
    nlprintf(MSG_OPT_SERVER_SET_FAILED, statement.c_str());
    ruleFailure(rc);
    return rc;
  }
  // 4h. A generated encryption key the client does not take from a server.
  if (encryptDisabled && id == OPT_ID_ENCRYPTKEY && opt->v.encryptkey == kEncryptKeyGenerate) {
    nlprintf(MSG_OPT_ENCRYPTION_DISABLED, name, text);
    TRACE(TR_CONFIG, "Disable <%s %s> from server due to SRVOPTSETENCRYPTIONDISABLED\n", name, text);
    opt->v.encryptkey = savedKey;
    TRACE(TR_CONFIG, "Reset ENCRYPTKEY to its original value %d <%s>\n", savedKey,
          encryptKeyWord(savedKey));
    return RC_OPT_SERVER_NOT_ACCEPTED;
  }
  // A command the client will run, set by the server: logged every time.
  if (recordFlag == 1 && namesCommand(id)) nlprintf(MSG_OPT_SERVER_COMMAND_SET, name, text);
  return RC_OK;
}

int optApplyServerSetData(optStruct* opt, const uint8_t* data, uint32_t length,
                          void (*ebcdicToAscii)(uint8_t* bytes, size_t length)) {
  uint32_t at = 0;
  std::string text;
  // at never passes length: a record is accepted only if it fits in length - at, so the
  // subtractions cannot wrap. The minimum of five bytes makes each turn advance.
  while (at < length) {
    if (length - at < OPT_SERVER_RECORD_HEADER) {
      TRACE(TR_CONFIG, "optSenQuery: option record at %u is cut short (%u bytes left)\n", at,
            length - at);
      return RC_MALFORMED_REPLY;
    }
    const uint32_t recLen = getU16BE(data + at);
    // Example with 12 bytes left: a record length of 9 gives 4 bytes of text and moves on by 9;
    // the 3 bytes then left are too few for a header, and the walk ends as malformed.
    if (recLen < OPT_SERVER_RECORD_HEADER || recLen > length - at) {
      TRACE(TR_CONFIG, "optSenQuery: option record at %u has length %u, %u bytes left\n", at,
            recLen, length - at);
      return RC_MALFORMED_REPLY;
    }
    const int id = getU16BE(data + at + 2);
    const int force = data[at + 4] != 0 ? 1 : 0;
    text.assign(reinterpret_cast<const char*>(data + at + OPT_SERVER_RECORD_HEADER),
                recLen - OPT_SERVER_RECORD_HEADER);
    // A text ends at its first NUL, as the terminated copy would.
    text.resize(std::strlen(text.c_str()));
    // Must come before ConvertInclExcl, which compares the bytes with ASCII blanks and letters.
    if (ebcdicToAscii != nullptr && !text.empty()) {
      ebcdicToAscii(reinterpret_cast<uint8_t*>(text.data()), text.size());
    }
    const int applyId = ConvertInclExcl(text.data(), id);
    // ConvertInclExcl moves the terminator forward but cannot change the string's size, so the
    // stale tail is cut off here.
    text.resize(std::strlen(text.c_str()));
    // Besides refused INCLEXCL texts, this skips a record whose own id is 0.
    if (applyId != 0) {
      TRACE(TR_CONFIG, "calling optApplyServerOption(): item(%d) string(%s) force(%d)\n", applyId,
            text.c_str(), force);
      const int rc = optApplyServerOption(opt, applyId, text.c_str(), force);
      TRACE(TR_CONFIG, "apply server option: rc(%d) item(%d) string(%s) force(%d)\n", rc, applyId,
            text.c_str(), force);
    }
    at += recLen;
  }
  return RC_OK;
}

int optSenQuery(Sess* sess) {
  TRACE(TR_CONFIG, "Enter function: optSenQuery\n");
  const optServerSetServices* sv = gServices.load();
  if (sv == nullptr) return RC_NOT_BUILT;
  optStruct* opt = sv->options(sess);
  if (opt == nullptr) return RC_INVALID_PARM;
  int rc = sv->sendQuery(sess);
  if (rc != RC_OK) return rc;
  // A null converter tells the walk to use the texts as received.
  void (*convert)(uint8_t*, size_t) = sv->textIsEbcdic(sess) ? sv->ebcdicToAscii : nullptr;
  for (;;) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    rc = sv->nextReply(sess, &data, &length);
    // Only RC_MORE_DATA carries option data; any other answer, the normal end included, leaves the
    // loop and becomes the result.
    if (rc != RC_MORE_DATA) break;
    const int walk = optApplyServerSetData(opt, data, length, convert);
    if (walk != RC_OK) return walk;
  }
  // Looks at the block and not at the reply, so a GENERATE set locally counts as well. It also
  // runs when the loop ended with an error code, but not after a malformed piece.
  if (opt->v.encryptkey == kEncryptKeyGenerate) sv->ensureKeyPassword(sess);
  return rc;
}
