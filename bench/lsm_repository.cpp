// The local snapshot repository's cycle against SQLite: one lock (which
// reloads both repository files), an update of one property of each of
// 100 data containers and a commit (both files rewritten behind their
// ".sav" copies, each synced and renamed), then the unlock; against one
// SQLite transaction updating 100 rows of a table of the same 38 text
// columns, with journal_mode=DELETE and synchronous=FULL, so that both are
// durable when they answer. Both work in the same directory (the current
// one, or BENCH_DIR). Prints the median time of a cycle of each and the
// ratio SQLite / repository (above 1 = the repository is faster; the
// target is at least 0.5).
//
// Usage: bench_lsm_repository [cycles]
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/string/str_funcs.h"
#include "common/util/mem.h"
#include "diskmap/lsm_manager.h"
#include "host/file_system.h"
#include "host/utf.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kContainers = 100;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

qlnSnapVolumeList_t* pairOf(int i) {
  auto* n = static_cast<qlnSnapVolumeList_t*>(MEM_CALLOC(1, sizeof(qlnSnapVolumeList_t)));
  n->srcVolName = StrDup(host::toUtf16("/data/vol" + std::to_string(i)).c_str());
  n->tgtVolName = StrDup(host::toUtf16("/snapshots/vol" + std::to_string(i) + "@QLN5f3a" + std::to_string(i)).c_str());
  return n;
}

std::string dateOf(int cycle, int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "2026/12/%02d_%02d:%02d:%02d", 1 + cycle % 28, i % 24, cycle % 60, i % 60);
  return buf;
}

bool failed(const char* what, int rc) {
  if (rc == 0) return false;
  std::fprintf(stderr, "%s failed: %d\n", what, rc);
  return true;
}

// The repository's side: made with 100 containers in use, then timed.
bool runRepository(const std::string& dir, int cycles, std::vector<double>* times) {
  const LsmText path = host::toUtf16(dir + "/LSM_REP_LOG_VOL_SNAP");
  const LsmText prefix = u"LSM_REP_LOG_VOL_SNAP";
  CLsmLunManager m;
  if (m.lsmInitialize(path, nullptr, nullptr, &prefix) == 0) {
    std::fprintf(stderr, "%s exists already\n", dir.c_str());
    return false;
  }
  if (failed("create", m.lsmCreate(path, nullptr, nullptr, &prefix))) return false;
  if (failed("lock", m.lsmLockLocalRepository(600))) return false;
  for (int i = 0; i < kContainers; ++i) {
    qlnSnapVolumeList_t* vols = pairOf(i);
    LsmText id;
    CDataContainer* dc = m.lsmCreateDataContainer(vols, u"FSSNAPDC_", &id);
    FreeSnapList(vols, 1);
    if (dc == nullptr) return false;
    const LsmText name = host::toUtf16("/data/vol" + std::to_string(i)), node = u"BENCHNODE",
                  server = u"127.0.0.1", type = u"1";
    dc->setGlobalUniqueID(&id);
    dc->setPropertyM({{10, &name}, {13, &type}, {14, &type}, {15, &server}, {16, &node}, {-1, nullptr}});
    if (failed("save", m.lsmSaveDataContainer(dc))) return false;
  }
  if (failed("commit", m.lsmCommit())) return false;
  m.lsmUnlockLocalRepository();

  for (int c = 0; c < cycles; ++c) {
    Clock::time_point t0 = Clock::now();
    if (failed("lock", m.lsmLockLocalRepository(600))) return false;
    LsmContainerCopies copies;
    if (failed("inquire", m.lsmInquireDataContainers(nullptr, &copies))) return false;
    if (copies.size() != kContainers) return false;
    int i = 0;
    for (auto& dc : copies) {
      const LsmText date = host::toUtf16(dateOf(c, i++));
      dc->setProperty(11, &date);
      if (failed("save", m.lsmSaveDataContainer(dc.get()))) return false;
    }
    if (failed("commit", m.lsmCommit())) return false;
    m.lsmUnlockLocalRepository();
    times->push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return true;
}

bool exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK) return true;
  std::fprintf(stderr, "sqlite: %s\n", err != nullptr ? err : "?");
  sqlite3_free(err);
  return false;
}

// SQLite's side: a table of 100 rows of 38 text values, each cycle one
// transaction updating one value of every row.
bool runSqlite(const std::string& dir, int cycles, std::vector<double>* times) {
  const std::string file = dir + "/containers.db";
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return false;
  bool ok = exec(db, "PRAGMA journal_mode=DELETE") && exec(db, "PRAGMA synchronous=FULL");
  std::string create = "CREATE TABLE dc (id TEXT PRIMARY KEY";
  for (int i = 2; i <= 38; ++i) create += ", p" + std::to_string(i) + " TEXT";
  create += ")";
  ok = ok && exec(db, create.c_str()) && exec(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO dc (id, p2, p3, p10, p13, p14, p15, p16) VALUES (?1, ?1, '2', ?2, '1', '1', '127.0.0.1', 'BENCHNODE')",
                                -1, &ins, nullptr) == SQLITE_OK;
  for (int i = 0; ok && i < kContainers; ++i) {
    const std::string id = "FSSNAPDC_" + std::to_string(i + 1), name = "/data/vol" + std::to_string(i);
    sqlite3_bind_text(ins, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(ins) == SQLITE_DONE;
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  ok = ok && exec(db, "COMMIT");
  sqlite3_stmt* upd = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "UPDATE dc SET p11 = ?1 WHERE id = ?2", -1, &upd, nullptr) == SQLITE_OK;
  for (int c = 0; ok && c < cycles; ++c) {
    Clock::time_point t0 = Clock::now();
    ok = exec(db, "BEGIN IMMEDIATE");
    for (int i = 0; ok && i < kContainers; ++i) {
      const std::string id = "FSSNAPDC_" + std::to_string(i + 1), date = dateOf(c, i);
      sqlite3_bind_text(upd, 1, date.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(upd, 2, id.c_str(), -1, SQLITE_TRANSIENT);
      ok = sqlite3_step(upd) == SQLITE_DONE && sqlite3_changes(db) == 1;
      sqlite3_reset(upd);
    }
    ok = ok && exec(db, "COMMIT");
    times->push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  sqlite3_finalize(upd);
  sqlite3_close(db);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::max(3, std::atoi(argv[1])) : 50;
  const char* base = std::getenv("BENCH_DIR");
  const std::string dir =
      (base != nullptr ? std::string(base) : std::string(".")) + "/bench_lsm." + std::to_string(getpid());
  if (host::fileSystem().mkdir(dir, 0700) != 0) {
    std::fprintf(stderr, "cannot make %s\n", dir.c_str());
    return 1;
  }
  std::vector<double> repo, lite;
  bool ok = runRepository(dir, cycles, &repo) && runSqlite(dir, cycles, &lite);
  host::RemoveTreeFailure failure;
  if (host::fileSystem().removeTree(dir, &failure) != 0) std::fprintf(stderr, "cannot remove %s\n", dir.c_str());
  if (!ok) return 1;
  const double r = median(repo), s = median(lite);
  std::printf("%d containers, %d cycles, durable, in %s\n", kContainers, cycles, base != nullptr ? base : ".");
  std::printf("repository lock + reload + commit: %8.3f ms (median)\n", r * 1000);
  std::printf("SQLite transaction of 100 updates: %8.3f ms (median)\n", s * 1000);
  std::printf("ratio SQLite / repository: %.2f (target at least 0.5)\n", s / r);
  return 0;
}
