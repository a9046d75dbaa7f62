// The mapper's disk and volume controls on the fake block layer and the
// fake volume service: disk signatures written back, snapshot attributes
// of cluster disks, the volume's flags and its remount, unmount and mount,
// network connections and the instant restore's hold on the volume.
#include "diskmap/ps_disk_mapper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/util/client_util.h"
#include "common/trace/trace_file.h"
#include "common/trace/trace_state.h"
#include "common/util/rc.h"
#include "host/utf.h"
#include "host/volume_service.h"
#include "host/volumes.h"
#include "host/win_error.h"
#include "support/fake_block_layer.h"
#include "support/fake_volume_service.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "support/trace_file.h"

namespace {

// One description serves the whole fixture, and tests add "fail ..." lines to it, which works
// because the text ends in a newline. Disks 0 and 1 carry signatures that can be overwritten and
// disk 2 is GPT. The single volume starts 1 MiB into disk 0 and is 8 MiB long.
const std::string kSystem =
    "disk 0 size=16M style=mbr sig=11111111 product=XYZ serial=S0\n"
    "disk 1 size=16M style=mbr sig=22222222 product=XYZ serial=S1\n"
    "disk 2 size=16M style=gpt guid=33221100554477668899aabbccddeeff product=XYZ serial=S2\n"
    "volume /dev/sda1 mount=/fake/d layout=partition fs=ext4 uuid=aaaa cluster=4K "
    "extents=0:1M:8M\n";

// The host layer is reached through global pointers, so the fixture installs its fakes there and
// the mappers under test find them without being handed them. Tests that need other behaviour
// install local fakes over these.
class DiskControlTest : public ::testing::Test {
 protected:
  DiskControlTest() : fake_(dir_.path(), kSystem) {
    table_.setDrive(u'D', "/fake/d");
    // X: has a path but no volume, which leaves it free as the local end of a network connection.
    // Letters not entered here, such as K:, have no path.
    table_.setDrive(u'X', "/fake/x");
    host::setVolumes(&table_);
    host::setBlockLayer(&fake_);
    host::setVolumeService(&vs_);
    vs_.addVolume("/dev/sda1", "/fake/d");
  }
  // The body of a destructor runs before the members go, so the globals are cleared while the
  // fakes they point to still exist.
  ~DiskControlTest() override {
    host::setVolumeService(nullptr);
    host::setBlockLayer(nullptr);
    host::setVolumes(nullptr);
  }
  // A mapper whose task is the volume D:.
  void onD(PsDiskMapper* m) { ASSERT_EQ(m->dmSetEntityName(u"D:", 0), 0); }

  // Waits are checked by the time this clock counted, for example 500'000 microseconds for one
  // cluster disk.
  qeltest::ManualClock clock_;
  // Must stay declared before fake_: members are initialised in order of declaration, and fake_ is
  // built from this directory's path.
  qeltest::TempDir dir_;
  qeltest::FakeBlockLayer fake_;
  qeltest::FakeVolumeService vs_;
  host::VolumeTable table_;
  ClientUtil cu_;
};

// Builds one unlinked record; callers chain records through next, so those records must outlive
// the call that walks them.
dmDiskInfo_t disk(uint64_t number, const uint8_t sig[4], const char16_t* cluster = u"",
                  const char16_t* serial = u"") {
  // The zeroed record supplies the null next pointer and the terminators of the names below,
  // because u16string::copy writes none. A name must therefore be shorter than its array.
  dmDiskInfo_t d{};
  d.diskNumber = number;
  std::memcpy(d.signature, sig, 4);
  std::u16string c = cluster;
  c.copy(d.clusterResourceName, c.size());
  std::u16string sn = serial;
  sn.copy(d.serial, sn.size());
  return d;
}

TEST_F(DiskControlTest, ConfigureDisksGoesOnAfterAFailingDisk) {
  const uint8_t s0[4] = {0xa0, 0xa1, 0xa2, 0xa3}, s1[4] = {0xb0, 0xb1, 0xb2, 0xb3},
                s2[4] = {0xc0, 0xc1, 0xc2, 0xc3};
  qeltest::TempDir dir;
  // Reading disk 0 fails with error 5, while disks 1 and 2 answer as usual.
  qeltest::FakeBlockLayer fake(dir.path(), kSystem + "fail diskFacts:0 5\n");
  host::setBlockLayer(&fake);
  dmDiskInfo_t d0 = disk(0, s0, u"", u"S0"), d1 = disk(1, s1, u"", u"S1"), d2 = disk(2, s2, u"", u"S2");
  // The failing disk comes first, so finding disk 1 written afterwards proves that the walk did
  // not stop there.
  d0.next = &d1;
  d1.next = &d2;
  PsDiskMapper m(&cu_);
  EXPECT_EQ(m.dmConfigureDisks(&d0, 0), RC_DM_SYSTEM_CALL);
  host::DiskFacts f;
  ASSERT_EQ(fake.diskFacts(1, &f), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f.signature), 4), "\xb0\xb1\xb2\xb3");
  // The GPT disk has no signature to write.
  ASSERT_EQ(fake.diskFacts(2, &f), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f.signature), 4), std::string(4, '\0'));
  EXPECT_EQ(m.dmGetLastError()->rc, static_cast<uint32_t>(RC_DM_SYSTEM_CALL));
  // The last error still names the disk that failed, although two more records were handled after
  // it.
  EXPECT_NE(std::u16string(m.dmGetLastError()->text).find(u"Harddisk0"), std::u16string::npos);
  EXPECT_EQ(m.dmConfigureDisks(nullptr, 0), RC_DM_INVALID_PARM);
  // All good: 0.
  host::setBlockLayer(&fake_);
  // The chain from d1 leaves out disk 0. A result of 0 shows that the GPT disk in it does not
  // count as a failure and that the earlier error does not stick.
  EXPECT_EQ(m.dmConfigureDisks(&d1, 0), 0) << host::toUtf8(m.dmGetLastError()->text);
}

// A record's signature goes to the disk the record was made of: a disk
// that now has the record's number but another serial (the disks were
// numbered anew), or a record that names no serial, keeps its signature;
// each such disk is told and the others are still written.
TEST_F(DiskControlTest, ConfigureDisksWritesOnlyToTheDiskRecorded) {
  const uint8_t s1[4] = {0xb0, 0xb1, 0xb2, 0xb3}, s0[4] = {0xa0, 0xa1, 0xa2, 0xa3}, sx[4] = {0xe0, 0xe1, 0xe2, 0xe3};
  // S1 recorded as disk 0; disk 0 is S0 now. A record without a serial.
  // Then disk 1 as recorded.
  dmDiskInfo_t moved = disk(0, s1, u"", u"S1"), unknown = disk(0, sx), right = disk(1, s0, u"", u"S1");
  // Both refused records precede the good one, so the write to disk 1 has to happen after two
  // misses.
  moved.next = &unknown;
  unknown.next = &right;
  PsDiskMapper m(&cu_);
  // One miss decides the return value even when a later record is written successfully.
  EXPECT_EQ(m.dmConfigureDisks(&moved, 0), RC_DM_DISK_NOT_FOUND);
  host::DiskFacts f;
  ASSERT_EQ(fake_.diskFacts(0, &f), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f.signature), 4), "\x11\x11\x11\x11") << "disk 0 keeps its own";
  ASSERT_EQ(fake_.diskFacts(1, &f), 0u);
  // The names cross here: the record for disk 1 carries the bytes of s0, so a0 to a3 is what disk
  // 1 must hold.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f.signature), 4), "\xa0\xa1\xa2\xa3");
  EXPECT_EQ(m.dmGetLastError()->rc, static_cast<uint32_t>(RC_DM_DISK_NOT_FOUND));
}

TEST_F(DiskControlTest, ResetSnapFlagWaitsForEachClusterDisk) {
  const uint8_t z[4] = {};
  // Only the middle record names a cluster resource; the other two must cost no waiting.
  dmDiskInfo_t a = disk(0, z), b = disk(1, z, u"Disk Q"), c = disk(2, z);
  a.next = &b;
  b.next = &c;
  PsDiskMapper m(&cu_);
  EXPECT_EQ(m.dmResetSnapFlag(&a), 0);
  // Half a second once, for disk 1. Waiting for all three records would give 1'500'000.
  EXPECT_EQ(clock_.sleptMicros(), 500'000u);
  EXPECT_EQ(m.dmResetSnapFlag(nullptr), RC_DM_INVALID_PARM);
  // There is no disk 7 in the description, and the record has a cluster name so that it is not
  // passed over as an ordinary disk.
  dmDiskInfo_t gone = disk(7, z, u"Disk Z");
  EXPECT_EQ(m.dmResetSnapFlag(&gone), RC_DM_NOT_FOUND);
}

TEST_F(DiskControlTest, UpdateVolProp) {
  // One row is one call of dmUpdateVolProp: the bits passed, the service call made to fail, if
  // there is one, and the exact sequence of service calls expected. Comparing the whole log also
  // proves that nothing runs after a failed step.
  struct Row {
    const char* what;
    uint32_t vector;
    std::string failOp;
    uint32_t failError;
    bool inUse;
    int rc;
    std::vector<std::string> log;
    uint32_t flagsAfter;
  };
  const std::string dev = "/dev/sda1";
  const std::vector<std::string> remount = {"dismount /fake/d", "mount /dev/sda1 /fake/d ext4"};
  // Appends the dismount and mount that follow successful flag changes. With tail false the log
  // stays as given, for rows that stop part-way.
  auto with = [&](std::vector<std::string> head, bool tail = true) {
    if (tail) head.insert(head.end(), remount.begin(), remount.end());
    return head;
  };
  // 1179672 is 0x120018, the four flags 0x100000, 0x20000, 0x10 and 0x8, the last being read-only.
  // Bit 4 alone sets and clears all four; with bit 1 added the clear covers just 8, which leaves
  // 0x120010. Busy means "in use" when the dismount meets it, but a plain system call failure when
  // the mount does.
  const Row rows[] = {
      {"vector 0 does nothing", 0, "", 0, false, 0, {}, 0},
      {"bit 4 sets and clears the four flags, then remounts", 16, "", 0, false, 0,
       with({"find " + dev, "set " + dev + " 1179672", "clear " + dev + " 1179672"}), 0},
      {"bit 0 sets read-only", 1, "", 0, false, 0, with({"find " + dev, "set " + dev + " 8"}), 8},
      {"bits 0 and 1 set and clear read-only", 3, "", 0, false, 0,
       with({"find " + dev, "set " + dev + " 8", "clear " + dev + " 8"}), 0},
      {"bits 1 and 4 set the four flags and clear read-only", 18, "", 0, false, 0,
       with({"find " + dev, "set " + dev + " 1179672", "clear " + dev + " 8"}), 0x120010},
      {"6213 the service has no such volume", 16, "find", 2, false, RC_DM_VOLUME_NOT_FOUND,
       {"find " + dev + " -> 2"}, 0},
      {"6201 setting the flags fails", 16, "set", 5, false, RC_DM_SYSTEM_CALL,
       {"find " + dev, "set " + dev + " 1179672 -> 5"}, 0},
      {"6218 the volume is in use", 16, "", 0, true, RC_DM_VOLUME_IN_USE,
       with({"find " + dev, "set " + dev + " 1179672", "clear " + dev + " 1179672",
             "dismount /fake/d"}, false), 0},
      {"6201 the volume does not mount again, even as busy", 16, "mount", host::kErrBusy, false,
       RC_DM_SYSTEM_CALL,
       {"find " + dev, "set " + dev + " 1179672", "clear " + dev + " 1179672", "dismount /fake/d",
        "mount /dev/sda1 /fake/d ext4 -> 170"}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A new service for each row starts with an empty log and no flags, so no row sees the calls
    // of another.
    qeltest::FakeVolumeService vs;
    vs.addVolume(dev, "/fake/d");
    if (!r.failOp.empty()) vs.fail(r.failOp, r.failError);
    vs.setInUse("/fake/d", r.inUse);
    host::setVolumeService(&vs);
    PsDiskMapper m(&cu_);
    onD(&m);
    EXPECT_EQ(m.dmUpdateVolProp(r.vector), r.rc);
    EXPECT_EQ(vs.log(), r.log);
    EXPECT_EQ(vs.flagsOf(dev), r.flagsAfter);
    // The service is about to go out of scope, so the global must let go of it first.
    host::setVolumeService(nullptr);
  }
}

TEST_F(DiskControlTest, UnmountAndMountTheEntitysVolume) {
  PsDiskMapper m(&cu_);
  EXPECT_EQ(m.dmUnmount(u""), RC_DM_INVALID_PARM);  // no volume to fall back on
  EXPECT_EQ(m.dmMount(u"", 0), RC_DM_INVALID_PARM);
  onD(&m);
  vs_.setInUse("/fake/d", true);
  EXPECT_EQ(m.dmUnmount(u""), RC_DM_VOLUME_IN_USE);
  // A refused unmount leaves the volume where it was.
  EXPECT_EQ(vs_.mountedAt("/fake/d"), "/dev/sda1");
  vs_.setInUse("/fake/d", false);
  // The name is traced only: the entity's volume is acted on.
  EXPECT_EQ(m.dmUnmount(u"Q:"), 0);
  EXPECT_EQ(vs_.mountedAt("/fake/d"), "");
  // The third argument limits the failure to one call, so the same mount succeeds below without
  // any reset.
  vs_.fail("mount", 5, 1);
  EXPECT_EQ(m.dmMount(u"", 0), RC_DM_SYSTEM_CALL);
  // A failed mount leaves the mount point empty, and the mapper still knows which volume to mount
  // at the next try.
  EXPECT_EQ(vs_.mountedAt("/fake/d"), "");
  EXPECT_EQ(m.dmMount(u"", 0), 0);
  EXPECT_EQ(vs_.mountedAt("/fake/d"), "/dev/sda1");
  EXPECT_EQ(m.dmMount(u"", 0), 0);  // mounted there already
}

TEST_F(DiskControlTest, RemoteMountAndUnmount) {
  PsDiskMapper m(&cu_);
  // The lower-case x: finds the drive entered as X, and the connection is made at its path,
  // /fake/x.
  EXPECT_EQ(m.dmRemoteMount(u"\\\\filer\\share", u"a", u"b", u"x:", 0), 0);
  EXPECT_TRUE(vs_.connected("/fake/x"));
  EXPECT_EQ(vs_.log().back(), "connect /fake/x \\\\filer\\share");
  EXPECT_EQ(m.dmRemoteMount(u"\\\\filer\\share", u"", u"b", u"x:", 0), RC_DM_INVALID_PARM);
  // K: is well formed but has no path, so it is reported as a failed system call and not as a bad
  // parameter.
  EXPECT_EQ(m.dmRemoteMount(u"\\\\filer\\share", u"a", u"b", u"k:", 0), RC_DM_SYSTEM_CALL);
  EXPECT_EQ(m.dmRemoteUnmount(u"", u"x:"), RC_DM_INVALID_PARM);
  EXPECT_EQ(m.dmRemoteUnmount(u"\\\\filer\\share", u""), RC_DM_INVALID_PARM);
  EXPECT_EQ(m.dmRemoteUnmount(u"\\\\filer\\share", u"x:"), 0);
  EXPECT_FALSE(vs_.connected("/fake/x"));
  EXPECT_EQ(m.dmRemoteUnmount(u"\\\\filer\\share", u"x:"), 0);  // not connected
  // Nothing is connected at this point, which alone would give 0 as above; an error from the
  // service itself is still passed on.
  vs_.fail("disconnect", 5);
  EXPECT_EQ(m.dmRemoteUnmount(u"\\\\filer\\share", u"x:"), RC_DM_SYSTEM_CALL);
  vs_.fail("connect", 67);
  EXPECT_EQ(m.dmRemoteMount(u"\\\\filer\\share", u"a", u"b", u"x:", 0), RC_DM_SYSTEM_CALL);
}

TEST_F(DiskControlTest, InstantRestoreHoldsTheVolume) {
  {
    // Without a count the failure lasts, so every try is refused and the mapper has to give up by
    // itself.
    vs_.fail("hold", host::kErrBusy);
    PsDiskMapper m(&cu_);
    onD(&m);
    EXPECT_EQ(m.dmDoInstantRestore(), RC_DM_SYSTEM_CALL);
    // Ten tries have nine waits between them; there is no wait after the last one, which would
    // make 10'000'000.
    EXPECT_EQ(clock_.sleptMicros(), 9'000'000u);  // 10 tries, a second apart
    std::vector<std::string> log = vs_.log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "hold /dev/sda1 /fake/d -> 170"), 10);
  }
  // Held at the second try; the disks' records are refreshed and their
  // signatures written back, and a failure there does not change the
  // outcome.
  qeltest::TempDir dir;
  qeltest::FakeBlockLayer fake(dir.path(), kSystem + "fail setDiskSignature 5\n");
  host::setBlockLayer(&fake);
  qeltest::FakeVolumeService vs;
  vs.addVolume("/dev/sda1", "/fake/d");
  vs.fail("hold", host::kErrBusy, 1);
  host::setVolumeService(&vs);
  PsDiskMapper m(&cu_);
  onD(&m);
  EXPECT_EQ(m.dmDoInstantRestore(), 0);
  // The refused hold is not released; the one release pairs with the hold that succeeded.
  EXPECT_EQ(vs.log(), (std::vector<std::string>{"hold /dev/sda1 /fake/d -> 170",
                                                "hold /dev/sda1 /fake/d",
                                                "release /dev/sda1 /fake/d"}));
  dmVolumeInfo_t* v = nullptr;
  ASSERT_EQ(m.dmGetVolConfig(&v, 0), 0);
  EXPECT_EQ(std::u16string(v->disks->name), u"Harddisk0");
  // The local fakes end with this test, so the globals are pointed back at the fixture's own.
  host::setBlockLayer(&fake_);
  host::setVolumeService(&vs_);
}

// A volume service that notes how long the trace file is when the volume
// is frozen and again when it is let go.
class TraceWatchingService final : public host::VolumeService {
 public:
  // Forwards to inner, which it does not own and which must outlive it; trace is the path of the
  // file to measure.
  TraceWatchingService(host::VolumeService* inner, std::string trace) : inner_(inner), trace_(std::move(trace)) {}
  uint32_t findVolume(const std::string& d) override { return inner_->findVolume(d); }
  uint32_t setFlags(const std::string& d, uint32_t f) override { return inner_->setFlags(d, f); }
  uint32_t clearFlags(const std::string& d, uint32_t f) override { return inner_->clearFlags(d, f); }
  uint32_t getFlags(const std::string& d, uint32_t* f) override { return inner_->getFlags(d, f); }
  uint32_t dismount(const std::string& m) override { return inner_->dismount(m); }
  uint32_t mount(const std::string& d, const std::string& m, const std::string& t) override {
    return inner_->mount(d, m, t);
  }
  uint32_t hold(const std::string& d, const std::string& m) override {
    // Measured after the hold has succeeded, so that lines written before the freeze are not
    // counted; a refused hold records nothing.
    const uint32_t rc = inner_->hold(d, m);
    if (rc == 0) atHold = size();
    return rc;
  }
  uint32_t release(const std::string& d, const std::string& m) override {
    // Measured before the release is forwarded, while the volume is still frozen. Measuring
    // afterwards would count the lines that may be written once it is let go.
    atRelease = size();
    return inner_->release(d, m);
  }
  uint32_t rescanDisks() override { return inner_->rescanDisks(); }
  uint32_t addConnection(const std::string& l, const std::u16string& r) override { return inner_->addConnection(l, r); }
  uint32_t cancelConnection(const std::string& l) override { return inner_->cancelConnection(l); }
  // -1 stands both for a call that never came and for a file that could not be measured.
  long atHold = -1, atRelease = -1;

 private:
  long size() const {
    struct stat st {};
    return ::stat(trace_.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
  }
  host::VolumeService* inner_;
  std::string trace_;
};

// While the instant restore holds the volume its file system is frozen:
// nothing is written, the trace included (which deadlocks where the trace
// file lives on that volume). The lines of the hold come after it.
TEST_F(DiskControlTest, InstantRestoreWritesNoTraceWhileTheVolumeIsFrozen) {
  // The trace may already be running when this test starts; it is ended below only if it was
  // started here.
  const bool started = trGetState() == nullptr;
  if (started) {
    ASSERT_EQ(0, trInit(0, 0, nullptr));
  }
  qeltest::TempDir dir;
  qeltest::TraceFile trace(dir);
  trace.open("DISKMAP");
  TraceWatchingService watching(&vs_, dir.file("trace.out"));
  host::setVolumeService(&watching);
  PsDiskMapper m(&cu_);
  onD(&m);
  EXPECT_EQ(m.dmDoInstantRestore(), 0);
  host::setVolumeService(&vs_);
  // Guards the comparison below, which would also hold if both sizes were -1 or the trace were
  // empty.
  ASSERT_GT(watching.atHold, 0);
  EXPECT_EQ(watching.atRelease, watching.atHold) << "the trace was written while the volume was frozen";
  const std::string text = trace.text();
  // The message has to be there all the same: lines that belong to the hold are put off, not
  // dropped.
  EXPECT_NE(text.find("dmDoInstantRestore: Successfully locked volume: /dev/sda1"), std::string::npos) << text;
  EXPECT_NE(text.find("dmConfigureDisks: detect new disks 0"), std::string::npos) << text;
  trSetFlagString("-DISKMAP", 1);
  trClose(0);
  if (started) trTerm();
}

}  // namespace
