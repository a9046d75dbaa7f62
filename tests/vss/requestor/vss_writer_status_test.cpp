// The writers' status judged against the requestor's state, the restore
// phases in their order, and the components registered for a restore: on
// the shadow-copy stand-in with scripted writer states.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/trace/test_flags.h"
#include "common/util/rc.h"
#include "host/eventlog.h"
#include "host/system_facts.h"
#include "platform/os_version.h"
#include "requestor_fixture.h"
#include "vss/requestor/vss_writer_records.h"
#include "vss/writers/vss_writer_metadata.h"

namespace {

using qeltest::FakeVss;
using Calls = std::vector<std::string>;
using host::HRESULT;

// The list outlives a single test, so SetUp empties it; tests that look at one phase empty it
// again just before that phase.
std::vector<std::u16string>& events() {
  static std::vector<std::u16string> e;
  return e;
}
// Only the first string of an event is kept. An event without strings is stored as an empty entry,
// so the size of the list still equals the number of events reported.
bool keepEvent(const host::EventRecord& r) {
  events().push_back(r.strings.empty() ? u"" : r.strings[0]);
  return true;
}

class VssWriterStatusTest : public qeltest::RequestorTest {
 protected:
  void SetUp() override {
    RequestorTest::SetUp();
    // NTDS has to be added with number 3, because registerWriter builds the ids for that name as
    // 0x1003 and 0x2003.
    vss_.addWriter(FakeVss::writer(u"NTDS", 3));
    trClearTestFlags();
    events().clear();
    host::setEventSink(keepEvent);
  }
  void TearDown() override {
    host::setEventSink(nullptr);
    trClearTestFlags();
    // The version goes back first and psResetOsVersion follows, the same order in which the
    // release 6.0 test puts its own version in place.
    host::resetWindowsVersion();
    psResetOsVersion();
    RequestorTest::TearDown();
  }
  // A requestor initialised for a backup, with the writers registered by
  // their fixture numbers (1 System Writer, 2 Registry Writer, 3 NTDS).
  void backupRequestor(std::initializer_list<uint32_t> registered) {
    // A new requestor for each call gives table-driven tests an empty writer list and a fresh
    // state for every row. The helper returns void because the ASSERT macros leave the function
    // they stand in with a plain return.
    req_ = std::make_unique<VssRequestor>();
    ASSERT_EQ(0, req().InitializeVss(VSS_REQ_BACKUP, 1));
    for (uint32_t n : registered) registerWriter(n);
  }
  // Adds a writer record by hand, as the requestor's own registration would not be under the
  // test's control. The number n must be 1 to 3. Without ids both GUIDs stay at their default,
  // which lets a test see whether the requestor fills them in later.
  void registerWriter(uint32_t n, bool withIds = true) {
    // The empty name at index 0 keeps the index equal to the writer's number: n = 3 gives NTDS.
    const char16_t* names[] = {u"", u"System Writer", u"Registry Writer", u"NTDS"};
    auto* w = new vssRegisteredWriter_t();
    ASSERT_NE(nullptr, w);
    w->writerName = names[n];
    if (withIds) {
      w->instanceId = FakeVss::id(0x1000 + n);
      w->writerId = FakeVss::id(0x2000 + n);
    }
    req().writerList->addLast(req().writerList, w);
  }
  // The index counts from zero in order of registration, not by writer number: after writers 1, 3
  // and 2 are registered, registered(2) is the Registry Writer.
  vssRegisteredWriter_t* registered(size_t i) {
    qsLinkedList* l = req().writerList;
    return static_cast<vssRegisteredWriter_t*>(l->getData(l, l->getAt(l, static_cast<int32_t>(i))));
  }
  // A requestor initialised for the restore of a backup document.
  void restoreRequestor() {
    // The document names only writer 2 with a single file group whose logical path is empty. The
    // ids must equal those registerWriter gives to number 2, and the component name is the one the
    // component test registers.
    host::vssdoc::BackupComponents b;
    b.backupType = host::kVssBtFull;
    b.writers.push_back({FakeVss::id(0x1002), FakeVss::id(0x2002),
                         {{host::kVssCtFileGroup, u"", u"Registry Writer Files", true}}});
    const std::u16string xml = host::toUtf16(host::vssdoc::writeBackupComponents(b));
    // The last three directories repeat the node, the server and the time stamp passed to
    // resetStagingDir and initializeForRestore below; change them together.
    const std::string rel = "qelm.sys/vss_staging/NODE/SRV/20100101000000";
    std::filesystem::create_directories(onC(rel));
    std::string bytes;
    // Writes each UTF-16 unit with its low byte first, whatever the byte order of the host: the
    // letter A (0x0041) becomes 41 00. The two zero bytes appended afterwards form a terminating
    // UTF-16 null.
    for (char16_t c : xml) {
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
    bytes.append(2, '\0');
    c_.write(rel + "/QLN_Backup.xml", bytes);
    req_ = std::make_unique<VssRequestor>();
    // The staging directory must be set before the restore is initialised, since the time stamp
    // alone does not say where the document lies.
    req().resetStagingDir(u"NODE", u"SRV", nullptr, nullptr);
    ASSERT_EQ(0, req().initializeForRestore(u"20100101000000", 0, 0));
    for (uint32_t n : {1u, 2u, 3u}) registerWriter(n);
    // Drops the calls made during initialisation, so a test that compares the whole call list sees
    // only the phase it runs.
    svc().clearCalls();
  }
  // Returns the trace written after the mark, a length taken earlier from traced(). If the trace
  // has become shorter than the mark, all of it is returned, because substr would throw for a
  // start beyond the end.
  std::string tracedSince(size_t mark) {
    const std::string t = traced();
    return t.size() >= mark ? t.substr(mark) : t;
  }
  size_t count(const Calls& calls, const std::string& name) {
    size_t n = 0;
    for (const std::string& c : calls) n += c == name ? 1 : 0;
    return n;
  }
};

constexpr HRESULT kNonRetryable = host::kVSS_E_WRITERERROR_NONRETRYABLE;
constexpr HRESULT kRetryable = host::kVSS_E_WRITERERROR_RETRYABLE;

// Each row forces a requestor state, scripts at most one writer and checks the return code, the
// state afterwards and the reported text. A check in state 7 moves on to 8 when it succeeds and
// leaves 7 in place when a writer has failed, as the post-snapshot row shows.
TEST_F(VssWriterStatusTest, StatesAndResultsAcrossTheRequestorsStates) {
  struct Case {
    const char* what;
    uint8_t initState;
    const char16_t* writer;  // the writer whose status is scripted (null: all stable)
    host::VssWriterState state;
    HRESULT failure;
    // False leaves the System Writer as the only registered one, so the Registry Writer and NTDS
    // are then both unknown to the requestor.
    bool writerRegistered;
    int rc;
    uint8_t stateAfter;
    const char* message;  // a text of the report, or null for none
  };
  // The two texts separate the outcomes: in the table the first goes with RC_VSS_RETRYABLE, the
  // second with RC_VSS_OTHER_BACKUP or RC_VSS_DS_WRITER_FAILED.
  const char* notReady = "which does not allow the operation now";
  const char* failed = "failed in the state";
  const Case cases[] = {
      {"all stable after initialisation", 1, nullptr, host::kVssWsStable, 0, true, 0, 1, nullptr},
      {"stable writers after the snapshot do not take part", 7, nullptr, host::kVssWsStable, 0, true, 0, 8,
       nullptr},
      {"waiting for the completion after the snapshot", 7, u"Registry Writer",
       host::kVssWsWaitingForBackupComplete, 0, true, 0, 8, nullptr},
      {"checked already: nothing is judged", 8, u"Registry Writer", host::kVssWsFailedAtFreeze,
       kNonRetryable, true, 0, 8, nullptr},
      {"waiting for the freeze", 1, u"Registry Writer", host::kVssWsWaitingForFreeze, 0, true,
       RC_VSS_RETRYABLE, 1, notReady},
      {"waiting for the completion at initialisation is ignored", 1, u"Registry Writer",
       host::kVssWsWaitingForBackupComplete, 0, true, 0, 1, nullptr},
      {"waiting for the completion after it", 9, u"Registry Writer", host::kVssWsWaitingForBackupComplete,
       0, true, RC_VSS_RETRYABLE, 9, notReady},
      {"a failed state without a result has failed", 1, u"Registry Writer", host::kVssWsFailedAtFreeze, 0,
       true, RC_VSS_OTHER_BACKUP, 1, failed},
      {"a failed state without a result after the snapshot", 7, u"Registry Writer",
       host::kVssWsFailedAtPostSnapshot, 0, true, RC_VSS_OTHER_BACKUP, 7, failed},
      {"an unregistered writer's failure at initialisation", 1, u"Registry Writer",
       host::kVssWsFailedAtFreeze, kNonRetryable, false, 0, 1, nullptr},
      {"an unregistered writer waiting at initialisation", 1, u"Registry Writer",
       host::kVssWsWaitingForFreeze, 0, false, RC_VSS_RETRYABLE, 1, notReady},
      {"an unregistered writer is passed over later", 9, u"Registry Writer", host::kVssWsFailedAtFreeze,
       kNonRetryable, false, 0, 9, nullptr},
      {"a retryable failure at initialisation is ignored", 1, u"Registry Writer",
       host::kVssWsFailedAtPrepareBackup, kRetryable, true, 0, 1, nullptr},
      {"a retryable failure later", 9, u"Registry Writer", host::kVssWsFailedAtBackupComplete, kRetryable,
       true, RC_VSS_RETRYABLE, 9, notReady},
      {"a failure that is not retryable", 9, u"Registry Writer", host::kVssWsFailedAtBackupComplete,
       kNonRetryable, true, RC_VSS_OTHER_BACKUP, 9, failed},
      {"the directory service fails for good in a restore", 2, u"NTDS", host::kVssWsFailedAtPreRestore,
       kNonRetryable, true, RC_VSS_DS_WRITER_FAILED, 2, failed},
      {"another writer fails for good in a restore", 2, u"Registry Writer", host::kVssWsFailedAtPreRestore,
       kNonRetryable, true, RC_VSS_OTHER_BACKUP, 2, failed},
      {"status not available at initialisation", 1, u"Registry Writer", host::kVssWsStable,
       host::kVSS_E_WRITER_STATUS_NOT_AVAILABLE, true, 0, 1, nullptr},
      {"an unknown state of the requestor", 4, nullptr, host::kVssWsStable, 0, true, -1, 4,
       "Unexpected state '4' encountered"},
  };
  for (const Case& c : cases) {
    // The script of the previous row must go before the next requestor is initialised, or it would
    // still apply to a row that expects stable writers.
    svc().clearScripts();
    backupRequestor({});
    registerWriter(1);
    if (c.writerRegistered) {
      registerWriter(2);
      registerWriter(3);
    }
    if (c.writer != nullptr) svc().setWriterState(c.writer, 0, c.state, c.failure);
    // Set after InitializeVss, so that the row's state is the one the check starts from. The mark
    // is taken last, which keeps trace text from the setup out of the search.
    req().initState = c.initState;
    const size_t mark = traced().size();
    EXPECT_EQ(c.rc, req().checkWriterStatus()) << c.what;
    EXPECT_EQ(c.stateAfter, req().initState) << c.what;
    const std::string t = tracedSince(mark);
    if (c.message != nullptr) {
      EXPECT_NE(std::string::npos, t.find(c.message)) << c.what << "\n" << t;
    } else {
      // A null message rules out only these two texts; other trace output is allowed.
      EXPECT_EQ(std::string::npos, t.find(notReady)) << c.what;
      EXPECT_EQ(std::string::npos, t.find(failed)) << c.what;
    }
  }
}

TEST_F(VssWriterStatusTest, AFailedWriterEndsTheCheckBeforeTheWritersAfterIt) {
  // The writers are gathered by file name: NTDS, Registry Writer, System Writer.
  backupRequestor({1, 2, 3});
  // NTDS comes first in the gathering, so its failure shows the early exit most clearly: one
  // GetWriterStatus instead of three. The result is 0 here, so the failed state alone ends the
  // check.
  svc().setWriterState(u"NTDS", 0, host::kVssWsFailedAtFreeze, 0);
  svc().clearCalls();
  EXPECT_EQ(RC_VSS_OTHER_BACKUP, req().checkWriterStatus());
  const Calls c = calls();
  EXPECT_EQ(1u, count(c, "GetWriterStatus")) << "the writers after it are not looked at";
  // The gathered status is released on the early exit too.
  EXPECT_EQ(1u, count(c, "FreeWriterStatus"));
  // The System Writer is last in the gathering, so the check ended before reaching it and the flag
  // stays 0.
  EXPECT_EQ(0, req().getSystemWriterSeen());
  // All good: every writer is looked at, the System Writer among them.
  svc().clearScripts();
  svc().clearCalls();
  EXPECT_EQ(0, req().checkWriterStatus());
  EXPECT_EQ(3u, count(calls(), "GetWriterStatus"));
  EXPECT_EQ(1, req().getSystemWriterSeen());
}

// The same result in the same situation gives 0 in the table above, under the fixture's usual
// version. With 6.0 set, it is judged as a failure of the writer.
TEST_F(VssWriterStatusTest, StatusNotAvailableCountsOnlyFromRelease61) {
  host::WindowsVersion v;
  v.major = 6;
  v.minor = 0;
  host::setWindowsVersion(v);
  psResetOsVersion();
  backupRequestor({1, 2, 3});
  svc().setWriterState(u"Registry Writer", 0, host::kVssWsStable, host::kVSS_E_WRITER_STATUS_NOT_AVAILABLE);
  EXPECT_EQ(RC_VSS_OTHER_BACKUP, req().checkWriterStatus());
}

TEST_F(VssWriterStatusTest, VssThatCannotBeAskedAnswersMinusOne) {
  struct Case {
    const char* call;
    bool async;
  };
  const Case cases[] = {{"GatherWriterStatus", false}, {"GatherWriterStatus", true},
                        {"GetWriterStatusCount", false}, {"GetWriterStatus", false}};
  // The scripts are set after the requestor is initialised, so the failure meets the status check
  // and not the setup. The two GatherWriterStatus rows differ in where it shows: in the call
  // itself, or in waiting for its asynchronous result.
  for (const Case& c : cases) {
    backupRequestor({1, 2, 3});
    svc().clearScripts();
    if (c.async) {
      svc().failAsync(c.call, 0, host::VssAsyncFault::kAtWait, host::kE_FAIL);
    } else {
      svc().failCall(c.call, 0, host::kE_FAIL);
    }
    EXPECT_EQ(-1, req().checkWriterStatus()) << c.call << (c.async ? " (wait)" : "");
  }
  svc().clearScripts();
}

// In this mode the writer's result decides and not its state: both scripted writers are in a
// failed state in every row, yet the row with results of 0 answers 0. A pending writer outranks a
// failed one, even when the failure is found first.
TEST_F(VssWriterStatusTest, MachineAsrTestModeAnswersPendingAndFailedWriters) {
  TF_RESTOREMACHINEASR.set = 1;
  TF_WINPE.set = 1;
  struct Case {
    const char* what;
    HRESULT registryFailure, ntdsFailure;
    int rc;
  };
  const Case cases[] = {
      {"no failures", 0, 0, 0},
      {"a pending writer", host::kVSS_S_ASYNC_PENDING, 0, RC_VSS_WRITER_PENDING},
      {"a failed writer", 0, host::kE_FAIL, RC_VSS_ASR_WRITER_FAILED},
      // NTDS is looked at first, the Registry Writer after it.
      {"a failure, then a pending writer", host::kVSS_S_ASYNC_PENDING, host::kE_FAIL, RC_VSS_WRITER_PENDING},
  };
  for (const Case& c : cases) {
    svc().clearScripts();
    // No writer is registered: this mode judges every writer.
    backupRequestor({});
    // In state 9 unregistered writers are otherwise passed over, so the codes expected here can
    // come only from the special mode.
    req().initState = 9;
    svc().setWriterState(u"Registry Writer", 0, host::kVssWsFailedAtFreeze, c.registryFailure);
    svc().setWriterState(u"NTDS", 0, host::kVssWsFailedAtFreeze, c.ntdsFailure);
    svc().clearCalls();
    EXPECT_EQ(c.rc, req().checkWriterStatus()) << c.what;
    // Unlike the ordinary check, a failure does not end the loop, since a later writer may still
    // be pending and change the answer.
    EXPECT_EQ(3u, count(calls(), "GetWriterStatus")) << c.what << ": every writer is looked at";
  }
}

// The Registry Writer is registered by name only. Before the pre-restore has started it matches no
// gathered writer, so its failure is ignored and its ids stay empty. Afterwards the name is
// enough: the ids are filled in from the gathered writer and the failure counts.
TEST_F(VssWriterStatusTest, AfterThePreRestoreWritersAreFoundByName) {
  for (int started : {0, 1}) {
    svc().clearScripts();
    backupRequestor({1, 3});
    registerWriter(2, /*withIds=*/false);
    req().initState = VSS_STATE_RESTORE;
    req().preRestoreStarted = started;
    svc().setWriterState(u"Registry Writer", 0, host::kVssWsFailedAtPreRestore, kNonRetryable);
    EXPECT_EQ(started ? RC_VSS_OTHER_BACKUP : 0, req().checkWriterStatus()) << started;
    vssRegisteredWriter_t* w = registered(2);
    EXPECT_EQ(started ? FakeVss::id(0x1002) : host::Guid{}, w->instanceId) << started;
    EXPECT_EQ(started ? FakeVss::id(0x2002) : host::Guid{}, w->writerId) << started;
  }
}

// Runs the three phases on one requestor and compares the complete call list of each. Every phase
// makes its own asynchronous call, waits, queries the result and then checks the writers' status.
TEST_F(VssWriterStatusTest, RestorePhasesInOrder) {
  restoreRequestor();
  ASSERT_EQ(0, req().restoreInitialize());
  // One full status check: GetWriterStatus appears three times, once for each writer of the
  // fixture, and the status is freed at the end.
  const Calls status = {"GatherWriterStatus", "Wait", "GetWriterStatusCount", "GetWriterStatus",
                        "GetWriterStatus", "GetWriterStatus", "FreeWriterStatus"};
  Calls expected = {"GatherWriterMetadata", "Wait", "QueryStatus"};
  expected.insert(expected.end(), status.begin(), status.end());
  EXPECT_EQ(expected, calls());

  // Two status checks find a writer pending in the machine-ASR test mode;
  // the third goes on.
  TF_RESTOREMACHINEASR.set = 1;
  TF_WINPE.set = 1;
  svc().clearScripts();  // the gatherings are counted from here
  // The numbers 1 and 2 stand for the first and second gathering after clearScripts. The third has
  // no script, so the writer is stable again and the waiting ends.
  svc().setWriterState(u"Registry Writer", 1, host::kVssWsWaitingForPostSnapshot, host::kVSS_S_ASYNC_PENDING);
  svc().setWriterState(u"Registry Writer", 2, host::kVssWsWaitingForPostSnapshot, host::kVSS_S_ASYNC_PENDING);
  svc().clearCalls();
  events().clear();
  ASSERT_EQ(0, req().vssPreRestore());
  expected = {"PreRestore", "Wait", "QueryStatus"};
  // PreRestore itself is issued once; only the status check is repeated while a writer is pending.
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), status.begin(), status.end());
  EXPECT_EQ(expected, calls());
  // One event for the start, then three alike, as many as there are status checks.
  ASSERT_EQ(4u, events().size());
  EXPECT_EQ(events()[1], events()[2]);
  EXPECT_EQ(events()[1], events()[3]);
  EXPECT_NE(events()[0], events()[1]) << "the start and the end of the pre-restore differ";
  // The flags go off so that the post-restore below is judged by the ordinary rules.
  TF_RESTOREMACHINEASR.set = 0;
  TF_WINPE.set = 0;

  svc().clearScripts();
  svc().clearCalls();
  events().clear();
  const int com = host::comInitCount();
  ASSERT_EQ(0, req().terminateRestore());
  expected = {"PostRestore", "Wait", "QueryStatus"};
  expected.insert(expected.end(), status.begin(), status.end());
  EXPECT_EQ(expected, calls());
  EXPECT_EQ(1u, events().size());
  EXPECT_EQ(com - 1, host::comInitCount()) << "COM ends on the thread after the post-restore";
  // Gives the thread back the COM initialisation that terminateRestore ended, so the count is
  // balanced again when the fixture is torn down.
  ASSERT_EQ(host::kS_OK, host::coInitializeEx(nullptr, 0));
}

// Each row breaks one phase, either by refusing its call or by failing a writer, and expects that
// phase's own return code. NTDS has a separate code only in the metadata phase; in the pre-restore
// its failure becomes RC_VSS_PRE_RESTORE_FAILED. The phases are called directly on a new
// requestor, without the ones before them.
TEST_F(VssWriterStatusTest, RestorePhaseFailures) {
  struct Case {
    const char* what;
    int phase;  // 0 metadata, 1 pre-restore, 2 post-restore
    const char* failCall;
    const char16_t* writer;
    int rc;
  };
  const Case cases[] = {
      {"the gathering is refused", 0, "GatherWriterMetadata", nullptr, RC_VSS_PRE_RESTORE_FAILED},
      {"a writer failed", 0, nullptr, u"Registry Writer", RC_VSS_PRE_RESTORE_FAILED},
      {"the directory service failed", 0, nullptr, u"NTDS", RC_VSS_DS_WRITER_FAILED},
      {"the pre-restore is refused", 1, "PreRestore", nullptr, RC_VSS_PRE_RESTORE_FAILED},
      {"a writer failed the pre-restore", 1, nullptr, u"NTDS", RC_VSS_PRE_RESTORE_FAILED},
      {"the post-restore is refused", 2, "PostRestore", nullptr, RC_VSS_POST_RESTORE_FAILED},
      {"a writer failed the post-restore", 2, nullptr, u"Registry Writer", RC_VSS_POST_RESTORE_FAILED},
  };
  for (const Case& c : cases) {
    svc().clearScripts();
    restoreRequestor();
    if (c.failCall != nullptr) svc().failCall(c.failCall, 0, host::kE_FAIL);
    if (c.writer != nullptr) svc().setWriterState(c.writer, 0, host::kVssWsFailedAtPostRestore, kNonRetryable);
    // Taken after restoreRequestor, so that initialising the requestor does not enter the
    // comparison.
    const int com = host::comInitCount();
    const int rc = c.phase == 0 ? req().restoreInitialize()
                   : c.phase == 1 ? req().vssPreRestore()
                                  : req().terminateRestore();
    EXPECT_EQ(c.rc, rc) << c.what;
    EXPECT_EQ(com, host::comInitCount()) << c.what << ": COM stays after a failure";
  }
  svc().clearScripts();
}

// Follows two components from registration through the lookup of their RMS lists to the restore
// status. A record is recognised again without regard to letter case, and a repeated registration
// updates it instead of adding another.
TEST_F(VssWriterStatusTest, ComponentsRegisteredForARestore) {
  restoreRequestor();
  // Starts at -1, a value neither outcome uses, so the 0 expected below proves that the call wrote
  // it.
  int32_t already = -1;
  const std::u16string writerId = host::vssdoc::guidText(FakeVss::id(0x2002));
  ASSERT_EQ(0, req().registerComponent(writerId.c_str(), u"Top", u"Registry Writer Files", u"Registry Writer",
                                       0, nullptr, u"opts", &already));
  EXPECT_EQ(0, already);
  // The text NULL is not a GUID, so this component gets no restore status further down. Its empty
  // RMS list is treated as none: the lookup of TopOther returns null.
  ASSERT_EQ(0, req().registerComponent(u"NULL", u"Top", u"Other", u"System Writer", 1, u"", nullptr, &already));
  // The same component in other letter case: one record, its RMS list set,
  // its options kept when none are given.
  ASSERT_EQ(0, req().registerComponent(writerId.c_str(), u"TOP", u"registry writer files", u"Registry Writer",
                                       0, u"C:\\a,D:\\b", nullptr, &already));
  EXPECT_EQ(1, already);
  ASSERT_EQ(2, req().restoreComponentList->count(req().restoreComponentList));
  qsLinkedList* l = req().restoreComponentList;
  auto* first = static_cast<vssRestoreComponent_t*>(l->getData(l, l->getAt(l, 0)));
  EXPECT_EQ(u"C:\\a,D:\\b", first->rmsList);
  EXPECT_EQ(u"opts", first->restoreOptions);
  EXPECT_EQ(u"Top", first->logicalPath) << "the first registration's names stay";

  // The key is the logical path directly followed by the component name, here Top and Registry
  // Writer Files, compared without regard to case.
  ASSERT_NE(nullptr, req().getRMSList(u"topREGISTRY WRITER FILES"));
  EXPECT_EQ(u"C:\\a,D:\\b", std::u16string(req().getRMSList(u"TopRegistry Writer Files")));
  EXPECT_EQ(nullptr, req().getRMSList(u"Top\\Registry Writer Files")) << "no separator between path and name";
  EXPECT_EQ(nullptr, req().getRMSList(u"TopOther")) << "no RMS list";
  EXPECT_EQ(nullptr, req().getRMSList(nullptr));

  // The restore status goes to the writer of every component whose writer
  // id is a GUID.
  first->vssLogicalPath = u"";
  // The record is given the type and the empty logical path of the component in the backup
  // document. The status call uses this path and not Top, the path of the registration.
  first->componentType = host::kVssCtFileGroup;
  for (int rc : {0, 8}) {
    svc().clearCalls();
    EXPECT_EQ(0, req().setFileRestoreStatus(rc));
    const std::vector<host::VssCallRecord> recs = svc().calls();
    // Two components are registered but one call is made, the one for the component with a GUID.
    ASSERT_EQ(1u, recs.size()) << rc;
    EXPECT_EQ("SetFileRestoreStatus", recs[0].call);
    EXPECT_EQ(host::kS_OK, recs[0].result) << recs[0].args;
    const std::string status = std::to_string(rc == 0 ? host::kVssRsAll : host::kVssRsNone);
    // The two commas in a row enclose the empty logical path. The last field is kVssRsAll for
    // return code 0 and kVssRsNone for 8.
    EXPECT_EQ(host::toUtf8(writerId) + ",,Registry Writer Files," + status, recs[0].args);
  }
}

}  // namespace
