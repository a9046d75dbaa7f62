// The records of VSS backups: a request (the system state, the system
// services or one writer's component) with the components that make it
// up, the group nodes that find a component's parent group, the file
// entries of the components' lists, and the attribute block every VSS
// group leader and member carries to the server.
//
// Ownership: a request owns its name, its components and, until it hands
// them over, its volume list; a component owns its strings, its volume
// names, its restore files and, until it hands them over, its file and
// exclude lists. A list handed over (vssTakeVolumeList, vssTakeFileList,
// vssTakeExcludeList) belongs to the taker alone, so every list has one
// owner that frees it once. The lists of references (documentObjects,
// objectList) never own their records. The free functions below are the
// element free functions of the lists that hold these records.
//
// Thread-safety: none; a request belongs to its requestor's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/nls/dates.h"
#include "common/string/qschar.h"
#include "common/util/linked_list.h"
#include "fileio/attrib/attrib.h"

// Backup destinations as bits (vssRequest::backupDest), and the index of
// one destination (1 local, 2 server) in the two-slot fields.
enum : uint8_t {
  VSS_DEST_LOCAL = 1,   // the local snapshot repository ("LOCAL")
  VSS_DEST_SERVER = 2,  // the server
  VSS_DEST_BOTH = 3,
};

// What a component is (vssComponent_t::usage).
enum : uint8_t {
  VSS_USAGE_SYSTEM_STATE = 1,     // bootable system state
  VSS_USAGE_SYSTEM_SERVICES = 2,  // moved under "Top\SystemState", then 1
  VSS_USAGE_APPLICATION = 3,      // an application writer's component
};

// A server object id as the records keep it: the low 32-bit half first.
struct vssObjectId {
  uint32_t lo = 0;
  uint32_t hi = 0;
  uint64_t value() const { return (static_cast<uint64_t>(hi) << 32) | lo; }
  static vssObjectId of(uint64_t id) { return {static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32)}; }
  bool operator==(const vssObjectId&) const = default;
};

// An owning list of objEnumObjEntry records (operation/objsets/obj_enum.h):
// destroys the list and its entries unless released.
class vssFileList {
 public:
  vssFileList() = default;
  ~vssFileList() { reset(); }
  vssFileList(vssFileList&& o) noexcept : list_(o.release()) {}
  vssFileList& operator=(vssFileList&& o) noexcept;
  vssFileList(const vssFileList&) = delete;
  vssFileList& operator=(const vssFileList&) = delete;
  // The list (made on first use, entries freed with objEnumFreeObjEntry);
  // null when memory runs out.
  qsLinkedList* get();
  // Whether a list is held (it may be empty).
  bool held() const { return list_ != nullptr; }
  // Hands the list over (null when none is held); the caller destroys it.
  qsLinkedList* release();
  void reset();

 private:
  qsLinkedList* list_ = nullptr;
};

struct vssComponent_t {
  std::u16string writerName;        // "SystemState" for the synthetic top node
  std::u16string componentName;     // "SystemState" for the top node
  std::u16string logicalPath;       // as placed in the client's tree ("Top", "Top\SystemState", ...)
  std::u16string vssLogicalPath;    // the writer's own, for the call that adds the component
  std::u16string writerInstanceId;  // instance GUID as text; "NULL" for synthetic nodes
  std::u16string writerId;          // class GUID as text; "NULL" for synthetic nodes
  uint8_t componentType = 0;        // as the writer reports it
  std::u16string fileServerName;    // the first part of the component's file-space name
  uint8_t usage = 0;                // VSS_USAGE_*
  std::u16string caption;           // "System State" for the top node
  std::u16string fullPath;          // logical path, "\" and component name
  vssFileList fileList;             // objEnumObjEntry: files and patterns to back up
  vssFileList excludeList;          // objEnumObjEntry: files the writer excludes
  std::vector<void*> objectList;    // the component's enumeration requests (the backup request's)
  std::vector<std::u16string> volumeList;  // volumes of the component's files, each once
  uint8_t ancestryLevel = 0;        // 1 the top component of a request, 2 to 4 below it
  vssObjectId groupLeaderId[2];     // per destination 1 (local), 2 (server); zero when none
  vssObjectId xmlGroupLeaderId[2];  // the "\VSS_METADATA" member (top components)
  vssObjectId containerObjectId[2]; // data container of a local snapshot backup
  int32_t selectableForRestore = 0;
  int32_t isWriterComponent = 0;    // 0 for the synthetic system-state nodes
  int32_t fromServerGroup = 0;      // restore side: read back from a server group name
  std::u16string fsName;            // the virtual file-space name on the server
  int32_t fsId = 0;
  uint64_t totalBytes = 0;          // this component and all below it
  uint64_t ownBytes = 0;            // this component itself
  Attrib leaderAttrib[2]{};         // the group leader's record, per destination
  int32_t backupStateCreated = 0;
  uint8_t backupDest = 0;           // the request's destinations (VSS_DEST_* bits)
  int32_t backupType = 0;           // the request's backup type code 38..43
  qsDate backupDate{};
  qsDate previousBackupDate{};      // the "system writer" component: the server's active backup
  int32_t leaderReplaced = 0;
  uint32_t restoreFlags = 0;        // restore side: VSS_RESTORE_*
  std::vector<std::u16string> restoreFileList;  // restore side: files to handle after restore
};

// restoreFlags bits.
enum : uint32_t {
  VSS_RESTORE_SYSTEM_STATE = 0x1,
  VSS_RESTORE_SYSTEM_WRITER = 0x4,
  VSS_RESTORE_REGISTRY_WRITER = 0x8,
  VSS_RESTORE_CLUSTER_SERVICE_WRITER = 0x10,
  VSS_RESTORE_COMPLUS_REGDB_WRITER = 0x20,
  VSS_RESTORE_FRS_WRITER = 0x40,
  VSS_RESTORE_CLUSTER_DATABASE = 0x80,
};

struct vssRequest {
  std::u16string name;               // "SystemState", or a writer component's request string
  std::u16string remoteStagingPath;  // for a request made for a remote node; else empty
  int32_t backupType = 0;            // client backup type code 38..43
  uint8_t backupDest = 0;            // VSS_DEST_* bits
  int32_t options = 0;               // bit 0: the post-snapshot check of storage groups
  std::vector<void*> documentObjects;  // enumeration requests sending the documents (not owned)
  qsLinkedList* componentList = nullptr;  // vssComponent_t*, owned (vssFreeComponent)
  qsLinkedList* volumeList = nullptr;     // snapshot volume entries, owned until vssTakeVolumeList
};

// Options bits.
enum : int32_t { VSS_REQUEST_OPT_POST_SNAPSHOT_CHECK = 0x1 };

// A new request with an empty component list; null when memory runs out.
vssRequest* vssNewRequest();
// Frees the request, its components and the volume list it still holds
// (not the records its documentObjects name). Null is ignored. Always 0.
// The element free function of the requestor's list of requests.
int vssFreeRequest(vssRequest* request);
void vssFreeRequestFn(void* request);
// A new zeroed component; null when memory runs out.
vssComponent_t* vssNewComponent();
// Frees the component with all it owns: its strings, its volume names and
// restore files, the file and exclude lists it still holds, and its
// objectList (not the requests it names). Null is ignored. Always 0.
int vssFreeComponent(vssComponent_t* component);
void vssFreeComponentFn(void* component);
// Appends component to the request's list (which then owns it); 0, or
// 102 (no memory) or 109 (a null argument) with the component freed.
int vssAddComponent(vssRequest* request, vssComponent_t* component);

// The request's volume list to append to, made on first use with freeFn
// as its element free function (the snapshot volume entries' own); null
// when memory runs out.
qsLinkedList* vssVolumeList(vssRequest* request, qsListFreeFn freeFn);
// Hands the request's volume list to the backup request, which then
// destroys it; null when none. The request keeps no pointer to it.
qsLinkedList* vssTakeVolumeList(vssRequest* request);

// Adds a volume name to the component's list unless it is there (names
// compared without regard to case). 1 added, 0 there already.
int vssAddComponentVolume(vssComponent_t* component, const std::u16string& volume);

// Group nodes: one per group leader made while the backup request is
// built, in a list.
struct vssGroupNode {
  std::u16string path;     // the component's full path
  vssObjectId leaderId;
  uint8_t destination = 0;  // 1 local, 2 server
};
// Whether a node's path is within a component's full path: equal to it, or
// a prefix of it followed by "\" (so "Top\DB1" is not within "Top\DB10");
// compared by character code.
bool vssGroupPathWithin(std::u16string_view nodePath, std::u16string_view fullPath);
// The first node of nodes (vssGroupNode*) of the destination whose path is
// within fullPath; null when none. An earlier parent wins over a deeper
// node registered later.
vssGroupNode* vssFindGroupNode(qsLinkedList* nodes, std::u16string_view fullPath, uint8_t destination);
// The node list's element free function.
void vssFreeGroupNodeFn(void* node);
// qsListFindFn over group nodes: 0 when the node's destination is the key's
// and its path is within the key's path (key: a vssGroupNode).
int vssGroupNodeMatch(const void* node, const void* key);

// The file entries' comparison by file pattern without regard to
// case: 0 equal, 2 when the entry's pattern sorts before key, 1
// after. A qsListFindFn (data: objEnumObjEntry, key: qsChar text).
int vssFileEntryCompare(const void* entry, const void* key);

// The VSS group attribute block: the 24 bytes that replace the start of
// the dependent part of a group leader's or member's attribute record (the
// snapshot version block of diskmap/snap_version_info_format.h with
// provider and copy type 0).
enum : uint16_t {
  VSS_GROUP_CREATED = 0x0001,     // from the leader's creation until its update
  VSS_GROUP_UPDATED = 0x0002,     // the group was updated at the end of the backup
  VSS_GROUP_SELECTABLE = 0x2000,  // the component may be chosen for restore
};
// The flags of a leader being created.
uint16_t vssGroupCreatedFlags(bool selectable);
// The flags once the group is updated: bit 0 cleared, bit 1 set.
uint16_t vssGroupUpdatedFlags(uint16_t flags);
// The block's 24 bytes in wire order (numbers big-endian).
void vssGroupBlockEncode(const qsDate& date, uint8_t destination, uint16_t flags, uint8_t out[24]);
// The block as the dependent part of the record (version 201; in memory
// its numbers are little-endian). 0, or RC_INVALID_PARM for a null record.
int vssGroupBlockToAttrib(const qsDate& date, uint8_t destination, uint16_t flags, Attrib* record);
