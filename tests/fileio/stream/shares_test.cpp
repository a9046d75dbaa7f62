// The share blocks: hand-worked bytes of each layout, what backup reads
// from the registry's share table, what restore writes back (only when
// asked for), and the refusals of damaged blocks.
#include "fileio/stream/shares.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/util/crc32.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/stream/hl_open.h"
#include "fileio/stream/sdb_vector.h"
#include "fileio/stream/share_format.h"
#include "host/registry.h"
#include "host/security_descriptor.h"
#include "host/system_facts.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes ints so that character literals and hex values can share one brace list. Each is cut to
// its low byte, so a value outside 0 to 255 would lose its upper bits without an error.
Bytes bytes(std::initializer_list<int> b) {
  Bytes out;
  for (int c : b) out.push_back(static_cast<uint8_t>(c));
  return out;
}
// The left side is taken by value, so the constants being joined stay as they are and the appended
// copy is returned.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// REG_MULTI_SZ data of the single text "Type=0".
const Bytes kShareData = bytes({'T', 0, 'y', 0, 'p', 0, 'e', 0, '=', 0, '0', 0, 0, 0, 0, 0});

// Block 26, version 1, of share "docs" on machine "HOST", worked out by hand.
const Bytes kRegV1 = bytes({0x01, 0x00,              // version 1
                            0x01, 0x00,              // second word 1
                            0x04, 0x00, 0x00, 0x00,  // M = 4 characters of "HOST"
                            0x04, 0x00, 0x00, 0x00,  // S = 4 characters of "docs"
                            0x10, 0x00, 0x00, 0x00,  // D = 16 bytes
                            0x07, 0x00, 0x00, 0x00,  // REG_MULTI_SZ
                            'H', 0, 'O', 0,          // the first 4 bytes of "HOST"
                            'd', 0, 'o', 0}) +       // the first 4 bytes of "docs"
                     kShareData;

// The same definition in the later layout: big-endian, fields from 18.
const Bytes kRegV2 = bytes({0x02, 0x07,              // version 2, a second byte
                            0x00, 0x00, 0x00, 0x04,  // M
                            0x00, 0x00, 0x00, 0x04,  // S
                            0x00, 0x00, 0x00, 0x10,  // D
                            0x00, 0x00, 0x00, 0x07,  // REG_MULTI_SZ
                            'H', 0, 'O', 0, 'd', 0, 'o', 0}) +
                     kShareData;

// A self-relative descriptor with nothing in it but its header.
const Bytes kDescriptor = bytes({0x01, 0x00, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0, 0, 0, 0});

// The data buffer of share "pub" on server "srv": no remark, path "C:\p",
// no password, the descriptor.
const Bytes kDirData = bytes({'s', 0, 'r', 0, 'v', 0, 0, 0,           // 8
                              'p', 0, 'u', 0, 'b', 0, 0, 0,           // 8
                              'C', 0, ':', 0, '\\', 0, 'p', 0, 0, 0}) // 10
                       + kDescriptor;                                 // 20: L = 46

// Expected CRCs come from the library's own routine, started at 0, so these tests check where a
// CRC is stored and what it covers, not the algorithm.
uint32_t crcOf(const Bytes& b) {
  uint32_t crc = 0;
  qsCrc32Update(b.data(), b.size(), &crc, 0);
  return crc;
}

// The header is 61 bytes: version at 0, magic at 1, CRC at 5, L at 9, aggregate size at 13, six
// field lengths from 17 and five numbers from 41. The data follows at 61. The tests below damage
// the block by these offsets. The lengths add up to L: 8 + 8 + 0 + 10 + 0 + 20 = 46.
Bytes dirBlock() {
  const uint32_t crc = crcOf(kDirData);
  return bytes({0x02,                                          // version 2
                0x45, 0x64, 0x56, 0x50,                        // magic
                static_cast<int>(crc >> 24), static_cast<int>((crc >> 16) & 0xFF),
                static_cast<int>((crc >> 8) & 0xFF), static_cast<int>(crc & 0xFF),
                0x00, 0x00, 0x00, 0x2E,                        // L = 46
                0x00, 0x00, 0x00, 0x6B,                        // L + 61 = 107
                0x00, 0x00, 0x00, 0x08,                        // server name
                0x00, 0x00, 0x00, 0x08,                        // share name
                0x00, 0x00, 0x00, 0x00,                        // remark
                0x00, 0x00, 0x00, 0x0A,                        // path
                0x00, 0x00, 0x00, 0x00,                        // password
                0x00, 0x00, 0x00, 0x14,                        // descriptor
                0x00, 0x00, 0x00, 0x00,                        // type
                0x00, 0x00, 0x00, 0x01,                        // permissions
                0xFF, 0xFF, 0xFF, 0xFF,                        // maximum uses
                0x00, 0x00, 0x00, 0x02,                        // current uses
                0x00, 0x00, 0x00, 0x00}) +                     // reserved
         kDirData;
}

// The remark stays empty, which gives the zero length in the block. The password is set although
// the block has no room for one, so a test can tell that it was dropped.
host::ShareInfo502 pubShare() {
  host::ShareInfo502 s;
  s.netName = u"pub";
  s.path = u"C:\\p";
  s.password = u"secret";
  s.permissions = 1;
  s.maxUses = 0xFFFFFFFFu;
  s.currentUses = 2;
  s.securityDescriptor = kDescriptor;
  return s;
}

// A share table that records what restore asks of it.
class FakeNetShares : public host::NetShares {
 public:
  // Knows a single share, pub on srv. For other names it answers not found and leaves out as it
  // was.
  uint32_t getInfo(const std::u16string& server, const std::u16string& share,
                   host::ShareInfo502* out) override {
    if (server != u"srv" || share != u"pub") return host::kNerrNetNameNotFound;
    *out = pubShare();
    return 0;
  }
  // Records the call before answering, so an attempt counts even when setAnswer makes it fail.
  uint32_t setInfo(const std::u16string&, const std::u16string& share,
                   const host::ShareInfo502& info) override {
    setCalls.push_back(share);
    lastPassword = info.password;
    return setAnswer;
  }
  // Leaves lastPassword alone, so that field tells what setInfo was given.
  uint32_t add(const std::u16string&, const host::ShareInfo502& info) override {
    addCalls.push_back(info.netName);
    return 0;
  }
  // What setInfo returns. A test sets it to not found to drive restore on to add.
  uint32_t setAnswer = 0;
  std::vector<std::u16string> setCalls, addCalls;
  // Starts as a text no test passes, so an empty password that was really handed over differs from
  // no call at all.
  std::u16string lastPassword = u"untouched";
};

class Shares : public testing::Test {
 protected:
  // The restore switch, the registry and the share table are set through free functions and
  // outlast a single test, so each test starts by putting its own in place with the switch off.
  void SetUp() override {
    mpInit();
    host::setRegistry(&reg_);
    host::setNetShares(&net_);
    fioSetShareRestore(0);
    me_ = host::computerName();
  }
  // The fakes are unhooked before the members they point to are destroyed. The specs are freed
  // here, so a pointer from root() stays valid for the whole test body.
  void TearDown() override {
    fioSetShareRestore(0);
    host::setNetShares(nullptr);
    host::setRegistry(nullptr);
    for (fileSpec* s : specs_) fmDeleteFileSpec(s);
  }
  // Builds the spec of a share's root, with empty directory and file names: srv and pub give
  // \\srv\pub. The tests pass local as 1 for this machine's shares and 0 for another server's.
  fileSpec* root(const std::u16string& server, const std::u16string& share, int local) {
    const std::u16string fs = u"\\\\" + server + u"\\" + share;
    fileSpec* s = fmNewFileSpec(fs.c_str(), u"", u"");
    specs_.push_back(s);
    fmSetServerName(s, server.c_str());
    fmSetVolume(s, share.c_str());
    fmSetParseFlag1(s, 1);
    fmSetParseFlag2(s, local);
    fmSetRootFlag(s, 1);
    return s;
  }
  // The value is stored as "Docs" while the specs and docsValue() say "docs", so the tests also
  // depend on names being matched without regard to case.
  void defineDocs() {
    ASSERT_EQ(reg_.createKey(host::RegHive::LocalMachine, SHARE_REG_KEY), 0u);
    ASSERT_EQ(reg_.setValue(host::RegHive::LocalMachine, SHARE_REG_KEY, u"Docs",
                            host::regMultiStringValue({u"Type=0"})),
              0u);
  }
  host::RegValue docsValue() {
    host::RegValue v;
    // The status is dropped on purpose: a missing value leaves v empty, which the tests read as
    // nothing written.
    reg_.getValue(host::RegHive::LocalMachine, SHARE_REG_KEY, u"docs", &v);
    return v;
  }
  // Restores one block through a mechanism's Write.
  int restore(sdbOpenFn open, sdbWriteFn write, sdbCloseFn close, fileSpec* spec,
              const Bytes& block, uint32_t* took) {
    void* mech = nullptr;
    hlObject obj{};
    obj.openType = FIO_OPEN_RESTORE_REPLACE;
    int rc = open(spec, nullptr, FIO_OPEN_RESTORE_REPLACE, nullptr, &mech, &obj);
    if (rc != 0) return rc;
    // The whole block goes over in one call.
    rc = write(mech, block.data(), static_cast<uint32_t>(block.size()), took);
    // Close runs even after a failed write, so the mechanism is released. The write's error takes
    // precedence over the one from close.
    int closed = close(mech);
    return rc != 0 ? rc : closed;
  }

  // Must stay ahead of reg_, which is built from its path; members are constructed in the order
  // they are declared.
  qeltest::TempDir dir_;
  host::FileRegistry reg_{dir_.path()};
  FakeNetShares net_;
  std::u16string me_;
  std::vector<fileSpec*> specs_;
};

// The writer is checked against version 1, the reader against both layouts. The name lengths count
// characters but the block holds that many bytes, so 4 for "HOST" keeps just "HO" in UTF-16.
TEST_F(Shares, RegistryBlockLayouts) {
  NtShareInfo r{};
  r.version = 1;
  r.second = 1;
  r.machineLength = 4;
  r.shareLength = 4;
  r.dataLength = 16;
  r.valueType = 7;
  r.machine = bytes({'H', 0, 'O', 0});
  r.share = bytes({'d', 0, 'o', 0});
  r.data = kShareData;
  EXPECT_EQ(ntShareBlock(r), kRegV1);

  for (const Bytes* block : {&kRegV1, &kRegV2}) {
    NtShareInfo got;
    ASSERT_EQ(parseShareBlock(block->data(), block->size(), &got), 0);
    EXPECT_EQ(got.machineLength, 4u);
    EXPECT_EQ(got.shareLength, 4u);
    EXPECT_EQ(got.valueType, 7u);
    EXPECT_EQ(got.machine, r.machine);
    EXPECT_EQ(got.share, r.share);
    EXPECT_EQ(got.data, kShareData);
  }
  NtShareInfo got;
  // The cuts fall within the version word, within the fixed fields (19 is one short of version 1's
  // 20 bytes) and, at 43 of 44 bytes, within the data.
  for (size_t cut : {size_t{1}, size_t{17}, size_t{19}, kRegV1.size() - 1}) {
    EXPECT_EQ(parseShareBlock(kRegV1.data(), cut, &got), 122) << cut;
  }
  EXPECT_EQ(parseShareBlock(kRegV2.data(), kRegV2.size() - 1, &got), 122);
}

// Follows backup's order: GetFileShareInfo fills the attribute record, NtShareOpen takes that
// record and reports the block's size, and the reads then deliver the block.
TEST_F(Shares, BackupOfALocalShareRootReadsItsRegistryValue) {
  defineDocs();
  fileSpec* spec = root(me_, u"docs", 1);
  Attrib attrib{};
  ASSERT_EQ(GetFileShareInfo(spec, &attrib), 0);
  EXPECT_EQ(attrib.dep.dwMachNameLen, me_.size());
  EXPECT_EQ(attrib.dep.dwShrNameLen, 4u);
  // "Type=0" is 6 characters, then its terminator and the one that ends the list: 8 units of two
  // bytes.
  EXPECT_EQ(attrib.dep.dwShrBuffLen, 16u);
  EXPECT_EQ(attrib.dep.shareCRC, crcOf(kShareData));

  void* mech = nullptr;
  uint64_t size = 0;
  hlObject obj{};
  obj.openType = FIO_OPEN_BACKUP;
  ASSERT_EQ(NtShareOpen(spec, &attrib, FIO_OPEN_BACKUP, &size, &mech, &obj), 0);
  ASSERT_NE(mech, nullptr);
  // A 20-byte header, one byte per character of each name, then the data. A machine name of 6
  // characters would give 20 + 6 + 4 + 16 = 46.
  EXPECT_EQ(size, 20 + me_.size() + 4 + 16);
  Bytes buf(1024);
  uint32_t got = 0;
  ASSERT_EQ(NtShareRead(mech, buf.data(), 1024, &got), 0);
  // Has to hold before going on, since the slices below assume the buffer contains the complete
  // block.
  ASSERT_EQ(got, size);
  buf.resize(got);
  // The machine field: the first M bytes of the computer name's text.
  Bytes machine;
  // Even positions take the low byte of a UTF-16 unit and odd ones the high byte, so the loop ends
  // halfway through the name's text.
  for (size_t i = 0; i < me_.size(); ++i) {
    machine.push_back(static_cast<uint8_t>(i % 2 == 0 ? me_[i / 2] & 0xFF : me_[i / 2] >> 8));
  }
  EXPECT_EQ(Bytes(buf.begin() + 20, buf.begin() + 20 + me_.size()), machine);
  EXPECT_EQ(Bytes(buf.begin() + 20 + me_.size(), buf.end()),
            bytes({'D', 0, 'o', 0}) + kShareData);  // the value's own name, "Docs"
  // The end of the data is a successful read of zero bytes, not an error code.
  EXPECT_EQ(NtShareRead(mech, buf.data(), 1024, &got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(NtShareClose(mech), 0);

  // No share data, another machine, a missing attribute record.
  Attrib none{};
  EXPECT_EQ(NtShareOpen(spec, &none, FIO_OPEN_BACKUP, &size, &mech, &obj), 0);
  // mech still held the closed mechanism's address, so this shows that the open itself cleared it.
  EXPECT_EQ(mech, nullptr);
  Attrib other{};
  // The result is not looked at; what counts is that the CRC stays 0 for a share of another
  // machine.
  GetFileShareInfo(root(u"ELSEWHERE", u"docs", 0), &other);
  EXPECT_EQ(other.dep.shareCRC, 0u);
  // A missing attribute record is refused for backup, while restore() passes none and its open
  // succeeds.
  EXPECT_EQ(NtShareOpen(spec, nullptr, FIO_OPEN_BACKUP, &size, &mech, &obj), RC_INVALID_PARM);
}

// The key starts without a value and the good restore comes last, so an empty value after each
// earlier step proves that the step wrote nothing.
TEST_F(Shares, RestoreOfARegistryBlockOnlyWhenAskedAndOnlyForItsShare) {
  ASSERT_EQ(reg_.createKey(host::RegHive::LocalMachine, SHARE_REG_KEY), 0u);
  // The block as this machine would have written it.
  NtShareInfo r{};
  ASSERT_EQ(parseShareBlock(kRegV1.data(), kRegV1.size(), &r), 0);
  // Both the length and the kept bytes must be this machine's; those in kRegV1 belong to "HOST".
  r.machineLength = static_cast<uint32_t>(me_.size());
  r.machine.clear();
  for (size_t i = 0; i < me_.size(); ++i) {
    r.machine.push_back(static_cast<uint8_t>(i % 2 == 0 ? me_[i / 2] & 0xFF : me_[i / 2] >> 8));
  }
  const Bytes block = ntShareBlock(r);
  uint32_t took = 0;
  fileSpec* spec = root(me_, u"docs", 1);
  ASSERT_EQ(restore(NtShareOpen, NtShareWrite, NtShareClose, spec, block, &took), 0);
  EXPECT_EQ(took, block.size());
  EXPECT_TRUE(docsValue().data.empty());  // not asked for

  fioSetShareRestore(1);
  // "pics" is as long as "docs", so the lengths alone cannot tell them apart; the kept characters
  // "pi" and "do" do.
  ASSERT_EQ(restore(NtShareOpen, NtShareWrite, NtShareClose, root(me_, u"pics", 1), block, &took), 0);
  EXPECT_TRUE(docsValue().data.empty());  // the block names another share
  ASSERT_EQ(restore(NtShareOpen, NtShareWrite, NtShareClose, spec, Bytes(block.begin(), block.end() - 1),
                    &took),
            0);
  EXPECT_EQ(took, block.size() - 1);  // damaged: consumed, nothing written
  EXPECT_TRUE(docsValue().data.empty());
  ASSERT_EQ(restore(NtShareOpen, NtShareWrite, NtShareClose, spec, block, &took), 0);
  EXPECT_EQ(docsValue().type, 7u);
  EXPECT_EQ(docsValue().data, kShareData);
}

TEST_F(Shares, DirectoryLevelBlockHandWorkedAndNeverWithThePassword) {
  DirLevelShareInfo record;
  record.serverName = u"srv";
  record.share = new host::ShareInfo502(pubShare());
  Bytes block;
  // This function and ExtractDirLevelShareSDB return 1 for success and 0 for failure, the reverse
  // of the mechanisms' return codes.
  ASSERT_EQ(CreateDirLevelShareSDB(&block, &record), 1);
  EXPECT_EQ(block, dirBlock());
  EXPECT_EQ(record.aggregateSize, 107u);
  // The first three characters of the password in UTF-16 are enough: finding them anywhere in the
  // block would mean it had leaked.
  const Bytes secret = bytes({'s', 0, 'e', 0, 'c', 0});
  EXPECT_EQ(std::search(block.begin(), block.end(), secret.begin(), secret.end()), block.end());
  FreeDirLevelShareInfo(&record);

  DirLevelShareInfo back;
  ASSERT_EQ(ExtractDirLevelShareSDB(block.data(), block.size(), &back), 1);
  EXPECT_EQ(back.serverName, u"srv");
  EXPECT_EQ(back.share->netName, u"pub");
  EXPECT_EQ(back.share->remark, u"");
  EXPECT_EQ(back.share->path, u"C:\\p");
  EXPECT_EQ(back.share->maxUses, 0xFFFFFFFFu);
  EXPECT_EQ(back.share->securityDescriptor, kDescriptor);
  FreeDirLevelShareInfo(&back);

  // A share without a descriptor makes no block.
  DirLevelShareInfo bare;
  bare.serverName = u"srv";
  bare.share = new host::ShareInfo502(pubShare());
  bare.share->securityDescriptor.clear();
  EXPECT_EQ(CreateDirLevelShareSDB(&block, &bare), 0);
  FreeDirLevelShareInfo(&bare);
}

TEST_F(Shares, DamagedDirectoryLevelBlocksAreRefused) {
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
  } cases[] = {
      {"a flipped data byte (the CRC)", 61 + 3, 'X'},
      {"version 3", 0, 3},
      {"another magic", 1, 0x46},
      {"no server name", 20, 0},
      {"a path length past the block", 29, 0x7F},
      {"an aggregate size that does not match", 16, 0x6C},
      {"a name without its terminator", 61 + 6, 'z'},
  };
  for (const Case& c : cases) {
    // A fresh block for each case, so that one damage does not hide another.
    Bytes block = dirBlock();
    block[c.offset] = c.value;
    DirLevelShareInfo r;
    EXPECT_EQ(ExtractDirLevelShareSDB(block.data(), block.size(), &r), 0) << c.what;
    // The record is freed after a refusal too, as a caller would do whatever the result.
    FreeDirLevelShareInfo(&r);
  }
  // An invalid descriptor under a CRC that matches.
  Bytes invalid = dirBlock();
  // The descriptor starts 8 + 8 + 10 = 26 bytes into the data, and its first byte is the revision.
  invalid[61 + 26] = 0x02;  // revision 2
  const uint32_t crc = crcOf(Bytes(invalid.begin() + 61, invalid.end()));
  // Stores the new CRC big-endian in bytes 5 to 8. Without this the CRC check would refuse the
  // block and the descriptor's own check would go untested.
  for (int i = 0; i < 4; ++i) invalid[5 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  DirLevelShareInfo r0;
  EXPECT_EQ(ExtractDirLevelShareSDB(invalid.data(), invalid.size(), &r0), 0);
  FreeDirLevelShareInfo(&r0);
  // Nothing at all, one byte short of the 61-byte header, and one byte short of the whole block
  // (106 of 107).
  for (size_t cut : {size_t{0}, size_t{60}, dirBlock().size() - 1}) {
    DirLevelShareInfo r;
    EXPECT_EQ(ExtractDirLevelShareSDB(dirBlock().data(), cut, &r), 0) << cut;
    FreeDirLevelShareInfo(&r);
  }
  // Restored anyway: the block is taken, the share left alone.
  fioSetShareRestore(1);
  Bytes flipped = dirBlock();
  flipped[61 + 3] ^= 1;
  uint32_t took = 0;
  EXPECT_EQ(restore(NTDirLevelShareOpen, NTDirLevelShareWrite, NTDirLevelShareClose,
                    root(u"srv", u"pub", 0), flipped, &took),
            0);
  // Damage is not reported as an error: the write returns 0 and claims every byte.
  EXPECT_EQ(took, flipped.size());
  EXPECT_TRUE(net_.setCalls.empty());
}

TEST_F(Shares, DirectoryLevelShareOfAnotherMachine) {
  fileSpec* spec = root(u"srv", u"pub", 0);
  uint32_t length = 0, crc = 0;
  ASSERT_TRUE(NTShareGetDirLevelShareInfo(spec, &length, &crc));
  // This length is that of the data buffer, without the 61-byte header.
  EXPECT_EQ(length, 46u);
  EXPECT_EQ(crc, crcOf(kDirData));
  // Not the root, a local file space, a share the server does not have,
  // and this platform's own answer: no share table of another machine.
  fmSetRootFlag(spec, 0);
  EXPECT_FALSE(NTShareGetDirLevelShareInfo(spec, &length, &crc));
  EXPECT_FALSE(NTShareGetDirLevelShareInfo(root(u"srv", u"pub", 1), &length, &crc));
  EXPECT_FALSE(NTShareGetDirLevelShareInfo(root(u"srv", u"gone", 0), &length, &crc));
  host::setNetShares(nullptr);
  EXPECT_FALSE(NTShareGetDirLevelShareInfo(root(u"srv", u"pub", 0), &length, &crc));
  // It was 46 after the first call, so a refusal also resets the output.
  EXPECT_EQ(length, 0u);
  // The fake goes back in because the backup and restore below depend on it.
  host::setNetShares(&net_);

  // Backup through the mechanism gives the hand-worked block.
  Attrib attrib{};
  attrib.dep.dwMachNameLen = attrib.dep.dwShrNameLen = 0xFFFFFFFFu;
  // The same length and CRC that the query above returned. The open adds the header to get the
  // block's size: 46 + 61 = 107.
  attrib.dep.dwShrBuffLen = 46;
  attrib.dep.shareCRC = crcOf(kDirData);
  void* mech = nullptr;
  uint64_t size = 0;
  hlObject obj{};
  obj.openType = FIO_OPEN_BACKUP;
  ASSERT_EQ(NTDirLevelShareOpen(root(u"srv", u"pub", 0), &attrib, FIO_OPEN_BACKUP, &size, &mech, &obj), 0);
  EXPECT_EQ(size, 107u);
  Bytes buf(512);
  uint32_t got = 0;
  ASSERT_EQ(NTDirLevelShareRead(mech, buf.data(), 512, &got), 0);
  buf.resize(got);
  EXPECT_EQ(buf, dirBlock());
  EXPECT_EQ(NTDirLevelShareClose(mech), 0);

  // Restore: not asked for, nothing is set; asked for, a share that no
  // longer exists is added again, without a password.
  uint32_t took = 0;
  ASSERT_EQ(restore(NTDirLevelShareOpen, NTDirLevelShareWrite, NTDirLevelShareClose,
                    root(u"srv", u"pub", 0), dirBlock(), &took),
            0);
  EXPECT_TRUE(net_.setCalls.empty());
  fioSetShareRestore(1);
  // setInfo now reports the share as missing, which sends restore on to add. The attempt is still
  // recorded, so both lists name pub.
  net_.setAnswer = host::kNerrNetNameNotFound;
  ASSERT_EQ(restore(NTDirLevelShareOpen, NTDirLevelShareWrite, NTDirLevelShareClose,
                    root(u"srv", u"pub", 0), dirBlock(), &took),
            0);
  EXPECT_EQ(net_.setCalls, std::vector<std::u16string>{u"pub"});
  EXPECT_EQ(net_.addCalls, std::vector<std::u16string>{u"pub"});
  EXPECT_EQ(net_.lastPassword, u"");
}

// 110 answers a handle that is not a mechanism, 106 a call in the wrong direction.
TEST_F(Shares, MechanismCodes) {
  // Just two words long, so the functions have to reject it by its first bytes before touching
  // anything further on.
  uint32_t bad[2] = {0x1234u, 0};
  uint8_t buf[8];
  uint32_t n = 0;
  EXPECT_EQ(NtShareRead(bad, buf, 8, &n), 110);
  EXPECT_EQ(NtShareWrite(bad, buf, 8, &n), 110);
  EXPECT_EQ(NtShareClose(bad), 110);
  EXPECT_EQ(NTDirLevelShareRead(bad, buf, 8, &n), 110);
  EXPECT_EQ(NTDirLevelShareWrite(bad, buf, 8, &n), 110);
  EXPECT_EQ(NTDirLevelShareClose(bad), 110);
  // A null mechanism takes the bytes and drops them, reporting all 8 as consumed, so the caller
  // can carry on past the block.
  EXPECT_EQ(NtShareWrite(nullptr, buf, 8, &n), 0);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(NTDirLevelShareWrite(nullptr, buf, 8, &n), 0);
  EXPECT_EQ(n, 8u);
  // The wrong direction.
  void* mech = nullptr;
  hlObject obj{};
  // A restore open needs neither a spec nor an attribute record to give a mechanism.
  ASSERT_EQ(NtShareOpen(nullptr, nullptr, FIO_OPEN_RESTORE_NEW, nullptr, &mech, &obj), 0);
  EXPECT_EQ(NtShareRead(mech, buf, 8, &n), 106);
  NtShareClose(mech);
  ASSERT_EQ(NTDirLevelShareOpen(nullptr, nullptr, FIO_OPEN_RESTORE_NEW, nullptr, &mech, &obj), 0);
  EXPECT_EQ(NTDirLevelShareRead(mech, buf, 8, &n), 106);
  NTDirLevelShareClose(mech);
}

}  // namespace
