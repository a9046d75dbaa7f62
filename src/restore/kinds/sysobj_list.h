// The system-object restore list (DccSystemObjectList): while a backup
// set's stream is received without query, the system objects (registry,
// event logs, COM+ database, ...) and the VSS components it names are
// collected here, one restore request per system object or per VSS file
// space; the VSS restore of a file space starts when its data begins, and
// the system-state layer puts the objects in place once all data is in.
// The controller owns one list per operation.
//
// The system-state layer (subsystem 11) and the VSS requestor (subsystem
// 10) are reached through rsSysObjServices; until they register, each
// service answers RC_NOT_BUILT (991) and does nothing.
//
// One consumer thread fills and uses a list; it has no lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/string/qschar.h"

struct Attrib;
struct RestObj;
struct RestoreSpec;
struct fileSpec;

// One VSS component of a file space's request.
struct rsVssComponent {
  std::u16string writer, name, caption;
  uint32_t flags = 0;  // system-state flags: 0x08 registry, 0x20 own list, 0x70 legacy writers
  uint64_t id = 0;     // its group id
  uint32_t groupLo = 0, groupHi = 0;
  bool ownList = false;
};

// What a VSS object's stream entry says beside its names.
struct rsVssObjectInfo {
  uint32_t id32 = 0, id24 = 0;
  std::u16string backupTime;  // fourteen digits, year to second
};

struct rsSysObjServices {
  // The system-state layer.
  int (*prepareObjectForRestore)(RestObj* obj, RestoreSpec* spec) = nullptr;
  int (*checkObject)(RestObj* obj, RestoreSpec* spec) = nullptr;
  int (*setProtectedRenames)(RestoreSpec* spec) = nullptr;
  int (*initSysvolForRestore)(RestoreSpec* spec) = nullptr;
  int (*handleLegacyRestore)(RestObj* obj, RestoreSpec* spec) = nullptr;
  // 956 success, 957 failure, 4335 deferred to the registry replacement.
  int (*systemObjectPostRestore)(RestObj* obj, RestoreSpec* spec) = nullptr;
  int (*handleMergeRegistry)(RestObj* obj, RestoreSpec* spec) = nullptr;
  int (*replaceRegistry)(RestObj* obj, RestoreSpec* spec) = nullptr;
  // The VSS requestor.
  int (*vssInitRequestor)(int mode, void** requestor) = nullptr;
  int (*vssCreateRestRequestStr)(const qsChar* fs, const qsChar* hl, const qsChar* ll, uint32_t id32,
                                 uint32_t id24, uint32_t groupLo, uint32_t groupHi, std::string* out) = nullptr;
  int (*vssParseCompGroupName)(const qsChar* fs, const qsChar* hl, const qsChar* ll, rsVssComponent* out) = nullptr;
  int (*vssRegisterComponent)(void* requestor, const rsVssComponent* c, int* alreadyThere) = nullptr;
  int (*vssRestoreXmlFromLocal)(void* requestor, const std::string& request, const qsChar* location) = nullptr;
  int (*vssInitRestore)(void* requestor, const qsChar* backupTime, int asrMode, int flag) = nullptr;
  int (*verifyWritersOkForRestore)(void* requestor) = nullptr;
  int (*vssPreRestore)(void* requestor) = nullptr;
  // After a restore: 4607 asks for message 1674 in place of an error.
  int (*vssPostRestore)(void* requestor, int flag) = nullptr;
  int (*psDeleteVssSnapshot)(void* requestor) = nullptr;

  template <class F>
  static void forEachMember(F&& f) {
    f("prepareObjectForRestore", &rsSysObjServices::prepareObjectForRestore);
    f("checkObject", &rsSysObjServices::checkObject);
    f("setProtectedRenames", &rsSysObjServices::setProtectedRenames);
    f("initSysvolForRestore", &rsSysObjServices::initSysvolForRestore);
    f("handleLegacyRestore", &rsSysObjServices::handleLegacyRestore);
    f("systemObjectPostRestore", &rsSysObjServices::systemObjectPostRestore);
    f("handleMergeRegistry", &rsSysObjServices::handleMergeRegistry);
    f("replaceRegistry", &rsSysObjServices::replaceRegistry);
    f("vssInitRequestor", &rsSysObjServices::vssInitRequestor);
    f("vssCreateRestRequestStr", &rsSysObjServices::vssCreateRestRequestStr);
    f("vssParseCompGroupName", &rsSysObjServices::vssParseCompGroupName);
    f("vssRegisterComponent", &rsSysObjServices::vssRegisterComponent);
    f("vssRestoreXmlFromLocal", &rsSysObjServices::vssRestoreXmlFromLocal);
    f("vssInitRestore", &rsSysObjServices::vssInitRestore);
    f("verifyWritersOkForRestore", &rsSysObjServices::verifyWritersOkForRestore);
    f("vssPreRestore", &rsSysObjServices::vssPreRestore);
    f("vssPostRestore", &rsSysObjServices::vssPostRestore);
    f("psDeleteVssSnapshot", &rsSysObjServices::psDeleteVssSnapshot);
  }
};

// Registration (null members keep what is in force), back to the
// not-built answers, the services in force (every member callable).
void rsRegisterSysObjServices(const rsSysObjServices& services);
void rsResetSysObjServices();
const rsSysObjServices& rsSysObjSvc();
// The not-built answers.
const rsSysObjServices& rsNotBuiltSysObjServices();

// System-state flags of a VSS request.
enum : uint32_t {
  RS_SYSSTATE_PROTECTED_FILES = 0x01,
  RS_SYSSTATE_REGISTRY = 0x08,
  RS_SYSSTATE_OWN_LIST = 0x20,
  RS_SYSSTATE_SYSVOL = 0x40,
  RS_SYSSTATE_LEGACY = 0x70,
};
// The selection type of a VSS file space's request.
constexpr uint32_t RS_SEL_VSS_COMPONENTS = 0x4000000;
// Outcomes of a system object's post-restore step.
enum : int { RS_POSTRESTORE_OK = 956, RS_POSTRESTORE_FAILED = 957, RS_POSTRESTORE_DEFERRED = 4335 };

class DccSystemObjectList {
 public:
  DccSystemObjectList();
  virtual ~DccSystemObjectList();
  DccSystemObjectList(const DccSystemObjectList&) = delete;
  DccSystemObjectList& operator=(const DccSystemObjectList&) = delete;

  // A system object of the stream: one entry per kind (duplicates and
  // kinds the SYSTEMOBJECT test flag leaves out are ignored, 0). 0, the
  // system-state layer's check, 102.
  int addSystemObject(RestObj* obj, const qsChar* objName, const fileSpec* spec, const Attrib* attrib,
                      uint32_t groupLo, uint32_t groupHi);
  // A VSS object: its file space's entry (made on first use, with the
  // requestor the controller keeps) and its component registered. 0, the
  // VSS layer's code, 102.
  int addVssObject(RestObj* obj, const qsChar* fs, const qsChar* hl, const qsChar* ll,
                   const rsVssObjectInfo& info, const fileSpec* spec, uint32_t groupLo, uint32_t groupHi);
  // The data of a VSS file space begins: its restore is started. 0 or the
  // first failing step's code.
  int startVssRequest(RestObj* obj, RestoreSpec* current, const qsChar* fs);
  // 0 with *out the group leader's request, or -1 (out untouched).
  int getGroupInfo(uint32_t groupLo, uint32_t groupHi, RestoreSpec** out) const;
  static int groupObjType(int member, int leaderOfMembers) { return member || leaderOfMembers ? 12 : 11; }
  // After the stream: every entry put in place, the registry last. 0 or
  // the first legacy writer's error.
  int postRestore(RestObj* obj);
  // The file space's component with the id (the last match), or null.
  const rsVssComponent* findComponent(const qsChar* fs, uint32_t idLo, uint32_t idHi) const;

  // The requestor a list without a controller made (null with one), and
  // letting it go.
  void* requestor() const { return requestor_; }
  void dropRequestor() { requestor_ = nullptr; }

  size_t count() const { return entries_.size(); }
  RestoreSpec* specAt(size_t i) const;

 private:
  struct Entry;
  std::vector<std::unique_ptr<Entry>> entries_;
  void* requestor_ = nullptr;  // the VSS requestor of a list without a controller
};
