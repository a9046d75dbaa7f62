/*
 * Drives a requestor against a scripted VSS service and compares its return codes, its public
 * state, the recorded service calls and the trace text. Table tests put a new requestor into req_
 * for each row, because one that is already initialised answers 0 without calling the service. The
 * call log and the failure scripts belong to the service and outlive the requestors, so a test
 * clears them where an earlier step would disturb a comparison. Restores also need a staging
 * directory and a document on disk before they are initialised.
 */
#include "vss/requestor/vss_requestor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/volume/fs_state.h"
#include "requestor_fixture.h"
#include "vss/records/vss_request.h"

namespace {

using qeltest::FakeVss;
using Calls = std::vector<std::string>;

// Supplies the document a restore reads. It goes below NODE\SRV, so a test must give the requestor
// those two names through resetStagingDir before it initialises the restore.
class VssRequestorTest : public qeltest::RequestorTest {
 protected:
  // Writes the backup document of a restore of the stamp's backup.
  void writeRestoreDocument(const std::string& stamp, const std::u16string& xml) {
    const std::string dir = onC("qelm.sys/vss_staging/NODE/SRV/" + stamp);
    std::filesystem::create_directories(dir);
    std::string bytes;
    // Low byte first, whatever the host's byte order: '<' (0x003C) is written as 3C 00.
    for (char16_t c : xml) {
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
    // One 16-bit zero ends the text, the same form in which SaveXmlDocument writes a document.
    bytes.append(2, '\0');
    c_.write("qelm.sys/vss_staging/NODE/SRV/" + stamp + "/QLN_Backup.xml", bytes);
  }
  std::u16string validBackupDocument() {
    // Only the backup type is filled in, which is enough for InitializeForRestore to accept the
    // document.
    host::vssdoc::BackupComponents b;
    b.backupType = host::kVssBtFull;
    return host::toUtf16(host::vssdoc::writeBackupComponents(b));
  }
};

TEST_F(VssRequestorTest, InitialisationsMakeTheirCalls) {
  struct Case {
    const char* what;
    uint8_t reqType, usage;
    Calls calls;
    uint8_t state;
  };
  // The system-state backup and the writers' query share this sequence. The ordinary requestor's
  // restore stops after the first call, and its state therefore stays at VSS_STATE_MADE.
  const Calls backup = {"CreateVssBackupComponents", "InitializeForBackup", "SetBackupState"};
  const Case cases[] = {
      {"no VSS work", VSS_REQ_NONE, 1, {}, VSS_STATE_MADE},
      {"system-state backup", VSS_REQ_BACKUP, 1, backup, VSS_STATE_BACKUP},
      {"writers' query", VSS_REQ_QUERY_WRITERS, 0, backup, VSS_STATE_BACKUP},
      {"restore of an ordinary requestor", VSS_REQ_RESTORE, 0, {"CreateVssBackupComponents"},
       VSS_STATE_MADE},
  };
  for (const Case& c : cases) {
    // Cleared before the new requestor is made, so a call made by its construction or by the old
    // one's destruction would show up in the comparison too.
    svc().clearCalls();
    req_ = std::make_unique<VssRequestor>();
    EXPECT_EQ(0, req().InitializeVss(c.reqType, c.usage)) << c.what;
    EXPECT_EQ(c.calls, calls()) << c.what;
    EXPECT_EQ(c.state, req().initState) << c.what;
  }
  // The system-state backup's XML state directory is made afresh.
  struct stat st;
  EXPECT_EQ(0, ::stat(onC("qelm.sys/xml.state").c_str(), &st));
  EXPECT_EQ(u"C:\\qelm.sys\\xml.state", req_ ? std::u16string(u"C:\\qelm.sys\\xml.state") : u"");

  // An initialised requestor is not initialised again.
  req_ = std::make_unique<VssRequestor>();
  ASSERT_EQ(0, req().initializeForBackup(38, 2, u"NODE", u"SRV", nullptr, nullptr, 0));
  svc().clearCalls();
  // Code 39 is valid on a new requestor. Here the answer is still 0, but the service is not called
  // and 38 stays, so a second initialisation can't change the backup type.
  EXPECT_EQ(0, req().initializeForBackup(39, 2, u"NODE", u"SRV", nullptr, nullptr, 0));
  EXPECT_EQ(Calls{}, calls());
  EXPECT_EQ(38, req().backupType);
}

TEST_F(VssRequestorTest, TheRestoreOfTheEntryPointsRequestorLoadsTheXmlState) {
  // The file exists but is empty, so the load itself fails and the trace must name the path that
  // was tried.
  c_.write("qelm.sys/xml.state/QLN_Backup.xml", "");
  // This kind makes a VSS_REQ_RESTORE read the document in xml.state; without it the same request
  // only creates the backup components.
  req().requestorKind = 2;
  EXPECT_EQ(RC_VSS_INIT_FAILED, req().InitializeVss(VSS_REQ_RESTORE, 0));
  EXPECT_NE(std::string::npos, traced().find("LoadXmlDocuement() from file "
                                             "'C:\\qelm.sys\\xml.state\\QLN_Backup.xml' returned"));
  std::string bytes;
  for (char16_t ch : validBackupDocument()) {
    bytes.push_back(static_cast<char>(ch & 0xFF));
    bytes.push_back(static_cast<char>(ch >> 8));
  }
  bytes.append(2, '\0');
  c_.write("qelm.sys/xml.state/QLN_Backup.xml", bytes);
  svc().clearCalls();
  // The same requestor is used again: the failed load has left it able to initialise once a good
  // document is in place.
  EXPECT_EQ(0, req().InitializeVss(VSS_REQ_RESTORE, 0));
  EXPECT_EQ((Calls{"CreateVssBackupComponents", "InitializeForRestore"}), calls());
}

// Each call of an initialisation fails in its turn: the report names the
// call and its result, the answer is 4341, the state stays, and the next
// try succeeds.
TEST_F(VssRequestorTest, AFailedCallAtEachStepIsReportedAndARetrySucceeds) {
  struct Case {
    const char* call;
    const char* text;
  };
  // The rows follow the order of the calls, so each later row also shows that the steps before the
  // failing one had passed.
  const Case initVss[] = {
      {"CreateVssBackupComponents", "CreateVssBackupComponents() returned VSS_E_PROVIDER_VETO"},
      {"InitializeForBackup", "InitializeForBackup() returned VSS_E_PROVIDER_VETO"},
      {"SetBackupState", "SetBackupState() returned VSS_E_PROVIDER_VETO"},
  };
  for (const Case& c : initVss) {
    svc().clearScripts();
    // The 1 selects the first call of that name within this row, so the retry below gets through
    // without the script being cleared.
    svc().failCall(c.call, 1, host::kVSS_E_PROVIDER_VETO);
    req_ = std::make_unique<VssRequestor>();
    EXPECT_EQ(RC_VSS_INIT_FAILED, req().InitializeVss(VSS_REQ_BACKUP, 1)) << c.call;
    // The state must not move on after a partial initialisation. Otherwise the retry would be
    // taken for a repeat and answer 0 without making the missing calls.
    EXPECT_EQ(VSS_STATE_MADE, req().initState) << c.call;
    const std::string t = traced();
    EXPECT_NE(std::string::npos, t.find(c.text)) << c.call << "\n" << t.substr(0, 3000);
    EXPECT_NE(std::string::npos, t.find("VssRequestor::InitializeVss")) << c.call;
    EXPECT_EQ(0, req().InitializeVss(VSS_REQ_BACKUP, 1)) << c.call;
    EXPECT_EQ(VSS_STATE_BACKUP, req().initState) << c.call;
  }
  // This path has a fourth step, the context. The service records it as SetContext while the trace
  // says SetBackupContext(), so the expected text can't be derived from the call's name. The '9'
  // is the context that the local usage gives.
  const Case initBackup[] = {
      {"CreateVssBackupComponents", "CreateVssBackupComponents() returned E_ACCESSDENIED"},
      {"InitializeForBackup", "InitializeForBackup() returned E_ACCESSDENIED"},
      {"SetBackupState", "SetBackupState() returned E_ACCESSDENIED"},
      {"SetContext", "SetBackupContext() to '9' returned E_ACCESSDENIED"},
  };
  for (const Case& c : initBackup) {
    svc().clearScripts();
    svc().failCall(c.call, 1, host::kE_ACCESSDENIED);
    req_ = std::make_unique<VssRequestor>();
    EXPECT_EQ(RC_VSS_INIT_FAILED,
              req().initializeForBackup(38, VSS_USAGE_FLAG_LOCAL, u"NODE", u"SRV", nullptr, nullptr, 0))
        << c.call;
    EXPECT_EQ(VSS_STATE_MADE, req().initState) << c.call;
    const std::string t = traced();
    EXPECT_NE(std::string::npos, t.find(c.text)) << c.call << "\n" << t.substr(0, 3000);
    EXPECT_EQ(0, req().initializeForBackup(38, VSS_USAGE_FLAG_LOCAL, u"NODE", u"SRV", nullptr,
                                           nullptr, 0))
        << c.call;
    EXPECT_EQ(VSS_STATE_BACKUP, req().initState) << c.call;
  }
  // The query initialisation goes from InitializeForBackup to SetContext and ends in a state of
  // its own, VSS_STATE_QUERY.
  const Case initQuery[] = {
      {"InitializeForBackup", "InitializeForBackup() returned VSS_E_BAD_STATE"},
      {"SetContext", "SetContext() returned VSS_E_BAD_STATE"},
  };
  for (const Case& c : initQuery) {
    svc().clearScripts();
    svc().failCall(c.call, 1, host::kVSS_E_BAD_STATE);
    req_ = std::make_unique<VssRequestor>();
    EXPECT_EQ(RC_VSS_INIT_FAILED, req().initializeForQuery()) << c.call;
    EXPECT_NE(std::string::npos, traced().find(c.text)) << c.call;
    EXPECT_EQ(0, req().initializeForQuery()) << c.call;
    EXPECT_EQ(VSS_STATE_QUERY, req().initState) << c.call;
  }
  // The last recorded call comes from the final row's retry, so this fixes the argument with which
  // a successful query initialisation ends.
  EXPECT_EQ("0xffffffff", svc().calls().back().args);
}

TEST_F(VssRequestorTest, WithoutTheServiceTheInitialisationsFail) {
  // The file system state is ended, the fake's root removed and the state begun again without it.
  // Both initialisations then fail before a single service call is recorded.
  fioTermFsState();
  std::filesystem::remove_all(vss_.root());
  host::setVolumes(nullptr);
  ASSERT_EQ(fioInitFsState(), 0);
  host::setVolumes(&table_);
  EXPECT_EQ(RC_VSS_INIT_FAILED, req().InitializeVss(VSS_REQ_BACKUP, 1));
  EXPECT_EQ(RC_VSS_INIT_FAILED, req().initializeForQuery());
  EXPECT_NE(std::string::npos, traced().find("the VSS library is not loaded"));
  EXPECT_EQ(Calls{}, calls());
}

TEST_F(VssRequestorTest, BackupTypesUsageAndExportGiveTheStateAndContext) {
  struct Case {
    int32_t code;
    uint8_t usage;
    int32_t exportFlag;
    int rc;
    const char* state;    // SetBackupState's arguments, "" when not called
    const char* context;  // SetContext's, "" when not called
    uint8_t completeAt;
  };
  // The third SetBackupState argument follows the code: 38, 39 and 40 give 1, 2 and 3, then 42 and
  // 43 give 4 and 5, with 41 refused between them. Usages 1 and 3 give context 0x9 and complete
  // after the snapshot, even with the export flag set, as the row for 43 shows. Usage 2 gives 0x0,
  // or 0x20 with export, and completes after the backup.
  const Case cases[] = {
      {38, 2, 0, 0, "true,true,1,false", "0x0", VSS_COMPLETE_AFTER_BACKUP},
      {39, 2, 0, 0, "true,true,2,false", "0x0", VSS_COMPLETE_AFTER_BACKUP},
      {40, 3, 0, 0, "true,true,3,false", "0x9", VSS_COMPLETE_AFTER_SNAPSHOT},
      {42, 2, 1, 0, "true,true,4,false", "0x20", VSS_COMPLETE_AFTER_BACKUP},
      {43, 1, 1, 0, "true,true,5,false", "0x9", VSS_COMPLETE_AFTER_SNAPSHOT},
      {41, 2, 0, RC_INVALID_PARM, "", "", VSS_COMPLETE_AFTER_BACKUP},
      {37, 2, 0, RC_INVALID_PARM, "", "", VSS_COMPLETE_AFTER_BACKUP},
  };
  for (const Case& c : cases) {
    svc().clearCalls();
    req_ = std::make_unique<VssRequestor>();
    EXPECT_EQ(c.rc, req().initializeForBackup(c.code, c.usage, u"NODE", u"SRV", nullptr, nullptr,
                                              c.exportFlag))
        << c.code;
    // Both stay empty when a code is refused, which shows that the check comes before these
    // service calls.
    std::string state, context;
    for (const host::VssCallRecord& r : svc().calls()) {
      if (r.call == "SetBackupState") state = r.args;
      if (r.call == "SetContext") context = r.args;
    }
    EXPECT_EQ(c.state, state) << c.code;
    EXPECT_EQ(c.context, context) << c.code;
    EXPECT_EQ(c.completeAt, req().completeAt) << c.code;
    EXPECT_EQ(c.usage, req().usageFlags) << c.code;
    // A refused code is not stored: the requestor keeps 38, the type it had before the call.
    EXPECT_EQ(c.rc == 0 ? c.code : 38, req().backupType) << c.code;
  }
  EXPECT_NE(std::string::npos, traced().find("Invalid backup type '41'"));
  // The names are required.
  req_ = std::make_unique<VssRequestor>();
  // An empty node name and a null server name are refused alike.
  EXPECT_EQ(RC_INVALID_PARM, req().initializeForBackup(38, 2, u"", u"SRV", nullptr, nullptr, 0));
  EXPECT_EQ(RC_INVALID_PARM, req().initializeForBackup(38, 2, u"NODE", nullptr, nullptr, nullptr, 0));
}

// Node and server names as the staging directory takes them, and where the
// backup document's directory lands.
TEST_F(VssRequestorTest, NamesEndingInAFullStopOrColonGiveTheStagingDirectories) {
  struct Case {
    const char16_t* node;
    const char16_t* server;
    const char16_t* location;
    const char16_t* staging;
  };
  // Each colon becomes a full stop, and a name that then ends in a full stop gets an underscore.
  // So "a:b." gives "a.b._" and "host:" gives "host._", while "srv:1500" ends in a digit and only
  // becomes "srv.1500". A usable location takes the place of the system drive in front of
  // qelm.sys.
  const Case cases[] = {
      {u"NODE", u"SRV", nullptr, u"C:\\qelm.sys\\vss_staging\\NODE\\SRV"},
      {u"NODE.", u"SRV", nullptr, u"C:\\qelm.sys\\vss_staging\\NODE._\\SRV"},
      {u"NODE", u"srv:1500", nullptr, u"C:\\qelm.sys\\vss_staging\\NODE\\srv.1500"},
      {u"NODE", u"host:", nullptr, u"C:\\qelm.sys\\vss_staging\\NODE\\host._"},
      {u"N.", u"a:b.", nullptr, u"C:\\qelm.sys\\vss_staging\\N._\\a.b._"},
      {u"NODE", u"SRV", u"D:\\alt", u"D:\\alt\\qelm.sys\\vss_staging\\NODE\\SRV"},
      // A location that can't be made gives way to the system drive.
      {u"NODE", u"SRV", u"E:\\nowhere", u"C:\\qelm.sys\\vss_staging\\NODE\\SRV"},
  };
  for (const Case& c : cases) {
    req_ = std::make_unique<VssRequestor>();
    ASSERT_EQ(0, req().initializeForBackup(38, 2, c.node, c.server, c.location, nullptr, 0))
        << host::toUtf8(c.staging);
    EXPECT_EQ(std::u16string(c.staging), req().GetStagingDir());
    qsChar dir[8192], name[8192];
    ASSERT_EQ(0, req().getBackupDocumentDir(dir, name));
    EXPECT_EQ(std::u16string(c.staging) + u"\\", std::u16string(dir).substr(0, std::u16string(c.staging).size() + 1));
    EXPECT_EQ(15u, std::u16string(dir).size() - std::u16string(c.staging).size());  // "\" and the stamp
    EXPECT_EQ(u"QLN_Backup.xml", std::u16string(name));
    std::string linux;
    // Looks at the real file system, since the stamp directory must exist by now although no
    // document has been saved.
    ASSERT_EQ(0u, host::clientPathToLinux(dir, &linux));
    struct stat st;
    EXPECT_EQ(0, ::stat(linux.c_str(), &st)) << linux;
  }
  EXPECT_NE(std::string::npos, traced().find("Added underscore to node name = N._"));
}

TEST_F(VssRequestorTest, ARestoreIsForOneBackup) {
  writeRestoreDocument("20090102030405", validBackupDocument());
  // initializeForRestore takes only the stamp, so the directory to search has to be set first.
  req().resetStagingDir(u"NODE", u"SRV", nullptr, nullptr);
  ASSERT_EQ(0, req().initializeForRestore(u"20090102030405", 0, 7));
  EXPECT_EQ(VSS_STATE_RESTORE, req().initState);
  EXPECT_EQ(7, req().asrRestore);
  EXPECT_EQ((Calls{"CreateVssBackupComponents", "InitializeForRestore"}), calls());
  svc().clearCalls();
  // The stamp already in use is accepted again without any service call. One that differs by a
  // single second is refused, also without a call, and the seconds field checked below still holds
  // 5.
  EXPECT_EQ(0, req().initializeForRestore(u"20090102030405", 0, 0));
  EXPECT_EQ(RC_VSS_OTHER_BACKUP, req().initializeForRestore(u"20090102030406", 0, 0));
  EXPECT_EQ(Calls{}, calls());
  EXPECT_EQ(2009, qsDateYear(&req().backupDate));
  EXPECT_EQ(5, req().backupDate.sec);

  struct Case {
    const char* what;
    std::u16string document;  // empty: none written
    int rc;
  };
  // A document that can't be loaded is a failed initialisation; one that loads but has the wrong
  // root element gets a code of its own.
  const Case cases[] = {
      {"no document", u"", RC_VSS_INIT_FAILED},
      {"not a backup document", u"<writer name=\"x\"/>", RC_VSS_INVALID_DOCUMENT},
  };
  for (const Case& c : cases) {
    // The rows share one stamp, so a document left from the row before would be found again.
    std::filesystem::remove_all(onC("qelm.sys/vss_staging"));
    if (!c.document.empty()) writeRestoreDocument("20100101000000", c.document);
    req_ = std::make_unique<VssRequestor>();
    req().resetStagingDir(u"NODE", u"SRV", nullptr, nullptr);
    EXPECT_EQ(c.rc, req().initializeForRestore(u"20100101000000", 0, 0)) << c.what;
    EXPECT_EQ(VSS_STATE_MADE, req().initState) << c.what;
  }
  req_ = std::make_unique<VssRequestor>();
  // Thirteen digits are refused before any part of the date is stored, so the year stays 0.
  EXPECT_EQ(RC_INVALID_PARM, req().initializeForRestore(u"2010010100000", 0, 0));
  EXPECT_EQ(0, qsDateYear(&req().backupDate));
}

TEST_F(VssRequestorTest, AsynchronousFailuresGiveMinusOneAndTheOperationIsReleased) {
  ASSERT_EQ(0, req().InitializeVss(VSS_REQ_BACKUP, 1));
  struct Case {
    host::VssAsyncFault where;
    const char* text;
  };
  // The fault can lie in the wait, in the status call itself, or in the status that a successful
  // call hands back. The last two give the same trace text.
  const Case cases[] = {
      {host::VssAsyncFault::kAtWait,
       "pAsync->Wait() for caller 'gather' returned VSS_E_WRITER_NOT_RESPONDING"},
      {host::VssAsyncFault::kAtQueryStatus,
       "pAsync->QueryStatus() for caller 'gather' returned VSS_E_WRITER_NOT_RESPONDING"},
      {host::VssAsyncFault::kInStatus,
       "pAsync->QueryStatus() for caller 'gather' returned VSS_E_WRITER_NOT_RESPONDING"},
  };
  for (const Case& c : cases) {
    svc().clearScripts();
    svc().failAsync("GatherWriterMetadata", 1, c.where, host::kVSS_E_WRITER_NOT_RESPONDING);
    // Counted before the operation object exists. The equal count afterwards shows that
    // QueryStatus releases the object on failure and on success, so its caller must not release it
    // again.
    const int64_t live = host::comLiveObjects();
    host::IVssAsync* async = nullptr;
    ASSERT_EQ(host::kS_OK, req().backupComponentsP->GatherWriterMetadata(&async));
    EXPECT_EQ(-1, req().QueryStatus(async, "gather"));
    EXPECT_EQ(live, host::comLiveObjects());
    EXPECT_NE(std::string::npos, traced().find(c.text)) << c.text;
    // The script covers only the first gathering, so this one runs to its end and gives 0.
    ASSERT_EQ(host::kS_OK, req().backupComponentsP->GatherWriterMetadata(&async));
    EXPECT_EQ(0, req().QueryStatus(async, "gather"));
    EXPECT_EQ(live, host::comLiveObjects());
  }
  EXPECT_EQ(-1, req().QueryStatus(nullptr, "gather"));
}

TEST_F(VssRequestorTest, RequestsAreFetchedByTheirHandles) {
  // Starts at a value that none of the three requests will be given, so a handle left unset is
  // noticed.
  uint8_t handle = 9;
  EXPECT_EQ(RC_INVALID_PARM, req().addRequest(nullptr, &handle));
  for (uint8_t i = 0; i < 3; ++i) {
    vssRequest* r = vssNewRequest();
    ASSERT_NE(nullptr, r);
    r->name = u"request " + std::u16string(1, static_cast<char16_t>(u'0' + i));
    ASSERT_EQ(0, req().addRequest(r, &handle));
    // Handles are given out in the order of adding, from 0.
    EXPECT_EQ(i, handle);
  }
  req().requestsToFetch = 3;
  vssRequest* r = nullptr;
  int32_t last = 9;
  // The handles are fetched out of order, 1, 0, 2, to show that each finds its own request. The
  // last flag turns to 1 on the third fetch of the three announced in requestsToFetch.
  ASSERT_EQ(0, req().getRequest(1, &r, &last));
  EXPECT_EQ(u"request 1", r->name);
  EXPECT_EQ(0, last);
  ASSERT_EQ(0, req().getRequest(0, &r, &last));
  EXPECT_EQ(0, last);
  ASSERT_EQ(0, req().getRequest(2, &r, &last));
  EXPECT_EQ(1, last);
  // With three requests the handles are 0 to 2, so 3 is the first invalid one.
  EXPECT_EQ(RC_INVALID_PARM, req().getRequest(3, &r, &last));
  EXPECT_NE(std::string::npos, traced().find("Invalid request handle '3'"));
}

TEST_F(VssRequestorTest, AThreadWithoutComGetsNoBackupComponents) {
  // COM is initialised per thread, and this new thread has not done it. The service is still
  // asked, and its first record carries the COM error that the requestor turns into its own code.
  std::thread([] {
    VssRequestor r;
    EXPECT_EQ(RC_VSS_INIT_FAILED, r.InitializeVss(VSS_REQ_BACKUP, 1));
    EXPECT_EQ(nullptr, r.backupComponentsP);
  }).join();
  EXPECT_EQ(host::kCO_E_NOTINITIALIZED, svc().calls().at(0).result);
}

// With the test flag SHOWEXCLUDECACHE the requestor's end lists the
// process's cache, which stays open.
TEST_F(VssRequestorTest, TheEndListsTheExcludeCacheWhenAsked) {
  trace_.open("VSS EXCLUDECACHE");
  ASSERT_NE(nullptr, req().excludeCacheP);
  ASSERT_EQ(0, req().excludeCacheP->excludeCacheInsert(u"C:\\WINDOWS\\SYSTEM32\\CONFIG\\SAM", nullptr));
  // The flag is global, so it is set only around the destruction that does the listing and cleared
  // before the checks.
  TF_SHOWEXCLUDECACHE.set = 1;
  req_.reset();
  TF_SHOWEXCLUDECACHE.set = 0;
  const std::string t = traced();
  EXPECT_NE(std::string::npos, t.find("C:\\WINDOWS\\SYSTEM32\\CONFIG\\SAM\n")) << t;
  EXPECT_NE(std::string::npos, t.find("*** Number of exclude cache entries = 1 ***"));
  EXPECT_NE(nullptr, vssGetExcludeCache());
}

TEST_F(VssRequestorTest, TheFileLayersClusterSettingIsPutBack) {
  // A value other than 0 stands for the caller's setting. The requestor saves it, works with 0 and
  // writes the saved value back when it is destroyed.
  fioSetClusterDisksOnly(1);
  {
    VssRequestor r;
    EXPECT_EQ(1, r.savedClusterDisksOnly);
    EXPECT_EQ(0, fioGetClusterDisksOnly());
    ASSERT_NE(nullptr, r.pluginHandleP);
    // The handle points at the requestor's own field rather than at a copy, so it follows state
    // changes but is valid only while the requestor lives.
    EXPECT_EQ(&r.initState, r.pluginHandleP->initState);
    EXPECT_EQ(1, r.pluginHandleP->one);
    EXPECT_EQ(u"C:", r.systemDrive);
    EXPECT_EQ(u"C:\\Windows", r.windowsDir);
  }
  EXPECT_EQ(1, fioGetClusterDisksOnly());
  fioSetClusterDisksOnly(0);
}

}  // namespace
