// The stand-in's inventory: one SQLite database, "inventory.db" in the
// server's directory. Every statement is prepared with bound parameters;
// nothing a peer sends is ever part of SQL text.
//
// Tables (the later ones are laid out for the backup verbs to fill):
//   nodes(name, auth, key_des, key_aes, contact, registered, last_access,
//         sign_ons)
//     The password is never stored: only the keys both ciphers derive from
//     it (what the challenge exchange needs), 8 and 16 bytes.
//   filespaces(id, node, name, type, registered)
//   objects(id, filespace, hl, ll, type)
//   versions(id, object, state, inserted, deactivated, attributes, content)
//     state 1 active, 2 inactive; content names the object-data file.
//
// One Inventory serves all connection threads; its calls are serialised.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

struct sqlite3;

namespace qelserver {

constexpr char kInventoryFileName[] = "inventory.db";

struct NodeRecord {
  std::string name;
  uint8_t auth = 0;
  uint8_t keyDes[8] = {};
  uint8_t keyAes[16] = {};
  uint8_t lastAccess[7] = {};  // the wire form of a date; zeros: never
  int64_t signOns = 0;
};

class Inventory {
 public:
  Inventory() = default;
  ~Inventory();
  Inventory(const Inventory&) = delete;
  Inventory& operator=(const Inventory&) = delete;

  // Opens (creating) dir/inventory.db and its tables: 0, or SQLite's code.
  int open(const std::string& dir);
  void close();

  // Registers the node with the keys of the password unless it is known:
  // 0 (also when known), or a failure code.
  int addNodeIfNew(const std::string& name, const std::string& password, uint8_t auth);
  // 1 found (filled), 0 unknown, negative on failure.
  int findNode(const std::string& name, NodeRecord* out);
  // A proved sign-on: the count goes up and the date of it is kept.
  int recordSignOn(const std::string& name, const uint8_t date[7]);

  // The keys a password gives (upper-cased first, as clients do): 0 or a
  // cipher code.
  static int deriveKeys(const std::string& password, uint8_t keyDes[8], uint8_t keyAes[16]);

 private:
  int exec(const char* sql);
  std::mutex m_;
  sqlite3* db_ = nullptr;
};

}  // namespace qelserver
