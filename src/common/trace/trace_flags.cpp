// The flag tables and the flag-string parser.
#include "common/trace/trace_flags.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/string/str_funcs.h"
#include "common/trace/trace_state.h"

// The list macro is expanded once for the bytes and once for the table rows, so a name added to
// the list gets both, with the row number following its place in the list. The first name matters:
// trSetFlags and trClearFlags start at row 1 and leave row 0 out.
#define QEL_DEFINE_TRACE_FLAG(name, hv) uint8_t TR_##name = 0;
QEL_TRACE_FLAG_LIST(QEL_DEFINE_TRACE_FLAG)
#undef QEL_DEFINE_TRACE_FLAG

#define QEL_TRACE_FLAG_ROW(name, hv) {#name, &TR_##name, hv},
trFlagEntry trFlagTable[] = {QEL_TRACE_FLAG_LIST(QEL_TRACE_FLAG_ROW){nullptr, nullptr, 0}};
#undef QEL_TRACE_FLAG_ROW

#if defined(__SANITIZE_THREAD__)
// Every thread that traces reads the flag bytes without a lock, while the
// options or the trace listener set them on another thread: a reader sees
// the old value or the new one, as meant. ThreadSanitizer is told so for
// these bytes, and only for them.
extern "C" void AnnotateBenignRaceSized(const char* file, int line, const volatile void* address,
                                        size_t size, const char* description);
namespace {
// The lambda runs during static initialization for its side effect alone; the constant only gives
// it a place to run from.
[[maybe_unused]] const bool flagsReadWithoutLock = [] {
  for (const trFlagEntry* e = trFlagTable; e->name != nullptr; ++e)
    AnnotateBenignRaceSized(__FILE__, __LINE__, e->flag, 1, e->name);
  return true;
}();
}  // namespace
#endif

// ALL_ZRMDB names ZRMDBOBJDB: the family has no ZRMDBBAOBJDB, and keeping
// that name would make the composite fail before it reached ZRMDB.
const trAggregateEntry trAggregateTable[] = {
    {"ALL_API", "API API_DETAIL"},
    {"ALL_BACK", "INCR TXN POLICY PFM PFM_DETAIL"},
    {"ALL_COMPRESS", "COMPRESS COMPRESS_DETAIL"},
    {"ALL_CACHEDB", "BACACHE CACHEDB BTREEDB BACACHEMIGR"},
    {"ALL_FILE", "DIROPS FILEOPS FIOATTRIBS OFSFILENAME"},
    {"ALL_IMAGE",
     "IMAGE APPL API API_DETAIL DISKMAP DISKMAP_DETAIL IMAGETHREAD IMAGE_DETAIL SNAPSHOT "
     "SNAPSHOT_DETAIL SNAPSHOT_DRIVER SNAPSHOT_DRIVER_DETAIL"},
    {"ALL_JBB",
     "JBBSERVICE JBBDAEMON JBBFILEMON JBBDBACCESS JBBFSNOTIFY JBBNPCOMM JBBVERBINFO JBBDBINFO "
     "JBBCOMM JBBQUERY"},
    {"ALL_ZRMDB", "ZRMDBNPDB ZRMDBFSDB ZRMDBOBJDB ZRMDB"},
    {"ALL_NAS", "NAS NAS_DETAIL APPL API API_DETAIL"},
    {"RLXHW", "APPL C2C RLX DISKMAP HCI HWVM IMAGE SBRM SNAPSHOT UTIL HDW"},
    {"RLXHW_DETAIL", "RLXHW RLX_DETAIL ALL_IMAGE HCI HCI_DETAIL LSM SESSION VERBINFO HDW_DETAIL"},
    {"ALL_PROC", "ALL_BACK ALL_FILE ALL_SESS"},
    {"ALL_SESS", "SESSION VERBINFO SESSVERB VERBADMIN VERBDETAIL C2C"},
    {"ALL_SNAPSHOT", "SNAPSHOT SNAPSHOT_DETAIL SNAPSHOT_DRIVER SNAPSHOT_DRIVER_DETAIL"},
    {"ALL_VSS",
     "VSS OBJENUM ALL_SNAPSHOT SBRM C2C RESTFILECOPY RESTORE UTIL HCI HCI_DETAIL GROUPS DISKMAP "
     "DISKMAP_DETAIL WIN2K LPM"},
    {"DEVELOP", "SERVICE -TIMESTAMP"},
    {"MOBILE", "DELTA ENCRYPT -TIMESTAMP"},
    {"NETWARE", "SMSDEBUG SMS_DETAIL TXN TID"},
    {"OPTIONS", "CONFIG"},
    {"PERFORM", "CONFIG STATS"},
    {"SERVICE",
     "ALL -NLS -COMMDETAIL -COMMFULL -DIRDETAIL -MEMORY -MEMDETAIL -VERBDETAIL -MAC_DETAIL "
     "-INCLEXCL_DETAIL -CLIENTTYPE -PROXY_DETAIL -EXTRC_DETAIL -DEBUG -PFM_DETAIL -VSS_DETAIL "
     "-XATTR_DETAIL -IC49009 -BTREEDB -EDITOR -CACHEDB -DBPERF -EXCLUDECACHE -SMSIGNALHANDLER"},
    {"SCHEDULER", "SERVICE -THREAD_STATUS -PFM -PFM_DETAIL INCLEXCL_DETAIL"},
    {"SUBFILE", "DELTA DELTASTAT TXN"},
    {"SMALL",
     "SM SMLOG SMVERBOSE SMSIGNALHANDLER SMXDSM SMXDSMDETAIL SMSESS SMSCOUT SMSCOUTDETAIL "
     "SMSCOUTSEARCH SMSCOUTSEARCHDETAIL SMSCOUTSCAN SMSCOUTSCANDETAIL SMSCOUTQUERY "
     "SMSCOUTQUERYDETAIL SMSCOUTCOMM SMSCOUTCOMMDISPATCHER SMSCOUTCOMMCALLER SMSCOUTCOMMSOAP "
     "SMSCOUTHASHTABLE SMSCOUTHASHTABLEDETAIL SMRECONCILE SMRECONCILEDETAIL SMEXCEPTION "
     "SMAUTOMIG SMAUTOMIGDETAIL SMFSTABLE SMFSTABLEDETAIL"},
    {nullptr, nullptr},
};

namespace {

// Longest token of a flag string.
constexpr size_t kMaxToken = 8446;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Exact comparison, so the caller passes the name in upper case as the table has it. A null table
// counts as one without composites.
const trAggregateEntry* findAggregate(const std::string& name, const trAggregateEntry* table) {
  for (const trAggregateEntry* a = table; a != nullptr && a->name != nullptr; ++a)
    if (name == a->name) return a;
  return nullptr;
}

}  // namespace

int trFindFlag(const char* name, const trFlagEntry* table) {
  if (name == nullptr || table == nullptr) return -1;
  for (int i = 0; table[i].name != nullptr; ++i)
    if (std::strcmp(table[i].name, name) == 0) return i;
  return -1;
}

// Tokens act from left to right, so a later one overrides an earlier one: "ALL -NLS" sets NLS to 1
// and then to 0. A composite is expanded by a recursive call on its member text, which is why no
// composite may contain itself, directly or through another.
int trParseFlags(const char* text, int on, int quiet, trFlagEntry* flagTable,
                 const trAggregateEntry* aggregateTable) {
  if (text == nullptr) return 0;
  const char* p = text;
  for (;;) {
    while (*p != '\0' && isBlank(*p)) ++p;
    std::string token;
    while (*p != '\0' && !isBlank(*p)) {
      // Characters beyond the limit are still consumed but dropped, so an overlong word stays one
      // token and its tail is not parsed as a second one.
      if (token.size() < kMaxToken) token.push_back(*p);
      ++p;
    }
    // Blanks were skipped before, so an empty token can only mean the end of the text.
    if (token.empty()) return 0;
    token = StrUprAscii(token);
    bool off = false;
    if (token[0] == '-') {
      off = true;
      token.erase(0, 1);
    }
    // With on = 0 nothing in the text can switch a flag on. "-SERVICE" passes 0 down to its
    // members: ALL clears, and "-NLS" clears as well.
    const uint8_t value = (on != 0 && !off) ? 1 : 0;
    if (token == "ALL") {
      for (trFlagEntry* f = flagTable; f->name != nullptr; ++f)
        if (std::strcmp(f->name, "TIMESTAMP") != 0 && std::strcmp(f->name, "PREFIX") != 0)
          *f->flag = value;
      continue;
    }
    // Composites are looked up before flags, so a composite would hide a flag of the same name.
    if (const trAggregateEntry* a = findAggregate(token, aggregateTable)) {
      if (trParseFlags(a->members, value, quiet, flagTable, aggregateTable) != 0) return -1;
      continue;
    }
    int row = trFindFlag(token.c_str(), flagTable);
    if (row < 0) {
      if (!quiet) {
        std::printf("Invalid trace flag: %s\n", token.c_str());
        std::fflush(stdout);
      }
      return -1;
    }
    *flagTable[row].flag = value;
  }
}

int trSetFlags(const char* text, int quiet, trFlagEntry* flagTable,
               const trAggregateEntry* aggregateTable) {
  const int savedErrno = errno;
  trState* st = trGetState();
  // The defaults go in before the text is parsed, so that text can still take them back: a first
  // "DEVELOP" ends with TIMESTAMP off through its "-TIMESTAMP" member.
  if (st != nullptr && st->firstFlagsPending) {
    st->firstFlagsPending = false;
    TR_TIMESTAMP = 1;
    TR_PREFIX = 1;
  }
  int rc = trParseFlags(text, 1, quiet, flagTable, aggregateTable);
  bool highVolume = false;
  // The indicator is worked out from the whole table, not from this text, so a high-volume flag
  // left on by an earlier call still counts and one just switched off no longer does.
  for (int i = 1; flagTable[i].name != nullptr; ++i)
    if (*flagTable[i].flag != 0 && flagTable[i].highVolume != 0) highVolume = true;
  // Done after a failed parse too, since tokens before the unknown name have already set their
  // flags.
  if (st != nullptr) {
    st->highVolume = highVolume;
    st->enabled = true;
  }
  errno = savedErrno;
  return rc;
}

int trSetFlagString(const char* text, int quiet) {
  return trSetFlags(text, quiet, trFlagTable, trAggregateTable);
}

void trClearFlags() {
  // Clears bytes only; the high-volume indicator is not recomputed here.
  for (int i = 1; trFlagTable[i].name != nullptr; ++i) *trFlagTable[i].flag = 0;
}
