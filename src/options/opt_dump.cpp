/*
 * Turns the values of an option block into text lines, grouped into sections, and hands them to
 * the trace or to a sink. A line starts from an option id: the descriptor gives the type and place
 * of the value, the value becomes text, the name index supplies the name, and one emitter sends
 * the finished line out. Lines without an option behind them skip these lookups and carry a fixed
 * label. The full dump decides at its start whether lines show source columns, and it must read
 * the trace state before it switches the trace output on.
 */
#include "options/opt_dump.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "common/nls/msg_numbers.h"
#include "common/util/num_text.h"
#include "common/trace/trace.h"
#include "host/utf.h"
#include "options/opt_block.h"
#include "options/opt_comm.h"
#include "options/opt_domain.h"
#include "options/opt_names.h"

namespace {

// Null means the trace is the destination. The pointer is shared by the whole process and has no
// lock, so set it only while no dump runs.
optDumpSink gSink = nullptr;

// The trace path prints through "%s" because option values may hold percent signs, which must not
// be read as format directives.
void emit(const std::string& line) {
  if (gSink != nullptr)
    gSink(line.c_str());
  else
    trPrintf(__FILE__, __LINE__, "%s", line.c_str());
}

// A sink gets the bare message number after a "#", so what it receives does not depend on the
// message texts; the trace gets the message itself.
void header(int msgNum) {
  if (gSink != nullptr) {
    emit("#" + std::to_string(msgNum) + "\n");
  } else {
    trNlPrintf(__FILE__, __LINE__, msgNum);
  }
}

// Only the plain form parts its sections with a blank line; with source columns the next header
// follows directly.
void closeSection(bool showSource) {
  if (!showSource) emit("\n");
}

// The 64 spare bytes must cover the literal text, the padding and the terminator. With both
// strings empty, "%21s %s\n" needs 23 characters and the terminator. snprintf returns the length
// it wanted, so a format with more literal text would make resize pad the cut line with NULs. A
// failed conversion gives an empty string.
std::string format(const char* fmt, const std::string& a, const std::string& b) {
  std::string out(a.size() + b.size() + 64, '\0');
  int n = std::snprintf(out.data(), out.size(), fmt, a.c_str(), b.c_str());
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// A label line without an option behind it.
void label(const char* name, const std::string& value) {
  // The CONFIG flag is not tested here, unlike in optDumpOptionLine; optDumpOptions tests it
  // before its first label.
  emit(format("%21s %s\n", name, value));
}

// The byte is a set of bits and only seven single bits have a label of their own: 5, which is 4 +
// 1, prints as Multi. Each label is padded to seven characters so that the text after it lines up.
const char* sourceLabel(uint8_t b) {
  switch (b) {
    case 0: return "Default";
    case 1: return "File   ";
    case 2: return "Server ";
    case 4: return "SrvFrce";
    case 8: return "Appl   ";
    case 16: return "Editor ";
    case 32: return "Upd Usr";
    case 64: return "Upd Sys";
    default: return "Multi  ";
  }
}

const char* unitText(uint32_t unit) {
  switch (unit) {
    case 1: return "KB";
    case 2: return "MB";
    case 3: return "GB";
    case 4: return "sec";
    case 5: return "ms";
    default: return "??";
  }
}

// T must have the size of the stored field, which the descriptor's type tells. The descriptor must
// have a place in the block; optDumpValueText rules out OPT_NO_PLACE before it calls this.
template <typename T>
T read(optStruct* opt, const optDescriptor* d) {
  T v{};
  std::memcpy(&v, optValueAddress(opt, d->place), sizeof v);
  return v;
}

// A number in the national number format (thousands separators).
std::string national(int64_t v) {
  // The sign is removed in unsigned arithmetic because the smallest int64_t has the magnitude
  // 2^63, which int64_t cannot hold.
  uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  char buf[64];
  // The low half goes first: 2^32 is passed as 0 and 1. If the formatter answers null, the plain
  // digits are used.
  if (numFormatU64(static_cast<uint32_t>(mag), static_cast<uint32_t>(mag >> 32), buf,
                   sizeof buf) == nullptr)
    return std::to_string(v);
  return (v < 0 ? "-" : "") + std::string(buf);
}

// The order of the ids is the order of the lines in the dump.
void options(optStruct* opt, std::initializer_list<int> ids, int showSource) {
  for (int id : ids)
    optDumpOptionLine(opt, id, optDumpValueText(opt, id).c_str(), showSource);
}

// An empty list still gives one line, so a reader can tell an unset list from one that was not
// dumped.
void listLines(const char* name, const optListNode* head) {
  if (head == nullptr) label(name, "not specified");
  for (const optListNode* n = head; n != nullptr; n = n->next)
    label(name, host::toUtf8(n->text));
}

}  // namespace

void optSetDumpSink(optDumpSink sink) { gSink = sink; }

// Zero has its own format because "%#x" writes no 0x prefix for it. For 5 the precision of 2 gives
// "0x05=", and the longest text, "0xff=", fits the buffer with its terminator.
std::string optSourceColumn(uint8_t byte) {
  char buf[8];
  if (byte == 0)
    std::snprintf(buf, sizeof buf, "0x00=");
  else
    std::snprintf(buf, sizeof buf, "%#.2x=", byte);
  return std::string(buf) + sourceLabel(byte);
}

std::string optDumpValueText(optStruct* opt, int id) {
  const optDescriptor* d = optGetDescriptor(opt, id);
  // An unknown id and an option without a place give empty text, as do types without a case below.
  if (d == nullptr || d->place == OPT_NO_PLACE) return "";
  switch (d->type) {
    case OPT_TYPE_BOOL: return read<int32_t>(opt, d) ? "Yes" : "No";
    case OPT_TYPE_KEYWORD: return optKeywordName(d->keywords, read<int32_t>(opt, d));
    case OPT_TYPE_BYTE: return national(read<uint8_t>(opt, d));
    case OPT_TYPE_INT16: return national(read<int16_t>(opt, d));
    case OPT_TYPE_UINT16: return national(read<uint16_t>(opt, d));
    case OPT_TYPE_INT32: return national(read<int32_t>(opt, d));
    case OPT_TYPE_UINT32: return national(read<uint32_t>(opt, d));
    // national() takes a signed number and would show values from 2^63 up as negative, so this
    // type goes to the formatter directly.
    case OPT_TYPE_UINT64: {
      uint64_t v = read<uint64_t>(opt, d);
      char buf[64];
      const char* t = numFormatU64(static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32),
                                   buf, sizeof buf);
      return t != nullptr ? t : std::to_string(v);
    }
    // The characters lie in the block itself, so the address of the place is already the text.
    case OPT_TYPE_FIXED_STR: {
      const qsChar* s = static_cast<const qsChar*>(optValueAddress(opt, d->place));
      return host::toUtf8(optPrintableValue(d, s));
    }
    // Here the block holds only a pointer to the text, which has to be read first and may be null.
    case OPT_TYPE_ALLOC_STR: {
      const qsChar* s = read<qsChar*>(opt, d);
      return s != nullptr ? host::toUtf8(optPrintableValue(d, s)) : "";
    }
    default: return "";
  }
}

// The value is printed as passed and not looked up, so a caller can show one option in several
// lines, as the dump does for web ports and managed services.
void optDumpOptionLine(optStruct* opt, int id, const char* value, int showSource) {
  if (!TR_ON(TR_CONFIG)) return;
  const char* name = optNameIndexGetName(optGetNameIndex(opt), id);
  std::string lower = name != nullptr ? name : "BOGUS";
  // Only ASCII letters change, whatever the locale.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string v = value != nullptr ? value : "";
  if (!showSource) {
    emit(format("%21s %s\n", lower, v));
    return;
  }
  const optNameEntry* row = optNameIndexGetRow(optGetNameIndex(opt), id);
  // The low 16 bits must equal the flag exactly; a further bit set among them gives N, as does an
  // id without a row.
  char canOverride =
      row != nullptr && (row->flags & 0xFFFF) == OPT_FLAG_SERVER_OVERRIDES ? 'Y' : 'N';
  uint8_t b = 0;
  optGetSource(opt, id, &b);
  std::string prefix = std::string("SrvCanOvrRde(") + canOverride + ") Src(" +
                       optSourceColumn(b) + ") ";
  emit(prefix + format("%21s %s\n", lower, v));
}

void optDumpOptionLineW(optStruct* opt, int id, const qsChar* value,
                        int showSource) {
  // The converted string is a temporary that lives until the call returns. Keeping its c_str() in
  // a variable first would leave the pointer dangling.
  optDumpOptionLine(opt, id, value ? host::toUtf8(value).c_str() : "", showSource);
}

void optDumpDomains(optStruct* opt) {
  static const struct {
    uint32_t bit;
    const char* name;
  } kKeywords[] = {{OPT_DOM_ALL_LOCAL, "ALL-LOCAL"},   {OPT_DOM_ALL_NFS, "ALL-NFS"},
                   {OPT_DOM_ALL_AUTO_NFS, "ALL-AUTO-NFS"}, {OPT_DOM_ALL_LOFS, "ALL-LOFS"},
                   {OPT_DOM_ALL_AUTO_LOFS, "ALL-AUTO-LOFS"}, {OPT_DOM_ALL_NAS, "ALL-NAS"}};
  // Each known bit that is set gets its own line: 5 prints ALL-LOCAL and ALL-AUTO-NFS.
  if (opt->domainKeywords == 0) label("domainKeywords", "not specified");
  for (const auto& k : kKeywords)
    if (opt->domainKeywords & k.bit) label("domainKeywords", k.name);
  listLines("domain", opt->v.domain);
  listLines("-domain", opt->domainExclusions);
  listLines("domain.image", opt->v.domain_image);
  listLines("domain.nas", opt->v.domain_nas);
}

void optDumpOptions(optStruct* opt) {
  if (!TR_ON(TR_CONFIG)) return;
  // This has to come before trEnableOutput(), which would hide whether output was on already.
  // Space management gets 0 whatever the trace state.
  int src = trIsEnabled() && opt->clientType != ctCLSpaceMGT ? 1 : 0;
  trEnableOutput();

  header(MSG_OPT_DUMP_COMM);
  // Only the options that belong to the method in force are listed; 1 and 6 share the TCP group.
  int method = opt->v.commmethod;
  optDumpOptionLine(opt, OPT_ID_COMMMETHOD,
                    host::toUtf8(optCommMethodName(false, method)).c_str(), src);
  if (method == 1 || method == 6)
    options(opt, {OPT_ID_TCPSERVERADDRESS, OPT_ID_TCPPORT, OPT_ID_TCPADMINPORT,
                  OPT_ID_TCPBUFFSIZE, OPT_ID_TCPWINDOWSIZE, OPT_ID_TCPCLIENTADDRESS,
                  OPT_ID_TCPCLIENTPORT, OPT_ID_TCPDEBUG, OPT_ID_TCPNODELAY, OPT_ID_SSL},
            src);
  else if (method == 2)
    options(opt, {OPT_ID_NAMEDPIPENAME}, src);
  else if (method == 3)
    options(opt, {OPT_ID_SHMPORT, OPT_ID_SHMQUEUENAME}, src);
  closeSection(src);

  header(MSG_OPT_DUMP_SCHEDULE);
  options(opt, {OPT_ID_OFFLOADNODENAME, OPT_ID_POSTNSCHEDULECMD, OPT_ID_POSTSCHEDULECMD,
                OPT_ID_PRENSCHEDULECMD, OPT_ID_PRESCHEDULECMD, OPT_ID_QUERYSCHEDPERIOD,
                OPT_ID_METHOD, OPT_ID_RETRYPERIOD, OPT_ID_SCHEDMODE, OPT_ID_SCHEDLOGNAME,
                OPT_ID_SCHEDLOGRETENTION, OPT_ID_SCHEDLOGMAX, OPT_ID_SCHEDCMDDISABLED},
          src);
  // A chain of nodes has no case in optDumpValueText, so the list is printed directly.
  listLines("schedCmdException", opt->v.schedcmdexception);
  options(opt, {OPT_ID_SRVOPTSETENCRYPTIONDISABLED, OPT_ID_SRVPREPOSTSCHEDDISABLED,
                OPT_ID_SCHEDRESTRETRDISABLED},
          src);
  closeSection(src);

  header(MSG_OPT_DUMP_GENERAL);
  options(opt, {OPT_ID_ACTIVATEKEY, OPT_ID_AFSBACKUPMNTPNT, OPT_ID_ARCHMC,
                OPT_ID_ARCHSYMLINKASFILE, OPT_ID_ASNODENAME, OPT_ID_AUDITLOGGING,
                OPT_ID_AUDITLOGNAME, OPT_ID_AUTOFSRENAME, OPT_ID_BACKUPREGISTRY,
                OPT_ID_CASESENSITIVEAWARE, OPT_ID_CHANGINGRETRIES, OPT_ID_CLIENTVIEW,
                OPT_ID_CLUSTERDISKSONLY, OPT_ID_CLUSTERNODE, OPT_ID_COLLOCATEBYFILESPEC,
                OPT_ID_COMPRESSALWAYS, OPT_ID_COMPRESSION, OPT_ID_SUBFILEBACKUP,
                OPT_ID_SUBFILECACHEPATH, OPT_ID_SUBFILECACHESIZE,
                OPT_ID_COMMRESTARTDURATION, OPT_ID_COMMRESTARTINTERVAL, OPT_ID_DATEFORMAT,
                OPT_ID_EFSDECRYPT, OPT_ID_DFSBACKUPMNTPNT, OPT_ID_DIRMC,
                OPT_ID_DISKBUFFSIZE, OPT_ID_DISKCACHELOCATION, OPT_ID_EDITOR,
                OPT_ID_ENABLEARCHIVERETENTIONPROTECTION, OPT_ID_ENABLE8DOT3NAMESUPPORT,
                OPT_ID_ENCRYPTKEY, OPT_ID_ENCRYPTIONTYPE, OPT_ID_ERRORLOGMAX,
                OPT_ID_ERRORLOGNAME, OPT_ID_ERRORLOGRETENTION, OPT_ID_EVENTLOGGING,
                OPT_ID_FOLLOWSYMBOLIC, OPT_ID_FRSPRIMARYRESTORE, OPT_ID_GROUPS,
                OPT_ID_GUITREEVIEWAFTERBACKUP, OPT_ID_HSMREPARSETAG, OPT_ID_INCRTHRESHOLD,
                OPT_ID_LANGUAGE, OPT_ID_LARGECOMMBUFFERS, OPT_ID_MAKESPARSEFILE,
                OPT_ID_MAXCMDRETRIES, OPT_ID_MEMORYEFFICIENTBACKUP, OPT_ID_NASNODENAME,
                OPT_ID_NFSTIMEOUT, OPT_ID_NODENAME, OPT_ID_NUMBERFORMAT,
                OPT_ID_NWIGNORECOMPRESSBIT, OPT_ID_NWEXITNLMPROMPT, OPT_ID_OPTIONFORMAT,
                OPT_ID_PASSWORDACCESS, OPT_ID_REPLACE, OPT_ID_RESETARCHIVEATTRIBUTE,
                OPT_ID_RESOURCEUTILIZATION, OPT_ID_SCHEDLOGMAX, OPT_ID_SCROLLLINES,
                OPT_ID_SCROLLPROMPT, OPT_ID_SERVERNAME, OPT_ID_SESSIONINITIATION,
                OPT_ID_SKIPACL, OPT_ID_SKIPACLUPDATECHECK, OPT_ID_SKIPNTPERMISSIONS,
                OPT_ID_SKIPNTSECURITYCRC, OPT_ID_SUBDIR, OPT_ID_TIMEFORMAT,
                OPT_ID_TAPEPROMPT, OPT_ID_TRACEMAX, OPT_ID_TRACESEGSIZE,
                OPT_ID_TXNBYTELIMIT, OPT_ID_USEDIRECTORY, OPT_ID_USERS},
          src);
  // One of the two names appears, never both, and the chosen id also decides whose source and
  // override flag the line shows.
  bool quiet = opt->v.verbose == 0;
  optDumpOptionLine(opt, quiet ? OPT_ID_QUIET : OPT_ID_VERBOSE,
                    quiet ? "Quiet" : "Verbose", src);
  label("qs_dir", host::toUtf8(opt->optionsDir));
  closeSection(src);

  header(MSG_OPT_DUMP_DOMAINS);
  label("fileSpaceList", "not specified");
  optDumpDomains(opt);
  closeSection(src);

  header(MSG_OPT_DUMP_HSM);
  options(opt, {OPT_ID_CHECKFORORPHANS, OPT_ID_CHECKTHRESHOLDS, OPT_ID_DEFAULTSERVER,
                OPT_ID_ERRORPROG, OPT_ID_FAILOVERDISABLED, OPT_ID_KERNELMESSAGES,
                OPT_ID_MAXRECALLDAEMONS, OPT_ID_MAXRECONCILEPROC, OPT_ID_MAXTHRESHOLDPROC,
                OPT_ID_MINRECALLDAEMONS, OPT_ID_MIGFILEEXPIRATION, OPT_ID_MIGRATESERVER,
                OPT_ID_MINMIGFILESIZE, OPT_ID_MAXMIGRATORS, OPT_ID_MAXCANDPROCS,
                OPT_ID_STREAMSEQ, OPT_ID_OVERLAPRECALL, OPT_ID_RECONCILEINTERVAL,
                OPT_ID_CANDIDATESINTERVAL, OPT_ID_RESTOREMIGSTATE, OPT_ID_SKIPMIGRATED},
          src);
  closeSection(src);

  header(MSG_OPT_DUMP_WEB);
  options(opt, {OPT_ID_HTTPPORT}, src);
  // Two numbers sit under one id, so each is read here and printed on its own line under the same
  // name.
  optDumpOptionLine(opt, OPT_ID_WEBPORTS, national(opt->v.webports[0]).c_str(), src);
  optDumpOptionLine(opt, OPT_ID_WEBPORTS, national(opt->v.webports[1]).c_str(), src);
  // The services are bits: 3 prints both lines, 0 prints none.
  if (opt->v.managedservices & 1) optDumpOptionLine(opt, OPT_ID_MANAGEDSERVICES, "schedule", src);
  if (opt->v.managedservices & 2)
    optDumpOptionLine(opt, OPT_ID_MANAGEDSERVICES, "web client", src);
  options(opt, {OPT_ID_TCPCADADDRESS, OPT_ID_PRESERVELASTACCESSDATE}, src);
  closeSection(src);

  header(MSG_OPT_DUMP_REMOTE);
  if (opt->v.revokeremoteaccess == 0) emit("   NONE\n");
  for (int bit = 0; bit < 16; ++bit)
    if (opt->v.revokeremoteaccess & (1u << bit))
      label("access auth", std::to_string(1u << bit));
  closeSection(src);

  header(MSG_OPT_DUMP_LANFREE);
  options(opt, {OPT_ID_ENABLELANFREE, OPT_ID_LANFREETCPSERVERADDRESS}, src);
  // The method and its port are listed only when LAN-free is enabled.
  if (opt->v.enablelanfree) {
    int lm = opt->v.lanfreecommmethod;
    optDumpOptionLine(opt, OPT_ID_LANFREECOMMMETHOD,
                      host::toUtf8(optCommMethodName(true, lm)).c_str(), src);
    if (lm == 1 || lm == 6) options(opt, {OPT_ID_LANFREETCPPORT}, src);
    if (lm == 3) options(opt, {OPT_ID_LANFREESHMPORT}, src);
  }
  closeSection(src);

  header(MSG_OPT_DUMP_SNAPSHOT);
  options(opt, {OPT_ID_SNAPSHOTPOLICY, OPT_ID_PRESNAPSHOTCMD, OPT_ID_POSTSNAPSHOTCMD,
                OPT_ID_SNAPSHOTCACHESIZE, OPT_ID_SNAPSHOTCACHELOCATION,
                OPT_ID_SNAPSHOTFSIDLERETRIES, OPT_ID_SNAPSHOTFSIDLEWAIT},
          src);
  // These fields lie beside the option values and are printed under labels, so they show no source
  // column. The unit stands on a line of its own, apart from the number.
  label("SNAPSHOTFSIDLEWAITMIN", national(opt->idleWaitSecond));
  label("fsIdleWaitUnit", unitText(opt->idleWaitUnit));
  label("fsIdleWaitMinUnit", unitText(opt->idleWaitSecondUnit));
  label("bSetfsIdleWaitMin", opt->idleWaitSecondGiven ? "Yes" : "No");
  options(opt, {OPT_ID_SRVPREPOSTSNAPDISABLED, OPT_ID_IMAGEGAPSIZE}, src);
  label("imageGapSizeUnit", unitText(static_cast<uint32_t>(opt->imageGapUnit)));
  label("bSetImageGapSize", opt->imageGapGiven ? "Yes" : "No");
  label("srvPrePostSnapDisabled", opt->v.srvprepostsnapdisabled ? "Yes" : "No");
  closeSection(src);
  options(opt, {OPT_ID_SNAPSHOTPROVIDERFS, OPT_ID_SNAPSHOTPROVIDERIMAGE}, src);
  // From here on space management counts as showing sources, so the last line has its columns and
  // trace output stays on.
  if (opt->clientType == ctCLSpaceMGT) src = 1;
  options(opt, {OPT_ID_DISABLENQR}, src);
  // At this point 0 means that trace output was off when the dump began, so it is switched off
  // again.
  if (src) {
    trPrintClasses();
    trPrintTestFlags();
  } else {
    trDisableOutput();
  }
}
