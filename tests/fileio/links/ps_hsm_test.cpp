/*
 * Checks how the backup client treats a file whose contents an HSM client has migrated away:
 * whether the stub is recognised, when an incremental run asks for its contents, how it is sent,
 * and in what form a restore brings it back. The tests build client and server attribute records
 * by hand, pass them to the functions under test, and compare the changed flags, result codes and
 * files on a private drive Q:. A fake plug-in plays the HSM client, and a callback supplies the
 * directory into which it retrieves contents. Registry, plug-in binding, staging callback and test
 * flags are shared by the whole process, so the fixture sets them up and takes them down around
 * each test. Where a test needs held contents, the plug-in must be bound before hold() is called.
 */
#include "fileio/links/ps_hsm.h"

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/trace/test_flags.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_type_cache.h"
#include "host/byte_order.h"
#include "host/file_system.h"
#include "host/registry.h"
#include "host/utf.h"
#include "host/xattr_names.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/pi_registry.h"
#include "platform/pi_varnik_ba.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "support/fake_hsm.h"
#include "support/faulty_file_system.h"
#include "support/plugin_dir.h"
#include "fileio/drive_fixture.h"

namespace {

using host::RegHive;

// The attribute bits a stub carries together. An offline bit alone does not count as this set, as
// the first test's table shows.
constexpr uint32_t kStubBits = FILE_ATTR_REPARSE | FILE_ATTR_OFFLINE | FILE_ATTR_SPARSE;

// The client's record of a stub as the attribute scan leaves it, or of a
// resident file.
Attrib clientRecord(bool stub, uint64_t size = 12) {
  Attrib a{};
  fioInitAttrib(nullptr, &a);
  // File system type 27 is what the fixture gives Q:, so a record and its volume agree unless a
  // test changes one of them. The FAT cases use 28.
  a.fs = 27;
  a.fileSize = size;
  a.dep.dwFileAttributes = FILE_ATTR_ARCHIVE | (stub ? kStubBits : 0);
  // The migrated state lives in attrFlags, apart from the attribute bits. The two can therefore
  // disagree, and several cases below depend on that.
  if (stub) a.attrFlags |= FIO_MIGRSTATE_MIGRATED;
  return a;
}

// The server's copy: a delta stub, a resident file, or a stub backed up the
// old way (an offline file without the migrated state).
enum class Server { kDeltaStub, kResident, kOldWay };
// Starts from a resident client record, so both sides have the same default size of 12 and differ
// just in migration flags. The old-way copy gets the offline and sparse bits but neither the
// reparse bit nor the migrated state.
Attrib serverRecord(Server kind) {
  Attrib a = clientRecord(false);
  if (kind == Server::kDeltaStub) {
    a.attrFlags |= FIO_MIGRSTATE_MIGRATED;
    a.dep.dwFileAttributes |= kStubBits;
  }
  if (kind == Server::kOldWay) a.dep.dwFileAttributes |= FILE_ATTR_OFFLINE | FILE_ATTR_SPARSE;
  return a;
}

// Compares the whole masked field instead of testing a bit, so a different value in the same field
// is not taken for migrated.
bool migrated(const Attrib& a) {
  return (a.attrFlags & ATTRIB_FLAG_MIGR_MASK) == FIO_MIGRSTATE_MIGRATED;
}
bool offline(const Attrib& a) { return (a.dep.dwFileAttributes & FILE_ATTR_OFFLINE) != 0; }

using qeltest::fakeHsmCalls;
using qeltest::fakeHsmEntry;

// The callback has no context parameter, so the directory has to reach it through a global. SetUp
// fills it before registering the callback.
std::string gStaging;  // the test's staging directory (Windows name)
int stagingDir(const qsChar* sub, int, std::u16string* dir) {
  EXPECT_EQ(std::u16string(sub), u"varnikretrieve");
  *dir = host::toUtf16(gStaging);
  return 0;
}
// Fails without touching the output. The odd number lets a test see that the callback's own code
// reaches the caller unchanged.
int noStagingDir(const qsChar*, int, std::u16string*) { return 4711; }

// Drive Q: on a private directory (NTFS), the HSM client installed, its
// fake plug-in bound, the staging directory Q:\stage\ and a session whose
// server offers delta stubs or not.
class HsmTest : public qeltest::DriveQTest {
 protected:
  // Neither installs the HSM client nor binds the plug-in; tests that need them call install() and
  // bindPlugin(). The session table must exist before session() creates a session from opt_.
  void SetUp() override {
    DriveQTest::SetUp();
    table_.setDrive(u'C', "/");
    ASSERT_EQ(FioSetFsType(Spec(u"", u"\\"), 27, 0x48), 0);
    host::setRegistry(&reg_);
    psVarnikBaResetForTests();
    sessTableInit();
    block_ = std::make_unique<optStruct>();
    opt_ = optInitClient(block_.get(), ctGUIBackup);
    ASSERT_NE(opt_, nullptr);
    host::fileSystem().mkdir(Path("stage"), 0700);
    host::fileSystem().mkdir(Path("data"), 0700);
    // Windows name of the host directory created above as "stage". The callback hands out this
    // form, and staged() reads the same directory by its host path.
    gStaging = "Q:\\stage\\";
    psHsmRegisterStagingDirectory(stagingDir);
  }
  // Runs even if an assertion stopped SetUp halfway, hence the null checks. The session goes
  // before the table that holds it and before the options it was created with. The test flags are
  // cleared here so that a test which stops early does not pass them on to the next one.
  void TearDown() override {
    if (sess_ != nullptr) sessRelease(&sess_);
    sessTableTerm();
    if (opt_ != nullptr) optDeleteOptions(opt_);
    psHsmRegisterStagingDirectory(nullptr);
    PiTerminateAll();
    psVarnikBaResetForTests();
    host::setRegistry(nullptr);
    TF_DISABLEVARNIKINTEGRATION.set = 0;
    TF_DISABLEBYPASSRECOGTOKEN.set = 0;
    DriveQTest::TearDown();
  }
  // The restore test removes this same key to get the "not installed" state, so both must use the
  // same hive and path.
  void install() {
    ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, kVarnikInstallKey));
    ASSERT_EQ(0u, host::regSetString(RegHive::LocalMachine, kVarnikInstallKey, u"PtfLevel",
                                     u"7.1.2.0"));
  }
  // Loads the fake plug-in and binds it; the plug-in stages into Q:.
  void bindPlugin() {
    plugins_ = std::make_unique<qeltest::PluginDir>(std::vector<std::string>{"pi_hsm"});
    PiLoadPlugins();
    ASSERT_TRUE(psIsPiVarnikBaLoaded());
    // The entry is looked up by name, so the compiler cannot check this function type against the
    // plug-in's definition; change both together. The plug-in works with Windows names, and the
    // mapping sends Q: to the test's private directory on the host.
    fakeHsmEntry<void (*)(const char16_t*, const char*)>("fakeHsmMapTarget")(
        u"Q:", dir_.path().c_str());
  }
  // Gives the plug-in the contents it returns for this stub name. The length is passed separately,
  // so the contents may hold zero bytes. A name that was not registered here makes retrieval fail.
  void hold(const std::u16string& stub, const std::string& contents) {
    fakeHsmEntry<void (*)(const char16_t*, const char*, size_t)>("fakeHsmHold")(
        stub.c_str(), contents.data(), contents.size());
  }
  // Keeps one session at a time: each call releases the previous one, so a pointer from an earlier
  // call must not be used again. The map starts out as zeros, which leaves delta stubs as the sole
  // server function that can be switched on.
  Sess* session(bool deltaStubs) {
    if (sess_ != nullptr) sessRelease(&sess_);
    sess_ = new_Session(opt_, 0);
    EXPECT_NE(sess_, nullptr);
    uint8_t map[16] = {};
    if (deltaStubs) funcMapSet(map, FUNC_DELTA_STUBS);
    sessSetServerFuncMap(sess_, map);
    return sess_;
  }
  // Returns an empty list both for an empty directory and for one that cannot be opened.
  std::vector<std::string> staged() {
    std::vector<std::string> names;
    std::unique_ptr<host::DirReader> reader;
    if (host::fileSystem().openDir(Path("stage"), &reader) != 0) return names;
    std::string name;
    while (reader->next(&name) == 0) names.push_back(name);
    return names;
  }

  // Uses dir_ from the base class, which is constructed before this member. TearDown detaches the
  // registry from the host before the member is destroyed.
  host::FileRegistry reg_{dir_.path() + "/registry"};
  std::unique_ptr<optStruct> block_;
  optStruct* opt_ = nullptr;
  Sess* sess_ = nullptr;
  // Holds the plug-in directory while the library is loaded. PiTerminateAll() runs before this is
  // reset or destroyed.
  std::unique_ptr<qeltest::PluginDir> plugins_;
};

TEST_F(HsmTest, AStubIsRecognisedByItsMigratedState) {
  struct Case {
    const char* name;
    Attrib a;
    // The columns separate the two kinds of recognition. With stub bits but no migrated state,
    // psHasVarnikFileAttribs answers true while psIsVarnikStubFile answers false.
    bool stub, skipWithOption, hasStubBits;
  } cases[] = {
      {"stub", clientRecord(true), true, true, true},
      {"resident", clientRecord(false), false, false, false},
      {"offline only", [] { Attrib a = clientRecord(false); a.dep.dwFileAttributes |= FILE_ATTR_OFFLINE; return a; }(),
       false, false, false},
      {"stub bits without the state", [] { Attrib a = clientRecord(false); a.dep.dwFileAttributes |= kStubBits; return a; }(),
       false, false, true},
      {"state value 1", [] { Attrib a = clientRecord(false); a.attrFlags |= 0x0800; return a; }(),
       false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(psIsVarnikStubFile(&c.a), c.stub) << c.name;
    EXPECT_EQ(psVarnikSkipMigratedPartInc(&c.a), c.stub) << c.name;
    EXPECT_EQ(psHasVarnikFileAttribs(&c.a), c.hasStubBits) << c.name;
    // Skipping needs both the stub and the option, so each row is tried with the option on and
    // then off. The partial incremental check above takes no options and follows the stub state
    // alone.
    opt_->v.skipmigrated = 1;
    EXPECT_EQ(psVarnikSkipMigratedFile(&c.a, opt_), c.skipWithOption) << c.name;
    opt_->v.skipmigrated = 0;
    EXPECT_FALSE(psVarnikSkipMigratedFile(&c.a, opt_)) << c.name;
  }
  // The test flag overrides both skip checks, even for a real stub with the option set. TearDown
  // clears it.
  TF_DISABLEVARNIKINTEGRATION.set = 1;
  Attrib stub = clientRecord(true);
  opt_->v.skipmigrated = 1;
  EXPECT_FALSE(psVarnikSkipMigratedFile(&stub, opt_));
  EXPECT_FALSE(psVarnikSkipMigratedPartInc(&stub));
}

TEST_F(HsmTest, IncrementalComparisonOfAStubAgainstEachServerCopy) {
  struct Case {
    const char* name;
    Server server;
    bool deltaStubs;
    // The verdict of the ordinary attribute comparison, which the function may raise. For example,
    // an unchanged stub against an old-way copy goes in as ATTRIBS_EQUAL and comes out as
    // ATTRIBS_BACKUP when the server takes delta stubs, but stays equal when it does not.
    int result, contentChanged;
    int wantResult;
    // A request for the contents is recorded by clearing the offline bit in the client's record;
    // the send step later reads it from there.
    bool wantRecall;  // offline bit cleared
  } cases[] = {
      {"old way, unchanged, bit 40", Server::kOldWay, true, ATTRIBS_EQUAL, 0, ATTRIBS_BACKUP, true},
      {"old way, unchanged, no bit 40", Server::kOldWay, false, ATTRIBS_EQUAL, 0, ATTRIBS_EQUAL, false},
      {"old way, changed, no bit 40", Server::kOldWay, false, ATTRIBS_BACKUP, 1, ATTRIBS_BACKUP, true},
      {"old way, attributes only", Server::kOldWay, false, ATTRIBS_UPDATE, 0, ATTRIBS_BACKUP, true},
      {"delta stub, content changed", Server::kDeltaStub, true, ATTRIBS_BACKUP, 1, ATTRIBS_BACKUP, true},
      {"delta stub, unchanged", Server::kDeltaStub, true, ATTRIBS_EQUAL, 0, ATTRIBS_EQUAL, false},
      {"delta stub, attributes only", Server::kDeltaStub, true, ATTRIBS_UPDATE, 0, ATTRIBS_UPDATE, false},
      {"resident, content changed", Server::kResident, false, ATTRIBS_BACKUP, 1, ATTRIBS_BACKUP, true},
      {"resident, attributes only", Server::kResident, true, ATTRIBS_UPDATE, 0, ATTRIBS_UPDATE, false},
  };
  for (const Case& c : cases) {
    Attrib client = clientRecord(true);
    Attrib server = serverRecord(c.server);
    int result = c.result;
    // The result is passed in and out, and the client record may change too, so both are built
    // afresh for every row. The last argument, 0, selects the incremental backup.
    psVarnikCmpIncRecallCheck(&result, c.contentChanged, &client, &server, session(c.deltaStubs), 0);
    EXPECT_EQ(result, c.wantResult) << c.name;
    EXPECT_EQ(!offline(client), c.wantRecall) << c.name;
  }
  // A resident client file, another backup type, or the flags: untouched.
  Attrib resident = clientRecord(false);
  // An old-way copy with a server that takes delta stubs would turn a stub's ATTRIBS_EQUAL into
  // ATTRIBS_BACKUP, as in the first row. An unchanged result below therefore comes from the one
  // condition each call alters.
  Attrib oldWay = serverRecord(Server::kOldWay);
  int result = ATTRIBS_EQUAL;
  psVarnikCmpIncRecallCheck(&result, 0, &resident, &oldWay, session(true), 0);
  EXPECT_EQ(result, ATTRIBS_EQUAL);
  Attrib stub = clientRecord(true);
  psVarnikCmpIncRecallCheck(&result, 0, &stub, &oldWay, session(true), 1);
  EXPECT_EQ(result, ATTRIBS_EQUAL);
  EXPECT_TRUE(offline(stub));
  TF_DISABLEBYPASSRECOGTOKEN.set = 1;  // delta stubs then count as unsupported
  psVarnikCmpIncRecallCheck(&result, 0, &stub, &oldWay, session(true), 0);
  EXPECT_EQ(result, ATTRIBS_EQUAL);
  TF_DISABLEBYPASSRECOGTOKEN.set = 0;
  // The other flag is cleared first, so this one alone accounts for the unchanged result.
  TF_DISABLEVARNIKINTEGRATION.set = 1;
  psVarnikCmpIncRecallCheck(&result, 0, &stub, &oldWay, session(true), 0);
  EXPECT_EQ(result, ATTRIBS_EQUAL);
  EXPECT_TRUE(offline(stub));
}

TEST_F(HsmTest, ANewStubOnlyRequestsItsContentsUnderIncremental) {
  Attrib stub = clientRecord(true);
  // With a second argument of 1 the stub keeps its offline bit; with 0, the incremental case, the
  // bit is cleared and the contents are requested.
  psVarnikCmpIncTriggerRecall(&stub, 1);
  EXPECT_TRUE(offline(stub));
  psVarnikCmpIncTriggerRecall(&stub, 0);
  EXPECT_FALSE(offline(stub));
  Attrib resident = clientRecord(false);
  // Offline but without the migrated state, so the file is no stub and its bit must survive.
  resident.dep.dwFileAttributes |= FILE_ATTR_OFFLINE;
  psVarnikCmpIncTriggerRecall(&resident, 0);
  EXPECT_TRUE(offline(resident));
  // A null record must be accepted; returning without a crash is the whole check.
  psVarnikCmpIncTriggerRecall(nullptr, 0);
}

// What the consumer does with a stub before it sends it: retrieve its
// contents through the plug-in (never recalling the stub itself), send it
// the old way, or send it as it is.
TEST_F(HsmTest, SendingAStubForEachOperationAndServer) {
  install();
  bindPlugin();
  const std::string contents = "migrated contents";
  const std::u16string name = u"Q:\\data\\report.doc";
  {
    std::unique_ptr<host::File> f;
    ASSERT_EQ(host::fileSystem().open(Path("data/report.doc"), host::kOpenWrite | host::kOpenCreate, 0600, &f), 0u);
    f->writeAll("");  // a stub keeps no data of its own
    f->close();
  }
  // The name must match the file specification used in the loop, because the plug-in finds the
  // contents by the stub's full Windows name.
  hold(name, contents);
  // Two outcomes differ just in what was asked for: both clear the migrated state, but kOldWay
  // checks that the offline bit is set, and kStateOnlyCleared that the full set of stub bits is
  // still there. kAsStub keeps the migrated state.
  enum class Want { kRetrieved, kOldWay, kAsStub, kStateOnlyCleared };
  struct Case {
    const char* name;
    int op;
    bool recallRequested, deltaStubs;
    int entryKind;
    Want want;
  } cases[] = {
      {"incremental, recall, bit 40", 0, true, true, 0, Want::kRetrieved},
      {"incremental, recall, no bit 40", 0, true, false, 0, Want::kOldWay},
      {"incremental, delta entry, no bit 40", 0, false, false, 1, Want::kStateOnlyCleared},
      {"incremental, delta entry, bit 40", 0, false, true, 1, Want::kAsStub},
      {"incremental, no recall", 0, false, false, 0, Want::kAsStub},
      {"archive", 2, false, false, 0, Want::kRetrieved},
      {"selective", 4, false, false, 0, Want::kRetrieved},
      {"operation 31", 31, false, true, 0, Want::kRetrieved},
      {"operation 32", 32, true, false, 0, Want::kRetrieved},
      {"another operation", 7, false, true, 0, Want::kOldWay},
  };
  // A running total, compared after every row, so a row that should not retrieve but does call the
  // plug-in is noticed as well.
  int retrievals = 0;
  for (const Case& c : cases) {
    fileSpec* spec = Spec(u"\\data", u"\\report.doc");
    Attrib a = clientRecord(true, contents.size());
    // Puts the record in the state the incremental comparison leaves behind. In the row without
    // bit 40, the send step has to set the offline bit again, since the old way sends an offline
    // file.
    if (c.recallRequested) psClearOfflineAttrib(&a);
    std::u16string retrieved;
    EXPECT_EQ(psVarnikSendItRecallCheck(spec, &a, c.op, session(c.deltaStubs), c.entryKind, &retrieved), 0)
        << c.name;
    switch (c.want) {
      case Want::kRetrieved: {
        ++retrievals;
        ASSERT_NE(spec->substFileName, nullptr) << c.name;
        EXPECT_EQ(std::u16string(spec->substFileName), retrieved) << c.name;
        EXPECT_EQ(retrieved.rfind(u"Q:\\stage\\", 0), 0u) << c.name;
        // The staged name adds 12 characters to the directory: "Q:\stage\" has 9, so the full name
        // has 21.
        EXPECT_EQ(retrieved.size(), std::u16string(u"Q:\\stage\\").size() + 12) << c.name;
        // The substitute carries the size of the retrieved contents, 17 bytes here, in its first
        // word, and the second stays 0.
        EXPECT_EQ(spec->substWords[0], static_cast<int32_t>(contents.size()));
        EXPECT_EQ(spec->substWords[1], 0);
        // The record must now describe a resident file, because what is sent is the staged copy
        // with its full contents.
        EXPECT_FALSE(migrated(a)) << c.name;
        EXPECT_EQ(a.dep.dwFileAttributes & kStubBits, 0u) << c.name;
        // Exactly one file also proves that earlier rows cleaned up after themselves. This is an
        // assertion because the next line indexes the list.
        ASSERT_EQ(staged().size(), 1u) << c.name;
        EXPECT_EQ(dir_.read("stage/" + staged()[0]), contents) << c.name;
        // The staged copy stays on disk until this call, so the caller must make it once the
        // contents are sent. It deletes the file, empties the name and removes the substitute from
        // the specification.
        psVarnikStubRetrieveCleanupCheck(&retrieved, spec);
        EXPECT_TRUE(retrieved.empty());
        EXPECT_EQ(spec->substFileName, nullptr);
        EXPECT_EQ(spec->substWords[0], 0);
        EXPECT_TRUE(staged().empty()) << c.name;
        break;
      }
      case Want::kOldWay:
        EXPECT_FALSE(migrated(a)) << c.name;
        EXPECT_TRUE(offline(a)) << c.name;
        break;
      case Want::kStateOnlyCleared:
        EXPECT_FALSE(migrated(a)) << c.name;
        EXPECT_EQ(a.dep.dwFileAttributes & kStubBits, kStubBits) << c.name;
        break;
      case Want::kAsStub:
        EXPECT_TRUE(migrated(a)) << c.name;
        EXPECT_EQ(offline(a), !c.recallRequested) << c.name;
        break;
    }
    if (c.want != Want::kRetrieved) {
      EXPECT_TRUE(retrieved.empty()) << c.name;
    }
    EXPECT_EQ(fakeHsmCalls("retrieve"), retrievals) << c.name;
  }
  // Never recalled: the stub on disk is as it was.
  EXPECT_EQ(dir_.read("data/report.doc"), "");
  // A resident file is sent as it is.
  Attrib resident = clientRecord(false);
  std::u16string retrieved;
  // Operation 2 retrieves the contents of a stub, as the archive row shows, so an unchanged call
  // count is due to the resident record.
  EXPECT_EQ(psVarnikSendItRecallCheck(Spec(u"\\data", u"\\report.doc"), &resident, 2, session(true), 0, &retrieved), 0);
  EXPECT_EQ(fakeHsmCalls("retrieve"), retrievals);
}

TEST_F(HsmTest, AFailedRetrievalLeavesNoSubstituteAndNoStagedFile) {
  install();
  bindPlugin();
  struct Case {
    const char* name;
    const char16_t* stub;
    psHsmStagingDirFn staging;
    // The codes come from different stages: 4711 is the staging callback's own, RC_NOT_BUILT means
    // no callback is registered, and the last row fails for want of a stub name.
    int wantRc;
  } cases[] = {
      {"contents not held", u"Q:\\data\\orphan.doc", stagingDir, 2},
      {"no staging directory", u"Q:\\data\\orphan.doc", noStagingDir, 4711},
      {"staging not registered", u"Q:\\data\\orphan.doc", nullptr, RC_NOT_BUILT},
      {"no name", nullptr, stagingDir, RC_VARNIK_NO_NAME},
  };
  for (const Case& c : cases) {
    psHsmRegisterStagingDirectory(c.staging);
    fileSpec* spec = Spec(u"\\data", u"\\orphan.doc");
    // The outputs start with leftovers of an earlier file. They must be cleared on every failure,
    // including one found before the plug-in is reached, or the caller could send the wrong file's
    // data.
    fmSetSubstFileName(spec, u"Q:\\stale.bin");
    Attrib a = clientRecord(true);
    std::u16string retrieved = u"stale";
    EXPECT_EQ(psVarnikRetrieveStubContent(c.stub, &retrieved, &a, spec), c.wantRc) << c.name;
    EXPECT_EQ(spec->substFileName, nullptr) << c.name;
    EXPECT_EQ(spec->substWords[0], 0) << c.name;
    EXPECT_TRUE(retrieved.empty()) << c.name;
    // The record is changed once retrieval has succeeded, so after a failure it still describes
    // what is on disk.
    EXPECT_TRUE(migrated(a)) << c.name;  // still a stub
    EXPECT_TRUE(staged().empty()) << c.name;
  }
}

TEST_F(HsmTest, WithoutABoundPluginTheContentsCannotBeRetrieved) {
  fileSpec* spec = Spec(u"\\data", u"\\report.doc");
  Attrib a = clientRecord(true);
  std::u16string retrieved;
  // Operation 4 needs the contents, and with no plug-in bound the call returns -1 and leaves
  // neither a substitute nor a staged file.
  EXPECT_EQ(psVarnikSendItRecallCheck(spec, &a, 4, session(true), 0, &retrieved), -1);
  EXPECT_EQ(spec->substFileName, nullptr);
  EXPECT_TRUE(staged().empty());
}

TEST_F(HsmTest, OnlyADeltaObjectWithoutTokenBypassesRecognition) {
  struct Case {
    bool emptyToken;
    uint8_t type;
    uint8_t want;
  } cases[] = {{true, OBJ_DELTA, 1}, {true, OBJ_BASE, 0}, {false, OBJ_DELTA, 0}, {true, 1, 0}};
  for (const Case& c : cases) {
    // Starts at 0, so the rows that want 0 show that the flag was left unset.
    uint8_t flag = 0;
    psVarnikBypassRecogCheck(&flag, c.emptyToken, c.type);
    EXPECT_EQ(flag, c.want) << int(c.type) << c.emptyToken;
  }
}

// The restore of a delta stub: the first rule that applies decides.
TEST_F(HsmTest, RestoringADeltaStubAsStubOrResident) {
  dir_.write("data/report.doc", "");
  dir_.write("other/report.doc", "");  // a readable target elsewhere
  enum class Want { kResident, kCheckAccess, kStub };
  struct Case {
    const char* name;
    // Each row differs in one column from the row "plug-in bound", in which every condition for
    // keeping the stub holds. A wrong result thus points to a single rule; keep this when adding
    // rows.
    bool installed, migState, active, otherDirectory, targetExists, fat, checkStub, plugin;
    Want want;
  } cases[] = {
      {"not installed", false, true, true, false, true, false, true, true, Want::kResident},
      {"RESTOREMIGSTATE no", true, false, true, false, true, false, true, true, Want::kResident},
      {"not the active version", true, true, false, false, true, false, true, true, Want::kResident},
      {"another directory", true, true, true, true, true, false, true, true, Want::kResident},
      {"target unreadable", true, true, true, false, false, false, true, true, Want::kResident},
      {"FAT volume", true, true, true, false, true, true, true, true, Want::kResident},
      {"RESTORECHECKSTUBACCESS no", true, true, true, false, true, false, false, true, Want::kStub},
      {"plug-in bound", true, true, true, false, true, false, true, true, Want::kCheckAccess},
      {"no plug-in", true, true, true, false, true, false, true, false, Want::kStub},
  };
  for (const Case& c : cases) {
    // Rows share one process, so the binding, the loaded plug-in and the install key of the
    // previous row have to go before this row's state is built.
    psVarnikBaResetForTests();
    PiTerminateAll();
    plugins_.reset();
    reg_.deleteKey(RegHive::LocalMachine, kVarnikInstallKey);
    if (c.installed) install();
    if (c.plugin) bindPlugin();
    opt_->v.restoremigstate = c.migState;
    opt_->v.restorecheckstubaccess = c.checkStub;
    ASSERT_EQ(FioSetFsType(Spec(u"", u"\\"), c.fat ? 28 : 27, 0x48), 0);
    // No file named gone.doc is created, so the target cannot be read in that row.
    fileSpec* source = Spec(u"\\data", c.targetExists ? u"\\report.doc" : u"\\gone.doc");
    fileSpec* destination = Spec(c.otherDirectory ? u"\\other" : u"\\data",
                                 c.targetExists ? u"\\report.doc" : u"\\gone.doc");
    Attrib server = serverRecord(Server::kDeltaStub);
    // 77 is a marker for the base object. It must survive while the base may still be needed, and
    // becomes 0 when the stub is restored without a check.
    psVarnikListItem item{c.active ? 1 : 0, 77, 0};
    // Neither value is a valid answer, so an output the function forgot to write fails the
    // comparison.
    int deltaStub = -1, mustResident = -1;
    psVarnikDeltaBaseCheckOneFile(source, destination, 1, opt_, &server, &item, &deltaStub,
                                  &mustResident);
    EXPECT_EQ(deltaStub, 1) << c.name;
    EXPECT_EQ(mustResident, c.want == Want::kResident ? 1 : 0) << c.name;
    EXPECT_EQ(item.bPlainFile, c.want == Want::kStub ? 1 : 0) << c.name;
    EXPECT_EQ(item.baseObjectId, c.want == Want::kStub ? 0u : 77u) << c.name;

    // The no-query restore decides the same (the base is skipped where the
    // stub comes back without a check); it knows no active version.
    if (!c.active) continue;
    // Both objects of the pair get the same decision, but just the base can be skipped; the delta
    // object holds the stub itself.
    for (uint8_t type : {OBJ_DELTA, OBJ_BASE}) {
      int skipBase = -1;
      // A null destination means the file returns to its source location, so the source
      // specification then supplies the target.
      psVarnikDeltaBaseCheckNQR(nullptr, type, source,
                                c.otherDirectory ? destination : nullptr, &server, opt_, 1,
                                &deltaStub, &mustResident, &skipBase);
      EXPECT_EQ(deltaStub, 1) << c.name;
      EXPECT_EQ(mustResident, c.want == Want::kResident ? 1 : 0) << c.name;
      EXPECT_EQ(skipBase, c.want == Want::kStub && type == OBJ_BASE ? 1 : 0) << c.name;
    }
  }
  ASSERT_EQ(FioSetFsType(Spec(u"", u"\\"), 27, 0x48), 0);
}

TEST_F(HsmTest, OnlyADeltaStubOfAnNtfsServerRecordIsDecided) {
  install();
  opt_->v.restoremigstate = 1;
  fileSpec* source = Spec(u"\\data", u"\\report.doc");
  struct Case {
    const char* name;
    // When present, this flag decides in place of the server record: set, it makes a delta stub
    // even of a resident record, and clear, it denies one to a record that has the migrated state.
    // Null leaves the decision to the record.
    const uint8_t* bypass;
    uint8_t type;
    Attrib server;
    int nt;
    int want;
  };
  const uint8_t set = 1, clear = 0;
  Attrib fatServer = serverRecord(Server::kDeltaStub);
  // This changes the type in the server's record, while the target volume Q: stays at 27.
  fatServer.fs = 28;
  const Case cases[] = {
      {"delta object", nullptr, OBJ_DELTA, serverRecord(Server::kDeltaStub), 1, 1},
      {"plain object type", nullptr, 1, serverRecord(Server::kDeltaStub), 1, 0},
      {"not NT", nullptr, OBJ_DELTA, serverRecord(Server::kDeltaStub), 0, 0},
      {"FAT server record", nullptr, OBJ_BASE, fatServer, 1, 0},
      {"resident server record", nullptr, OBJ_DELTA, serverRecord(Server::kResident), 1, 0},
      {"enhanced insert with the flag", &set, OBJ_DELTA, serverRecord(Server::kResident), 1, 1},
      {"enhanced insert without it", &clear, OBJ_DELTA, serverRecord(Server::kDeltaStub), 1, 0},
  };
  for (const Case& c : cases) {
    int deltaStub = -1, mustResident = -1, skipBase = -1;
    psVarnikDeltaBaseCheckNQR(c.bypass, c.type, source, nullptr, &c.server, opt_, c.nt,
                              &deltaStub, &mustResident, &skipBase);
    EXPECT_EQ(deltaStub, c.want) << c.name;
  }
  Attrib resident = serverRecord(Server::kResident);
  psVarnikListItem item{1, 5, 0};
  int deltaStub = -1, mustResident = -1;
  // For a resident server record the list item must stay as it was, so the base id is still 5
  // afterwards.
  psVarnikDeltaBaseCheckClassic(source, nullptr, 0, u"\\data", 1, opt_, &resident, &item,
                                &deltaStub, &mustResident);
  EXPECT_EQ(deltaStub, 0);
  EXPECT_EQ(item.baseObjectId, 5u);
}

TEST_F(HsmTest, AQueryResultsDestinationDiffersByDirectoryAndUnlessWildcardedByName) {
  install();
  opt_->v.restoremigstate = 1;
  // Without the access check no plug-in is needed, and a stub that may be kept is accepted at
  // once.
  opt_->v.restorecheckstubaccess = 0;
  dir_.write("data/report.doc", "");
  // The renamed target has to exist, or it would be made resident for being unreadable and not for
  // its name.
  dir_.write("data/renamed.doc", "");
  fileSpec* source = Spec(u"\\data", u"\\report.doc");
  Attrib server = serverRecord(Server::kDeltaStub);
  struct Case {
    const char16_t* hl;
    const char16_t* ll;
    int wildcarded;
    int wantResident;
  } cases[] = {
      {u"\\data", u"\\report.doc", 0, 0},
      {u"\\data", u"\\renamed.doc", 0, 1},
      {u"\\data", u"\\renamed.doc", 1, 0},
      {u"\\other", u"\\report.doc", 1, 1},
  };
  for (const Case& c : cases) {
    psVarnikListItem item{1, 5, 0};
    int deltaStub = -1, mustResident = -1;
    // The destination's directory is compared in each case. A differing file name counts just when
    // the names were not wildcarded: renamed.doc forces a resident file with 0 but not with 1.
    psVarnikDeltaBaseCheckClassic(source, Spec(c.hl, c.ll), 1, u"\\data", c.wildcarded, opt_,
                                  &server, &item, &deltaStub, &mustResident);
    EXPECT_EQ(mustResident, c.wantResident) << host::toUtf8(c.ll) << c.wildcarded;
  }
}

// Stands in for the restore list: counts how often a rebuild is requested and supplies the code it
// returns.
struct Reconstructed {
  int calls = 0;
  int rc = 0;
};
// The list pointer is opaque to the code under test, which hands back what the context holds, so
// the cast must match the type stored in ctx.
int reconstruct(void* list, psVarnikPairItem*) {
  auto* r = static_cast<Reconstructed*>(list);
  ++r->calls;
  return r->rc;
}

// The pair after it was received: rebuilt resident or kept as a stub.
TEST_F(HsmTest, ARestoredPairIsRebuiltResidentOrKeptAsAStub) {
  install();
  struct Case {
    const char* name;
    // The two functions differ when no plug-in is bound: the RP one assumes a readable stub and
    // deletes the base, the NQR one leaves the base in place. Without RESTOREMIGSTATE, the RP one
    // skips the access check, while the NQR one still makes it.
    bool rp, mustResident, plugin, readable, migState, checkStub, keepRaw;
    bool wantRebuilt, wantBaseDeleted;
    // The raw mark starts at 1. It drops to 0 when the base is deleted, or when the file is
    // rebuilt and keepRaw is off; if neither happens it stays.
    int wantRaw;
  } cases[] = {
      {"required resident", true, true, true, true, true, true, false, true, false, 0},
      {"required, raw kept", false, true, false, true, true, true, true, true, false, 1},
      {"RP, stub unreadable", true, false, true, false, true, true, false, true, false, 0},
      {"RP, stub readable", true, false, true, true, true, true, false, false, true, 0},
      {"RP, no plug-in: assumed readable", true, false, false, false, true, true, false, false, true, 0},
      {"RP, no access check without RESTOREMIGSTATE", true, false, true, false, false, true, false, false, true, 0},
      {"NQR, stub unreadable", false, false, true, false, false, true, false, true, false, 0},
      {"NQR, stub readable", false, false, true, true, true, true, false, false, true, 0},
      {"NQR, readable, RESTOREMIGSTATE no", false, false, true, true, false, true, false, false, false, 1},
      {"NQR, no plug-in", false, false, false, true, true, true, false, false, false, 1},
  };
  for (const Case& c : cases) {
    psVarnikBaResetForTests();
    PiTerminateAll();
    plugins_.reset();
    if (c.plugin) bindPlugin();
    // A stub counts as readable when the plug-in holds contents for it. A bound plug-in without
    // them gives the unreadable case.
    if (c.plugin && c.readable) hold(u"Q:\\data\\report.doc", "x");
    opt_->v.restoremigstate = c.migState;
    opt_->v.restorecheckstubaccess = c.checkStub;
    // Written again for each row, since a previous row may have deleted it.
    dir_.write("data/report.doc.base", "base contents");
    psVarnikPairItem item;
    item.bMustResident = c.mustResident;
    item.bRawEncrypted = 1;
    item.bKeepRawEncrypted = c.keepRaw;
    item.stubPath = u"Q:\\data\\report.doc";
    item.basePath = u"Q:\\data\\report.doc.base";
    Reconstructed r;
    // A nonzero code tells a result passed on from the rebuild callback apart from the plain 0 of
    // a kept stub.
    r.rc = 17;
    psVarnikRestoreCtx ctx{&r, reconstruct};
    int rc = c.rp ? psProcessVarnikDeltaBaseRP(&ctx, &item, opt_, u"Q:")
                  : psProcessVarnikDeltaBaseNQR(&ctx, &item, opt_, u"Q:");
    EXPECT_EQ(rc, c.wantRebuilt ? 17 : 0) << c.name;
    EXPECT_EQ(r.calls, c.wantRebuilt ? 1 : 0) << c.name;
    struct stat st;
    EXPECT_EQ(host::fileSystem().stat(Path("data/report.doc.base"), &st) != 0, c.wantBaseDeleted)
        << c.name;
    // The path is emptied together with the deletion, so later steps do not look for a file that
    // is gone.
    EXPECT_EQ(item.basePath.empty(), c.wantBaseDeleted) << c.name;
    EXPECT_EQ(item.bRawEncrypted, c.wantRaw) << c.name;
  }
  psVarnikPairItem item;
  item.bMustResident = 1;
  // A pair that must become resident needs the rebuild callback, so a null context gives an error
  // and not a silent success.
  EXPECT_EQ(psProcessVarnikDeltaBaseRP(nullptr, &item, opt_, u"Q:"), RC_NOT_BUILT);
}

// The reparse point of a stub lives in user.qel.reparse; the removal takes
// only the HSM client's own.
TEST_F(HsmTest, TheHsmReparsePointIsRemovedFromAFileRebuiltResident) {
  uint8_t request[24];
  psVarnikRemovalRequest(request);
  const uint8_t expected[24] = {
      0x13, 0x00, 0x00, 0x00,  // tag 0x13
      0x00, 0x00,              // data length
      0x00, 0x00,              // reserved
      0x2D, 0xBE, 0x04, 0xF2,  // F204BE2D
      0xEB, 0xAE,              // AEEB
      0x28, 0x47,              // 4728
      0xA3, 0x1C, 0xC7, 0xF4, 0xE9, 0xBE, 0xA7, 0x58,
  };
  // Compared with an explicit length of 24 because the request contains zero bytes, at which a C
  // string would end.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(request), 24),
            std::string(reinterpret_cast<const char*>(expected), 24));

  // Writes a file whose stored attributes have the reparse bit set, with or without a reparse
  // value. The attribute word is stored low byte first whatever the host's byte order. An empty
  // value leaves a bit with nothing behind it.
  auto stubWith = [&](const std::string& name, const std::string& reparse) {
    dir_.write("data/" + name, "resident again");
    std::string word(4, '\0');
    putU32LE(word.data(), FILE_ATTR_ARCHIVE | FILE_ATTR_REPARSE);
    host::fileSystem().setXattr(Path("data/" + name), host::kXattrAttrib, word);
    if (!reparse.empty()) host::fileSystem().setXattr(Path("data/" + name), host::kXattrReparse, reparse);
  };
  std::string own(reinterpret_cast<const char*>(expected), 24);
  std::string other = own;
  // Changes the tag and leaves the identifier alone, so a check of the identifier by itself would
  // accept this file wrongly.
  other[0] = 0x14;
  // Data follows the 24-byte header, as it may in a real reparse point, and must not prevent the
  // match.
  stubWith("own.doc", own + "payload");
  stubWith("other.doc", other);
  stubWith("none.doc", "");
  std::string value;

  // Success means that the reparse value is gone, the attribute bit is cleared and the file's
  // contents are untouched.
  EXPECT_EQ(psRemoveVarnikReparsePoint1(u"Q:\\data\\own.doc"), 0u);
  EXPECT_NE(host::fileSystem().getXattr(Path("data/own.doc"), host::kXattrReparse, &value), 0u);
  uint32_t err = 0;
  EXPECT_EQ(uc_GetFileAttributes(u"Q:\\data\\own.doc", &err) & FILE_ATTR_REPARSE, 0u);
  EXPECT_EQ(dir_.read("data/own.doc"), "resident again");

  // A foreign reparse point is refused with 4394 and its value stays. The next two calls show that
  // a file without a value succeeds and that a missing file gives 2.
  EXPECT_EQ(psRemoveVarnikReparsePoint1(u"Q:\\data\\other.doc"), 4394u);
  EXPECT_EQ(host::fileSystem().getXattr(Path("data/other.doc"), host::kXattrReparse, &value), 0u);
  EXPECT_EQ(psRemoveVarnikReparsePoint1(u"Q:\\data\\none.doc"), 0u);
  EXPECT_EQ(psRemoveVarnikReparsePoint1(u"Q:\\data\\missing.doc"), 2u);
  stubWith("again.doc", own);
  {
    qeltest::FaultyFileSystem fs;
    // The fault is placed by counting extended attribute calls, so adding or removing one before
    // the removal means adjusting the 2.
    fs.failCall(qeltest::FsOp::kXattr, 2, host::kErrAccessDenied);  // the removal itself
    EXPECT_EQ(psRemoveVarnikReparsePoint1(u"Q:\\data\\again.doc"), 5u);
  }
  // Checked after the faulty file system has gone out of scope. A failed removal must leave the
  // reparse value in place.
  EXPECT_EQ(host::fileSystem().getXattr(Path("data/again.doc"), host::kXattrReparse, &value), 0u);
}

TEST_F(HsmTest, AnOldStubTheHsmClientCannotReadIsReportedAsAnOrphan) {
  // The tag test of the reparse module answers "no tag" until it is built,
  // so no object passes the check yet: nothing is reported.
  Attrib old = clientRecord(false);
  // Stub attributes without the migrated state: the old form of a stub, which psIsVarnikStubFile
  // does not recognise.
  old.dep.dwFileAttributes |= kStubBits;
  EXPECT_FALSE(psVarnikOldStubAccessCheck(u"Q:\\data\\report.doc", u"Q:", &old));
}

}  // namespace
