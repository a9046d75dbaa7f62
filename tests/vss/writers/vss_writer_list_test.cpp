/*
 * Runs vssListWriterComponents over metadata gathered from the fake VSS service and compares the
 * resulting entries as lines of text. A test first adds writers and sets flags, then calls
 * query(), which gathers, waits and fills list_; rows() reads that list and TearDown frees it.
 * query() sets list_ without freeing an earlier list, so it is meant to run once in a test. The
 * cases are the full fixture, no writers, the test-writer filter and a failing service call.
 */
#include "vss/writers/vss_writer_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/trace/test_flags.h"
#include "common/util/rc.h"
#include "fileio/volume/fs_state.h"
#include "host/volume_paths.h"
#include "vss/names/vss_queries.h"
#include "vss/requestor/requestor_fixture.h"
#include "vss/writers/vss_writer_components.h"
#include "support/vss_writer_fixture.h"

namespace {

using qeltest::RequestorTest;

class VssWriterListTest : public RequestorTest {
 protected:
  void SetUp() override {
    RequestorTest::SetUp();
    // Only the writers each test asks for.
    std::filesystem::remove_all(vss_.root() + "/writers");
    std::filesystem::create_directories(vss_.root() + "/writers");
    trClearTestFlags();
  }
  void TearDown() override {
    trClearTestFlags();
    if (list_ != nullptr) qsListDestroy(list_);
    RequestorTest::TearDown();
  }
  // The list from the writers' gathered metadata.
  int query() {
    host::IVssBackupComponents* bc = nullptr;
    EXPECT_EQ(CreateBackupComponents(&bc), 0);
    if (bc == nullptr) return -1;
    host::IVssAsync* async = nullptr;
    EXPECT_EQ(bc->GatherWriterMetadata(&async), 0);
    if (async != nullptr) {
      async->Wait(0xFFFFFFFF);
      async->release();
    }
    // Created before the call that may fail, so that a test can check that a failed query left the
    // list empty.
    list_ = qsListCreate(vssFreeWriterComponent, 0);
    const int rc = vssListWriterComponents(bc, list_, 0);
    // rows() reads the entries after this, so they must not point into the metadata.
    bc->FreeWriterMetadata();
    bc->release();
    return rc;
  }
  // A row is the request string followed by level, group, writer node, selectable and object name;
  // in the full fixture WMI's ends in L1 G4 N1 S0 OWMI.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (qsListNode* n = list_->getNext(list_, nullptr); n != nullptr; n = list_->getNext(list_, n)) {
      const auto* e = static_cast<const vssWriterComponent_t*>(list_->getData(list_, n));
      out.push_back(host::toUtf8(e->requestString) + " L" + std::to_string(e->level) + " G" +
                    std::to_string(e->group) + " N" + std::to_string(e->writerNode) + " S" +
                    std::to_string(e->selectable) + " O" + host::toUtf8(e->objectName));
    }
    return out;
  }
  void addFixture() {
    std::u16string cVolume;
    // A failed ASSERT here leaves just this helper; the test itself goes on.
    ASSERT_EQ(host::volumeNameOf(u"C:\\", &cVolume), 0u);
    qeltest::addFixtureWriters(vss_, cVolume);
  }

  qsLinkedList* list_ = nullptr;
};

TEST_F(VssWriterListTest, TheFixturesListEntryByEntry) {
  addFixture();
  ASSERT_EQ(query(), 0);
  const std::string store = "Microsoft Exchange Server\\Microsoft Information Store\\EXSRV1";
  const std::string sg = "6a3e2d34-5b1c-4c8e-9d0f-1a2b3c4d5e6f", db = "0badcafe-0001-0002-0003-000000000004";
  // The replica's logical path ends in the storage group's name but is not the full path of a
  // listed component, so the replica stays at level 1. The database whose logical path is the
  // storage group's full path gets level 2.
  const std::string replica = "Microsoft Exchange Server\\Microsoft Information Store\\Replica\\EXSRV1\\" + sg;
  const std::vector<std::string> want = {
      "1|SystemState|SystemState|Top\\SystemState L0 G0 N1 S1 O",
      "1|Bootable|Bootable|Top\\SystemState\\Bootable L1 G0 N1 S1 OBOOTABLE",
      "1|COM+ REGDB Writer|COM+ REGDB|Top\\SystemState\\Bootable L2 G3 N1 S0 OCOMPDB",
      "1|Registry Writer|Registry|Top\\SystemState\\Bootable L2 G2 N1 S0 OREGISTRY",
      "1|System Writer|System Files|Top\\SystemState\\Bootable L2 G1 N1 S0 OSYSFILES",
      "1|System Writer|Win32 Services Files|Top\\SystemState\\Bootable\\System Writer L3 G1 N0 S0 OSYSFILES",
      "1|QLNTest Writer|Test Files|Top\\SystemState\\Bootable L2 G12 N1 S0 OQLNTest Writer",
      // FRS keeps its sysvol component only.
      "1|FRS Writer|c129e9f1-8ef2-41ff-b1c92726e232fe40|Top\\SystemState\\Bootable L2 G5 N1 S0 OSYSVOL",
      "1|WMI Writer|WMI|Top\\SystemState L1 G4 N1 S0 OWMI",
      "3|Microsoft Exchange Writer|*|NULL L0 G6 N0 S0 O",
      "3|Microsoft Exchange Writer|" + sg + "|" + store + " L1 G7 N0 S1 OMicrosoft Exchange Writer",
      "3|Microsoft Exchange Writer|" + db + "|" + store + "\\" + sg + " L2 G7 N0 S0 OMicrosoft Exchange Writer",
      "3|Microsoft Exchange Writer|" + db + "|" + replica + " L1 G7 N0 S0 OMicrosoft Exchange Writer",
      "3|SqlServerWriter|*|NULL L0 G8 N0 S0 O",
      "3|SqlServerWriter|master|SQL1\\INST1 L1 G9 N0 S1 OSqlServerWriter",
      // MSDE counts as user data whatever it reports.
      "3|MSDEWriter|*|NULL L0 G10 N0 S0 O",
      "3|MSDEWriter|msdb|SQL2 L1 G11 N0 S1 OMSDEWriter",
  };
  EXPECT_EQ(rows(), want);
  // ASR is not gathered; the writer of usage type 4 has no place and is
  // left out rather than failing the list; the writer without components
  // gives nothing.
  EXPECT_NE(traced().find("writer Other Usage Writer of usage type 4 has no place in the list"),
            std::string::npos);
}

TEST_F(VssWriterListTest, NoWritersGiveTheSystemStateEntriesOnly) {
  // The two entries belong to no gathered writer, which is why their group is 0.
  ASSERT_EQ(query(), 0);
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "1|SystemState|SystemState|Top\\SystemState L0 G0 N1 S1 O",
                        "1|Bootable|Bootable|Top\\SystemState\\Bootable L1 G0 N1 S1 OBOOTABLE"}));
}

TEST_F(VssWriterListTest, TestWritersUnderTheFilter) {
  addFixture();
  TF_VSSFILTERWRITER.set = 1;
  // Writers that are filtered out take no group number: WMI is 1, the three user-data writers take
  // 2 to 7, and the test writer is 8. Its prefix is gone from both the writer name and the object
  // name.
  TF_VSSFILTERWRITER.value = 2;  // system-service writers, and the bootable "QLN" ones
  ASSERT_EQ(query(), 0);
  const auto got = rows();
  // Holds the rows of type 1, picked by their leading "1|"; the user-data rows are not compared
  // here.
  std::vector<std::string> system;
  for (const std::string& r : got)
    if (r.rfind("1|", 0) == 0) system.push_back(r);
  EXPECT_EQ(system, (std::vector<std::string>{
                        "1|SystemState|SystemState|Top\\SystemState L0 G0 N1 S1 O",
                        "1|Bootable|Bootable|Top\\SystemState\\Bootable L1 G0 N1 S1 OBOOTABLE",
                        "1|Test Writer|Test Files|Top\\SystemState\\Bootable L2 G8 N1 S0 OTest Writer",
                        "1|WMI Writer|WMI|Top\\SystemState L1 G1 N1 S0 OWMI"}));
}

TEST_F(VssWriterListTest, AFailedCountFailsTheList) {
  addFixture();
  // The failure comes before an entry is added, and the system-state entries are not appended
  // after it either.
  svc().failCall("GetWriterMetadataCount", 1, host::kE_UNEXPECTED);
  EXPECT_EQ(query(), RC_VSS_WRITER_METADATA);
  EXPECT_EQ(list_->count(list_), 0);
}

}  // namespace
