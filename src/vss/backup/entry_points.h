// The small functions through which the GUI and the backup engine reach the
// requestor during a VSS backup, and the helpers the system-state backup
// calls: the checks of the snapshot plug-in, the volumes and the remote node
// of an offload, the class lookup, the post-snapshot command, the
// backup-documents member, the document files and the group block.
//
// Failures are reported as message 5250 unless another number is named.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/nls/dates.h"
#include "common/string/qschar.h"

class VssRequestor;
struct Attrib;
struct PolicySetObj;
struct Sess;
struct icQryAppReply;
struct qsLinkedList;
struct optStruct;

// The snapshot plug-in a VSS backup needs: "zuraz" named once, loaded as
// the plug-ins are ("pi" + name + ".so").
inline constexpr char16_t kVssSnapshotPluginName[] = u"zuraz";
inline constexpr char16_t kVssSnapshotPluginFile[] = u"pizuraz.so";

// A new requestor made for a backup (usage 1) or a restore (4); for a
// restore with the test flag VSSNOWRITER none (*requestor null). 0; 102.
int vssInitRequestor(VssRequestor** requestor, int usage);

// The backup documents' directory when local snapshot management is off or
// the requestor is in import mode, else empty. 0; 109 for a null argument.
int vssGetAuditListDir(VssRequestor* requestor, std::u16string* dir);

// Once per requestor: 0 when a snapshot plug-in named kVssSnapshotPluginName
// or kVssSnapshotPluginFile (without regard to case) is registered; 4011.
int vssCheckPlugin(VssRequestor* requestor);

// Each volume through the requestor's check: 0; 109 for a null list; 4354
// with message 5257 naming the volume; another code.
int vssCheckVolumeSupport(VssRequestor* requestor, const std::vector<std::u16string>& volumes);

// The staging path a remote agent names in its application answer (the
// application-home field of the reply): it must be terminated within its
// field, absolute (a drive, ":" and "\", or "\\" and a server) and hold no
// ".." part. 0 with the path; 109 for any other answer (nothing given).
int vssRemoteStagingPath(const icQryAppReply& reply, std::u16string* path);

// Offload only (0 at once otherwise, or the kept path when the requestor
// holds one): asks the remote client agent for its staging path over a
// client-to-client session, checks it (vssRemoteStagingPath) and keeps it
// in the requestor. 0; 109 for missing arguments or a refused path; the
// session's, the query's or the agent's code.
int vssCheckRemote(VssRequestor* requestor, int offload, const qsChar* remoteName, const qsChar* remoteAddress,
                   const qsChar* remotePort, Sess* sess, optStruct* options, std::u16string* stagingPath);

// The class of name (empty: the default) with a backup copy group, else
// the default class (message 2714 naming the class and the destination):
// its number, copy-group number and versions. 0; 109; 184 when the default
// class has no backup copy group either.
int GetPolicyInfo(PolicySetObj* policySet, const qsChar* name, uint32_t* mgmtClass, uint32_t* copyGroup,
                  uint16_t* versions, const char* destination);

// The Exchange integrity check run after the snapshot of a storage group:
// for the writer "Microsoft Exchange Writer" (exact) with options bit 0
// set, the program's path and the audit list as an argument vector (run
// without a shell: no name can split or quote it) and, with a caption,
// the text that only goes to the trace. Another writer, or bit 0 clear
// (traced): 0 and no command. 0; 109 for a command already given or no
// installation path.
int GetPostSnapshotCommand(const qsChar* auditList, std::vector<std::u16string>* command, const qsChar* caption,
                           std::u16string* text, const qsChar* writerName, int32_t options);
// Runs the command made above, the process's output to the trace; its exit
// code, or the spawn's failure.
int vssRunPostSnapshotCommand(const std::vector<std::u16string>& command, const std::u16string& text);

// The backup-documents member "\VSS_METADATA" ("\" and the staging
// directory's UNC form) of the component's leader parent. 0; 102; the
// server's code.
int CreateXmlGroupLeader(VssRequestor* requestor, const qsChar* fsName, Sess* sess, uint32_t fsId,
                         uint64_t parent, const Attrib* attrib, uint64_t* memberId);

// One entry of the documents list (objEnumObjEntry, kind 22, the
// backup-document directory) for "QLN_Backup.xml", the writer's ".xml"
// document, or "qlnvolmap.txt", unless one of that name is there (compared
// without regard to case). 0; 102; 109 for null arguments.
int AddBackupXmlDocument(VssRequestor* requestor, qsLinkedList* documents);
int AddWriterXmlDocument(const qsChar* writerName, VssRequestor* requestor, qsLinkedList* documents);
int AddAsrFiles(VssRequestor* requestor, qsLinkedList* documents);

// The VSS group block into the record's dependent part: the requestor's
// backup date, the destination, flags 1 or 0x2001 when selectable. 0; 109
// for a null record.
int vssGroupInitializeAttribs(Attrib* attrib, const qsDate& date, uint8_t destination, int32_t selectable);
