#include "fileio/volume/fs_enum.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "fileio/fs_space_fixture.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/fs_services.h"
#include "fileio/volume/fs_stat.h"
#include "host/vss/vss_standin.h"

namespace {

using qeltest::FsSpaceFixture;
using qeltest::TempDir;

struct Listed {
  std::u16string fs;
  qsChar drive;
  int mountPoint;
  int pending;
};

class FsEnumTest : public FsSpaceFixture {
 protected:
  std::vector<Listed> List(uint16_t flags) {
    std::vector<Listed> out;
    FileSpaceEnum* e = fsNewFileSpaceEnum(flags);
    EXPECT_NE(e, nullptr);
    if (e == nullptr) return out;
    fileSpec* spec = fmNewFileSpec(u"", nullptr, nullptr);
    auto info = std::make_unique<fsStatInfo>();
    int rc = 0;
    for (int guard = 0; guard < 64 && (rc = e->next(e, info.get(), spec)) == 0; ++guard) {
      out.push_back(Listed{spec->fs, spec->driveLetter, spec->bMountPoint, info->bSysObjPending});
    }
    EXPECT_EQ(rc, RC_FINISHED);
    fmDeleteFileSpec(spec);
    fsDeleteFileSpaceEnum(e);
    return out;
  }
  static std::vector<std::u16string> Names(const std::vector<Listed>& l) {
    std::vector<std::u16string> n;
    for (const auto& x : l) n.push_back(x.fs);
    return n;
  }
};

TEST_F(FsEnumTest, KindsAskedForInTheirOrder) {
  // Local drives, then the volume mounted on C:\mnt\vol after every letter.
  EXPECT_EQ(Names(List(FS_ENUM_LOCAL)),
            (std::vector<std::u16string>{unc(u"\\c$"), unc(u"\\c$\\mnt\\vol")}));
  // Removable drives keep their letter; the unlabelled one has no other name.
  EXPECT_EQ(Names(List(FS_ENUM_LOCAL | FS_ENUM_REMOVABLE)),
            (std::vector<std::u16string>{unc(u"\\c$"), u"E:", u"R:", unc(u"\\c$\\mnt\\vol")}));
  EXPECT_EQ(Names(List(FS_ENUM_REMOVABLE)), (std::vector<std::u16string>{u"E:", u"R:"}));
  // Network drives by their universal name, then this computer's shares,
  // then the network mounts no drive reaches.
  EXPECT_EQ(Names(List(FS_ENUM_NETWORK)),
            (std::vector<std::u16string>{u"\\\\fs1\\export\\sub", unc(u"\\data"),
                                         u"\\\\winbox\\share"}));
}

TEST_F(FsEnumTest, RecordsOfTheFileSpacesHandedOut) {
  std::vector<Listed> all = List(FS_ENUM_LOCAL | FS_ENUM_REMOVABLE | FS_ENUM_NETWORK);
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all[0].drive, u'C');
  EXPECT_EQ(all[1].drive, u'E');
  EXPECT_EQ(all[0].mountPoint, 0);
  // The mount point comes after the drives, without a letter.
  EXPECT_EQ(all[4].fs, unc(u"\\c$\\mnt\\vol"));
  EXPECT_EQ(all[4].mountPoint, 1);
  EXPECT_EQ(all[4].drive, 0);
  for (const auto& l : all) EXPECT_EQ(l.pending, 0);
}

TEST_F(FsEnumTest, NoNetworkFileSpacesWithoutAClientType) {
  // Neither the universal name of a drive nor the shares and connections
  // can be had without the option block's client type.
  optSetGlobalOptions(nullptr);
  EXPECT_EQ(Names(List(FS_ENUM_NETWORK)), std::vector<std::u16string>{});
  EXPECT_EQ(Names(List(FS_ENUM_LOCAL)).size(), 2u);
}

int joinVss(const std::u16string& node, const std::u16string& kind, const std::u16string& sub,
            const std::u16string& label, const std::u16string& component, std::u16string* out) {
  *out = u"\\\\" + node + u"\\" + kind + u"\\" + sub + u"\\" + label + u"\\" + component;
  return 0;
}

TEST_F(FsEnumTest, SystemStateFollowsTheDrivesOnceItsNameCanBeMade) {
  fsUpperServices vss;
  vss.buildVssFsName = joinVss;
  fsRegisterUpperServices(&vss);
  TempDir service;
  service.write("writers/.keep", "");
  host::VssService present(service.path());
  host::setVssService(&present);
  std::vector<Listed> l = List(FS_ENUM_LOCAL);
  host::setVssService(nullptr);
  fsRegisterUpperServices(nullptr);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].fs, unc(u"\\c$"));
  EXPECT_EQ(l[1].fs, u"\\\\" + computer() + u"\\SystemState\\NULL\\System State\\SystemState");
  EXPECT_EQ(l[1].pending, 1);  // handed out by the call that passed the last drive
  EXPECT_EQ(l[2].fs, unc(u"\\c$\\mnt\\vol"));
  EXPECT_EQ(l[2].pending, 0);
}

TEST_F(FsEnumTest, WithoutTheShadowCopyServiceThereIsNoSystemState) {
  fsUpperServices vss;
  vss.buildVssFsName = joinVss;
  fsRegisterUpperServices(&vss);
  TempDir empty;
  host::VssService absent(empty.path() + "/vss");
  host::setVssService(&absent);
  std::vector<Listed> l = List(FS_ENUM_LOCAL);
  host::setVssService(nullptr);
  fsRegisterUpperServices(nullptr);
  EXPECT_EQ(Names(l), (std::vector<std::u16string>{unc(u"\\c$"), unc(u"\\c$\\mnt\\vol")}));
}

}  // namespace
