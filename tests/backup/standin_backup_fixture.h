// The backup engine against the stand-in over TCP: a signed-on session
// with the server's policy set, file space Q: registered on the server and
// standing for a private local directory that holds Q:\a\b\c\f and
// Q:\a\b\c\g, and a transaction list for the request.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "backup/control/backup_spec.h"
#include "backup/txn/txn_list.h"
#include "backup/txn/txn_list_inserts.h"
#include "comm/crypt/crypt_keyring.h"
#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_block.h"
#include "fileio/attrib/attrib_query.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/file_spec_names.h"
#include "host/file_system.h"
#include "host/volumes.h"
#include "operation/inventory/sess_fs_tables.h"
#include "options/opt_block.h"
#include "options/pb_bind.h"
#include "options/policy_set.h"
#include "session/backup_txn.h"
#include "session/core/sess_release_hook.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_fs_verbs.h"
#include "session/verbs/cu_insert_services.h"
#include "session/verbs/cu_name_spec.h"
#include "session/verbs/cu_policy_names.h"
#include "session/verbs/cu_psqry.h"
#include "session/verbs/cu_txn.h"
#include "backup_fixture.h"
#include "common/trace/trace.h"
#include "platform/ps_thread.h"
#include "standin_server/standin_fixture.h"
#include "support/temp_dir.h"

namespace qeltest {

inline std::string narrow(const qsChar* s) {
  std::string out;
  for (; s != nullptr && *s != 0; ++s) out.push_back(static_cast<char>(*s));
  return out;
}

struct Seen {
  std::vector<int> codes;
  int answerToReopen = RC_GO_ON;
  static int callback(int code, void*, void* user) {
    auto* s = static_cast<Seen*>(user);
    s->codes.push_back(code);
    return code == BA_CB_REOPEN_1 ? s->answerToReopen : RC_GO_ON;
  }
};

class BackupStandInTest : public qeltest::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    keyInitGlobalKeyRing();
    savedOptions_ = optGetGlobalOptions();
    optSetGlobalOptions(opt);
    volumes_.clear();
    volumes_.setDrive(u'Q', local_.path());
    host::setVolumes(&volumes_);
    psqSetSessionServices(sessPolicySetServices());
    cuRegisterInsertServices(cuPolicySetNameServices());
    // The session keeps the correspondence tables of its file-space
    // registrations until it is released, as the client wires it.
    sessSetReleaseHook(ctDropSessionTables);
    for (const char* d : {"a", "a/b", "a/b/c"}) ASSERT_EQ(host::fileSystem().mkdir(local_.path() + "/" + d, 0755), 0u);
    ASSERT_EQ(host::replaceFileContents(local_.path() + "/a/b/c/f", "data"), 0u);
    ASSERT_EQ(host::replaceFileContents(local_.path() + "/a/b/c/g", "more"), 0u);
  }
  void TearDown() override {
    if (list != nullptr) {
      tlAbort(list);
      tlDestroy(list);
    }
    for (fileSpec* s : specs) fmDeleteFileSpec(s);
    baFreeBackupSpecMembers(&request);
    cuResetInsertServices();
    psqSetSessionServices(nullptr);
    host::setVolumes(nullptr);
    optSetGlobalOptions(savedOptions_);
    keyTermGlobalKeyRing();
    if (tracing_) {
      trClose(0);
      trSetCallback(nullptr, nullptr);
      trTerm();
      TR_ERROR = 0;
    }
    StandInTest::TearDown();
    sessSetReleaseHook(nullptr);
  }

  // The server, a sign-on with the policy set, file space Q: registered and
  // a sparse list for the request type.
  void start(const std::string& config, int32_t requestType) {
    configure("node NODE1 secret\n" + config);
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
    fsID = addFileSpace(u"Q:", u'\\');
    ASSERT_NE(fsID, 0u);
    request = baInitBackupSpec(spec(u"", u""), requestType);
    specs.pop_back();  // the request owns it
    request.archDescription = nullptr;
    list = tlCreate(sess, Seen::callback, 1, &seen);
    ASSERT_NE(list, nullptr);
    tlSetLimits(list, 1u << 30, 1000);
    ASSERT_EQ(tlBegin(list, 0, nullptr, nullptr, 0, nullptr, 0), RC_OK);
    tlSetKind(list, requestType == BA_REQ_ARCHIVE ? TL_KIND_ARCHIVE
                    : requestType == BA_REQ_INCREMENTAL || requestType == BA_REQ_INCR_BY_DATE
                        ? TL_KIND_INCREMENTAL
                        : TL_KIND_SELECTIVE);
  }
  fileSpec* spec(const char16_t* hl, const char16_t* ll) {
    fileSpec* s = fmNewFileSpec(u"Q:", hl, ll);
    fmSetFsID(s, fsID);
    specs.push_back(s);
    return s;
  }
  // The object's attributes read from the disk and bound as a backup or an
  // archive binds a file.
  Attrib read(fileSpec* s, int kind) {
    Attrib a{};
    EXPECT_EQ(fioGetAttrib(s, &a), RC_OK) << narrow(s->hl) << narrow(s->ll);
    pbBindEntry e{};
    e.fsType = a.fs;
    e.attr.attrFlags = a.type;
    pbFileBind(sess->policySet, fmGetFullName(s), &e, kind, 0, 0);
    a.mcEntry = e.attr.mc;
    a.mcNum = e.attr.mcNum;
    a.cgNum = e.attr.cgNum;
    a.attrFlags = (a.attrFlags & ~7u) | pbState(e.state);
    return a;
  }
  // Puts directory Q:<hl><ll> on the server: a backup version, or an
  // archive copy of the description.
  void backUpDirectory(const char16_t* hl, const char16_t* ll,
                       const char16_t* archiveDescription = nullptr) {
    fileSpec* s = spec(hl, ll);
    Attrib a{};
    ASSERT_EQ(fioGetAttrib(s, &a), RC_OK);
    uint8_t block[512];
    size_t length = 0;
    ASSERT_EQ(attribBlockEncode(&a, block, sizeof block, &length), 0);
    // The names in the server's case, as the file space's queries fold them.
    std::u16string folded[2] = {hl, ll};
    for (std::u16string& name : folded) cuFoldForServer(sess, &name, fmGetbIsCaseSensitive(s));
    BackupObject o;
    fmGetNameSpec(s, &o.names);
    o.names.hl = folded[0].c_str();
    o.names.ll = folded[1].c_str();
    o.objType = OBJ_TYPE_DIRECTORY;
    o.mgmtClass = 1;
    o.copyGroup = 1;
    o.objInfo = block;
    o.objInfoLength = static_cast<uint16_t>(length);
    o.archive = archiveDescription != nullptr;
    o.description = archiveDescription;
    struct Empty : BackupDataReader {
      int read(uint8_t*, uint32_t, uint32_t*) override { return RC_FINISHED; }
    } empty;
    BackupTxn txn(sess);
    ASSERT_EQ(txn.begin(), 0);
    ASSERT_EQ(txn.insert(o, &empty), 0);
    BackupTxnOutcome outcome;
    ASSERT_EQ(txn.end(TXN_VOTE_COMMIT, &outcome), 0);
    ASSERT_EQ(outcome.vote, TXN_VOTE_COMMIT);
  }
  // The list's items as "type:hl+ll".
  std::string items() {
    std::string out;
    for (int32_t i = 0; list->items != nullptr && i < list->txnListCount; ++i) {
      auto* item = static_cast<TBTxn*>(list->items->getData(list->items, list->items->getAt(list->items, i)));
      if (!out.empty()) out += " ";
      out += std::to_string(item->type) + ":" + narrow(item->objName->hl) + narrow(item->objName->ll);
    }
    return out;
  }

  // The trace of the flags into trace (the console output swallowed).
  void captureTrace(const char* flags) {
    trTerm();
    trInit(ctGUIBackup, psThreadSelf(), nullptr);
    trSetCallback(TraceCapture::callback, nullptr);
    ASSERT_EQ(0, trSetFlagString(flags, 1));
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, trOpen("CONSOLE", 0));
    testing::internal::GetCapturedStdout();
    tracing_ = true;
  }

  // The backup and archive queries of single objects the server has
  // taken since it started.
  int objectQueries() { return server->counts().objectQueries; }

  // The local directory that stands for Q:.
  const std::string& localPath() const { return local_.path(); }

  Seen seen;
  TraceCapture trace;
  txnList* list = nullptr;
  backupSpec request{};
  uint32_t fsID = 0;
  std::vector<fileSpec*> specs;

 private:
  qeltest::TempDir local_;
  host::VolumeTable volumes_;
  optStruct* savedOptions_ = nullptr;
  bool tracing_ = false;
};

}  // namespace qeltest
