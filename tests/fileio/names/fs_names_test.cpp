#include "fileio/names/fs_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/util/rc.h"
#include "fileio/links/dfs.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/fs_name_parts.h"
#include "fileio/volume/fs_state.h"
#include "fileio/names/operand_parse.h"
#include "options/filespec_syntax.h"
#include "options/opt_fs_services.h"
#include "fileio/fs_space_fixture.h"

namespace {

using qeltest::FsSpaceFixture;

class FsNamesTest : public FsSpaceFixture {};

std::string narrowText(const std::u16string& s) { return std::string(s.begin(), s.end()); }

std::u16string upperAscii(std::u16string s) {
  for (auto& c : s) {
    if (c >= u'a' && c <= u'z') c -= 32;
  }
  return s;
}

std::u16string uncOf(const std::u16string& path, int* rc) {
  std::u16string out(PS_UNC_NAME_CHARS, u'\0');
  *rc = psGetUncName(out.data(), path.c_str());
  return std::u16string(out.c_str());
}

TEST_F(FsNamesTest, CanonicalNamesOfLocalPaths) {
  struct Case {
    std::u16string path;
    std::u16string canonical, rest, share, server;
    qsChar drive;
    int uncForm, local, mount;
  } cases[] = {
      // A fixed drive is the administrative share of this computer.
      {u"C:\\dir\\f", unc(u"\\c$"), u"\\dir\\f", u"c$", computer(), u'C', 1, 1, 0},
      {u"c:", unc(u"\\c$"), u"", u"c$", computer(), u'C', 1, 1, 0},
      // A volume mounted on a directory names itself by its mount path.
      {u"C:\\mnt\\vol\\x\\y", unc(u"\\c$\\mnt\\vol"), u"\\x\\y", u"c$\\mnt\\vol", computer(), 0, 1,
       1, 1},
      {u"C:\\mnt\\volume2", unc(u"\\c$"), u"\\mnt\\volume2", u"c$", computer(), u'C', 1, 1, 0},
      // Removable and CD-ROM drives keep their letter.
      {u"E:\\x", u"E:", u"\\x", u"", computer(), u'E', 0, 1, 0},
      {u"R:\\", u"R:", u"\\", u"", computer(), u'R', 0, 1, 0},
      // A network drive is its universal name, not local.
      {u"N:\\d", u"\\\\fs1\\export\\sub", u"\\d", u"export\\sub", u"fs1", u'N', 1, 0, 0},
      // This computer's drive share is its drive; another's share is not local.
      {unc(u"\\C$\\dir"), unc(u"\\c$"), u"\\dir", u"c$", computer(), u'C', 1, 1, 0},
      {unc(u"\\c$\\mnt\\vol\\f"), unc(u"\\c$\\mnt\\vol"), u"\\f", u"c$\\mnt\\vol", computer(), 0,
       1, 1, 1},
      {u"\\\\OtherHost\\Share\\Dir", u"\\\\otherhost\\share", u"\\Dir", u"share", u"otherhost", 0,
       1, 0, 0},
      {unc(u"\\data\\f"), unc(u"\\data"), u"\\f", u"data", computer(), 0, 1, 1, 0},
  };
  for (const Case& c : cases) {
    fsNameParts* parts = fmNewFsNameParts(nullptr);
    ASSERT_NE(parts, nullptr);
    std::u16string canonical(FM_CANONICAL_CHARS, u'\0'), rest(FM_CANONICAL_CHARS, u'\0');
    ASSERT_EQ(psParseFsName(c.path.c_str(), canonical.data(), rest.data(), parts), 0);
    std::string what(c.path.begin(), c.path.end());
    EXPECT_EQ(std::u16string(canonical.c_str()), c.canonical) << what;
    EXPECT_EQ(std::u16string(rest.c_str()), c.rest) << what;
    EXPECT_EQ(std::u16string(parts->canonicalName), c.canonical) << what;
    EXPECT_EQ(std::u16string(parts->shareName), c.share) << what;
    EXPECT_EQ(std::u16string(parts->serverName), c.server) << what;
    EXPECT_EQ(parts->driveLetter, c.drive) << what;
    EXPECT_EQ(parts->bUncForm, c.uncForm) << what;
    EXPECT_EQ(parts->bLocalFs, c.local) << what;
    EXPECT_EQ(parts->bMountPoint, c.mount) << what;
    fmDeleteFsNameParts(parts);
  }
}

// A volume mounted on a directory whose path holds capitals, on a volume
// that keeps case: its file space is named by the path as spelled (folded,
// it named a directory that is not there, and every object of it failed).
TEST_F(FsNamesTest, AMountPointKeepsTheCaseOfItsPath) {
  dir_.write("c/mnt/Data/Sub/f", "x");
  dir_.write("mountinfo", dir_.read("mountinfo") + "8 1 8:49 / " + dir_.file("c/mnt/Data") + " rw - ext4 /dev/sdx rw\n");
  struct Case {
    std::u16string path, canonical, rest, share;
  } cases[] = {
      {u"C:\\mnt\\Data\\Sub\\f", unc(u"\\c$\\mnt\\Data"), u"\\Sub\\f", u"c$\\mnt\\Data"},
      {u"c:\\mnt\\Data", unc(u"\\c$\\mnt\\Data"), u"", u"c$\\mnt\\Data"},
      // A name below it that does not exist yet (a restore's destination).
      {u"C:\\mnt\\Data\\New\\g", unc(u"\\c$\\mnt\\Data"), u"\\New\\g", u"c$\\mnt\\Data"},
  };
  for (const Case& c : cases) {
    const std::string what = narrowText(c.path);
    fsNameParts* parts = fmNewFsNameParts(nullptr);
    ASSERT_NE(parts, nullptr);
    std::u16string canonical(FM_CANONICAL_CHARS, u'\0'), rest(FM_CANONICAL_CHARS, u'\0');
    ASSERT_EQ(psParseFsName(c.path.c_str(), canonical.data(), rest.data(), parts), 0) << what;
    EXPECT_EQ(std::u16string(canonical.c_str()), c.canonical) << what;
    EXPECT_EQ(std::u16string(rest.c_str()), c.rest) << what;
    EXPECT_EQ(std::u16string(parts->shareName), c.share) << what;
    EXPECT_EQ(parts->bMountPoint, 1) << what;
    fmDeleteFsNameParts(parts);
  }
  // The backup operand names the same file space.
  int rc = -1;
  fileSpec* spec = parseBackOperand(u"C:\\mnt\\Data\\Sub\\*", &rc, 0);
  ASSERT_NE(spec, nullptr) << rc;
  EXPECT_EQ(std::u16string(spec->fs), unc(u"\\c$\\mnt\\Data"));
  fmDeleteFileSpec(spec);
}

TEST_F(FsNamesTest, UncAndLocalForms) {
  int rc = -1;
  EXPECT_EQ(uncOf(u"D:\\a", &rc), unc(u"\\d$\\a"));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(uncOf(u"D:\\", &rc), unc(u"\\d$"));
  EXPECT_EQ(uncOf(u"D:", &rc), unc(u"\\d$"));
  EXPECT_EQ(uncOf(u"\\\\Host\\Share\\x", &rc), u"\\\\Host\\Share\\x");
  EXPECT_EQ(rc, 0);
  uncOf(u"", &rc);
  EXPECT_EQ(rc, RC_INVALID_PARM);
  uncOf(u"relative\\dir", &rc);
  EXPECT_EQ(rc, RC_INVALID_PARM);
  // The result must fit its buffer: message 14031 and 128 beyond it.
  uncOf(u"C:\\" + std::u16string(PS_UNC_NAME_CHARS, u'a'), &rc);
  EXPECT_EQ(rc, 128);
  // ASNODENAME stands for the host.
  std::u16string(u"proxy").copy(opt_->v.asnodename, 5);
  EXPECT_EQ(uncOf(u"C:\\x", &rc), u"\\\\proxy\\c$\\x");
  opt_->v.asnodename[0] = 0;

  struct NonUnc {
    std::u16string volume, local;
    int rc, sub, same;
  } nonUnc[] = {
      {unc(u"\\c$\\dir"), u"c:\\dir", 0, 1, 1},
      {unc(u"\\c$"), u"c:", 0, 0, 1},
      {u"\\\\other\\d$\\x", u"d:\\x", 0, 1, 0},
      {u"\\\\other\\share", u"\\\\other\\share", 0, 1, 1},
      {u"\\\\other$", u"", 163, 0, 1},
      {u"D:\\x", u"D:\\x", 0, 1, 1},
      {u"D", u"", -1, 0, 1},
      {u"relative", u"", -1, 0, 1},
  };
  for (const NonUnc& c : nonUnc) {
    qsChar out[64] = {0};
    int sub = 9, same = 9;
    EXPECT_EQ(psGetNonUncName(c.volume.c_str(), out, sizeof out, &sub, &same), c.rc)
        << std::string(c.volume.begin(), c.volume.end());
    if (c.rc != 0) continue;
    EXPECT_EQ(std::u16string(out), c.local);
    EXPECT_EQ(sub, c.sub);
    EXPECT_EQ(same, c.same);
  }
  // A result that does not fit the caller's buffer is refused, not cut.
  qsChar small[4];
  int sub = 0, same = 0;
  EXPECT_EQ(psGetNonUncName(u"D:\\long", small, sizeof small, &sub, &same), -1);
  EXPECT_EQ(psGetNonUncName(nullptr, small, sizeof small, &sub, &same), RC_NO_MEMORY);

  std::u16string local(PS_UNC_NAME_CHARS, u'\0');
  EXPECT_EQ(psGetLocalUncName(u"\\\\Other\\D$\\Data", local.data()), 0);
  EXPECT_EQ(std::u16string(local.c_str()), unc(u"\\d$\\data"));
  EXPECT_EQ(psGetLocalUncName(unc(u"\\d$\\x").c_str(), local.data()), 140);
  EXPECT_EQ(psGetLocalUncName(u"D:\\x", local.data()), 140);
  EXPECT_EQ(psGetLocalUncName(u"\\\\other", local.data()), 140);
  EXPECT_EQ(psGetLocalUncName(u"\\\\other\\share\\x", local.data()), 140);
  EXPECT_EQ(psGetLocalUncName(u"", local.data()), RC_INVALID_PARM);
}

TEST_F(FsNamesTest, UniversalNameOfNetworkDrivesOnly) {
  std::u16string out(PS_UNC_NAME_CHARS, u'\0');
  EXPECT_EQ(GetUniversalName(out.data(), u'n', PS_SCOPE_CONNECTED), 1);
  EXPECT_EQ(std::u16string(out.c_str()), u"\\\\fs1\\export\\sub");
  EXPECT_EQ(GetUniversalName(out.data(), u'C', PS_SCOPE_REMEMBERED), 0);
  EXPECT_EQ(GetUniversalName(out.data(), u'Q', PS_SCOPE_CONNECTED), 0);
  // Without an option block the client type cannot be read.
  optSetGlobalOptions(nullptr);
  EXPECT_EQ(GetUniversalName(out.data(), u'N', PS_SCOPE_CONNECTED), 0);
}

TEST_F(FsNamesTest, ServerOfUncPathsAndShortNames) {
  struct Server {
    const char16_t* path;
    int rc;
    std::u16string server;
  } servers[] = {
      {u"\\\\fileserver\\share", 0, u"fileserver"},
      {u"\\\\.\\pipe\\name", 0, computer()},
      {u"\\\\short", RC_INVALID_PARM, u""},
      {u"\\\\averyveryverylongname\\s", RC_INVALID_PARM, u""},
      {u"c:\\not\\a\\unc", RC_INVALID_PARM, u""},
  };
  for (const Server& c : servers) {
    qsChar server[16];
    EXPECT_EQ(psGetUncServerName(c.path, server), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(std::u16string(server), c.server);
    }
  }
  struct Short {
    const char16_t* path;
    int is;
  } shorts[] = {
      {u"C:\\DIR\\ABCDEF~1.TXT", 1}, {u"C:\\dir\\abcdef~1.txt", 0}, {u"PROGRA~1", 1},
      {u"ABCDEFG~", 1},               {u"ABCDEF~1.", 0},             {u"LONGNAME.TXT", 0},
      {u"ABCDEF~1.TEXT", 0},          {u"AB~1.TXT", 0},  {u"ABCDEF~1.TX", 1},
  };
  for (const Short& c : shorts) {
    EXPECT_EQ(psIsShortName(c.path), c.is) << std::string(c.path, c.path + 5);
  }
}

TEST_F(FsNamesTest, DriveChecksAndDirectoryCreation) {
  EXPECT_EQ(psIsValidFS(u"C:\\"), 1);
  EXPECT_EQ(psIsValidFS(u"c:\\"), 0);  // upper-case letters only
  EXPECT_EQ(psIsValidFS(u"E:\\"), 0);  // removable
  EXPECT_EQ(psIsValidFS(u"N:\\"), 0);  // network
  EXPECT_EQ(psIsValidFS(u"C:"), 0);
  EXPECT_EQ(psIsFsLocal(u"c:\\"), 1);
  EXPECT_EQ(psIsFsLocal(u"C:\\dir"), 1);
  EXPECT_EQ(psIsFsLocal(u"R:\\"), 0);
  EXPECT_EQ(psObjExists(u"C:\\dir"), 1);
  EXPECT_EQ(psObjExists(u"C:\\nothing"), 0);
  EXPECT_EQ(psObjExists(u"C:"), 1);

  EXPECT_EQ(psMakeDirectory(u"C:\\dir"), 1);  // exists: nothing to do
  EXPECT_EQ(psMakeDirectory(u"C:\\new\\deeper\\leaf"), 1);
  EXPECT_EQ(psObjExists(u"C:\\new\\deeper\\leaf"), 1);
  EXPECT_EQ(psMakeDirectory(unc(u"\\data\\made").c_str()), 1);
  EXPECT_EQ(psObjExists(u"C:\\data\\made"), 1);
  EXPECT_EQ(psMakeDirectory(nullptr), 0);
  EXPECT_EQ(psUpperDriveChar(u'e'), u'E');
}

TEST_F(FsNamesTest, SystemObjectNamesAndGroupLeaders) {
  EXPECT_EQ(psIsSystemObjectName(u"SYSTEM OBJECT"), 1);
  EXPECT_EQ(psIsSystemObjectName(u"ASR"), 1);
  EXPECT_EQ(psIsSystemObjectName(u"\\\\host\\SystemState\\NULL"), 1);
  EXPECT_EQ(psIsSystemObjectName(u"system object"), 0);
  EXPECT_EQ(psSysObjTypeByName(u"\\registry"), 0x20000);
  EXPECT_EQ(psSysObjTypeByName(u"\\WMI"), 0x200000);
  EXPECT_EQ(psSysObjTypeByName(u"\\NOTHING"), 0);

  fileSpec* spec = fmNewFileSpec(u"C:", u"\\x", u"\\y");
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(psSetGroupLeader(spec, 12345), 0);
  EXPECT_EQ(psSetGroupLeader(spec, 0x20000), 1);
  EXPECT_EQ(std::u16string(spec->fs), u"SYSTEM OBJECT");
  EXPECT_EQ(std::u16string(spec->ll), u"\\REGISTRY");
  EXPECT_EQ(std::u16string(spec->hl), upperAscii(u"\\" + computer()));
  EXPECT_EQ(spec->systemObjectType, 0x20000);
  EXPECT_EQ(spec->bNoResolve, 1);
  fmDeleteFileSpec(spec);

  // The system-state name is the VSS layer's; until it registers, 991.
  std::u16string name(PS_UNC_NAME_CHARS, u'\0');
  EXPECT_EQ(psGetSystemStateFsName(name.data()), RC_NOT_BUILT);
  EXPECT_EQ(psIsSystemStateFsName(u"\\\\x\\SystemState\\NULL"), 0);
}

TEST_F(FsNamesTest, ImagePathsAreWholeLocalFixedVolumes) {
  struct Case {
    std::u16string fs, hl, ll;
    int rc;
  } cases[] = {
      {unc(u"\\c$"), u"", u"", 0},
      {unc(u"\\e$"), u"", u"", 4158},         // removable
      {u"\\\\other\\c$", u"", u"", 4158},     // another computer
      {unc(u"\\data"), u"", u"", 4158},       // a share: no drive in its local form
      {unc(u"\\x$"), u"", u"", 124},          // no root directory
      {unc(u"\\p$"), u"", u"", 163},          // no file system
      {unc(u"\\c$"), u"\\dir", u"", 124},     // not the whole volume
      {u"relative", u"", u"", 124},
  };
  for (const Case& c : cases) {
    fileSpec* spec = fmNewFileSpec(c.fs.c_str(), c.hl.c_str(), c.ll.c_str());
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(psIsValidLVPathOf(spec), c.rc) << std::string(c.fs.begin(), c.fs.end());
    fmDeleteFileSpec(spec);
  }
  EXPECT_EQ(psIsValidLVPathOf(nullptr), RC_NO_MEMORY);
}

TEST_F(FsNamesTest, IncludeExcludeDrivesRewrittenForMatching) {
  struct Case {
    std::u16string name;
    std::u16string converted;  // "" when the name stands
  } cases[] = {
      {unc(u"\\c$\\dir\\*"), u"C:\\dir\\*"},
      {u"\\\\" + upperAscii(computer()) + u"\\C$\\x", u"C:\\x"},
      {unc(u"\\e$\\x"), u""},            // removable: not a fixed drive
      {u"\\\\other\\c$\\x", u""},       // another machine's share
      {unc(u"\\data\\x"), u""},           // a share, not a drive's
      {u"N:\\sub\\*.txt", u"\\\\FS1\\EXPORT\\SUB\\SUB\\*.TXT"},
      {u"N:x", u"\\\\FS1\\EXPORT\\SUB\\X"},
      {u"C:\\dir", u""},                  // a fixed drive stands
  };
  optRegisterFsServices(fioOptionServices());
  mxMatchChars mc{};
  mc.oneWild = u'?';
  mc.strWild = u'*';
  mc.dirSep = u'\\';
  mc.driveSep = u':';
  mc.unc1 = mc.unc2 = u'\\';
  for (const Case& c : cases) {
    qsChar out[128] = {0};
    int n = fsConvertFileSpecDrive(c.name.c_str(), out, 128, u'\\');
    EXPECT_EQ(n, static_cast<int>(c.converted.size())) << narrowText(c.name);
    EXPECT_EQ(std::u16string(out, n > 0 ? n : 0), c.converted);
    // The same through the include-exclude check of the option layer.
    std::u16string pattern = c.name;
    qsChar viaOptions[128] = {0};
    // (A drive separator not followed by the directory separator is refused
    // before any rewrite.)
    const int expected = c.name == u"N:x" ? 149 : n;
    EXPECT_EQ(psCheckFileSpecSyntax(pattern.data(), viaOptions, 128, mc), expected)
        << narrowText(c.name);
  }
  // A result that does not fit stays unwritten.
  qsChar small[4];
  EXPECT_EQ(fsConvertFileSpecDrive(u"N:\\x", small, 4, u'\\'), 0);
  optResetFsServices();
}


// A machine with DFS: the shares that are DFS roots and the names its DFS
// service reports information for.
class DfsMachine : public fioDfsNet {
 public:
  std::vector<std::u16string> rootShares, volumes;
  bool serverServiceRunning() override { return true; }
  uint32_t shareFlags(const std::u16string&, const std::u16string& share, uint32_t* flags) override {
    *flags = 0;
    for (const auto& r : rootShares) {
      if (r == share) *flags = 3;
    }
    return 0;
  }
  uint32_t dfsEnum(const std::u16string&, uint32_t, std::vector<fioDfsInfo>*) override { return 259; }
  uint32_t dfsGetInfo(const std::u16string& entryPath, const std::u16string&, const std::u16string&,
                      fioDfsInfo* out) override {
    for (const auto& v : volumes) {
      if (v == entryPath) {
        out->entryPath = v;
        return 0;
      }
    }
    return 2662;
  }
  uint32_t dfsAdd(const std::u16string&, const std::u16string&, const std::u16string&,
                  const std::u16string&, uint32_t) override { return 0; }
  uint32_t dfsAddStdRoot(const std::u16string&, const std::u16string&, const std::u16string&,
                         uint32_t) override { return 0; }
  uint32_t dfsAddFtRoot(const std::u16string&, const std::u16string&, const std::u16string&,
                        const std::u16string&, uint32_t) override { return 0; }
};

TEST_F(FsNamesTest, AShareOfAnotherMachineThatIsADfsRootNamesItsDfsRoot) {
  DfsMachine dfs;
  dfs.rootShares = {u"dfs"};
  dfs.volumes = {u"\\\\srv\\dfs\\proj\\sub\\f", u"\\\\srv\\dfs\\proj\\sub", u"\\\\srv\\dfs\\deep\\x"};
  setDfsNet(&dfs);
  struct Case {
    std::u16string path, canonical, rest;
    int kind;
  } cases[] = {
      // Shortened while the DFS service knows the name.
      {u"\\\\srv\\dfs\\Proj\\Sub\\f", u"\\\\srv\\dfs\\proj", u"\\Sub\\f", 2},
      // A name the service knows nothing of is its own root.
      {u"\\\\srv\\dfs\\other\\g", u"\\\\srv\\dfs\\other\\g", u"", 2},
      // Known down to the share root: the share root.
      {u"\\\\srv\\dfs\\deep\\x", u"\\\\srv\\dfs\\deep", u"\\x", 2},
      // The share root itself.
      {u"\\\\srv\\dfs", u"\\\\srv\\dfs", u"", 1},
      // A share that is no DFS root keeps the share as its file space.
      {u"\\\\srv\\plain\\proj\\f", u"\\\\srv\\plain", u"\\proj\\f", 0},
  };
  for (const Case& c : cases) {
    const std::string what = narrowText(c.path);
    fsNameParts* parts = fmNewFsNameParts(nullptr);
    ASSERT_NE(parts, nullptr);
    std::u16string canonical(FM_CANONICAL_CHARS, u'\0'), rest(FM_CANONICAL_CHARS, u'\0');
    ASSERT_EQ(psParseFsName(c.path.c_str(), canonical.data(), rest.data(), parts), 0) << what;
    EXPECT_EQ(std::u16string(canonical.c_str()), c.canonical) << what;
    EXPECT_EQ(std::u16string(rest.c_str()), c.rest) << what;
    EXPECT_EQ(parts->dfsKind, c.kind) << what;
    EXPECT_EQ(parts->bLocalFs, 0) << what;
    fmDeleteFsNameParts(parts);
  }
  setDfsNet(nullptr);
  // This machine has no DFS: the same name keeps its share.
  fsNameParts* parts = fmNewFsNameParts(nullptr);
  std::u16string canonical(FM_CANONICAL_CHARS, u'\0'), rest(FM_CANONICAL_CHARS, u'\0');
  ASSERT_EQ(psParseFsName(u"\\\\srv\\dfs\\proj\\sub\\f", canonical.data(), rest.data(), parts), 0);
  EXPECT_EQ(std::u16string(canonical.c_str()), u"\\\\srv\\dfs");
  EXPECT_EQ(parts->dfsKind, 0);
  fmDeleteFsNameParts(parts);
}

}  // namespace
