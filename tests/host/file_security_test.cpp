/*
 * Checks the translation between Linux file security (owner, group, mode, access lists) and binary
 * Windows security descriptors, in both directions. Tests make objects with known security, read
 * or set a descriptor and compare the result with a fresh PosixSecurity read, or byte for byte
 * with another descriptor. A descriptor that says more than Linux can hold is kept in an extended
 * attribute beside the object, and several tests turn on when it is written, returned, dropped or
 * passed over. The last test holds the form used while reading a directory against the path form.
 * It all needs root and a file system with access lists.
 */
#include "host/file_security.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "host/file_system.h"
#include "host/win_error.h"
#include "host/xattr_names.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

using host::PosixAcl;
using host::PosixSecurity;

constexpr uint32_t kAll = host::SECINFO_OWNER | host::SECINFO_GROUP | host::SECINFO_DACL;

class FileSecurityTest : public ::testing::Test {
 protected:
  // A skip here also skips the test body. The probe list names a user, which mode bits cannot
  // express, so writing it shows whether the file system really stores access lists.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "owner changes need root";
    dir_.write("probe", "");
    PosixAcl acl = {{host::ACL_TAG_USER_OBJ, 0, 6}, {host::ACL_TAG_USER, 1001, 4},
                    {host::ACL_TAG_GROUP_OBJ, 0, 4}, {host::ACL_TAG_MASK, 0, 4},
                    {host::ACL_TAG_OTHER, 0, 0}};
    if (host::writePosixAcl(dir_.file("probe"), host::AclKind::kAccess, acl) ==
        host::kErrNotSupported) {
      GTEST_SKIP() << "no access lists on this file system";
    }
  }
  // The owner is set before the mode because Linux clears the set-id bits of an executable file on
  // chown, even for root; the other way round, the 07755 case would lose them. EXPECT is used
  // since ASSERT cannot return from a function with a result.
  std::string make(const std::string& name, bool directory, uint32_t uid, uint32_t gid,
                   unsigned mode) {
    std::string p = dir_.file(name);
    if (directory) {
      EXPECT_EQ(0u, host::fileSystem().mkdir(p, 0700));
    } else {
      dir_.write(name, "data");
    }
    EXPECT_EQ(0u, host::fileSystem().chown(p, uid, gid, true));
    EXPECT_EQ(0u, host::fileSystem().chmod(p, mode));
    return p;
  }
  PosixSecurity read(const std::string& p) {
    PosixSecurity s;
    EXPECT_EQ(0u, host::readPosixSecurity(p, &s));
    return s;
  }
  qeltest::TempDir dir_;
};

// The synthesized descriptor of a plain file is the hand-worked fixture of
// security_descriptor_test.cpp: owner, group, one ACE per mode class.
TEST_F(FileSecurityTest, PlainFileGivesOwnerGroupAndThreeAces) {
  std::string p = make("f", false, 1000, 100, 0640);
  std::string sd;
  ASSERT_EQ(0u, host::getFileSecurityDescriptor(p, kAll, &sd));
  // 20 bytes of header, two SIDs of 16 and a DACL of 76: 8 for its header, 24 each for the owner's
  // and group's ACE, and 20 for everyone's, whose SID is 4 bytes shorter.
  ASSERT_EQ(128u, sd.size());
  // The length is given because the literal holds zero bytes, and a string built without it would
  // end at the first one.
  EXPECT_EQ(std::string("\x01\x00\x04\x90\x14\x00\x00\x00\x24\x00\x00\x00\x00\x00\x00\x00\x34", 17),
            sd.substr(0, 17));
  // Only the owner: header and one SID.
  ASSERT_EQ(0u, host::getFileSecurityDescriptor(p, host::SECINFO_OWNER, &sd));
  EXPECT_EQ(std::string("\x01\x00\x00\x80\x14\x00\x00\x00", 8), sd.substr(0, 8));
  // 20 bytes of header and 16 of SID: 8 fixed bytes and two sub-authorities of 4.
  EXPECT_EQ(36u, sd.size());
}

// One source object. An empty access list leaves the object with its mode alone; the default list
// is for directories.
struct RoundTrip {
  const char* what;
  bool directory;
  uint32_t uid, gid;
  unsigned mode;
  PosixAcl access;
  PosixAcl defaults;
};

// A descriptor read from one object and set on another gives the second the
// first one's owner, group, mode and access lists.
TEST_F(FileSecurityTest, DescriptorsCarryOwnerGroupModeAndAccessLists) {
  using E = host::PosixAclEntry;
  // The named-users case also names uid 1000 and gid 100, the file's own owner and group, with
  // other rights than the owner and group entries have; the two must not be merged. Its mask of 5
  // cuts user 1001 from 7 to 5 in effect, yet the 7 itself has to come back.
  const RoundTrip cases[] = {
      {"mode only", false, 1000, 100, 0754, {}, {}},
      {"set-id and sticky bits", false, 0, 0, 07755, {}, {}},
      {"no access at all", false, 4000, 4001, 0000, {}, {}},
      {"named users and groups with a mask",
       false, 1000, 100, 0,
       {E{host::ACL_TAG_USER_OBJ, 0, 6}, E{host::ACL_TAG_USER, 1001, 7}, E{host::ACL_TAG_USER, 1000, 1},
        E{host::ACL_TAG_GROUP_OBJ, 0, 4}, E{host::ACL_TAG_GROUP, 100, 2}, E{host::ACL_TAG_GROUP, 200, 6},
        E{host::ACL_TAG_MASK, 0, 5}, E{host::ACL_TAG_OTHER, 0, 4}},
       {}},
      {"directory with a default list",
       true, 1000, 100, 0,
       {E{host::ACL_TAG_USER_OBJ, 0, 7}, E{host::ACL_TAG_GROUP_OBJ, 0, 5}, E{host::ACL_TAG_GROUP, 300, 7},
        E{host::ACL_TAG_MASK, 0, 7}, E{host::ACL_TAG_OTHER, 0, 1}},
       {E{host::ACL_TAG_USER_OBJ, 0, 7}, E{host::ACL_TAG_USER, 1002, 6}, E{host::ACL_TAG_GROUP_OBJ, 0, 0},
        E{host::ACL_TAG_MASK, 0, 6}, E{host::ACL_TAG_OTHER, 0, 0}}},
      {"directory with only a default list", true, 1000, 100, 0750, {},
       {E{host::ACL_TAG_USER_OBJ, 0, 7}, E{host::ACL_TAG_GROUP_OBJ, 0, 5}, E{host::ACL_TAG_OTHER, 0, 5}}},
  };
  int n = 0;
  for (const RoundTrip& c : cases) {
    std::string from = make("from" + std::to_string(n), c.directory, c.uid, c.gid, c.mode);
    // The target starts with another owner, group and a wide mode, so a part that is not carried
    // over shows up in the comparison.
    std::string to = make("to" + std::to_string(n), c.directory, 2000, 2000, c.directory ? 0777 : 0666);
    ++n;
    if (!c.access.empty()) {
      ASSERT_EQ(0u, host::writePosixAcl(from, host::AclKind::kAccess, c.access)) << c.what;
    }
    if (!c.defaults.empty()) {
      ASSERT_EQ(0u, host::writePosixAcl(from, host::AclKind::kDefault, c.defaults)) << c.what;
    }
    // Read only after the lists are written, because writing an access list also changes the mode
    // bits.
    PosixSecurity want = read(from);
    std::string sd;
    ASSERT_EQ(0u, host::getFileSecurityDescriptor(from, kAll, &sd)) << c.what;
    ASSERT_EQ(0u, host::setFileSecurityDescriptor(to, kAll, sd.data(), sd.size())) << c.what;
    EXPECT_EQ(want, read(to)) << c.what;
    // The descriptor of the copy is the one it was given.
    std::string again;
    ASSERT_EQ(0u, host::getFileSecurityDescriptor(to, kAll, &again));
    EXPECT_EQ(sd, again) << c.what;
  }
}

// A descriptor written elsewhere (Windows principals, a deny ACE) is kept
// as it came while the file stays as it made it, and is made anew once
// the file's security changes on Linux.
TEST_F(FileSecurityTest, StoredDescriptorComesBackUntilTheFileChanges) {
  host::SecurityDescriptor win;
  host::Sid admin;
  admin.authority = 5;
  admin.subAuthorities = {21, 11, 22, 33, 500};
  // The owner is a Windows account that maps to no uid, while the group maps to gid 100.
  win.owner = admin;
  win.group = host::unixGroupSid(100);
  win.daclPresent = true;
  host::Ace deny;
  deny.type = host::ACE_ACCESS_DENIED;
  deny.mask = host::FILE_WRITE_DATA;
  deny.sid = host::everyoneSid();
  host::Ace full;
  full.mask = host::ACCESS_GENERIC_ALL;
  full.sid = admin;
  host::Ace reads;
  reads.mask = host::FILE_GENERIC_READ;
  reads.sid = host::everyoneSid();
  // The deny entry stands first, as order counts in a DACL. Neither it nor the Windows owner can
  // be expressed by a mode, so the bytes come back whole only if they were stored.
  win.dacl = host::Acl{host::kAclRevision, {deny, full, reads}};
  const std::string bytes = host::buildSecurityDescriptor(win);

  std::string p = make("w", false, 1000, 0, 0600);
  ASSERT_EQ(0u, host::setFileSecurityDescriptor(p, kAll, bytes.data(), bytes.size()));
  PosixSecurity s = read(p);
  EXPECT_EQ(1000u, s.uid);  // a Windows owner has no Linux counterpart
  EXPECT_EQ(100u, s.gid);
  // Full access for the descriptor's owner gives 7, nothing names group 100, which gives 0, and
  // everyone's read gives 4. The deny of writing to everyone does not take the write bit from the
  // owner's 7.
  EXPECT_EQ(0704u, s.mode);  // the owner's ACE, no group ACE, everyone reads
  std::string back;
  ASSERT_EQ(0u, host::getFileSecurityDescriptor(p, kAll, &back));
  EXPECT_EQ(bytes, back);

  // The mode goes from 0704 to 0644, so the stored bytes no longer match the file. The next read
  // describes the file itself, whose owner is uid 1000 and not the Windows account.
  ASSERT_EQ(0u, host::fileSystem().chmod(p, 0644));
  ASSERT_EQ(0u, host::getFileSecurityDescriptor(p, kAll, &back));
  host::SecurityDescriptor now;
  ASSERT_EQ(0u, host::parseSecurityDescriptor(back.data(), back.size(), &now));
  EXPECT_EQ(host::unixUserSid(1000), *now.owner);
}

// A descriptor that says no more than the owner, group, mode and access
// lists it gives the object is not kept beside it, a directory's with its
// default list included, and one kept before is removed; a descriptor
// that says more is kept. Reading the object gives the bytes set.
TEST_F(FileSecurityTest, OnlyADescriptorTheObjectDoesNotSayIsKept) {
  // The list and the mode 02750 below have to agree: owner 7, mask 5 in the group's place, other
  // 0. Otherwise setting the list would give a mode other than the one in want.
  const PosixAcl acl = {{host::ACL_TAG_USER_OBJ, 0, 7}, {host::ACL_TAG_USER, 1001, 5},
                        {host::ACL_TAG_GROUP_OBJ, 0, 5}, {host::ACL_TAG_MASK, 0, 5},
                        {host::ACL_TAG_OTHER, 0, 0}};
  PosixSecurity want;
  want.uid = 1000;
  want.gid = 100;
  want.mode = 02750;
  want.isDirectory = true;
  want.access = acl;
  want.defaults = acl;
  const std::string described = host::buildSecurityDescriptor(host::describePosixSecurity(want));
  host::SecurityDescriptor more = host::describePosixSecurity(want);
  host::Ace deny;
  deny.type = host::ACE_ACCESS_DENIED;
  deny.mask = host::FILE_WRITE_DATA;
  deny.sid = host::unixUserSid(4444);
  // No entry of the object names uid 4444, so this denial cannot be derived from owner, mode or
  // lists and has to be stored.
  more.dacl->aces.insert(more.dacl->aces.begin(), deny);
  const std::string saysMore = host::buildSecurityDescriptor(more);
  // Looks at the attribute itself, since reading the descriptor gives an answer whether one is
  // stored or not.
  auto kept = [](const std::string& p) {
    std::string value;
    return host::fileSystem().getXattr(p, host::kXattrSecurity, &value) == 0;
  };
  // The fresh directory shows that nothing is written, the other that a stored descriptor is taken
  // away.
  for (const bool keptBefore : {false, true}) {
    SCOPED_TRACE(keptBefore ? "one kept before" : "none kept before");
    const std::string p = make(keptBefore ? "kept" : "fresh", true, 0, 0, 0700);
    if (keptBefore) {
      ASSERT_EQ(0u, host::setFileSecurityDescriptor(p, kAll, saysMore.data(), saysMore.size()));
    }
    EXPECT_EQ(kept(p), keptBefore);
    ASSERT_EQ(0u, host::setFileSecurityDescriptor(p, kAll, described.data(), described.size()));
    EXPECT_FALSE(kept(p));
    std::string back;
    ASSERT_EQ(0u, host::getFileSecurityDescriptor(p, kAll, &back));
    EXPECT_EQ(described, back);
    EXPECT_EQ(want, read(p));
    ASSERT_EQ(0u, host::setFileSecurityDescriptor(p, kAll, saysMore.data(), saysMore.size()));
    EXPECT_TRUE(kept(p));
    ASSERT_EQ(0u, host::getFileSecurityDescriptor(p, kAll, &back));
    EXPECT_EQ(saysMore, back);
  }
}

TEST_F(FileSecurityTest, PartsSetOneAtATimeEqualTheWhole) {
  std::string from = make("a", false, 1234, 567, 0751);
  std::string to = make("b", false, 0, 0, 0600);
  // Owner and group go first, so that when the DACL arrives its entries for uid 1234 and gid 567
  // already name the file's own owner and group. Each descriptor holds just the one part that is
  // then set.
  for (uint32_t part : {host::SECINFO_OWNER, host::SECINFO_GROUP, host::SECINFO_DACL}) {
    std::string sd;
    ASSERT_EQ(0u, host::getFileSecurityDescriptor(from, part, &sd));
    ASSERT_EQ(0u, host::setFileSecurityDescriptor(to, part, sd.data(), sd.size()));
  }
  EXPECT_EQ(read(from), read(to));
}

TEST_F(FileSecurityTest, MalformedNullAndFailingWritesChangeNothingTheyShouldNot) {
  std::string p = make("m", false, 1000, 100, 0640);
  const PosixSecurity before = read(p);
  const std::string junk = "\x01\x00\x04\x80\x14\x00\x00\x00";
  EXPECT_EQ(host::kErrInvalidSecurityDescr,
            host::setFileSecurityDescriptor(p, kAll, junk.data(), junk.size()));
  EXPECT_EQ(before, read(p));

  // A null DACL would grant everyone everything: the mode stays.
  host::SecurityDescriptor open;
  open.daclPresent = true;
  std::string bytes = host::buildSecurityDescriptor(open);
  ASSERT_EQ(0u, host::setFileSecurityDescriptor(p, kAll, bytes.data(), bytes.size()));
  EXPECT_EQ(before, read(p));

  // The owner change fails: reported, the descriptor not kept.
  std::string sd;
  std::string other = make("o", false, 77, 88, 0700);
  ASSERT_EQ(0u, host::getFileSecurityDescriptor(other, kAll, &sd));
  {
    // The fault lasts for this block alone, so the checks after it reach the file normally.
    qeltest::FaultyFileSystem faulty;
    faulty.failCall(qeltest::FsOp::kChange, 1);
    EXPECT_NE(0u, host::setFileSecurityDescriptor(p, kAll, sd.data(), sd.size()));
  }
  std::string kept;
  // The result is not checked: there may be no attribute, which leaves the string empty, or one
  // from the call before. Either way it must not be the descriptor that failed.
  host::fileSystem().getXattr(p, host::kXattrSecurity, &kept);
  EXPECT_NE(sd, kept);
  // The other file's group 88 and mode 0700 must not have arrived either.
  EXPECT_EQ(before, read(p));
  EXPECT_EQ(host::kErrFileNotFound,
            host::getFileSecurityDescriptor(dir_.file("missing"), kAll, &sd));
}

}  // namespace

// A directory reader's descriptors, built once for each owner, group and
// mode that carry no lists or kept descriptor, are the path form's: for
// objects that share those facts with one that has an access list, a kept
// descriptor or a default list, for a link, and for a file whose mode
// changes between two reads.
TEST_F(FileSecurityTest, EntryDescriptorsEqualThePathForm) {
  using E = host::PosixAclEntry;
  // This list amounts to mode 0640 (owner 6, mask 4, other 0), so "listed" has the same owner,
  // group and mode as "plain1" and differs in the list alone.
  const PosixAcl acl = {E{host::ACL_TAG_USER_OBJ, 0, 6}, E{host::ACL_TAG_USER, 1001, 4},
                        E{host::ACL_TAG_GROUP_OBJ, 0, 4}, E{host::ACL_TAG_MASK, 0, 4},
                        E{host::ACL_TAG_OTHER, 0, 0}};
  make("plain1", false, 1000, 100, 0640);
  make("listed", false, 1000, 100, 0640);
  ASSERT_EQ(0u, host::writePosixAcl(dir_.file("listed"), host::AclKind::kAccess, acl));
  make("kept", false, 1000, 100, 0640);
  {
    host::SecurityDescriptor sd = host::describePosixSecurity(read(dir_.file("kept")));
    sd.group = host::unixGroupSid(100);
    host::Ace deny;
    deny.type = host::ACE_ACCESS_DENIED;
    deny.mask = host::FILE_WRITE_DATA;
    deny.sid = host::unixUserSid(1000);
    sd.dacl->aces.insert(sd.dacl->aces.begin(), deny);
    const std::string bytes = host::buildSecurityDescriptor(sd);
    ASSERT_EQ(0u, host::setFileSecurityDescriptor(dir_.file("kept"), kAll, bytes.data(), bytes.size()));
  }
  make("plain2", false, 1000, 100, 0640);
  make("other", false, 1001, 100, 0640);
  make("dir1", true, 1000, 100, 0750);
  make("dirdefaults", true, 1000, 100, 0750);
  ASSERT_EQ(0u, host::writePosixAcl(dir_.file("dirdefaults"), host::AclKind::kDefault,
                                    {E{host::ACL_TAG_USER_OBJ, 0, 7}, E{host::ACL_TAG_GROUP_OBJ, 0, 5},
                                     E{host::ACL_TAG_OTHER, 0, 0}}));
  make("dir2", true, 1000, 100, 0750);
  ASSERT_EQ(0, symlink("plain1", dir_.file("link").c_str()));

  std::unique_ptr<host::DirHandle> dir;
  ASSERT_EQ(0u, host::fileSystem().openDirHandle(dir_.path(), &dir));
  // Asks as a directory reader does, with the entry's stat and attribute names already in hand.
  // The stat does not follow links, so "link" is passed with its own facts.
  auto entryForm = [&](const std::string& name, uint32_t information) {
    host::EntryStat st;
    EXPECT_EQ(0u, dir->statEntry(name, false, &st)) << name;
    std::vector<std::string> names;
    EXPECT_EQ(0u, dir->listEntryXattr(name, &names)) << name;
    std::string sd;
    EXPECT_EQ(0u, host::getEntrySecurityDescriptor(*dir, name, st.st, names, information, &sd)) << name;
    return sd;
  };
  auto pathForm = [&](const std::string& name, uint32_t information) {
    std::string sd;
    EXPECT_EQ(0u, host::getFileSecurityDescriptor(dir_.file(name), information, &sd)) << name;
    return sd;
  };
  // The parts asked for change the bytes, so a descriptor built for the owner alone must not
  // answer a later request for all parts.
  for (uint32_t information : {kAll, uint32_t{host::SECINFO_OWNER}, uint32_t{host::SECINFO_DACL}}) {
    // The order matters: "listed" and "kept" follow "plain1" to show they do not get its
    // descriptor, and "plain2" and the second "plain1" show that theirs is not handed on.
    for (const char* name : {"plain1", "listed", "kept", "plain2", "other", "dir1", "dirdefaults",
                             "dir2", "link", "plain1"}) {
      EXPECT_EQ(pathForm(name, information), entryForm(name, information))
          << name << " parts " << information;
    }
  }
  // Equality of the two forms would also hold if both overlooked lists and stored descriptors;
  // these lines rule that out.
  EXPECT_NE(entryForm("plain1", kAll), entryForm("listed", kAll));
  EXPECT_NE(entryForm("plain1", kAll), entryForm("kept", kAll));
  EXPECT_NE(entryForm("dir1", kAll), entryForm("dirdefaults", kAll));
  // Same name, owner and group, but a new mode: what was built for 0640 must not answer for 0600.
  const std::string before = entryForm("plain2", kAll);
  ASSERT_EQ(0u, host::fileSystem().chmod(dir_.file("plain2"), 0600));
  EXPECT_NE(before, entryForm("plain2", kAll));
  EXPECT_EQ(pathForm("plain2", kAll), entryForm("plain2", kAll));
}
