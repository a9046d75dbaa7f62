// A NAS filer for the snapshot-difference tests, answering the scripted
// snapshot plug-in's actions (fakeSnapActionHook of
// tests/support/plugins/fake_snapshot_plugin.cpp) as the NAS snapshot
// plug-in would: the connection with the filer's ONTAP version, the volume
// of a CIFS share, the base snapshot, and the difference snapshot with its
// change database, filled with the test's changes through the database's
// plug-in side.
//
// One at a time; the plug-in's actions run on the calling thread.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/utf.h"
#include "platform/pi_snapshot_format.h"
#include "snapshot/snapdiff_db.h"
#include "snapshot/snapdiff_db_format.h"

namespace qeltest {

class FakeSnapdiffFiler {
 public:
  FakeSnapdiffFiler() { current() = this; }
  ~FakeSnapdiffFiler() { current() = nullptr; }
  FakeSnapdiffFiler(const FakeSnapdiffFiler&) = delete;
  FakeSnapdiffFiler& operator=(const FakeSnapdiffFiler&) = delete;

  static int16_t hook(uint32_t, uint32_t type, void* input, void* output) {
    FakeSnapdiffFiler* f = current();
    f->actions.push_back(type);
    switch (type) {
      case SNAP_ACTION_CONNECT_FILER: return f->connect(static_cast<snapConnectIn_t*>(input),
                                                        static_cast<snapConnectOut_t*>(output));
      case SNAP_ACTION_CIFS_MOUNT_POINT: return f->share(static_cast<snapCifsIn_t*>(input),
                                                         static_cast<snapCifsOut_t*>(output));
      default: return f->snapshot(type, static_cast<snapDiffIn_t*>(input), static_cast<snapDiffOut_t*>(output));
    }
  }

  // The script.
  uint32_t ontapMajor = 7, ontapMinor = 3, ontapMicro = 0;
  int16_t connectRc = 0, snapshotRc = 0;
  bool nameless = false;  // a snapshot action answers without a name
  std::u16string latest;  // the filer's latest snapshot, read when no new one is made
  uint32_t olderBase = 0, ordinaryIncremental = 0;
  std::map<std::string, std::string> shares;  // CIFS share -> volume
  std::vector<std::pair<std::u16string, snapdiffChange>> changes;  // of the next difference
  std::string dbDir;  // where the databases go (empty: the input's directory)
  // What it saw and made.
  std::vector<uint32_t> actions;
  std::u16string filer, user, password;
  std::u16string volume, mountPoint, base;
  uint64_t baseTime = 0;
  uint32_t createDiff = 0, baseByClient = 0, filterAscii = 0;
  std::u16string lastSnapshot;
  uint64_t lastTime = 0;
  int snapshots = 0;

 private:
  static FakeSnapdiffFiler*& current() {
    static FakeSnapdiffFiler* p = nullptr;
    return p;
  }
  static std::u16string wide(const char16_t* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

  int16_t connect(snapConnectIn_t* in, snapConnectOut_t* out) {
    filer = wide(in->filer);
    user = wide(in->user);
    password = wide(in->password);
    out->filerHandle = 7;
    out->ontapMajor = ontapMajor;
    out->ontapMinor = ontapMinor;
    out->ontapMicro = ontapMicro;
    out->ontapiMajor = 1;
    out->ontapiMinor = 7;
    return connectRc;
  }
  int16_t share(snapCifsIn_t* in, snapCifsOut_t* out) {
    auto it = shares.find(in->share != nullptr ? in->share : "");
    if (it == shares.end()) return 8;
    out->volume = strdup(it->second.c_str());
    return 0;
  }
  int16_t snapshot(uint32_t type, snapDiffIn_t* in, snapDiffOut_t* out) {
    volume = wide(in->volume);
    mountPoint = wide(in->mountPoint);
    base = wide(in->baseSnapshot);
    baseTime = in->baseCreateTime;
    createDiff = in->createDiff;
    baseByClient = in->baseByClient;
    filterAscii = in->filterAscii;
    if (snapshotRc != 0) return snapshotRc;
    ++snapshots;
    lastSnapshot = (type == SNAP_ACTION_BASE_SNAPSHOT ? u"QLN_base_" : u"QLN_diff_") +
                   host::toUtf16(std::to_string(snapshots));
    if (type == SNAP_ACTION_SNAPDIFF && in->createDiff == 0 && !latest.empty()) lastSnapshot = latest;
    lastTime = 1700000000 + static_cast<uint64_t>(snapshots);
    out->snapshotType = type == SNAP_ACTION_BASE_SNAPSHOT ? 0 : 1;
    out->snapshotName = nameless ? nullptr : lastSnapshot.c_str();
    out->createTime = lastTime;
    out->olderBase = olderBase;
    out->ordinaryIncremental = ordinaryIncremental;
    if (type == SNAP_ACTION_SNAPDIFF) out->database = database(in);
    return 0;
  }
  SnapdiffDB* database(snapDiffIn_t* in) {
    std::vector<uint8_t> ctrl(sdfmt::kCtrlSize, 0);
    const std::string b = host::toUtf8(base), d = host::toUtf8(lastSnapshot), v = host::toUtf8(volume),
                      m = host::toUtf8(mountPoint);
    std::memcpy(ctrl.data() + sdfmt::kBaseSnapshot, b.data(), b.size());
    std::memcpy(ctrl.data() + sdfmt::kDiffSnapshot, d.data(), d.size());
    std::memcpy(ctrl.data() + sdfmt::kVolume, v.data(), v.size());
    std::memcpy(ctrl.data() + sdfmt::kMountPoint, m.data(), m.size());
    auto* db = new SnapdiffDB(ctrl.data(), static_cast<uint16_t>(ctrl.size()), 100);
    const std::string dir = !dbDir.empty() || in->dbPath == nullptr ? dbDir : host::toUtf8(in->dbPath);
    if (db->dbCreate((dir + "/snapdiff" + std::to_string(snapshots) + ".db").c_str()) != 0) {
      delete db;
      return nullptr;
    }
    for (const auto& [name, change] : changes) db->addChange(name.c_str(), change);
    return db;
  }
};

}  // namespace qeltest
