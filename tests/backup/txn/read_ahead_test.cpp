// Reading small files ahead: while the consumer of a queue has a list to
// send, the producer reads the data of each small file it puts on its next
// list (and the file's attributes again after it), and the consumer sends
// what that read gave. The server must store what it stores when the
// consumer reads the file itself while sending it, and the object must
// fail, or go again, as it would then.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "backup/txn/send_data.h"
#include "backup/txn_send_fixture.h"
#include "support/faulty_file_system.h"
#include "support/starved_memory.h"

namespace {

using qeltest::TxnSendTest;

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Bytes of a file that differ from byte to byte and from file to file.
std::string bytesOf(size_t size, int seed) {
  std::string out(size, '\0');
  uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

class ReadAheadTest : public TxnSendTest {
 protected:
  void TearDown() override {
    if (published_) sdWithdrawConsumerShape(queue, sess);
    TxnSendTest::TearDown();
  }
  // The test's session as the queue's consumer: producers read ahead for it.
  void publish() {
    sdPublishConsumerShape(queue, sess);
    published_ = true;
  }
  void withdraw() {
    sdWithdrawConsumerShape(queue, sess);
    published_ = false;
  }

  // One list of the files (at the drive's root), built while another list
  // waits on the queue when busy; before each insert, beforeInsert runs
  // with the file's name. The items read ahead are counted in *readAhead.
  std::vector<txnSpec*> listOf(const std::vector<std::string>& names, bool busy, int* readAhead,
                               const std::function<void(const std::string&)>& beforeInsert = {}) {
    static int waiting;  // the other list
    if (busy) {
      EXPECT_EQ(0, fifoQinsert(queue, &waiting));
    }
    txnList* l = tlCreate(sess, qeltest::recordSend, 0, &record);
    EXPECT_NE(l, nullptr);
    std::vector<txnSpec*> out;
    if (l == nullptr) return out;
    tlSetTxnQueue(l, queue);
    tlSetLimits(l, 1u << 30, 100);
    EXPECT_EQ(RC_OK, tlCreateFuncSpecInfo(l, fs, BA_REQ_SELECTIVE));
    const uint8_t scan[4] = {};
    EXPECT_EQ(RC_OK, tlBegin(l, 0, nullptr, nullptr, 0, scan, 0));
    *readAhead = 0;
    for (const std::string& n : names) {
      Attrib a{};
      fileSpec* s = spec(u"", u"\\" + wide(n), &a);
      if (beforeInsert) beforeInsert(n);
      backupSpec req{};
      req.requestType = BA_REQ_SELECTIVE;
      EXPECT_EQ(RC_OK, tlInsert(l, TXN_BACKUP_FILE, &req, &a, s));
      if (l->items != nullptr && l->txnListCount > 0) {
        qsListNode* node = l->items->getAt(l->items, l->txnListCount - 1);
        auto* it = node != nullptr ? static_cast<TBTxn*>(l->items->getData(l->items, node)) : nullptr;
        if (it != nullptr && it->readAhead != nullptr) ++*readAhead;
      }
    }
    EXPECT_EQ(RC_OK, tlEnd(l));
    EXPECT_EQ(RC_OK, tlFinish(l, 0));
    tlDestroy(l);
    void* e = nullptr;
    while (fifoQcount(queue) > 0 && fifoQFlushing(queue, &e) == 0 && e != nullptr)
      if (e != &waiting) out.push_back(static_cast<txnSpec*>(e));
    return out;
  }
  // The stored data of each file, by its name in lower case.
  std::map<std::string, std::string> storedByName() {
    std::map<std::string, std::string> out;
    for (auto& [key, version] : stored()) {
      std::string name;
      for (char16_t c : key.substr(1)) name += static_cast<char>(c >= u'A' && c <= u'Z' ? c + 32 : c);
      out[name] = content(version);
    }
    return out;
  }

 private:
  bool published_ = false;
};

// Files of every size around the limits, sent once read while sent and
// once read ahead, to a server of the stream protocol: the same stored
// data and the same stream markers. A file above the object limit, an
// empty one and all files of a consumer that sends data verbs of another
// size are read while sent.
TEST_F(ReadAheadTest, AFileReadAheadIsStoredAsWhenReadWhileSent) {
  begin("function 43 yes\n", /*largeBuffers=*/true);
  struct Case {
    const char* what;
    size_t size;
    bool readAhead;
  } cases[] = {
      {"a few bytes", 5, true},
      {"three data verbs", 80000, true},
      {"at the object limit", SD_READ_AHEAD_OBJECT_MAX, true},
      {"above the object limit", SD_READ_AHEAD_OBJECT_MAX + 1, false},
      {"empty", 0, false},
  };
  std::vector<std::string> live, ahead, other;
  int seed = 0;
  for (const Case& c : cases) {
    const std::string data = bytesOf(c.size, seed++);
    for (const char* mode : {"live", "ahead", "other"}) {
      const std::string name = std::string(mode) + std::to_string(seed);
      write(name, data);
      (mode[0] == 'l' ? live : mode[0] == 'a' ? ahead : other).push_back(name);
    }
  }
  int readAhead = 0;
  sendAll(listOf(live, /*busy=*/true, &readAhead));
  EXPECT_EQ(readAhead, 0) << "no consumer known";
  const int markersLive = server->counts().streamMarkers;
  EXPECT_GT(markersLive, 0);

  publish();
  std::vector<txnSpec*> lists = listOf(ahead, true, &readAhead);
  int expected = 0;
  for (const Case& c : cases) expected += c.readAhead ? 1 : 0;
  EXPECT_EQ(readAhead, expected);
  sendAll(lists);
  EXPECT_EQ(server->counts().streamMarkers - markersLive, markersLive);

  // Read ahead for data verbs of 32,764 bytes, sent in verbs of 32,768.
  withdraw();
  sessSetUint32(sess, sessAttrId::largeBuffers, 0);
  publish();
  lists = listOf(other, true, &readAhead);
  EXPECT_EQ(readAhead, expected);
  sessSetUint32(sess, sessAttrId::largeBuffers, 1);
  sendAll(lists);
  withdraw();

  for (int r : results) EXPECT_TRUE(r == RC_OK || r == RC_GO_ON) << r;
  EXPECT_TRUE(record.failed.empty());
  const std::map<std::string, std::string> data = storedByName();
  for (size_t i = 0; i < live.size(); ++i) {
    ASSERT_EQ(data.count(live[i]), 1u) << cases[i].what;
    ASSERT_EQ(data.count(ahead[i]), 1u) << cases[i].what;
    ASSERT_EQ(data.count(other[i]), 1u) << cases[i].what;
    EXPECT_EQ(data.at(ahead[i]), data.at(live[i])) << cases[i].what;
    EXPECT_EQ(data.at(other[i]), data.at(live[i])) << cases[i].what;
    EXPECT_GE(data.at(live[i]).size(), cases[i].size) << cases[i].what;
  }
}

// A list reads ahead no more than its limit; the files past it go as well.
TEST_F(ReadAheadTest, AListReadsAheadUpToItsLimit) {
  begin("", true);
  std::vector<std::string> names;
  const size_t size = SD_READ_AHEAD_OBJECT_MAX - 1000;
  const size_t files = SD_READ_AHEAD_LIST_MAX / size + 3;
  for (size_t i = 0; i < files; ++i) {
    names.push_back("big" + std::to_string(i));
    write(names.back(), bytesOf(size, static_cast<int>(i)));
  }
  publish();
  int readAhead = 0;
  sendAll(listOf(names, true, &readAhead));
  EXPECT_GT(readAhead, 0);
  EXPECT_LT(static_cast<size_t>(readAhead) * size, SD_READ_AHEAD_LIST_MAX);
  EXPECT_LT(static_cast<size_t>(readAhead), files);
  const std::map<std::string, std::string> data = storedByName();
  EXPECT_EQ(data.size(), files);
  for (const std::string& n : names) {
    ASSERT_EQ(data.count(n), 1u) << n;
    EXPECT_NE(data.at(n).find(bytesOf(size, std::stoi(n.substr(3)))), std::string::npos) << n;
  }
}

// Memory for a file's data read ahead that cannot be had leaves the file
// to be read while sent; the list goes on taking its objects and every
// one is stored.
TEST_F(ReadAheadTest, NoMemoryForAReadAheadLeavesTheListWhole) {
  begin("", true);
  const std::vector<std::string> names = {"big", "small", "last"};
  write("big", bytesOf(100000, 1));
  write("small", "a few bytes");
  write("last", "the last one");
  publish();
  int readAhead = 0;
  std::vector<txnSpec*> lists;
  {
    // Blocks of 64 KiB and more fail (a list's own records take blocks of
    // a few KiB).
    const qeltest::StarvedMemory starved(64 * 1024);
    lists = listOf(names, true, &readAhead);
  }
  EXPECT_EQ(readAhead, 2) << "the small ones are read ahead";
  sendAll(lists);
  EXPECT_TRUE(record.failed.empty());
  const std::map<std::string, std::string> data = storedByName();
  ASSERT_EQ(data.count("big"), 1u);
  EXPECT_NE(data.at("big").find(bytesOf(100000, 1)), std::string::npos);
  ASSERT_EQ(data.count("small"), 1u);
  EXPECT_NE(data.at("small").find("a few bytes"), std::string::npos);
  ASSERT_EQ(data.count("last"), 1u);
  EXPECT_NE(data.at("last").find("the last one"), std::string::npos);
}

// The thread that sends a file read ahead holds no look while it sends
// (it waits for the server meanwhile): a file looked at from the status
// callback during the send shows what another process changed at once,
// as it does while a file read while sent goes.
TEST_F(ReadAheadTest, NoLookIsHeldWhileTheDataGoes) {
  begin("", true);
  const std::string probe = files.path() + "/probe";
  struct Seen {
    std::string probe;
    bool changeSeen = true;
    int looks = 0;
  };
  static Seen seen;
  auto lookAtProbe = [](int code, void* data, void* user) {
    if (code == BA_CB_PROGRESS && seen.looks++ == 0) {
      struct stat st {};
      EXPECT_EQ(0u, host::fileSystem().lstat(seen.probe, &st));
      const off_t before = st.st_size;
      EXPECT_EQ(0, ::truncate(seen.probe.c_str(), before + 1));  // behind the thread's back
      EXPECT_EQ(0u, host::fileSystem().lstat(seen.probe, &st));
      if (st.st_size != before + 1) seen.changeSeen = false;
    }
    return qeltest::recordSend(code, data, user);
  };
  for (bool ahead : {false, true}) {
    const std::string name = ahead ? "ahead" : "live";
    write(name, bytesOf(80000, 3));
    write("probe", "");
    seen = Seen{probe};
    if (ahead) publish();
    int readAhead = 0;
    std::vector<txnSpec*> lists = listOf({name}, true, &readAhead);
    EXPECT_EQ(readAhead, ahead ? 1 : 0);
    ctx->callback = lookAtProbe;
    sendAll(lists);
    ctx->callback = qeltest::recordSend;
    if (ahead) withdraw();
    EXPECT_GT(seen.looks, 0) << name;
    EXPECT_TRUE(seen.changeSeen) << name << ": the probe was answered from a look";
  }
  EXPECT_TRUE(record.failed.empty());
  EXPECT_EQ(storedByName().count("ahead"), 1u);
}

// What the file layer answers while a file is read ahead is what its
// object gets when it is sent, as when it is read while sent: a file
// removed after the walk fails with the same code, one that changes while
// it is read goes again and is stored as it is then, whether the thread
// changed it or another process did (which the thread's file system does
// not hear of: its attributes read again after the data must be fresh).
TEST_F(ReadAheadTest, AFileReadAheadFailsOrGoesAgainAsWhenReadWhileSent) {
  begin("", true);
  opt->v.changingretries = 2;
  ctx->changingRetries = 2;
  // Another process cuts the file to length just before the thread's nth
  // call of op on it: nothing the thread does tells its file system of it.
  auto cutBehindItsBack = [](qeltest::FsOp op, uint32_t nth, off_t length) {
    return [=](qeltest::FaultyFileSystem& faulty, const std::string& path) {
      const std::string name = path.substr(path.rfind('/') + 1);
      faulty.beforeCall(op, nth, [=] { EXPECT_EQ(0, ::truncate(path.c_str(), length)); }, name);
    };
  };
  const std::string large = bytesOf(80000, 7);
  struct Case {
    const char* what;
    std::function<void(qeltest::FaultyFileSystem&, const std::string& path)> arrange;
    bool stored;
    const char* storedAs;  // what the stored data holds, when stored
    std::string contents = "as the walk saw it";
  } cases[] = {
      {"removed after the walk",
       [](qeltest::FaultyFileSystem&, const std::string& path) {
         EXPECT_EQ(0u, host::fileSystem().remove(path));
       },
       false, nullptr},
      {"changed while it is read",
       [](qeltest::FaultyFileSystem& faulty, const std::string& path) {
         const std::string name = path.substr(path.rfind('/') + 1);
         faulty.beforeCall(
             qeltest::FsOp::kClose, 1,
             [path] { EXPECT_EQ(0u, host::replaceFileContents(path, "written while it was read")); },
             name);
       },
       true, "written while it was read"},
      // Shorter than its stream: the read that finds it so fails the object
      // (with the bytes it gave before it found the end).
      {"cut short by another process before its data is read", cutBehindItsBack(qeltest::FsOp::kRead, 1, 7),
       false, nullptr},
      {"cut short by another process after its first data verb",
       cutBehindItsBack(qeltest::FsOp::kRead, 2, 40000), false, nullptr, large},
      {"cut short by another process once its data was read", cutBehindItsBack(qeltest::FsOp::kClose, 1, 7),
       true, "as the "},
  };
  std::map<std::string, int> failedLive, failedAhead;
  int n = 0;
  for (const Case& c : cases) {
    for (bool ahead : {false, true}) {
      const std::string name = std::string(ahead ? "ahead" : "live") + std::to_string(n);
      write(name, c.contents);
      if (ahead) publish();
      record = {};
      int readAhead = 0;
      std::vector<txnSpec*> lists;
      {
        qeltest::FaultyFileSystem faulty;
        lists = listOf({name}, true, &readAhead, [&](const std::string& file) {
          c.arrange(faulty, files.path() + "/" + file);
        });
        EXPECT_EQ(readAhead, ahead ? 1 : 0) << c.what;
        if (ahead) faulty.clearFaults();
        sendAll(lists);
      }
      if (ahead) withdraw();
      if (c.stored) {
        EXPECT_TRUE(record.failed.empty()) << c.what;
        EXPECT_EQ(record.committed.size(), 1u) << c.what;
      } else {
        ASSERT_EQ(record.failed.size(), 1u) << c.what << (ahead ? ", read ahead" : "");
        (ahead ? failedAhead : failedLive)[c.what] = record.failed[0].second;
      }
    }
    ++n;
  }
  EXPECT_EQ(failedAhead, failedLive);
  const std::map<std::string, std::string> data = storedByName();
  n = 0;
  for (const Case& c : cases) {
    const std::string live = "live" + std::to_string(n), ahead = "ahead" + std::to_string(n);
    ++n;
    if (!c.stored) continue;
    ASSERT_EQ(data.count(live), 1u) << c.what;
    ASSERT_EQ(data.count(ahead), 1u) << c.what;
    EXPECT_EQ(data.at(ahead), data.at(live)) << c.what;
    EXPECT_NE(data.at(live).find(c.storedAs), std::string::npos) << c.what;
    // Stored as it was once it changed, never as the walk saw it.
    EXPECT_EQ(data.at(live).find(c.contents), std::string::npos) << c.what;
  }
}

// Once its data was read, a file is looked at once more by name and taken
// as the walk saw it only when its status-change time and size are those
// the walk read: a change of its mode, its extended attributes or its
// links while it is read, or new data put in at the same size with the
// write time put back, moves that time (behind the thread's back, so that
// only the look can tell), and the object fails as changing, read ahead
// or not. Untouched, it is stored.
TEST_F(ReadAheadTest, AFileWhoseStatusChangesWhileReadIsNeverTakenAsTheWalkSawIt) {
  begin("", true);
  opt->v.changingretries = 0;
  ctx->changingRetries = 0;
  const std::string before = "as the walk saw it";
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> change;  // null: nothing changes
  } cases[] = {
      {"untouched", nullptr},
      {"its mode changed", [](const std::string& path) { EXPECT_EQ(0, ::chmod(path.c_str(), 0600)); }},
      {"an extended attribute set",
       [](const std::string& path) { EXPECT_EQ(0, ::setxattr(path.c_str(), "user.note", "x", 1, 0)); }},
      {"another name linked to it",
       [](const std::string& path) { EXPECT_EQ(0, ::link(path.c_str(), (path + ".second").c_str())); }},
      {"rewritten at its size, its write time put back",
       [before](const std::string& path) {
         struct stat st {};
         ASSERT_EQ(0, ::stat(path.c_str(), &st));
         const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         const std::string other(before.size(), 'z');
         EXPECT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         EXPECT_EQ(0, ::futimens(fd, times));
         ::close(fd);
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (bool ahead : {false, true}) {
      const std::string name = std::string(ahead ? "ahead" : "live") + std::to_string(n);
      const std::string path = files.path() + "/" + name;
      write(name, before);
      if (ahead) publish();
      record = {};
      int readAhead = 0;
      std::vector<txnSpec*> lists;
      {
        qeltest::FaultyFileSystem faulty;
        lists = listOf({name}, true, &readAhead, [&](const std::string&) {
          if (c.change) faulty.beforeCall(qeltest::FsOp::kClose, 1, [&] { c.change(path); }, name);
        });
        EXPECT_EQ(readAhead, ahead ? 1 : 0) << c.what;
        if (ahead) faulty.clearFaults();
        sendAll(lists);
      }
      if (ahead) withdraw();
      const std::string how = std::string(c.what) + (ahead ? ", read ahead" : ", read while sent");
      if (!c.change) {
        EXPECT_TRUE(record.failed.empty()) << how;
        EXPECT_EQ(record.committed.size(), 1u) << how;
      } else {
        ASSERT_EQ(record.failed.size(), 1u) << how;
        EXPECT_EQ(record.failed[0].second, RC_FILE_CHANGING) << how;
        EXPECT_TRUE(record.committed.empty()) << how;
      }
    }
    ++n;
  }
}

}  // namespace
