// Tests of the storage-server stand-in: the server on a thread of the test
// with a temporary state directory and a kernel-chosen loopback port, and
// the client's real session and sign-on driver over the real TCP/IP
// method. The password comes from a scripted login callback.
#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "common/util/verb_format.h"
#include "fileio/volume/fs_info.h"
#include "host/file_system.h"
#include "session/signon/sc_signon.h"
#include "session/core/verb_exchange.h"
#include "session/verbs/cu_fs_verbs.h"
#include "session/signon/sess_login.h"
#include "session/tcp_session_fixture.h"
#include "support/server/server_content_store.h"
#include "support/server/storage_server.h"
#include "support/temp_dir.h"

namespace qeltest {

class StandInTest : public TcpSessionTest {
 protected:
  void SetUp() override {
    TcpSessionTest::SetUp();
    active_ = this;
    sessSetLoginCallback(login);
  }
  void TearDown() override {
    sessSetLoginCallback(nullptr);
    active_ = nullptr;
    if (sess != nullptr) sessRelease(&sess);
    server.reset();
    TcpSessionTest::TearDown();
  }

  void configure(const std::string& text) { dir.write(qelserver::kConfigFileName, text); }
  // The server's log lines so far.
  static std::vector<std::string> serverLog() {
    std::lock_guard<std::mutex> g(logMutex());
    return logLines();
  }
  static void keepLogLine(const char* line) {
    std::lock_guard<std::mutex> g(logMutex());
    logLines().push_back(line);
  }
  static std::mutex& logMutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& logLines() {
    static std::vector<std::string> lines;
    return lines;
  }
  // A fresh server on the directory (the previous one stopped first), on
  // a port the kernel chooses or the one given.
  void startServer(uint16_t port = 0, const std::string& pipeName = "") {
    server.reset();
    server = std::make_unique<qelserver::StorageServer>();
    qelserver::ServerOptions o;
    o.dir = dir.path();
    o.port = port;
    o.pipeName = pipeName;
    o.log = keepLogLine;
    ASSERT_EQ(0, server->start(o)) << server->message();
    ASSERT_NE(server->port(), 0);
  }
  // Stops the server (its connections' threads are done afterwards) and
  // answers what it counted.
  qelserver::ServerCounts stopServer() {
    server->stop();
    return server->counts();
  }
  // The whole sign-on of the node with the password the login callback
  // gives: the driver's code.
  // pipeName: over the named-pipe method to that NAMEDPIPENAME instead of
  // TCP/IP.
  int signOn(const char16_t* node, const std::string& pw, const char16_t* pipeName = nullptr) {
    if (sess != nullptr) sessRelease(&sess);
    password = pw;
    const std::string addr = "127.0.0.1";
    for (size_t i = 0; i <= addr.size(); ++i) opt->v.tcpserveraddress[i] = i < addr.size() ? addr[i] : 0;
    opt->v.tcpport = programPort != 0 ? programPort : server->port();
    opt->v.commmethod = 1;
    if (pipeName != nullptr) {
      opt->v.commmethod = 2;
      size_t k = 0;
      for (; pipeName[k] != 0; ++k) opt->v.namedpipename[k] = pipeName[k];
      opt->v.namedpipename[k] = 0;
    }
    size_t i = 0;
    for (; node[i] != 0; ++i) opt->v.nodename[i] = node[i];
    opt->v.nodename[i] = 0;
    sess = new_Session(opt, 1);  // a session to a server: it signs off
    if (sess == nullptr) return -1;
    return scSignOnWithPrompt(sess);
  }
  // The signed-on node's file space of this name registered with the
  // delimiter and queried back: its id (0 when either failed).
  // namesAsSpelled: its record says its names are stored as the file
  // system spells them (this client's record of a Linux file space), not
  // upper-cased.
  uint32_t addFileSpace(const char16_t* name, char16_t delimiter, bool namesAsSpelled = false) {
    uint8_t info[FSINFO_V4_BYTES] = {};
    fsSetFSInfo(info, 0, 27, 1, nullptr, 0, 0, 0);
    fsSetFSInfoNameCase(info, 1);
    EXPECT_EQ(0, cuFSAdd(sess, name, nullptr, namesAsSpelled ? info : nullptr, namesAsSpelled ? sizeof info : 0,
                         delimiter, 0, 0, 0));
    EXPECT_EQ(0, cuFSQry(sess, nullptr, name, 0));
    cuFSQryEntry fs{};
    if (cuGetFSQryResp(sess, &fs) != 0) return 0;
    cuFSQryEntry more;
    EXPECT_EQ(RC_FINISHED, cuGetFSQryResp(sess, &more));
    return fs.fsID;
  }
  // One whole verb of the test's bytes through the client's session: the
  // send's code (-2 for bytes whose header says another length).
  int sendVerb(const std::string& bytes) {
    if (bytes.size() < 4 ||
        verbLength(reinterpret_cast<const uint8_t*>(bytes.data())) != bytes.size()) {
      ADD_FAILURE() << "a verb of " << bytes.size() << " bytes whose header says otherwise";
      return -2;
    }
    uint8_t* v = sessGetBuffer(sess);
    if (v == nullptr) return -1;
    std::memcpy(v, bytes.data(), bytes.size());
    return sessSendVerb(sess, v);
  }
  // The next verb from the server, whole; empty when none came (the server
  // ended the connection).
  std::string receiveVerb() {
    uint8_t* v = nullptr;
    if (sessRecvVerb(sess, &v) != 0 || v == nullptr) return "";
    return std::string(reinterpret_cast<const char*>(v), verbLength(v));
  }
  // Everything the node has in the inventory of a stopped server, read
  // from its directory (the inventory is left open).
  std::vector<qelserver::VersionRecord> versionsAfterStop(const std::string& name) {
    std::vector<qelserver::VersionRecord> out;
    EXPECT_EQ(0, server->inventory().open(dir.path()));
    EXPECT_EQ(0, server->inventory().listVersions(name, &out));
    return out;
  }
  std::vector<qelserver::FileSpaceRecord> fileSpacesAfterStop(const std::string& name) {
    std::vector<qelserver::FileSpaceRecord> out;
    EXPECT_EQ(0, server->inventory().open(dir.path()));
    EXPECT_EQ(0, server->inventory().listFileSpaces(name, &out));
    return out;
  }
  // What the content directory holds: the content of each stored object
  // whose data is there (named by a version or an archive copy, inside its
  // pack), and the name of each file holding anything else: a pack nothing
  // names, or "<pack>+<bytes>" for bytes past a pack's last named extent
  // (the data of a transaction that did not go in).
  std::vector<std::string> contentNames() {
    std::vector<std::string> out, named;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dir.file(qelserver::kInventoryFileName).c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db,
                             "SELECT content FROM versions WHERE content <> ''"
                             " UNION ALL SELECT content FROM archives WHERE content <> ''",
                             -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW)
          named.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    std::map<std::string, uint64_t> lastEnd;  // of each pack's named extents
    std::map<std::string, std::vector<std::string>> namedIn;
    for (const std::string& c : named) {
      qelserver::ContentExtent e;
      const std::string file = qelserver::parseContent(c, &e) ? e.pack : c;
      lastEnd[file] = std::max(lastEnd[file], e.offset + e.length);
      namedIn[file].push_back(c);
    }
    std::unique_ptr<host::DirReader> r;
    if (host::fileSystem().openDir(dir.file(qelserver::kContentDirName), &r) != 0) return out;
    for (std::string n; r->next(&n) == 0;) {
      struct stat st {};
      const auto in = namedIn.find(n);
      if (in == namedIn.end() ||
          host::fileSystem().stat(dir.file(qelserver::kContentDirName) + "/" + n, &st) != 0) {
        out.push_back(n);
        continue;
      }
      const uint64_t size = static_cast<uint64_t>(st.st_size);
      for (const std::string& c : in->second) {
        qelserver::ContentExtent e;
        if (!qelserver::parseContent(c, &e) || e.offset + e.length <= size) out.push_back(c);
      }
      if (lastEnd[n] != 0 && size > lastEnd[n]) out.push_back(n + "+" + std::to_string(size - lastEnd[n]));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The data of a stored object ("" when it cannot be read).
  std::string storedData(const std::string& content) {
    std::string out;
    if (qelserver::ContentStore::readStoredContent(dir.file(qelserver::kContentDirName), content, &out) != 0)
      return "";
    return out;
  }
  qelserver::NodeRecord node(const std::string& name) {
    qelserver::NodeRecord r;
    EXPECT_EQ(1, server->inventory().findNode(name, &r)) << name;
    return r;
  }

  TempDir dir;
  std::unique_ptr<qelserver::StorageServer> server;
  // The port signOn connects to when not the in-process server's (a
  // qelserver program the test started).
  uint16_t programPort = 0;
  // What the scripted login callback answers: the password (also for an
  // open registration, with the contact "ann"), the new password of an
  // expired one; the requests and notices it got.
  std::string password, newPassword;
  std::vector<int> loginCodes, notices, proxyNotices;
  // Whether each log-on request (code 1) wanted a password.
  std::vector<int> logonWantsPassword;

 private:
  static int login(int code, sessLoginRequest* r) {
    StandInTest* t = active_;
    if (t == nullptr) return 0;
    t->loginCodes.push_back(code);
    if (code == LOGIN_NOTICE) t->notices.push_back(r->subCode);
    if (code == LOGIN_PROXY_NOTICE) t->proxyNotices.push_back(r->rc);
    if (code == LOGIN_LOGON) t->logonWantsPassword.push_back(r->notGenerate);
    if (code == LOGIN_PASSWORD || code == LOGIN_OPEN_REGISTRATION)
      std::snprintf(r->password, sizeof r->password, "%s", t->password.c_str());
    if (code == LOGIN_OPEN_REGISTRATION) std::snprintf(r->contact, sizeof r->contact, "%s", "ann");
    if (code == LOGIN_EXPIRED)
      std::snprintf(r->newPassword, sizeof r->newPassword, "%s", t->newPassword.c_str());
    return 0;
  }
  static inline StandInTest* active_ = nullptr;
};

// A stand-in test whose client forms its messages from the build's message
// repository (quiet: nothing on the screen), and reads the server's
// activity log afterwards.
class StandInActivityLogTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    nlsCreateObject(nullptr, 0);
    nlsSetOutputMode(NLS_OUTPUT_QUIET);
    const char* b = std::getenv("QEL_BUILD_DIR");
    const std::string repo = std::string(b != nullptr ? b : ".") + "/generated";
    ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", 10, repo.c_str(), nullptr), 0);
  }
  void TearDown() override {
    nlsTerm();
    nlsCreateObject(nullptr, 0);
    StandInTest::TearDown();
  }
  // The node's entries in the activity log, in the order they came: the
  // session is closed and the server stopped first, so that everything
  // sent has been logged.
  std::vector<qelserver::EventRecord> eventsAfterStop(const std::string& node = "NODE1") {
    std::vector<qelserver::EventRecord> out;
    sessClose(sess);
    stopServer();
    EXPECT_EQ(0, server->inventory().open(dir.path()));
    EXPECT_EQ(0, server->inventory().listEvents(node, &out));
    return out;
  }
};

}  // namespace qeltest
