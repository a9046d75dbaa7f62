// The VSS exclude cache as the directory scans ask it, against SQLite (a
// WITHOUT ROWID table of text keys, each thread reading in one read
// transaction on a connection of its own) and LMDB (one read-only
// transaction per thread), with a hash set of the keys as the floor: 10^5
// upper-cased path keys, then 10^7 look-ups of which nine in ten ask for
// keys that are absent, on one thread and shared by two. Then a directory
// walk of 100,000 files (fioGetDirEntries, as a backup reads) with the
// cache of those keys attached to the scans, against the same walk without
// it. Each figure is the median of five rounds, the contenders taken in
// turn within each round; the ratios say how the cache compares (above 1 =
// the cache is faster; the targets: at least 1.0 against SQLite, and the
// walk with the cache at least 0.9 of the walk without).
//
// Usage: bench_exclude_cache [directory, default $TMPDIR] [look-ups] [files]
#if QEL_BENCH_HAVE_LMDB
#include <lmdb.h>
#endif
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/util/mem_pool.h"
#include "fileio/names/file_spec.h"
#include "fileio/scan/dir_read.h"
#include "fileio/scan/dir_scan.h"
#include "fileio/volume/fs_type_cache.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "platform/ps_thread.h"
#include "vss/records/exclude_cache.h"

namespace {

constexpr size_t kKeys = 100000;
constexpr int kRounds = 5;

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The keys a writer's files give (present) and names a scan meets that no
// writer gave (absent), upper-cased like the scan's, in both encodings.
struct Keys {
  std::vector<std::u16string> present, absent;
  std::vector<std::string> presentN, absentN;
  // The look-up order: (index, present) of one cycle, walked round again.
  std::vector<std::pair<uint32_t, bool>> order;
};

Keys makeKeys() {
  static const char* const dirs[] = {"WINDOWS\\SYSTEM32\\CONFIG", "PROGRAM FILES\\EXCHSRVR\\MDBDATA",
                                     "WINDOWS\\NTDS", "USERS\\ADMIN\\APPDATA\\LOCAL", "DATA\\SQL\\DB"};
  Keys k;
  std::mt19937_64 rng(7);
  auto name = [&](size_t i, const char* kind) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "C:\\%s\\GROUP%03u\\%s%07zu.EDB", dirs[rng() % 5],
                  static_cast<unsigned>(rng() % 200), kind, i);
    return std::string(buf);
  };
  for (size_t i = 0; i < kKeys; ++i) k.presentN.push_back(name(i, "OWNED"));
  for (size_t i = 0; i < kKeys; ++i) k.absentN.push_back(name(i, "FILE"));
  for (const auto& s : k.presentN) k.present.push_back(host::toUtf16(s));
  for (const auto& s : k.absentN) k.absent.push_back(host::toUtf16(s));
  for (uint32_t i = 0; i < 1000000; ++i) {
    const bool present = i % 10 == 0;
    k.order.emplace_back(static_cast<uint32_t>(rng() % kKeys), present);
  }
  return k;
}

// Runs look(thread, from, to, &hits) on threads threads over lookups
// look-ups split evenly; look-ups per second, *hits the keys found.
double timeThreads(int threads, uint64_t lookups,
                   const std::function<void(int, uint64_t, uint64_t, uint64_t*)>& look, uint64_t* hits) {
  std::vector<uint64_t> found(threads, 0);
  std::vector<std::thread> pool;
  const auto t0 = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] { look(t, lookups * t / threads, lookups * (t + 1) / threads, &found[t]); });
  for (auto& th : pool) th.join();
  const double s = seconds(t0);
  *hits = 0;
  for (uint64_t f : found) *hits += f;
  return lookups / s;
}

struct Contender {
  Contender(const char* n, std::function<void(int, uint64_t, uint64_t, uint64_t*)> l) : name(n), look(std::move(l)) {}
  const char* name;
  std::function<void(int, uint64_t, uint64_t, uint64_t*)> look;
  std::vector<double> rates[2];  // one thread, two threads
  bool wrong = false;
};

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = std::string(argc > 1 ? argv[1] : (tmp && *tmp ? tmp : "/tmp")) + "/bench_exclude_cache." +
                          std::to_string(getpid());
  const uint64_t lookups = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10000000;
  const int files = argc > 3 ? std::atoi(argv[3]) : 100000;
  std::filesystem::create_directories(dir + "/system");
  psThreadInit(1);
  mpInit();
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  host::VolumeTable table;
  table.setDrive(u'C', dir + "/system");
  table.setDrive(u'Q', dir + "/tree");
  host::setVolumes(&table);

  const Keys k = makeKeys();
  const uint64_t wantHits = (lookups + 9) / 10;
  auto at = [&](uint64_t i) { return k.order[i % k.order.size()]; };

  // The exclude cache, filled as the writers' files fill it.
  excludeCache cache;
  if (cache.excludeCacheOpen(u"C:\\qelm.sys", 1) != 1) {
    std::fprintf(stderr, "the exclude cache cannot be opened\n");
    return 1;
  }
  for (const auto& key : k.present)
    if (cache.excludeCacheInsert(key.c_str(), nullptr) != 0) return 1;

  // The floor: a hash set, read by both threads without a lock.
  const std::unordered_set<std::u16string> set(k.present.begin(), k.present.end());

  // SQLite: the keys as UTF-8 text.
  const std::string sqlitePath = dir + "/keys.sqlite";
  {
    sqlite3* db = nullptr;
    if (sqlite3_open(sqlitePath.c_str(), &db) != SQLITE_OK) return 1;
    sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE t(k TEXT PRIMARY KEY, v BLOB) WITHOUT ROWID;", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(k, v) VALUES(?, zeroblob(4))", -1, &ins, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const auto& key : k.presentN) {
      sqlite3_bind_text(ins, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
      if (sqlite3_step(ins) != SQLITE_DONE) return 1;
      sqlite3_reset(ins);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(ins);
    sqlite3_close(db);
  }
  std::vector<sqlite3*> sqliteConns(2, nullptr);
  std::vector<sqlite3_stmt*> sqliteSel(2, nullptr);
  for (int t = 0; t < 2; ++t) {
    if (sqlite3_open_v2(sqlitePath.c_str(), &sqliteConns[t], SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK)
      return 1;
    sqlite3_prepare_v2(sqliteConns[t], "SELECT 1 FROM t WHERE k = ?", -1, &sqliteSel[t], nullptr);
  }

#if QEL_BENCH_HAVE_LMDB
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;
  const std::string lmdbPath = dir + "/keys.lmdb";
  {
    mdb_env_create(&env);
    mdb_env_set_mapsize(env, size_t{1} << 30);
    mdb_env_set_maxreaders(env, 8);
    if (mdb_env_open(env, lmdbPath.c_str(), MDB_NOSYNC | MDB_NOSUBDIR, 0600) != 0) return 1;
    MDB_txn* txn = nullptr;
    mdb_txn_begin(env, nullptr, 0, &txn);
    mdb_dbi_open(txn, nullptr, 0, &dbi);
    uint8_t zero[4] = {};
    for (const auto& key : k.presentN) {
      MDB_val kv{key.size(), const_cast<char*>(key.data())};
      MDB_val vv{4, zero};
      if (mdb_put(txn, dbi, &kv, &vv, 0) != 0) return 1;
    }
    mdb_txn_commit(txn);
  }
#endif

  std::vector<Contender> contenders;
  contenders.emplace_back("exclude cache", [&](int, uint64_t from, uint64_t to, uint64_t* hits) {
                          for (uint64_t i = from; i < to; ++i) {
                            const auto [n, present] = at(i);
                            if (cache.contains(present ? k.present[n] : k.absent[n])) ++*hits;
                          }
                        });
  contenders.emplace_back("SQLite", [&](int t, uint64_t from, uint64_t to, uint64_t* hits) {
                          sqlite3_exec(sqliteConns[t], "BEGIN", nullptr, nullptr, nullptr);
                          sqlite3_stmt* sel = sqliteSel[t];
                          for (uint64_t i = from; i < to; ++i) {
                            const auto [n, present] = at(i);
                            const std::string& key = present ? k.presentN[n] : k.absentN[n];
                            sqlite3_bind_text(sel, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
                            if (sqlite3_step(sel) == SQLITE_ROW) ++*hits;
                            sqlite3_reset(sel);
                          }
                          sqlite3_exec(sqliteConns[t], "COMMIT", nullptr, nullptr, nullptr);
                        });
#if QEL_BENCH_HAVE_LMDB
  contenders.emplace_back("LMDB", [&](int, uint64_t from, uint64_t to, uint64_t* hits) {
                          MDB_txn* txn = nullptr;
                          mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
                          for (uint64_t i = from; i < to; ++i) {
                            const auto [n, present] = at(i);
                            const std::string& key = present ? k.presentN[n] : k.absentN[n];
                            MDB_val kv{key.size(), const_cast<char*>(key.data())};
                            MDB_val vv;
                            if (mdb_get(txn, dbi, &kv, &vv) == 0) ++*hits;
                          }
                          mdb_txn_abort(txn);
                        });
#endif
  contenders.emplace_back("hash set", [&](int, uint64_t from, uint64_t to, uint64_t* hits) {
                          for (uint64_t i = from; i < to; ++i) {
                            const auto [n, present] = at(i);
                            if (set.count(present ? k.present[n] : k.absent[n]) != 0) ++*hits;
                          }
                        });

  for (int round = 0; round < kRounds; ++round)
    for (int threads = 1; threads <= 2; ++threads)
      for (Contender& c : contenders) {
        uint64_t hits = 0;
        c.rates[threads - 1].push_back(timeThreads(threads, lookups, c.look, &hits));
        if (hits != wantHits) c.wrong = true;
      }

  std::printf("%zu keys, %llu look-ups (nine in ten absent), medians of %d interleaved rounds\n", kKeys,
              static_cast<unsigned long long>(lookups), kRounds);
  std::printf("%-14s %16s %16s\n", "", "1 thread/s", "2 threads/s");
  for (const Contender& c : contenders)
    std::printf("%-14s %16.0f %16.0f%s\n", c.name, median(c.rates[0]), median(c.rates[1]),
                c.wrong ? "  (WRONG RESULTS)" : "");
#if !QEL_BENCH_HAVE_LMDB
  std::printf("%-14s not built: LMDB (Debian liblmdb-dev) was not installed at build time\n", "LMDB");
#endif
  const Contender& ours = contenders[0];
  for (size_t i = 1; i < contenders.size(); ++i)
    std::printf("ratio to %-9s 1 thread %.2f, 2 threads %.2f%s\n", contenders[i].name,
                median(ours.rates[0]) / median(contenders[i].rates[0]),
                median(ours.rates[1]) / median(contenders[i].rates[1]),
                i == 1 ? "  (target >= 1.0)" : "");

  // The walk: files in directories of 500, two levels deep; the cache
  // holds the keys above and, of the tree, every hundredth file.
  for (int n = 0; n < files; ++n) {
    const std::string d = dir + "/tree/d" + std::to_string(n / 5000) + "/e" + std::to_string(n / 500);
    if (n % 500 == 0) std::filesystem::create_directories(d);
    std::FILE* f = std::fopen((d + "/file" + std::to_string(n) + ".txt").c_str(), "wb");
    if (f == nullptr) return 1;
    std::fprintf(f, "%d\n", n);
    std::fclose(f);
    if (n % 100 == 0) {
      const std::u16string key = vssExcludeCacheKey(
          host::toUtf16("Q:\\d" + std::to_string(n / 5000) + "\\e" + std::to_string(n / 500)).c_str(),
          host::toUtf16("file" + std::to_string(n) + ".txt").c_str());
      if (cache.excludeCacheInsert(key.c_str(), nullptr) != 0) return 1;
    }
  }
  fileSpec* rootSpec = fmNewFileSpec(u"Q:", u"", u"");
  FioSetFsType(rootSpec, -1, 0);
  std::function<uint64_t(const std::u16string&)> walk = [&](const std::u16string& hl) -> uint64_t {
    fileSpec* spec = fmNewFileSpec(u"Q:", hl.c_str(), u"");
    const int dirPool = mpCreate(64, __FILE__, __LINE__);
    const int objPool = mpCreate(64, __FILE__, __LINE__);
    fioDirEntry* dirs = nullptr;
    fioDirEntry* objs = nullptr;
    fioDirData d = fioWholeDirRequest(spec, dirPool, objPool, &dirs, &objs);
    fioGetDirEntries(&d);
    uint64_t seen = 0;
    for (fioDirEntry* e = objs; e != nullptr; e = e->next) ++seen;
    std::vector<std::u16string> subdirs;
    for (fioDirEntry* e = dirs; e != nullptr; e = e->next) subdirs.push_back(hl + u"\\" + e->name);
    mpDestroy(dirPool, __FILE__, __LINE__);
    mpDestroy(objPool, __FILE__, __LINE__);
    fmDeleteFileSpec(spec);
    for (const auto& s : subdirs) seen += walk(s);
    return seen;
  };
  auto timeWalk = [&](bool withCache, uint64_t* seen) {
    fioSetScanExcludeCache(withCache ? &cache : nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    *seen = walk(u"");
    const double s = seconds(t0);
    fioSetScanExcludeCache(nullptr);
    return s;
  };
  uint64_t seenWith = 0, seenWithout = 0;
  timeWalk(false, &seenWithout);  // warms the caches
  std::vector<double> with, without;
  for (int round = 0; round < kRounds; ++round) {
    if (round % 2 == 0) {
      without.push_back(timeWalk(false, &seenWithout));
      with.push_back(timeWalk(true, &seenWith));
    } else {
      with.push_back(timeWalk(true, &seenWith));
      without.push_back(timeWalk(false, &seenWithout));
    }
  }
  std::printf("walk of %d files: without the cache %.3f s (%llu files), with it %.3f s (%llu files, %llu excluded), "
              "ratio %.2f (target >= 0.9)\n",
              files, median(without), static_cast<unsigned long long>(seenWithout), median(with),
              static_cast<unsigned long long>(seenWith),
              static_cast<unsigned long long>(seenWithout - seenWith), median(without) / median(with));
  const bool wrongWalk = seenWithout - seenWith != static_cast<uint64_t>((files + 99) / 100);
  if (wrongWalk) std::printf("  (WRONG RESULTS: the walk with the cache kept files it holds)\n");

  fmDeleteFileSpec(rootSpec);
  for (int t = 0; t < 2; ++t) {
    sqlite3_finalize(sqliteSel[t]);
    sqlite3_close(sqliteConns[t]);
  }
#if QEL_BENCH_HAVE_LMDB
  mdb_env_close(env);
#endif
  cache.excludeCacheDelete();
  host::setVolumes(nullptr);
  std::filesystem::remove_all(dir);
  bool wrong = wrongWalk;
  for (const Contender& c : contenders) wrong = wrong || c.wrong;
  return wrong ? 1 : 0;
}
