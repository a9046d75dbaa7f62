// The sender's tests: the storage-server stand-in on a thread, the client
// signed on over TCP, drive Q: over a private directory holding the
// objects, a registered file space Q:, and transaction lists built by the
// transaction-list code and sent by FlushTxnSpec. The status callback's
// codes and failed items are recorded.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backup/control/backup_spec.h"
#include "backup/txn/txn_consumer.h"
#include "backup/txn/txn_item.h"
#include "backup/txn/txn_list.h"
#include "backup/txn/txn_post_process.h"
#include "comm/crypt/crypt_keyring.h"
#include "common/util/fifo_queue.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/stream/fio_stream.h"
#include "host/file_system.h"
#include "host/volumes.h"
#include "options/opt_block.h"
#include "options/policy_set.h"
#include "session/core/sess.h"
#include "session/verbs/cu_fs_verbs.h"
#include "standin_server/standin_fixture.h"
#include "support/temp_dir.h"

namespace qeltest {

struct SendRecord {
  std::vector<int> codes;
  std::vector<std::pair<std::u16string, int>> failed;  // ll, rc of callback 66
  std::vector<std::u16string> committed;                // ll of callback 65
  std::vector<int> errors;                              // callback 71
  int answer64 = RC_GO_ON;
};

inline int recordSend(int code, void* data, void* user) {
  auto* r = static_cast<SendRecord*>(user);
  r->codes.push_back(code);
  if (code == BA_CB_OBJECT_FAILED) {
    auto* it = static_cast<TBTxn*>(data);
    r->failed.emplace_back(it->objName != nullptr && it->objName->ll ? it->objName->ll : u"", it->rc);
  } else if (code == BA_CB_OBJECT_COMMITTED) {
    auto* it = static_cast<TBTxn*>(data);
    r->committed.emplace_back(it->objName != nullptr && it->objName->ll ? it->objName->ll : u"");
  } else if (code == BA_CB_OPERATION_ERROR) {
    r->errors.push_back(static_cast<int32_t*>(data)[2]);
  } else if (code == BA_CB_OBJECT_START) {
    return r->answer64;
  }
  return RC_GO_ON;
}

class TxnSendTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    keyInitGlobalKeyRing();
    saved_ = optGetGlobalOptions();
    optSetGlobalOptions(opt);
    table_.clear();
    table_.setDrive(u'Q', files.path());
    host::setVolumes(&table_);
    queue = fifoQCreate();
    ASSERT_NE(queue, nullptr);
    ASSERT_EQ(0, fifoQchangeLimit(queue, 1000));
    cg_.destination = const_cast<qsChar*>(u"DISK");
    cg_.number = 1;
    cg_.serialization = 2;  // shared static
    mc_.backupCG = &cg_;
  }
  void TearDown() override {
    drop();
    if (ctx != nullptr) txnConDestroy(ctx);
    ctx = nullptr;
    if (fs != nullptr) fmDeleteFileSpec(fs);
    for (fileSpec* s : specs) fmDeleteFileSpec(s);
    fifoQDestroy(queue);
    host::setVolumes(nullptr);
    optSetGlobalOptions(saved_);
    keyTermGlobalKeyRing();
    StandInTest::TearDown();
  }

  // The stand-in with the configuration, the node signed on, file space
  // Q: registered, the consumer's context made.
  void begin(const std::string& extraConfig = "", bool largeBuffers = false) {
    configure("node NODE1 secret\nfunction 29 no\n" + extraConfig);
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    sessSetUint32(sess, sessAttrId::largeBuffers, largeBuffers ? 1 : 0);
    static const uint8_t info[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(0, cuFSAdd(sess, u"Q:", u"EXT4", info, 8, u'\\', 0, 0, 0));
    ASSERT_EQ(0, cuFSQry(sess, nullptr, u"Q:", 0));
    cuFSQryEntry e{};
    ASSERT_EQ(0, cuGetFSQryResp(sess, &e));
    fsID = e.fsID;
    cuFSQryEntry more{};
    while (cuGetFSQryResp(sess, &more) == 0) {
    }
    ctx = txnConCreate(sess, recordSend, &record, nullptr);
    ASSERT_NE(ctx, nullptr);
    fs = fmNewFileSpec(u"Q:", u"", u"");
  }

  void write(const std::string& rel, const std::string& bytes) {
    ASSERT_EQ(host::replaceFileContents(files.path() + "/" + rel, bytes), 0u);
  }
  void mkdir(const std::string& rel) {
    ASSERT_EQ(host::fileSystem().mkdir(files.path() + "/" + rel, 0755), 0u);
  }

  // A name of the drive (hl "\dir...", ll "\name"), its record read now
  // and bound to class 1.
  fileSpec* spec(const std::u16string& hl, const std::u16string& ll, Attrib* a) {
    fileSpec* s = fmNewFileSpec(u"Q:", hl.c_str(), ll.c_str());
    specs.push_back(s);
    s->fsID = fsID;
    *a = Attrib{};
    if (fioGetAttrib(s, a) != 0) fioInitAttrib(s, a);
    a->attrFlags |= 1;  // bound
    a->mcEntry = &mc_;
    a->mcNum = 1;
    a->cgNum = 1;
    return s;
  }

  // A new list of the request (type of request), its objects inserted, the
  // request ended; the queued txnSpecs in order.
  struct Obj {
    int32_t type;
    std::u16string hl, ll;
    uint32_t newClass = 0;  // TXN_REBIND
  };
  std::vector<txnSpec*> listOf(const std::vector<Obj>& objs, uint32_t byteLimit = 1u << 30,
                               uint16_t itemLimit = 100) {
    std::vector<txnSpec*> out;
    txnList* l = tlCreate(sess, recordSend, 0, &record);
    EXPECT_NE(l, nullptr);
    if (l == nullptr) return out;
    tlSetTxnQueue(l, queue);
    tlSetLimits(l, byteLimit, itemLimit);
    EXPECT_EQ(RC_OK, tlCreateFuncSpecInfo(l, fs, BA_REQ_SELECTIVE));
    lastFsi = tlGetFuncSpecInfo(l);
    EXPECT_EQ(RC_OK, tlBegin(l, listSetUp.unlimited, listSetUp.leader, listSetUp.leaderAttrib,
                             listSetUp.groupTxn, listSetUp.memberScan, 0));
    for (const Obj& o : objs) {
      Attrib a{};
      fileSpec* s = spec(o.hl, o.ll, &a);
      backupSpec req{};
      req.requestType = BA_REQ_SELECTIVE;
      EXPECT_EQ(RC_OK, tlInsert(l, o.type, &req, &a, s));
      if (o.type == TXN_REBIND && l->spec != nullptr) {
        TBTxn* it = txnItemAt(l->spec, l->txnListCount - 1);
        (void)it;
      }
    }
    if (listSetUp.beforeEnd) listSetUp.beforeEnd(l);
    EXPECT_EQ(RC_OK, tlEnd(l));
    EXPECT_EQ(RC_OK, tlFinish(l, 0));
    tlDestroy(l);
    void* e = nullptr;
    while (fifoQcount(queue) > 0 && fifoQFlushing(queue, &e) == 0 && e != nullptr) {
      out.push_back(static_cast<txnSpec*>(e));
      pending_.push_back(static_cast<txnSpec*>(e));
    }
    return out;
  }
  // Every item of the list.
  std::vector<TBTxn*> items(txnSpec* s) {
    std::vector<TBTxn*> out;
    for (int32_t i = 0; i < s->txnListCount; ++i) out.push_back(txnItemAt(s, i));
    return out;
  }
  // Sends each list and post-processes it.
  void sendAll(const std::vector<txnSpec*>& lists) {
    for (txnSpec* s : lists) {
      FlushTxnSpec(ctx, s, nullptr);
      if (s->result != RC_OK && s->result != RC_GO_ON) tlReportFailedObjects(ctx, s);
      results.push_back(s->result);
      done(s);
      tlPostProcessTxnSpec(ctx, s, s->result, nullptr);
    }
  }
  void done(txnSpec* s) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
      if (*it == s) {
        pending_.erase(it);
        return;
      }
  }
  void drop() {
    for (txnSpec* s : pending_) tlPostProcessTxnSpec(nullptr, s, RC_TXN_CLEANED_UP, nullptr);
    pending_.clear();
  }

  // The object's data stream as the file layer reads it.
  std::string streamOf(fileSpec* s, Attrib* a) {
    fioHandle* h = nullptr;
    EXPECT_EQ(0, fioOpen(s, a, 1, 0, &h));
    std::string out;
    uint8_t buf[65536];
    for (;;) {
      uint32_t got = 0;
      const int rc = fioRead(h, buf, sizeof buf, &got, nullptr);
      if (rc != 0) {
        EXPECT_EQ(rc, RC_FINISHED);
        break;
      }
      out.append(reinterpret_cast<char*>(buf), got);
    }
    EXPECT_EQ(0, fioClose(h));
    return out;
  }

  // Every version of the node once the server stopped (stopped once), in
  // the order they were stored.
  std::vector<qelserver::VersionRecord> allVersions() {
    if (!stopped_) {
      if (sess != nullptr) sessRelease(&sess);
      server->stop();
      versions_ = versionsAfterStop("NODE1");
      std::sort(versions_.begin(), versions_.end(),
                [](const auto& x, const auto& y) { return x.id < y.id; });
      stopped_ = true;
    }
    return versions_;
  }
  // The active versions (or all, the latest of each name), by hl + ll in
  // upper case.
  std::map<std::u16string, qelserver::VersionRecord> stored(bool activeOnly = true) {
    std::map<std::u16string, qelserver::VersionRecord> out;
    for (auto& r : allVersions()) {
      if (activeOnly && r.state != 1) continue;
      std::u16string key = r.hl + r.ll;
      for (char16_t& ch : key) ch = ch >= u'a' && ch <= u'z' ? ch - 32 : ch;
      out[key] = r;
    }
    return out;
  }
  std::string content(const qelserver::VersionRecord& r) {
    return r.content.empty() ? "" : storedData(r.content);
  }

  // How listOf begins its list (a plain one unless a test says so), and
  // what it does to the list before ending it.
  struct ListSetUp {
    int32_t unlimited = 0;
    fileSpec* leader = nullptr;
    Attrib* leaderAttrib = nullptr;
    int32_t groupTxn = 0;
    uint8_t memberScan[4] = {};
    std::function<void(txnList*)> beforeEnd;
  } listSetUp;

  TempDir files;
  fifoQueue* queue = nullptr;
  txnConCtx* ctx = nullptr;
  fileSpec* fs = nullptr;
  uint32_t fsID = 0;
  FuncSpecInfo* lastFsi = nullptr;
  SendRecord record;
  std::vector<int> results;
  std::vector<fileSpec*> specs;

 private:
  optStruct* saved_ = nullptr;
  host::VolumeTable table_;
  psBackupCG cg_{};
  psMgmtClass mc_{};
  std::vector<txnSpec*> pending_;
  bool stopped_ = false;
  std::vector<qelserver::VersionRecord> versions_;
};

}  // namespace qeltest
