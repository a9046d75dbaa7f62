// Fakes of what the system-object and object-enumeration requests ask of
// the VSS backup and the system state: the VSS backup's group leader
// record (one leader, or a scripted failure) and the system-file scans
// (the names of one scan kind, in order; an empty name is a sentinel).
// Installed for the object's lifetime; each records what it was asked.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "backup/txn/group_txn.h"
#include "backup/walk/sysobj_services.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/scan/dir_scan.h"

namespace qeltest {

class FakeSysObjServices {
 public:
  FakeSysObjServices() {
    instance() = this;
    baSysObjServices s;
    s.vssGroupLeader = [](void*, uint32_t hi, uint32_t lo, fileSpec** spec, Attrib* attrib) {
      FakeSysObjServices* f = instance();
      f->leaderAsks.push_back((uint64_t{hi} << 32) | lo);
      if (f->leaderAnswer != RC_OK || f->leader == nullptr) return f->leaderAnswer;
      *spec = fmFileSpecDup(f->leader);
      *attrib = f->leaderAttrib;
      return static_cast<int>(RC_OK);
    };
    baRegisterSysObjServices(&s);
  }
  ~FakeSysObjServices() {
    baRegisterSysObjServices(nullptr);
    fioRegisterSystemFileScanners(nullptr);
    instance() = nullptr;
  }
  FakeSysObjServices(const FakeSysObjServices&) = delete;
  FakeSysObjServices& operator=(const FakeSysObjServices&) = delete;

  // The system-file scanners, for the VSS family (scan kind 14) only.
  void registerScanners() {
    fioSystemFileScanners s{};
    s.start = [](fioSysFileFamily family, int) -> void* {
      FakeSysObjServices* f = instance();
      if (family != FIO_SYSFILES_VSS) return nullptr;
      ++f->scanStarts;
      f->scanAt = 0;
      return f;
    };
    s.next = [](fioSysFileFamily, void* scan, void* record, int) {
      auto* f = static_cast<FakeSysObjServices*>(scan);
      if (f->scanAt >= f->scanNames.size()) return 0;
      auto* e = static_cast<sysScanEntry*>(record);
      const std::u16string& n = f->scanNames[f->scanAt++];
      std::copy(n.begin(), n.end(), e->name);
      e->name[n.size()] = 0;
      return 1;
    };
    s.end = [](fioSysFileFamily, void*, int) { ++instance()->scanEnds; };
    fioRegisterSystemFileScanners(&s);
  }

  // The leader (not owned) and its record; the answer of a fetch.
  fileSpec* leader = nullptr;
  Attrib leaderAttrib{};
  int leaderAnswer = RC_OK;
  std::vector<uint64_t> leaderAsks;  // the leader ids asked for

  std::vector<std::u16string> scanNames;
  int scanStarts = 0, scanEnds = 0;
  size_t scanAt = 0;

 private:
  static FakeSysObjServices*& instance() {
    static FakeSysObjServices* f = nullptr;
    return f;
  }
};

}  // namespace qeltest
