// The snapshot-manager objects database against SQLite and LMDB keyed
// alike: 100,000 versions (20,000 objects in 200 directories, five backups
// of each) inserted as the database inserts them (the versions entry read,
// the object id entry, the global entry and the object entry written, the
// version before made inactive, the versions entry written: the same keys
// and 2,599-byte records in SQLite and LMDB), a commit every 40 versions
// (SQLite: a WITHOUT ROWID table in WAL mode, synchronous=NORMAL; LMDB:
// MDB_NOSYNC, as the objects database makes nothing durable before its
// close); each store closed at the end of the inserts. Then a walk of the
// whole file space (every version's entry read and taken apart into its
// names and object data). Then the policy enforcer on 1,000 versions (250
// objects of four versions, a limit of two) against the same deletes in
// one SQLite transaction, and the cross-process lock gtex against a bare
// flock(2), a lock and an unlock each round trip.
//
// Prints the rates, the ratios ours/theirs (above 1: ours is faster) and
// the targets: at least 0.5 of SQLite's insert rate and 1.0 of its walk.
//
// Usage: bench_zrmdb [versions] [directory]   (BENCH_DIR, else TMPDIR, else
// /tmp, when no directory is given)
#if QEL_BENCH_HAVE_LMDB
#include <lmdb.h>
#endif
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/byte_order.h"
#include "host/named_objects.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "platform/ps_thread.h"
#include "vserver/zrmdb/gtex.h"
#include "vserver/zrmdb/policy_enforcer.h"
#include "vserver/zrmdb/zrmdb_fs_db.h"
#include "vserver/zrmdb/zrmdb_np_db.h"
#include "vserver/zrmdb/zrmdb_obj_db.h"

namespace {

using namespace zdbfmt;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Drive Q exists only through the volume table that main sets up, which maps it to the run's own
// directory. The databases therefore land in its stage subdirectory, the place objectsFile spells
// out as a host path.
const char16_t* kStage = u"Q:\\stage";
const char16_t* kFs = u"\\\\bench\\fs";
// The first three bytes are set and the other 61 are zero. Both sides store the same 64 bytes:
// runOurs and runEnforcer pass them to the insert, and insertLike copies them into the object
// record.
const uint8_t kInfo[64] = {1, 2, 3};

struct Version {
  std::u16string dir, file;
  uint64_t id;
  int round;
};

// Versions in backup order: every object's first version, then every
// object's second, ...
std::vector<Version> makeVersions(size_t n) {
  // Five versions per object, with at least one object so that the modulo and divisions below
  // never divide by zero. For n = 3 there is one object with three versions.
  const size_t objects = n / 5 > 0 ? n / 5 : 1;
  std::vector<Version> v;
  v.reserve(n);
  // The index runs over the objects first and the rounds second. With n = 100,000 there are 20,000
  // objects, so i = 20,000 is object 0 again in round 1, with id 20,001. Object 250 falls in
  // \dir0002, as each directory takes 100 objects.
  for (size_t i = 0; i < n; ++i) {
    size_t obj = i % objects;
    char d[32], f[32];
    std::snprintf(d, sizeof d, "\\dir%04zu", obj / 100);
    std::snprintf(f, sizeof f, "\\file%05zu.dat", obj);
    // Ids start at 1 because 0 is taken: objectKey uses id 0 for the versions entry, and
    // insertLike reads an active id of 0 as no active version.
    v.push_back({host::toUtf16(d), host::toUtf16(f), i + 1, static_cast<int>(i / objects)});
  }
  return v;
}

// ---- the keys and records, as the objects database has them ----

std::string narrow(const std::u16string& s) { return host::toUtf8(s); }
// Writes the high 32 bits, then the low 32 bits padded to eight digits: id 1 becomes "000000001"
// and id 20,001 becomes "000020001". With the padding, text order is id order while the low half
// stays below 100,000,000, which the deletes in runEnforcer rely on to find the oldest versions.
// Id 0 is the single digit "0".
std::string idText(uint64_t id) {
  char b[24];
  std::snprintf(b, sizeof b, "%d%08d", static_cast<int>(id >> 32), static_cast<int>(id & 0xFFFFFFFF));
  return id == 0 ? std::string("0") : std::string(b);
}
// With id 0 this is the key of the object's versions entry, otherwise that of one version. The
// versions entry sorts directly before its versions, because its key ends in "::0" and theirs in a
// longer text that starts with 0.
std::string objectKey(const Version& v, uint64_t id) {
  return "::OBJECT::" + narrow(kFs) + "::" + narrow(v.dir) + "::" + narrow(v.file) + "::" + idText(id);
}
// A zeroed record of the full data size with its header filled in. Callers set just the fields
// that matter to them, so each counter or id they leave alone reads as 0.
std::string record(uint32_t type) {
  std::string r(kDataSize, '\0');
  putU32LE(r.data(), kMagic);
  r[4] = r[5] = 1;
  putU32LE(r.data() + kRhType, type);
  return r;
}

// One key-value store under the insert's pattern of reads and writes.
struct Store {
  virtual ~Store() = default;
  virtual bool get(const std::string& k, std::string* v) = 0;
  virtual bool put(const std::string& k, const std::string& v) = 0;
  virtual void commit() = 0;
};

// One insert costs one or two reads and four or five writes. For object 0 of 20,000, version 1
// finds no versions entry and writes four records. Version 20,001 finds one naming id 1 as active,
// so it also reads that version and writes it back as inactive. A failed put returns false at
// once, with the earlier puts left in the open transaction.
bool insertLike(Store* s, const Version& v) {
  std::string ver;
  const std::string verKey = objectKey(v, 0);
  // A missing versions entry means this is the object's first version. The fresh record has count
  // 0 and active id 0, so the steps below work the same for both cases.
  const bool first = !s->get(verKey, &ver);
  if (first) ver = record(kObjVersions);
  std::string idr = record(kObjObjId);
  putU32LE(idr.data() + kOiFsId, 1);
  if (!s->put("::OBJID::" + idText(v.id), idr)) return false;
  std::string gl = record(kObjGlobal);
  putU64LE(gl.data() + kObjGlLastId, v.id);
  if (!s->put("::0::GLOBALINFO", gl)) return false;
  std::string obj = record(kObjObject);
  obj[kObState] = 1;
  putU64LE(obj.data() + kObId, v.id);
  std::memcpy(obj.data() + kObInfo, kInfo, sizeof kInfo);
  if (!s->put(objectKey(v, v.id), obj)) return false;
  // Read the active id before it is overwritten below, since it is the only link to the version
  // that has to be made inactive.
  const uint64_t active = getU64LE(ver.data() + kVerActiveId);
  if (!first && active != 0) {
    std::string prev;
    if (s->get(objectKey(v, active), &prev)) {
      prev[kObState] = 2;
      if (!s->put(objectKey(v, active), prev)) return false;
    }
  }
  // The versions entry goes last, with the count raised by one and the new id as active. After the
  // second version of an object it holds count 2 and that version's id.
  putU16LE(ver.data() + kVerCount, static_cast<uint16_t>(getU16LE(ver.data() + kVerCount) + 1));
  putU64LE(ver.data() + kVerActiveId, v.id);
  return s->put(verKey, ver);
}

// What the walk does with an object entry: its names and object data.
struct Taken {
  std::u16string fs, dir, file;
  uint8_t data[kObDataSize];
};
// Gives the SQLite and LMDB walks the work of splitting a key into names and copying the object
// data, so that they do more than step through rows. The record must hold at least kRhBody +
// kObDataSize bytes. The parsed id is dropped.
void takeApart(const std::string& key, const uint8_t* rec, Taken* t) {
  std::u16string k = host::toUtf16(key);
  uint64_t id = 0;
  ZrmDbObjectDatabase::parseObjectKey(k, &t->fs, &t->dir, &t->file, &id, nullptr);
  std::memcpy(t->data, rec + kRhBody, kObDataSize);
}

// ---- SQLite ----

struct Sqlite : Store {
  sqlite3* db = nullptr;
  sqlite3_stmt *ins = nullptr, *sel = nullptr;
  explicit Sqlite(const std::string& path) {
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS t(k TEXT PRIMARY KEY, v BLOB) WITHOUT ROWID;", nullptr,
                 nullptr, nullptr);
    // Both statements are prepared once and reused for each call, so the measured inserts do not
    // include parsing SQL. They need the table, hence the CREATE TABLE before them.
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO t(k, v) VALUES(?, ?)", -1, &ins, nullptr);
    sqlite3_prepare_v2(db, "SELECT v FROM t WHERE k = ?", -1, &sel, nullptr);
    // Without an explicit transaction SQLite would commit after each statement, and the batches of
    // 40 versions would be lost.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  }
  // The order matters: the commit saves the versions since the last full batch, and both
  // statements must be finalized before sqlite3_close, which refuses to close a connection that
  // still has prepared statements.
  ~Sqlite() override {
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(ins);
    sqlite3_finalize(sel);
    sqlite3_close(db);
  }
  bool get(const std::string& k, std::string* v) override {
    // SQLITE_STATIC makes SQLite use the caller's bytes without a copy. That holds here because
    // the key outlives the step, and the next call binds a new key before it steps again.
    sqlite3_bind_text(sel, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
    bool found = sqlite3_step(sel) == SQLITE_ROW;
    // The blob has to be copied before the reset, as SQLite's pointer to it is no longer valid
    // afterwards.
    if (found) v->assign(static_cast<const char*>(sqlite3_column_blob(sel, 0)), sqlite3_column_bytes(sel, 0));
    sqlite3_reset(sel);
    return found;
  }
  bool put(const std::string& k, const std::string& v) override {
    sqlite3_bind_text(ins, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
    sqlite3_bind_blob(ins, 2, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    bool ok = sqlite3_step(ins) == SQLITE_DONE;
    sqlite3_reset(ins);
    return ok;
  }
  void commit() override {
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  }
};

size_t walkSqlite(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  // The half-open range from lo to hi covers the keys that begin with the file space's prefix. The
  // character ";" follows ":" directly in ASCII, so the prefix with its last ":" turned into ";"
  // is the first text beyond them.
  const std::string lo = "::OBJECT::" + narrow(kFs) + "::", hi = "::OBJECT::" + narrow(kFs) + ":;";
  sqlite3_prepare_v2(db, "SELECT k, v FROM t WHERE k >= ? AND k < ? ORDER BY k", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, lo.data(), static_cast<int>(lo.size()), SQLITE_STATIC);
  sqlite3_bind_text(st, 2, hi.data(), static_cast<int>(hi.size()), SQLITE_STATIC);
  size_t n = 0;
  Taken t;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const auto* rec = static_cast<const uint8_t*>(sqlite3_column_blob(st, 1));
    // The range also holds one versions entry per object, under the key with id 0. These are read
    // but not counted, so the count is that of versions alone.
    if (getU32LE(rec + kRhType) != kObjObject) continue;
    takeApart(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), sqlite3_column_bytes(st, 0)),
              rec, &t);
    ++n;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

// ---- LMDB ----

#if QEL_BENCH_HAVE_LMDB
struct Lmdb : Store {
  MDB_env* env = nullptr;
  MDB_txn* txn = nullptr;
  MDB_dbi dbi = 0;
  explicit Lmdb(const std::string& path) {
    mdb_env_create(&env);
    // The map size is the upper limit of the database, here 8 GiB. It is set before the
    // environment is opened, and a put fails once the map is full.
    mdb_env_set_mapsize(env, size_t{8} << 30);
    mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_NOSYNC, 0600);
    mdb_txn_begin(env, nullptr, 0, &txn);
    // The handle is opened in the first transaction and stays usable in the later ones once that
    // transaction has committed, so commit does not open it again.
    mdb_dbi_open(txn, nullptr, 0, &dbi);
  }
  ~Lmdb() override {
    mdb_txn_commit(txn);
    mdb_env_close(env);
  }
  bool get(const std::string& k, std::string* v) override {
    MDB_val key{k.size(), const_cast<char*>(k.data())}, val;
    if (mdb_get(txn, dbi, &key, &val) != 0) return false;
    // LMDB returns a pointer into its map, valid only until the next write or the end of the
    // transaction. insertLike changes the value and writes other keys in between, so it needs a
    // copy.
    v->assign(static_cast<const char*>(val.mv_data), val.mv_size);
    return true;
  }
  bool put(const std::string& k, const std::string& v) override {
    MDB_val key{k.size(), const_cast<char*>(k.data())}, val{v.size(), const_cast<char*>(v.data())};
    return mdb_put(txn, dbi, &key, &val, 0) == 0;
  }
  void commit() override {
    mdb_txn_commit(txn);
    mdb_txn_begin(env, nullptr, 0, &txn);
  }
};

size_t walkLmdb(const std::string& path) {
  MDB_env* env = nullptr;
  mdb_env_create(&env);
  mdb_env_set_mapsize(env, size_t{8} << 30);
  if (mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_RDONLY, 0600) != 0) return 0;
  MDB_txn* txn = nullptr;
  MDB_dbi dbi = 0;
  mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
  mdb_dbi_open(txn, nullptr, 0, &dbi);
  MDB_cursor* c = nullptr;
  mdb_cursor_open(txn, dbi, &c);
  // The same bounds as in walkSqlite. LMDB compares keys as unsigned bytes by default, and so does
  // std::string, so the test against hi below agrees with the cursor's order.
  const std::string lo = "::OBJECT::" + narrow(kFs) + "::", hi = "::OBJECT::" + narrow(kFs) + ":;";
  MDB_val key{lo.size(), const_cast<char*>(lo.data())}, val;
  size_t n = 0;
  Taken t;
  // MDB_SET_RANGE places the cursor on the first key not below lo, and MDB_NEXT moves on from
  // there. The loop ends at the first key past the file space or at the end of the database, where
  // the call returns non-zero.
  for (int rc = mdb_cursor_get(c, &key, &val, MDB_SET_RANGE); rc == 0; rc = mdb_cursor_get(c, &key, &val, MDB_NEXT)) {
    std::string k(static_cast<const char*>(key.mv_data), key.mv_size);
    if (k >= hi) break;
    const auto* rec = static_cast<const uint8_t*>(val.mv_data);
    if (getU32LE(rec + kRhType) != kObjObject) continue;
    takeApart(k, rec, &t);
    ++n;
  }
  // The cursor of a read-only transaction is not freed with it and has to be closed by hand. The
  // abort merely ends the read, as there is nothing to commit.
  mdb_cursor_close(c);
  mdb_txn_abort(txn);
  mdb_env_close(env);
  return n;
}
#endif

// ---- ours ----

void fileSpaceAndPolicy() {
  // Sets up what the object inserts refer to: the file space kFs on node BENCH, then the
  // management class KEEP2 and its copy group. Each database is closed again before main starts
  // the first run.
  ZrmDbFilespaceDatabase fs(kKeySize, kDataSize);
  fs.ZrmDbFSDbInit(kStage, 7, 1);
  fs.ZrmDbFSDbOpen(u"BENCH", 1, 60, 0);
  fs.ZrmDbFSDbAdd(kFs, u"EXT4", '\\', 0, 0, 0, 0, nullptr);
  fs.ZrmDbFSDbClose(0);
  ZrmDbNodeProxyDatabase np(kKeySize, kDataSize);
  np.ZrmDbNodeProxyDbInit(kStage, 7, 1);
  np.ZrmDbNodeProxyDbOpen(1, 60, 0);
  np.ZrmDbNodeProxyDbAddMC(u"STANDARD", u"STANDARD", u"KEEP2", 0, nullptr, 2, 1, nullptr);
  np.ZrmDbNodeProxyDbAddCG(u"STANDARD", u"STANDARD", u"KEEP2", u"STANDARD", 2, 1, 30, 60, nullptr, 2, 1, nullptr);
  np.ZrmDbNodeProxyDbClose(0);
}

std::string objectsFile(const std::string& dir, const char* node) {
  return dir + "/stage/.QlnZrmDatabases/QlnZrm__" + node + "_0000.ObjectsDB.QlnZrmDb";
}

// The saved copies would be made at destruction: the files go first.
void dropFiles(const std::string& dir, const char* node) {
  std::remove(objectsFile(dir, node).c_str());
  std::remove((objectsFile(dir, node) + ".SaveDb").c_str());
}

// The zeros double as the failure result. A run that returns early leaves walked at 0, which main
// compares with the number of versions.
struct Rates {
  double insert = 0, walk = 0;
  size_t walked = 0;
};

Rates runOurs(const std::vector<Version>& vs, const std::string& dir) {
  Rates r;
  auto db = std::make_unique<ZrmDbObjectDatabase>(kKeySize, kDataSize);
  db->ZrmDbObjDbInit(kStage, 7, 30);
  auto t0 = Clock::now();
  // The clock is already running, so the insert rate includes opening the database. It also
  // includes the close after the loop, just as runStore times its store from construction to
  // destruction.
  if (db->ZrmDbObjDbOpen(u"BENCH", u"", 1, 0, 60, 0) != 0) return r;
  for (const Version& v : vs) {
    if (db->ZrmDbObjDbInsertObject(kFs, v.dir.c_str(), v.file.c_str(), 1, 0, 0, 0, sizeof kInfo, u"me",
                                   u"STANDARD", u"STANDARD", u"STANDARD", kInfo) == 0) {
      std::fprintf(stderr, "insert failed: %d\n", db->lastResult);
      return r;
    }
  }
  db->ZrmDbObjDbClose(0);
  r.insert = vs.size() / since(t0);
  // The walk starts from a freshly opened database, and the opening stays outside its time. The
  // clock is restarted just before the query begins.
  db->ZrmDbObjDbOpen(u"BENCH", u"", 1, 0, 60, 0);
  auto crit = std::make_unique<ZrmDbObjQueryCriteria>();
  std::memcpy(crit->fsName, kFs, std::char_traits<char16_t>::length(kFs) * 2);
  crit->dirName[0] = u'*';
  t0 = Clock::now();
  ZrmDbObjQueryHandle* h = db->ZrmDbObjDbQueryBegin(crit.get());
  ZrmDbObjQueryResult* res = nullptr;
  // Each result belongs to this loop and is freed once counted. The query ends on the first
  // non-zero return, and a null handle skips the loop and leaves walked at 0.
  while (h != nullptr && db->ZrmDbObjDbGetNextQueryResult(h, &res) == 0) {
    ++r.walked;
    ZrmDbObjectDatabase::ZrmDbObjDbFreeQueryResult(res);
  }
  db->ZrmDbObjDbQueryEnd(h);
  r.walk = r.walked / since(t0);
  db->ZrmDbObjDbClose(0);
  // runEnforcer later opens a database for the same node name, so removing the files here also
  // keeps these versions out of its run.
  dropFiles(dir, "BENCH");
  db.reset();
  return r;
}

template <class S>
Rates runStore(const std::vector<Version>& vs, const std::string& path, size_t (*walk)(const std::string&)) {
  Rates r;
  auto t0 = Clock::now();
  {
    // The inner block ends the store's life before the time is taken, so the last commit and the
    // close count as insert time. It also lets the walk open the path on its own.
    S s(path);
    size_t n = 0;
    for (const Version& v : vs) {
      if (!insertLike(&s, v)) {
        std::fprintf(stderr, "store insert failed\n");
        return r;
      }
      // With 100 versions this commits after the 40th and the 80th, and the store's destructor
      // commits the remaining 20.
      if (++n % 40 == 0) s.commit();
    }
  }
  r.insert = vs.size() / since(t0);
  t0 = Clock::now();
  r.walked = walk(path);
  r.walk = r.walked / since(t0);
  return r;
}

// The enforcer: 250 objects of four versions, a limit of two.
double runEnforcer(const std::string& dir, double* sqliteSeconds) {
  auto db = std::make_unique<ZrmDbObjectDatabase>(kKeySize, kDataSize);
  db->ZrmDbObjDbInit(kStage, 7, 30);
  db->ZrmDbObjDbOpen(u"BENCH", u"", 1, 0, 60, 0);
  DccPolicyEnforcer pe(1, db.get());
  const int session = 0;
  std::vector<Version> vs;
  for (int round = 0; round < 4; ++round)
    for (int obj = 0; obj < 250; ++obj) {
      char f[32];
      std::snprintf(f, sizeof f, "\\file%03d", obj);
      uint64_t id = db->ZrmDbObjDbInsertObject(kFs, u"\\enf", host::toUtf16(f).c_str(), 1, 0, 0, 0, sizeof kInfo,
                                               u"me", u"STANDARD", u"KEEP2", u"STANDARD", kInfo);
      // Each object goes on the list once, in the last round, when its four versions are in place,
      // and it is named by its newest id. That makes 250 list entries for 1,000 versions.
      if (round == 3) pe.AddObjectToPolicyList(&session, u"BENCH", id);
      vs.push_back({u"\\enf", host::toUtf16(f), id, round});
    }
  // Only the enforcement is timed. The inserts before it and the close after it are left out, as
  // are the inserts and statement preparation on the SQLite side.
  auto t0 = Clock::now();
  int rc = pe.EnforcePolicy(&session, u"BENCH");
  double ours = since(t0);
  if (rc != 0) std::fprintf(stderr, "EnforcePolicy: %d\n", rc);
  db->ZrmDbObjDbClose(0);
  dropFiles(dir, "BENCH");
  db.reset();
  // The same deletes in SQLite: per object its versions read in key order,
  // the two oldest entries and their id entries deleted, the versions
  // entry written, in one transaction.
  const std::string path = dir + "/enforce.sqlite";
  {
    Sqlite s(path);
    for (const Version& v : vs) insertLike(&s, v);
  }
  sqlite3* sq = nullptr;
  sqlite3_open(path.c_str(), &sq);
  sqlite3_exec(sq, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  sqlite3_stmt *range = nullptr, *del = nullptr, *put = nullptr;
  sqlite3_prepare_v2(sq, "SELECT k, v FROM t WHERE k > ? AND k < ? ORDER BY k", -1, &range, nullptr);
  sqlite3_prepare_v2(sq, "DELETE FROM t WHERE k = ?", -1, &del, nullptr);
  sqlite3_prepare_v2(sq, "INSERT OR REPLACE INTO t(k, v) VALUES(?, ?)", -1, &put, nullptr);
  t0 = Clock::now();
  sqlite3_exec(sq, "BEGIN", nullptr, nullptr, nullptr);
  for (int obj = 0; obj < 250; ++obj) {
    // The first 250 elements are round 0, one for each object in order, so vs[obj] supplies the
    // names for the object's keys.
    const Version& v = vs[obj];
    // lo is the versions entry's key, ending in "::0", and hi has ";" in place of that 0. As ";"
    // sorts after the digits, the range takes in the object's version ids, and the strict "k > ?"
    // leaves out the versions entry itself.
    const std::string lo = objectKey(v, 0), hi = lo.substr(0, lo.size() - 1) + ";";
    sqlite3_bind_text(range, 1, lo.data(), static_cast<int>(lo.size()), SQLITE_STATIC);
    sqlite3_bind_text(range, 2, hi.data(), static_cast<int>(hi.size()), SQLITE_STATIC);
    // The keys are collected and the query reset before anything is deleted, so no row is removed
    // from under the running SELECT.
    std::vector<std::string> keys;
    while (sqlite3_step(range) == SQLITE_ROW)
      keys.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(range, 0)), sqlite3_column_bytes(range, 0));
    sqlite3_reset(range);
    for (size_t i = 0; i < 2 && i < keys.size(); ++i) {
      // The text after the last "::" is the id as idText wrote it. A version key ending in
      // "::000000001" therefore gives the id entry "::OBJID::000000001".
      const std::string idKey = "::OBJID::" + keys[i].substr(keys[i].rfind("::") + 2);
      // The cast gives both list elements the same pointer type. keys[i] is not const and idKey
      // is, and the list's type could not be deduced from a mixture.
      for (const std::string* k : {static_cast<const std::string*>(&keys[i]), &idKey}) {
        sqlite3_bind_text(del, 1, k->data(), static_cast<int>(k->size()), SQLITE_STATIC);
        sqlite3_step(del);
        sqlite3_reset(del);
      }
    }
    std::string ver = record(kObjVersions);
    sqlite3_bind_text(put, 1, lo.data(), static_cast<int>(lo.size()), SQLITE_STATIC);
    sqlite3_bind_blob(put, 2, ver.data(), static_cast<int>(ver.size()), SQLITE_STATIC);
    sqlite3_step(put);
    sqlite3_reset(put);
  }
  sqlite3_exec(sq, "COMMIT", nullptr, nullptr, nullptr);
  *sqliteSeconds = since(t0);
  sqlite3_finalize(range);
  sqlite3_finalize(del);
  sqlite3_finalize(put);
  sqlite3_close(sq);
  // SQLite normally removes the -wal and -shm files itself when the last connection closes. Where
  // it already has, these calls simply fail and the result is ignored.
  for (const char* sfx : {"", "-wal", "-shm"}) std::remove((path + sfx).c_str());
  return ours;
}

// One thread takes and releases each lock n times with nobody else waiting, so the rates show the
// cost of an uncontended round trip and not of a hand-over between processes.
void lockRoundTrips(const std::string& dir, int n, double* oursPerSec, double* flockPerSec) {
  gtex* g = nullptr;
  gtex::CreateGtex(&g, u"Global\\ZrmDbBenchLock");
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    g->Lock(2);
    g->Unlock();
  }
  *oursPerSec = n / since(t0);
  gtex::DestroyGtex(g);
  const std::string path = dir + "/bench.lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
  t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    ::flock(fd, LOCK_EX);
    ::flock(fd, LOCK_UN);
  }
  *flockPerSec = n / since(t0);
  ::close(fd);
  std::remove(path.c_str());
}

// Unlinks the shared memory objects whose names start with the run's prefix. rfind with position 0
// tests just the start of the name, and shm_unlink wants the leading slash that the directory
// listing lacks.
void removeSharedObjects(const std::string& prefix) {
  DIR* d = ::opendir("/dev/shm");
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n.rfind(prefix, 0) == 0) ::shm_unlink(("/" + n).c_str());
  }
  ::closedir(d);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  std::string base = argc > 2 ? argv[2] : "";
  // An empty argument or an empty environment variable counts as not given, so the search moves on
  // to the next choice and ends at /tmp.
  if (base.empty()) {
    const char* b = std::getenv("BENCH_DIR");
    if (b == nullptr || *b == 0) b = std::getenv("TMPDIR");
    base = b != nullptr && *b != 0 ? b : "/tmp";
  }
  const std::string dir = base + "/bench_zrmdb." + std::to_string(getpid());
  ::mkdir(dir.c_str(), 0700);
  psThreadInit(1);
  // The process id keeps runs at the same time apart, and the closing underscore ends the number:
  // the prefix "qelbench12_" does not match the objects of process 123. removeSharedObjects uses
  // the same prefix at the end.
  const std::string ns = "qelbench" + std::to_string(getpid()) + "_";
  host::setObjectNamespace(ns);
  // The table is passed on by address and lives in main, so it outlasts the databases opened
  // below. It must be in place before fileSpaceAndPolicy, the first user of the Q: path.
  host::VolumeTable table;
  table.setDrive(u'Q', dir);
  host::setVolumes(&table);
  fileSpaceAndPolicy();
  const std::vector<Version> vs = makeVersions(n);

  const Rates ours = runOurs(vs, dir);
  const Rates sq = runStore<Sqlite>(vs, dir + "/objects.sqlite", walkSqlite);
  // Each store's files go before the next store runs, so the stores do not take up disk space at
  // the same time.
  for (const char* sfx : {"", "-wal", "-shm"}) std::remove((dir + "/objects.sqlite" + sfx).c_str());
#if QEL_BENCH_HAVE_LMDB
  const Rates lm = runStore<Lmdb>(vs, dir + "/objects.lmdb", walkLmdb);
  std::remove((dir + "/objects.lmdb").c_str());
  std::remove((dir + "/objects.lmdb-lock").c_str());
#endif
  double sqEnforce = 0;
  const double oursEnforce = runEnforcer(dir, &sqEnforce);
  double gtexRate = 0, flockRate = 0;
  lockRoundTrips(dir, 2000, &gtexRate, &flockRate);

  std::printf("%zu versions (%zu objects, 5 each), 2,599-byte records, a commit every 40 versions\n", n,
              n / 5);
  std::printf("%-18s %14s %14s %10s\n", "", "insert/s", "walk/s", "walked");
  std::printf("%-18s %14.0f %14.0f %10zu\n", "objects database", ours.insert, ours.walk, ours.walked);
  std::printf("%-18s %14.0f %14.0f %10zu\n", "SQLite (WAL)", sq.insert, sq.walk, sq.walked);
#if QEL_BENCH_HAVE_LMDB
  std::printf("%-18s %14.0f %14.0f %10zu\n", "LMDB", lm.insert, lm.walk, lm.walked);
#else
  std::printf("%-18s not built: LMDB (Debian liblmdb-dev) was not installed at build time\n", "LMDB");
#endif
  std::printf("ratio to SQLite: insert %.2f (target >= 0.5), walk %.2f (target >= 1.0)\n",
              ours.insert / sq.insert, ours.walk / sq.walk);
#if QEL_BENCH_HAVE_LMDB
  std::printf("ratio to LMDB:   insert %.2f, walk %.2f\n", ours.insert / lm.insert, ours.walk / lm.walk);
#endif
  // These are times and not rates, so the ratio is SQLite's time over ours. Above 1 still means
  // ours is faster: 20 ms against 10 ms gives 2.00.
  std::printf("policy enforcer, 1,000 versions (250 objects trimmed to 2): %.1f ms; the same deletes "
              "in SQLite %.1f ms; ratio %.2f\n",
              oursEnforce * 1000, sqEnforce * 1000, sqEnforce / oursEnforce);
  std::printf("gtex lock and unlock: %.0f/s; flock(2): %.0f/s; ratio %.4f\n", gtexRate, flockRate,
              gtexRate / flockRate);
  removeSharedObjects(ns);
  std::string cmd = "rm -rf '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
  // The exit status checks that our walk and SQLite's each found as many versions as were
  // inserted. Missing a speed target does not change it, and neither does the LMDB count.
  const bool ok = ours.walked == n && sq.walked == n;
  return ok ? 0 : 1;
}
