/*
 * Holds the rules that decide which writers and components take part in listing, backup and
 * restore, mostly by comparing writer names, logical paths and usage types. The skip functions
 * answer 1 to leave something out and 0 to keep it, so what no rule covers is kept.
 * QLNVSSRequestMatch compares a requested item with a component record, and the two Create
 * functions append the records at the top of the system-state tree. The functions keep no state
 * between calls, but some answers depend on the active options, test flags and the running system.
 */
#include "vss/writers/vss_writer_rules.h"

#include <cstdio>
#include <vector>

#include "common/string/str_funcs.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "options/ie_list.h"
#include "options/opt_block.h"
#include "platform/clm_checks.h"
#include "platform/os_util.h"
#include "platform/os_version.h"
#include "platform/sys_info.h"
#include "vss/records/vss_request.h"
#include "vss/requestor/vss_report.h"
#include "vss/writers/vss_system_files.h"
#include "vss/writers/vss_writer_components.h"

namespace {

// named() compares the writer names ignoring case, whereas vssGetComponentServerName compares them
// exactly. The last constant is a logical path, not a writer name.
constexpr char16_t kRuleAsr[] = u"ASR Writer";
constexpr char16_t kRuleDfsr[] = u"DFS Replication service writer";
constexpr char16_t kRuleFrs[] = u"frs writer";
constexpr char16_t kRuleExchange[] = u"Microsoft Exchange Writer";
constexpr char16_t kRuleExchangeFaux[] = u"Microsoft Exchange Faux Writer";
constexpr char16_t kRuleSql[] = u"SqlServerWriter";
constexpr char16_t kRuleMsde[] = u"MSDEWriter";
constexpr char16_t kRuleSysvol[] = u"sysvol";

// A null name matches nothing, so callers can pass an optional name without testing it first.
bool named(const qsChar* name, const char16_t* known) {
  return name != nullptr && StriCmp(name, known) == 0;
}

bool beforeVersion6() { return psIsOsVersionAbove5() == 0; }

// "frs writer" or "DFS Replication service writer" with a component whose
// logical path is present and not "sysvol".
bool nonSysvolReplicaComponent(const qsChar* writer, const host::VssComponentInfo* info) {
  if (info == nullptr || !(named(writer, kRuleFrs) || named(writer, kRuleDfsr))) return false;
  return info->logicalPath != nullptr && StriCmp(info->logicalPath, kRuleSysvol) != 0;
}

// Excludes only on a definite answer: without active options, an include-exclude list or an object
// name for the writer, it returns false and the writer stays in. The object name is allocated for
// the caller and freed here after the test.
bool excludedByOption(const qsChar* writer) {
  optStruct* opt = optGetActiveOptions();
  ieListSet* set = opt != nullptr ? mxGetIEListSet(opt) : nullptr;
  if (set == nullptr) return false;
  qsChar* object = clmGetWriterObjName(writer);
  if (object == nullptr) return false;
  const bool excluded = mxIsSystemServiceIncluded(set->fileInExList, object) == 0;
  MEM_FREE(object);
  return excluded;
}

std::string ruleU8(const qsChar* s) { return vssU8(s); }

// sscanf over the text's UTF-8 with a word and up to ten hexadecimal
// fields: the number of fields read. The word's room is the text's, so it
// cannot overflow.
int scanExchangeName(const std::string& text, const char* format) {
  std::vector<char> word(text.size() + 1);
  // The values are thrown away; callers look only at how many fields matched. A format with fewer
  // fields leaves the remaining arguments unused, which sscanf allows.
  unsigned long long g[10];
  return std::sscanf(text.c_str(), format, word.data(), &g[0], &g[1], &g[2], &g[3], &g[4], &g[5],
                     &g[6], &g[7], &g[8], &g[9]);
}

}  // namespace

// Opens the metadata of one writer and reads its identity. On true the caller owns *md and must
// release it; on false *md is null and *identityFailed tells which of the two calls failed.
bool vssExamineWriter(host::IVssBackupComponents* bc, uint32_t index,
                      host::IVssExamineWriterMetadata** md, std::u16string* name,
                      host::VssUsageType* usage, host::HRESULT* hr, bool* identityFailed) {
  *md = nullptr;
  *identityFailed = false;
  host::VSS_ID instance;
  host::IVssExamineWriterMetadata* doc = nullptr;
  *hr = bc->GetWriterMetadata(index, &instance, &doc);
  // A missing document counts as a failure even when the call reported success, so *hr may hold a
  // success code when false is returned.
  if (host::hrFailed(*hr) || doc == nullptr) return false;
  host::VSS_ID inst, id;
  host::BSTR nameB = nullptr;
  *usage = host::kVssUtUndefined;
  host::VssSourceType source = host::kVssStUndefined;
  *hr = doc->GetIdentity(&inst, &id, &nameB, usage, &source);
  *name = nameB != nullptr ? nameB : u"";
  // The name has been copied above, and freeing it before the result is tested covers both
  // outcomes.
  host::sysFreeString(nameB);
  if (host::hrFailed(*hr)) {
    // The document has not been handed to the caller yet, so it must be released here.
    doc->release();
    *identityFailed = true;
    return false;
  }
  *md = doc;
  return true;
}

// Called with info null it judges the writer as a whole, and the replication rule then stays out
// of play; called again with each component's info, it can drop single components of a writer it
// kept. For example, "frs writer" passes as a writer, its component with logical path "sysvol"
// passes too, and one with another path is skipped. A null writer name or an unknown mode skips
// nothing.
int bSkipVssWriter(int mode, const qsChar* writerName, int usage,
                   const host::VssComponentInfo* info, const qsChar* componentLogicalPath,
                   int excludeTested) {
  static const char kFn[] = "bSkipVssWriter";
  if (writerName == nullptr) return 0;
  switch (mode) {
    case VSS_SKIP_LIST_SYSTEM_WRITERS:
      // Of the user-data writers only the Exchange and SQL Server ones get past this block, and
      // with the test flag set not even those. Writers of other usage types go straight to the
      // name rules below.
      if (usage == host::kVssUtUserData) {
        if (TF_VSSDISABLEEXCL.set) return 1;
        if (!named(writerName, kRuleExchange) && !named(writerName, kRuleSql)) return 1;
      }
      if (named(writerName, kRuleMsde) || named(writerName, kRuleAsr)) return 1;
      if (named(writerName, kRuleDfsr) && beforeVersion6()) return 1;
      return nonSysvolReplicaComponent(writerName, info) ? 1 : 0;
    case VSS_SKIP_GATHER_FOR_BACKUP: {
      // excludeTested nonzero means the caller has applied the exclude option already, so it is
      // not consulted again.
      if (!excludeTested && excludedByOption(writerName)) {
        TRACE(TR_VSS, "%s(): writer %s is being excluded by exclude option.\n", kFn,
              ruleU8(writerName).c_str());
        return 1;
      }
      if (named(writerName, kRuleAsr)) return 1;
      if (named(writerName, kRuleDfsr) && beforeVersion6()) return 1;
      if (nonSysvolReplicaComponent(writerName, info)) return 1;
      if (vssTestWriterFilterRejects(usage, writerName)) {
        TRACE(TR_VSS, "%s(): Skipping bootable system state writer '%s'\n", kFn,
              ruleU8(writerName).c_str());
        return 1;
      }
      return 0;
    }
    case VSS_SKIP_RESTORE:
      // This writer is kept for a restore only when running under WinPE; the other two modes skip
      // it regardless.
      if (named(writerName, kRuleAsr) && psRunningWinPE() == 0) return 1;
      if (named(writerName, kRuleDfsr) && beforeVersion6()) return 1;
      // The reverse of the gathering rule: on restore the "sysvol" component of "frs writer" is
      // the one skipped. "DFS Replication service writer" is not covered by this test.
      if (componentLogicalPath != nullptr && named(writerName, kRuleFrs) &&
          StriCmp(componentLogicalPath, kRuleSysvol) == 0)
        return 1;
      return 0;
    default:
      return 0;
  }
}

// Leaves out certain Exchange components by the shape of their full path. It can answer 1 only in
// the gathering phase, for the Exchange writer, for backup types 39 and 40, and when both logical
// path and component name are present and not empty; otherwise the component is kept.
int bSkipVssWritersComponent(int phase, int32_t backupType, const qsChar* writerName,
                             const host::VssComponentInfo* info) {
  static const char kFn[] = "bSkipVssWritersComponent";
  TRACE(TR_VSS, "%s(): Enter, backup type is <%d>.\n", kFn, backupType);
  if (phase != VSS_PHASE_GATHER_WRITER_DATA) {
    TRACE(TR_VSS, "%s(): Enter, case default.\n", kFn);
    return 0;
  }
  TRACE(TR_VSS, "%s(): Enter, case GATHER_WRITER_DATA.\n", kFn);
  int skip = 0;
  if (named(writerName, kRuleExchange) && (backupType == 39 || backupType == 40) &&
      info != nullptr && info->logicalPath != nullptr && info->logicalPath[0] != 0 &&
      info->componentName != nullptr && info->componentName[0] != 0) {
    std::u16string full = std::u16string(info->logicalPath) + u"\\" + info->componentName;
    TRACE(TR_VSS, "%s(): component full path is <%s>\n", kFn, vssU8(full).c_str());
    // Looked for while the backslashes are still there, so that only a whole path element named
    // Replica counts. After the replacement below, a blank inside a name could not be told from a
    // separator.
    const bool replica = full.find(u"\\Replica\\") != std::u16string::npos;
    // %s in the scan formats stops at white space, so a separator has to become a blank for the
    // server name to end there and the next element to be read as hexadecimal groups.
    for (char16_t& c : full)
      if (c == u'\\') c = u' ';
    const std::string text = vssU8(full);
    if (replica) {
      // 11 is the word plus two identifiers of five hexadecimal groups each. For a path ending in
      // Replica, SRV1 and two such identifiers, SRV1 fills the word and the groups give 5 + 5. A
      // name that breaks off earlier gives a smaller count and is kept.
      if (scanExchangeName(text,
                           "Microsoft Exchange Server Microsoft Information Store Replica %s "
                           "%8llx-%4llx-%4llx-%4llx-%12llx %8llx-%4llx-%4llx-%4llx-%12llx") == 11) {
        TRACE(TR_VSS, "%s(): Found replica match, skipping component <%s> for incr/diff backup.\n",
              kFn, text.c_str());
        skip = 1;
      } else {
        TRACE(TR_VSS, "%s(): No replica match\n", kFn);
      }
    } else if (scanExchangeName(text,
                                "Microsoft Exchange Server Microsoft Information Store %s "
                                "%8llx-%4llx-%4llx-%4llx-%12llx %8llx-%4llx-%4llx-%4llx-%12llx") == 11) {
      TRACE(TR_VSS, "%s(): Found match, skipping component <%s> for incr/diff backup.\n", kFn,
            text.c_str());
      skip = 1;
    } else if (scanExchangeName(text,
                                "Microsoft Exchange Server Microsoft Information Store %s "
                                "%8llx-%4llx-%4llx-%4llx-%12llx File") == 6 &&
               StrCmp(info->componentName, u"File") == 0) {
      // Here one identifier is followed by the component "File": the word and five groups make 6.
      // The literal File at the end of the format adds nothing to the count whether it matches or
      // not, which is why the component name is compared separately.
      TRACE(TR_VSS, "%s(): Found match (EX10), skipping component <%s> for incr/diff backup.\n",
            kFn, text.c_str());
      skip = 1;
    } else {
      TRACE(TR_VSS, "%s(): No match\n", kFn);
    }
  }
  TRACE(TR_VSS, "%s(): Exit, retValue(bool) is <%d>\n", kFn, skip);
  return skip;
}

// Decides whether a component record is the one a request names, with a strictness that depends on
// the requested writer. A null pointer argument gives 0, the same answer as no match.
int QLNVSSRequestMatch(const qsChar* logicalPath, const vssComponent_t* component,
                       const qsChar* writerName, int usage, const qsChar* componentName) {
  static const char kFn[] = "QLNVSSRequestMatch";
  TRACE(TR_VSS, "%s(): Entering...\n", kFn);
  if (logicalPath == nullptr || component == nullptr || writerName == nullptr ||
      componentName == nullptr) {
    TRACE(TR_VSS, "%s(): Exit. Error in input parms.\n", kFn);
    return 0;
  }
  // Request strings write "NULL" for an empty logical path, so the record's empty path takes the
  // same form before the comparison.
  const std::u16string compared = component->logicalPath.empty() ? u"NULL" : component->logicalPath;
  TRACE(TR_VSS, "%s: uiUsage=%d, szWriterName='%s', szCompName='%s', szCompLogicalPath='%s'\n", kFn,
        usage, ruleU8(writerName).c_str(), ruleU8(componentName).c_str(),
        ruleU8(logicalPath).c_str());
  TRACE(TR_VSS,
        "%s: vssInfoP->writerName='%s', vssInfoP->componentFullPath='%s', szTempLogicalPath='%s'\n",
        kFn, vssU8(component->writerName).c_str(), vssU8(component->fullPath).c_str(),
        vssU8(compared).c_str());
  const std::u16string writer(writerName), name(componentName), path(logicalPath);
  const bool nameInFullPath = component->fullPath.find(name) != std::u16string::npos;
  const bool sameWriter = StriCmp(component->writerName.c_str(), writerName) == 0;
  bool match = false;
  // A request for the system state as a whole looks at usage alone; neither the component's names
  // nor its paths are compared.
  if (writer == u"SystemState") {
    match = usage == VSS_USAGE_SYSTEM_STATE || usage == VSS_USAGE_SYSTEM_SERVICES;
  } else if (named(writerName, kRuleExchange) || named(writerName, kRuleExchangeFaux)) {
    // Containment is enough for Exchange: a requested path "Store" matches a record whose logical
    // path is "Store\SRV1", provided the requested component name occurs in its full path. The
    // other writers need equal component names and equal logical paths.
    match = sameWriter && nameInFullPath && compared.find(path) != std::u16string::npos;
  } else if (named(writerName, kRuleSql)) {
    match = sameWriter && component->componentName == name && nameInFullPath && compared == path;
  } else {
    match = sameWriter && component->componentName == name && compared == path;
  }
  TRACE(TR_VSS, "%s(): Exit. MATCH = %s\n", kFn, match ? "TRUE" : "FALSE");
  return match ? 1 : 0;
}

namespace {

// Fills a component record that has no writer behind it, hence the text "NULL" for both ids. The
// full path joins logical path and name: "Top" and "SystemState" give "Top\SystemState", which is
// the logical path the Bootable record is created with, one level deeper.
int appendSyntheticComponent(qsLinkedList* list, const char16_t* name, std::u16string caption,
                             const char16_t* logicalPath, uint8_t level, const char* lackText) {
  static const char kFn[] = "vssCreateSyntheticComponent";
  if (list == nullptr) return RC_INVALID_PARM;
  vssComponent_t* c = vssNewComponent();
  if (c == nullptr) {
    VSS_REPORT(kFn, RC_NO_MEMORY, "%s", lackText);
    return RC_NO_MEMORY;
  }
  c->writerName = name;
  c->componentName = name;
  c->caption = std::move(caption);
  c->logicalPath = logicalPath;
  c->fullPath = std::u16string(logicalPath) + u"\\" + name;
  c->writerInstanceId = u"NULL";
  c->writerId = u"NULL";
  // "SystemState" is none of the names the function treats specially, so this yields the local
  // computer's name.
  c->fileServerName = vssGetComponentServerName(u"Top", u"SystemState");
  c->usage = VSS_USAGE_SYSTEM_STATE;
  c->ancestryLevel = level;
  c->selectableForRestore = 1;
  c->isWriterComponent = 0;
  // A record without its file list is unusable and treated like a failed append. In both cases the
  // record is not in the list and must be freed here.
  if (c->fileList.get() == nullptr || list->addLast(list, c) == nullptr) {
    vssFreeComponent(c);
    VSS_REPORT(kFn, RC_NO_MEMORY, "%s", lackText);
    return RC_NO_MEMORY;
  }
  return 0;
}

}  // namespace

int CreateSystemStateComponent(qsLinkedList* list) {
  return appendSyntheticComponent(list, u"SystemState", u"System State", u"Top", 1,
                                  "No memory to allocate link lists.");
}

int CreateBootableSystemComponent(qsLinkedList* list) {
  return appendSyntheticComponent(list, u"Bootable", vssBootableCaption(), u"Top\\SystemState", 2,
                                  "No memory to allocate vss component.");
}

// Finds the server a component belongs to from its logical path where the writer puts one there,
// and falls back to the local computer's name otherwise. Null arguments count as empty.
std::u16string vssGetComponentServerName(const qsChar* logicalPath, const qsChar* writerName) {
  const std::u16string path = logicalPath != nullptr ? logicalPath : u"";
  const std::u16string writer = writerName != nullptr ? writerName : u"";
  if (writer == kRuleExchange || writer == kRuleExchangeFaux) {
    std::vector<std::u16string> parts;
    size_t at = 0;
    // Splits at each backslash; the text after the last one forms the final part, so "A\B\C" gives
    // three parts and an empty path gives one empty part.
    for (;;) {
      const size_t end = path.find(u'\\', at);
      parts.push_back(path.substr(at, end == std::u16string::npos ? std::u16string::npos : end - at));
      if (end == std::u16string::npos) break;
      at = end + 1;
    }
    // The server is the third part, or the fourth when the third is Replica: "X\Y\srv1" gives
    // "SRV1" and "X\Y\Replica\srv2" gives "SRV2". With fewer than three parts the local computer's
    // name is used.
    if (parts.size() >= 3) {
      std::u16string server = parts[2];
      if (StriCmp(server.c_str(), u"Replica") == 0 && parts.size() >= 4) server = parts[3];
      StrUpr(server.data());
      return server;
    }
  } else if (writer == kRuleMsde && !path.empty()) {
    return path;
  } else if (writer == kRuleSql && !path.empty()) {
    // Keeps what precedes the first backslash: "HOST\INST" gives "HOST". Without a backslash find
    // returns npos and the whole path is taken.
    return path.substr(0, path.find(u'\\'));
  }
  // Room for 15 characters and the terminator, zeroed so that the text is terminated even if
  // nothing is written to it.
  qsChar computer[16] = {};
  psGetComputerName(computer);
  return computer;
}

// Ignores case and gives 0 for null, both through named(). "Microsoft Exchange Faux Writer" does
// not count here, although the matching and server-name functions treat it like the Exchange
// writer.
int isAppWriter(const qsChar* writerName) {
  return named(writerName, kRuleExchange) || named(writerName, kRuleSql) ||
                 named(writerName, kRuleMsde)
             ? 1
             : 0;
}
