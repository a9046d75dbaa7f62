// Restore lists of grouped backups: the objects a VSS backup or another
// grouped backup stored on the server as groups (a leader with members,
// possibly sub-groups, and a group holding the writers' XML metadata) are
// asked for group by group with BackQryGroups and added to the restore
// list through GetFiles2RestoreRetrieve, as the query-built list is.
//
// Every builder answers 0, 2 when there is nothing to restore, or the
// first error; the answers of each query are read to their end before the
// next query is sent.
//
// The VSS layer's list services (its restore lists, new target files and
// local-snapshot files) are reached through rpVssListServices; until they
// register, each answers RC_NOT_BUILT (991) or no list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/string/qschar.h"

struct RestObj;
struct RestoreSpec;
struct qsLinkedList;

// One VSS component or group to restore.
struct rpGroupComponent {
  uint64_t leader[3] = {0, 0, 0};  // the group leader's id per snapshot kind (spec->snapKind)
  std::u16string name;
  uint32_t sysStateFlags = 0;
  bool required = false;
  uint64_t baseGroup = 0;  // 0: the component has sub-groups
};
using rpGroupComponentList = std::vector<rpGroupComponent>;

// What a grouped request adds to its RestoreSpec.
struct rpGroupListSource {
  uint64_t vssGroupId = 0;      // 0: not given
  std::u16string groupFsFilter;  // empty: every member group
  std::u16string stagingDir;     // the VSS staging directory (empty: none)
  bool fileLevelCopy = false;    // a local snapshot restored as a file copy
  rpGroupComponentList components;
};

struct rpVssListServices {
  // The VSS layer's restore list of a component, or null. While a
  // component whose system-state flags have RP_RENAME_LIST_FLAGS is
  // listed, spec->vssLists[0] is the rename list made for it (empty at
  // first, for the VSS layer to fill); for any other component it is null.
  void* (*vssGetRMSList)(RestoreSpec* spec, const rpGroupComponent* c) = nullptr;
  int (*vssGetNewTargetFiles)(RestoreSpec* spec, const rpGroupComponent* c, void** out) = nullptr;
  int (*vssGetLocalRestoreFiles)(RestoreSpec* spec, const rpGroupComponentList* components) = nullptr;

  template <class F>
  static void forEachMember(F&& f) {
    f("vssGetRMSList", &rpVssListServices::vssGetRMSList);
    f("vssGetNewTargetFiles", &rpVssListServices::vssGetNewTargetFiles);
    f("vssGetLocalRestoreFiles", &rpVssListServices::vssGetLocalRestoreFiles);
  }
};
// Registration (null members keep what is in force), back to the
// not-built answers, the services in force (every member callable).
void rpRegisterVssListServices(const rpVssListServices& services);
void rpResetVssListServices();
const rpVssListServices& rpVssListSvc();
// The not-built answers.
const rpVssListServices& rpNotBuiltVssListServices();

// Selection types of a VSS restore: its metadata files, whole components.
constexpr uint32_t RP_SEL_VSS_XML = 0x8000000;
constexpr uint32_t RP_SEL_VSS_COMPONENT_FILES = 0x400000;
// The system-state flags of a component that gets a rename list of its own.
constexpr uint32_t RP_RENAME_LIST_FLAGS = 0x28;

// Whether the request's list comes from this file's builders: a VSS
// restore (operation 17) or a request queued with a group-list source.
bool rpIsGroupedRequest(const RestoreSpec* spec);
// The list of such a request, by its operation and selection type: the
// metadata files (selection 0x8000000), whole components (0x400000) or
// the components' files (any other) of a VSS restore; for any other
// operation the members of the group leader. The request's groupSource
// (none: nothing given, no components) says what is asked for.
int rpBuildGroupedList(RestObj* obj, RestoreSpec* spec);

// The VSS metadata files: of the group given, or of the first component's
// "\VSS_METADATA" sub-group; its group-list members (type 22), or every
// member when it has none (the older layout). To the staging directory
// when one is given.
int rpBuildVssXmlFileList(RestObj* obj, RestoreSpec* spec, const rpGroupListSource& source);
// The files of the components and, for one without a base group, of its
// sub-groups (the metadata group left out), recursively.
int rpBuildVssFileList(RestObj* obj, RestoreSpec* spec, const rpGroupListSource& source,
                       const rpGroupComponentList& components);
// The files of whole components; of a directory-database component only
// its "ntds.dit".
int rpBuildVssComponentFileList(RestObj* obj, RestoreSpec* spec, const rpGroupListSource& source,
                                const rpGroupComponentList& components);
// The members of the group leader the source fileSpec names (or the
// VSS group id given with skipDirObjects): each member that is a group is
// listed, its files added with the member's name as file-space name.
int rpBuildGroupList(RestObj* obj, RestoreSpec* spec, const rpGroupListSource& source);
