/*
 * Prepares and supports a VSS backup around its requestor: creates it, checks the snapshot
 * plug-in, the volumes and the remote node, looks up the policy class, and builds the
 * post-snapshot command and the group and document entries. The plug-in and remote checks keep a
 * success in the requestor, so later calls answer from there, while a failure is not kept and the
 * next call tries again. The post-snapshot command is made by one function and run by another, and
 * an empty command means that there is nothing to run. The documents all enter their list through
 * one helper that refuses duplicates.
 */
#include "vss/backup/entry_points.h"

#include <cstring>
#include <memory>
#include <new>

#include "backup/txn/group_leader.h"
#include "common/nls/msg_numbers.h"
#include "common/trace/trace_print.h"
#include "common/string/str_funcs.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "host/process.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "operation/objsets/obj_enum.h"
#include "options/policy_set.h"
#include "platform/os_util.h"
#include "platform/pi_format.h"
#include "platform/pi_registry.h"
#include "session/c2c/c2c_session.h"
#include "session/c2c/ic_reply_collect.h"
#include "session/c2c/ic_reply_records.h"
#include "session/core/sess.h"
#include "trace/verb_codes.h"
#include "vss/backup/local_backups.h"
#include "vss/records/vss_request.h"
#include "vss/requestor/vss_report.h"
#include "vss/requestor/vss_requestor.h"

namespace {

constexpr int32_t kEpSystemObjectType = 0x4000000;
constexpr uint8_t kEpGroupObjType = 20;
// The kind of the documents' file entries.
constexpr uint8_t kDocumentKind = 22;
// The application query of the remote agent that answers its staging path.
constexpr uint8_t kQueryAppType = 3, kQueryStagingPath = 3;
// The program of the Exchange integrity check, in the installation path.
constexpr char16_t kIntegrityCheckProgram[] = u"vovivazo.exe";
// Compared in full and with regard to case, unlike the plug-in and document names, which go
// through epSameNoCase.
constexpr char16_t kExchangeWriter[] = u"Microsoft Exchange Writer";

// Folds only the letters a to z, by taking 32 from the code (97 for "a" becomes 65 for "A"), so
// the result does not depend on a locale. Accented letters that differ in case count as different.
// The lengths are compared first, which keeps the index within both views.
bool epSameNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool absoluteWithoutDotDot(std::u16string_view p) {
  const bool drive = p.size() >= 3 && ((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z')) &&
                     p[1] == u':' && p[2] == u'\\';
  const bool unc = p.size() >= 3 && p[0] == u'\\' && p[1] == u'\\' && p[2] != u'\\';
  if (!drive && !unc) return false;
  size_t from = 0;
  for (;;) {
    // Both slashes separate parts, so C:\a/../b is refused as well. The empty parts made by
    // leading or doubled separators do no harm.
    const size_t at = p.find_first_of(u"\\/", from);
    const std::u16string_view part = p.substr(from, at == std::u16string_view::npos ? std::u16string_view::npos : at - from);
    // Tested before the end of the path is, so that a last part of ".." as in C:\a\.. is caught
    // too.
    if (part == u"..") return false;
    if (at == std::u16string_view::npos) return true;
    from = at + 1;
  }
}

// The requestor fills both a directory and a name, so both buffers are needed although the name is
// dropped. Going through c_str() cuts the result at its terminator; without that it would stay
// 8192 chars long. A failure is not passed on but gives an empty string.
std::u16string documentDir(VssRequestor* requestor) {
  std::u16string dir(8192, u'\0'), name(8192, u'\0');
  if (requestor->getBackupDocumentDir(dir.data(), name.data()) != RC_OK) return u"";
  return std::u16string(dir.c_str());
}

// Looks through the whole list before adding, so asking for the same document again is a success
// that changes nothing.
int addDocument(const char* fn, VssRequestor* requestor, qsLinkedList* documents, const std::u16string& file) {
  if (requestor == nullptr || documents == nullptr) return RC_INVALID_PARM;
  for (qsListNode* n = documents->getNext(documents, nullptr); n != nullptr; n = documents->getNext(documents, n)) {
    const auto* e = static_cast<const objEnumObjEntry*>(documents->getData(documents, n));
    // Only the file pattern is compared, not the directory or the kind: an entry with the same
    // name but another directory also counts as there.
    if (e != nullptr && e->filePattern != nullptr && epSameNoCase(e->filePattern, file)) return RC_OK;
  }
  const std::u16string dir = documentDir(requestor);
  objEnumObjEntry* e = objEnumNewObjEntry(0, kDocumentKind, dir.c_str(), file.c_str(), u"");
  // Once addLast has taken the entry it stays with the list. If the list could not take it, it is
  // freed here, since nothing else would hold it.
  if (e == nullptr || documents->addLast(documents, e) == nullptr) {
    if (e != nullptr) objEnumFreeObjEntry(e);
    VSS_REPORT(fn, RC_NO_MEMORY, "No memory to allocate file enumeration");
    return RC_NO_MEMORY;
  }
  TRACE(TR_VSS, "%s(): file %s\\%s added for backup.\n", fn, vssU8(dir).c_str(), vssU8(file).c_str());
  return RC_OK;
}

}  // namespace

int vssInitRequestor(VssRequestor** requestor, int usage) {
  if (requestor == nullptr) return RC_INVALID_PARM;
  *requestor = nullptr;
  // Success with a null requestor: the caller has to look at the pointer as well as the code.
  // vssCheckPlugin and vssCheckRemote answer RC_OK for such a null, whereas other functions here
  // treat it as an invalid argument.
  if (usage == 4 && TF_VSSNOWRITER.set) {
    TRACE(TR_VSS, "%s(): disable writer participation based on test flag.\n", "vssInitRequestor");
    return RC_OK;
  }
  *requestor = new (std::nothrow) VssRequestor();
  if (*requestor == nullptr) return RC_NO_MEMORY;
  (*requestor)->requestorKind = 2;
  return RC_OK;
}

int vssGetAuditListDir(VssRequestor* requestor, std::u16string* dir) {
  if (requestor == nullptr || dir == nullptr) {
    TRACE(TR_VSS, "%s(): Invalid input parameters: vssRequestorP=%p , auditListDir=%p. \n", "vssGetAuditListDir",
          static_cast<void*>(requestor), static_cast<void*>(dir));
    return RC_INVALID_PARM;
  }
  // Cleared first, so that nothing the caller had in it survives. An empty result with RC_OK means
  // either that neither condition held or that the directory could not be had.
  dir->clear();
  if (vssSkipLocalPolicy() || requestor->importMode) *dir = documentDir(requestor);
  return RC_OK;
}

// Loads the plug-ins and searches the registered snapshot ones for the one needed. Only a hit is
// remembered in snapshotPluginChecked.
int vssCheckPlugin(VssRequestor* requestor) {
  static const char kFn[] = "vssCheckPlugin";
  if (requestor == nullptr || requestor->snapshotPluginChecked) return RC_OK;
  PiLoadPlugins();
  const PiRegistry* reg = PiGetRegistry();
  uint16_t handles[256] = {};
  // Without a registry the count is 0, the loop does not run and the plug-in is reported as not
  // registered.
  const int count = reg != nullptr ? PiGetHandlesByType(reg, 0, PI_TYPE_SNAPSHOT, handles) : 0;
  TRACE(TR_VSS, "%s(): found '%d' plugins of type PI_TYPE_SNAPSHOT\n", kFn, count);
  // Bounded by the array as well as by the count, so a count above 256 cannot lead to a read past
  // the handles. A plug-in whose information cannot be read is passed over and does not end the
  // search.
  for (int i = 0; i < count && i < 256; ++i) {
    auto info = std::make_unique<piAppInfo>();
    if (PiGetAppInfo(reg, handles[i], info.get()) != 1) continue;
    TRACE(TR_VSS, "%s(): found snapshot plugin '%s'\n", kFn, vssU8(info->name).c_str());
    // Either match is enough, the plug-in's own name or the name of its library file.
    if (epSameNoCase(info->name, kVssSnapshotPluginName) || epSameNoCase(info->libraryFile, kVssSnapshotPluginFile)) {
      TRACE(TR_VSS, "%s(): found zuraz plugin version '%d.%d.%d.%d'\n", kFn, info->version, info->release,
            info->level, info->modLevel);
      requestor->snapshotPluginChecked = 1;
      return RC_OK;
    }
  }
  VSS_REPORT(kFn, RC_VSS_NO_SNAPSHOT_PLUGIN, "The snapshot plug-in '%s' is not registered",
             vssU8(kVssSnapshotPluginFile).c_str());
  return RC_VSS_NO_SNAPSHOT_PLUGIN;
}

// Stops at the first volume that fails, so later volumes are not checked and at most one is
// reported. An empty list is a success.
int vssCheckVolumeSupport(VssRequestor* requestor, const std::vector<std::u16string>& volumes) {
  if (requestor == nullptr) return RC_INVALID_PARM;
  for (const std::u16string& v : volumes) {
    const int rc = requestor->isVolumeSupported(v.c_str());
    // A volume without a provider is an expected outcome and gets a message of its own that names
    // the volume; any other code is reported as unexpected.
    if (rc == RC_VSS_NO_PROVIDER) {
      trNlLogPrintf(__FILE__, __LINE__, TR_VSS, MSG_VSS_VOLUME_NOT_SUPPORTED, vssU8(v).c_str());
      return rc;
    }
    if (rc != RC_OK) {
      VSS_REPORT("vssCheckVolumeSupport", rc, "isVolumeSupported() returned unexpected error for volume '%s'",
                 vssU8(v).c_str());
      return rc;
    }
  }
  return RC_OK;
}

// The reply comes from another machine, so the field is measured within its own bounds and its
// content checked before anything is copied. path is written only on success and otherwise keeps
// what it held.
int vssRemoteStagingPath(const icQryAppReply& reply, std::u16string* path) {
  if (path == nullptr) return RC_INVALID_PARM;
  const qsChar* field = reply.appHome;
  size_t n = 0;
  while (n < kIcAppHomeChars && field[n] != 0) ++n;
  // A count equal to the field's size means that no terminator was found, and 0 means an empty
  // field. Neither gives a path.
  if (n == 0 || n == kIcAppHomeChars) return RC_INVALID_PARM;
  const std::u16string_view p(field, n);
  if (!absoluteWithoutDotDot(p)) return RC_INVALID_PARM;
  *path = std::u16string(p);
  return RC_OK;
}

// Opens a session to the remote node, asks for its staging path, checks the answer and keeps it.
// The session is ended on every path after it was opened.
int vssCheckRemote(VssRequestor* requestor, int offload, const qsChar* remoteName, const qsChar* remoteAddress,
                   const qsChar* remotePort, Sess* sess, optStruct* options, std::u16string* stagingPath) {
  static const char kFn[] = "vssCheckRemote";
  // stagingPath is left untouched here, so a caller without an offload must not expect a value in
  // it.
  if (!offload || requestor == nullptr) return RC_OK;
  // A check that succeeded before is answered from remoteDir without a new session. The other
  // arguments are not looked at, and a null stagingPath is allowed in this case.
  if (requestor->remoteChecked) {
    if (stagingPath != nullptr) *stagingPath = requestor->remoteDir;
    return RC_OK;
  }
  if (remoteName == nullptr || remoteAddress == nullptr || remotePort == nullptr || sess == nullptr ||
      stagingPath == nullptr) {
    VSS_REPORT(kFn, RC_INVALID_PARM, "An invalid parameter was passed");
    return RC_INVALID_PARM;
  }
  const qsChar* given = sessGetString(sess, sessAttrId::node);
  const qsChar* node = given != nullptr ? given : u"";
  TRACE(TR_VSS, "%s(): Checking availability of remote node\n   name '%s' address '%s' port '%s' node '%s'\n", kFn,
        vssU8(remoteName).c_str(), vssU8(remoteAddress).c_str(), vssU8(remotePort).c_str(), vssU8(node).c_str());
  C2C c2c;
  uint16_t handle = 0;
  int rc = c2c.C2CInitSession(&handle, node, nullptr, remoteName, remoteAddress, remotePort, options, nullptr);
  // No session was opened, so this path returns without C2CEndSession; the later failures have to
  // call it.
  if (rc != RC_OK) {
    if (rc == RC_C2C_NODE_NOT_AUTHORIZED) trNlLogPrintf(__FILE__, __LINE__, TR_VSS, MSG_C2C_NODE_REFUSED, vssU8(node).c_str(), vssU8(remoteName).c_str());
    else
      trNlLogPrintf(__FILE__, __LINE__, TR_VSS, MSG_C2C_NO_SESSION, vssU8(node).c_str(), vssU8(remoteName).c_str(), vssU8(remoteAddress).c_str(),
                   vssU8(remotePort).c_str(), rc);
    return rc;
  }
  const icQryAppRequest query{kQueryAppType, kQueryStagingPath, 0};
  rc = icQryAppSend(&c2c, handle, &query);
  if (rc != RC_OK) {
    VSS_REPORT(kFn, rc, "Error sending verb to query application.");
    c2c.C2CEndSession(handle);
    return rc;
  }
  icRespEntry entries[2] = {};
  entries[0].handle = handle;
  // Success has to hold at three levels in turn: the exchange as a whole, this entry's rc, and the
  // agentRC inside the reply. The path is read only when all three are RC_OK.
  rc = icGetResp(&c2c, VB_icQryApp, 0, kQueryAppType, entries);
  if (rc == RC_OK) rc = entries[0].rc;
  if (rc == RC_OK) {
    const auto* reply = static_cast<const icQryAppReply*>(entries[0].replyData);
    if (reply == nullptr) rc = RC_PROTOCOL_VIOLATION;
    else if (reply->agentRC != 0) rc = reply->agentRC;
    else if (vssRemoteStagingPath(*reply, stagingPath) != RC_OK) {
      rc = RC_INVALID_PARM;
      VSS_REPORT(kFn, rc, "The remote staging path is not an absolute path of its own");
    }
  }
  // RC_INVALID_PARM is left out because a refused path was already reported above with a more
  // exact text.
  if (rc != RC_OK && rc != RC_INVALID_PARM) VSS_REPORT(kFn, rc, "Error getting resposne to query application.");
  // The reply lies in the entries, so they can be freed only now, after the path was copied into
  // stagingPath.
  icFreeRespEntries(entries);
  c2c.C2CEndSession(handle);
  if (rc != RC_OK) return rc;
  // Kept only after a full success. The path is stored before the flag that lets later calls rely
  // on it.
  requestor->remoteDir = *stagingPath;
  requestor->remoteChecked = 1;
  return RC_OK;
}

// Tries the named class first and falls back to the default one. destination is used only in
// messages and traces, and the three results are written only when RC_OK is returned.
int GetPolicyInfo(PolicySetObj* policySet, const qsChar* name, uint32_t* mgmtClass, uint32_t* copyGroup,
                  uint16_t* versions, const char* destination) {
  static const char kFn[] = "GetPolicyInfo";
  if (policySet == nullptr || mgmtClass == nullptr || copyGroup == nullptr || versions == nullptr) return RC_INVALID_PARM;
  const char* dest = destination != nullptr ? destination : "UNKNOWN";
  psMgmtClass* mc = nullptr;
  // A null or empty name goes straight to the default class, without the message that a name which
  // cannot be used brings.
  if (name != nullptr && name[0] != 0) {
    mc = policySet->findByName(policySet, name, nullptr);
    if (mc == nullptr) {
      TRACE(TR_VSS, "%s(): invalid management class '%s', mc not found.\n", kFn, vssU8(name).c_str());
      trNlLogPrintf(__FILE__, __LINE__, TR_VSS, MSG_VSS_CLASS_NOT_USABLE, vssU8(name).c_str(), dest);
    } else if (mc->backupCG == nullptr) {
      TRACE(TR_VSS, "%s(): invalid management class '%s', no copy group.\n", kFn, vssU8(name).c_str());
      trNlLogPrintf(__FILE__, __LINE__, TR_VSS, MSG_VSS_CLASS_NOT_USABLE, vssU8(name).c_str(), dest);
      // Forgetting the class sends one without a copy group down the same way as one that was not
      // found.
      mc = nullptr;
    }
  }
  if (mc == nullptr) {
    mc = psDefaultClass(policySet);
    // The copy group is read further down without another test, so a default class that lacks one
    // has to end the lookup here.
    if (mc == nullptr || mc->backupCG == nullptr) {
      TRACE(TR_VSS, "%s() Default management class '%s' doesn't have backup copygroup\n", kFn,
            mc != nullptr ? vssU8(mc->name).c_str() : "");
      return RC_NO_BACKUP_CG;
    }
  }
  TRACE(TR_VSS, "%s() using management class '%s' for backup destination '%s'\n", kFn, vssU8(mc->name).c_str(), dest);
  *mgmtClass = mc->number;
  *copyGroup = mc->backupCG->number;
  *versions = static_cast<uint16_t>(mc->backupCG->versionsExist);
  return RC_OK;
}

// On success the command holds either two words, the program and the audit list, or none at all
// when no check is wanted. It must be empty on entry, since the words are appended and the first
// one is taken as the program.
int GetPostSnapshotCommand(const qsChar* auditList, std::vector<std::u16string>* command, const qsChar* caption,
                           std::u16string* text, const qsChar* writerName, int32_t options) {
  static const char kFn[] = "GetPostSnapshotCommand";
  if (command == nullptr || !command->empty() || auditList == nullptr) {
    VSS_REPORT(kFn, RC_INVALID_PARM, "Invalid parameter passed.");
    return RC_INVALID_PARM;
  }
  if (writerName == nullptr || std::u16string_view(writerName) != kExchangeWriter) return RC_OK;
  if ((options & VSS_REQUEST_OPT_POST_SNAPSHOT_CHECK) == 0) {
    TRACE(TR_VSS, "%s(): skipping Exchange integrity check for storage group '%s'\n", kFn, vssU8(caption).c_str());
    return RC_OK;
  }
  qsChar install[8192] = {};
  if (psGetInstallPath(1, install, 8192) != 1) {
    VSS_REPORT(kFn, RC_INVALID_PARM, "Unable to obtain environment variable for install path.");
    return RC_INVALID_PARM;
  }
  command->push_back(std::u16string(install) + kIntegrityCheckProgram);
  command->push_back(auditList);
  if (text != nullptr && caption != nullptr && caption[0] != 0)
    *text = u"Exchange integrity check for storage group '" + std::u16string(caption) + u"'             ";
  TRACE(TR_VSS, "%s(): built system post anapshot command '%s' '%s'\n", kFn, vssU8((*command)[0]).c_str(),
        vssU8((*command)[1]).c_str());
  return RC_OK;
}

// Each word goes to the process as an argument of its own, so a blank in a path does not split it.
// text is only traced, and an empty command counts as success.
int vssRunPostSnapshotCommand(const std::vector<std::u16string>& command, const std::u16string& text) {
  if (command.empty()) return RC_OK;
  TRACE(TR_VSS, "%s\n", vssU8(text).c_str());
  std::vector<std::string> argv;
  for (const std::u16string& a : command) {
    std::string path;
    // Client names of files become their Linux paths; other words stay.
    if (host::volumes().toLinux(a, &path) != 0) path = host::toUtf8(a);
    argv.push_back(path);
  }
  int status = 0;
  const uint32_t rc = host::runProcess(argv, &status, nullptr);
  // If the process could not be run, its status means nothing and the start's code is returned
  // instead. Both come back through the same int, so the caller only learns whether the result is
  // 0.
  if (rc != 0) return static_cast<int>(rc);
  return status;
}

// Builds a file spec for the documents' group, has the server create the group leader under
// parent, and leaves the new object's id in memberId.
int CreateXmlGroupLeader(VssRequestor* requestor, const qsChar* fsName, Sess* sess, uint32_t fsId, uint64_t parent,
                         const Attrib* attrib, uint64_t* memberId) {
  static const char kFn[] = "CreateXmlGroupLeader";
  if (requestor == nullptr || fsName == nullptr || sess == nullptr || attrib == nullptr || memberId == nullptr)
    return RC_INVALID_PARM;
  std::u16string unc(8192, u'\0');
  requestor->getStagingDirUnc(unc.data());
  // Cut at the terminator of the 8192-char buffer, with one backslash put in front as the start of
  // the low-level name. A staging directory \\srv\docs therefore gives three leading backslashes.
  const std::u16string ll = u"\\" + std::u16string(unc.c_str());
  fileSpec* spec = fmNewFileSpec(fsName, u"\\VSS_METADATA", ll.c_str());
  if (spec == nullptr) {
    VSS_REPORT(kFn, RC_NO_MEMORY, "No memory to allocate file spec");
    return RC_NO_MEMORY;
  }
  fmSetFsID(spec, fsId);
  fmSetGroupFlag(spec, 1);
  fmSetSystemObjectType(spec, kEpSystemObjectType);
  spec->bIsFSCaseSensitive = 1;
  // The 64-bit parent id is handed over as its high and low halves: 0x100000005 becomes 1 and 5,
  // which the trace below prints as 1.5.
  const int rc = baCreateGroupLeader(sess, spec, attrib, static_cast<uint32_t>(parent >> 32),
                                     static_cast<uint32_t>(parent), memberId, kEpGroupObjType);
  // Freed before rc is looked at, so success and failure both give the spec back.
  fmDeleteFileSpec(spec);
  if (rc != RC_OK) {
    VSS_REPORT(kFn, rc, "baCreateGroupLeader () for request '%s' returned '%d'", vssU8(fsName).c_str(), rc);
    return rc;
  }
  TRACE(TR_VSS, "%s(): - created XML group leader '%s' objId='%u.%u' parent='%u.%u'\n", kFn, vssU8(ll).c_str(),
        static_cast<unsigned>(*memberId >> 32), static_cast<unsigned>(*memberId), static_cast<unsigned>(parent >> 32),
        static_cast<unsigned>(parent));
  return RC_OK;
}

int AddBackupXmlDocument(VssRequestor* requestor, qsLinkedList* documents) {
  return addDocument("AddBackupXmlDocument", requestor, documents, kVssBackupDocumentName);
}

int AddWriterXmlDocument(const qsChar* writerName, VssRequestor* requestor, qsLinkedList* documents) {
  // Tested here because the name is turned into a string before addDocument runs, and a string
  // cannot be made from a null pointer. The other two arguments are checked by addDocument.
  if (writerName == nullptr) return RC_INVALID_PARM;
  return addDocument("AddWriterXmlDocument", requestor, documents, std::u16string(writerName) + u".xml");
}

int AddAsrFiles(VssRequestor* requestor, qsLinkedList* documents) {
  return addDocument("AddAsrFiles", requestor, documents, u"qlnvolmap.txt");
}

int vssGroupInitializeAttribs(Attrib* attrib, const qsDate& date, uint8_t destination, int32_t selectable) {
  if (attrib == nullptr) {
    TRACE(TR_VSS, "%s(): invalid attrib struct.\n", "vssGroupInitializeAttribs");
    return RC_INVALID_PARM;
  }
  // Any nonzero selectable counts as yes: 5 sets the same flags as 1.
  return vssGroupBlockToAttrib(date, destination, vssGroupCreatedFlags(selectable != 0), attrib);
}
