// The client correspondence table over the machine of the file-space
// fixture (drives, a mount point, a share, NFS and CIFS mounts from a mount
// table file): the load, the selection bits, look-ups by either name, the
// entry of a fileSpec, shared labels and NAS facts.
#include "operation/inventory/corr_client_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/util/client_util.h"
#include "common/util/rc.h"
#include "fileio/fs_space_fixture.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_stat.h"
#include "host/net_shares.h"
#include "snapshot/nas_volume_info.h"

namespace {

class NoShares final : public host::NetShares {
 public:
  uint32_t getInfo(const std::u16string& server, const std::u16string& share,
                   host::ShareInfo502* out) override {
    if (server == u"fs1" && share == u"export") {
      out->path = u"/vol/export";
      return 0;
    }
    return host::kNerrNetNameNotFound;
  }
  uint32_t setInfo(const std::u16string&, const std::u16string&, const host::ShareInfo502&) override {
    return 50;
  }
  uint32_t add(const std::u16string&, const host::ShareInfo502&) override { return 50; }
};

class ClientCorrTableTest : public qeltest::FsSpaceFixture {
 protected:
  void SetUp() override {
    FsSpaceFixture::SetUp();
    host::setNetShares(&shares_);
    // The NAS look-up makes its disk mapper over the process's platform layer.
    before_ = qsGetClientUtil();
    qsSetClientUtil(&cu_);
    table_ = new_CorrCTable();
    ASSERT_NE(table_, nullptr);
  }
  void TearDown() override {
    delete_CorrCTable(table_);
    ctRegisterNasVolumeServices(nullptr);
    qsSetClientUtil(before_);
    host::setNetShares(nullptr);
    FsSpaceFixture::TearDown();
  }
  std::vector<std::u16string> selected(uint32_t flags) {
    std::vector<std::u16string> out;
    for (clientCorrEntry* e = table_->ctGetNextEntry(nullptr, flags); e != nullptr;
         e = table_->ctGetNextEntry(e, flags))
      out.push_back(table_->ctGetLocalName(e));
    return out;
  }
  NoShares shares_;
  ClientUtil cu_;
  ClientUtil* before_ = nullptr;
  ctClientObject* table_ = nullptr;
};

constexpr uint16_t kAll = 0x1 | 0x2 | 0x4;

TEST_F(ClientCorrTableTest, SelectionBits) {
  ASSERT_EQ(table_->ctLoadTable(kAll, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(table_->ctGetEntryCount(), 7u);
  using V = std::vector<std::u16string>;
  const std::u16string c = unc(u"\\c$"), vol = unc(u"\\c$\\mnt\\vol"), data = unc(u"\\data");
  EXPECT_EQ(selected(CT_SEL_LOCAL), (V{c, vol}));
  EXPECT_EQ(selected(CT_SEL_REMOVABLE), (V{u"E:", u"R:"}));
  EXPECT_EQ(selected(CT_SEL_REMOTE), (V{u"\\\\fs1\\export\\sub", data, u"\\\\winbox\\share"}));
  EXPECT_EQ(selected(CT_SEL_MOUNT_POINT), (V{vol}));
  EXPECT_EQ(selected(CT_SEL_LOCAL | CT_SEL_REMOVABLE), (V{c, u"E:", u"R:", vol}));
  EXPECT_EQ(selected(0), V{});

  // A second load forgets the first one's entries.
  ASSERT_EQ(table_->ctLoadTable(0x4, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(selected(CT_SEL_ALL), (V{u"E:", u"R:"}));
}

TEST_F(ClientCorrTableTest, LookUpsAndTheEntryOfAFileSpec) {
  ASSERT_EQ(table_->ctLoadTable(kAll, nullptr, nullptr, nullptr, 0), 0);
  clientCorrEntry* r = table_->ctFindItem(nullptr, nullptr, u"r:");
  ASSERT_NE(r, nullptr);  // ext2 is case-sensitive, but the CD's file system is not
  EXPECT_EQ(std::u16string(table_->ctGetFsName(r)), u"QELDATA");
  EXPECT_EQ(table_->ctFindItem(nullptr, u"QELDATA", nullptr), r);
  EXPECT_EQ(table_->ctFindItem(r, u"no such", nullptr), r);
  EXPECT_EQ(table_->ctFindItem(nullptr, nullptr, nullptr), nullptr);
  qsChar drive[3];
  table_->ctGetDriveLetter(r, drive);
  EXPECT_EQ(std::u16string(drive), u"R:");

  // Slot 2: the entry already there, nothing entered.
  fileSpec* spec = fmNewFileSpec(u"R:", u"\\dir", u"\\f");
  clientCorrEntry* got = nullptr;
  ASSERT_EQ(table_->ctGetEntry(spec, &got), 0);
  EXPECT_EQ(got, r);
  EXPECT_EQ(table_->ctGetEntryCount(), 7u);
  fmDeleteFileSpec(spec);

  // A file system the table has not got is described and entered.
  ASSERT_EQ(table_->ctLoadTable(0x4, nullptr, nullptr, nullptr, 0), 0);
  spec = fmNewFileSpec(unc(u"\\c$").c_str(), u"", u"");
  ASSERT_EQ(table_->ctGetEntry(spec, &got), 0);
  EXPECT_EQ(table_->ctGetEntryCount(), 3u);
  EXPECT_EQ(spec->fsEntry, got);
  EXPECT_EQ(std::u16string(table_->ctGetLocalName(got)), unc(u"\\c$"));
  fmDeleteFileSpec(spec);
}

TEST_F(ClientCorrTableTest, RemovableMediaSharingALabel) {
  auto info = std::make_unique<fsStatInfo>();
  auto enter = [&](const char16_t* local, const char16_t* label, int valid, int alias) {
    *info = fsStatInfo{};
    info->bValid = valid;
    info->fsRemovable = 1;
    info->bHasLabel = label != nullptr;
    info->bAliasDrive = alias;
    info->driveLetter = local[0];
    std::u16string l = label != nullptr ? label : u"";
    l.copy(info->fsName, l.size());
    l.copy(info->volumeLabel, l.size());
    fileSpec* spec = fmNewFileSpec(local, u"", u"");
    clientCorrEntry* e = nullptr;
    EXPECT_EQ(ctClientEnterFileSystem(table_, spec, info.get(), 0, &e), 0);
    fmDeleteFileSpec(spec);
    return e;
  };
  clientCorrEntry* f = enter(u"F:", u"BACKUP", 1, 0);
  clientCorrEntry* g = enter(u"G:", u"OTHER", 1, 0);
  EXPECT_EQ(f->sharedLabel, 0u);
  clientCorrEntry* h = enter(u"H:", u"BACKUP", 1, 0);
  EXPECT_EQ(f->sharedLabel, 1u);
  EXPECT_EQ(h->sharedLabel, 1u);
  EXPECT_EQ(g->sharedLabel, 0u);
  EXPECT_EQ(std::u16string(h->volumeLabel), u"BACKUP");
  // No medium, no label: the messages' texts stand for the name.
  clientCorrEntry* empty = enter(u"J:", nullptr, 0, 0);
  clientCorrEntry* unlabelled = enter(u"K:", nullptr, 1, 0);
  EXPECT_NE(std::u16string(empty->fsName), u"");
  EXPECT_NE(std::u16string(unlabelled->fsName), std::u16string(empty->fsName));
  EXPECT_EQ(empty->available, 0u);

  // A restore into a drive without its medium finds it not available.
  fileSpec* into = fmNewFileSpec(u"J:", u"\\dir", u"\\f");
  EXPECT_EQ(fsCheckAvailability(into, table_, 0xFFFF, 0), RC_FS_UNAVAILABLE);
  fmDeleteFileSpec(into);
  into = fmNewFileSpec(u"K:", u"\\dir", u"\\f");
  EXPECT_EQ(fsCheckAvailability(into, table_, 0xFFFF, 0), RC_OK);
  EXPECT_EQ(fsCheckAvailability(into, nullptr, 0xFFFF, 0), RC_INVALID_PARM);
  fmDeleteFileSpec(into);
}

TEST_F(ClientCorrTableTest, NasFactsOfRemoteFileSystems) {
  // Unwired, a load that asks for NAS facts fails with the not-built code.
  ctRegisterNasVolumeServices(nullptr);
  EXPECT_EQ(table_->ctLoadTable(0x2, nullptr, nullptr, nullptr, 1), RC_NOT_BUILT);
  // The snapshot layer's look-up, as the wiring registers it.
  ctRegisterNasVolumeServices(&nsNasVolumeServices());
  ASSERT_EQ(table_->ctLoadTable(0x2, nullptr, nullptr, nullptr, 1), 0);
  clientCorrEntry* nfs = table_->ctFindItem(nullptr, nullptr, u"\\\\fs1\\export\\sub");
  ASSERT_NE(nfs, nullptr);
  EXPECT_EQ(std::u16string(table_->ctGetRemoteServer(nfs)), u"fs1");
  EXPECT_EQ(std::u16string(table_->ctGetNasExportedPath(nfs)), u"export");
  EXPECT_EQ(table_->ctGetNasType(nfs), 0u);
  clientCorrEntry* cifs = table_->ctFindItem(nullptr, nullptr, u"\\\\winbox\\share");
  ASSERT_NE(cifs, nullptr);
  EXPECT_EQ(std::u16string(table_->ctGetRemoteServer(cifs)), u"winbox");
  EXPECT_EQ(table_->ctGetNasType(cifs), host::kNerrNetNameNotFound);
  // Without the NAS flag nothing is asked.
  ASSERT_EQ(table_->ctLoadTable(0x2, nullptr, nullptr, nullptr, 0), 0);
  nfs = table_->ctFindItem(nullptr, nullptr, u"\\\\fs1\\export\\sub");
  ASSERT_NE(nfs, nullptr);
  EXPECT_EQ(table_->ctGetRemoteServer(nfs), nullptr);
}

TEST_F(ClientCorrTableTest, EmptiedTableEntersNothing) {
  ASSERT_EQ(table_->ctLoadTable(kAll, nullptr, nullptr, nullptr, 0), 0);
  ASSERT_EQ(table_->ctEmptyTable(), 0);
  EXPECT_EQ(table_->ctGetEntryCount(), 0u);
  fileSpec* spec = fmNewFileSpec(u"E:", u"", u"");
  clientCorrEntry* got = nullptr;
  EXPECT_EQ(table_->ctGetEntry(spec, &got), RC_NO_MEMORY);
  fmDeleteFileSpec(spec);
}

}  // namespace
