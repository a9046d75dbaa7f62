// The cache object's B-tree against SQLite (a WITHOUT ROWID table,
// synchronous=OFF, journal_mode=OFF) and LMDB (MDB_NOSYNC), so that none
// of them makes anything durable before its close: 1,000,000 path-like
// keys with 32 bytes of data each, inserted in random order, then looked
// up in another random order. Prints each throughput (the median of three
// rounds, the three stores taken in turn) and the ratios (above 1 = the
// cache object is faster; the target is 1.0 against SQLite for inserts).
// Without LMDB (Debian liblmdb-dev) at build time, the LMDB column says so.
//
// Usage: bench_btree [keys] [directory]
#if QEL_BENCH_HAVE_LMDB
#include <lmdb.h>
#endif
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cache/btree/cache_object.h"
#include "host/utf.h"
#include "platform/ps_thread.h"

namespace {

// The two vectors are parallel: wide[i] is the UTF-16 form of narrow[i], and the order vectors
// hold indexes into both. A change to one vector must keep the others at the same length and
// order.
struct Keys {
  std::vector<std::u16string> wide;
  std::vector<std::string> narrow;
  std::vector<uint32_t> insertOrder, lookupOrder;
};

// The fixed seed gives repeated runs of one build the same keys and orders. The running number i
// in the file name keeps every key distinct, whatever the random parts are, so no insert replaces
// an earlier record.
Keys makeKeys(size_t n) {
  static const char* const tops[] = {"Users", "Program Files", "Windows", "Data", "Projects"};
  static const char* const exts[] = {".txt", ".doc", ".dll", ".cpp", ".jpg", ".xml"};
  Keys k;
  std::mt19937_64 rng(42);
  k.narrow.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "C:\\%s\\user%02u\\Documents\\project%03u\\src\\module%02u\\file%07zu%s",
                  tops[rng() % 5], static_cast<unsigned>(rng() % 40), static_cast<unsigned>(rng() % 300),
                  static_cast<unsigned>(rng() % 50), i, exts[rng() % 6]);
    k.narrow.emplace_back(buf);
  }
  for (const std::string& s : k.narrow) k.wide.push_back(host::toUtf16(s));
  for (uint32_t i = 0; i < n; ++i) k.insertOrder.push_back(i);
  // Both orders start as 0 to n-1 and are shuffled one after the other from the same generator, so
  // each is a full permutation and the look-ups do not follow the insert order.
  k.lookupOrder = k.insertOrder;
  std::shuffle(k.insertOrder.begin(), k.insertOrder.end(), rng);
  std::shuffle(k.lookupOrder.begin(), k.lookupOrder.end(), rng);
  return k;
}

// The record is computed from the key's index, so a look-up can be checked without keeping a copy.
// Each byte is the low 8 bits of i * 31 + j: for i = 10 the first is 310 - 256 = 54 and the last
// 341 - 256 = 85.
void dataOf(uint32_t i, uint8_t* d) {
  for (int j = 0; j < 32; ++j) d[j] = static_cast<uint8_t>(i * 31 + j);
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Result {
  double insertPerSec = 0, lookupPerSec = 0;
  bool ok = true;
};

Result runCache(const Keys& k, const std::string& path) {
  Result r;
  cacheObject co(32, 1024, 1, nullptr, 0);
  if (const char* limit = std::getenv("QEL_BENCH_NODE_CACHE")) co.setNodeCacheLimit(std::atoi(limit));
  // A store that cannot be opened reports zero rates and ok false, which medianOf carries into the
  // printed line.
  if (!co.dbOpen(path.c_str(), 1)) return {0, 0, false};
  uint8_t d[32];
  auto t0 = std::chrono::steady_clock::now();
  for (uint32_t i : k.insertOrder) {
    dataOf(i, d);
    if (co.dbUpdEntry(k.wide[i].c_str(), d) != 0) r.ok = false;
  }
  // The rate is taken before dbClose, so the cost of closing is in neither figure; the other two
  // stores are timed the same way.
  r.insertPerSec = k.wide.size() / seconds(t0);
  t0 = std::chrono::steady_clock::now();
  for (uint32_t i : k.lookupOrder) {
    const uint8_t* got = co.dbQueryEntry(k.wide[i].c_str());
    dataOf(i, d);
    // Null and CACHE_QUERY_FAILED are both ruled out before memcmp reads through the pointer.
    if (!got || got == CACHE_QUERY_FAILED || std::memcmp(got, d, 32) != 0) r.ok = false;
  }
  r.lookupPerSec = k.wide.size() / seconds(t0);
  co.dbClose();
  return r;
}

Result runSqlite(const Keys& k, const std::string& path) {
  Result r;
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return {0, 0, false};
  sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE t(k TEXT PRIMARY KEY, v BLOB) WITHOUT ROWID;", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_stmt* sel = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO t(k, v) VALUES(?, ?)", -1, &ins, nullptr);
  sqlite3_prepare_v2(db, "SELECT v FROM t WHERE k = ?", -1, &sel, nullptr);
  uint8_t d[32];
  auto t0 = std::chrono::steady_clock::now();
  // One transaction spans all inserts; without it each insert would commit by itself. The COMMIT
  // is inside the timed part.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (uint32_t i : k.insertOrder) {
    dataOf(i, d);
    // SQLITE_STATIC makes SQLite use the caller's bytes without copying, so the key and d must
    // stay unchanged until the step is done. The reset at the end of the loop is needed before the
    // next bind.
    sqlite3_bind_text(ins, 1, k.narrow[i].data(), static_cast<int>(k.narrow[i].size()), SQLITE_STATIC);
    sqlite3_bind_blob(ins, 2, d, 32, SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE) r.ok = false;
    sqlite3_reset(ins);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  r.insertPerSec = k.narrow.size() / seconds(t0);
  t0 = std::chrono::steady_clock::now();
  for (uint32_t i : k.lookupOrder) {
    sqlite3_bind_text(sel, 1, k.narrow[i].data(), static_cast<int>(k.narrow[i].size()), SQLITE_STATIC);
    dataOf(i, d);
    // The column's bytes are valid only until the statement is reset or stepped again, so they are
    // compared first.
    if (sqlite3_step(sel) != SQLITE_ROW || std::memcmp(sqlite3_column_blob(sel, 0), d, 32) != 0)
      r.ok = false;
    sqlite3_reset(sel);
  }
  r.lookupPerSec = k.narrow.size() / seconds(t0);
  // Statements are finalized before the close, since sqlite3_close refuses a connection that still
  // has some.
  sqlite3_finalize(ins);
  sqlite3_finalize(sel);
  sqlite3_close(db);
  return r;
}

#if QEL_BENCH_HAVE_LMDB
Result runLmdb(const Keys& k, const std::string& dir) {
  Result r;
  MDB_env* env = nullptr;
  mdb_env_create(&env);
  // The map size is the upper limit of the database, here 4 GiB; puts beyond it fail and clear ok.
  mdb_env_set_mapsize(env, size_t{4} << 30);
  // MDB_NOSUBDIR makes the path the data file itself, with a "-lock" file beside it; main removes
  // both.
  if (mdb_env_open(env, dir.c_str(), MDB_NOSYNC | MDB_NOSUBDIR, 0600) != 0) return {0, 0, false};
  MDB_txn* txn = nullptr;
  MDB_dbi dbi;
  uint8_t d[32];
  auto t0 = std::chrono::steady_clock::now();
  mdb_txn_begin(env, nullptr, 0, &txn);
  // The handle opened in this write transaction stays usable after its commit, so the read
  // transaction below takes it over.
  mdb_dbi_open(txn, nullptr, 0, &dbi);
  for (uint32_t i : k.insertOrder) {
    dataOf(i, d);
    MDB_val key{k.narrow[i].size(), const_cast<char*>(k.narrow[i].data())};
    MDB_val val{32, d};
    if (mdb_put(txn, dbi, &key, &val, 0) != 0) r.ok = false;
  }
  mdb_txn_commit(txn);
  r.insertPerSec = k.narrow.size() / seconds(t0);
  t0 = std::chrono::steady_clock::now();
  mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
  for (uint32_t i : k.lookupOrder) {
    MDB_val key{k.narrow[i].size(), const_cast<char*>(k.narrow[i].data())};
    MDB_val val;
    dataOf(i, d);
    if (mdb_get(txn, dbi, &key, &val) != 0 || std::memcmp(val.mv_data, d, 32) != 0) r.ok = false;
  }
  // A read-only transaction has nothing to commit; aborting it just releases it. The looked-up
  // values point into the map and are not used after this.
  mdb_txn_abort(txn);
  r.lookupPerSec = k.narrow.size() / seconds(t0);
  mdb_env_close(env);
  return r;
}
#endif

// The median of each figure over the rounds.
Result medianOf(std::vector<Result> rounds) {
  Result m;
  std::vector<double> ins, look;
  for (const Result& r : rounds) {
    ins.push_back(r.insertPerSec);
    look.push_back(r.lookupPerSec);
    m.ok = m.ok && r.ok;
  }
  std::sort(ins.begin(), ins.end());
  std::sort(look.begin(), look.end());
  // Each figure gets its own median, so the two may come from different rounds. Rounds must not be
  // empty: main checks lmR before calling.
  m.insertPerSec = ins[ins.size() / 2];
  m.lookupPerSec = look[look.size() / 2];
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  std::string dir = argc > 2 ? argv[2] : "/tmp";
  psThreadInit(1);
  Keys k = makeKeys(n);
  std::string base = dir + "/bench_btree." + std::to_string(getpid());
  // The third argument needs the first two given. It leaves one round of the cache object alone.
  bool onlyOurs = argc > 3 && std::strcmp(argv[3], "only") == 0;  // for profiling
  const int rounds = onlyOurs ? 1 : 3;
  std::vector<Result> oursR, sqR, lmR;
  for (int round = 0; round < rounds; ++round) {
    oursR.push_back(runCache(k, base + ".qlnDB"));
    // Removing the file makes every round start from an empty store.
    std::remove((base + ".qlnDB").c_str());
    if (onlyOurs) continue;
    sqR.push_back(runSqlite(k, base + ".sqlite"));
    std::remove((base + ".sqlite").c_str());
#if QEL_BENCH_HAVE_LMDB
    lmR.push_back(runLmdb(k, base + ".lmdb"));
    std::remove((base + ".lmdb").c_str());
    std::remove((base + ".lmdb-lock").c_str());
#endif
  }
  const Result ours = medianOf(oursR);
  // Rates of 1 stand in for SQLite when it was skipped, so the ratios below divide by 1 and show
  // the cache object's own rates.
  const Result sq = onlyOurs ? Result{1, 1, true} : medianOf(sqR);
  std::printf("%zu path-like keys, 32-byte data, random order, medians of %d rounds\n", n, rounds);
  std::printf("%-14s %14s %14s\n", "", "insert/s", "look-up/s");
  std::printf("%-14s %14.0f %14.0f%s\n", "cache object", ours.insertPerSec, ours.lookupPerSec,
              ours.ok ? "" : "  (WRONG RESULTS)");
  std::printf("%-14s %14.0f %14.0f%s\n", "SQLite", sq.insertPerSec, sq.lookupPerSec,
              sq.ok ? "" : "  (failed)");
  const bool haveLmdb = !lmR.empty();
  const Result lm = haveLmdb ? medianOf(lmR) : Result{};
  if (haveLmdb) {
    std::printf("%-14s %14.0f %14.0f%s\n", "LMDB", lm.insertPerSec, lm.lookupPerSec,
                lm.ok ? "" : "  (failed)");
  } else if (!onlyOurs) {
    std::printf("%-14s not built: LMDB (Debian liblmdb-dev) was not installed at build time\n",
                "LMDB");
  }
  std::printf("ratio to SQLite: insert %.2f (target >= 1.0), look-up %.2f\n",
              ours.insertPerSec / sq.insertPerSec, ours.lookupPerSec / sq.lookupPerSec);
  if (haveLmdb)
    std::printf("ratio to LMDB:   insert %.2f, look-up %.2f\n", ours.insertPerSec / lm.insertPerSec,
                ours.lookupPerSec / lm.lookupPerSec);
  // Only the cache object's result decides the exit status; a failure of another store is just
  // marked in the table.
  return ours.ok ? 0 : 1;
}
