// The system-object restore list with fakes of the system-state layer and
// the VSS requestor that record what is called, in order: objects
// collected one per kind, VSS file spaces one entry each with their
// components, the VSS restore started when a file space's data begins,
// the post-restore steps with the registry last; the not-built answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/trace/test_flags.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "restore/control/rest_obj.h"
#include "restore/kinds/sysobj_list.h"
#include "restore/list/restore_spec.h"

namespace {

// Runs DccSystemObjectList against a table of fake services in which nearly each call appends a
// line to gCalls, so a test can compare the exact sequence of lower-layer calls as well as the
// return codes. What the fakes record and answer lives in these globals, shared by the whole
// binary; the fixture resets them and registers the table before a test and unregisters it
// afterwards. A test first adds objects, then clears gCalls and runs startVssRequest or
// postRestore, so that the expected sequence holds that later step alone.
std::vector<std::string> gCalls;
int gCheckRc = 0;
int gPostRestore = RS_POSTRESTORE_OK;
int gInitRestoreRc = 0;

// Keeps the low byte of each character, which is enough for the ASCII names used here; a null
// pointer gives an empty string.
std::string narrow(const qsChar* s) {
  std::string out;
  for (; s != nullptr && *s != 0; ++s) out.push_back(static_cast<char>(*s));
  return out;
}

rsSysObjServices fakes() {
  rsSysObjServices s;
  s.prepareObjectForRestore = [](RestObj*, RestoreSpec* spec) {
    gCalls.push_back("prepare " + std::to_string(spec->specType));
    return 0;
  };
  s.checkObject = [](RestObj*, RestoreSpec*) {
    gCalls.push_back("check");
    return gCheckRc;
  };
  s.setProtectedRenames = [](RestoreSpec*) {
    gCalls.push_back("protectedRenames");
    return 0;
  };
  s.initSysvolForRestore = [](RestoreSpec*) {
    gCalls.push_back("sysvol");
    return 0;
  };
  s.handleLegacyRestore = [](RestObj*, RestoreSpec*) {
    gCalls.push_back("legacy");
    return 0;
  };
  s.systemObjectPostRestore = [](RestObj*, RestoreSpec* spec) {
    gCalls.push_back("postRestore " + std::to_string(spec->specType));
    // The settable answer reaches kind 0x40000 alone, the one prepared for \EVENTLOG (262144). A
    // test can thus defer the event log while \WMI (2097152) still answers OK in the same pass.
    return spec->specType == 0x40000 ? gPostRestore : RS_POSTRESTORE_OK;
  };
  s.handleMergeRegistry = [](RestObj*, RestoreSpec*) -> int {
    gCalls.push_back("mergeRegistry");
    return RS_POSTRESTORE_OK;
  };
  s.replaceRegistry = [](RestObj*, RestoreSpec*) -> int {
    gCalls.push_back("replaceRegistry");
    return RS_POSTRESTORE_OK;
  };
  s.vssInitRequestor = [](int mode, void** r) {
    gCalls.push_back("initRequestor " + std::to_string(mode));
    // Static, so that the handle passed back is non-null and stays valid after the lambda returns;
    // the fakes ignore it.
    static int requestor;
    *r = &requestor;
    return 0;
  };
  s.vssCreateRestRequestStr = [](const qsChar* fs, const qsChar*, const qsChar*, uint32_t, uint32_t, uint32_t,
                                 uint32_t, std::string* out) {
    gCalls.push_back("requestStr " + narrow(fs));
    *out = "request of " + narrow(fs);
    return 0;
  };
  // Records nothing, so the expected sequences never show the parsing step. It derives the
  // component from the two name parts, which lets a test choose flags and id by the name it
  // passes.
  s.vssParseCompGroupName = [](const qsChar*, const qsChar* hl, const qsChar* ll, rsVssComponent* c) {
    c->name = ll != nullptr ? ll : u"";
    c->writer = hl != nullptr ? hl : u"";
    c->flags = c->name == u"\\Registry" ? RS_SYSSTATE_REGISTRY : RS_SYSSTATE_PROTECTED_FILES;
    // The id is the length of the name: \Registry gives 9, \Files 6 and \Svc 4. Two names of equal
    // length in one file space would get the same id.
    c->id = c->name.size();
    return 0;
  };
  s.vssRegisterComponent = [](void*, const rsVssComponent* c, int* already) {
    gCalls.push_back("register " + std::string(c->name.begin(), c->name.end()));
    *already = 0;
    return 0;
  };
  s.vssRestoreXmlFromLocal = [](void*, const std::string& request, const qsChar*) {
    gCalls.push_back("xml " + request);
    return 0;
  };
  s.vssInitRestore = [](void*, const qsChar* time, int, int) {
    gCalls.push_back("initRestore " + narrow(time));
    return gInitRestoreRc;
  };
  s.verifyWritersOkForRestore = [](void*) {
    gCalls.push_back("verifyWriters");
    return 0;
  };
  s.vssPreRestore = [](void*) {
    gCalls.push_back("preRestore");
    return 0;
  };
  return s;
}

class SysObjListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gCalls.clear();
    gCheckRc = 0;
    gPostRestore = RS_POSTRESTORE_OK;
    gInitRestoreRc = 0;
    // Has to come before a test adds anything, because without registered services the list
    // answers RC_NOT_BUILT.
    rsRegisterSysObjServices(fakes());
    obj_ = rsNewRestObj(nullptr, RP_TYPE_NO_QUERY, nullptr, nullptr);
    ASSERT_NE(obj_, nullptr);
    spec_ = fmNewFileSpec(u"SYSTEM OBJECT", u"\\SYSTEM OBJECT", u"\\x");
  }
  void TearDown() override {
    // The flag is a global that one test sets; left set, it would filter the kinds added by tests
    // that run later. Lists are locals of the test body, so they are destroyed before the objects
    // below are freed.
    TF_SYSTEMOBJECT.set = 0;
    rsResetSysObjServices();
    fmDeleteFileSpec(spec_);
    rsFreeRestObj(obj_);
  }
  // Adds a VSS object with fixed ids and a fixed backup time; that time comes back in the
  // "initRestore" line when the restore is started.
  int addVss(DccSystemObjectList& l, const char16_t* fs, const char16_t* hl, const char16_t* ll) {
    rsVssObjectInfo info;
    info.backupTime = u"20261218050000";
    return l.addVssObject(obj_, fs, hl, ll, info, spec_, 7, 0);
  }
  RestObj* obj_ = nullptr;
  fileSpec* spec_ = nullptr;
  Attrib attrib_{};
};

TEST_F(SysObjListTest, SystemObjectsAreCollectedOnePerKind) {
  DccSystemObjectList l;
  EXPECT_EQ(0, l.addSystemObject(obj_, u"\\REGISTRY", spec_, &attrib_, 1, 0));
  // Kinds match without regard to case. The duplicate is dropped before the services are reached,
  // which is why the sequence below has two prepare and check pairs for three adds.
  EXPECT_EQ(0, l.addSystemObject(obj_, u"\\registry", spec_, &attrib_, 2, 0)) << "a duplicate is no error";
  EXPECT_EQ(0, l.addSystemObject(obj_, u"\\EVENTLOG", spec_, &attrib_, 3, 0));
  ASSERT_EQ(2u, l.count());
  EXPECT_EQ((std::vector<std::string>{"prepare 131072", "check", "prepare 262144", "check"}), gCalls);
  EXPECT_EQ(1u, l.specAt(0)->replaceOnReboot);
  RestoreSpec* leader = nullptr;
  ASSERT_EQ(0, l.getGroupInfo(3, 0, &leader));
  EXPECT_EQ(l.specAt(1), leader);
  // A marker address that is compared and never dereferenced: a failed lookup must leave the
  // caller's pointer as it was.
  RestoreSpec* untouched = reinterpret_cast<RestoreSpec*>(&attrib_);
  EXPECT_EQ(-1, l.getGroupInfo(2, 0, &untouched)) << "the duplicate's group is not kept";
  EXPECT_EQ(reinterpret_cast<RestoreSpec*>(&attrib_), untouched);

  // A check that fails is returned and adds nothing; the test flag naming
  // the registry leaves every other kind out.
  DccSystemObjectList m;
  gCheckRc = 4;
  EXPECT_EQ(4, m.addSystemObject(obj_, u"\\WMI", spec_, &attrib_, 1, 0));
  gCheckRc = 0;
  TF_SYSTEMOBJECT.set = 1;
  TF_SYSTEMOBJECT.value = 0x20000;
  EXPECT_EQ(0, m.addSystemObject(obj_, u"\\EVENTLOG", spec_, &attrib_, 1, 0));
  // Covers both adds above: the one whose check returned 4 and the one the flag filtered out,
  // which still answers 0.
  EXPECT_EQ(0u, m.count());
  EXPECT_EQ(0, m.addSystemObject(obj_, u"\\REGISTRY", spec_, &attrib_, 1, 0));
  EXPECT_EQ(1u, m.count());
}

TEST_F(SysObjListTest, VssObjectsMakeOneRequestPerFileSpaceAndItsDataStartsTheRestore) {
  DccSystemObjectList l;
  EXPECT_EQ(0, addVss(l, u"SYSTEM STATE", u"\\BACKUP_STATE\\", u"\\x"));
  EXPECT_EQ(0, addVss(l, u"SYSTEM STATE", u"\\VSS_METADATA", u"\\y"));
  EXPECT_EQ(0u, l.count()) << "the backup state and the metadata make no entry";
  EXPECT_EQ(0, addVss(l, u"SYSTEM STATE", u"\\Writer\\", u"\\Files"));
  // Joins the entry made just before, although the file space is in another case and the writer
  // name lacks its trailing backslash. The requestor is initialised once and one request string is
  // made per file space, while each component is registered by itself.
  EXPECT_EQ(0, addVss(l, u"system state", u"\\Writer", u"\\Registry"));
  EXPECT_EQ(0, addVss(l, u"SYSTEM SERVICES", u"\\Other", u"\\Svc"));
  ASSERT_EQ(2u, l.count());
  EXPECT_EQ((std::vector<std::string>{"initRequestor 4", "requestStr SYSTEM STATE", "register \\Files",
                                      "register \\Registry", "requestStr SYSTEM SERVICES", "register \\Svc"}),
            gCalls);
  EXPECT_EQ(RS_SYSSTATE_PROTECTED_FILES | RS_SYSSTATE_REGISTRY, l.specAt(0)->sysStateFlags);
  EXPECT_EQ(RS_SEL_VSS_COMPONENTS, l.specAt(0)->specType);
  // Id 9 is the length of \Registry. The lookup takes the file space in any case but stays inside
  // it, so SYSTEM SERVICES, whose one component has id 4, gives null.
  const rsVssComponent* c = l.findComponent(u"System State", 9, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(u"\\Registry", c->name);
  EXPECT_EQ(nullptr, l.findComponent(u"SYSTEM SERVICES", 9, 0));

  gCalls.clear();
  EXPECT_EQ(0, l.startVssRequest(obj_, l.specAt(0), u"SYSTEM STATE"));
  EXPECT_EQ((std::vector<std::string>{"protectedRenames", "xml request of SYSTEM STATE", "initRestore 20261218050000",
                                      "verifyWriters", "preRestore"}),
            gCalls);
  gCalls.clear();
  // Fails the third of the five steps: the code 7 must come back unchanged, and verifyWriters and
  // preRestore must not run.
  gInitRestoreRc = 7;
  EXPECT_EQ(7, l.startVssRequest(obj_, l.specAt(1), u"SYSTEM SERVICES"));
  EXPECT_EQ((std::vector<std::string>{"protectedRenames", "xml request of SYSTEM SERVICES", "initRestore 20261218050000"}),
            gCalls)
      << "a failing step ends the start";
}

// After the stream: each system object's step, a deferred one left to the
// registry, which a VSS registry leader merges instead of replacing.
TEST_F(SysObjListTest, PostRestorePutsTheRegistryLast) {
  DccSystemObjectList l;
  // The deferred event log does not stop the pass: \WMI still gets its step, and replaceRegistry
  // follows although no registry object was added. The overall call returns 0 and rebootStatus
  // ends as OK.
  gPostRestore = RS_POSTRESTORE_DEFERRED;
  ASSERT_EQ(0, l.addSystemObject(obj_, u"\\EVENTLOG", spec_, &attrib_, 1, 0));
  ASSERT_EQ(0, l.addSystemObject(obj_, u"\\WMI", spec_, &attrib_, 2, 0));
  gCalls.clear();
  EXPECT_EQ(0, l.postRestore(obj_));
  EXPECT_EQ((std::vector<std::string>{"postRestore 262144", "postRestore 2097152", "replaceRegistry"}), gCalls);
  EXPECT_EQ(RS_POSTRESTORE_OK, obj_->rebootStatus);

  // The VSS entry adds no postRestore line of its own; its registry flag just turns the last step
  // from replace into merge.
  ASSERT_EQ(0, addVss(l, u"SYSTEM STATE", u"\\Writer", u"\\Registry"));
  gCalls.clear();
  EXPECT_EQ(0, l.postRestore(obj_));
  EXPECT_EQ((std::vector<std::string>{"postRestore 262144", "postRestore 2097152", "mergeRegistry"}), gCalls);
}

TEST_F(SysObjListTest, WithoutTheLayersEveryStepAnswersNotBuilt) {
  // Undoes the registration made by SetUp. Both adds must fail without leaving an entry behind,
  // and postRestore on the empty list is still a success.
  rsResetSysObjServices();
  DccSystemObjectList l;
  EXPECT_EQ(RC_NOT_BUILT, l.addSystemObject(obj_, u"\\REGISTRY", spec_, &attrib_, 1, 0));
  EXPECT_EQ(RC_NOT_BUILT, addVss(l, u"SYSTEM STATE", u"\\Writer", u"\\Files"));
  EXPECT_EQ(0u, l.count());
  EXPECT_EQ(0, l.postRestore(obj_));
}

}  // namespace
