// NAS facts behind a path (UNC entities through the disk mapper and a
// share stand-in), the qtree answers, and snapshot ids at a fixed clock.
#include "snapshot/nas_volume_info.h"

#include <gtest/gtest.h>

#include <string>

#include "common/string/str_alloc.h"
#include "common/util/client_util.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "diskmap/ps_disk_mapper.h"
#include "host/net_shares.h"
#include "support/manual_clock.h"

namespace {

// Knows one share, vol1 on filer1 at "/vol/vol1".
class OneShare final : public host::NetShares {
 public:
  uint32_t getInfo(const std::u16string& server, const std::u16string& share,
                   host::ShareInfo502* out) override {
    lastServer = server;
    // The match is exact and heeds case, so the row with FILER1 and Vol1 passes only if both names
    // reach this lookup already in lower case.
    if (server != u"filer1" || share != u"vol1") return host::kNerrNetNameNotFound;
    out->path = u"/vol/vol1";
    return 0;
  }
  uint32_t setInfo(const std::u16string&, const std::u16string&, const host::ShareInfo502&) override {
    return 50;
  }
  uint32_t add(const std::u16string&, const host::ShareInfo502&) override { return 50; }
  std::u16string lastServer;
};

// The buffers start zeroed and kind starts at 99, so a failing row shows empty names and 99 when
// the call has left its outputs alone.
struct Out {
  qsChar volume[64] = {}, filer[64] = {}, exported[64] = {}, options[64] = {};
  uint32_t kind = 99;
};

TEST(NasVolumeInfo, UncEntities) {
  OneShare shares;
  // This installs a pointer to a local object for the whole process, so it has to be cleared again
  // before the test returns.
  host::setNetShares(&shares);
  ClientUtil cu;
  PsDiskMapper mapper(&cu);
  struct Case {
    const char16_t* path;
    uint32_t mountType;
    int rc;
    const char16_t* volume;
    const char16_t* filer;
    const char16_t* exported;
    uint32_t kind;
  } cases[] = {
      // CIFS: the volume is the share's path on the filer; names lower case.
      {u"\\\\FILER1\\Vol1\\dir", NS_MOUNT_CIFS, 0, u"/vol/vol1", u"filer1", u"vol1", 0},
      // An unknown share: the share name stands for its path, the error is kept.
      {u"\\\\filer1\\other", NS_MOUNT_CIFS, 0, u"other", u"filer1", u"other",
       host::kNerrNetNameNotFound},
      // A UNC name without a share has no export path.
      {u"\\\\filer1", NS_MOUNT_CIFS, -1, u"", u"", u"", 99},
      {u"", NS_MOUNT_CIFS, -1, u"", u"", u"", 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    Out o;
    EXPECT_EQ(nsGetNasVolumeInfo(&mapper, c.mountType, c.path, o.volume, o.filer, o.exported,
                                 o.options, 64, &o.kind),
              c.rc);
    EXPECT_EQ(std::u16string(o.volume), c.volume);
    EXPECT_EQ(std::u16string(o.filer), c.filer);
    EXPECT_EQ(std::u16string(o.exported), c.exported);
    EXPECT_EQ(o.kind, c.kind);
  }
  Out o;
  EXPECT_EQ(nsGetNasVolumeInfo(nullptr, 2, u"\\\\filer1\\vol1", o.volume, o.filer, o.exported,
                               o.options, 64, &o.kind),
            -1);
  host::setNetShares(nullptr);
}

TEST(NasVolumeInfo, MapperCreatedAndEnded) {
  DiskMapper* m = nullptr;
  ClientUtil cu;
  // The earlier client util is kept and put back at the end, since cu dies with this test and must
  // not stay installed.
  ClientUtil* before = qsGetClientUtil();
  qsSetClientUtil(&cu);
  ASSERT_EQ(nsInitDiskMapper(&m), 0);
  ASSERT_NE(m, nullptr);
  // Naming an entity shows that the created mapper can be used, beyond being non-null.
  EXPECT_EQ(m->dmSetEntityName(u"D:", 0), 0);
  nsTermDiskMapper(m);
  nsTermDiskMapper(nullptr);
  qsSetClientUtil(before);
}

TEST(NasQtree, Answers) {
  // The volume is both input and output. The NFS rows compare it with the export path, and the
  // CIFS rows go by the volume text alone: "C:\vol\vol1" is a full volume and is cut to "vol1",
  // while "C:\vol\vol1\q" is a qtree and keeps its text.
  struct Case {
    uint32_t type;
    const char16_t* volume;
    const char16_t* exported;
    int rc;
    const char16_t* volumeAfter;
  } cases[] = {
      {NS_MOUNT_NFS, u"vol1", u"/vol/vol1/qtree1", RC_NAS_QTREE, u"vol1"},
      {NS_MOUNT_NFS, u"vol1", u"/vol/vol1", RC_NAS_FULL_VOLUME, u"vol1"},
      {NS_MOUNT_NFS, u"vol2", u"/vol/vol1/q", RC_NAS_FULL_VOLUME, u"vol2"},
      {NS_MOUNT_CIFS, u"C:\\vol\\vol1", u"share", RC_NAS_FULL_VOLUME, u"vol1"},
      {NS_MOUNT_CIFS, u"C:\\vol\\vol1\\q", u"share", RC_NAS_QTREE, u"C:\\vol\\vol1\\q"},
      {NS_MOUNT_CIFS, u"/vol/vol3", u"share", RC_NAS_FULL_VOLUME, u"vol3"},
      {NS_MOUNT_CIFS, u"D:\\data", u"share", RC_NAS_NOT_FILER_SHARE, u"D:\\data"},
      {NS_MOUNT_CIFS, u"", u"share", -1, u""},
      {NS_MOUNT_NFS, u"vol1", u"", -1, u"vol1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rc);
    // The call may rewrite the volume, so it gets a writable copy. std::u16string::copy writes no
    // terminator; the zeroed buffer supplies it.
    qsChar volume[64] = {};
    std::u16string v(c.volume);
    v.copy(volume, v.size());
    EXPECT_EQ(scIsNasQtree(c.type, volume, 64, c.exported), c.rc);
    EXPECT_EQ(std::u16string(volume), c.volumeAfter);
  }
}

TEST(SnapshotId, LowHalfThenHighHalf) {
  // An id is "QLN", then the low 32 bits of the seconds in hex, then the high 32 bits, both
  // without leading zeros. 0x0000000100000002 has low half 2 and high half 1, which gives "QLN21".
  struct Case {
    int64_t seconds;
    const char16_t* id;
  } cases[] = {
      {0x5f5e1000, u"QLN5f5e10000"},
      {0x0000000100000002LL, u"QLN21"},
      {0x00000000000000abLL, u"QLNab0"},
  };
  qeltest::ManualClock clock;
  for (const Case& c : cases) {
    clock.setWall(c.seconds, 999);
    qsChar* id = generateSnapId();
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(std::u16string(id), c.id);
    // The id belongs to the caller, who releases it with MEM_FREE.
    MEM_FREE(id);
  }
}

TEST(HardwareSnapType, Codes) {
  // The conditional binds more loosely than ||, so the three comparisons together choose between 1
  // and 0.
  for (int code = 0; code < 16; ++code)
    EXPECT_EQ(isHardwareSnapType(code), code == 7 || code == 10 || code == 12 ? 1 : 0) << code;
}

}  // namespace
