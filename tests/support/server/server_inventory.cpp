#include "server_inventory.h"

#include <sqlite3.h>

#include <cctype>
#include <cstring>

#include "comm/crypt_constants.h"
#include "comm/crypt_crypto.h"

namespace qelserver {

namespace {

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS nodes("
    " name TEXT PRIMARY KEY, auth INTEGER NOT NULL, key_des BLOB NOT NULL,"
    " key_aes BLOB NOT NULL, contact TEXT, registered INTEGER NOT NULL DEFAULT 0,"
    " last_access BLOB, sign_ons INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS filespaces("
    " id INTEGER PRIMARY KEY, node TEXT NOT NULL REFERENCES nodes(name),"
    " name TEXT NOT NULL, type TEXT, registered INTEGER, UNIQUE(node, name));"
    "CREATE TABLE IF NOT EXISTS objects("
    " id INTEGER PRIMARY KEY, filespace INTEGER NOT NULL REFERENCES filespaces(id),"
    " hl TEXT NOT NULL, ll TEXT NOT NULL, type INTEGER NOT NULL,"
    " UNIQUE(filespace, hl, ll, type));"
    "CREATE TABLE IF NOT EXISTS versions("
    " id INTEGER PRIMARY KEY, object INTEGER NOT NULL REFERENCES objects(id),"
    " state INTEGER NOT NULL, inserted INTEGER NOT NULL, deactivated INTEGER,"
    " attributes BLOB, content TEXT);";

// A prepared statement, finalised on every path.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return rc_ == SQLITE_OK; }
  void text(int i, const std::string& s) {
    sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  void blob(int i, const void* p, size_t n) {
    sqlite3_bind_blob(st_, i, p, static_cast<int>(n), SQLITE_TRANSIENT);
  }
  void integer(int i, int64_t v) { sqlite3_bind_int64(st_, i, v); }
  int step() { return sqlite3_step(st_); }
  sqlite3_stmt* get() { return st_; }

 private:
  sqlite3_stmt* st_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

void copyBlob(sqlite3_stmt* st, int col, uint8_t* out, size_t n) {
  const void* p = sqlite3_column_blob(st, col);
  const int len = sqlite3_column_bytes(st, col);
  std::memset(out, 0, n);
  if (p != nullptr && len > 0) std::memcpy(out, p, static_cast<size_t>(len) < n ? len : n);
}

}  // namespace

Inventory::~Inventory() { close(); }

int Inventory::open(const std::string& dir) {
  std::lock_guard<std::mutex> g(m_);
  if (db_ != nullptr) return 0;
  const std::string path = dir + "/" + kInventoryFileName;
  int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                   SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc == SQLITE_OK) rc = exec("PRAGMA foreign_keys = ON;");
  if (rc == SQLITE_OK) rc = exec(kSchema);
  if (rc != SQLITE_OK) {
    sqlite3_close(db_);
    db_ = nullptr;
  }
  return rc;
}

void Inventory::close() {
  std::lock_guard<std::mutex> g(m_);
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
}

int Inventory::exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

int Inventory::deriveKeys(const std::string& password, uint8_t keyDes[8], uint8_t keyAes[16]) {
  std::string pw = password;
  for (char& c : pw) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const uint8_t kinds[2] = {CRYPT_TYPE_DES, CRYPT_TYPE_AES};
  uint8_t* outs[2] = {keyDes, keyAes};
  for (int i = 0; i < 2; ++i) {
    int rc = 0;
    Crypto* c = new_Crypto(kinds[i], &rc);
    if (c == nullptr) return rc != 0 ? rc : -1;
    uint8_t key[16] = {};
    rc = c->utEncKey(pw.c_str(), static_cast<uint32_t>(pw.size()), key);
    std::memcpy(outs[i], key, i == 0 ? 8 : 16);
    delete_Crypto(c);
    if (rc != 0) return rc;
  }
  return 0;
}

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
  std::memset(des, 0, sizeof des);
  std::memset(aes, 0, sizeof aes);
  return rc == SQLITE_DONE ? 0 : rc;
}

int Inventory::findNode(const std::string& name, NodeRecord* out) {
  std::lock_guard<std::mutex> g(m_);
  if (db_ == nullptr) return -1;
  Statement st(db_,
               "SELECT name, auth, key_des, key_aes, last_access, sign_ons FROM nodes"
               " WHERE name = ?1");
  if (!st.ok()) return -1;
  st.text(1, name);
  const int rc = st.step();
  if (rc == SQLITE_DONE) return 0;
  if (rc != SQLITE_ROW) return -rc;
  sqlite3_stmt* s = st.get();
  out->name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  out->auth = static_cast<uint8_t>(sqlite3_column_int(s, 1));
  copyBlob(s, 2, out->keyDes, sizeof out->keyDes);
  copyBlob(s, 3, out->keyAes, sizeof out->keyAes);
  copyBlob(s, 4, out->lastAccess, sizeof out->lastAccess);
  out->signOns = sqlite3_column_int64(s, 5);
  return 1;
}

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

}  // namespace qelserver
