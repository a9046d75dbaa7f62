// The snapshot-manager mode's administrative commands (AdmCmd): the
// processor that checks the command marker, splits and upper-cases the
// tokens and dispatches by keyword, and the commands DEFINE, UPDATE,
// DELETE, REGISTER, REMOVE, QUERY, SHOW, DUMP, RECLAIMSPACE, ROLLBACK and
// HELP. Each command's output travels as text answers, its outcome as the
// result code of the final answer.
//
// Only a session whose SignOnAsAdmin proved the secret runs commands.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/utf.h"
#include "session/verbs/cu_admcmd.h"
#include "vserver/vs_cu_fields.h"
#include "vserver/vs_psqry_format.h"
#include "vserver/vs_session.h"
#include "vserver/zrm/zrm_session_manager.h"
#include "vserver/zrmdb/zrmdb_file.h"
#include "vserver/zrmdb/zrmdb_fs_db.h"
#include "vserver/zrmdb/zrmdb_holder.h"
#include "vserver/zrmdb/zrmdb_np_db.h"
#include "vserver/zrmdb/zrmdb_obj_db.h"

namespace {

constexpr int kWaitSeconds = 60;
// Counted without the marker but with the command keyword: 257 tokens pass, 258 are a syntax
// error.
constexpr size_t kMaxArgs = 256;
constexpr char16_t kDelimiters[] = u" \t\n\r\f";
constexpr char kDefaultDumpFile[] = "VSDBDUMP.TXT";
// Both the value stored for NOLIMIT and the largest number accepted, so 10000 and NOLIMIT give the
// same setting.
constexpr uint16_t kNoLimit = 10000;

std::string mb(const std::u16string& s) { return host::toUtf8(s); }

// The abbreviation rule: not longer than the keyword, at least its
// minimum, equal to its first characters.
bool matches(const std::u16string& token, const char* keyword, size_t minimum) {
  // The token must already be upper case, as the keywords are. For DEFINE with a minimum of 3, DEF
  // matches, DE is too short and DEFINES too long.
  const size_t n = std::strlen(keyword);
  if (token.size() > n || token.size() < minimum) return false;
  for (size_t i = 0; i < token.size(); ++i)
    if (token[i] != static_cast<char16_t>(keyword[i])) return false;
  return true;
}

std::u16string upper(std::u16string s) {
  // ASCII letters are raised here, and the DString conversion then handles the rest. It is built
  // from c_str, so text after an embedded zero would be dropped.
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  DString d(s.c_str());
  d.toUpperCase();
  return std::u16string(d.wideStr());
}

template <size_t n>
void setName(qsChar (&field)[n], const std::u16string& text) {
  // Text too long for the field is cut to leave room for the terminator: an array of 31 takes 30
  // characters. What follows the terminator is not cleared.
  const size_t len = text.size() < n - 1 ? text.size() : n - 1;
  std::memcpy(field, text.data(), len * sizeof(qsChar));
  field[len] = 0;
}

// A copy-group option's value: NOLIMIT, else a decimal number (text that
// is not a number counts as 0); *ok false above 10,000.
uint16_t optionValue(const std::u16string& v, bool* ok) {
  *ok = true;
  if (matches(v, "NOLIMIT", 3)) return kNoLimit;
  uint64_t n = 0;
  for (char16_t c : v) {
    // One character that is no digit makes the whole value 0 with ok still true: 12X gives 0, not
    // 12.
    if (c < u'0' || c > u'9') return 0;
    n = n * 10 + static_cast<uint64_t>(c - u'0');
    // Testing after each digit also keeps n from overflowing, however long the text: it is at most
    // 10000 before the next multiplication. 10001 fails at its fifth digit.
    if (n > kNoLimit) {
      *ok = false;
      return 0;
    }
  }
  return static_cast<uint16_t>(n);
}

// Keeps the node-proxy database open for a scope. The user must check rc() before any other call,
// and the destructor closes only what was opened, so early returns need no close of their own.
class NpOpen {
 public:
  explicit NpOpen(ZrmDbNodeProxyDatabase* db) : db_(db), rc_(db->ZrmDbNodeProxyDbOpen(1, kWaitSeconds, 0)) {}
  ~NpOpen() {
    if (rc_ == 0) db_->ZrmDbNodeProxyDbClose(0);
  }
  int rc() const { return rc_; }

 private:
  ZrmDbNodeProxyDatabase* db_;
  int rc_;
};

// Every result of one node-proxy query (947 ends it). False when it
// cannot begin.
template <class Entry>
bool queryEach(ZrmDbNodeProxyDatabase* db, int type, const void* criteria, std::vector<Entry>* out) {
  // The query type and Entry must belong together, because a result of another class is dropped by
  // the cast without a word. True says only that the query began; out may still be empty.
  ZrmDbNodeProxyQueryHandle* h = db->ZrmDbNodeProxyDbQueryBegin(type, criteria);
  if (h == nullptr) return false;
  ZrmDbNpResult* r = nullptr;
  while (db->ZrmDbNodeProxyDbGetNextQueryResult(h, &r) == 0) {
    // The entry is copied because the result itself is freed on the next line, with the type it
    // was queried by.
    if (auto* e = dynamic_cast<Entry*>(r)) out->push_back(*e);
    ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbFreeQueryResult(type, r);
    // Cleared so that the next fetch is not handed a pointer to a freed result.
    r = nullptr;
  }
  db->ZrmDbNodeProxyDbQueryEnd(h);
  return true;
}

// HELP_Command sends each string as an answer of its own. The list is separate from the dispatch
// in ProcessAdminCommand, so a new command has to be added in both places.
const char* const kHelpLines[] = {
    "\n************** INTERNAL USE ONLY ! **************\n\n",
    "   DEFINE DOMAIN domain\n",
    "   DEFINE POLICYSET domain policyset\n",
    "   DEFINE MGMTCLASS domain policyset mgmtclass\n",
    "   DEFINE COPYGROUP domain policyset mgmtclass copygroup\n",
    "                       [VERE=n] [VERD=n] [RETE=n] [RETO=n]\n",
    "   \n",
    "   DELETE FILESPACE nodename filespace\n",
    "   DELETE FILESPACE nodename *\n",
    "   DELETE DOMAIN domain\n",
    "   DELETE POLICYSET domain policyset\n",
    "   DELETE MGMTCLASS domain policyset mgmtclass\n",
    "   DELETE COPYGROUP domain policyset mgmtclass copygroup\n",
    "   \n",
    "   DUMP [file-name]\n",
    "   \n",
    "   HELP\n",
    "   \n",
    "   QUERY NODE\n",
    "   QUERY PROXY\n",
    "   QUERY FILESPACE\n",
    "   QUERY DOMAIN domain\n",
    "   QUERY POLICYSET domain policyset\n",
    "   QUERY MGMTCLASS domain policyset mgmtclass \n",
    "   QUERY COPYGROUP domain policyset mgmtclass copygroup\n",
    "   \n",
    "   REGISTER NODE nodename\n",
    "   \n",
    "   REMOVE NODE nodename\n",
    "   \n",
    "   SHOW VERSION nodename\n",
    "   \n",
    "   UPDATE DOMAIN domain\n",
    "   UPDATE POLICYSET domain policyset\n",
    "   UPDATE MGMTCLASS domain policyset mgmtclass\n",
    "   UPDATE COPYGROUP domain policyset mgmtclass copygroup\n",
    "                       [VERE=n] [VERD=n] [RETE=n] [RETO=n]\n",
    "\n************** INTERNAL USE ONLY ! **************\n",
};

}  // namespace

// ---- answers ------------------------------------------------------------------

int DccZRMVirtualServerSessionManager::sendText(DccVirtualServerSession* s, const std::string& text) {
  // Each call sends one text answer and then fetches a buffer for the next. If that fetch failed
  // last time nothing is held, so it is tried again here before the codec writes.
  if (vscu::heldVerb(s) == nullptr && s->holdFreshBuffer() != 0) return RC_UNEXPECTED_VERB;
  // Form 1 carries text; the result number goes out in form -1, which DoAdmCmd sends once at the
  // end.
  const int rc = codecP->vscuSendAdmCmdResp(s, 1, 0, DString(text.c_str()));
  // The next answer's buffer.
  s->holdFreshBuffer();
  // This is the code of the send; a missing next buffer shows up only when the next answer is due.
  return rc;
}

// ---- the processor ---------------------------------------------------------------

int DccZRMVirtualServerSessionManager::DoAdmCmd(DccVirtualServerSession* s) {
  static const char fn[] = "DccZRMVirtualServerSessionManager::DoAdmCmd";
  TRACE(TR_ENTER, "%s(): Enter.\n", fn);
  // A command before sign-on ends with a protocol violation, and no answer is sent.
  if (signedOn == 0) {
    TRACE(TR_VERBINFO, "%s(): DoAdmCmd() called but signedOn is bFalse!\n", fn);
    return RC_PROTOCOL_VIOLATION;
  }
  DString command;
  uint8_t implied = 0, confirmation = 0;
  // The text is taken out of the held verb before dropHeld below lets that verb go, since the
  // answers need the buffer object.
  int rc = codecP->vscuGetAdmCmd(s, vscu::heldVerb(s), &command, &implied, &confirmation);
  TRACE(TR_VERBINFO, "%s(): vscuGetAdmCmd() rc = %d.\n", fn, rc);
  if (rc != 0) return rc;
  dropHeld(s);
  if (s->holdFreshBuffer() != 0) return RC_UNEXPECTED_VERB;
  uint16_t result = 0;
  if (adminProved == 0) {
    // Administration needs an administrative sign-on of this session.
    TRACE(TR_VERBINFO, "%s(): the session has not signed on as an administrator\n", fn);
    // The refusal is an ordinary answer: one text, then the final answer with its result code, so
    // the client's wait for an outcome ends normally.
    sendText(s, "\nThe session has not signed on as an administrator.\n");
    result = ZRM_ADM_NO_COMMAND;
    rc = 0;
  } else {
    // Handlers send their own text and leave the outcome in result; a nonzero rc would skip the
    // final answer below.
    rc = ProcessAdminCommand(s, std::u16string(command.wideStr()), &result);
    TRACE(TR_VERBINFO, "%s(): ProcessAdminCommand() rc = %d, resultCode = %d .\n", fn, rc, result);
  }
  if (rc == 0) {
    // The last sendText may have failed to fetch a new buffer, so one more attempt is made before
    // the final answer.
    if (vscu::heldVerb(s) == nullptr && s->holdFreshBuffer() != 0) {
      TRACE(TR_VERBINFO, "%s(): getSessionBuffer() failed!\n", fn);
      return RC_UNEXPECTED_VERB;
    }
    rc = codecP->vscuSendAdmCmdResp(s, -1, result, DString());
    TRACE(TR_VERBINFO, "%s(): vscuSendAdmCmdResp() rc = %d.\n", fn, rc);
  }
  TRACE(TR_EXIT, "%s(): Exit. rc = %d.\n", fn, rc);
  return rc;
}

int DccZRMVirtualServerSessionManager::ProcessAdminCommand(DccVirtualServerSession* s,
                                                           const std::u16string& command,
                                                           uint16_t* result) {
  static const char fn[] = "DccZRMVirtualServerSessionManager::ProcessAdminCommand";
  TRACE(TR_ENTER, "%s(): Enter.\n", fn);
  *result = 0;
  TRACE(TR_VERBINFO, "%s(): commandString = <%s>\n", fn, mb(command).c_str());
  std::vector<std::u16string> tokens;
  size_t at = 0;
  // Splits at runs of delimiters, so leading, trailing and doubled blanks give no empty tokens.
  // There is no quoting, so a name cannot contain a blank, and names reach the handlers in upper
  // case just as keywords do.
  while (at < command.size()) {
    const size_t start = command.find_first_not_of(kDelimiters, at);
    // Nothing but delimiters is left.
    if (start == std::u16string::npos) break;
    const size_t end = command.find_first_of(kDelimiters, start);
    tokens.push_back(upper(command.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start)));
    at = end == std::u16string::npos ? command.size() : end;
  }
  int rc = 0;
  if (tokens.empty()) {
    TRACE(TR_VERBINFO, "%s(): Can't find any tokens in the command string!\n", fn);
    *result = ZRM_ADM_NO_COMMAND;
  } else if (tokens[0] != upper(std::u16string(kAdmCmdMarker, kAdmCmdMarker + std::strlen(kAdmCmdMarker)))) {
    // The marker is compared whole, in upper case on both sides; unlike keywords it cannot be
    // shortened.
    TRACE(TR_VERBINFO, "%s(): Examining first token '%s'... the command marker is missing\n", fn,
          mb(tokens[0]).c_str());
    *result = ZRM_ADM_NO_COMMAND;
  } else if (tokens.size() == 1) {
    TRACE(TR_VERBINFO, "%s(): commandString is empty.\n", fn);
    *result = ZRM_ADM_NO_COMMAND;
  } else if (tokens.size() - 1 > kMaxArgs) {
    TRACE(TR_VERBINFO, "%s(): more than %d arguments\n", fn, static_cast<int>(kMaxArgs));
    *result = ZRM_ADM_SYNTAX;
  } else {
    // With the marker gone, a[0] is the command, a[1] the kind of object and the names begin at
    // a[2]; the handlers count their arguments on that basis.
    const std::vector<std::u16string> args(tokens.begin() + 1, tokens.end());
    TRACE(TR_VERBINFO, "%s(): Processing command '%s', uArgCount=%d...\n", fn, mb(args[0]).c_str(),
          static_cast<int>(args.size()));
    const std::u16string& k = args[0];
    // The minimum lengths keep commands with a common start apart: DEF and DEL differ at the third
    // letter, as do REG and REM, while DE matches nothing. A new keyword needs a minimum that
    // leaves these forms unambiguous.
    if (matches(k, "DEFINE", 3) || matches(k, "UPDATE", 3)) rc = DEFINE_Command(s, args, result);
    else if (matches(k, "DELETE", 3)) rc = DELETE_Command(s, args, result);
    else if (matches(k, "DUMP", 2)) rc = DUMP_Command(s, args, result);
    else if (matches(k, "HELP", 1)) rc = HELP_Command(s);
    else if (matches(k, "QUERY", 1)) rc = QUERY_Command(s, args, result);
    else if (matches(k, "RECLAIMSPACE", 9)) rc = RECLAIMSPACE_Command(s, args, result);
    else if (matches(k, "REGISTER", 3) || matches(k, "REMOVE", 3)) rc = NODE_Command(s, args, result);
    else if (matches(k, "ROLLBACK", 4)) rc = 0;
    else if (matches(k, "SHOW", 2)) rc = SHOW_Command(s, args, result);
    else {
      TRACE(TR_VERBINFO, "%s(): Unknown command.\n", fn);
      *result = ZRM_ADM_NO_COMMAND;
    }
  }
  // The handlers here return 0 even when a command fails and report the failure through *result.
  if (rc != 0) return rc;
  // On failure just a line break is sent, since the result code of the final answer tells the
  // client what went wrong.
  rc = sendText(s, *result == 0 ? "\nCommand completed successfully.\n" : "\n");
  TRACE(TR_EXIT, "%s(): Exit. rc = %d, resultCode = %d.\n", fn, rc, *result);
  // A failed send of the closing text is traced but not returned, so DoAdmCmd still tries to send
  // the final answer.
  return 0;
}

int DccZRMVirtualServerSessionManager::HELP_Command(DccVirtualServerSession* s) {
  TRACE(TR_VERBINFO, "%s(): Display help to user...\n", "DccZRMVirtualServerSessionManager::HELP_Command");
  // The result stays 0, so the completion message follows the help text.
  for (const char* line : kHelpLines) sendText(s, line);
  return 0;
}

// ---- DEFINE, UPDATE, DELETE ---------------------------------------------------------

int DccZRMVirtualServerSessionManager::DEFINE_Command(DccVirtualServerSession*,
                                                      const std::vector<std::u16string>& a,
                                                      uint16_t* result) {
  static const char fn[] = "DccZRMVirtualServerSessionManager::DEFINE_Command";
  if (*result != 0) return 0;
  // A missing type becomes an empty string, which matches no keyword and then fails the count
  // below.
  const std::u16string type = a.size() > 1 ? a[1] : u"";
  const bool dom = matches(type, "DOMAIN", 2), ps = matches(type, "POLICYSET", 2),
             mc = matches(type, "MGMTCLASS", 2), cg = matches(type, "COPYGROUP", 3);
  // The counts include the command and the type: DOMAIN needs 3 for its one name, COPYGROUP 6 for
  // its four. An unknown type needs just 2, so that it can reach the unknown-command answer.
  const size_t need = dom ? 3 : ps ? 4 : mc ? 5 : cg ? 6 : 2;
  if (a.size() < need) {
    TRACE(TR_VERBINFO, "%s(): Invalid number of arguments.\n", fn);
    *result = ZRM_ADM_SYNTAX;
    return 0;
  }
  // The dispatcher lets only DEFINE and UPDATE through to here, so whatever is not DEFINE is
  // UPDATE.
  const bool update = !matches(a[0], "DEFINE", 3);
  // Catches an option standing where a name was left out: DEFINE COPYGROUP D P M VERE=3 has the
  // six arguments required, but its last would become the copy group's name.
  for (size_t i = 2; i < 6 && i < a.size(); ++i)
    if (a[i].find(u'=') != std::u16string::npos) {
      TRACE(TR_VERBINFO, "%s(): Bad characters found in policy name.\n", fn);
      *result = ZRM_ADM_SYNTAX;
      return 0;
    }
  if (!(dom || ps || mc || cg)) {
    TRACE(TR_VERBINFO, "%s(): Unknown command.\n", fn);
    *result = ZRM_ADM_NO_COMMAND;
    return 0;
  }
  if (mc && upper(a[4]) == u"DEFAULT") {
    TRACE(TR_VERBINFO, "%s(): DEFAULT is not allowed as MC name.\n", fn);
    *result = ZRM_ADM_SYNTAX;
    return 0;
  }
  // Options not given keep these values, and UPDATE starts from them too: UPDATE with VERE=5 alone
  // passes 5, 1, 30 and 60, not the group's present settings.
  uint16_t vere = 2, verd = 1, rete = 30, reto = 60;
  if (cg) {
    // Options follow the four names in any order, and a repeated one takes its last accepted
    // value. Arguments without an equals sign are passed over.
    for (size_t i = 6; i < a.size(); ++i) {
      const size_t eq = a[i].find(u'=');
      if (eq == std::u16string::npos) continue;
      const std::u16string key = a[i].substr(0, eq);
      bool ok = true;
      const uint16_t v = optionValue(a[i].substr(eq + 1), &ok);
      // A number above the limit is ignored, not refused: VERE=20000 leaves vere at 2. VERE=ABC,
      // in contrast, sets it to 0.
      if (!ok) continue;
      // Four letters are the least that tell VERE from VERD and RETE from RETO.
      if (matches(key, "VEREXISTS", 4)) vere = v;
      else if (matches(key, "VERDELETED", 4)) verd = v;
      else if (matches(key, "RETEXTRA", 4)) rete = v;
      else if (matches(key, "RETONLY", 4)) reto = v;
      else TRACE(TR_VERBINFO, "%s(): Unexpected argument, skipping...\n", fn);
    }
  }
  // A class must fit one policy-set answer: its item with one copy group
  // of the longest names is at most kPsClassItemMax bytes.
  if ((mc || cg) && classItemBytes(a) > kPsClassItemMax) {
    TRACE(TR_VERBINFO, "%s(): the class would not fit a policy-set answer\n", fn);
    *result = ZRM_ADM_SYNTAX;
    return 0;
  }
  // Opened only after the argument checks, so a syntax error never touches the database; it closes
  // when the function returns.
  NpOpen np(ZrmDbNodeProxyDbObjP);
  if (np.rc() != 0) {
    TRACE(TR_VERBINFO, "%s(): Could not open node-proxy database.\n", fn);
    *result = ZRM_ADM_FAILED;
    return 0;
  }
  // The same add calls serve both commands; mode tells them whether to change an entry or make
  // one.
  const int mode = update ? 1 : 0;
  int rc = 0;
  if (dom) rc = ZrmDbNodeProxyDbObjP->ZrmDbNodeProxyDbAddDomain(a[2].c_str(), 30, u"", mode, 1);
  else if (ps) rc = ZrmDbNodeProxyDbObjP->ZrmDbNodeProxyDbAddPS(a[2].c_str(), a[3].c_str(), 1, u"", mode, 1);
  else if (mc)
    rc = ZrmDbNodeProxyDbObjP->ZrmDbNodeProxyDbAddMC(a[2].c_str(), a[3].c_str(), a[4].c_str(), 0, u"", mode, 1,
                                                     nullptr);
  else
    rc = ZrmDbNodeProxyDbObjP->ZrmDbNodeProxyDbAddCG(a[2].c_str(), a[3].c_str(), a[4].c_str(), a[5].c_str(),
                                                     vere, verd, rete, reto, u"", mode, 1, nullptr);
  // Already existing has its own result only for DEFINE, and not found only for UPDATE. The other
  // way round, such as a DEFINE that gets not found, counts as a plain failure.
  if (rc == RC_FILE_EXISTS && !update) *result = ZRM_ADM_EXISTS;
  else if (rc == RC_FILE_NOT_FOUND && update) *result = ZRM_ADM_MISSING;
  else if (rc != 0) *result = ZRM_ADM_FAILED;
  TRACE(TR_EXIT, "%s(): Exit. rc = %d, resultCode = %d.\n", fn, 0, *result);
  return 0;
}

// Adds up the bytes of a class item with one copy group, names measured in UTF-8. The fixed parts
// come to 159, so a 10-byte class name with group STANDARD gives 177, and the two names together
// may take 430 bytes before 589 is passed.
size_t DccZRMVirtualServerSessionManager::classItemBytes(const std::vector<std::u16string>& a) {
  // The 3000 item: its header, the name, an empty description, the number
  // and the fixed items; one 4000 item with its name and fixed items.
  const size_t name = a.size() > 4 ? host::toUtf8(a[4]).size() : 0;
  // DEFINE MGMTCLASS names no copy group, so the eight characters of STANDARD are counted in its
  // place.
  const size_t group = a.size() > 5 ? host::toUtf8(a[5]).size() : std::strlen("STANDARD");
  const size_t classFixed = 4 + 4 + 8 + 5 + 6 + 5 + (4 + 11) + 5 + 5 + 5;
  const size_t groupFixed = 4 + 8 + 6 * 5 + 5 + 5 + (4 + 10) + 4 + 5 + 5 + 5;
  return 4 + (4 + name) + classFixed + (4 + group) + groupFixed;
}

int DccZRMVirtualServerSessionManager::DELETE_Command(DccVirtualServerSession*,
                                                      const std::vector<std::u16string>& a,
                                                      uint16_t* result) {
  static const char fn[] = "DccZRMVirtualServerSessionManager::DELETE_Command";
  if (*result != 0) return 0;
  const std::u16string type = a.size() > 1 ? a[1] : u"";
  const bool dom = matches(type, "DOMAIN", 2), ps = matches(type, "POLICYSET", 2),
             mc = matches(type, "MGMTCLASS", 2), cg = matches(type, "COPYGROUP", 3),
             fs = matches(type, "FILESPACE", 2);
  // Counted as in DEFINE_Command; FILESPACE needs 4 for the node and the file space or asterisk.
  const size_t need = dom ? 3 : ps ? 4 : mc ? 5 : cg ? 6 : fs ? 4 : 2;
  if (a.size() < need) {
    TRACE(TR_VERBINFO, "%s(): Invalid number of arguments.\n", fn);
    *result = ZRM_ADM_SYNTAX;
    return 0;
  }
  // File spaces live in databases of their own, so this branch ends before the node-proxy database
  // is opened.
  if (fs) {
    // The node name is about to open a database, so it has to pass the name check first.
    if (!zrmdbNameIsSafe(a[2])) {
      *result = ZRM_ADM_SYNTAX;
      return 0;
    }
    deleteFileSpaces(a[2], a[3], result);
    return 0;
  }
  NpOpen np(ZrmDbNodeProxyDbObjP);
  if (np.rc() != 0) {
    TRACE(TR_VERBINFO, "%s(): Could not open node-proxy database.\n", fn);
    *result = ZRM_ADM_FAILED;
    return 0;
  }
  int rc = 0;
  if (dom) rc = ZrmDbNodeProxyDbObjP->ZrmDbNodeProxyDbDeleteDomain(a[2].c_str());
  else if (ps) rc = ZrmDbNodeProxyDbObjP->ZrmDbNodeProxyDbDeletePS(a[2].c_str(), a[3].c_str());
  else if (mc) rc = ZrmDbNodeProxyDbObjP->ZrmDbNodeProxyDbDeleteMC(a[2].c_str(), a[3].c_str(), a[4].c_str());
  else if (cg)
    rc = ZrmDbNodeProxyDbObjP->ZrmDbNodeProxyDbDeleteCG(a[2].c_str(), a[3].c_str(), a[4].c_str(), a[5].c_str());
  else {
    TRACE(TR_VERBINFO, "%s(): Unknown command.\n", fn);
    *result = ZRM_ADM_NO_COMMAND;
    return 0;
  }
  // Every failure gives the same result here, including a name that is not found, where UPDATE
  // would answer that it is missing.
  if (rc != 0) *result = ZRM_ADM_FAILED;
  TRACE(TR_EXIT, "%s(): Exit. rc = %d, resultCode = %d.\n", fn, 0, *result);
  return 0;
}

// Works in two passes: it collects the matching file spaces while the database is open, closes it,
// and then deletes them one at a time. With no match nothing is deleted and the result stays 0.
void DccZRMVirtualServerSessionManager::deleteFileSpaces(const std::u16string& node,
                                                         const std::u16string& pattern,
                                                         uint16_t* result) {
  static const char fn[] = "DccZRMVirtualServerSessionManager::DELETE_Command";
  if (ZrmDbFilespaceDatabaseP->ZrmDbFSDbOpen(node.c_str(), 1, kWaitSeconds, 0) != 0) {
    TRACE(TR_VERBINFO, "%s(): Could not open filespace database.\n", fn);
    *result = ZRM_ADM_FAILED;
    return;
  }
  // Name and id are copied because each query result is freed before the next is fetched.
  std::vector<std::pair<std::u16string, uint32_t>> doomed;
  if (ZrmDbFSQueryHandle* h = ZrmDbFilespaceDatabaseP->ZrmDbFSDbQueryBegin(nullptr)) {
    ZrmDbFSInfo* r = nullptr;
    while (ZrmDbFilespaceDatabaseP->ZrmDbFSDbGetNextQueryResult(h, &r) == 0) {
      // The asterisk counts only as the whole pattern; AB* would match just a file space of that
      // very name. Both sides are raised, since the pattern arrived in upper case and the stored
      // name may be mixed.
      if (pattern == u"*" || upper(r->name) == upper(pattern)) doomed.emplace_back(r->name, r->fsId());
      ZrmDbFilespaceDatabase::ZrmDbFSDbFreeQueryResult(r);
      r = nullptr;
    }
    ZrmDbFilespaceDatabaseP->ZrmDbFSDbQueryEnd(h);
  }
  // Closed before the loop, which opens it again for each deletion, so it is not held open while
  // the versions are removed.
  ZrmDbFilespaceDatabaseP->ZrmDbFSDbClose(0);
  for (const auto& [name, id] : doomed) {
    TRACE(TR_VERBINFO, "%s(): Deleting <%s>...\n", fn, mb(name).c_str());
    // The file space's versions go first, so that a failure leaves the
    // file space to be deleted again.
    if (deleteVersionsOf(node, id) != 0) {
      *result = ZRM_ADM_FAILED;
      return;
    }
    int rc = ZrmDbFilespaceDatabaseP->ZrmDbFSDbOpen(node.c_str(), 1, kWaitSeconds, 0);
    if (rc == 0) {
      // Deletes by the name as stored, not by the upper-case pattern.
      rc = ZrmDbFilespaceDatabaseP->ZrmDbFSDbDelete(name.c_str());
      // Closed whether or not the deletion worked; rc keeps the deletion's code. File spaces
      // removed in earlier rounds stay removed if this one fails.
      ZrmDbFilespaceDatabaseP->ZrmDbFSDbClose(0);
    }
    if (rc != 0) {
      TRACE(TR_VERBINFO, "%s(): Could not delete the FILESPACE.\n", fn);
      *result = ZRM_ADM_FAILED;
      return;
    }
  }
}

// Collects the ids of all versions in the file space and deletes them after the query has ended,
// so that the deletions do not disturb a running query. Once the database is locked and open,
// every path runs down to ObjDbUnlock.
int DccZRMVirtualServerSessionManager::deleteVersionsOf(const std::u16string& node, uint32_t fsId) {
  int rc = dbHolderP->ObjDbLockAndOpen(node.c_str());
  if (rc != 0) return rc;
  auto c = std::make_unique<ZrmDbObjQueryCriteria>();
  c->fsId = fsId;
  std::vector<uint64_t> ids;
  ZrmDbObjQueryHandle* h = ZrmDbObjectDatabaseP->ZrmDbObjDbQueryBegin(c.get());
  if (h != nullptr) {
    ZrmDbObjQueryResult* r = nullptr;
    while ((rc = ZrmDbObjectDatabaseP->ZrmDbObjDbGetNextQueryResult(h, &r)) == 0) {
      ids.push_back(r->objId());
      ZrmDbObjectDatabase::ZrmDbObjDbFreeQueryResult(r);
      r = nullptr;
    }
    ZrmDbObjectDatabaseP->ZrmDbObjDbQueryEnd(h);
    // The end-of-query code is the normal way out and becomes 0. Any other code is kept and stops
    // the loop below before its first deletion, so an incomplete list is not acted on.
    rc = rc == RC_ZRMDB_QUERY_END ? 0 : rc;
  }
  for (uint64_t id : ids) {
    if (rc != 0) break;
    rc = ZrmDbObjectDatabaseP->ZrmDbObjDbDeleteObjectVersion(id, 0);
    if (rc == RC_FILE_NOT_FOUND) rc = 0;  // gone with its group
  }
  dbHolderP->ObjDbUnlock();
  return rc;
}

// ---- REGISTER, REMOVE, SHOW ---------------------------------------------------------

int DccZRMVirtualServerSessionManager::NODE_Command(DccVirtualServerSession*,
                                                    const std::vector<std::u16string>& a,
                                                    uint16_t* result) {
  static const char fn[] = "DccZRMVirtualServerSessionManager::REGISTER_Command";
  if (*result != 0) return 0;
  if (a.size() < 3) {
    TRACE(TR_VERBINFO, "%s(): Invalid number of arguments.\n", fn);
    *result = ZRM_ADM_SYNTAX;
    return 0;
  }
  if (!matches(a[1], "NODE", 1)) {
    TRACE(TR_VERBINFO, "%s(): Unknown command.\n", fn);
    *result = ZRM_ADM_NO_COMMAND;
    return 0;
  }
  // A node's name names its database files.
  if (!zrmdbNameIsSafe(a[2])) {
    *result = ZRM_ADM_SYNTAX;
    return 0;
  }
  NpOpen np(ZrmDbNodeProxyDbObjP);
  if (np.rc() != 0) {
    TRACE(TR_VERBINFO, "%s(): Could not open node-proxy database.\n", fn);
    *result = ZRM_ADM_FAILED;
    return 0;
  }
  // The proxy rules are added only if the user was added first, because the or stops at the first
  // failure. REMOVE takes the other branch and makes no call on the node's file-space or object
  // databases.
  if (matches(a[0], "REGISTER", 3)) {
    if (ZrmDbNodeProxyDbObjP->ZrmDbNodeProxyDbAddUser(a[2].c_str(), 0, u"", u"", u"", u"STANDARD", 1) != 0 ||
        ZrmDbNodeProxyDbObjP->ZrmDbNodeProxyDbAddProxyRulesForUser(a[2].c_str(), 2) != 0)
      *result = ZRM_ADM_FAILED;
  } else if (ZrmDbNodeProxyDbObjP->ZrmDbNodeProxyDbDeleteUser(a[2].c_str()) != 0) {
    TRACE(TR_VERBINFO, "%s(): Could not remove the NODE.\n", fn);
    *result = ZRM_ADM_FAILED;
  }
  return 0;
}

int DccZRMVirtualServerSessionManager::SHOW_Command(DccVirtualServerSession*,
                                                    const std::vector<std::u16string>& a,
                                                    uint16_t* result) {
  if (*result != 0) return 0;
  // The count is tested first, so SHOW with an unknown word and no node name is a syntax error,
  // not an unknown command.
  if (a.size() < 3) *result = ZRM_ADM_SYNTAX;
  else if (!matches(a[1], "VERSION", 4)) *result = ZRM_ADM_NO_COMMAND;
  return 0;
}

// ---- QUERY -----------------------------------------------------------------------

std::vector<std::u16string> DccZRMVirtualServerSessionManager::BuildNodeNameList() {
  // An empty list means either no registered nodes or a database that would not open; callers
  // cannot tell which. The database is closed again on return, so a caller may then open it
  // itself.
  std::vector<std::u16string> nodes;
  NpOpen np(ZrmDbNodeProxyDbObjP);
  if (np.rc() != 0) return nodes;
  std::vector<ZrmDbUserNodeEntry> users;
  queryEach(ZrmDbNodeProxyDbObjP, kNpQueryUserNode, u"", &users);
  for (const ZrmDbUserNodeEntry& u : users) nodes.push_back(u.node);
  return nodes;
}

int DccZRMVirtualServerSessionManager::QUERY_Command(DccVirtualServerSession* s,
                                                     const std::vector<std::u16string>& a,
                                                     uint16_t* result) {
  static const char fn[] = "DccZRMVirtualServerSessionManager::QUERY_Command";
  static const std::string kDashes(38, '-');
  if (*result != 0) return 0;
  if (a.size() < 2) {
    TRACE(TR_VERBINFO, "%s(): Invalid number of arguments.\n", fn);
    *result = ZRM_ADM_SYNTAX;
    return 0;
  }
  // Read before the type is looked at, so each QUERY, even one for domains, fails while no node is
  // registered.
  const std::vector<std::u16string> nodes = BuildNodeNameList();
  if (nodes.empty()) {
    TRACE(TR_VERBINFO, "%s(): No nodes were found in the VSDB!\n", fn);
    *result = ZRM_ADM_FAILED;
    return 0;
  }
  const std::u16string& t = a[1];
  if (matches(t, "NODE", 1)) {
    sendText(s, "\nNodes\n" + std::string(41, '-') + "\n");
    for (const auto& n : nodes) sendText(s, mb(n) + "\n");
    return 0;
  }
  if (matches(t, "FILESPACE", 2)) {
    sendText(s, "\nFilespaces (NODENAME -- FILESPACE)\n" + kDashes + "\n");
    for (const auto& n : nodes) {
      // The node name is optional. It came in upper case, so the stored name is raised for the
      // comparison.
      if (a.size() > 2 && upper(n) != a[2]) continue;
      // A node whose database does not open is left out of the list without failing the command.
      if (ZrmDbFilespaceDatabaseP->ZrmDbFSDbOpen(n.c_str(), 1, kWaitSeconds, 0) != 0) continue;
      // Names are gathered first and sent after the close, so the database is not held open while
      // answers go out.
      std::vector<std::u16string> names;
      if (ZrmDbFSQueryHandle* h = ZrmDbFilespaceDatabaseP->ZrmDbFSDbQueryBegin(nullptr)) {
        ZrmDbFSInfo* r = nullptr;
        while (ZrmDbFilespaceDatabaseP->ZrmDbFSDbGetNextQueryResult(h, &r) == 0) {
          names.push_back(r->name);
          ZrmDbFilespaceDatabase::ZrmDbFSDbFreeQueryResult(r);
          r = nullptr;
        }
        ZrmDbFilespaceDatabaseP->ZrmDbFSDbQueryEnd(h);
      }
      ZrmDbFilespaceDatabaseP->ZrmDbFSDbClose(0);
      for (const auto& f : names) sendText(s, mb(n) + " -- " + mb(f) + "\n");
    }
    return 0;
  }
  const bool proxy = matches(t, "PROXY", 4), dom = matches(t, "DOMAIN", 2), ps = matches(t, "POLICYSET", 2),
             mc = matches(t, "MGMTCLASS", 2), cg = matches(t, "COPYGROUP", 3);
  // An unknown type is a syntax error here, whereas DEFINE and DELETE answer it as an unknown
  // command.
  if (!(proxy || dom || ps || mc || cg)) {
    TRACE(TR_VERBINFO, "%s(): Unknown command.\n", fn);
    *result = ZRM_ADM_SYNTAX;
    return 0;
  }
  // Stays open to the end of the function, so the lines below are sent with the node-proxy
  // database open.
  NpOpen np(ZrmDbNodeProxyDbObjP);
  if (np.rc() != 0) {
    TRACE(TR_VERBINFO, "%s(): Could not open node-proxy database.\n", fn);
    *result = ZRM_ADM_FAILED;
    return 0;
  }
  if (proxy) {
    ZrmDbProxyRuleCriteria c;
    std::vector<ZrmDbProxyRuleEntry> rules;
    if (queryEach(ZrmDbNodeProxyDbObjP, kNpQueryProxyRule, &c, &rules)) {
      sendText(s, "\nProxy Relationships (Target -- Agent)\n" + kDashes + "\n");
      for (const auto& r : rules) sendText(s, mb(r.target) + " -- " + mb(r.agent) + "\n");
    }
    return 0;
  }
  sendText(s, std::string(dom ? "\nDOMAINS\n" : ps ? "\nPOLICYSETS\n" : mc ? "\nMGMTCLASS\n" : "\nCOPYGROUPS\n") +
                  kDashes + "\n");
  auto c = std::make_unique<ZrmDbPolicyCriteria>();
  // The domain narrows all four policy queries. The later names are used for COPYGROUP alone:
  // QUERY MGMTCLASS D P asks for the classes of domain D in whatever policy set. Longer names are
  // cut to the field by setName.
  if (a.size() > 2) setName(c->domain, a[2]);
  if (cg && a.size() > 3) setName(c->policySet, a[3]);
  if (cg && a.size() > 4) setName(c->mgmtClass, a[4]);
  if (cg && a.size() > 5) setName(c->copyGroup, a[5]);
  std::vector<ZrmDbPolicyEntry> entries;
  queryEach(ZrmDbNodeProxyDbObjP, dom ? kNpQueryDomain : ps ? kNpQueryPolicySet : mc ? kNpQueryClass : kNpQueryCopyGroup,
            c.get(), &entries);
  for (const auto& e : entries) {
    // The line grows with the depth of the query: D for a domain, D:P for a policy set, D:P:M for
    // a class and D:P:M:G::VERE=2,VERD=1,RETE=30,RETO=60 for a copy group.
    std::string line = mb(e.domain);
    if (!dom) line += ":" + mb(e.policySet);
    if (mc || cg) line += ":" + mb(e.mgmtClass);
    if (cg) {
      // Large enough for any four int values: 23 fixed characters, four numbers of up to 11 and
      // the terminator make 68.
      char values[80];
      std::snprintf(values, sizeof values, "VERE=%d,VERD=%d,RETE=%d,RETO=%d", e.verExists(), e.verDeleted(),
                    e.retExtra(), e.retOnly());
      line += ":" + mb(e.copyGroup) + "::" + values;
    }
    sendText(s, line + "\n");
  }
  return 0;
}

// ---- DUMP and RECLAIMSPACE ------------------------------------------------------------

int DccZRMVirtualServerSessionManager::DUMP_Command(DccVirtualServerSession* s,
                                                    const std::vector<std::u16string>& a,
                                                    uint16_t* result) {
  if (*result != 0) return 0;
  // A name given in the command was raised with the other tokens, so the file name is in upper
  // case.
  const std::u16string base = a.size() > 1 ? a[1] : host::toUtf16(kDefaultDumpFile);
  // A file name of the databases' directory, never a path.
  if (!zrmdbNameIsSafe(base, 255)) {
    *result = ZRM_ADM_SYNTAX;
    return 0;
  }
  sendText(s, "\nDumping QLN Client Virtual Server databases to file '" + mb(base) + "'...\n");
  const std::u16string file = dbHolderP->directory() + u"\\" + base;
  std::vector<std::u16string> nodes;
  {
    // The inner scope closes the node-proxy database before the per-node databases are opened
    // below.
    NpOpen np(ZrmDbNodeProxyDbObjP);
    if (np.rc() != 0) {
      *result = ZRM_ADM_FAILED;
      return 0;
    }
    // Every dump call gets this same file name: the node-proxy database first, then two databases
    // for each node.
    ZrmDbNodeProxyDbObjP->ZrmDbNodeProxyDbDump(file.c_str());
    std::vector<ZrmDbUserNodeEntry> users;
    queryEach(ZrmDbNodeProxyDbObjP, kNpQueryUserNode, u"", &users);
    for (const auto& u : users) nodes.push_back(u.node);
  }
  for (const auto& n : nodes) {
    // A database that does not open is passed over, and the result stays 0.
    if (ZrmDbFilespaceDatabaseP->ZrmDbFSDbOpen(n.c_str(), 1, kWaitSeconds, 0) == 0) {
      ZrmDbFilespaceDatabaseP->ZrmDbFSDbDump(file.c_str());
      ZrmDbFilespaceDatabaseP->ZrmDbFSDbClose(0);
    }
    if (dbHolderP->ObjDbLockAndOpen(n.c_str()) == 0) {
      ZrmDbObjectDatabaseP->ZrmDbObjDbDump(file.c_str());
      dbHolderP->ObjDbUnlock();
    }
  }
  return 0;
}

int DccZRMVirtualServerSessionManager::RECLAIMSPACE_Command(DccVirtualServerSession* s,
                                                            const std::vector<std::u16string>&,
                                                            uint16_t* result) {
  if (*result != 0) return 0;
  // Sent before the work starts, because nothing more is sent until all nodes are done.
  sendText(s, "\nReclaiming space in the VSDB files, please wait...\n");
  std::vector<std::u16string> nodes;
  {
    NpOpen np(ZrmDbNodeProxyDbObjP);
    if (np.rc() != 0) {
      *result = ZRM_ADM_FAILED;
      return 0;
    }
    std::vector<ZrmDbUserNodeEntry> users;
    queryEach(ZrmDbNodeProxyDbObjP, kNpQueryUserNode, u"", &users);
    for (const auto& u : users) nodes.push_back(u.node);
    // Runs after the node query has ended but while this scope still holds the database open.
    ZrmDbNodeProxyDbObjP->dbReclaimSpace(0, nullptr);
  }
  for (const auto& n : nodes) {
    // An empty node name is skipped instead of being used to open a database.
    if (n.empty()) continue;
    if (ZrmDbFilespaceDatabaseP->ZrmDbFSDbOpen(n.c_str(), 1, kWaitSeconds, 0) == 0) {
      ZrmDbFilespaceDatabaseP->dbReclaimSpace(0, nullptr);
      ZrmDbFilespaceDatabaseP->ZrmDbFSDbClose(0);
    }
    // The unlock belongs inside this test, as it may follow only a successful lock and open.
    if (dbHolderP->ObjDbLockAndOpen(n.c_str()) == 0) {
      ZrmDbObjectDatabaseP->dbReclaimSpace(0, nullptr);
      dbHolderP->ObjDbUnlock();
    }
  }
  return 0;
}
