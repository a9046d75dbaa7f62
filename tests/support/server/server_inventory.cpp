/*
 * Keeps a server's records in an SQLite database: nodes, file spaces, backup versions, archive
 * copies, access rules, events and restartable restores, while the stored data lies in a content
 * store that the rows name. Changes that belong to a client transaction pass through commit, which
 * queues them; one waiting thread takes the whole queue to commitBatch, and applyOne runs each
 * transaction's operations, group links and expiry under a savepoint. Content is retained or
 * released only after the database commit. m_ guards the writing connection, readLock_ the reading
 * one and queueLock_ the queue; where two nest, m_ is taken first. open must succeed before the
 * records can be used.
 */
#include "server_inventory.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "common/nls/dates.h"
#include "common/string/utf_convert.h"
#include "host/file_system.h"
#include "server_verb_format.h"
#include "session/verbs/cu_backup_verbs.h"

#include "comm/crypt/crypt_constants.h"
#include "comm/crypt/crypt_crypto.h"

namespace qelserver {

namespace {

// Run at each open, after the upgrade steps. IF NOT EXISTS leaves a table that is already there as
// it is, so a column added here alone does not reach an older inventory: it needs an ALTER step in
// open and a higher kSchemaVersion too. The ON DELETE CASCADE clauses work only because open turns
// foreign_keys on. Times are in microseconds. In versions, state is 1 for active and 2 for
// inactive, and leader is a yes/no mark, whereas leader in group_members is a version's id.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS nodes("
    " name TEXT PRIMARY KEY, auth INTEGER NOT NULL, key_des BLOB NOT NULL,"
    " key_aes BLOB NOT NULL, contact TEXT, registered INTEGER NOT NULL DEFAULT 0,"
    " last_access BLOB, sign_ons INTEGER NOT NULL DEFAULT 0,"
    " expired INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS filespaces("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, node TEXT NOT NULL REFERENCES nodes(name),"
    " name TEXT NOT NULL, type TEXT NOT NULL DEFAULT '', info BLOB,"
    " delimiter INTEGER NOT NULL DEFAULT 0, code_page INTEGER NOT NULL DEFAULT 0,"
    " occupancy INTEGER NOT NULL DEFAULT 0, capacity INTEGER NOT NULL DEFAULT 0,"
    " max_path INTEGER NOT NULL DEFAULT 0, object_count INTEGER NOT NULL DEFAULT 0,"
    " back_start BLOB, back_complete BLOB, incr_image BLOB, UNIQUE(node, name));"
    "CREATE TABLE IF NOT EXISTS objects("
    " id INTEGER PRIMARY KEY,"
    " filespace INTEGER NOT NULL REFERENCES filespaces(id) ON DELETE CASCADE,"
    " hl TEXT NOT NULL, ll TEXT NOT NULL, type INTEGER NOT NULL,"
    " UNIQUE(filespace, hl, ll, type));"
    "CREATE TABLE IF NOT EXISTS versions("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " object INTEGER NOT NULL REFERENCES objects(id) ON DELETE CASCADE,"
    " state INTEGER NOT NULL, inserted INTEGER NOT NULL, deactivated INTEGER,"
    " mgmt_class INTEGER NOT NULL, copy_group INTEGER NOT NULL,"
    " owner TEXT NOT NULL DEFAULT '', attributes BLOB,"
    " size_estimate INTEGER NOT NULL DEFAULT 0, size INTEGER NOT NULL DEFAULT 0,"
    " content TEXT NOT NULL DEFAULT '', sealed_key BLOB,"
    " leader INTEGER NOT NULL DEFAULT 0, group_type INTEGER NOT NULL DEFAULT 0,"
    " token BLOB, base INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS group_members("
    " leader INTEGER NOT NULL REFERENCES versions(id) ON DELETE CASCADE,"
    " member INTEGER NOT NULL REFERENCES versions(id) ON DELETE CASCADE,"
    " type INTEGER NOT NULL, PRIMARY KEY(leader, member));"
    "CREATE TABLE IF NOT EXISTS rules("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, node TEXT NOT NULL REFERENCES nodes(name),"
    " repository INTEGER NOT NULL, agent TEXT NOT NULL, owner TEXT NOT NULL,"
    " fs INTEGER NOT NULL, hl TEXT NOT NULL, ll TEXT NOT NULL, code_page INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS archives("
    " id INTEGER PRIMARY KEY,"
    " filespace INTEGER NOT NULL REFERENCES filespaces(id) ON DELETE CASCADE,"
    " hl TEXT NOT NULL, ll TEXT NOT NULL, type INTEGER NOT NULL,"
    " inserted INTEGER NOT NULL, expires INTEGER NOT NULL,"
    " mgmt_class INTEGER NOT NULL, copy_group INTEGER NOT NULL,"
    " owner TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '', attributes BLOB,"
    " size_estimate INTEGER NOT NULL DEFAULT 0, size INTEGER NOT NULL DEFAULT 0,"
    " content TEXT NOT NULL DEFAULT '', sealed_key BLOB,"
    " event_based INTEGER NOT NULL DEFAULT 0, retention_initiated INTEGER NOT NULL DEFAULT 1,"
    " held INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS events("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, node TEXT NOT NULL, received INTEGER NOT NULL,"
    " number INTEGER NOT NULL, severity INTEGER NOT NULL, inserts_count INTEGER NOT NULL,"
    " char_set INTEGER NOT NULL, inserts BLOB, text BLOB);"
    "CREATE TABLE IF NOT EXISTS restores("
    " session_num INTEGER PRIMARY KEY AUTOINCREMENT, node TEXT NOT NULL,"
    " start_time BLOB NOT NULL, fs_id INTEGER NOT NULL, obj_type INTEGER NOT NULL,"
    " owner TEXT NOT NULL, pit BLOB NOT NULL, confirms INTEGER NOT NULL, acl INTEGER NOT NULL,"
    " mount_wait INTEGER NOT NULL, top_dir INTEGER NOT NULL, max_txn INTEGER NOT NULL,"
    " min_size INTEGER NOT NULL, hl TEXT NOT NULL, ll TEXT NOT NULL, qualifier BLOB,"
    " options BLOB, in_flight INTEGER NOT NULL DEFAULT 0);"
    // What the commit path looks up: an object's versions (and the
    // deletes that cascade to them), the inactive versions by age, the
    // archive copies by file space and by expiry, a node's events.
    "CREATE INDEX IF NOT EXISTS versions_object ON versions(object, state);"
    "CREATE INDEX IF NOT EXISTS versions_inactive ON versions(state, deactivated);"
    "CREATE INDEX IF NOT EXISTS archives_filespace ON archives(filespace);"
    "CREATE INDEX IF NOT EXISTS archives_expires ON archives(expires);"
    "CREATE INDEX IF NOT EXISTS events_node ON events(node);"
    "CREATE INDEX IF NOT EXISTS group_members_member ON group_members(member);"
    "CREATE INDEX IF NOT EXISTS versions_base ON versions(base);"
    // A file space's objects of one type (its directories, for the
    // directory load of an incremental) without reading the others.
    "CREATE INDEX IF NOT EXISTS objects_type ON objects(filespace, type, hl);";

// What layout 5 adds to the tables of layout 4.
const char* const kLayout5Columns[] = {
    "ALTER TABLE versions ADD COLUMN sealed_key BLOB;",
    "ALTER TABLE archives ADD COLUMN sealed_key BLOB;",
    "ALTER TABLE archives ADD COLUMN event_based INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE archives ADD COLUMN retention_initiated INTEGER NOT NULL DEFAULT 1;",
    "ALTER TABLE archives ADD COLUMN held INTEGER NOT NULL DEFAULT 0;",
};

// What layout 6 adds to the versions of layout 5: the group a version
// leads.
const char* const kLayout6Columns[] = {
    "ALTER TABLE versions ADD COLUMN leader INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE versions ADD COLUMN group_type INTEGER NOT NULL DEFAULT 0;",
};

// What layout 7 adds to the versions of layout 6: the subfile relation.
const char* const kLayout7Columns[] = {
    "ALTER TABLE versions ADD COLUMN token BLOB;",
    "ALTER TABLE versions ADD COLUMN base INTEGER NOT NULL DEFAULT 0;",
};

// What layout 8 adds to the file spaces of layout 7: the image date.
const char kLayout8Column[] = "ALTER TABLE filespaces ADD COLUMN incr_image BLOB;";

// The layout of the tables above. The first stand-in laid out file spaces,
// objects and versions without filling them; an inventory of that layout
// gets those tables anew. Layout 3 adds the nodes' expired mark, layout 4
// the archives and events tables (created beside what layout 3 holds),
// layout 5 the sealed keys, the archive copies' retention marks and the
// restores table (columns added to what layout 4 holds), layout 6 the
// groups (the leader columns of versions and the group_members table),
// layout 7 the subfile bases and their deltas (token and base of versions),
// layout 8 the file spaces' image date.
constexpr int kSchemaVersion = 8;
// Children go before parents, since versions refers to objects and objects to filespaces while
// foreign keys are enforced. A fresh file has user_version 0 and runs this too; IF EXISTS makes it
// do nothing there.
const char kDropOldTables[] =
    "DROP TABLE IF EXISTS versions; DROP TABLE IF EXISTS objects;"
    " DROP TABLE IF EXISTS filespaces;";

// 86,400,000,000, which does not fit in 32 bits, so the product with a number of days has to be
// made in int64_t. Thirty days are 2,592,000,000,000.
constexpr int64_t kMicrosPerDay = 86400LL * 1000 * 1000;

// Prepared statements are kept per database and used again: preparing one
// (parsing and planning its SQL) cost more than running most of them, the
// largest part of a commit. A statement comes back reset with its bindings
// cleared; several of one text may be in use at once. drop() finalises a
// database's statements before it is closed.
class StatementCache {
 public:
  // One cache serves the process, shared by all Inventory objects; the database handle in the key
  // keeps their statements apart.
  static StatementCache& instance() {
    static StatementCache* cache = new StatementCache;  // outlives every database
    return *cache;
  }
  // Null means that none is idle and the caller prepares its own. A statement found is removed
  // from the list, so its taker is the sole user until give. The key is the exact SQL text: two
  // spellings of one query are kept as two statements.
  sqlite3_stmt* take(sqlite3* db, const std::string& sql) {
    std::lock_guard<std::mutex> g(m_);
    auto d = idle_.find(db);
    if (d == idle_.end()) return nullptr;
    auto s = d->second.find(sql);
    if (s == d->second.end() || s->second.empty()) return nullptr;
    sqlite3_stmt* st = s->second.back();
    s->second.pop_back();
    return st;
  }
  // The reset comes first because a statement left in the middle of its rows would keep its read
  // open on the connection. Clearing the bindings matters as well: the inserts bind the sealed key
  // and the token only when there is one, and a binding left over would give a version the key of
  // an earlier one. Both are done before the lock is taken, while the statement still belongs to
  // the caller alone.
  void give(sqlite3* db, const std::string& sql, sqlite3_stmt* st) {
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    std::lock_guard<std::mutex> g(m_);
    idle_[db][sql].push_back(st);
  }
  // To be called when no Statement on this database is alive: one given back later would be filed
  // under a handle that is closed.
  void drop(sqlite3* db) {
    std::lock_guard<std::mutex> g(m_);
    auto d = idle_.find(db);
    if (d == idle_.end()) return;
    for (auto& texts : d->second)
      for (sqlite3_stmt* st : texts.second) sqlite3_finalize(st);
    // The entry itself has to go, since a database opened later may get the same address and would
    // then be handed finalised statements.
    idle_.erase(d);
  }

 private:
  std::mutex m_;
  // Database, then SQL text, then a stack of idle statements. A stack grows to the largest number
  // of statements of its text that were in use at the same time; entries leave it by take and
  // drop.
  std::map<sqlite3*, std::unordered_map<std::string, std::vector<sqlite3_stmt*>>> idle_;
};

// A prepared statement (from the cache where one is idle), given back to
// the cache on every path.
class Statement {
 public:
  // The text is copied because callers pass the c_str() of a temporary string, which is gone
  // before the destructor needs the text as the cache key. A failed prepare is not reported here:
  // ok() has to be asked before the first bind.
  Statement(sqlite3* db, const char* sql) : db_(db), sql_(sql) {
    st_ = StatementCache::instance().take(db, sql_);
    rc_ = st_ != nullptr ? SQLITE_OK : sqlite3_prepare_v2(db, sql, -1, &st_, nullptr);
  }
  // Runs at the end of the scope, which is why callers put statements into blocks of their own: a
  // query must be over before the next step changes what it reads. A statement that failed to
  // prepare is not kept.
  ~Statement() {
    if (rc_ == SQLITE_OK && st_ != nullptr) StatementCache::instance().give(db_, sql_, st_);
    else sqlite3_finalize(st_);
  }
  // A copy would give the same statement to the cache twice, and two users would then step it at
  // once.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return rc_ == SQLITE_OK; }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may end before step().
  // Parameters count from 1, while the columns read by col() and its kin count from 0.
  void text(int i, const std::string& s) {
    sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  // Copied like text. An empty std::string still has a data pointer and is stored as a blob of
  // length zero, not as NULL; colBlob gives an empty string for either. Where a column should stay
  // NULL, the caller leaves the parameter unbound.
  void blob(int i, const void* p, size_t n) {
    sqlite3_bind_blob(st_, i, p, static_cast<int>(n), SQLITE_TRANSIENT);
  }
  // SQLite's integers are signed. Callers cast uint64_t values on the way in and back on the way
  // out, which keeps the bits.
  void integer(int i, int64_t v) { sqlite3_bind_int64(st_, i, v); }
  void text16(int i, const std::u16string& s) { text(i, toUtf8(s)); }
  int step() { return sqlite3_step(st_); }
  int64_t col(int c) { return sqlite3_column_int64(st_, c); }
  // NULL reads as an empty string. The text is taken up to its terminator.
  std::string colText(int c) {
    const unsigned char* t = sqlite3_column_text(st_, c);
    return t != nullptr ? reinterpret_cast<const char*>(t) : "";
  }
  // The pointer is asked for before the length, the order SQLite wants, since fetching the blob
  // may convert the value. A blob of length zero comes back as a null pointer, hence the double
  // test.
  std::string colBlob(int c) {
    const void* p = sqlite3_column_blob(st_, c);
    const int n = sqlite3_column_bytes(st_, c);
    return p != nullptr && n > 0 ? std::string(static_cast<const char*>(p), n) : std::string();
  }
  // For copyBlob and for resets in loops. The statement stays this object's: it must not be
  // finalised through the pointer.
  sqlite3_stmt* get() { return st_; }

 private:
  sqlite3* db_;
  std::string sql_;
  sqlite3_stmt* st_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

// Closes the database with its kept statements.
void closeDatabase(sqlite3* db) {
  // This order is needed: sqlite3_close refuses a connection that still has statements. A null
  // handle, as a failed open may leave, passes through both calls without effect.
  StatementCache::instance().drop(db);
  sqlite3_close(db);
}

// The table name is put into the SQL text and so has to be a constant of this code; the column is
// bound. A query that cannot be prepared counts as "no such column": the caller then tries the
// ALTER, and that reports the failure.
bool hasColumn(sqlite3* db, const char* table, const char* column) {
  Statement st(db, (std::string("SELECT 1 FROM pragma_table_info('") + table + "') WHERE name = ?1").c_str());
  if (!st.ok()) return false;
  st.text(1, column);
  return st.step() == SQLITE_ROW;
}

// Fills exactly n bytes whatever the row holds: a shorter blob is padded with zeros, a longer one
// is cut, NULL gives zeros alone. A node that has not signed on yet, with last_access NULL, thus
// reads as a date of seven zero bytes.
void copyBlob(sqlite3_stmt* st, int col, uint8_t* out, size_t n) {
  const void* p = sqlite3_column_blob(st, col);
  const int len = sqlite3_column_bytes(st, col);
  std::memset(out, 0, n);
  if (p != nullptr && len > 0) std::memcpy(out, p, static_cast<size_t>(len) < n ? len : n);
}

}  // namespace

// close() copes with an inventory that was never opened or is closed already, so an explicit close
// before this does no harm.
Inventory::~Inventory() { close(); }

// Picks the connection for a query and holds its lock for as long as the object lives: the reader
// when there is one, else the writer's connection. db is null when the inventory is not open,
// which the callers test.
Inventory::QueryConnection::QueryConnection(Inventory* inv) {
  std::unique_lock<std::mutex> r(inv->readLock_);
  if (inv->reader_ != nullptr) {
    // The lock moves into the member; left in the local it would be released on return, and
    // close() could take the connection away in the middle of a query.
    lock = std::move(r);
    db = inv->reader_;
    return;
  }
  // readLock_ has to be free before m_ is taken. open and close take m_ first and readLock_
  // second, so waiting for m_ with readLock_ held could deadlock with them.
  r.unlock();
  lock = std::unique_lock<std::mutex>(inv->m_);
  db = inv->db_;
}

// Gives 0 or an error code. On an inventory that is open it returns 0 and ignores the directory.
// The steps build on each other: file mode, connection settings, upgrade, secret, content store,
// reader. A failure up to the content store closes the database and puts db_ back to null, so that
// open can be tried again.
int Inventory::open(const std::string& dir) {
  std::lock_guard<std::mutex> g(m_);
  if (db_ != nullptr) return 0;
  const std::string path = dir + "/" + kInventoryFileName;
  // The nodes' keys are secrets: the file is the owner's alone from its
  // first byte (SQLite gives its log and shared-memory files the same mode),
  // and one a looser mode left behind is closed up.
  {
    std::unique_ptr<host::File> f;
    if (host::fileSystem().open(path, host::kOpenReadWrite | host::kOpenCreate, 0600, &f) != 0)
      return SQLITE_CANTOPEN;
    struct stat st {};
    // 077 picks the permission bits of group and others. Mode 0644 leaves 044 and is changed to
    // 0600; mode 0600 leaves 0 and needs no call.
    if (f->stat(&st) != 0 || ((st.st_mode & 077) != 0 && host::fileSystem().chmod(path, 0600) != 0))
      return SQLITE_CANTOPEN;
    f->close();
  }
  // A failed open can still leave a handle in db_, so the error path below closes it as well.
  int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                   SQLITE_OPEN_FULLMUTEX, nullptr);
  // Write-ahead logging with a sync at every commit: a commit that was
  // answered survives a crash, and one batch of commits costs one sync.
  if (rc == SQLITE_OK)
    rc = exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;");
  // user_version is a number SQLite keeps in the file's header, 0 in a new file. Thus 0 stands for
  // a fresh database here, and the steps below tell old layouts apart by it.
  int version = 0;
  if (rc == SQLITE_OK) {
    Statement st(db_, "PRAGMA user_version");
    // The statement ends with this block, so no read is open when the upgrade begins its
    // transaction.
    version = st.step() == SQLITE_ROW ? static_cast<int>(st.col(0)) : 0;
  }
  // An upgrade is whole or not at all.
  const bool upgrade = rc == SQLITE_OK && version < kSchemaVersion;
  if (upgrade) rc = exec("BEGIN IMMEDIATE");
  if (rc == SQLITE_OK && version < 2) rc = exec(kDropOldTables);
  // The result is deliberately not looked at: in a fresh file there is no nodes table to alter
  // yet, and kSchema creates it below with the column.
  if (rc == SQLITE_OK && version < 3) {
    // Fails where the nodes table is new and has the column already.
    exec("ALTER TABLE nodes ADD COLUMN expired INTEGER NOT NULL DEFAULT 0;");
  }
  // For layouts 2 and 3 the archives table does not exist yet, so those ALTERs fail and are passed
  // over; kSchema makes the table complete. At layout 4 both tables are there and a failure is a
  // real one.
  if (rc == SQLITE_OK && version >= 2 && version < 5) {
    for (const char* add : kLayout5Columns) {
      // A table of layout 4 takes the column; one created below has it.
      const int a = exec(add);
      // With version 3 an error is dropped, with version 4 it ends up in rc and the whole upgrade
      // is rolled back.
      if (a != SQLITE_OK && version == 4) rc = a;
    }
  }
  if (rc == SQLITE_OK && version >= 2 && version < 6) {
    // Every layout from 2 has versions; a column it has already stays.
    const char* const columns[] = {"leader", "group_type"};
    // The names are paired by position with kLayout6Columns: entry i of one must be the column
    // that entry i of the other adds.
    for (int i = 0; i < 2 && rc == SQLITE_OK; ++i)
      if (!hasColumn(db_, "versions", columns[i])) rc = exec(kLayout6Columns[i]);
  }
  // Works like the step before and pairs its names with kLayout7Columns. An inventory of layout 2
  // runs through all these steps in turn, so a new layout needs its own step added after them.
  if (rc == SQLITE_OK && version >= 2 && version < 7) {
    const char* const columns[] = {"token", "base"};
    for (int i = 0; i < 2 && rc == SQLITE_OK; ++i)
      if (!hasColumn(db_, "versions", columns[i])) rc = exec(kLayout7Columns[i]);
  }
  if (rc == SQLITE_OK && version >= 2 && version < 8 && !hasColumn(db_, "filespaces", "incr_image"))
    rc = exec(kLayout8Column);
  // Has to follow the ALTER steps: it also creates indexes, and versions_base on versions(base)
  // could not be made on an older table before that table has the column.
  if (rc == SQLITE_OK) rc = exec(kSchema);
  if (rc == SQLITE_OK && upgrade)
    rc = exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";").c_str());
  // The comma expression runs the rollback but keeps the first error in rc. If the BEGIN itself
  // failed, the ROLLBACK finds no transaction, and its error is ignored. The new user_version is
  // part of the same transaction, so a rolled back upgrade is tried again at the next open.
  if (upgrade) rc = rc == SQLITE_OK ? exec("COMMIT") : (exec("ROLLBACK"), rc);
  if (rc == SQLITE_OK && loadSecret(dir) != 0) rc = SQLITE_CANTOPEN;
  if (rc != SQLITE_OK) {
    closeDatabase(db_);
    db_ = nullptr;
    return rc;
  }
  // Needs the tables, since it reads the content names from them, and so comes after the upgrade
  // is committed.
  if (openContent(dir + "/" + kContentDirName) != 0) {
    closeDatabase(db_);
    db_ = nullptr;
    return SQLITE_CANTOPEN;
  }
  // The queries' own connection: with the write-ahead log it reads what
  // was committed last while a commit goes in on the other.
  std::lock_guard<std::mutex> r(readLock_);
  // Opened last, when the file has its tables and its write-ahead log. A failure here is no
  // failure of open: QueryConnection then falls back to the writer's connection, and queries wait
  // for commits.
  if (sqlite3_open_v2(path.c_str(), &reader_, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    closeDatabase(reader_);
    reader_ = nullptr;  // the queries use the writer's connection
  }
  return 0;
}

// Waits for a running call on either connection, as it needs both locks. May be called again, or
// without an open: the null handles are skipped.
void Inventory::close() {
  std::lock_guard<std::mutex> g(m_);
  {
    std::lock_guard<std::mutex> r(readLock_);
    if (reader_ != nullptr) closeDatabase(reader_);
    reader_ = nullptr;
  }
  if (db_ != nullptr) closeDatabase(db_);
  content_.close();
  db_ = nullptr;
  // The key that seals the nodes' keys does not stay in memory after the inventory is closed;
  // loadSecret reads it again at the next open.
  std::memset(secret_, 0, sizeof secret_);
}

// The machine secret: kSecretFileName in the directory, owner-only, made
// once from random bytes.
int Inventory::loadSecret(const std::string& dir) {
  host::FileSystem& fs = host::fileSystem();
  const std::string path = dir + "/" + kSecretFileName;
  std::unique_ptr<host::File> f;
  // A file that opens but holds fewer bytes than the secret gives -1 and is not replaced: what was
  // sealed under the old secret could not be opened with a new one.
  if (fs.open(path, host::kOpenRead, 0, &f) == 0) {
    size_t got = 0;
    const uint32_t rc = f->read(secret_, sizeof secret_, &got);
    f->close();
    return rc == 0 && got == sizeof secret_ ? 0 : -1;
  }
  int rc = 0;
  Crypto* c = new_Crypto(CRYPT_TYPE_AES, &rc);
  if (c == nullptr) return -1;
  // The random key goes straight into secret_, which is then written out. If a later step fails,
  // open fails as well, so no key is sealed with a secret that was not stored.
  rc = c->utRandKey(secret_);
  delete_Crypto(c);
  if (rc != 0) return -1;
  // Written beside its final name and renamed when complete, so that a crash leaves either no
  // secret file or a whole one. The sync comes before the rename for the same reason: otherwise
  // the name could reach the disk before the bytes.
  const std::string temp = path + ".new";
  if (fs.open(temp, host::kOpenWrite | host::kOpenCreate | host::kOpenTruncate, 0600, &f) != 0)
    return -1;
  uint32_t w = f->writeAll(secret_, sizeof secret_);
  if (w == 0) w = f->sync();
  // The file is closed even after a failed write. The first error stays in w, and the rename
  // happens only when write, sync and close have all succeeded.
  const uint32_t closed = f->close();
  if (w == 0) w = closed;
  if (w == 0) w = fs.rename(temp, path, false);
  if (w != 0) fs.remove(temp);
  return w == 0 ? 0 : -1;
}

// AES under the machine secret, both ways.
// With the AES cipher given (one of its own when null).
static int secretCipher(const uint8_t secret[16], unsigned mode, const std::string& in,
                        std::string* out, Crypto* with = nullptr) {
  // The result is empty unless the call succeeds. As this comes before the input is read, in and
  // *out must be two different strings.
  out->clear();
  // An empty input stays empty and gives 0, so "no key" survives sealing and unsealing as "no
  // key".
  if (in.empty()) return 0;
  int rc = 0;
  Crypto* c = with != nullptr ? with : new_Crypto(CRYPT_TYPE_AES, &rc);
  if (c == nullptr) return -1;
  // The cipher may return more bytes than it is given, hence the 32 bytes of room: an input of 16
  // gets a buffer of 48. len carries the buffer's size in and the number of bytes produced out;
  // the buffer is cut to it at the end.
  std::string buf(in.size() + 32, '\0');
  uint32_t len = static_cast<uint32_t>(buf.size());
  rc = c->cipherData(mode, secret, reinterpret_cast<const uint8_t*>(in.data()),
                     static_cast<uint32_t>(in.size()), reinterpret_cast<uint8_t*>(buf.data()), &len);
  // The caller's cipher object stays the caller's; just the one made here is deleted.
  if (c != with) delete_Crypto(c);
  // A failed call may have left part of a plain key in the buffer, so it is overwritten before it
  // is freed.
  if (rc != 0 || len > buf.size()) {
    std::fill(buf.begin(), buf.end(), '\0');
    return -1;
  }
  buf.resize(len);
  *out = std::move(buf);
  return 0;
}

// Needs an open inventory, as secret_ is filled by loadSecret. The sealed form is what goes into
// the sealed_key columns.
int Inventory::sealKey(const std::string& plain, std::string* sealed) const {
  return secretCipher(secret_, CRYPT_ENCRYPT, plain, sealed);
}

// The way back from sealKey. A caller that opens many keys can pass its own AES object to save
// making one for each; an object of another cipher gives -1 before *plain is touched.
int Inventory::unsealKey(const std::string& sealed, std::string* plain, Crypto* aes) const {
  if (aes != nullptr && aes->getCryptType() != CRYPT_TYPE_AES) return -1;
  return secretCipher(secret_, 0, sealed, plain, aes);
}

// Runs on the writing connection and takes no lock: the caller must hold m_. The text may hold
// several statements; SQLite stops at the first that fails.
int Inventory::exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

// Makes both keys of a node from one password, 8 bytes for DES and 16 for AES, as a node may sign
// on with either. The outputs count only when 0 comes back. It touches no shared state, so callers
// run it before they take m_.
int Inventory::deriveKeys(const std::string& password, uint8_t keyDes[8], uint8_t keyAes[16]) {
  std::string pw = password;
  // The password is folded to upper case, so "Secret" and "SECRET" give the same keys. The cast to
  // unsigned char is needed because toupper is undefined for the negative values a char above 127
  // may have.
  for (char& c : pw) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const uint8_t kinds[2] = {CRYPT_TYPE_DES, CRYPT_TYPE_AES};
  uint8_t* outs[2] = {keyDes, keyAes};
  for (int i = 0; i < 2; ++i) {
    int rc = 0;
    Crypto* c = new_Crypto(kinds[i], &rc);
    if (c == nullptr) return rc != 0 ? rc : -1;
    uint8_t key[16] = {};
    rc = c->utEncKey(pw.c_str(), static_cast<uint32_t>(pw.size()), key);
    // Position 0 is DES, whose key is the first 8 bytes of the 16-byte work area; position 1 is
    // AES and takes all 16.
    std::memcpy(outs[i], key, i == 0 ? 8 : 16);
    delete_Crypto(c);
    if (rc != 0) return rc;
  }
  return 0;
}

// Gives 0 whether the node was added or known already. A known node keeps its password and its
// type of authentication: INSERT OR IGNORE leaves its row as it is.
int Inventory::addNodeIfNew(const std::string& name, const std::string& password, uint8_t auth) {
  uint8_t des[8], aes[16];
  int rc = deriveKeys(password, des, aes);
  if (rc != 0) return rc;
  std::lock_guard<std::mutex> g(m_);
  if (db_ == nullptr) return -1;
  Statement st(db_,
               "INSERT OR IGNORE INTO nodes(name, auth, key_des, key_aes, registered)"
               " VALUES(?1, ?2, ?3, ?4, 1)");
  if (!st.ok()) return -1;
  st.text(1, name);
  st.integer(2, auth);
  st.blob(3, des, sizeof des);
  st.blob(4, aes, sizeof aes);
  rc = st.step();
  // The keys are wiped from the stack once the statement has run; SQLite took copies when they
  // were bound.
  std::memset(des, 0, sizeof des);
  std::memset(aes, 0, sizeof aes);
  return rc == SQLITE_DONE ? 0 : rc;
}

// Gives 1 with *out filled, 0 when there is no such node, and a negative value on failure.
// SQLite's codes are positive, so they are negated to keep them apart from the 1.
int Inventory::findNode(const std::string& name, NodeRecord* out) {
  std::lock_guard<std::mutex> g(m_);
  if (db_ == nullptr) return -1;
  Statement st(db_,
               "SELECT name, auth, key_des, key_aes, last_access, sign_ons, expired FROM nodes"
               " WHERE name = ?1");
  if (!st.ok()) return -1;
  st.text(1, name);
  const int rc = st.step();
  if (rc == SQLITE_DONE) return 0;
  if (rc != SQLITE_ROW) return -rc;
  sqlite3_stmt* s = st.get();
  // No test for null is needed: the row was found by comparing this very column with a text, which
  // a NULL does not match.
  out->name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  out->auth = static_cast<uint8_t>(sqlite3_column_int(s, 1));
  copyBlob(s, 2, out->keyDes, sizeof out->keyDes);
  copyBlob(s, 3, out->keyAes, sizeof out->keyAes);
  copyBlob(s, 4, out->lastAccess, sizeof out->lastAccess);
  out->signOns = sqlite3_column_int64(s, 5);
  out->expired = sqlite3_column_int(s, 6) != 0;
  return 1;
}

// The seven date bytes are stored as they come. An unknown name changes no row and still gives 0,
// so a caller that has to know asks findNode first.
int Inventory::recordSignOn(const std::string& name, const uint8_t date[7]) {
  std::lock_guard<std::mutex> g(m_);
  if (db_ == nullptr) return -1;
  Statement st(db_, "UPDATE nodes SET sign_ons = sign_ons + 1, last_access = ?2 WHERE name = ?1");
  if (!st.ok()) return -1;
  st.text(1, name);
  st.blob(2, date, 7);
  const int rc = st.step();
  return rc == SQLITE_DONE ? 0 : rc;
}

// Replaces both keys together and clears the expired mark in the same statement, so no state is
// seen in which one key is new and the other old. An unknown name gives 0 here too.
int Inventory::setPassword(const std::string& name, const std::string& password) {
  uint8_t des[8], aes[16];
  int rc = deriveKeys(password, des, aes);
  if (rc != 0) return rc;
  std::lock_guard<std::mutex> g(m_);
  if (db_ == nullptr) return -1;
  Statement st(db_, "UPDATE nodes SET key_des = ?2, key_aes = ?3, expired = 0 WHERE name = ?1");
  if (!st.ok()) return -1;
  st.text(1, name);
  st.blob(2, des, sizeof des);
  st.blob(3, aes, sizeof aes);
  rc = st.step();
  std::memset(des, 0, sizeof des);
  std::memset(aes, 0, sizeof aes);
  return rc == SQLITE_DONE ? 0 : rc;
}

// Marks the password as expired only while the node still has this very password: both derived
// keys have to match the stored ones. A node that changed its password in the meantime is left
// alone, and 0 comes back in either case. The test and the change are one statement, so no new
// password can slip in between.
int Inventory::expireIfUnchanged(const std::string& name, const std::string& password) {
  uint8_t des[8], aes[16];
  int rc = deriveKeys(password, des, aes);
  if (rc != 0) return rc;
  std::lock_guard<std::mutex> g(m_);
  if (db_ == nullptr) return -1;
  Statement st(db_, "UPDATE nodes SET expired = 1 WHERE name = ?1 AND key_des = ?2 AND key_aes = ?3");
  if (!st.ok()) return -1;
  st.text(1, name);
  st.blob(2, des, sizeof des);
  st.blob(3, aes, sizeof aes);
  rc = st.step();
  std::memset(des, 0, sizeof des);
  std::memset(aes, 0, sizeof aes);
  return rc == SQLITE_DONE ? 0 : rc;
}

std::string toUtf8(const std::u16string& text) {
  // Three bytes a unit are always enough: a unit on its own takes at most 3, and a surrogate pair,
  // two units, takes 4 of its 6. For U+00E9, one unit, 3 bytes are reserved and 2 used.
  std::string out(text.size() * 3, '\0');
  const qsChar* src = text.data();
  auto* dst = reinterpret_cast<uint8_t*>(out.data());
  // The converter moves dst past the last byte it wrote; the string is then cut to that length.
  utf16ToUtf8(&src, text.data() + text.size(), &dst, dst + out.size());
  out.resize(static_cast<size_t>(dst - reinterpret_cast<uint8_t*>(out.data())));
  return out;
}

std::u16string fromUtf8(const std::string& text) {
  // Text has at most as many UTF-16 units as UTF-8 bytes: one to three bytes give one unit, four
  // bytes give a pair. The two bytes of U+00E9 thus get room for 2 units, and the resize leaves 1.
  std::u16string out(text.size(), u'\0');
  const auto* src = reinterpret_cast<const uint8_t*>(text.data());
  qsChar* dst = out.data();
  utf8ToUtf16(&src, src + text.size(), &dst, out.data() + out.size());
  out.resize(static_cast<size_t>(dst - out.data()));
  return out;
}

namespace {

// readFileSpace takes the columns by position, so a change to this list has to be made there as
// well. Callers append their WHERE clause; the space at the end keeps the two parts apart.
const char kFileSpaceColumns[] =
    "SELECT id, name, type, info, delimiter, code_page, occupancy, capacity, max_path,"
    " object_count, back_start, back_complete, incr_image FROM filespaces ";

// The statement must stand on a row of kFileSpaceColumns. The three dates are NULL until an update
// sets them and then read as seven zero bytes.
void readFileSpace(Statement& st, FileSpaceRecord* f) {
  f->id = static_cast<uint32_t>(st.col(0));
  f->name = fromUtf8(st.colText(1));
  f->type = fromUtf8(st.colText(2));
  f->info = st.colBlob(3);
  f->delimiter = static_cast<uint8_t>(st.col(4));
  f->codePage = static_cast<uint16_t>(st.col(5));
  f->occupancy = static_cast<uint64_t>(st.col(6));
  f->capacity = static_cast<uint64_t>(st.col(7));
  f->maxPathLength = static_cast<uint32_t>(st.col(8));
  f->objectCount = static_cast<uint32_t>(st.col(9));
  copyBlob(st.get(), 10, f->backStart, 7);
  copyBlob(st.get(), 11, f->backComplete, 7);
  copyBlob(st.get(), 12, f->incrImage, 7);
}

}  // namespace

int Inventory::listFileSpaces(const std::string& node, std::vector<FileSpaceRecord>* out) {
  // Declared before the statement on purpose: locals end in reverse order, so the statement goes
  // back to the cache while the connection's lock is still held.
  QueryConnection c(this);
  if (c.db == nullptr) return -1;
  Statement st(c.db, (std::string(kFileSpaceColumns) + "WHERE node = ?1 ORDER BY id").c_str());
  if (!st.ok()) return -1;
  st.text(1, node);
  // The list is replaced, not added to. After a failure it may hold the rows read up to then, so
  // it counts only when 0 comes back.
  out->clear();
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    out->emplace_back();
    readFileSpace(st, &out->back());
  }
  return rc == SQLITE_DONE ? 0 : -rc;
}

// Looks for the id among the node's own file spaces; an id that belongs to another node gives 0
// like one that does not exist. *out is written only with a result of 1. It takes m_ itself and so
// must not be called with m_ held.
int Inventory::findFileSpace(const std::string& node, uint32_t fsID, FileSpaceRecord* out) {
  std::lock_guard<std::mutex> g(m_);
  if (db_ == nullptr) return -1;
  Statement st(db_, (std::string(kFileSpaceColumns) + "WHERE node = ?1 AND id = ?2").c_str());
  if (!st.ok()) return -1;
  st.text(1, node);
  st.integer(2, fsID);
  const int rc = st.step();
  if (rc == SQLITE_ROW) readFileSpace(st, out);
  return rc == SQLITE_ROW ? 1 : rc == SQLITE_DONE ? 0 : -rc;
}

// Makes a file space under an id that the caller chooses, with the values of like when given, else
// with a name such as "fsID 7". Gives 1 with the record, or -1.
int Inventory::adoptFileSpace(const std::string& node, uint32_t fsID, const FileSpaceRecord* like,
                              FileSpaceRecord* out) {
  {
    std::lock_guard<std::mutex> g(m_);
    if (db_ == nullptr) return -1;
    Statement st(db_, "INSERT OR IGNORE INTO filespaces(id, node, name, type, delimiter, code_page, info,"
                      " occupancy, capacity) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    if (!st.ok()) return -1;
    st.integer(1, fsID);
    st.text(2, node);
    if (like != nullptr) st.text16(3, like->name);
    else st.text(3, "fsID " + std::to_string(fsID));
    st.text16(4, like != nullptr ? like->type : u"");
    st.integer(5, like != nullptr ? like->delimiter : 0);
    st.integer(6, like != nullptr ? like->codePage : 0);
    const std::string info = like != nullptr ? like->info : std::string();
    st.blob(7, info.data(), info.size());
    st.integer(8, like != nullptr ? static_cast<int64_t>(like->occupancy) : 0);
    st.integer(9, like != nullptr ? static_cast<int64_t>(like->capacity) : 0);
    // An id or a name already taken makes the insert do nothing, without an error. What the
    // database then holds is settled by the look-up below.
    if (st.step() != SQLITE_DONE) return -1;
  }
  // Runs after the block has released m_, which findFileSpace takes again. When the id was already
  // this node's, its existing record comes back with its old values; when it belongs to another
  // node, or the name stands under another id, nothing is found and the answer is -1.
  const int rc = findFileSpace(node, fsID, out);
  return rc == 1 ? 1 : -1;
}

int Inventory::peekFileSpace(const std::string& dir, const std::string& node, uint32_t fsID,
                             FileSpaceRecord* out) {
  sqlite3* db = nullptr;
  const std::string path = dir + "/" + kInventoryFileName;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  int found = -1;
  if (rc == SQLITE_OK) {
    // Waits up to 5 seconds when another connection has the database locked; without this a busy
    // moment would be reported as a failure at once.
    sqlite3_busy_timeout(db, 5000);
    Statement st(db, (std::string(kFileSpaceColumns) + "WHERE node = ?1 AND id = ?2").c_str());
    if (st.ok()) {
      st.text(1, node);
      st.integer(2, fsID);
      rc = st.step();
      if (rc == SQLITE_ROW) readFileSpace(st, out);
      found = rc == SQLITE_ROW ? 1 : rc == SQLITE_DONE ? 0 : -1;
    }
  }
  sqlite3_close(db);
  return found;
}

// Names are compared exactly, capitals included. The table's UNIQUE(node, name) makes one row the
// most there can be. Gives 1, 0 or a negative code, as findFileSpace does.
int Inventory::findFileSpaceByName(const std::string& node, const std::u16string& name,
                                   FileSpaceRecord* out) {
  std::lock_guard<std::mutex> g(m_);
  if (db_ == nullptr) return -1;
  Statement st(db_, (std::string(kFileSpaceColumns) + "WHERE node = ?1 AND name = ?2").c_str());
  if (!st.ok()) return -1;
  st.text(1, node);
  st.text16(2, name);
  const int rc = st.step();
  if (rc == SQLITE_ROW) readFileSpace(st, out);
  return rc == SQLITE_ROW ? 1 : rc == SQLITE_DONE ? 0 : -rc;
}

// The rules the node has made, in the order they were added. The record's node field is not this
// node: it comes from the agent column, which apply filled from the rule's own node.
int Inventory::listRules(const std::string& node, std::vector<vscuAuthRule>* out) {
  std::lock_guard<std::mutex> g(m_);
  if (db_ == nullptr) return -1;
  Statement st(db_,
               "SELECT id, repository, agent, owner, fs, hl, ll, code_page FROM rules"
               " WHERE node = ?1 ORDER BY id");
  if (!st.ok()) return -1;
  st.text(1, node);
  out->clear();
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    vscuAuthRule r;
    r.ruleNum = static_cast<uint32_t>(st.col(0));
    r.repository = static_cast<uint8_t>(st.col(1));
    r.node = fromUtf8(st.colText(2));
    r.owner = fromUtf8(st.colText(3));
    r.fsID = static_cast<uint32_t>(st.col(4));
    r.hl = fromUtf8(st.colText(5));
    r.ll = fromUtf8(st.colText(6));
    r.codePage = static_cast<uint16_t>(st.col(7));
    out->push_back(std::move(r));
  }
  return rc == SQLITE_DONE ? 0 : -rc;
}

namespace {

// Ends in an open WHERE, so that callers add conditions with AND and number their parameters from
// ?2. The join down to filespaces is what ties a version to its node: versions and objects do not
// name one. readVersion takes the columns by position.
const char kVersionColumns[] =
    "SELECT v.id, o.filespace, o.type, o.hl, o.ll, v.owner, v.state, v.inserted,"
    " v.deactivated, v.mgmt_class, v.copy_group, v.attributes, v.size_estimate,"
    " v.size, v.content, v.sealed_key, v.leader, v.group_type, v.token, v.base"
    " FROM versions v JOIN objects o ON v.object = o.id"
    " JOIN filespaces f ON o.filespace = f.id WHERE f.node = ?1 ";

// Leaves the record's groups alone; attachGroups or findVersion adds them. deactivated is NULL for
// a version that has been active since its insert and reads as 0.
void readVersion(Statement& st, VersionRecord* v) {
  v->id = static_cast<uint64_t>(st.col(0));
  v->fsID = static_cast<uint32_t>(st.col(1));
  v->objType = static_cast<uint8_t>(st.col(2));
  v->hl = fromUtf8(st.colText(3));
  v->ll = fromUtf8(st.colText(4));
  v->owner = fromUtf8(st.colText(5));
  v->state = static_cast<uint8_t>(st.col(6));
  v->inserted = st.col(7);
  v->deactivated = st.col(8);
  v->mgmtClass = static_cast<uint32_t>(st.col(9));
  v->copyGroup = static_cast<uint32_t>(st.col(10));
  v->objInfo = st.colBlob(11);
  v->sizeEstimate = static_cast<uint64_t>(st.col(12));
  v->size = static_cast<uint64_t>(st.col(13));
  v->content = st.colText(14);
  v->sealedKey = st.colBlob(15);
  v->leader = st.col(16) != 0;
  v->groupType = static_cast<uint8_t>(st.col(17));
  v->token = st.colBlob(18);
  v->base = static_cast<uint64_t>(st.col(19));
}

}  // namespace

// Finds the version a subfile delta can build on: of the same file (type 1), stored whole (base 0)
// and with the same token; of several, the newest. An inactive version qualifies too. The node is
// not checked, so the caller must know that fsID is its own. Gives 1 with *id set, 0 when there is
// none, -1 on failure.
int Inventory::findBase(uint32_t fsID, const std::u16string& hl, const std::u16string& ll,
                        const std::string& token, uint64_t* id) {
  std::lock_guard<std::mutex> g(m_);
  if (db_ == nullptr) return -1;
  Statement st(db_,
               "SELECT v.id FROM versions v JOIN objects o ON v.object = o.id"
               " WHERE o.filespace = ?1 AND o.hl = ?2 AND o.ll = ?3 AND o.type = 1"
               " AND v.base = 0 AND v.token = ?4 ORDER BY v.id DESC LIMIT 1");
  if (!st.ok()) return -1;
  st.integer(1, fsID);
  st.text16(2, hl);
  st.text16(3, ll);
  st.blob(4, token.data(), token.size());
  const int rc = st.step();
  if (rc == SQLITE_ROW) {
    *id = static_cast<uint64_t>(st.col(0));
    return 1;
  }
  return rc == SQLITE_DONE ? 0 : -1;
}

namespace {

// Which of the node's versions a listing takes: all, or those of one file
// space (?2), or of one high-level name in it (?3).
struct VersionFilter {
  // A null pointer means "do not filter by this". The filter keeps pointers, not values, so what
  // they point at must outlive it. listVersionsIn fills the fields by position: their order is
  // part of the contract.
  const uint32_t* fsID = nullptr;
  const std::u16string* hl = nullptr;
  const std::u16string* ll = nullptr;
  const uint8_t* state = nullptr;
  const uint8_t* type = nullptr;
  // The state is no way into the versions (+): a state's versions are
  // most of them, an object's a few.
  std::string sql() const {
    // Parameter numbers are fixed per field, so leaving one out makes a gap but moves none: file
    // space and state alone give "AND o.filespace = ?2 AND +v.state = ?5".
    return std::string(fsID != nullptr ? "AND o.filespace = ?2 " : "") + (hl != nullptr ? "AND o.hl = ?3 " : "") +
           (ll != nullptr ? "AND o.ll = ?4 " : "") + (state != nullptr ? "AND +v.state = ?5 " : "") +
           (type != nullptr ? "AND o.type = ?6 " : "");
  }
  // Has to name the same fields under the same numbers as sql(). A parameter in the text that is
  // not bound would be NULL, and the query would then find nothing.
  void bind(Statement& st) const {
    if (fsID != nullptr) st.integer(2, *fsID);
    if (hl != nullptr) st.text16(3, *hl);
    if (ll != nullptr) st.text16(4, *ll);
    if (state != nullptr) st.integer(5, *state);
    if (type != nullptr) st.integer(6, *type);
  }
};

// Whether any version is a member of a group.
bool anyGroupMember(sqlite3* db) {
  // A failure counts as yes: attachGroups then runs and reports the error, where a no would drop
  // the groups without a word.
  Statement st(db, "SELECT 1 FROM group_members LIMIT 1");
  return !st.ok() || st.step() != SQLITE_DONE;
}

// The groups of the node's versions (those the filter takes), attached to
// the records (by id).
int attachGroups(sqlite3* db, const std::string& node, const VersionFilter& filter,
                 std::vector<VersionRecord>* versions) {
  // The filter is the one that selected the versions, so the rows read here belong to the records
  // in the list. The records must be in ascending order of id.
  Statement st(db,
               ("SELECT g.member, g.leader, g.type FROM group_members g"
                " JOIN versions v ON g.member = v.id JOIN objects o ON v.object = o.id"
                " JOIN filespaces f ON o.filespace = f.id WHERE f.node = ?1 " +
                filter.sql() + "ORDER BY g.member, g.leader")
                   .c_str());
  if (!st.ok()) return -1;
  st.text(1, node);
  filter.bind(st);
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    const auto member = static_cast<uint64_t>(st.col(0));
    // A binary search by id; on a list in another order it would miss records. A member without a
    // record in the list is passed over.
    auto it = std::lower_bound(versions->begin(), versions->end(), member,
                               [](const VersionRecord& r, uint64_t id) { return r.id < id; });
    if (it != versions->end() && it->id == member)
      it->groups.emplace_back(static_cast<uint64_t>(st.col(1)), static_cast<uint8_t>(st.col(2)));
  }
  return rc == SQLITE_DONE ? 0 : -rc;
}

// Like kVersionColumns: an open WHERE with the node as ?1, and an order of columns that
// readArchive depends on. An archive copy names its file space itself, so no objects table comes
// in between.
const char kArchiveColumns[] =
    "SELECT a.id, a.filespace, a.type, a.hl, a.ll, a.owner, a.description, a.inserted,"
    " a.expires, a.mgmt_class, a.copy_group, a.attributes, a.size_estimate, a.size,"
    " a.content, a.sealed_key, a.event_based, a.retention_initiated, a.held"
    " FROM archives a JOIN filespaces f ON a.filespace = f.id WHERE f.node = ?1 ";

// An expires of 0 together with eventBased and no retentionInitiated means that the copy's days
// have not begun, not that it is over.
void readArchive(Statement& st, ArchiveRecord* a) {
  a->id = static_cast<uint64_t>(st.col(0));
  a->fsID = static_cast<uint32_t>(st.col(1));
  a->objType = static_cast<uint8_t>(st.col(2));
  a->hl = fromUtf8(st.colText(3));
  a->ll = fromUtf8(st.colText(4));
  a->owner = fromUtf8(st.colText(5));
  a->descr = fromUtf8(st.colText(6));
  a->inserted = st.col(7);
  a->expires = st.col(8);
  a->mgmtClass = static_cast<uint32_t>(st.col(9));
  a->copyGroup = static_cast<uint32_t>(st.col(10));
  a->objInfo = st.colBlob(11);
  a->sizeEstimate = static_cast<uint64_t>(st.col(12));
  a->size = static_cast<uint64_t>(st.col(13));
  a->content = st.colText(14);
  a->sealedKey = st.colBlob(15);
  a->eventBased = st.col(16) != 0;
  a->retentionInitiated = st.col(17) != 0;
  a->held = st.col(18) != 0;
}

// Every row of the node's query (the id bound as ?2 when given), read by
// the reader: 0, or a negative SQLite code.
template <typename Record, typename Reader>
int listOf(sqlite3* db, const std::string& sql, const std::string& node, const uint64_t* id,
           Reader read, std::vector<Record>* out) {
  // The query's text must use ?2 exactly when an id is passed. The list is cleared once the
  // statement has been prepared, so with -1 from a bad statement it is unchanged.
  Statement st(db, sql.c_str());
  if (!st.ok()) return -1;
  st.text(1, node);
  if (id != nullptr) st.integer(2, static_cast<int64_t>(*id));
  out->clear();
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    out->emplace_back();
    read(st, &out->back());
  }
  return rc == SQLITE_DONE ? 0 : -rc;
}

}  // namespace

// ORDER BY v.id is needed beyond the caller's convenience: attachGroups searches the list by id.
// Both reads run under one hold of m_, so no commit of this inventory falls between them.
int Inventory::listVersions(const std::string& node, std::vector<VersionRecord>* out) {
  std::lock_guard<std::mutex> g(m_);
  if (db_ == nullptr) return -1;
  const int rc =
      listOf(db_, std::string(kVersionColumns) + "ORDER BY v.id", node, nullptr, readVersion, out);
  return rc != 0 ? rc : attachGroups(db_, node, VersionFilter{}, out);
}

int Inventory::listVersionsIn(const std::string& node, uint32_t fsID, const std::u16string* hl,
                              const std::u16string* ll, std::vector<VersionRecord>* out,
                              const uint8_t* state, const uint8_t* type) {
  QueryConnection c(this);
  if (c.db == nullptr) return -1;
  // The values follow the order of VersionFilter's fields. fsID is a parameter of this method and
  // so lives as long as the filter does.
  const VersionFilter filter{&fsID, hl, ll, state, type};
  // Read in the order of the index that finds them and put in order of id
  // here: no sort of the rows inside the database (a temporary b-tree, on
  // disk for a large file space).
  Statement st(c.db, (std::string(kVersionColumns) + filter.sql()).c_str());
  if (!st.ok()) return -1;
  st.text(1, node);
  filter.bind(st);
  out->clear();
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    out->emplace_back();
    readVersion(st, &out->back());
  }
  if (rc != SQLITE_DONE) return -rc;
  // attachGroups relies on this order as well, so the sort has to stay ahead of it.
  std::sort(out->begin(), out->end(), [](const VersionRecord& a, const VersionRecord& b) { return a.id < b.id; });
  // Most inventories hold no group: the versions' groups need no join then.
  return out->empty() || !anyGroupMember(c.db) ? 0 : attachGroups(c.db, node, filter, out);
}

// Gives the node's archive copies in order of id, those with a hold or an event still to come
// included. Runs on the writer's connection and waits for a commit in progress.
int Inventory::listArchives(const std::string& node, std::vector<ArchiveRecord>* out) {
  std::lock_guard<std::mutex> g(m_);
  if (db_ == nullptr) return -1;
  return listOf(db_, std::string(kArchiveColumns) + "ORDER BY a.id", node, nullptr, readArchive, out);
}

// Gives 1, 0 or a negative code. The node is part of the condition, so another node's version is
// not found.
int Inventory::findVersion(const std::string& node, uint64_t id, VersionRecord* out) {
  std::lock_guard<std::mutex> g(m_);
  if (db_ == nullptr) return -1;
  std::vector<VersionRecord> found;
  const int rc =
      listOf(db_, std::string(kVersionColumns) + "AND v.id = ?2", node, &id, readVersion, &found);
  if (rc != 0) return rc;
  if (found.empty()) return 0;
  *out = std::move(found.front());
  // The groups take a second statement, as one version can belong to several. ?1 alone is enough
  // here: that the version is the node's was settled above.
  Statement st(db_, "SELECT leader, type FROM group_members WHERE member = ?1 ORDER BY leader");
  if (!st.ok()) return -1;
  st.integer(1, static_cast<int64_t>(id));
  while (st.step() == SQLITE_ROW)
    out->groups.emplace_back(static_cast<uint64_t>(st.col(0)), static_cast<uint8_t>(st.col(1)));
  return 1;
}

// Like findVersion, but for archive copies, which belong to no groups.
int Inventory::findArchive(const std::string& node, uint64_t id, ArchiveRecord* out) {
  std::lock_guard<std::mutex> g(m_);
  if (db_ == nullptr) return -1;
  std::vector<ArchiveRecord> found;
  const int rc =
      listOf(db_, std::string(kArchiveColumns) + "AND a.id = ?2", node, &id, readArchive, &found);
  if (rc != 0) return rc;
  if (found.empty()) return 0;
  *out = std::move(found.front());
  return 1;
}

namespace {

// The ids a look-up statement of a retrieve takes at once (?2 on; those
// it is not given are null, which matches nothing).
constexpr size_t kLookUpIds = 64;

// Builds " IN (?2, ?3, ... ?65)", ?1 being the node. With the number of places fixed, the text is
// the same however many ids are asked for, and one cached statement serves them all.
std::string lookUpSql(const char* head) {
  std::string sql = head;
  sql += " IN (";
  for (size_t i = 0; i < kLookUpIds; ++i) sql += (i == 0 ? "?" : ", ?") + std::to_string(i + 2);
  return sql + ")";
}

// Each row of the statement (id, content, sealed key) over the ids from
// first on into *found: 0, or a negative SQLite code.
int lookUpRows(Statement& st, const std::string& node, const std::vector<uint64_t>& ids, size_t first,
               std::unordered_map<uint64_t, RetrievableRecord>* found) {
  if (!st.ok()) return -1;
  // The statement is used for several rounds. SQLite refuses to bind to one that has run and was
  // not reset, and without the clearing a short last round would look up ids of the round before:
  // of 100 ids the second round binds 36 and leaves 28 null.
  sqlite3_reset(st.get());
  sqlite3_clear_bindings(st.get());
  st.text(1, node);
  for (size_t i = 0; i < kLookUpIds && first + i < ids.size(); ++i)
    st.integer(static_cast<int>(i + 2), static_cast<int64_t>(ids[first + i]));
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    // Keyed by id, so an id asked for twice takes one entry; findRetrievable repeats it in its
    // answer.
    RetrievableRecord& r = (*found)[static_cast<uint64_t>(st.col(0))];
    r.content = st.colText(1);
    r.sealedKey = st.colBlob(2);
    r.hl = fromUtf8(st.colText(3));
    r.ll = fromUtf8(st.colText(4));
  }
  return rc == SQLITE_DONE ? 0 : -rc;
}

}  // namespace

// All or nothing: 1 with one record for each id in the order asked, or 0 with an empty list when
// one of them is missing. Negative on failure.
int Inventory::findRetrievable(const std::string& node, const std::vector<uint64_t>& ids, bool backups,
                               bool archives, std::vector<RetrievableRecord>* out) {
  static const std::string versionSql = lookUpSql(
      "SELECT v.id, v.content, v.sealed_key, o.hl, o.ll FROM versions v JOIN objects o ON v.object = o.id"
      " JOIN filespaces f ON o.filespace = f.id WHERE f.node = ?1 AND v.id");
  static const std::string archiveSql = lookUpSql(
      "SELECT a.id, a.content, a.sealed_key, a.hl, a.ll FROM archives a JOIN filespaces f"
      " ON a.filespace = f.id WHERE f.node = ?1 AND a.id");
  std::lock_guard<std::mutex> g(m_);
  if (db_ == nullptr) return -1;
  out->clear();
  // The versions first, then the archive copies of the ids no version has.
  std::unordered_map<uint64_t, RetrievableRecord> versions, copies;
  std::vector<uint64_t> rest;
  // Outside a transaction every statement would take and drop the
  // write-ahead log's read lock (system calls each time); one read
  // transaction takes it once. Writers are not blocked by it, and no
  // commit of this connection comes between (they wait for m_).
  // (BEGIN and COMMIT are prepared once, as every statement here.)
  bool txn = false;
  // sqlite3_get_autocommit is non-zero when no transaction is open on the connection. If the BEGIN
  // fails, the look-ups go on without the shared read.
  if (sqlite3_get_autocommit(db_) != 0) {
    Statement begin(db_, "BEGIN");
    txn = begin.ok() && begin.step() == SQLITE_DONE;
  }
  int rc = 0;
  {
    Statement version(db_, versionSql.c_str());
    for (size_t i = 0; backups && rc == 0 && i < ids.size(); i += kLookUpIds)
      rc = lookUpRows(version, node, ids, i, &versions);
    // With backups off, versions is empty and all ids go on to the archive look-up. That an id
    // found as a version is not looked for among the archives costs nothing: applyArchive draws
    // both from one sequence.
    for (uint64_t id : ids)
      if (versions.count(id) == 0) rest.push_back(id);
    if (archives && rc == 0 && !rest.empty()) {
      Statement archive(db_, archiveSql.c_str());
      for (size_t i = 0; rc == 0 && i < rest.size(); i += kLookUpIds)
        rc = lookUpRows(archive, node, rest, i, &copies);
    }
  }
  // The block above has ended the look-up statements by now. A failed COMMIT is followed by a
  // ROLLBACK, because a transaction left open on this connection would make the next BEGIN fail.
  if (txn) {
    Statement commit(db_, "COMMIT");
    if (!commit.ok() || commit.step() != SQLITE_DONE) exec("ROLLBACK");
  }
  if (rc != 0) return rc;
  out->reserve(ids.size());
  // Goes by the ids given, not by the rows found, which came in no set order. This restores the
  // order and repeats duplicates.
  for (uint64_t id : ids) {
    auto v = versions.find(id);
    if (v != versions.end()) {
      out->push_back(v->second);
      continue;
    }
    auto a = copies.find(id);
    if (a == copies.end()) {
      out->clear();
      return 0;
    }
    out->push_back(a->second);
  }
  return 1;
}

// ---- Restartable restores ------------------------------------------------------------

namespace {

// Without a WHERE, which the caller appends. readRestore goes by position; node stands last there
// too.
const char kRestoreColumns[] =
    "SELECT session_num, start_time, fs_id, obj_type, owner, pit, confirms, acl, mount_wait,"
    " top_dir, max_txn, min_size, hl, ll, qualifier, options, in_flight, node FROM restores ";

// inFlight is what the table last recorded; listRestores puts a later value from memory over it.
void readRestore(Statement& st, RestoreRecord* r) {
  r->sessionNum = static_cast<uint32_t>(st.col(0));
  copyBlob(st.get(), 1, r->startTime, 7);
  r->fsID = static_cast<uint32_t>(st.col(2));
  r->objType = static_cast<uint8_t>(st.col(3));
  r->owner = fromUtf8(st.colText(4));
  copyBlob(st.get(), 5, r->pitRestDate, 7);
  r->confirmsRequested = static_cast<uint8_t>(st.col(6));
  r->aclInfoRequested = static_cast<uint8_t>(st.col(7));
  r->mountWait = static_cast<uint8_t>(st.col(8));
  r->includeTopDir = static_cast<uint8_t>(st.col(9));
  r->maxTxnByteLimit = static_cast<uint32_t>(st.col(10));
  r->minFileSize = static_cast<uint32_t>(st.col(11));
  r->hl = fromUtf8(st.colText(12));
  r->ll = fromUtf8(st.colText(13));
  r->qualifier = st.colBlob(14);
  r->options = st.colBlob(15);
  r->inFlight = static_cast<uint64_t>(st.col(16));
  r->node = st.colText(17);
}

}  // namespace

// The caller fills the record but for the session number, which the database assigns. On failure
// the record is unchanged.
int Inventory::addRestore(RestoreRecord* r) {
  std::lock_guard<std::mutex> g(m_);
  if (db_ == nullptr) return -1;
  Statement st(db_,
               "INSERT INTO restores(node, start_time, fs_id, obj_type, owner, pit, confirms, acl,"
               " mount_wait, top_dir, max_txn, min_size, hl, ll, qualifier, options, in_flight)"
               " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)");
  if (!st.ok()) return -1;
  st.text(1, r->node);
  st.blob(2, r->startTime, 7);
  st.integer(3, r->fsID);
  st.integer(4, r->objType);
  st.text16(5, r->owner);
  st.blob(6, r->pitRestDate, 7);
  st.integer(7, r->confirmsRequested);
  st.integer(8, r->aclInfoRequested);
  st.integer(9, r->mountWait);
  st.integer(10, r->includeTopDir);
  st.integer(11, r->maxTxnByteLimit);
  st.integer(12, r->minFileSize);
  st.text16(13, r->hl);
  st.text16(14, r->ll);
  st.blob(15, r->qualifier.data(), r->qualifier.size());
  st.blob(16, r->options.data(), r->options.size());
  st.integer(17, static_cast<int64_t>(r->inFlight));
  if (st.step() != SQLITE_DONE) return -1;
  // This is the row just inserted because m_ is still held: another insert on the connection would
  // move the value on.
  r->sessionNum = static_cast<uint32_t>(sqlite3_last_insert_rowid(db_));
  return 0;
}

int Inventory::listRestores(const std::string& node, std::vector<RestoreRecord>* out) {
  std::lock_guard<std::mutex> g(m_);
  if (db_ == nullptr) return -1;
  const size_t before = out->size();
  const int rc = listOf(db_, std::string(kRestoreColumns) + "WHERE node = ?1 ORDER BY session_num", node,
                        nullptr, readRestore, out);
  for (size_t i = before; rc == 0 && i < out->size(); ++i) {
    // setRestoreInFlight notes each object in memory but writes the row only when asked to, so the
    // value in memory is the later one where there is one.
    const auto at = restoreInFlight_.find((*out)[i].sessionNum);
    if (at != restoreInFlight_.end()) (*out)[i].inFlight = at->second;
  }
  return rc;
}

// Notes which object a restore is sending. The note in memory is cheap enough to make for each
// object; with durable set it is also written to the table, where it outlives the process. The
// memory is updated first and keeps the new value even if the write fails.
int Inventory::setRestoreInFlight(uint32_t sessionNum, uint64_t objectId, bool durable) {
  std::lock_guard<std::mutex> g(m_);
  if (db_ == nullptr) return -1;
  restoreInFlight_[sessionNum] = objectId;
  if (!durable) return 0;
  Statement st(db_, "UPDATE restores SET in_flight = ?2 WHERE session_num = ?1");
  if (!st.ok()) return -1;
  st.integer(1, sessionNum);
  st.integer(2, static_cast<int64_t>(objectId));
  return st.step() == SQLITE_DONE ? 0 : -1;
}

// Takes the restore out of both places, memory and table. An unknown number gives 0.
int Inventory::removeRestore(uint32_t sessionNum) {
  std::lock_guard<std::mutex> g(m_);
  if (db_ == nullptr) return -1;
  restoreInFlight_.erase(sessionNum);
  Statement st(db_, "DELETE FROM restores WHERE session_num = ?1");
  if (!st.ok()) return -1;
  st.integer(1, sessionNum);
  return st.step() == SQLITE_DONE ? 0 : -1;
}

// Written at once in its own small database transaction, not through the commit queue, so an event
// stays even when the client's transaction is aborted. The events table does not refer to nodes:
// any name can be logged.
int Inventory::logEvent(const std::string& node, const EventRecord& e) {
  std::lock_guard<std::mutex> g(m_);
  if (db_ == nullptr) return -1;
  Statement st(db_,
               "INSERT INTO events(node, received, number, severity, inserts_count, char_set,"
               " inserts, text) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!st.ok()) return -1;
  st.text(1, node);
  st.integer(2, e.received);
  st.integer(3, e.number);
  st.integer(4, e.severity);
  st.integer(5, e.insertsCount);
  st.integer(6, e.charSet);
  st.blob(7, e.inserts.data(), e.inserts.size());
  st.blob(8, e.text.data(), e.text.size());
  const int rc = st.step();
  return rc == SQLITE_DONE ? 0 : rc;
}

// In the order of arrival, since the ids are handed out in ascending order. inserts and text come
// back as the bytes that were logged, in the character set the charSet field names.
int Inventory::listEvents(const std::string& node, std::vector<EventRecord>* out) {
  std::lock_guard<std::mutex> g(m_);
  if (db_ == nullptr) return -1;
  Statement st(db_,
               "SELECT received, number, severity, inserts_count, char_set, inserts, text"
               " FROM events WHERE node = ?1 ORDER BY id");
  if (!st.ok()) return -1;
  st.text(1, node);
  out->clear();
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    EventRecord e;
    e.received = st.col(0);
    e.number = static_cast<uint16_t>(st.col(1));
    e.severity = static_cast<uint8_t>(st.col(2));
    e.insertsCount = static_cast<uint16_t>(st.col(3));
    e.charSet = static_cast<uint8_t>(st.col(4));
    e.inserts = st.colBlob(5);
    e.text = st.colBlob(6);
    out->push_back(std::move(e));
  }
  return rc == SQLITE_DONE ? 0 : -rc;
}

// The file space's id when the node has it: > 0, 0 when not, negative on failure.
static int64_t fileSpaceId(sqlite3* db, const std::string& node, uint32_t fsID,
                           const std::u16string& name) {
  // An id other than 0 decides alone and the name is ignored; with 0 the name is looked up.
  // Callers that accept an id only pass an empty name and test for 0 themselves.
  Statement st(db, fsID != 0 ? "SELECT id FROM filespaces WHERE node = ?1 AND id = ?2"
                             : "SELECT id FROM filespaces WHERE node = ?1 AND name = ?3");
  if (!st.ok()) return -1;
  st.text(1, node);
  if (fsID != 0) st.integer(2, fsID);
  else st.text16(3, name);
  const int rc = st.step();
  return rc == SQLITE_ROW ? st.col(0) : rc == SQLITE_DONE ? 0 : -1;
}

// Runs one operation of a transaction and gives 0 or the reason to abort. It undoes nothing on
// failure: applyOne rolls the savepoint back. Inserts add the names of their content to *kept, and
// operations that may leave too many versions add the object's id to *touched, for the limits to
// be enforced at the end. Called from applyOne alone, with m_ held.
uint8_t Inventory::apply(const std::string& node, TxnOp& op, const Config& policy, int64_t now,
                         std::vector<std::string>* kept, std::vector<int64_t>* touched) {
  // Any change but an insert may add, rename or delete a file space.
  if (!std::holds_alternative<TxnInsert>(op)) insertSpace_ = {};
  if (auto* add = std::get_if<vscuFSAdd>(&op)) {
    // A known name keeps its id and its values; refused, as a server
    // refuses it, where the configuration says so.
    if (policy.refuseKnownFsAdd) {
      // Asked before the insert because INSERT OR IGNORE does not tell a new name from a known
      // one. Without this setting a known name gives success and changes nothing.
      const int64_t known = fileSpaceId(db_, node, 0, add->fsName);
      if (known < 0) return kReasonStoreFailed;
      if (known > 0) return kReasonFsExists;
    }
    Statement st(db_,
                 "INSERT OR IGNORE INTO filespaces(node, name, type, info, delimiter, code_page,"
                 " occupancy, capacity) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!st.ok()) return kReasonStoreFailed;
    st.text(1, node);
    st.text16(2, add->fsName);
    st.text16(3, add->fsType);
    st.blob(4, add->fsInfo.data(), add->fsInfo.size());
    st.integer(5, add->dirDelimiter);
    st.integer(6, add->codePage);
    st.integer(7, static_cast<int64_t>(add->occupancy));
    st.integer(8, static_cast<int64_t>(add->capacity));
    return st.step() == SQLITE_DONE ? 0 : kReasonStoreFailed;
  }
  if (auto* upd = std::get_if<vscuFSUpd>(&op)) {
    const int64_t id = fileSpaceId(db_, node, upd->fsID, u"");
    if (id < 0) return kReasonStoreFailed;
    // An id of 0 would have made fileSpaceId look for an empty name; it is refused here whatever
    // that found.
    if (id == 0 || upd->fsID == 0) return kReasonNoFileSpace;
    const uint16_t a = upd->actionVector;
    // Each bit sets its column to the new value, else to itself.
    Statement st(db_,
                 "UPDATE filespaces SET"
                 " name = CASE WHEN ?2 THEN ?3 ELSE name END,"
                 " type = CASE WHEN ?4 THEN ?5 ELSE type END,"
                 " info = CASE WHEN ?6 THEN ?7 ELSE info END,"
                 " occupancy = CASE WHEN ?8 THEN ?9 ELSE occupancy END,"
                 " capacity = CASE WHEN ?10 THEN ?11 ELSE capacity END,"
                 " delimiter = CASE WHEN ?12 THEN ?13 ELSE delimiter END,"
                 " max_path = CASE WHEN ?14 THEN ?15 ELSE max_path END,"
                 " object_count = CASE WHEN ?16 THEN ?17 ELSE object_count END,"
                 " back_start = CASE WHEN ?18 THEN ?20 ELSE back_start END,"
                 " back_complete = CASE WHEN ?19 THEN ?20 ELSE back_complete END,"
                 " incr_image = CASE WHEN ?21 THEN ?20 ELSE incr_image END"
                 " WHERE id = ?1");
    if (!st.ok()) return kReasonStoreFailed;
    st.integer(1, id);
    // Name, type and information change only when the bit is set and a value was sent: an empty
    // field leaves the old one. The numbers below need just the bit, so they can be set to 0.
    st.integer(2, (a & FSUPD_NAME) != 0 && !upd->fsName.empty());
    st.text16(3, upd->fsName);
    st.integer(4, (a & FSUPD_TYPE) != 0 && !upd->fsType.empty());
    st.text16(5, upd->fsType);
    st.integer(6, (a & FSUPD_INFO) != 0 && !upd->fsInfo.empty());
    st.blob(7, upd->fsInfo.data(), upd->fsInfo.size());
    st.integer(8, (a & FSUPD_OCCUPANCY) != 0);
    st.integer(9, static_cast<int64_t>(upd->occupancy));
    st.integer(10, (a & FSUPD_CAPACITY) != 0);
    st.integer(11, static_cast<int64_t>(upd->capacity));
    st.integer(12, (a & FSUPD_DELIMITER) != 0);
    st.integer(13, upd->dirDelimiter);
    st.integer(14, (a & FSUPD_MAX_PATH) != 0);
    st.integer(15, upd->maxPathLength);
    st.integer(16, (a & FSUPD_OBJECT_COUNT) != 0);
    st.integer(17, upd->objectCount);
    st.integer(18, (a & FSUPD_BACKUP_START) != 0);
    st.integer(19, (a & FSUPD_BACKUP_COMPLETE) != 0);
    st.integer(21, (a & FSUPD_INCR_IMAGE) != 0);
    // The dates are the server's own day and time, not the client's. One value goes to ?20 and
    // serves the start, completion and image dates, so several set by one update are equal.
    qsDate today{};
    qsDateNow(&today);
    uint8_t date[7];
    qsDateStore(&today, date);
    st.blob(20, date, sizeof date);
    // A new name another file space of the node has breaks the unique key.
    return st.step() == SQLITE_DONE ? 0 : kReasonStoreFailed;
  }
  if (auto* del = std::get_if<TxnFsDel>(&op)) {
    const int64_t id = fileSpaceId(db_, node, del->fsID, u"");
    if (id < 0) return kReasonStoreFailed;
    if (id == 0 || del->fsID == 0) return kReasonNoFileSpace;
    // The content of its versions goes once the transaction is in.
    Statement c(db_,
                "SELECT v.content FROM versions v JOIN objects o ON v.object = o.id"
                " WHERE o.filespace = ?1 AND v.content <> ''");
    if (!c.ok()) return kReasonStoreFailed;
    // The names have to be collected before the DELETE below, since the cascade takes the rows
    // that hold them. They go to expired_, which applyOne passes on only if the whole transaction
    // succeeds.
    c.integer(1, id);
    while (c.step() == SQLITE_ROW) expired_.push_back(c.colText(0));
    Statement a(db_, "SELECT content FROM archives WHERE filespace = ?1 AND content <> ''");
    if (!a.ok()) return kReasonStoreFailed;
    a.integer(1, id);
    while (a.step() == SQLITE_ROW) expired_.push_back(a.colText(0));
    // One row is deleted here and the foreign keys take the rest: its objects, their versions, the
    // group memberships of those, and its archive copies.
    Statement st(db_, "DELETE FROM filespaces WHERE id = ?1");
    if (!st.ok()) return kReasonStoreFailed;
    st.integer(1, id);
    return st.step() == SQLITE_DONE ? 0 : kReasonStoreFailed;
  }
  if (auto* ins = std::get_if<TxnInsert>(&op)) {
    // Insert after insert names the same file space: it is looked up once
    // while no other change of the transaction comes between them.
    int64_t fs = 0;
    // Both the id and the name must agree: the normalised inserts bring no id, the numeric ones no
    // name, and comparing one of them alone would let different file spaces pass as the same.
    if (insertSpace_.id > 0 && insertSpace_.fsID == ins->fsID && insertSpace_.name == ins->fsName) {
      fs = insertSpace_.id;
    } else {
      fs = fileSpaceId(db_, node, ins->fsID, ins->fsName);
      if (fs < 0) return kReasonStoreFailed;
      if (fs == 0) return kReasonNoFileSpace;
      insertSpace_ = {ins->fsID, ins->fsName, fs};
    }
    // Archive copies have no object row and no active state, so the steps below concern backups
    // only.
    if (ins->archive) return applyArchive(fs, *ins, policy, now, kept);
    const std::string hl = toUtf8(ins->hl), ll = toUtf8(ins->ll);
    int64_t object = 0;
    bool created = false;  // the object is new: no version of it to judge
    {
      Statement st(db_,
                   "INSERT OR IGNORE INTO objects(filespace, hl, ll, type) VALUES(?1, ?2, ?3, ?4)");
      if (!st.ok()) return kReasonStoreFailed;
      st.integer(1, fs);
      st.text(2, hl);
      st.text(3, ll);
      st.integer(4, ins->objType);
      if (st.step() != SQLITE_DONE) return kReasonStoreFailed;
      // One changed row means that the object was created. When the insert was ignored,
      // sqlite3_last_insert_rowid would still give the id of some earlier insert, so the id is
      // then looked up below.
      if (sqlite3_changes(db_) == 1) {
        object = sqlite3_last_insert_rowid(db_);
        created = true;
      }
    }
    if (!created) {
      {
        Statement st(db_, "SELECT id FROM objects WHERE filespace = ?1 AND hl = ?2 AND ll = ?3"
                          " AND type = ?4");
        if (!st.ok()) return kReasonStoreFailed;
        st.integer(1, fs);
        st.text(2, hl);
        st.text(3, ll);
        st.integer(4, ins->objType);
        if (st.step() != SQLITE_ROW) return kReasonStoreFailed;
        object = st.col(0);
      }
      // Has to happen before the new version goes in as active: an object has at most one version
      // in state 1, and the look-ups of the active version depend on it.
      Statement st(db_, "UPDATE versions SET state = 2, deactivated = ?2"
                        " WHERE object = ?1 AND state = 1");
      if (!st.ok()) return kReasonStoreFailed;
      st.integer(1, object);
      st.integer(2, now);
      if (st.step() != SQLITE_DONE) return kReasonStoreFailed;
    }
    if (ins->base != 0) {
      // The delta's base is still the file's, stored whole.
      Statement st(db_, "SELECT 1 FROM versions WHERE id = ?1 AND object = ?2 AND base = 0");
      if (!st.ok()) return kReasonStoreFailed;
      st.integer(1, static_cast<int64_t>(ins->base));
      st.integer(2, object);
      const int found = st.step();
      // base = 0 in the condition refuses a delta as a base, so a delta is one step from a whole
      // version. The same condition on the object keeps it from building on another file.
      if (found == SQLITE_DONE) return kReasonBadSubfileToken;
      if (found != SQLITE_ROW) return kReasonStoreFailed;
    }
    // The data's name goes in with the version.
    const std::string content = ins->hasData ? applying_->contentOf(*ins) : std::string();
    // Data was announced but there is no name for it: a version without its content would look
    // like an empty file, so the transaction is aborted instead.
    if (ins->hasData && content.empty()) return kReasonStoreFailed;
    int64_t version = 0;
    {
      // The version starts in state 1, and ?3 fills both the management class and the copy group.
      Statement st(db_,
                   "INSERT INTO versions(object, state, inserted, mgmt_class, copy_group, owner,"
                   " attributes, size_estimate, size, sealed_key, leader, group_type, token, base,"
                   " content)"
                   " VALUES(?1, 1, ?2, ?3, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
      if (!st.ok()) return kReasonStoreFailed;
      st.integer(1, object);
      st.integer(2, now);
      st.integer(3, ins->mgmtClass);
      st.text16(4, ins->owner);
      st.blob(5, ins->objInfo.data(), ins->objInfo.size());
      st.integer(6, static_cast<int64_t>(ins->sizeEstimate));
      st.integer(7, static_cast<int64_t>(ins->size));
      // Left unbound when there is no key, which stores NULL; the same goes for the token below.
      if (!ins->sealedKey.empty()) st.blob(8, ins->sealedKey.data(), ins->sealedKey.size());
      st.integer(9, ins->leads ? 1 : 0);
      st.integer(10, ins->leads ? ins->groupType : 0);
      if (!ins->token.empty()) st.blob(11, ins->token.data(), ins->token.size());
      st.integer(12, static_cast<int64_t>(ins->base));
      st.text(13, content);
      if (st.step() != SQLITE_DONE) return kReasonStoreFailed;
      version = sqlite3_last_insert_rowid(db_);
    }
    // Remembers the new version under the operation's position. A group link of the same
    // transaction names its two sides by that position, as the ids do not exist when the client
    // sends it.
    if (op_ < opVersions_.size()) opVersions_[op_] = version;
    if (ins->hasData) kept->push_back(content);
    // A new object's one version is its active one: the copy group's
    // limits have nothing of it to let go.
    if (!created) touched->push_back(object);
    return 0;
  }
  if (auto* reg = std::get_if<TxnRegisterNode>(&op)) {
    Statement st(db_,
                 "INSERT OR IGNORE INTO nodes(name, auth, key_des, key_aes, contact, registered)"
                 " VALUES(?1, ?2, ?3, ?4, ?5, 1)");
    if (!st.ok()) return kReasonStoreFailed;
    st.text(1, reg->name);
    st.integer(2, reg->auth);
    st.blob(3, reg->keyDes, sizeof reg->keyDes);
    st.blob(4, reg->keyAes, sizeof reg->keyAes);
    st.text(5, reg->contact);
    if (st.step() != SQLITE_DONE) return kReasonStoreFailed;
    // No row changed means that the name was taken. The existing node keeps its keys, and the
    // client is told.
    return sqlite3_changes(db_) == 1 ? 0 : kReasonNodeExists;
  }
  // The rule is stored under the session's node; the node inside the rule, the one it is about,
  // goes to the agent column.
  if (auto* rule = std::get_if<vscuAuthRule>(&op)) {
    Statement st(db_,
                 "INSERT INTO rules(node, repository, agent, owner, fs, hl, ll, code_page)"
                 " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!st.ok()) return kReasonStoreFailed;
    st.text(1, node);
    st.integer(2, rule->repository);
    st.text16(3, rule->node);
    st.text16(4, rule->owner);
    st.integer(5, rule->fsID);
    st.text16(6, rule->hl);
    st.text16(7, rule->ll);
    st.integer(8, rule->codePage);
    return st.step() == SQLITE_DONE ? 0 : kReasonStoreFailed;
  }
  // The node is part of the condition, so a rule of another node is not deleted; it is reported
  // like a number that does not exist.
  if (auto* del = std::get_if<TxnRuleDel>(&op)) {
    Statement st(db_, "DELETE FROM rules WHERE node = ?1 AND id = ?2");
    if (!st.ok()) return kReasonStoreFailed;
    st.text(1, node);
    st.integer(2, del->ruleNum);
    if (st.step() != SQLITE_DONE) return kReasonStoreFailed;
    return sqlite3_changes(db_) == 1 ? 0 : kReasonNoFileSpace;
  }
  // The keys were derived before the transaction and are stored as they are. Like setPassword,
  // this ends the expiry of the old password.
  if (auto* keys = std::get_if<TxnNodeKeys>(&op)) {
    Statement st(db_, "UPDATE nodes SET key_des = ?2, key_aes = ?3, expired = 0 WHERE name = ?1");
    if (!st.ok()) return kReasonStoreFailed;
    st.text(1, node);
    st.blob(2, keys->keyDes, sizeof keys->keyDes);
    st.blob(3, keys->keyAes, sizeof keys->keyAes);
    return st.step() == SQLITE_DONE ? 0 : kReasonStoreFailed;
  }
  if (auto* del = std::get_if<vscuBackDel>(&op)) {
    // Type 255 names no type: the name is expired whatever its type (an
    // expiry from a journal, which knows the name alone).
    std::vector<int64_t> objects;
    {
      Statement st(db_,
                   "SELECT o.id FROM objects o JOIN filespaces f ON o.filespace = f.id"
                   " WHERE f.node = ?1 AND f.id = ?2 AND o.hl = ?3 AND o.ll = ?4 AND (o.type = ?5 OR ?5 = 255)");
      if (!st.ok()) return kReasonStoreFailed;
      st.text(1, node);
      st.integer(2, del->fsID);
      st.text16(3, del->hl);
      st.text16(4, del->ll);
      st.integer(5, del->objType);
      int rc = SQLITE_ROW;
      while ((rc = st.step()) == SQLITE_ROW) objects.push_back(st.col(0));
      if (rc != SQLITE_DONE) return kReasonStoreFailed;
    }
    // Nothing of it to deactivate: no change.
    for (const int64_t object : objects) {
      // The version becomes inactive and keeps its data; it goes when enforce finds it beyond the
      // limits. An object with no active version is left unchanged by this.
      Statement st(db_, "UPDATE versions SET state = 2, deactivated = ?2 WHERE object = ?1 AND state = 1");
      if (!st.ok()) return kReasonStoreFailed;
      st.integer(1, object);
      st.integer(2, now);
      if (st.step() != SQLITE_DONE) return kReasonStoreFailed;
      // The deleted file's version limits apply from now.
      touched->push_back(object);
    }
    return 0;
  }
  if (std::get_if<vscuBackUpd>(&op) != nullptr || std::get_if<vscuBackRebind>(&op) != nullptr) {
    // The active version of a stored object changes; an object the server
    // does not hold (or holds no active version of) aborts the transaction.
    const auto* upd = std::get_if<vscuBackUpd>(&op);
    const auto* rb = std::get_if<vscuBackRebind>(&op);
    const uint32_t fsID = upd != nullptr ? upd->fsID : rb->fsID;
    const std::u16string& hl = upd != nullptr ? upd->hl : rb->hl;
    const std::u16string& ll = upd != nullptr ? upd->ll : rb->ll;
    const uint8_t type = upd != nullptr ? upd->objType : rb->objType;
    int64_t version = 0;
    {
      // Joins through to the node, so the updates that follow can go by the version's id alone.
      Statement st(db_,
                   "SELECT v.id FROM versions v JOIN objects o ON v.object = o.id"
                   " JOIN filespaces f ON o.filespace = f.id WHERE f.node = ?1 AND f.id = ?2"
                   " AND o.hl = ?3 AND o.ll = ?4 AND o.type = ?5 AND v.state = 1");
      if (!st.ok()) return kReasonStoreFailed;
      st.text(1, node);
      st.integer(2, fsID);
      st.text16(3, hl);
      st.text16(4, ll);
      st.integer(5, type);
      const int rc = st.step();
      if (rc == SQLITE_DONE) return kReasonNoMatch;
      if (rc != SQLITE_ROW) return kReasonStoreFailed;
      version = st.col(0);
    }
    if (rb != nullptr) {
      // Class 0 is refused. Otherwise the class alone changes; the copy group noted at the insert
      // stays.
      if (rb->newMgmtClass == 0) return kReasonNoMatch;
      Statement st(db_, "UPDATE versions SET mgmt_class = ?2 WHERE id = ?1");
      if (!st.ok()) return kReasonStoreFailed;
      st.integer(1, version);
      st.integer(2, rb->newMgmtClass);
      return st.step() == SQLITE_DONE ? 0 : kReasonStoreFailed;
    }
    // The two bits are independent, and both changes can come in one operation. With neither set
    // the operation only checks that an active version exists. An empty owner is stored as such.
    if ((upd->actionVector & BACKUPD_OWNER) != 0) {
      Statement st(db_, "UPDATE versions SET owner = ?2 WHERE id = ?1");
      if (!st.ok()) return kReasonStoreFailed;
      st.integer(1, version);
      st.text16(2, upd->owner);
      if (st.step() != SQLITE_DONE) return kReasonStoreFailed;
    }
    if ((upd->actionVector & BACKUPD_OBJINFO) != 0) {
      Statement st(db_, "UPDATE versions SET attributes = ?2 WHERE id = ?1");
      if (!st.ok()) return kReasonStoreFailed;
      st.integer(1, version);
      st.blob(2, upd->objInfo.data(), upd->objInfo.size());
      if (st.step() != SQLITE_DONE) return kReasonStoreFailed;
    }
    return 0;
  }
  if (auto* upd = std::get_if<vscuArchUpd>(&op)) {
    // A copy the node does not hold aborts the transaction.
    {
      // The updates below go by the copy's id alone, so this is where copies of other nodes are
      // turned away.
      Statement st(db_,
                   "SELECT a.id FROM archives a JOIN filespaces f ON a.filespace = f.id"
                   " WHERE f.node = ?1 AND a.id = ?2");
      if (!st.ok()) return kReasonStoreFailed;
      st.text(1, node);
      st.integer(2, static_cast<int64_t>(upd->id));
      const int rc = st.step();
      if (rc == SQLITE_DONE) return kReasonNoMatch;
      if (rc != SQLITE_ROW) return kReasonStoreFailed;
    }
    if ((upd->actionVector & ARCHUPD_OWNER) != 0) {
      Statement st(db_, "UPDATE archives SET owner = ?2 WHERE id = ?1");
      if (!st.ok()) return kReasonStoreFailed;
      st.integer(1, static_cast<int64_t>(upd->id));
      st.text16(2, upd->owner);
      if (st.step() != SQLITE_DONE) return kReasonStoreFailed;
    }
    if ((upd->actionVector & ARCHUPD_OBJINFO) != 0) {
      Statement st(db_, "UPDATE archives SET attributes = ?2 WHERE id = ?1");
      if (!st.ok()) return kReasonStoreFailed;
      st.integer(1, static_cast<int64_t>(upd->id));
      st.blob(2, upd->objInfo.data(), upd->objInfo.size());
      if (st.step() != SQLITE_DONE) return kReasonStoreFailed;
    }
    if ((upd->actionVector & ARCHUPD_DESCR) != 0) {
      Statement st(db_, "UPDATE archives SET description = ?2 WHERE id = ?1");
      if (!st.ok()) return kReasonStoreFailed;
      st.integer(1, static_cast<int64_t>(upd->id));
      st.text16(2, upd->descr);
      if (st.step() != SQLITE_DONE) return kReasonStoreFailed;
    }
    return 0;
  }
  if (auto* del = std::get_if<TxnObjectDel>(&op)) return applyDelete(node, *del);
  if (auto* rn = std::get_if<vscuBackRename>(&op)) return applyRename(node, *rn, now, touched);
  if (auto* sig = std::get_if<TxnSignal>(&op)) return applySignal(node, *sig, policy, now);
  if (auto* cancel = std::get_if<TxnCancelRestore>(&op)) {
    // The start time has to match too: a client that names a session number with the time of
    // another restore cancels nothing and gets kReasonNoMatch.
    Statement st(db_, "DELETE FROM restores WHERE node = ?1 AND session_num = ?2 AND start_time = ?3");
    if (!st.ok()) return kReasonStoreFailed;
    st.text(1, node);
    st.integer(2, cancel->sessionNum);
    st.blob(3, cancel->restStartTime, 7);
    if (st.step() != SQLITE_DONE) return kReasonStoreFailed;
    if (sqlite3_changes(db_) != 1) return kReasonNoMatch;
    restoreInFlight_.erase(cancel->sessionNum);
    return 0;
  }
  // Reached by an operation that none of the branches above takes.
  return kReasonProtocol;
}

// A stored object of the node by its id: a backup version (the object
// goes with its last version) or an archive copy, whose hold refuses it.
uint8_t Inventory::applyDelete(const std::string& node, const TxnObjectDel& del) {
  // Any repository other than the backup one is taken as the archive.
  const bool archive = del.repository != kRepositoryBackup;
  // The two queries give the same first two columns, content and hold. A version has no hold, so a
  // constant 0 stands in its place and one test below serves both.
  const char* find =
      archive ? "SELECT a.content, a.held FROM archives a JOIN filespaces f ON a.filespace = f.id"
                " WHERE f.node = ?1 AND a.id = ?2"
              : "SELECT v.content, 0, v.object FROM versions v JOIN objects o ON v.object = o.id"
                " JOIN filespaces f ON o.filespace = f.id WHERE f.node = ?1 AND v.id = ?2";
  std::string content;
  int64_t object = 0;
  {
    Statement st(db_, find);
    if (!st.ok()) return kReasonStoreFailed;
    st.text(1, node);
    st.integer(2, static_cast<int64_t>(del.id));
    const int rc = st.step();
    if (rc == SQLITE_DONE) return kReasonNoFileSpace;
    if (rc != SQLITE_ROW) return kReasonStoreFailed;
    // Asked before anything is deleted. The client gets its own reason for this, apart from that
    // for an unknown id.
    if (st.col(1) != 0) return kReasonObjectHeld;
    content = st.colText(0);
    if (!archive) object = st.col(2);
  }
  if (!archive) {
    // A leader takes its group with it.
    std::set<int64_t> visited;
    (void)object;
    // dropVersion also removes the version's deltas, the members that no other group holds, and an
    // object left without versions. It adds their content to expired_ itself.
    return dropVersion(static_cast<int64_t>(del.id), &expired_, &visited) == 0 ? 0
                                                                             : kReasonStoreFailed;
  }
  Statement st(db_, "DELETE FROM archives WHERE id = ?1");
  if (!st.ok()) return kReasonStoreFailed;
  st.integer(1, static_cast<int64_t>(del.id));
  if (st.step() != SQLITE_DONE) return kReasonStoreFailed;
  // Noted once the row is gone. The content itself is released after the commit.
  if (!content.empty()) expired_.push_back(content);
  return 0;
}

// Three cases: the new name is free, and the object's row is renamed; it is taken and merge is
// off, which is refused; it is taken and merge is on, and the versions move to the object of that
// name. Type and file space stay the same in all of them.
uint8_t Inventory::applyRename(const std::string& node, const vscuBackRename& rn, int64_t now,
                               std::vector<int64_t>* touched) {
  // The object of a name in the file space: its id, 0 when there is none,
  // -1 on a failure.
  auto find = [&](const std::u16string& hl, const std::u16string& ll) -> int64_t {
    Statement st(db_,
                 "SELECT o.id FROM objects o JOIN filespaces f ON o.filespace = f.id"
                 " WHERE f.node = ?1 AND f.id = ?2 AND o.hl = ?3 AND o.ll = ?4 AND o.type = ?5");
    if (!st.ok()) return -1;
    st.text(1, node);
    st.integer(2, rn.fsID);
    st.text16(3, hl);
    st.text16(4, ll);
    st.integer(5, rn.objType);
    const int rc = st.step();
    if (rc == SQLITE_DONE) return 0;
    return rc == SQLITE_ROW ? st.col(0) : -1;
  };
  const int64_t from = find(rn.hl, rn.ll);
  if (from < 0) return kReasonStoreFailed;
  if (from == 0) return kReasonNoMatch;
  const int64_t to = find(rn.newHl, rn.newLl);
  if (to < 0) return kReasonStoreFailed;
  if (to == from) return 0;
  // Versions refer to the object's id and not to its name, so they follow without being touched.
  if (to == 0) {
    Statement st(db_, "UPDATE objects SET hl = ?2, ll = ?3 WHERE id = ?1");
    if (!st.ok()) return kReasonStoreFailed;
    st.integer(1, from);
    st.text16(2, rn.newHl);
    st.text16(3, rn.newLl);
    return st.step() == SQLITE_DONE ? 0 : kReasonStoreFailed;
  }
  if (rn.merge == 0) return kReasonNameTaken;
  // If the moved object has an active version, that one stays active and the target's becomes
  // inactive; otherwise the target keeps its own. Either way at most one is active after the move.
  bool active = false;
  {
    Statement st(db_, "SELECT 1 FROM versions WHERE object = ?1 AND state = 1");
    if (!st.ok()) return kReasonStoreFailed;
    st.integer(1, from);
    const int rc = st.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return kReasonStoreFailed;
    active = rc == SQLITE_ROW;
  }
  if (active) {
    Statement st(db_, "UPDATE versions SET state = 2, deactivated = ?2 WHERE object = ?1 AND state = 1");
    if (!st.ok()) return kReasonStoreFailed;
    st.integer(1, to);
    st.integer(2, now);
    if (st.step() != SQLITE_DONE) return kReasonStoreFailed;
  }
  {
    // Has to come before the old object is deleted: the cascade would take all versions still
    // attached to it.
    Statement st(db_, "UPDATE versions SET object = ?2 WHERE object = ?1");
    if (!st.ok()) return kReasonStoreFailed;
    st.integer(1, from);
    st.integer(2, to);
    if (st.step() != SQLITE_DONE) return kReasonStoreFailed;
  }
  {
    Statement st(db_, "DELETE FROM objects WHERE id = ?1");
    if (!st.ok()) return kReasonStoreFailed;
    st.integer(1, from);
    if (st.step() != SQLITE_DONE) return kReasonStoreFailed;
  }
  // The merged object's version limits apply from now.
  touched->push_back(to);
  return 0;
}

// Deletes a version and what depends on it: first its deltas, then itself, then the members of the
// group it leads that no other group holds. If L leads A and B, and M leads B too, dropping L
// takes A and leaves B. Content names are added to *expired. Gives 0 or -1, and undoes nothing on
// failure.
int Inventory::dropVersion(int64_t id, std::vector<std::string>* expired,
                           std::set<int64_t>* visited) {
  // One version can be reached on several paths. The first visit does the work, the others end
  // here, and so does a recursion that comes back to where it started.
  if (!visited->insert(id).second) return 0;
  // Both lists are read in full before anything changes: deleting the version makes the cascade
  // remove the very membership rows that name its members.
  std::vector<int64_t> members, deltas;
  {
    Statement st(db_, "SELECT member FROM group_members WHERE leader = ?1");
    if (!st.ok()) return -1;
    st.integer(1, id);
    while (st.step() == SQLITE_ROW) members.push_back(st.col(0));
  }
  {
    // No delta outlives its base.
    Statement st(db_, "SELECT id FROM versions WHERE base = ?1");
    if (!st.ok()) return -1;
    st.integer(1, id);
    while (st.step() == SQLITE_ROW) deltas.push_back(st.col(0));
  }
  for (int64_t d : deltas)
    if (dropVersion(d, expired, visited) != 0) return -1;
  int64_t object = 0;
  {
    Statement st(db_, "SELECT object, content FROM versions WHERE id = ?1");
    if (!st.ok()) return -1;
    st.integer(1, id);
    const int rc = st.step();
    // The version is gone already, removed by an earlier drop: nothing left to do, and no error.
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return -1;
    object = st.col(0);
    const std::string content = st.colText(1);
    if (!content.empty()) expired->push_back(content);
  }
  {
    // Its memberships and its group's go with it.
    Statement st(db_, "DELETE FROM versions WHERE id = ?1");
    if (!st.ok()) return -1;
    st.integer(1, id);
    if (st.step() != SQLITE_DONE) return -1;
  }
  {
    // The object goes with its last version. The condition keeps it while one version remains,
    // whatever that one's state.
    Statement st(db_, "DELETE FROM objects WHERE id = ?1 AND NOT EXISTS"
                      " (SELECT 1 FROM versions WHERE object = ?1)");
    if (!st.ok()) return -1;
    st.integer(1, object);
    if (st.step() != SQLITE_DONE) return -1;
  }
  for (int64_t m : members) {
    // The rows that tied the member to the deleted leader went with the leader, so a row found now
    // belongs to another group.
    Statement st(db_, "SELECT 1 FROM group_members WHERE member = ?1");
    if (!st.ok()) return -1;
    st.integer(1, m);
    const int rc = st.step();
    if (rc == SQLITE_ROW) continue;  // another group holds it
    if (rc != SQLITE_DONE || dropVersion(m, expired, visited) != 0) return -1;
  }
  return 0;
}

// A link of the transaction: both sides the node's versions, the leader
// one that leads a group; a version joins no group it leads itself, at
// any depth (a group never holds itself).
uint8_t Inventory::applyLink(const std::string& node, const TxnGroupLink& link) {
  // A side is given either as the position of an insert in this transaction or as a stored id. A
  // position whose operation made no backup version gives 0, which is no version's id, and the
  // look-up below then refuses the link.
  auto resolve = [&](int op, uint64_t stored) -> int64_t {
    if (op >= 0) return static_cast<size_t>(op) < opVersions_.size() ? opVersions_[op] : 0;
    return static_cast<int64_t>(stored);
  };
  const int64_t leader = resolve(link.leaderOp, link.leader);
  const int64_t member = resolve(link.memberOp, link.member);
  // Gives 1 when the id is a version of this node, with its leader mark in *isLeader, 0 when it is
  // not, -1 on failure. This is what stops a link to another node's versions.
  auto leads = [&](int64_t id, bool* isLeader) -> int {
    Statement st(db_,
                 "SELECT v.leader FROM versions v JOIN objects o ON v.object = o.id"
                 " JOIN filespaces f ON o.filespace = f.id WHERE f.node = ?1 AND v.id = ?2");
    if (!st.ok()) return -1;
    st.text(1, node);
    st.integer(2, id);
    const int rc = st.step();
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return -1;
    *isLeader = st.col(0) != 0;
    return 1;
  };
  bool leaderLeads = false, memberLeads = false;
  int found = leads(leader, &leaderLeads);
  if (found < 0) return kReasonStoreFailed;
  if (found == 0 || !leaderLeads) return kReasonNoFileSpace;
  if ((found = leads(member, &memberLeads)) < 0) return kReasonStoreFailed;
  if (found == 0) return kReasonNoFileSpace;
  // Removing a link that does not exist is an error, not a silent success. The loop checks below
  // are not needed: taking a link away cannot close a circle.
  if (link.remove) {
    Statement st(db_, "DELETE FROM group_members WHERE leader = ?1 AND member = ?2");
    if (!st.ok()) return kReasonStoreFailed;
    st.integer(1, leader);
    st.integer(2, member);
    if (st.step() != SQLITE_DONE) return kReasonStoreFailed;
    return sqlite3_changes(db_) == 1 ? 0 : kReasonNoFileSpace;
  }
  if (member == leader) return kReasonProtocol;
  // Only a member that leads a group can have anything below it. Say A leads B and A is now to
  // join B: the walk from A finds A and B, the new leader B is among them, and the link is
  // refused. UNION, unlike UNION ALL, drops ids already seen, so the walk ends.
  if (memberLeads) {
    // Is the leader below the member already?
    Statement st(db_,
                 "WITH RECURSIVE below(id) AS (SELECT ?1 UNION"
                 " SELECT g.member FROM group_members g JOIN below b ON g.leader = b.id)"
                 " SELECT 1 FROM below WHERE id = ?2");
    if (!st.ok()) return kReasonStoreFailed;
    st.integer(1, member);
    st.integer(2, leader);
    const int rc = st.step();
    if (rc == SQLITE_ROW) return kReasonProtocol;
    if (rc != SQLITE_DONE) return kReasonStoreFailed;
  }
  // A link that is there already is replaced, which gives it the new type.
  Statement st(db_, "INSERT OR REPLACE INTO group_members(leader, member, type) VALUES(?1, ?2, ?3)");
  if (!st.ok()) return kReasonStoreFailed;
  st.integer(1, leader);
  st.integer(2, member);
  st.integer(3, link.groupType);
  return st.step() == SQLITE_DONE ? 0 : kReasonStoreFailed;
}

// A retention signal on each of the node's archive copies named: an event
// starts the days of an event-based copy (once), a hold keeps a copy from
// expiring and from deletes until it is released.
uint8_t Inventory::applySignal(const std::string& node, const TxnSignal& sig, const Config& policy,
                               int64_t now) {
  // An id that fails aborts the transaction; what earlier ids of the list changed is then undone
  // by applyOne's rollback.
  for (uint64_t id : sig.ids) {
    uint32_t mgmtClass = 0;
    bool eventBased = false, initiated = false;
    {
      Statement st(db_,
                   "SELECT a.mgmt_class, a.event_based, a.retention_initiated FROM archives a"
                   " JOIN filespaces f ON a.filespace = f.id WHERE f.node = ?1 AND a.id = ?2");
      if (!st.ok()) return kReasonStoreFailed;
      st.text(1, node);
      st.integer(2, static_cast<int64_t>(id));
      const int rc = st.step();
      if (rc == SQLITE_DONE) return kReasonNoFileSpace;
      if (rc != SQLITE_ROW) return kReasonStoreFailed;
      mgmtClass = static_cast<uint32_t>(st.col(0));
      eventBased = st.col(1) != 0;
      initiated = st.col(2) != 0;
    }
    // The text depends on the signal, and so do the parameters bound below: ?2 for an event, ?3
    // for a hold or a release. An unknown type prepares the second text too but returns before it
    // runs.
    Statement st(db_, sig.type == kSignalEvent
                          ? "UPDATE archives SET retention_initiated = 1, expires = ?2 WHERE id = ?1"
                          : "UPDATE archives SET held = ?3 WHERE id = ?1");
    if (!st.ok()) return kReasonStoreFailed;
    st.integer(1, static_cast<int64_t>(id));
    if (sig.type == kSignalEvent) {
      if (!eventBased) return kReasonNotEventBased;
      if (initiated) continue;  // the first event counts
      // The days count from the signal, not from the archive's insert. With archiveDays at 30 the
      // copy expires 2,592,000,000,000 microseconds from now. The class is looked up by its number
      // at this moment, so the policy of today applies.
      st.integer(2, now + policy.classByNumber(mgmtClass).archiveDays * kMicrosPerDay);
    } else if (sig.type == kSignalHold || sig.type == kSignalRelease) {
      st.integer(3, sig.type == kSignalHold ? 1 : 0);
    } else {
      return kReasonProtocol;
    }
    if (st.step() != SQLITE_DONE) return kReasonStoreFailed;
  }
  return 0;
}

// Names the data of an insert in a row that is already there. Without data the column keeps its
// empty default. The table's name is put into the SQL text and must be a constant. The name joins
// *kept only after the row has it, so that what is retained later is what the database names.
uint8_t Inventory::keepContent(const char* table, int64_t id, const TxnInsert& ins,
                               std::vector<std::string>* kept) {
  if (!ins.hasData) return 0;
  const std::string content = applying_->contentOf(ins);
  if (content.empty()) return kReasonStoreFailed;
  Statement st(db_, (std::string("UPDATE ") + table + " SET content = ?2 WHERE id = ?1").c_str());
  if (!st.ok()) return kReasonStoreFailed;
  st.integer(1, id);
  st.text(2, content);
  if (st.step() != SQLITE_DONE) return kReasonStoreFailed;
  kept->push_back(content);
  return 0;
}

// An archive copy takes the next id of the versions' sequence and moves
// the sequence on, so no version is given that id afterwards.
uint8_t Inventory::applyArchive(int64_t fs, TxnInsert& ins, const Config& policy, int64_t now,
                                std::vector<std::string>* kept) {
  const ConfigClass& k = policy.classByNumber(ins.mgmtClass);
  // A class with no archive days cannot take archive copies.
  if (k.archiveDays == 0) return kReasonNoArchiveGroup;
  int64_t id = 0;
  {
    // One more than the larger of the versions' sequence and the highest archive id: with 41 and
    // 40 the copy gets 42. Versions and copies thus share one range of ids, which findRetrievable
    // counts on when a client asks for an id without saying which kind it is.
    Statement st(db_,
                 "SELECT MAX(COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'versions'), 0),"
                 " COALESCE((SELECT MAX(id) FROM archives), 0)) + 1");
    if (!st.ok() || st.step() != SQLITE_ROW) return kReasonStoreFailed;
    id = st.col(0);
  }
  {
    Statement st(db_, "UPDATE sqlite_sequence SET seq = ?1 WHERE name = 'versions'");
    if (!st.ok()) return kReasonStoreFailed;
    st.integer(1, id);
    if (st.step() != SQLITE_DONE) return kReasonStoreFailed;
  }
  // SQLite adds the row for versions at the first insert into that table. If archives come before
  // any backup there is nothing to update, and the row is made here.
  if (sqlite3_changes(db_) == 0) {
    Statement st(db_, "INSERT INTO sqlite_sequence(name, seq) VALUES('versions', ?1)");
    if (!st.ok()) return kReasonStoreFailed;
    st.integer(1, id);
    if (st.step() != SQLITE_DONE) return kReasonStoreFailed;
  }
  Statement st(db_,
               "INSERT INTO archives(id, filespace, hl, ll, type, inserted, expires, mgmt_class,"
               " copy_group, owner, description, attributes, size_estimate, size, sealed_key,"
               " event_based, retention_initiated)"
               " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)");
  if (!st.ok()) return kReasonStoreFailed;
  st.integer(1, id);
  st.integer(2, fs);
  st.text16(3, ins.hl);
  st.text16(4, ins.ll);
  st.integer(5, ins.objType);
  st.integer(6, now);
  // An event-based copy's days begin with its retention event.
  st.integer(7, k.eventBased ? 0 : now + k.archiveDays * kMicrosPerDay);
  // The number of the class that was found, not the one the client sent, so that the row names the
  // class whose days were applied.
  st.integer(8, k.number);
  st.text16(9, ins.owner);
  st.text16(10, ins.descr);
  st.blob(11, ins.objInfo.data(), ins.objInfo.size());
  st.integer(12, static_cast<int64_t>(ins.sizeEstimate));
  st.integer(13, static_cast<int64_t>(ins.size));
  if (!ins.sealedKey.empty()) st.blob(14, ins.sealedKey.data(), ins.sealedKey.size());
  st.integer(15, k.eventBased ? 1 : 0);
  st.integer(16, k.eventBased ? 0 : 1);
  if (st.step() != SQLITE_DONE) return kReasonStoreFailed;
  return keepContent("archives", id, ins, kept);
}

// The node's archive copies whose days are over go, their content once
// the transaction is in.
int Inventory::expireArchives(const std::string& node, int64_t now,
                              std::vector<std::string>* expired) {
  // Both statements share this condition, so the content collected is that of the rows deleted. ?1
  // is the node and ?2 the time. A copy with a hold stays, however old; once released it goes with
  // the node's next transaction.
  const char* where =
      " FROM archives WHERE expires <= ?2 AND retention_initiated = 1 AND held = 0"
      " AND filespace IN"
      " (SELECT id FROM filespaces WHERE node = ?1)";
  {
    // Has to run before the DELETE, after which the names could not be read.
    Statement st(db_, (std::string("SELECT content") + where + " AND content <> ''").c_str());
    if (!st.ok()) return -1;
    st.text(1, node);
    st.integer(2, now);
    while (st.step() == SQLITE_ROW) expired->push_back(st.colText(0));
  }
  Statement st(db_, (std::string("DELETE") + where).c_str());
  if (!st.ok()) return -1;
  st.text(1, node);
  st.integer(2, now);
  return st.step() == SQLITE_DONE ? 0 : -1;
}

// The copy group's limits on one object's versions: while the file exists
// it keeps versionsExist versions (the active one among them), once it is
// deleted versionsDeleted; an extra version goes retainExtra days after it
// became inactive, the only one of a deleted file retainOnly days after.
int Inventory::enforce(int64_t object, const Config& policy, int64_t now,
                       std::vector<std::string>* expired) {
  // Copied out of the query because dropVersion deletes from the table that the query reads.
  struct Row {
    int64_t id;
    uint8_t state;
    int64_t deactivated;
    uint32_t mgmtClass;
    bool member;
  };
  std::vector<Row> rows;
  {
    // State 1 sorts before 2, so an active version, if there is one, is the first row; the
    // inactive ones follow, newest first. The counting below depends on this order.
    Statement st(db_,
                 "SELECT id, state, deactivated, mgmt_class,"
                 " EXISTS (SELECT 1 FROM group_members g WHERE g.member = versions.id)"
                 " FROM versions WHERE object = ?1 ORDER BY state, deactivated DESC, id DESC");
    if (!st.ok()) return -1;
    st.integer(1, object);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW)
      rows.push_back({st.col(0), static_cast<uint8_t>(st.col(1)), st.col(2),
                      static_cast<uint32_t>(st.col(3)), st.col(4) != 0});
    if (rc != SQLITE_DONE) return -1;
  }
  if (rows.empty()) return 0;
  const bool active = rows.front().state == kStateActive;
  // The class of the first row, the active or else the newest version, sets the limits for all
  // versions of the object, also for those stored under another class.
  const ConfigClass& k = policy.classByNumber(rows.front().mgmtClass);
  // The active version counts towards versionsExist but is skipped in the loop: with a limit of 3,
  // two inactive ones may stay.
  const size_t keep = active ? k.versionsExist - 1u : k.versionsDeleted;
  size_t kept = 0;
  std::set<int64_t> visited;
  // Prepared once and reset for each row, as the loop asks it for each inactive version that is in
  // no group.
  Statement needed(db_, "SELECT 1 FROM versions WHERE base = ?1 LIMIT 1");
  if (!needed.ok()) return -1;
  for (const Row& r : rows) {
    // A member is kept and let go with its group.
    if (r.state == kStateActive || r.member) continue;
    // A base is kept while a delta needs it (the deltas, newer, were
    // judged first).
    sqlite3_reset(needed.get());
    needed.integer(1, r.id);
    const int need = needed.step();
    if (need == SQLITE_ROW) continue;
    if (need != SQLITE_DONE) return -1;
    const int64_t age = now - r.deactivated;
    // Of a deleted file the newest version gets retainOnly. With versionsDeleted 1, retainExtra 30
    // and retainOnly 60, a newest version inactive for 45 days stays, as 45 is within 60. The next
    // one is beyond the count of 1 and goes, whatever its age.
    const bool only = !active && kept == 0;
    const int64_t limit = (only ? k.retainOnly : k.retainExtra) * kMicrosPerDay;
    if (kept < keep && age <= limit) {
      ++kept;
      continue;
    }
    // May take versions that come later in rows as well. When the loop reaches one of these,
    // dropVersion finds it visited or gone and gives 0.
    if (dropVersion(r.id, expired, &visited) != 0) return -1;
  }
  Statement st(db_, "DELETE FROM objects WHERE id = ?1 AND NOT EXISTS"
                    " (SELECT 1 FROM versions WHERE object = ?1)");
  if (!st.ok()) return -1;
  st.integer(1, object);
  return st.step() == SQLITE_DONE ? 0 : -1;
}

// The objects of the node whose inactive versions may have outlived the
// shortest days limit of the policy: the candidates for the days limits
// beyond the transaction's own objects. The index on (state, deactivated)
// keeps this to the versions that are due, whatever the inventory holds.
int Inventory::dueObjects(const std::string& node, const Config& policy, int64_t now,
                          std::vector<int64_t>* out) {
  // The largest number of days whose product with kMicrosPerDay still fits, so a policy without
  // classes cannot overflow below.
  int64_t days = INT64_MAX / kMicrosPerDay;
  // The shortest limit of all classes: with 30 and 60 in one class and 10 and 365 in another it is
  // 10. This selects more objects than are really due; enforce then judges each by its own class.
  for (const ConfigClass& k : policy.classes)
    days = std::min<int64_t>(days, std::min(k.retainExtra, k.retainOnly));
  Statement st(db_,
               "SELECT DISTINCT v.object FROM versions v JOIN objects o ON v.object = o.id"
               " JOIN filespaces f ON o.filespace = f.id"
               " WHERE v.state = 2 AND v.deactivated < ?2 AND f.node = ?1");
  if (!st.ok()) return -1;
  st.text(1, node);
  st.integer(2, now - days * kMicrosPerDay);
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) out->push_back(st.col(0));
  return rc == SQLITE_DONE ? 0 : -1;
}

// One transaction inside the batch's database transaction, under its own
// savepoint: 0 with the content its inserts name in *kept and the content
// it lets go in *expired, or the abort reason with nothing of it left in
// the database and its data cut from its pack.
uint8_t Inventory::applyOne(PendingCommit& p, std::vector<std::string>* kept,
                            std::vector<std::string>* expired) {
  // Objects whose limits have to be judged at the end, from the operations and from dueObjects. An
  // id may be in it more than once.
  std::vector<int64_t> touched;
  // The per-transaction members are set afresh here, as the next transaction of the batch may
  // belong to another node: a file space kept in insertSpace_ would be the wrong one. applying_
  // gives the inserts access to their transaction's content names.
  expired_.clear();
  insertSpace_ = {};
  applying_ = p.txn;
  uint8_t reason = exec("SAVEPOINT txn") == SQLITE_OK ? 0 : kReasonStoreFailed;
  // Tells the error path whether there is a savepoint to go back to.
  const bool opened = reason == 0;
  // One place for each operation, 0 until an insert fills it with its version's id. op_ is a
  // member so that apply knows which place is its own.
  opVersions_.assign(p.txn->ops().size(), 0);
  for (op_ = 0; op_ < p.txn->ops().size() && reason == 0; ++op_)
    reason = apply(*p.node, p.txn->ops()[op_], *p.policy, p.now, kept, &touched);
  // Links come after all operations, whatever the order in which the client sent them, because
  // they may name versions that these insert.
  for (const TxnGroupLink& link : p.txn->links()) {
    if (reason != 0) break;
    reason = applyLink(*p.node, link);
  }
  const int leaderOp = p.txn->leaderOp();
  // Lets the caller tell the client which id the group's leader was given; 0 when there is no
  // leader or the transaction failed.
  p.txn->leaderId = reason == 0 && leaderOp >= 0 && static_cast<size_t>(leaderOp) < opVersions_.size()
                        ? static_cast<uint64_t>(opVersions_[leaderOp])
                        : 0;
  // Ageing versions of the node are swept with each of its transactions, even one that did not
  // touch their objects.
  if (reason == 0 && dueObjects(*p.node, *p.policy, p.now, &touched) != 0)
    reason = kReasonStoreFailed;
  std::set<int64_t> done;
  for (int64_t object : touched) {
    if (reason != 0) break;
    // The set lets each object be judged once, however many operations touched it. The judgement
    // waits until all changes are in, so it counts the versions as the transaction leaves them.
    if (done.insert(object).second && enforce(object, *p.policy, p.now, &expired_) != 0)
      reason = kReasonStoreFailed;
  }
  if (reason == 0 && expireArchives(*p.node, p.now, &expired_) != 0) reason = kReasonStoreFailed;
  if (reason == 0 && exec("RELEASE txn") != SQLITE_OK) reason = kReasonStoreFailed;
  applying_ = nullptr;
  if (reason != 0) {
    // ROLLBACK TO undoes the changes but leaves the savepoint open; the RELEASE removes it, so
    // that the next transaction opens its own at the same level. When SQLite has already ended the
    // whole transaction, the first call fails and the second is left out.
    if (opened && exec("ROLLBACK TO txn") == SQLITE_OK) exec("RELEASE txn");
    kept->clear();
    p.txn->discard();
  } else {
    // Only now do the names join the batch's list: a transaction that was rolled back still needs
    // the content it wanted to let go.
    expired->insert(expired->end(), expired_.begin(), expired_.end());
  }
  expired_.clear();
  return reason;
}

// The batch goes in as one database transaction, so one sync of the log
// makes all of them durable; a transaction that fails is rolled back to its
// savepoint and the others stand. Every one's reason is set.
void Inventory::commitBatch(const std::vector<PendingCommit*>& batch) {
  // Each transaction's data is made durable by one sync of its pack before
  // the database names it; one whose sync fails fails. Outside the
  // inventory's lock: the packs are the batch's alone, and the calls of
  // other connections (a query, a sign-on) need not wait for the disk.
  for (PendingCommit* p : batch) {
    // A transaction with a reason set here is skipped in the loop below and takes no part in the
    // database transaction.
    if (p->txn->syncData() == 0) continue;
    p->txn->discard();
    p->reason = kReasonStoreFailed;
  }
  std::lock_guard<std::mutex> g(m_);
  // IMMEDIATE gets the write lock at once, so a batch does not run half way before it finds the
  // database taken.
  if (db_ == nullptr || exec("BEGIN IMMEDIATE") != SQLITE_OK) {
    for (PendingCommit* p : batch) {
      p->txn->discard();
      p->reason = kReasonStoreFailed;
    }
    return;
  }
  // One list for each transaction, found by the same position as in batch. The expired names can
  // share a list, as by then it no longer matters whose they were.
  std::vector<std::vector<std::string>> kept(batch.size());
  std::vector<std::string> expired;
  bool lost = false;  // the database transaction ended under us
  for (size_t i = 0; i < batch.size(); ++i) {
    PendingCommit& p = *batch[i];
    if (p.reason != 0) continue;  // its content could not be made durable
    if (lost) {
      // Once the database transaction is lost, a further savepoint would start a new one of its
      // own, outside the batch; so the rest fail without being tried.
      p.txn->discard();
      p.reason = kReasonStoreFailed;
      continue;
    }
    p.reason = applyOne(p, &kept[i], &expired);
    // Some failures (a full disk, an I/O error) roll back the whole
    // database transaction: what went in before is gone as well.
    lost = sqlite3_get_autocommit(db_) != 0;
  }
  if (!lost && exec("COMMIT") != SQLITE_OK) {
    // A failed COMMIT can leave the transaction open, which would make the next batch's BEGIN
    // fail.
    exec("ROLLBACK");
    lost = true;
  }
  for (size_t i = 0; i < batch.size(); ++i) {
    PendingCommit& p = *batch[i];
    // Overrides a 0 that applyOne gave: without the commit none of the batch's changes exist.
    if (lost) p.reason = kReasonStoreFailed;
    if (p.reason == 0) {
      // The content store follows the database: names are retained after the COMMIT, and what the
      // batch let go is released last of all. A crash between the two can leave content that no
      // row names, but no row whose content was given up. keepData has to come before the discard
      // that follows for all transactions.
      for (const std::string& content : kept[i]) content_.retain(content);
      p.txn->keepData();
    }
    p.txn->discard();
  }
  if (!lost)
    for (const std::string& content : expired) content_.release(content);
}

// Blocks until the transaction is in or has failed and gives 0 or the reason. Whatever the outcome
// the transaction's data is settled, kept or discarded, when this returns. May be called from many
// threads at once.
uint8_t Inventory::commit(const std::string& node, Transaction* txn, const Config& policy,
                          int64_t now) {
  // A group whose leader never came cannot go in.
  if (txn->awaitsLeader()) txn->doom(kReasonProtocol);
  // A doomed transaction does not enter the queue and costs no database work.
  if (const uint8_t reason = txn->reason()) {
    txn->discard();
    return reason;
  }
  // Lives on this thread's stack while the queue and another thread's batch point to it, so this
  // method must not return before done is set.
  PendingCommit mine{&node, txn, &policy, now};
  std::unique_lock<std::mutex> q(queueLock_);
  queue_.push_back(&mine);
  while (!mine.done) {
    // A batch is going in. The loop tests again after waking, as the transaction may have been
    // part of that batch or may still be waiting for the next.
    if (committing_) {
      queueCv_.wait(q);
      continue;
    }
    // No batch is going in: this thread takes every waiting transaction.
    committing_ = true;
    ++batches_;
    std::vector<PendingCommit*> batch;
    // The batch includes this thread's own transaction: had an earlier batch taken it, done would
    // be set by now.
    batch.swap(queue_);
    // The lock is free during the disk work, so that other threads can queue up. If B, C and D
    // arrive while A goes in, one of them wakes first and commits all three as the next batch,
    // with one COMMIT.
    q.unlock();
    commitBatch(batch);
    q.lock();
    for (PendingCommit* p : batch) p->done = true;
    committing_ = false;
    // All waiting threads have to wake: those that are done return, and one of the others must
    // take up the next batch.
    queueCv_.notify_all();
  }
  return mine.reason;
}

// Counts the transactions that no batch has taken yet; those in the batch now going in are not
// among them.
size_t Inventory::waitingCommits() {
  std::lock_guard<std::mutex> q(queueLock_);
  return queue_.size();
}

// Counts database batches, not transactions: fewer batches than commits shows that transactions
// went in together.
uint64_t Inventory::commitBatches() {
  std::lock_guard<std::mutex> q(queueLock_);
  return batches_;
}

// Called from open with m_ held, once the tables exist. UNION drops duplicates, so a name comes
// once even if several rows have it. The content store is opened with the full list of names in
// use; a list cut short by an error is not passed on, since content missing from it would look
// unused.
int Inventory::openContent(const std::string& dir) {
  std::vector<std::string> named;
  Statement st(db_,
               "SELECT content FROM versions WHERE content <> ''"
               " UNION SELECT content FROM archives WHERE content <> ''");
  if (!st.ok()) return -1;
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) named.push_back(st.colText(0));
  if (rc != SQLITE_DONE) return -1;
  return content_.open(dir, named);
}

}  // namespace qelserver
