// The snapshot-manager databases over arbitrary files: the control record
// is read, the recovery check runs (over a saved copy of the same bytes
// when asked), the database is opened for a node, walked by its queries,
// dumped, changed and closed. Whatever the bytes (a control record, entry
// types, key part tables, id texts, names without terminators), nothing
// may crash, hang or read past them; a damaged file answers its codes.
//
// Input: byte 0 bits 0-1: the database (0 objects, 1 file spaces, 2 node
// proxy); bit 2 clear: the rest is the whole file; bit 2 set: the database
// makes the file itself (a few entries of every type) and each three bytes
// of the rest change it (offset u16 big-endian, the byte to put there);
// bit 3: the file is also its saved copy; bit 4: the recovery is forced.
//
// Links: qel_vserver
#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "../tests/cache/no_sync_file_system.h"
#include "fuzz_support.h"
#include "host/file_system.h"
#include "host/named_objects.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "platform/ps_thread.h"
#include "vserver/zrmdb/zrmdb_fs_db.h"
#include "vserver/zrmdb/zrmdb_np_db.h"
#include "vserver/zrmdb/zrmdb_obj_db.h"

namespace {

using namespace zdbfmt;

const char16_t* kDir = u"Q:\\zr";
const uint8_t kInfo[] = {1, 2, 3, 4};

std::string ns() { return "qelfuzz" + std::to_string(getpid()) + "_"; }

// The locks' names are kept by design; a fuzzing process takes its own back.
void removeSharedObjects() {
  DIR* d = ::opendir("/dev/shm");
  if (d == nullptr) return;
  const std::string prefix = ns();
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n.rfind(prefix, 0) == 0) ::shm_unlink(("/" + n).c_str());
  }
  ::closedir(d);
}

std::string fileOf(int kind) {
  const std::string dir = qelfuzz::Dir() + "/zr/.QlnZrmDatabases/";
  if (kind == 0) return dir + "QlnZrm__N_0000.ObjectsDB.QlnZrmDb";
  if (kind == 1) return dir + "QlnZrm__N.FilespacesDB.QlnZrmDb";
  return dir + "QlnZrm__NodePolicyProxyDB.QlnZrmDb";
}

void makeDatabases() {
  {
    ZrmDbFilespaceDatabase fs(kKeySize, kDataSize);
    if (fs.ZrmDbFSDbInit(kDir, 7, 1) == 0 && fs.ZrmDbFSDbOpen(u"N", 1, 5, 0) == 0) {
      fs.ZrmDbFSDbAdd(u"fs", u"EXT4", '\\', 0, 1, 2, 4, kInfo);
      fs.ZrmDbFSDbAdd(u"\\\\n\\c$", u"NTFS", '\\', 0x7000, 3, 4, 0, nullptr);
      fs.ZrmDbFSDbClose(0);
    }
  }
  {
    ZrmDbNodeProxyDatabase np(kKeySize, kDataSize);
    if (np.ZrmDbNodeProxyDbInit(kDir, 7, 1) == 0 && np.ZrmDbNodeProxyDbOpen(1, 5, 0) == 0) {
      np.ZrmDbNodeProxyDbAddUser(u"N", 1, u"Linux", u"127.0.0.1", u"1500", u"STANDARD", 0);
      np.ZrmDbNodeProxyDbAddProxyRule(u"N", u"M");
      np.ZrmDbNodeProxyDbClose(0);
    }
  }
  ZrmDbObjectDatabase db(kKeySize, kDataSize);
  if (db.ZrmDbObjDbInit(kDir, 7, 1) != 0 || db.ZrmDbObjDbOpen(u"N", u"", 1, 0, 5, 0) != 0) return;
  uint64_t leader = db.ZrmDbObjDbInsertObject(u"fs", u"\\d", u"\\l", 1, 0, 1, 0, 4, u"me", u"STANDARD",
                                              u"STANDARD", u"STANDARD", kInfo);
  db.ZrmDbObjDbInsertObject(u"fs", u"\\d", u"\\m", 1, 0, 0, leader, 4, u"me", u"STANDARD", u"STANDARD",
                            u"STANDARD", kInfo);
  for (int i = 0; i < 3; ++i)
    db.ZrmDbObjDbInsertObject(u"fs", u"\\d", u"\\f", 2, 0, 0, 0, 4, u"me", u"STANDARD", u"STANDARD",
                              u"STANDARD", kInfo);
  db.ZrmDbObjDbClose(0);
}

void runObjects(bool force) {
  ZrmDbObjectDatabase db(kKeySize, kDataSize);
  if (db.ZrmDbObjDbInit(kDir, 7, 1) != 0 || db.ZrmDbObjDbOpen(u"N", u"", 1, 0, 5, force ? 1 : 0) != 0)
    return;
  auto crit = std::make_unique<ZrmDbObjQueryCriteria>();
  std::memcpy(crit->fsName, u"fs", 6);
  crit->dirName[0] = u'*';
  ZrmDbObjQueryHandle* h = db.ZrmDbObjDbQueryBegin(crit.get());
  uint64_t seen[4] = {};
  int n = 0;
  if (h != nullptr) {
    ZrmDbObjQueryResult* r = nullptr;
    while (db.ZrmDbObjDbGetNextQueryResult(h, &r) == 0) {
      if (n < 4) seen[n] = r->objId();
      ++n;
      ZrmDbObjectDatabase::ZrmDbObjDbFreeQueryResult(r);
    }
    db.ZrmDbObjDbQueryEnd(h);
  }
  for (uint64_t id : {uint64_t{1}, uint64_t{2}, uint64_t{3}, seen[0], seen[1]}) {
    std::unique_ptr<ZrmDbObjQueryResult> v(db.QueryObjectVersion(id, nullptr, nullptr, nullptr, nullptr));
    db.LoadGroupMemberList(id, 0);
  }
  db.ZrmDbObjDbLoadObjectVersionList(u"fs", u"\\d", u"\\f", nullptr);
  db.ZrmDbObjDbDump(host::toUtf16(qelfuzz::Dir() + "/objdump.out").c_str());
  db.ZrmDbObjDbInsertObject(u"fs", u"\\d", u"\\f", 1, 0, 0, 0, 4, u"me", u"STANDARD", u"STANDARD",
                            u"STANDARD", kInfo);
  db.ZrmDbObjDbRenameObject(u"fs", 0, u"\\d", u"\\f", u"\\d", u"\\g");
  db.ZrmDbObjDbExpireObject(1, u"\\d", u"\\g", 0, 0xFE);
  db.ZrmDbObjDbDeleteObjectVersion(seen[0]);
  db.ZrmDbObjDbDeleteObjectVersion(seen[1], 1);
  db.ZrmDbObjDbClose(0);
}

void runFilespaces(bool force) {
  ZrmDbFilespaceDatabase db(kKeySize, kDataSize);
  if (db.ZrmDbFSDbInit(kDir, 7, 1) != 0 || db.ZrmDbFSDbOpen(u"N", 1, 5, force ? 1 : 0) != 0) return;
  ZrmDbFSQueryHandle* h = db.ZrmDbFSDbQueryBegin(nullptr);
  uint32_t first = 0;
  if (h != nullptr) {
    ZrmDbFSInfo* r = nullptr;
    while (db.ZrmDbFSDbGetNextQueryResult(h, &r) == 0) {
      if (first == 0) first = r->fsId();
      r->type();
      ZrmDbFilespaceDatabase::ZrmDbFSDbFreeQueryResult(r);
    }
    db.ZrmDbFSDbQueryEnd(h);
  }
  qsChar name[64];
  db.zrmdbFSDbGetFSName(first, name, 64);
  db.ZrmDbFSDbDump(host::toUtf16(qelfuzz::Dir() + "/fsdump.out").c_str());
  db.ZrmDbFSDbAdd(u"new", u"", '/', 0, 0, 0, 0, nullptr);
  db.ZrmDbFSDbUpdate(first, 0x01 | 0x02, u"renamed", u"XFS", nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, 0, nullptr);
  db.ZrmDbFSDbDelete(u"fs");
  db.ZrmDbFSDbClose(0);
}

void runNodeProxy(bool force) {
  ZrmDbNodeProxyDatabase db(kKeySize, kDataSize);
  if (db.ZrmDbNodeProxyDbInit(kDir, 7, 1) != 0 || db.ZrmDbNodeProxyDbOpen(1, 5, force ? 1 : 0) != 0) return;
  for (int type = 0; type <= 5; ++type) {
    ZrmDbNodeProxyQueryHandle* h = db.ZrmDbNodeProxyDbQueryBegin(type, nullptr);
    if (h == nullptr) continue;
    ZrmDbNpResult* r = nullptr;
    while (db.ZrmDbNodeProxyDbGetNextQueryResult(h, &r) == 0)
      ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbFreeQueryResult(type, r);
    db.ZrmDbNodeProxyDbQueryEnd(h);
  }
  db.ZrmDbNodeProxyDbLoadPolicyList();
  db.ZrmDbNodeProxyDbDump(host::toUtf16(qelfuzz::Dir() + "/npdump.out").c_str());
  db.ZrmDbNodeProxyDbAddMC(u"STANDARD", u"STANDARD", u"MC", 0, nullptr, 2, 1, nullptr);
  db.ZrmDbNodeProxyDbAddCG(u"STANDARD", u"STANDARD", u"MC", u"CG", 2, 1, 30, 60, nullptr, 2, 1, nullptr);
  db.ZrmDbNodeProxyDbAddProxyRulesForUser(u"N", 2);
  db.ZrmDbNodeProxyDbDeleteUser(u"N");
  db.ZrmDbNodeProxyDbClose(0);
}

// Sync made free: what is checked is the handling of the bytes, not their
// durability.
class FreeSyncs : public cachetest::NoSyncFileSystem {
 public:
  uint32_t syncDir(const std::string&) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static host::VolumeTable table;
  // The three files the databases make, made once: every run starts from
  // them (already saved, so that no run saves them again).
  static std::string made[3];
  static const bool once = [] {
    psThreadInit(1);
    host::setObjectNamespace(ns());
    std::atexit(removeSharedObjects);
    table.setDrive(u'Q', qelfuzz::Dir());
    host::setVolumes(&table);
    qelfuzz::Remove("zr");
    makeDatabases();
    for (int k = 0; k < 3; ++k) host::readFile(fileOf(k), &made[k]);
    host::setVolumes(nullptr);
    return true;
  }();
  (void)once;
  if (size < 1) return 0;
  FreeSyncs fs;
  table.clear();
  table.setDrive(u'Q', qelfuzz::Dir());
  host::setVolumes(&table);
  qelfuzz::Remove("zr");
  const int kind = data[0] & 3;
  if (kind == 3) {
    host::setVolumes(nullptr);
    return 0;
  }
  for (int k = 0; k < 3; ++k) {
    const std::string f = fileOf(k);
    qelfuzz::WriteFile(f.substr(qelfuzz::Dir().size() + 1), made[k].data(), made[k].size());
  }
  const std::string file = fileOf(kind);
  std::string bytes;
  if (data[0] & 4) {
    bytes = made[kind];
    for (size_t at = 1; at + 3 <= size; at += 3) {
      const size_t offset = (data[at] << 8) | data[at + 1];
      if (offset < bytes.size()) bytes[offset] = static_cast<char>(data[at + 2]);
    }
  } else {
    bytes.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  }
  qelfuzz::WriteFile(file.substr(qelfuzz::Dir().size() + 1), bytes.data(), bytes.size());
  if (data[0] & 8)
    qelfuzz::WriteFile(file.substr(qelfuzz::Dir().size() + 1) + ".SaveDb", bytes.data(), bytes.size());

  const std::u16string wide =
      u"Q:\\zr\\.QlnZrmDatabases\\" + host::toUtf16(file.substr(file.find_last_of('/') + 1));
  uint8_t ctrl[kCtrlSize + 16];
  std::memset(ctrl, 0xA5, sizeof ctrl);
  int state = -1;
  ZrmDbReadCtrlRec(wide.c_str(), ctrl, &state);
  for (size_t i = kCtrlSize; i < sizeof ctrl; ++i)
    if (ctrl[i] != 0xA5) qelfuzz::Fail("the control record was written past its size");
  const bool force = (data[0] & 16) != 0;
  if (kind == 0) runObjects(force);
  if (kind == 1) runFilespaces(force);
  if (kind == 2) runNodeProxy(force);
  host::setVolumes(nullptr);
  return 0;
}
