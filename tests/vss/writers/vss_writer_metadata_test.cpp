/*
 * Drives the requestor's writer queries, writer registration and status gathering against the fake
 * VSS service. queryWriters turns gathered metadata into a component list, RegisterWriter records
 * a writer and can save its document, and GatherWriterStatus turns a writer's state into a return
 * code. The requestor has to be initialized first, for a query or for a backup; without that, the
 * query and the status gathering return RC_INVALID_PARM. Failures are scripted through svc(),
 * while calls() and traced() show what was run and reported. The last test uses the free functions
 * that need no requestor from the caller.
 */
#include "vss/writers/vss_writer_metadata.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/trace/test_flags.h"
#include "common/util/rc.h"
#include "host/volume_paths.h"
#include "vss/requestor/requestor_fixture.h"
#include "vss/writers/vss_writer_components.h"
#include "vss/writers/vss_writer_query.h"
#include "support/vss_writer_fixture.h"

namespace {

using qeltest::FakeVss;
using qeltest::RequestorTest;

std::string wmU8(const std::u16string& s) { return host::toUtf8(s); }

class VssWriterMetadataTest : public RequestorTest {
 protected:
  void SetUp() override {
    RequestorTest::SetUp();
    std::filesystem::remove_all(vss_.root() + "/writers");
    std::filesystem::create_directories(vss_.root() + "/writers");
    trClearTestFlags();
  }
  void TearDown() override {
    trClearTestFlags();
    if (list_ != nullptr) qsListDestroy(list_);
    RequestorTest::TearDown();
  }
  void addFixture() {
    std::u16string cVolume;
    ASSERT_EQ(host::volumeNameOf(u"C:\\", &cVolume), 0u);
    qeltest::addFixtureWriters(vss_, cVolume);
  }
  // Destroys the list of the previous query, so a test can query repeatedly; entries taken from
  // the old list are then gone. TearDown frees the last one.
  qsLinkedList* newList() {
    if (list_ != nullptr) qsListDestroy(list_);
    list_ = qsListCreate(vssFreeWriterComponent, 0);
    return list_;
  }
  // Every field of every entry, one line an entry:
  // type|writer|component|caption|logical|full|object|isWriter selectable
  // writerNode level group|request.
  std::vector<std::string> entries() {
    std::vector<std::string> out;
    for (qsListNode* n = list_->getNext(list_, nullptr); n != nullptr; n = list_->getNext(list_, n)) {
      const auto* e = static_cast<const vssWriterComponent_t*>(list_->getData(list_, n));
      std::ostringstream s;
      // The int casts print type, level and group as numbers even where a field is a byte wide,
      // which a stream would write as a character.
      s << int(e->type) << "|" << wmU8(e->writerName) << "|" << wmU8(e->componentName) << "|"
        << wmU8(e->caption) << "|" << wmU8(e->logicalPath) << "|" << wmU8(e->fullPath) << "|"
        << wmU8(e->objectName) << "|" << e->isWriter << e->selectable << e->writerNode << " L"
        << int(e->level) << " G" << int(e->group) << "|" << wmU8(e->requestString);
      // A query must not select anything; selection is a separate step.
      EXPECT_EQ(e->selected, 0);
      out.push_back(s.str());
    }
    return out;
  }
  // Gathers the metadata on the requestor as the backup's request info
  // does, so that a writer's document can be saved.
  void gatherOnRequestor() {
    ASSERT_EQ(req().initializeForBackup(38, VSS_DEST_SERVER, u"NODE1", u"SERVER1", nullptr, nullptr, 0), 0);
    host::IVssAsync* async = nullptr;
    ASSERT_EQ(req().backupComponentsP->GatherWriterMetadata(&async), 0);
    ASSERT_EQ(req().QueryStatus(async, "test"), 0);
    // The count goes into the requestor's own writerCount, because the metadata is gathered here
    // without queryWriters.
    ASSERT_EQ(req().backupComponentsP->GetWriterMetadataCount(&req().writerCount), 0);
  }

  qsLinkedList* list_ = nullptr;
};

// The two entries every list has.
const char kSystemState[] =
    "1|SystemState|SystemState|System State|Top\\SystemState|Top\\SystemState||011 L0 G0|"
    "1|SystemState|SystemState|Top\\SystemState";
// Read 011 L1 G0 as: not a writer's own entry, selectable, a writer node, level 1, group 0.
// SystemState, one level up, has an empty object name.
const char kBootable[] =
    "1|Bootable|Bootable|Bootable|Top\\SystemState\\Bootable|Top\\SystemState\\Bootable|BOOTABLE|011 L1 G0|"
    "1|Bootable|Bootable|Top\\SystemState\\Bootable";

TEST_F(VssWriterMetadataTest, TheFixturesListEntryByEntry) {
  addFixture();
  ASSERT_EQ(req().initializeForQuery(), 0);
  ASSERT_EQ(req().queryWriters(newList(), 0), 0);
  const std::string boot = "Top\\SystemState\\Bootable";
  const std::string store = "Microsoft Exchange Server\\Microsoft Information Store\\EXSRV1";
  const std::string sg = "6a3e2d34-5b1c-4c8e-9d0f-1a2b3c4d5e6f", db = "0badcafe-0001-0002-0003-000000000004";
  // The replica database has the same component name as the mailbox database, so the logical path
  // tells them apart. No listed component has this path as its full path, which keeps the replica
  // at level 1.
  const std::string replica = "Microsoft Exchange Server\\Microsoft Information Store\\Replica\\EXSRV1\\" + sg;
  const std::string sysvol = "c129e9f1-8ef2-41ff-b1c92726e232fe40";
  const std::string ex = "Microsoft Exchange Writer";
  // Worked out from the writers' order of gathering: System Writer group 1,
  // Registry 2, COM+ 3, WMI 4, FRS 5, Exchange's writer entry 6 and its
  // components 7, SQL 8 and 9, MSDE 10 and 11 (ASR skipped, no number),
  // the test writer 12. Type 1 sorted by full path (by character code, so
  // the FRS component's lower-case GUID after "Test Files"), type 3 by
  // group and full path.
  const std::vector<std::string> want = {
      kSystemState,
      kBootable,
      "1|COM+ REGDB Writer|COM+ REGDB|COM+ REGDB|" + boot + "|" + boot + "\\COM+ REGDB|COMPDB|001 L2 G3|1|COM+ REGDB Writer|COM+ REGDB|" + boot,
      "1|Registry Writer|Registry|Registry|" + boot + "|" + boot + "\\Registry|REGISTRY|001 L2 G2|1|Registry Writer|Registry|" + boot,
      "1|System Writer|System Files|System Files|" + boot + "|" + boot + "\\System Files|SYSFILES|001 L2 G1|1|System Writer|System Files|" + boot,
      "1|System Writer|Win32 Services Files|Services|" + boot + "\\System Writer|" + boot +
          "\\System Writer\\Win32 Services Files|SYSFILES|000 L3 G1|1|System Writer|Win32 Services Files|" + boot + "\\System Writer",
      "1|QLNTest Writer|Test Files|Test|" + boot + "|" + boot + "\\Test Files|QLNTest Writer|001 L2 G12|1|QLNTest Writer|Test Files|" + boot,
      "1|FRS Writer|" + sysvol + "|SYSVOL|" + boot + "|" + boot + "\\" + sysvol + "|SYSVOL|001 L2 G5|1|FRS Writer|" + sysvol + "|" + boot,
      "1|WMI Writer|WMI|Windows Managment Instrumentation|Top\\SystemState|Top\\SystemState\\WMI|WMI|001 L1 G4|1|WMI Writer|WMI|Top\\SystemState",
      "3|" + ex + "|*|VSS Writer||||100 L0 G6|3|" + ex + "|*|NULL",
      "3|" + ex + "|" + sg + "|First Storage Group|" + store + "|" + store + "\\" + sg + "|" + ex + "|010 L1 G7|3|" + ex + "|" + sg + "|" + store,
      // Its logical path is the storage group's full path: one level below.
      "3|" + ex + "|" + db + "|Mailbox Database|" + store + "\\" + sg + "|" + store + "\\" + sg + "\\" + db + "|" + ex +
          "|000 L2 G7|3|" + ex + "|" + db + "|" + store + "\\" + sg,
      "3|" + ex + "|" + db + "|Replica Database|" + replica + "|" + replica + "\\" + db + "|" + ex + "|000 L1 G7|3|" + ex +
          "|" + db + "|" + replica,
      "3|SqlServerWriter|*|VSS Writer||||100 L0 G8|3|SqlServerWriter|*|NULL",
      "3|SqlServerWriter|master||SQL1\\INST1|SQL1\\INST1\\master|SqlServerWriter|010 L1 G9|3|SqlServerWriter|master|SQL1\\INST1",
      "3|MSDEWriter|*|VSS Writer||||100 L0 G10|3|MSDEWriter|*|NULL",
      "3|MSDEWriter|msdb||SQL2|SQL2\\msdb|MSDEWriter|010 L1 G11|3|MSDEWriter|msdb|SQL2",
  };
  EXPECT_EQ(entries(), want);
  // One gathering, waited for, and released at the end.
  const auto c = calls();
  // calls() must hold something before back() is read; the last call shows that the metadata is
  // freed once the list is built.
  ASSERT_GE(c.size(), 4u);
  EXPECT_EQ(std::count(c.begin(), c.end(), "GatherWriterMetadata"), 1);
  EXPECT_EQ(c.back(), "FreeWriterMetadata");
}

TEST_F(VssWriterMetadataTest, WithoutWritersOnlyTheSystemStateAndBootable) {
  ASSERT_EQ(req().initializeForQuery(), 0);
  ASSERT_EQ(req().queryWriters(newList(), 0), 0);
  EXPECT_EQ(entries(), (std::vector<std::string>{kSystemState, kBootable}));
}

TEST_F(VssWriterMetadataTest, LocalVolumesAddTheFixedDrives) {
  // Without writers the drives start at group 1, as the two system-state entries use 0.
  TF_VSSLOCALVOLUMES.set = 1;
  ASSERT_EQ(req().initializeForQuery(), 0);
  ASSERT_EQ(req().queryWriters(newList(), 0), 0);
  // C: and D: are the test's drives; each takes the next group number.
  EXPECT_EQ(entries(), (std::vector<std::string>{
                           kSystemState, kBootable,
                           "9|C:\\|*|logical drive|none|||010 L0 G1|9|C:\\|*|none",
                           "9|D:\\|*|logical drive|none|||010 L0 G2|9|D:\\|*|none"}));
  // After the writers' groups.
  addFixture();
  // A second query on the same requestor gathers again and sees the writers added since. Listed
  // writers use groups 1 to 12, so the drives get 13 and 14; writers that were left out took no
  // number.
  ASSERT_EQ(req().queryWriters(newList(), 0), 0);
  const auto got = entries();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[got.size() - 2], "9|C:\\|*|logical drive|none|||010 L0 G13|9|C:\\|*|none");
  EXPECT_EQ(got.back(), "9|D:\\|*|logical drive|none|||010 L0 G14|9|D:\\|*|none");
}

TEST_F(VssWriterMetadataTest, FailuresOfTheGathering) {
  // Writers are present, so the missing initialization is what fails the first query.
  addFixture();
  // No backup-components object.
  EXPECT_EQ(req().queryWriters(newList(), 0), RC_INVALID_PARM);
  ASSERT_EQ(req().initializeForQuery(), 0);
  // Service calls that a query makes. GatherWriterMetadata is tried twice: the call itself fails,
  // or it succeeds and the async object reports the error in its status. A failure as late as
  // GetComponentInfo still has to leave the list empty.
  const struct {
    const char* call;
    bool async;
  } cases[] = {{"GatherWriterMetadata", false}, {"GatherWriterMetadata", true}, {"GetWriterMetadataCount", false},
               {"GetWriterMetadata", false},    {"GetIdentity", false},         {"GetComponentInfo", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + (c.async ? " (wait)" : ""));
    // A script left from the case before could fail this query in place of the one under test.
    svc().clearScripts();
    if (c.async)
      svc().failAsync(c.call, 1, host::VssAsyncFault::kInStatus, host::kE_UNEXPECTED);
    else
      svc().failCall(c.call, 1, host::kE_UNEXPECTED);
    EXPECT_EQ(req().queryWriters(newList(), 0), RC_VSS_WRITER_METADATA);
    // Nothing of the writers, and no system-state entries either.
    EXPECT_EQ(list_->count(list_), 0);
  }
  EXPECT_NE(traced().find("GatherWriterMetadata() returned"), std::string::npos);
}

TEST_F(VssWriterMetadataTest, RegisteringAWriterOnceSavesOneDocument) {
  addFixture();
  gatherOnRequestor();
  // The ids of the fixture's Registry Writer; the save looks for the gathered writer by its
  // instance.
  const host::VSS_ID regId = FakeVss::id(0x2002), regInstance = FakeVss::id(0x1002);
  // The last argument asks for the document: 1 saves it, 0 just registers the writer.
  ASSERT_EQ(req().RegisterWriter(regId, regInstance, u"Registry Writer", 1), 0);
  ASSERT_EQ(req().writerList->count(req().writerList), 1);
  auto* w = static_cast<vssRegisteredWriter_t*>(req().writerList->getData(req().writerList, req().writerList->getNext(req().writerList, nullptr)));
  EXPECT_EQ(w->writerId, regId);
  EXPECT_EQ(w->instanceId, regInstance);
  EXPECT_EQ(wmU8(w->writerName), "Registry Writer");
  ASSERT_FALSE(w->xmlFile.empty());
  // xmlFile is a Windows path, so it is mapped to the host's file system before the check.
  std::string linux;
  ASSERT_EQ(host::volumes().toLinux(w->xmlFile, &linux), 0u);
  EXPECT_TRUE(std::filesystem::exists(linux)) << linux;
  // Removed so that the check at the end can tell whether registering again writes it once more.
  std::filesystem::remove(linux);

  const host::VSS_ID zero{};
  // An instance id, when given, decides whether the writer is known, whatever the name; with a
  // zero id the name decides, ignoring case. Starting from one entry, the count goes 1, 1, 2, 3
  // over the four cases.
  const struct {
    const char* what;
    host::VSS_ID instance;
    const char16_t* name;
    int added;
  } cases[] = {
      {"the same instance under another name", regInstance, u"Other Name", 0},
      {"no instance, the same name in other case", zero, u"REGISTRY writer", 0},
      {"no instance, another name", zero, u"System Writer", 1},
      {"another instance of the same name", FakeVss::id(0x1777), u"Registry Writer", 1},
  };
  int count = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(req().RegisterWriter(regId, c.instance, c.name, 0), 0);
    count += c.added;
    EXPECT_EQ(req().writerList->count(req().writerList), count);
  }
  // Registered before: no second document.
  EXPECT_EQ(req().RegisterWriter(regId, regInstance, u"Registry Writer", 1), 0);
  EXPECT_FALSE(std::filesystem::exists(linux));
}

TEST_F(VssWriterMetadataTest, AWriterWhoseDocumentCannotBeSavedStaysRegistered) {
  addFixture();
  gatherOnRequestor();
  // No gathered writer has that instance: the save finds none.
  EXPECT_EQ(req().RegisterWriter(FakeVss::id(0x2002), FakeVss::id(0x1999), u"Registry Writer", 1),
            RC_FILE_NOT_FOUND);
  // The error of the save is returned, yet the entry stays, with an empty xmlFile.
  ASSERT_EQ(req().writerList->count(req().writerList), 1);
  auto* w = static_cast<vssRegisteredWriter_t*>(req().writerList->getData(req().writerList, req().writerList->getNext(req().writerList, nullptr)));
  EXPECT_TRUE(w->xmlFile.empty());
  EXPECT_NE(traced().find("SaveWriterXML failed with '104'"), std::string::npos);
}

TEST_F(VssWriterMetadataTest, WriterStatusOfTheWriterAskedFor) {
  addFixture();
  ASSERT_EQ(req().InitializeVss(VSS_REQ_BACKUP, 2), 0);
  // A writer with no state set here reports stable, as Registry Writer does below.
  svc().setWriterState(u"System Writer", 0, host::kVssWsWaitingForBackupComplete);
  svc().setWriterState(u"WMI Writer", 0, host::kVssWsFailedAtFreeze, host::kVSS_E_WRITERERROR_RETRYABLE);
  svc().setWriterState(u"Microsoft Exchange Writer", 0, host::kVssWsFailedAtPrepareSnapshot,
                       host::kVSS_E_WRITERERROR_NONRETRYABLE);
  // The writer's failure code decides the return code, and its state goes to the output. A name
  // that fits no writer is no error: return code and state are both 0. That covers the service
  // writer's full name, since mode 2 knows it as WMI, and the lower-case Exchange name, since the
  // match heeds case.
  const struct {
    uint8_t mode;
    const char16_t* name;
    int rc;
    int32_t state;
  } cases[] = {
      // Mode 1: the first bootable system-state writer, whatever the name.
      {1, u"", 0, host::kVssWsWaitingForBackupComplete},
      {1, u"WMI", 0, host::kVssWsWaitingForBackupComplete},
      // Others: by the system-service object name, or the writer's own.
      {2, u"WMI", RC_VSS_RETRYABLE, host::kVssWsFailedAtFreeze},
      {2, u"WMI Writer", 0, 0},
      {2, u"Microsoft Exchange Writer", RC_VSS_NOT_RETRYABLE, host::kVssWsFailedAtPrepareSnapshot},
      {2, u"microsoft exchange writer", 0, 0},
      {2, u"Registry Writer", 0, host::kVssWsStable},
      {2, u"No Such Writer", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(wmU8(c.name) + " mode " + std::to_string(c.mode));
    // No case expects -7, so a state that the call did not write would show.
    int32_t state = -7;
    EXPECT_EQ(req().GatherWriterStatus(u"after BackupComplete", c.mode, c.name, &state), c.rc);
    EXPECT_EQ(state, c.state);
  }
  EXPECT_NE(traced().find("GetWriterStatus() returns VSS_E_WRITERERROR_RETRYABLE failure for writer 'WMI Writer'"),
            std::string::npos);
  // The last case matched no writer, and the status is freed even then.
  EXPECT_EQ(calls().back(), "FreeWriterStatus");
}

TEST_F(VssWriterMetadataTest, FailuresOfTheStatusGathering) {
  addFixture();
  int32_t state = -7;
  // Nothing is initialized yet: the call is refused, but it still resets state to 0.
  EXPECT_EQ(req().GatherWriterStatus(u"x", 1, u"", &state), RC_INVALID_PARM);
  EXPECT_EQ(state, 0);
  ASSERT_EQ(req().InitializeVss(VSS_REQ_BACKUP, 2), 0);
  // An error of the gathering call itself is sorted too: a writer that does not respond may be
  // retried, a bad state may not.
  svc().failCall("GatherWriterStatus", 1, host::kVSS_E_WRITER_NOT_RESPONDING);
  EXPECT_EQ(req().GatherWriterStatus(u"x", 1, u"", &state), RC_VSS_RETRYABLE);
  svc().clearScripts();
  svc().failCall("GatherWriterStatus", 1, host::kVSS_E_BAD_STATE);
  EXPECT_EQ(req().GatherWriterStatus(u"x", 1, u"", &state), RC_VSS_NOT_RETRYABLE);
  svc().clearScripts();
  // A failed wait gives plain 1, and a failed count further down gives -1.
  svc().failAsync("GatherWriterStatus", 1, host::VssAsyncFault::kAtWait, host::kE_UNEXPECTED);
  EXPECT_EQ(req().GatherWriterStatus(u"x", 1, u"", &state), 1);
  svc().clearScripts();
  svc().failCall("GetWriterStatusCount", 1, host::kE_UNEXPECTED);
  EXPECT_EQ(req().GatherWriterStatus(u"x", 1, u"", &state), -1);
  EXPECT_NE(traced().find("GetWriterStatusCount() returns hr=E_UNEXPECTED"), std::string::npos);
  svc().clearScripts();
  // Here the gathering succeeds but a writer's status cannot be read; the bad state is mapped as
  // it was for the gathering call, and state is 0.
  svc().failCall("GetWriterStatus", 1, host::kVSS_E_BAD_STATE);
  EXPECT_EQ(req().GatherWriterStatus(u"x", 1, u"", &state), RC_VSS_NOT_RETRYABLE);
  EXPECT_EQ(state, 0);
}

TEST_F(VssWriterMetadataTest, TheListAndARequestStringWithoutARequestor) {
  // Neither function takes a requestor, so the caller has nothing to initialize. The first entry
  // that fits the name supplies the request string, and SystemState is found in lower case too.
  addFixture();
  const struct {
    const char16_t* name;
    int rc;
    const char* request;
  } cases[] = {
      {u"SystemState", 0, "1|SystemState|SystemState|Top\\SystemState"},
      {u"systemstate", 0, "1|SystemState|SystemState|Top\\SystemState"},
      {u"Bootable", 0, "1|Bootable|Bootable|Top\\SystemState\\Bootable"},
      // The first entry of the writer: its system-state placement.
      {u"System Writer", 0, "1|System Writer|System Files|Top\\SystemState\\Bootable"},
      {u"Microsoft Exchange Writer", 0, "3|Microsoft Exchange Writer|*|NULL"},
      {u"ASR Writer", RC_VSS_COMPONENT_NOT_FOUND, "untouched"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(wmU8(c.name));
    // A search that finds nothing must leave the caller's string as it was.
    std::u16string request = u"untouched";
    EXPECT_EQ(vssGetVssRequestStr(c.name, &request), c.rc);
    EXPECT_EQ(wmU8(request), c.request);
  }
  ASSERT_EQ(vssQueryComponents(newList(), 0), 0);
  // Nine system-state entries, four for Exchange and two each for SQL and MSDE, as in the full
  // list above.
  EXPECT_EQ(list_->count(list_), 17);
  // A failed query is the answer of both.
  svc().failCall("GetWriterMetadataCount", 0, host::kE_UNEXPECTED);
  std::u16string request;
  EXPECT_EQ(vssGetVssRequestStr(u"SystemState", &request), RC_VSS_WRITER_METADATA);
  EXPECT_EQ(vssQueryComponents(newList(), 0), RC_VSS_WRITER_METADATA);
  EXPECT_NE(traced().find("queryWriters() returned '4344'"), std::string::npos);
}

}  // namespace
