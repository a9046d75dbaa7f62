// The end of a VSS backup on the shadow-copy stand-in: the completion is
// made once, at the time the backup's destination asks for; an abort tells
// every writer its components failed; a full backup lists the backups it
// supersedes.
#include "vss/backup/completion.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "../requestor/requestor_fixture.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_state.h"
#include "host/volumes.h"
#include "vss/names/vss_fs_names.h"
#include "vss/records/vss_request.h"

namespace {

using qeltest::FakeVss;
using Calls = std::vector<std::string>;

class VssCompletionTest : public qeltest::RequestorTest {
 protected:
  // A backup requestor of the type and destinations whose document holds
  // the components of both fixture writers, past its snapshot.
  void backup(int32_t type, uint8_t destinations) {
    // A new requestor on every call lets a test run backup() once per case, with no state, abort
    // mark or expire list carried over from the case before.
    req_ = std::make_unique<VssRequestor>();
    // Kind 2 is what these tests treat as a requestor made for a backup; two tests below set it to
    // 1 afterwards to see what changes.
    req().requestorKind = 2;
    ASSERT_EQ(0, req().initializeForBackup(type, destinations, u"NODE", u"SRV", nullptr, nullptr, 0));
    host::IVssBackupComponents* bc = req().backupComponentsP;
    host::IVssAsync* async = nullptr;
    ASSERT_EQ(host::kS_OK, bc->GatherWriterMetadata(&async));
    ASSERT_EQ(0, req().QueryStatus(async, "test"));
    // Each n gives one writer with one component: for n = 1 the instance is 0x1001 and the writer
    // 0x2001. AddComponent takes the instance first and RegisterWriter takes the writer first, so
    // the two calls name the same pair in opposite order.
    for (uint32_t n : {1u, 2u}) {
      const std::u16string name = n == 1 ? u"System Writer Files" : u"Registry Writer Files";
      ASSERT_EQ(host::kS_OK, bc->AddComponent(FakeVss::id(0x1000 + n), FakeVss::id(0x2000 + n),
                                              host::kVssCtFileGroup, nullptr, name.c_str()));
      ASSERT_EQ(0, req().RegisterWriter(FakeVss::id(0x2000 + n), FakeVss::id(0x1000 + n),
                                        n == 1 ? u"System Writer" : u"Registry Writer", 0));
    }
    // The state is set by hand because no snapshot is made here. An earlier state would turn the
    // completion off: with VSS_STATE_BACKUP an abort tells no writer anything.
    req().initState = VSS_STATE_SNAPSHOT_7;
    // The calls of the setup are dropped, so that the lists compared later start with the first
    // call of the completion or abort.
    svc().clearCalls();
  }
  // The SetBackupSucceeded calls' last argument ("true" or "false").
  std::vector<std::string> succeededFlags() {
    std::vector<std::string> flags;
    for (const host::VssCallRecord& r : svc().calls()) {
      // The text after the last comma is the flag, so "a,b,true" gives "true". Without a comma
      // rfind returns npos, npos + 1 wraps to 0 and the whole text is kept.
      if (r.call == "SetBackupSucceeded") flags.push_back(r.args.substr(r.args.rfind(',') + 1));
    }
    return flags;
  }
  // False also when the directory can't be found or its path can't be mapped, not just when the
  // file is missing.
  bool legacyDocumentWritten() {
    qsChar dir[8192], name[8192];
    if (req().getBackupDocumentDir(dir, name) != 0) return false;
    std::string linux;
    // The document's path is a client path with a drive letter, so it has to be mapped to the
    // host's own path before stat can find it.
    if (host::clientPathToLinux(std::u16string(dir) + u"\\Legacy_QLN_Backup.xml", &linux) != 0) return false;
    struct stat st;
    return ::stat(linux.c_str(), &st) == 0;
  }
  // A request whose components are given as (level, component) pairs.
  void addRequest(std::vector<vssComponent_t*> components) {
    vssRequest* r = vssNewRequest();
    ASSERT_NE(nullptr, r);
    // The components go in as the caller lists them, in these tests the level 1 component before
    // the level 2 one under it.
    for (vssComponent_t* c : components) ASSERT_EQ(0, vssAddComponent(r, c));
    uint8_t handle = 0;
    ASSERT_EQ(0, req().addRequest(r, &handle));
  }
  static vssComponent_t* component(uint8_t level, const std::u16string& writer, const std::u16string& writerId,
                                   const std::u16string& logicalPath, const std::u16string& name,
                                   const std::u16string& caption, int32_t isWriterComponent) {
    vssComponent_t* c = vssNewComponent();
    c->ancestryLevel = level;
    c->fileServerName = u"NODE1";
    c->writerName = writer;
    c->writerId = writerId;
    c->logicalPath = logicalPath;
    c->componentName = name;
    c->caption = caption;
    c->isWriterComponent = isWriterComponent;
    c->backupDate.mon = 5;  // a date of its own: the superseded backups' names never carry it
    return c;
  }
  struct Spec {
    std::u16string fs, hl, ll;
  };
  std::vector<Spec> expired() {
    std::vector<Spec> out;
    // The strings are copied out of the requestor's list, so the result doesn't depend on the
    // requestor that the next backup() replaces.
    for (const fileSpec* s : req().expireList) out.push_back({s->fs, s->hl, s->ll});
    return out;
  }
};

// One count, then the same eight calls for each of the two writers, 17 in all. The list rests on
// backup() adding exactly one component per writer; another writer or component there would change
// it. A completion and an abort after the snapshot both start with these calls and differ in what
// follows.
const Calls kCompletion = {"GetWriterComponentsCount", "GetWriterComponents", "GetComponentCount",
                           "GetWriterInfo", "GetComponent", "GetLogicalPath", "GetComponentType",
                           "GetComponentName", "SetBackupSucceeded", "GetWriterComponents",
                           "GetComponentCount", "GetWriterInfo", "GetComponent", "GetLogicalPath",
                           "GetComponentType", "GetComponentName", "SetBackupSucceeded"};

TEST_F(VssCompletionTest, ThreeRequestsCompleteOnceWithTheLast) {
  backup(VSS_BACKUP_INCR, VSS_DEST_SERVER);
  // Three requests share the completion. The first two calls just count down, leaving 2 and then
  // 1, and the third does the work.
  req().requestsToComplete = 3;
  for (int left : {2, 1}) {
    EXPECT_EQ(0, vssBackupComplete(&req(), VSS_COMPLETE_AFTER_BACKUP));
    EXPECT_EQ(Calls{}, calls()) << left;
    EXPECT_NE(std::string::npos, traced().find("'" + std::to_string(left) + "' requests left")) << left;
    EXPECT_EQ(VSS_STATE_SNAPSHOT_7, req().initState);
  }
  EXPECT_EQ(0, vssBackupComplete(&req(), VSS_COMPLETE_AFTER_BACKUP));
  Calls want = kCompletion;
  // The document is saved after the writers' flags are set and before BackupComplete.
  // BackupComplete and GatherWriterStatus are asynchronous, hence a Wait after each, and
  // GetWriterStatus comes twice because there are two writers.
  for (const char* c : {"SaveAsXML", "BackupComplete", "Wait", "QueryStatus", "GatherWriterStatus", "Wait",
                        "GetWriterStatusCount", "GetWriterStatus", "GetWriterStatus", "FreeWriterStatus"})
    want.push_back(c);
  // Comparing the whole list catches an extra, missing or reordered call, which separate checks
  // for single calls would let through.
  EXPECT_EQ(want, calls());
  EXPECT_EQ((std::vector<std::string>{"true", "true"}), succeededFlags());
  EXPECT_EQ(VSS_STATE_BACKUP_COMPLETE, req().initState);
  EXPECT_TRUE(legacyDocumentWritten());
  EXPECT_NE(std::u16string::npos, req().szXmlFile.find(u"\\Legacy_QLN_Backup.xml"));
  EXPECT_EQ(0, vssIsBackupAborted(&req()));
  EXPECT_TRUE(req().expireList.empty()) << "an incremental supersedes nothing";

  // Completed: a further call does nothing.
  svc().clearCalls();
  EXPECT_EQ(0, vssBackupComplete(&req(), VSS_COMPLETE_AFTER_BACKUP));
  EXPECT_EQ(Calls{}, calls());
  // No requestor means nothing to complete, which is a success and not an error.
  EXPECT_EQ(0, vssBackupComplete(nullptr, VSS_COMPLETE_AFTER_BACKUP));
}

TEST_F(VssCompletionTest, ACompletionAtTheWrongTimeNeverCompletes) {
  struct Case {
    const char* what;
    uint8_t destinations;
    uint8_t wrongKind, rightKind;
  };
  const Case cases[] = {
      {"a server backup completes after the backup", VSS_DEST_SERVER, VSS_COMPLETE_AFTER_SNAPSHOT,
       VSS_COMPLETE_AFTER_BACKUP},
      {"a local snapshot completes after the snapshot", VSS_DEST_LOCAL, VSS_COMPLETE_AFTER_BACKUP,
       VSS_COMPLETE_AFTER_SNAPSHOT},
  };
  for (const Case& c : cases) {
    backup(VSS_BACKUP_INCR, c.destinations);
    // A call at the wrong time returns 0 as well, so just the empty call list and the unchanged
    // state show that it did nothing. Three of them in a row must not add up to a completion, nor
    // keep the one right call after them from completing.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0, vssBackupComplete(&req(), c.wrongKind)) << c.what;
    EXPECT_EQ(Calls{}, calls()) << c.what;
    EXPECT_EQ(VSS_STATE_SNAPSHOT_7, req().initState) << c.what;
    EXPECT_EQ(0, vssBackupComplete(&req(), c.rightKind)) << c.what;
    EXPECT_EQ(VSS_STATE_BACKUP_COMPLETE, req().initState) << c.what;
  }
}

TEST_F(VssCompletionTest, AnAbortAfterTheSnapshotTellsEveryWriterNo) {
  backup(VSS_BACKUP_FULL, VSS_DEST_SERVER);
  // With a component in the request a successful full backup would have names to list, so the
  // empty expire list checked below comes from the abort and not from an empty request.
  addRequest({component(1, u"SystemState", u"NULL", u"Top", u"SystemState", u"System State", 0)});
  EXPECT_EQ(0, vssAbortBackup(&req()));
  // The walk over the writers is that of a completion, but SaveAsXML is left out, no Wait follows
  // BackupComplete, and AbortBackup ends it.
  Calls want = kCompletion;
  want.push_back("BackupComplete");
  want.push_back("AbortBackup");
  EXPECT_EQ(want, calls());
  EXPECT_EQ((std::vector<std::string>{"false", "false"}), succeededFlags());
  EXPECT_EQ(1, vssIsBackupAborted(&req()));
  // The abort is kept apart from initState, which stays where it was; a caller has to ask
  // vssIsBackupAborted to learn of it.
  EXPECT_EQ(VSS_STATE_SNAPSHOT_7, req().initState);
  EXPECT_FALSE(legacyDocumentWritten()) << "a failed backup's document is not saved";
  EXPECT_TRUE(req().expireList.empty()) << "a failed full backup supersedes nothing";
  // The completion the engine still asks for afterwards is not due.
  svc().clearCalls();
  // The state is still the one a normal completion starts from, so the state alone can't be what
  // holds this call back.
  EXPECT_EQ(0, vssBackupComplete(&req(), VSS_COMPLETE_AFTER_BACKUP));
  EXPECT_EQ(Calls{}, calls());
}

TEST_F(VssCompletionTest, AnAbortBeforeTheSnapshotOnlyAborts) {
  backup(VSS_BACKUP_FULL, VSS_DEST_SERVER);
  // Back to a state before the snapshot, where there is no component result to report to the
  // writers.
  req().initState = VSS_STATE_BACKUP;
  EXPECT_EQ(0, vssAbortBackup(&req()));
  EXPECT_EQ(Calls{"AbortBackup"}, calls());
  // AbortBackup was called, yet the backup isn't marked aborted: the mark goes with an abort after
  // the snapshot.
  EXPECT_EQ(0, vssIsBackupAborted(&req()));
  EXPECT_NE(std::string::npos, traced().find("backup complete; nothing to do."));
  EXPECT_EQ(0, vssAbortBackup(nullptr));
  EXPECT_EQ(0, vssIsBackupAborted(nullptr));
}

TEST_F(VssCompletionTest, AnAbortOfARequestorNotMadeForABackupStillSaysNo) {
  backup(VSS_BACKUP_FULL, VSS_DEST_SERVER);
  req().requestorKind = 1;
  // The requestor's own method is called here, not vssAbortBackup, and the kind of 1 must not stop
  // the writers from being told "false".
  EXPECT_EQ(0, req().abortBackup());
  EXPECT_EQ((std::vector<std::string>{"false", "false"}), succeededFlags());
  EXPECT_FALSE(legacyDocumentWritten());
}

TEST_F(VssCompletionTest, AFullBackupListsTheBackupsItSupersedes) {
  const std::u16string sqlId = u"{00002009-5151-4000-8000-000000000009}";
  struct Case {
    const char* what;
    int32_t type;
    uint8_t destinations;
    std::vector<Spec> want;
  };
  // Node, writer, writer id, caption and component name, joined by backslashes. The database below
  // has an empty caption, which shows up as "null" both here and in the last part of its names.
  const std::u16string ss = u"NODE1\\SystemState\\NULL\\System State\\SystemState";
  const std::u16string sql = u"NODE1\\SqlServerWriter\\" + sqlId + u"\\null\\db1";
  // Each request gives two names, the incrementals' and then the differentials', built from its
  // level 1 component; the level 2 components "System Files" and "log" give none. Two requests
  // therefore make four names, in the order the requests were added.
  const Case cases[] = {
      {"a full backup to the server",
       VSS_BACKUP_FULL,
       VSS_DEST_SERVER,
       {{ss, u"\\QLN\\INCR\\*\\Top\\SystemState", u"\\System State"},
        {ss, u"\\QLN\\DIFF\\00000000000000\\Top\\SystemState", u"\\System State"},
        {sql, u"\\QLN\\INCR\\*\\SqlServerWriter\\SQL1\\db1", u"\\null"},
        {sql, u"\\QLN\\DIFF\\00000000000000\\SqlServerWriter\\SQL1\\db1", u"\\null"}}},
      {"a full local snapshot backup",
       VSS_BACKUP_FULL,
       VSS_DEST_LOCAL,
       {{ss, u"\\LOCAL\\INCR\\*\\Top\\SystemState", u"\\System State"},
        {ss, u"\\LOCAL\\DIFF\\00000000000000\\Top\\SystemState", u"\\System State"},
        {sql, u"\\LOCAL\\INCR\\*\\SqlServerWriter\\SQL1\\db1", u"\\null"},
        {sql, u"\\LOCAL\\DIFF\\00000000000000\\SqlServerWriter\\SQL1\\db1", u"\\null"}}},
      // Both destinations have no name of their own: the names found
      // match no backup, so nothing is expired on a guess.
      {"a full backup to both destinations",
       VSS_BACKUP_FULL,
       VSS_DEST_BOTH,
       {{ss, u"\\UNKNOWN\\INCR\\*\\Top\\SystemState", u"\\System State"},
        {ss, u"\\UNKNOWN\\DIFF\\00000000000000\\Top\\SystemState", u"\\System State"},
        {sql, u"\\UNKNOWN\\INCR\\*\\SqlServerWriter\\SQL1\\db1", u"\\null"},
        {sql, u"\\UNKNOWN\\DIFF\\00000000000000\\SqlServerWriter\\SQL1\\db1", u"\\null"}}},
      {"an incremental", VSS_BACKUP_INCR, VSS_DEST_SERVER, {}},
      {"a differential", VSS_BACKUP_DIFF, VSS_DEST_SERVER, {}},
  };
  for (const Case& c : cases) {
    backup(c.type, c.destinations);
    addRequest({component(1, u"SystemState", u"NULL", u"Top", u"SystemState", u"System State", 0),
                component(2, u"System Writer", u"{00002001-5151-4000-8000-000000000001}",
                          u"Top\\SystemState", u"System Files", u"System Files", 1)});
    addRequest({component(1, u"SqlServerWriter", sqlId, u"SqlServerWriter\\SQL1", u"db1", u"", 1),
                component(2, u"SqlServerWriter", sqlId, u"SqlServerWriter\\SQL1\\db1", u"log", u"", 1)});
    // The local bit decides when the completion is due. At the wrong time the call would still
    // return 0 but leave the list empty.
    const uint8_t kind = (c.destinations & VSS_DEST_LOCAL) != 0 ? VSS_COMPLETE_AFTER_SNAPSHOT : VSS_COMPLETE_AFTER_BACKUP;
    ASSERT_EQ(0, vssBackupComplete(&req(), kind)) << c.what;
    const std::vector<Spec> got = expired();
    // The sizes must match before the loop, which indexes both vectors with the same i.
    ASSERT_EQ(c.want.size(), got.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(c.want[i].fs, got[i].fs) << c.what << " " << i;
      EXPECT_EQ(c.want[i].hl, got[i].hl) << c.what << " " << i;
      EXPECT_EQ(c.want[i].ll, got[i].ll) << c.what << " " << i;
    }
  }
}

TEST_F(VssCompletionTest, AFailedCallEndsTheCompletionWith4345) {
  // With async false the call itself returns the failure; with async true the call starts well and
  // the failure shows when its status is queried.
  struct Case {
    const char* call;
    bool async;
    uint8_t stateAfter;
  };
  const Case cases[] = {
      {"GetWriterComponentsCount", false, VSS_STATE_SNAPSHOT_7},
      {"GetWriterComponents", false, VSS_STATE_SNAPSHOT_7},
      {"GetComponentCount", false, VSS_STATE_SNAPSHOT_7},
      {"GetWriterInfo", false, VSS_STATE_SNAPSHOT_7},
      {"GetComponent", false, VSS_STATE_SNAPSHOT_7},
      {"GetLogicalPath", false, VSS_STATE_SNAPSHOT_7},
      {"GetComponentType", false, VSS_STATE_SNAPSHOT_7},
      {"GetComponentName", false, VSS_STATE_SNAPSHOT_7},
      {"SetBackupSucceeded", false, VSS_STATE_SNAPSHOT_7},
      {"SaveAsXML", false, VSS_STATE_SNAPSHOT_7},
      {"BackupComplete", false, VSS_STATE_SNAPSHOT_7},
      {"BackupComplete", true, VSS_STATE_SNAPSHOT_7},
  };
  for (const Case& c : cases) {
    backup(VSS_BACKUP_FULL, VSS_DEST_SERVER);
    // The failure is scripted after backup(), so the setup runs without it, and it is cleared at
    // the end of the round, so it can't reach the next case.
    svc().clearScripts();
    if (c.async) {
      svc().failAsync(c.call, 0, host::VssAsyncFault::kInStatus, host::kE_FAIL);
    } else {
      svc().failCall(c.call, 0, host::kE_FAIL);
    }
    EXPECT_EQ(RC_VSS_DOCUMENT_NOT_SAVED, vssBackupComplete(&req(), VSS_COMPLETE_AFTER_BACKUP)) << c.call;
    EXPECT_EQ(c.stateAfter, req().initState) << c.call;
    svc().clearScripts();
  }
  // The writers' status after the completion is not good: the backup is
  // aborted.
  backup(VSS_BACKUP_FULL, VSS_DEST_SERVER);
  // Here BackupComplete itself succeeds and the failure is found in the status gathered after it.
  // The result code is the same as for a failed call, but AbortBackup is now the last call made.
  svc().setWriterState(u"Registry Writer", 0, host::kVssWsFailedAtBackupComplete,
                       host::kVSS_E_WRITERERROR_NONRETRYABLE);
  EXPECT_EQ(RC_VSS_DOCUMENT_NOT_SAVED, vssBackupComplete(&req(), VSS_COMPLETE_AFTER_BACKUP));
  EXPECT_EQ("AbortBackup", calls().back());
  svc().clearScripts();
  // A failed BackupComplete of an abort is only traced.
  backup(VSS_BACKUP_FULL, VSS_DEST_SERVER);
  svc().failCall("BackupComplete", 0, host::kE_FAIL);
  EXPECT_EQ(0, vssAbortBackup(&req()));
  EXPECT_EQ(1, vssIsBackupAborted(&req()));
  svc().clearScripts();
}

TEST_F(VssCompletionTest, AnImportedBackupIsNotCompleted) {
  backup(VSS_BACKUP_FULL, VSS_DEST_SERVER);
  // Set after backup(), so that the state is past the snapshot. An abort would normally tell the
  // writers "false" from there; for an import it goes straight to AbortBackup.
  req().importMode = 1;
  EXPECT_EQ(0, vssBackupComplete(&req(), VSS_COMPLETE_AFTER_BACKUP));
  EXPECT_EQ(0, vssAbortBackup(&req()));
  EXPECT_EQ(Calls{"AbortBackup"}, calls());
}

TEST_F(VssCompletionTest, ARequestorNotMadeForABackupGathersTheWritersStatusAfterwards) {
  backup(VSS_BACKUP_FULL, VSS_DEST_SERVER);
  req().requestorKind = 1;
  EXPECT_EQ(0, req().VssBackupComplete(2, VSS_COMPLETE_AFTER_BACKUP));
  EXPECT_EQ((std::vector<std::string>{"true", "true"}), succeededFlags());
  // FreeWriterStatus ends the gathering of the writers' status, so finding it last shows that the
  // gathering ran to its end for this kind too.
  EXPECT_EQ("FreeWriterStatus", calls().back());
  EXPECT_EQ(VSS_STATE_SNAPSHOT_7, req().initState) << "only a backup requestor is marked complete";
}

}  // namespace
