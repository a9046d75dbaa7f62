// A component's file requests as the request info adds them: the
// component's list entries by their UNC names, the request's snapshot
// volumes and the component's volumes, each once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "host/volume_paths.h"
#include "operation/objsets/obj_enum.h"
#include "vss/requestor/requestor_fixture.h"
#include "vss/writers/vss_file_requests.h"

namespace {

using qeltest::RequestorTest;

std::string rfU8(const std::u16string& s) { return host::toUtf8(s); }
void rfFreeEntry(void* p) { objEnumFreeObjEntry(static_cast<objEnumObjEntry*>(p)); }

vssFileEntry rfEntry(const std::u16string& path, const std::u16string& spec, int recursive = 0,
                     const std::u16string& alt = u"") {
  vssFileEntry e;
  e.path = path;
  e.fileSpec = spec;
  e.recursive = recursive;
  e.alternateLocation = alt;
  return e;
}

// Both lists live for a whole test and are passed to each AddFileToRequest call, so the rows show
// what has built up so far and whether a volume was entered twice.
class VssRequestFilesTest : public RequestorTest {
 protected:
  void SetUp() override {
    RequestorTest::SetUp();
    files_ = qsListCreate(rfFreeEntry, 0);
    volumes_ = qsListCreate(vssFreeSnapshotVolume, 0);
    cUnc_ = rfU8(req().systemDriveUnc);
    // The system drive's UNC name ends in its share, "c$". Cutting those two characters and adding
    // "d$" gives the name expected for drive D: on the same machine.
    dUnc_ = cUnc_.substr(0, cUnc_.size() - 2) + "d$";
    ASSERT_EQ(host::volumeNameOf(u"C:\\", &cVolume_), 0u);
    ASSERT_EQ(host::volumeNameOf(u"D:\\", &dVolume_), 0u);
  }
  // The lists own their entries and free them through the callbacks given in SetUp, before the
  // requestor fixture goes away.
  void TearDown() override {
    qsListDestroy(files_);
    qsListDestroy(volumes_);
    RequestorTest::TearDown();
  }
  // A row is path|pattern, followed by "|r" for a recursive request, "|alt" with the alternate
  // location and "|x" with the exclude pattern, each only when present. Both texts are read
  // without a null check, so a listed entry must hold at least an empty string there.
  std::vector<std::string> fileRows() {
    std::vector<std::string> out;
    for (qsListNode* n = files_->getNext(files_, nullptr); n != nullptr; n = files_->getNext(files_, n)) {
      const auto* e = static_cast<const objEnumObjEntry*>(files_->getData(files_, n));
      std::string s = rfU8(e->pathName) + "|" + rfU8(e->filePattern) + (e->recursive ? "|r" : "");
      if (e->altLocation[0] != 0) s += "|alt " + rfU8(e->altLocation);
      if (e->extra[0] != 0) s += "|x " + rfU8(e->extra);
      out.push_back(s);
    }
    return out;
  }
  // A row is UNC name|volume name|drive, for example one ending in "|c:"; the drive is expected in
  // lower case.
  std::vector<std::string> volumeRows() {
    std::vector<std::string> out;
    for (qsListNode* n = volumes_->getNext(volumes_, nullptr); n != nullptr; n = volumes_->getNext(volumes_, n)) {
      const auto* v = static_cast<const vssSnapshotVolume*>(volumes_->getData(volumes_, n));
      out.push_back(rfU8(v->uncName) + "|" + rfU8(v->volumeName) + "|" + rfU8(v->drive));
    }
    return out;
  }

  qsLinkedList* files_ = nullptr;
  qsLinkedList* volumes_ = nullptr;
  std::string cUnc_, dUnc_;
  std::u16string cVolume_, dVolume_;
};

TEST_F(VssRequestFilesTest, RequestsAndTheirVolumes) {
  std::vector<std::u16string> component;
  const std::string c = cUnc_, d = dUnc_;
  const std::string cv = rfU8(cVolume_), dv = rfU8(dVolume_);
  // The steps build on each other: each expects the rows of the earlier ones plus its own. The
  // second file on C: adds a file row but no volume, D: adds the second volume, and the exclude on
  // E: adds only a file row, so the component's volume count runs 1, 1, 2, 2.
  const struct {
    const char* what;
    vssFileEntry entry;
    int exclude;
    int rc;
    std::vector<std::string> files, volumes;
    size_t componentVolumes;
  } steps[] = {
      {"a file", rfEntry(u"C:\\Data", u"x.dat"), 0, 0, {c + "\\Data|x.dat"}, {c + "|" + cv + "|c:"}, 1},
      {"a tree on the same volume, to be restored elsewhere", rfEntry(u"C:\\Data\\Sub", u"*", 1, u"C:\\Alt"), 0, 0,
       {c + "\\Data|x.dat", c + "\\Data\\Sub|*|r|alt C:\\Alt"}, {c + "|" + cv + "|c:"}, 1},
      {"another volume", rfEntry(u"D:\\Db", u"y.mdf"), 0, 0,
       {c + "\\Data|x.dat", c + "\\Data\\Sub|*|r|alt C:\\Alt", d + "\\Db|y.mdf"},
       {c + "|" + cv + "|c:", d + "|" + dv + "|d:"}, 2},
      // An exclude is a pattern of its UNC name, "...\" for a tree, and
      // names no volume.
      {"an excluded tree", rfEntry(u"E:\\Tmp", u"*.tmp", 1), 1, 0,
       {c + "\\Data|x.dat", c + "\\Data\\Sub|*|r|alt C:\\Alt", d + "\\Db|y.mdf",
        c.substr(0, c.size() - 2) + "e$\\Tmp|*.tmp|r|x " + c.substr(0, c.size() - 2) + "e$\\Tmp\\...\\*.tmp"},
       {c + "|" + cv + "|c:", d + "|" + dv + "|d:"}, 2},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(req().AddFileToRequest(s.entry, files_, volumes_, &component, s.exclude), s.rc);
    EXPECT_EQ(fileRows(), s.files);
    EXPECT_EQ(volumeRows(), s.volumes);
    EXPECT_EQ(component.size(), s.componentVolumes);
  }
  // The component keeps UNC names in the order in which their volumes were first requested.
  // Widening dUnc_ character by character works because the name is plain ASCII.
  EXPECT_EQ(component, (std::vector<std::u16string>{req().systemDriveUnc,
                                                    std::u16string(dUnc_.begin(), dUnc_.end())}));
}

TEST_F(VssRequestFilesTest, AVolumeThatCannotBeResolvedFailsTheRequest) {
  // E: is no drive of this machine: the request is listed, the volume not.
  EXPECT_EQ(req().AddFileToRequest(rfEntry(u"E:\\Data", u"x.dat"), files_, volumes_, nullptr, 0),
            RC_INVALID_PARM);
  // The null component list is accepted; the failure comes from looking up the volume, and the
  // trace shows the drive as 'e:\'.
  EXPECT_EQ(volumes_->count(volumes_), 0);
  EXPECT_NE(traced().find("GetVolumeNameForVolumeMountPoint() for drive 'e:\\' returned"), std::string::npos);
  // Without a file list nothing is added.
  EXPECT_EQ(req().AddFileToRequest(rfEntry(u"C:\\Data", u"x.dat"), nullptr, volumes_, nullptr, 0),
            RC_INVALID_PARM);
  // C: could have been resolved, so the empty list shows that a missing file list is refused
  // before a volume is added.
  EXPECT_EQ(volumes_->count(volumes_), 0);
}

TEST_F(VssRequestFilesTest, AnExportNamesTheVolumesInTheImportFile) {
  // The last argument, 1, makes this an export, and it has to be set before files are added
  // because it changes what AddFileToRequest does with them.
  ASSERT_EQ(req().initializeForBackup(38, VSS_DEST_SERVER, u"NODE1", u"SERVER1", nullptr, nullptr, 1), 0);
  ASSERT_EQ(req().AddFileToRequest(rfEntry(u"C:\\Data", u"x.dat"), files_, volumes_, nullptr, 0), 0);
  ASSERT_EQ(req().AddFileToRequest(rfEntry(u"C:\\Other", u"z.dat"), files_, volumes_, nullptr, 0), 0);
  // The files themselves are the importing machine's to back up.
  EXPECT_EQ(files_->count(files_), 0);
  // Two files on C: still give one volume row.
  EXPECT_EQ(volumeRows(), (std::vector<std::string>{cUnc_ + "|" + rfU8(cVolume_) + "|c:"}));
  qsChar dir[8192], name[8192];
  ASSERT_EQ(req().getBackupDocumentDir(dir, name), 0);
  std::string linux;
  // The directory comes back as a Windows path and has to be mapped to the host's own path before
  // a stream can open it.
  ASSERT_EQ(host::volumes().toLinux(std::u16string(dir) + u"\\VssImport", &linux), 0u);
  std::ifstream in(linux, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // The whole file is compared, so the second request on C: must not have written a second line.
  EXPECT_EQ(text.str(), "c:=" + rfU8(cVolume_) + "\n");
}

}  // namespace
