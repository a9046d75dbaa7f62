// The node-proxy database of the snapshot-manager mode: one file per
// machine with the policy (domains, policy sets, management classes, copy
// groups and the numbers objects refer to them by), the user nodes the
// virtual server knows and the proxy rules that let one node act for
// another. Layout and keys: zrmdb_format.h; the open, close, recovery and
// save protocol: zrmdb_file.h. A new file holds the STANDARD policy.
//
// Names are kept as given (case included): node names up to 63
// characters; domain, policy set, class and copy-group names up to 29 (the
// objects database stores them in 30-character fields); descriptions up to
// 254. A longer name or value is refused with 109, never cut.
//
// Calling order: ZrmDbNodeProxyDbInit once; Open, operations, Close (opens
// nest). Every operation sets lastResult.
//
// Thread-safety: every operation may be called from any thread; the walk,
// operation and open-close mutexes (recursive) serialise them.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "vserver/zrmdb/zrmdb_file.h"

// Query types.
enum ZrmDbNpQueryType : int {
  kNpQueryDomain = 0,
  kNpQueryPolicySet = 1,
  kNpQueryClass = 2,
  kNpQueryCopyGroup = 3,
  kNpQueryProxyRule = 4,
  kNpQueryUserNode = 5,
};

// Criteria: an empty name matches any; a number 0 matches by the names.
struct ZrmDbPolicyCriteria {
  qsChar domain[31] = {};
  qsChar policySet[31] = {};
  qsChar mgmtClass[31] = {};
  qsChar copyGroup[31] = {};
  uint32_t mcNum = 0;
  uint32_t cgNum = 0;
};
struct ZrmDbProxyRuleCriteria {
  qsChar target[64] = {};
  qsChar agent[64] = {};
};

// Results, owned by the caller once taken.
struct ZrmDbNpResult {
  virtual ~ZrmDbNpResult() = default;
};
// A domain, policy set, class or copy group: the names its key holds and
// the 536 data bytes from offset 37 of its record.
struct ZrmDbPolicyEntry : ZrmDbNpResult {
  std::u16string domain, policySet, mgmtClass, copyGroup;
  uint32_t entryType = 0;  // 5 to 8
  uint8_t data[zdbfmt::kNpPolicyDataSize] = {};

  uint32_t mcNum() const;
  uint32_t cgNum() const;
  bool isDefault() const;
  uint16_t verExists() const;
  uint16_t verDeleted() const;
  uint16_t retExtra() const;
  uint16_t retOnly() const;
  uint16_t backRetDays() const;
  bool active() const;
  std::u16string description() const;
};
struct ZrmDbProxyRuleEntry : ZrmDbNpResult {
  std::u16string target, agent;
};
// A user node: its name and the 879 data bytes from offset 37.
struct ZrmDbUserNodeEntry : ZrmDbNpResult {
  std::u16string node;
  uint8_t data[zdbfmt::kUnDataSize] = {};
  bool isAdmin() const;
  std::u16string domain() const;
  std::u16string platform() const;
  std::u16string ipAddress() const;
  std::u16string port() const;
  void lastAccess(qsDate* d) const;
};

// Every result is found before the begin returns; any number of them.
struct ZrmDbNodeProxyQueryHandle {
  int queryType = 0;
  std::deque<std::unique_ptr<ZrmDbNpResult>> results;
};

// The whole policy: every domain in key order, then the sets, classes and
// copy groups.
using ZrmDbPolicyList = std::vector<ZrmDbPolicyEntry>;

class ZrmDbNodeProxyDatabase : public ZrmDbFile {
 public:
  ZrmDbNodeProxyDatabase(uint16_t keySize, uint16_t dataSize);
  // Closes (forced) and saves the file when the object opened it.
  ~ZrmDbNodeProxyDatabase() override;

  int ZrmDbNodeProxyDbInit(const qsChar* dir, int reclaimDays, int saveDays);
  // 0; -1 (not initialised, a failed recovery, open or integrity check);
  // 964 or the lock's code.
  int ZrmDbNodeProxyDbOpen(int wait, int waitSeconds, int force);
  void ZrmDbNodeProxyDbClose(int force);

  // The adds of the policy, by mode and allow:
  //   mode 0 define: 108 when the entry exists;
  //   mode 1 update: 104 when it is missing, 108 when it exists and allow
  //     is 0;
  //   mode 2 define or replace: 108 when it exists and allow is 0.
  // 0; -1 an empty name; 109 a value over its field; the write's code. A
  // new class or copy group takes the next number (*number, when given).
  int ZrmDbNodeProxyDbAddDomain(const qsChar* domain, uint16_t backRetDays, const qsChar* description,
                                int mode, int allow);
  int ZrmDbNodeProxyDbAddPS(const qsChar* domain, const qsChar* policySet, uint32_t active,
                            const qsChar* description, int mode, int allow);
  int ZrmDbNodeProxyDbAddMC(const qsChar* domain, const qsChar* policySet, const qsChar* mgmtClass,
                            uint32_t isDefault, const qsChar* description, int mode, int allow,
                            uint32_t* number);
  int ZrmDbNodeProxyDbAddCG(const qsChar* domain, const qsChar* policySet, const qsChar* mgmtClass,
                            const qsChar* copyGroup, uint16_t verExists, uint16_t verDeleted,
                            uint16_t retExtra, uint16_t retOnly, const qsChar* description, int mode,
                            int allow, uint32_t* number);
  // Adds or updates a user node (the platform, address, port and domain
  // given non-empty replace the stored ones; isAdmin always).
  int ZrmDbNodeProxyDbAddUser(const qsChar* node, int updateAccessTime, const qsChar* platform,
                              const qsChar* ipAddress, const qsChar* port, const qsChar* domain,
                              uint32_t isAdmin);
  int ZrmDbNodeProxyDbAddProxyRule(const qsChar* target, const qsChar* agent);
  // 0, 104 missing, -1 an empty name or a STANDARD entry (any case), the
  // delete's code. Entries beneath a deleted one stay.
  int ZrmDbNodeProxyDbDeleteDomain(const qsChar* domain);
  int ZrmDbNodeProxyDbDeletePS(const qsChar* domain, const qsChar* policySet);
  int ZrmDbNodeProxyDbDeleteMC(const qsChar* domain, const qsChar* policySet, const qsChar* mgmtClass);
  int ZrmDbNodeProxyDbDeleteCG(const qsChar* domain, const qsChar* policySet, const qsChar* mgmtClass,
                               const qsChar* copyGroup);
  int ZrmDbNodeProxyDbDeleteProxyRule(const qsChar* target, const qsChar* agent);

  // criteria: a ZrmDbPolicyCriteria (types 0 to 3), a
  // ZrmDbProxyRuleCriteria (4) or a node name (5, qsChar*); null matches
  // every entry of the type. Null on failure (-1 unknown type, 102).
  ZrmDbNodeProxyQueryHandle* ZrmDbNodeProxyDbQueryBegin(int queryType, const void* criteria);
  // 0 with a result the caller owns, 947 when no more, -1 for no handle.
  int ZrmDbNodeProxyDbGetNextQueryResult(ZrmDbNodeProxyQueryHandle* handle, ZrmDbNpResult** out);
  void ZrmDbNodeProxyDbQueryEnd(ZrmDbNodeProxyQueryHandle* handle);
  static void ZrmDbNodeProxyDbFreeQueryResult(int queryType, ZrmDbNpResult* result);
  std::unique_ptr<ZrmDbPolicyList> ZrmDbNodeProxyDbLoadPolicyList();

  // Proxy rules between the node and every other user node: kind 0 lets
  // every known node act for it (target node), 1 lets it act for every
  // known node, 2 both. 0, or -1 for an empty node.
  int ZrmDbNodeProxyDbAddProxyRulesForUser(const qsChar* node, int kind);
  // Deletes the node's rules (target or agent, ignoring case) and its entry.
  // 0, 104 unknown node (nothing changed), -1 an empty node, the code.
  int ZrmDbNodeProxyDbDeleteUser(const qsChar* node);

  // The control record in memory (its function bitmap answers Identify).
  const uint8_t* ZrmDbNodeProxyDbGetCtrlRec() const { return ctrlRec(); }
  void ZrmDbNodeProxyDbDump(const qsChar* fileName);

  uint16_t lastMcNumber() const { return lastMc_; }
  uint16_t lastCgNumber() const { return lastCg_; }

 private:
  void writeDump(const std::u16string& path) override;
  int updatePolicyNumbers();
  int writeDefaultPolicy();
  // mode and allow against the entry's existence: 0 go on, else the code.
  int modeAllows(const std::u16string& key, int mode, int allow, const uint8_t** found);
  int writeEntry(const char* op, const std::u16string& key);
  int deleteEntry(const char* op, const std::u16string& key);

  bool mutexesMade_ = false;
  psMutex walk_{}, operation_{}, openClose_{};
  bool recoveryPending_ = true;
  uint16_t lastMc_ = 0;
  uint16_t lastCg_ = 0;
};

// The keys of the node-proxy entries.
std::u16string zrmdbDomainKey(std::u16string_view domain);
std::u16string zrmdbPolicySetKey(std::u16string_view domain, std::u16string_view set);
std::u16string zrmdbClassKey(std::u16string_view domain, std::u16string_view set,
                             std::u16string_view cls);
std::u16string zrmdbCopyGroupKey(std::u16string_view domain, std::u16string_view set,
                                 std::u16string_view cls, std::u16string_view group);
std::u16string zrmdbProxyRuleKey(std::u16string_view target, std::u16string_view agent);
std::u16string zrmdbUserNodeKey(std::u16string_view node);
