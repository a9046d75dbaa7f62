// The storage-server stand-in's commit path, through the client's own
// session over loopback:
//  - commits per second with 1, 50 and 250 clients at once, each its own
//    node committing one backup insert with 4 KiB of data per transaction;
//  - the median and 90th-percentile time of one commit (BeginTxn to the
//    server's EndTxn) with 10,000 and with 1,000,000 objects (each with an
//    active and an inactive version) already in the inventory. The target
//    is the time at 1,000,000 within 1.2 times the time at 10,000.
// BENCH_SECONDS (default 5) is how long each rate is measured.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/core/comm_obj.h"
#include "comm/methods/tcp_method.h"
#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "common/util/verb_format.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/ps_thread.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "session/signon/sc_signon.h"
#include "session/signon/sess_login.h"
#include "session/verbs/cu_txn.h"
#include "support/server/storage_server.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// The two chars go in as a braced list, so zero bytes are kept; only the low 16 bits survive, and
// 0x1234 becomes 12 34.
std::string be16(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
// Offsets count from the start of the variable part that follows the fixed fields. In backIns, hl
// is (0, 3) and ll starts at 3.
std::string desc(size_t offset, size_t length) { return be16(offset) + be16(length); }

// BackIns of "/d/" name in the file space, class 1, no owner or info.
std::string backIns(uint32_t fsID, const std::string& ll) {
  const std::string hl = "/d/";
  // 43 is the size of all fixed fields, including this two-byte length itself, so "/d/" with "f7"
  // gives 43 + 3 + 2 = 48. Adding or resizing a field means changing it.
  return be16(43 + hl.size() + ll.size()) + "\x8D\xA5" + be32(fsID) + std::string(1, '\x01') +
         desc(0, hl.size()) + desc(hl.size(), ll.size()) + be32(1) + be32(1) + desc(0, 0) +
         desc(0, 0) + be32(0) + be32(4096) + std::string(2, '\0') + hl + ll;
}
// The length counts its own two bytes and the two that follow: 4,096 bytes of data give 4,100.
// Data must stay at or below 65,531 bytes to fit the 16-bit length.
std::string dataVerb(const std::string& bytes) { return be16(4 + bytes.size()) + "\x07\xA5" + bytes; }

// Has to give the password that writeConfig puts in the server's configuration. Other codes return
// 0 with the request left as it is.
int loginAnswer(int code, sessLoginRequest* r) {
  if (code == LOGIN_PASSWORD) std::snprintf(r->password, sizeof r->password, "%s", "secret");
  return 0;
}

// One client: its own option block (the session reads its node and
// address from it) and session. Made and ended on the main thread.
class Client {
 public:
  Client(uint16_t port, const std::string& node) {
    opt_ = optInitClient(&block_, ctGUIBackup);
    const char addr[] = "127.0.0.1";
    // sizeof counts the closing zero, so the copied address is terminated.
    for (size_t i = 0; i < sizeof addr; ++i) opt_->v.tcpserveraddress[i] = addr[i];
    opt_->v.tcpport = port;
    opt_->v.commmethod = 1;
    size_t i = 0;
    for (; i < node.size(); ++i) opt_->v.nodename[i] = static_cast<char16_t>(node[i]);
    opt_->v.nodename[i] = 0;
    sess_ = new_Session(opt_, 1);
  }
  ~Client() {
    if (sess_ != nullptr) {
      sessClose(sess_);
      sessRelease(&sess_);
    }
    // Comes after the session's release, because the session was made from this block.
    optDeleteOptions(opt_);
  }
  bool signOn() { return sess_ != nullptr && scSignOnWithPrompt(sess_) == 0; }
  // One transaction of one insert with its data: true when committed.
  bool commit(uint32_t fsID, const std::string& name, const std::string& data) {
    // The order is begin, insert, data, and the first failure skips the rest without ending the
    // transaction. Both callers stop using the client for commits after a false.
    if (cuBeginTxn(sess_) != 0 || !send(backIns(fsID, name)) || !send(dataVerb(data))) return false;
    uint8_t vote = 1, reason = 0;
    // A return code of 0 is not enough: the vote is passed by address and must still be 1
    // afterwards.
    return cuEndTxn(sess_, &vote, &reason) == 0 && vote == 1;
  }

 private:
  // Copies the verb into the session's own buffer, which must be large enough for it; the largest
  // one sent here is 4,100 bytes.
  bool send(const std::string& bytes) {
    uint8_t* v = sessGetBuffer(sess_);
    if (v == nullptr) return false;
    std::memcpy(v, bytes.data(), bytes.size());
    return sessSendVerb(sess_, v) == 0;
  }
  optStruct block_{};
  optStruct* opt_ = nullptr;
  Sess* sess_ = nullptr;
};

std::string nodeName(int i) { return "NODE" + std::to_string(i); }

void writeConfig(const qeltest::TempDir& dir, int nodes) {
  // The session limit has to stay above the largest client count that main asks for, 250.
  std::string text = "maxsessions 1000\n";
  for (int i = 0; i < nodes; ++i) text += "node " + nodeName(i) + " secret\n";
  dir.write(qelserver::kConfigFileName, text);
}

// Runs the SQL on the stopped server's inventory.
bool sql(const qeltest::TempDir& dir, const std::string& text) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open((dir.path() + "/" + qelserver::kInventoryFileName).c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  // The message belongs to the handle, so it is read before the close. The close also runs after a
  // failed open, since SQLite normally hands back a handle even then.
  if (!ok) std::fprintf(stderr, "sql: %s\n", sqlite3_errmsg(db));
  sqlite3_close(db);
  return ok;
}

// A file space "/d" with id i + 1 for each node i.
bool addFileSpaces(const qeltest::TempDir& dir, int nodes) {
  std::string text = "BEGIN;";
  // Ids start at 1 to match the i + 1 that rate passes to commit, and the 1 used by populate and
  // commitTimes.
  for (int i = 0; i < nodes; ++i)
    text += "INSERT INTO filespaces(id, node, name, type) VALUES(" + std::to_string(i + 1) + ", '" +
            nodeName(i) + "', '/d', 'EXT4');";
  return sql(dir, text + "COMMIT;");
}

bool startServer(qelserver::StorageServer* server, const qeltest::TempDir& dir) {
  qelserver::ServerOptions o;
  o.dir = dir.path();
  if (server->start(o) != 0) {
    std::fprintf(stderr, "server: %s\n", server->message().c_str());
    return false;
  }
  return true;
}

// Returns commits per second as counted by the clients, or -1 when the setup fails before any
// client is made.
double rate(int clients, double seconds) {
  qeltest::TempDir dir;
  writeConfig(dir, clients);
  {
    // Started only so that the inventory exists with its tables. The end of the block destroys
    // this server before the SQL below opens the file.
    qelserver::StorageServer s;
    if (!startServer(&s, dir)) return -1;
  }
  if (!addFileSpaces(dir, clients)) return -1;
  qelserver::StorageServer server;
  if (!startServer(&server, dir)) return -1;
  const std::string data(4096, 'x');
  std::atomic<int> ready{0}, failed{0};
  std::atomic<bool> go{false}, stop{false};
  std::atomic<long> commits{0};
  std::vector<std::unique_ptr<Client>> all;
  // The vector is filled before the first thread starts, so it cannot reallocate while threads
  // hold references into it.
  for (int i = 0; i < clients; ++i) all.push_back(std::make_unique<Client>(server.port(), nodeName(i)));
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    // i is copied because the loop goes on changing it; everything else is shared by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      Client& c = *all[i];
      const bool ok = c.signOn();
      if (!ok) ++failed;
      // Counted after a failed sign-on too, or the main thread would wait for this client forever.
      // Such a client then skips the commit loop.
      ++ready;
      while (!go) std::this_thread::yield();
      for (long n = 0; ok && !stop; ++n) {
        // Names repeat after 1,000 commits: n = 1000 sends "f0" again.
        if (!c.commit(static_cast<uint32_t>(i + 1), "f" + std::to_string(n % 1000), data)) {
          ++failed;
          break;
        }
        ++commits;
      }
    });
  }
  while (ready < clients) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto t0 = Clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  // Read before stop is set, so commits that finish while the threads wind down do not raise the
  // rate.
  const long done = commits.load();
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  stop = true;
  for (std::thread& t : threads) t.join();
  // Ends the sessions while the server is still running, and only after the join, when no thread
  // uses them.
  all.clear();
  const uint64_t batches = server.inventory().commitBatches();
  server.stop();
  if (failed > 0) std::fprintf(stderr, "%d clients failed\n", failed.load());
  std::printf("%4d clients: %8.1f commits/s (%ld commits in %.1f s, %.1f per batch)\n", clients,
              done / elapsed, done, elapsed,
              batches > 0 ? static_cast<double>(server.counts().commits) / batches : 0.0);
  std::fflush(stdout);
  return done / elapsed;
}

// The inventory of node 0 with `objects` objects, each with an active and
// an inactive version, inserted straight into the stopped server's tables.
bool populate(const qeltest::TempDir& dir, long objects) {
  sqlite3* db = nullptr;
  if (sqlite3_open((dir.path() + "/" + qelserver::kInventoryFileName).c_str(), &db) != SQLITE_OK) return false;
  // One transaction without syncs keeps the untimed loading short, even for a million objects.
  sqlite3_exec(db, "PRAGMA synchronous = OFF; BEGIN;", nullptr, nullptr, nullptr);
  sqlite3_stmt* obj = nullptr;
  sqlite3_stmt* ver = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO objects(id, filespace, hl, ll, type) VALUES(?1, 1, '/p/', ?2, 1)",
                     -1, &obj, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO versions(object, state, inserted, deactivated, mgmt_class,"
                     " copy_group) VALUES(?1, ?2, ?3, ?4, 1, 1)",
                     -1, &ver, nullptr);
  const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // A statement that failed to prepare is null, which skips the loop and the COMMIT.
  bool ok = obj != nullptr && ver != nullptr;
  for (long i = 1; ok && i <= objects; ++i) {
    const std::string ll = "o" + std::to_string(i);
    sqlite3_bind_int64(obj, 1, i);
    sqlite3_bind_text(obj, 2, ll.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(obj) == SQLITE_DONE;
    // A statement must be reset before new values can be bound for the next row.
    sqlite3_reset(obj);
    // Two rows per object: state 2 carries a deactivation time, state 1 has null there. 10,000
    // objects thus make 20,000 versions.
    for (int state = 2; ok && state >= 1; --state) {
      sqlite3_bind_int64(ver, 1, i);
      sqlite3_bind_int(ver, 2, state);
      // Times are in microseconds, so the insertion lies 2 ms back and the deactivation 1 ms,
      // after it.
      sqlite3_bind_int64(ver, 3, now - 2000);
      if (state == 2) sqlite3_bind_int64(ver, 4, now - 1000);
      else sqlite3_bind_null(ver, 4);
      ok = sqlite3_step(ver) == SQLITE_DONE;
      sqlite3_reset(ver);
    }
  }
  // Both must be finalized before the close, which SQLite refuses while statements are open;
  // finalizing null does nothing.
  sqlite3_finalize(obj);
  sqlite3_finalize(ver);
  // Skipped after a failure, so closing the connection rolls the whole load back.
  ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// The -1 defaults stand for "not measured"; main tests for them before it prints the ratio.
struct Times {
  double median = -1, p90 = -1;
};

// One client's commits against an inventory of `objects`: half of them new
// objects, half new versions of objects already there.
Times commitTimes(long objects, int count) {
  qeltest::TempDir dir;
  writeConfig(dir, 1);
  {
    qelserver::StorageServer s;
    if (!startServer(&s, dir)) return {};
  }
  if (!addFileSpaces(dir, 1)) return {};
  const auto p0 = Clock::now();
  if (!populate(dir, objects)) return {};
  std::printf("  (%ld objects put in in %.1f s)\n", objects,
              std::chrono::duration<double>(Clock::now() - p0).count());
  qelserver::StorageServer server;
  if (!startServer(&server, dir)) return {};
  // Declared after the server, so it is destroyed first and closes its session while the server
  // still exists.
  Client c(server.port(), nodeName(0));
  if (!c.signOn()) return {};
  const std::string data(4096, 'y');
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    const std::string name = i % 2 == 0 ? "new" + std::to_string(i)
                                        : "o" + std::to_string(1 + (i * 7919L) % objects);
    const auto t0 = Clock::now();
    // One failed commit drops all the times taken so far.
    if (!c.commit(1, name, data)) return {};
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  // With 400 sorted times these are entries 200 and 360. count must be at least 1.
  return {ms[ms.size() / 2], ms[ms.size() * 9 / 10]};
}

}  // namespace

int main() {
  const char* env = std::getenv("BENCH_SECONDS");
  // Text that is not a number gives 0, not the default.
  const double seconds = env != nullptr ? std::atof(env) : 5.0;
  // Thread setup comes first, as trInit already needs psThreadSelf. The TCP method, session table
  // and login callback must all be in place before the first Client signs on.
  psThreadInit(1);
  mpInit();
  trInit(ctGUIBackup, psThreadSelf(), nullptr);
  commMethodTableInit();
  commDispatchMutexInit();
  commSetMethod(COMM_METHOD_TCPIP, tcpMethodDef(COMM_METHOD_TCPIP), nullptr);
  sessTableInit();
  sessSetLoginCallback(loginAnswer);

  std::printf("commits per second over loopback (one insert of 4 KiB each):\n");
  // The result is not needed here, since rate prints its own line; a failed run does not keep the
  // next from starting.
  for (int clients : {1, 50, 250}) rate(clients, seconds);
  std::printf("commit time with the inventory holding:\n");
  const Times small = commitTimes(10000, 400);
  std::printf("     10,000 objects: median %.2f ms, p90 %.2f ms\n", small.median, small.p90);
  const Times large = commitTimes(1000000, 400);
  std::printf("  1,000,000 objects: median %.2f ms, p90 %.2f ms\n", large.median, large.p90);
  if (small.median > 0 && large.median > 0)
    std::printf("ratio 1,000,000 / 10,000: %.2f (target at most 1.2)\n", large.median / small.median);
  sessSetLoginCallback(nullptr);
  trTerm();
  return 0;
}
