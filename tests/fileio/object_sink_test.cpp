// Restoring through the sink: a file recreated from its backup stream over
// an older file of its name, and the older file left whole when the
// stream, the disk, a finishing step or the final rename fails
// (fault-injecting file system), with no temporary file left behind. A
// file finished through its open file reads back as one finished by its
// name does; the directory held from one object to the next is never
// left through a link swapped in. A name of 255 bytes is restored, and a
// killed restore's temporary file is cleared away.
#include "fileio/object_sink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "fileio/links/restored_links.h"
#include "fileio/stream/restore_target.h"
#include "host/file_security.h"
#include "host/file_system.h"
#include "host/posix_acl.h"
#include "host/security_descriptor.h"
#include "host/win_error.h"
#include "host/xattr_names.h"
#include "stream_files_fixture.h"
#include "support/faulty_file_system.h"

namespace {

class ObjectSinkTest : public qeltest::StreamFilesTest {
 protected:
  // Names in the drive's root other than the ones given.
  std::vector<std::string> Leftovers(const std::vector<std::string>& known) {
    std::vector<std::string> out;
    std::unique_ptr<host::DirReader> d;
    EXPECT_EQ(host::fileSystem().openDir(dir_.path(), &d), 0u);
    std::string name;
    while (d != nullptr && d->next(&name) == 0) {
      if (name == "." || name == "..") continue;
      if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
    }
    return out;
  }
  // The stream through the sink in pieces of 1000 bytes: the first failing
  // code, or finish's. name may hold a directory ("d\\f"); held, when
  // given, keeps the directory for the next object.
  int Restore(const std::string& name, const Attrib& attrib, const std::string& stream,
              fioHeldDir* held = nullptr) {
    fileSpec* base = Spec(u"", u"");
    fioObjectSink sink(base, held);
    const std::u16string w(name.begin(), name.end());
    const size_t cut = w.find_last_of(u'\\');
    const std::u16string hl = cut == std::u16string::npos ? u"" : u"\\" + w.substr(0, cut);
    const std::u16string ll = cut == std::u16string::npos ? u"\\" + w : w.substr(cut);
    if (int rc = sink.begin(hl, ll, attrib)) return rc;
    for (size_t at = 0; at < stream.size(); at += 1000) {
      const std::string piece = stream.substr(at, 1000);
      if (int rc = sink.write(reinterpret_cast<const uint8_t*>(piece.data()),
                              static_cast<uint32_t>(piece.size())))
        return rc;
    }
    return sink.finish();
  }
};

TEST_F(ObjectSinkTest, AFileIsRecreatedFromItsStreamOverTheOldOne) {
  const std::string content(70000, 'n');
  dir_.write("src", content);
  ASSERT_EQ(host::fileSystem().setTimes(Path("src"), 1500000000000000000, 1600000000123456700, true), 0u);
  Attrib attrib{};
  const std::string stream = Backup("src", 32768, &attrib);
  dir_.write("dst", "old");
  ASSERT_EQ(Restore("dst", attrib, stream), 0);
  EXPECT_EQ(dir_.read("dst"), content);
  EXPECT_EQ(Stat("dst").st_mtim.tv_sec, Stat("src").st_mtim.tv_sec);
  EXPECT_EQ(Stat("dst").st_mtim.tv_nsec, Stat("src").st_mtim.tv_nsec);
  // A name that did not exist.
  ASSERT_EQ(Restore("new", attrib, stream), 0);
  EXPECT_EQ(dir_.read("new"), content);
  EXPECT_TRUE(Leftovers({"src", "dst", "new"}).empty());
}

// What a later backup reads of a restored file: its record (the times,
// the attribute word), its descriptor, its mode and owners, and the names
// of its extended attributes other than the kept descriptor.
struct ReadBack {
  Attrib attrib{};
  std::string descriptor;
  unsigned mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  host::PosixAcl acl;
  std::vector<std::string> xattrs;
  std::string content;
};

class ObjectSinkFinishTest : public ObjectSinkTest {
 protected:
  ReadBack Read(const std::string& name) {
    ReadBack r;
    EXPECT_EQ(fioGetAttrib(Q(name), &r.attrib), 0);
    EXPECT_EQ(host::getFileSecurityDescriptor(Path(name), 0xF, &r.descriptor), 0u);
    const struct stat st = Stat(name);
    r.mode = st.st_mode & 07777;
    r.uid = st.st_uid;
    r.gid = st.st_gid;
    EXPECT_EQ(host::readPosixAcl(Path(name), host::AclKind::kAccess, &r.acl), 0u);
    std::vector<std::string> names;
    EXPECT_EQ(host::fileSystem().listXattr(Path(name), &names), 0u);
    r.xattrs = names;
    std::sort(r.xattrs.begin(), r.xattrs.end());
    r.content = dir_.read(name);
    return r;
  }
  bool KeepsDescriptor(const std::string& name) {
    std::string value;
    return host::fileSystem().getXattr(Path(name), host::kXattrSecurity, &value) == 0;
  }
};

// Each source restored twice: through the sink (a temporary name of its
// own, finished through the open file) and straight onto its name (every
// step by name); both read back as the source, with exactly its extended
// attributes: a descriptor that says no more than the owner, group, mode
// and access list give is not kept, and a creation time only where the
// source kept one.
TEST_F(ObjectSinkFinishTest, AFileFinishedThroughItsOpenFileReadsBackAsTheSource) {
  const bool root = geteuid() == 0;
  struct Case {
    const char* what;
    std::string content;
    unsigned mode;
    uint32_t setWord;     // attribute word set on the source (0: none)
    bool namedUser;       // an access list with a named user
    bool denyAce;         // a kept descriptor that says more than Linux keeps
    bool otherOwner;      // owned by uid 4321 (as root only)
    bool keepsDescriptor;  // the restores keep a descriptor
    bool keptCreation;    // the source keeps a creation time of its own
    bool xattr;           // an extended attribute of its own (a named stream)
  } cases[] = {
      {"plain", std::string(9000, 'p'), 0644, 0, false, false, false, false, false, false},
      {"empty", "", 0640, 0, false, false, false, false, false, false},
      {"read-only and hidden", "ro", 0444, 0x1 | 0x2 | 0x20, false, false, false, false, false, false},
      {"set-gid, executable", "x", 02755, 0, false, false, false, false, false, false},
      {"a named user in its access list", "acl", 0640, 0, true, false, false, false, false, false},
      {"a deny entry only the kept descriptor has", "deny", 0600, 0, false, true, false, true, false, false},
      {"another owner", "own", 0604, 0, false, false, true, false, false, false},
      {"a kept creation time", "ctime", 0644, 0, false, false, false, false, true, false},
      // The named stream makes the file: nothing else of the stream does.
      {"empty with an extended attribute", "", 0640, 0, false, false, false, false, false, true},
      {"empty with an extended attribute and an access list", "", 0640, 0, true, false, false, false, false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.otherOwner && !root) continue;
    const std::string src = "src" + std::to_string(n), viaSink = "sink" + std::to_string(n),
                      viaName = "name" + std::to_string(n);
    ++n;
    dir_.write(src, c.content);
    ASSERT_EQ(::chmod(Path(src).c_str(), c.mode), 0);
    if (c.otherOwner) {
      ASSERT_EQ(::chown(Path(src).c_str(), 4321, 4322), 0);
    }
    if (c.namedUser) {
      const host::PosixAcl acl = {{host::ACL_TAG_USER_OBJ, 0, 6}, {host::ACL_TAG_USER, 4000, 4},
                                  {host::ACL_TAG_GROUP_OBJ, 0, 4}, {host::ACL_TAG_MASK, 0, 4},
                                  {host::ACL_TAG_OTHER, 0, 0}};
      ASSERT_EQ(host::writePosixAcl(Path(src), host::AclKind::kAccess, acl), 0u);
    }
    if (c.denyAce) {
      host::PosixSecurity now;
      ASSERT_EQ(host::readPosixSecurity(Path(src), &now), 0u);
      host::SecurityDescriptor sd = host::describePosixSecurity(now);
      host::Ace deny;
      deny.type = host::ACE_ACCESS_DENIED;
      deny.mask = 0x2;
      deny.sid = host::unixUserSid(4444);
      sd.dacl->aces.insert(sd.dacl->aces.begin(), deny);
      const std::string bytes = host::buildSecurityDescriptor(sd);
      ASSERT_EQ(host::setFileSecurityDescriptor(Path(src), 0x7, bytes.data(), bytes.size()), 0u);
    }
    if (c.xattr) {
      ASSERT_EQ(host::fileSystem().setXattr(Path(src), "user.note", "kept"), 0u);
    }
    if (c.setWord != 0) {
      std::string word(4, '\0');
      for (int i = 0; i < 4; ++i) word[i] = static_cast<char>((c.setWord >> (8 * i)) & 0xFF);
      ASSERT_EQ(host::fileSystem().setXattr(Path(src), host::kXattrAttrib, word), 0u);
    }
    if (c.keptCreation) {
      std::string value(8, '\0');
      for (int i = 0; i < 8; ++i) value[i] = static_cast<char>((131000000000000000ull >> (8 * i)) & 0xFF);
      ASSERT_EQ(host::fileSystem().setXattr(Path(src), host::kXattrCreationTime, value), 0u);
    }
    ASSERT_EQ(host::fileSystem().setTimes(Path(src), 1500000000111111100, 1600000000123456700, false), 0u);
    Attrib attrib{};
    const std::string stream = Backup(src, 32768, &attrib);
    ASSERT_EQ(Restore(viaSink, attrib, stream), 0);
    Attrib again = attrib;
    ASSERT_EQ(StreamFilesTest::Restore(viaName, &again, stream, 7), 0);
    const ReadBack want = Read(src), sink = Read(viaSink), name = Read(viaName);
    for (const ReadBack* got : {&sink, &name}) {
      SCOPED_TRACE(got == &sink ? "through the sink" : "by name");
      EXPECT_EQ(got->content, want.content);
      EXPECT_EQ(got->mode, want.mode);
      EXPECT_EQ(got->uid, want.uid);
      EXPECT_EQ(got->gid, want.gid);
      EXPECT_EQ(got->acl, want.acl);
      EXPECT_EQ(got->descriptor, want.descriptor);
      EXPECT_EQ(got->attrib.dep.dwFileAttributes, want.attrib.dep.dwFileAttributes);
      EXPECT_EQ(got->attrib.dep.ftLastWriteTime, want.attrib.dep.ftLastWriteTime);
      EXPECT_EQ(got->attrib.dep.ftLastAccessTime, attrib.dep.ftLastAccessTime);
      if (c.keptCreation) {
        EXPECT_EQ(got->attrib.dep.ftCreationTime, attrib.dep.ftCreationTime);
      }
      EXPECT_EQ(got->attrib.fileSize, want.attrib.fileSize);
      EXPECT_EQ(got->xattrs, want.xattrs);
    }
    EXPECT_EQ(KeepsDescriptor(viaSink), c.keepsDescriptor) << c.what;
    EXPECT_EQ(KeepsDescriptor(viaName), c.keepsDescriptor) << c.what;
  }
  std::vector<std::string> all;
  for (int i = 0; i < n; ++i)
    for (const char* kind : {"src", "sink", "name"}) all.push_back(kind + std::to_string(i));
  EXPECT_TRUE(Leftovers(all).empty());
}

// The directory a sink keeps for the next object is the one it opened: a
// link another process puts in its place between two objects is not
// followed; the second object goes where the first went.
TEST_F(ObjectSinkTest, AHeldDirectorySwappedForALinkIsNotFollowed) {
  dir_.write("src", "data");
  Attrib attrib{};
  const std::string stream = Backup("src", 32768, &attrib);
  qeltest::TempDir outside;
  outside.write("victim", "orig");
  ASSERT_EQ(host::fileSystem().mkdir(Path("d"), 0755), 0u);
  fioHeldDir held;
  ASSERT_EQ(Restore("d\\first", attrib, stream, &held), 0);
  ASSERT_EQ(host::fileSystem().rename(Path("d"), Path("d.moved"), false), 0u);
  ASSERT_EQ(host::fileSystem().symlink(outside.path(), Path("d")), 0u);
  EXPECT_EQ(Restore("d\\second", attrib, stream, &held), 0);
  EXPECT_EQ(dir_.read("d.moved/first"), "data");
  EXPECT_EQ(dir_.read("d.moved/second"), "data");
  EXPECT_EQ(outside.read("victim"), "orig");
  struct stat st;
  EXPECT_EQ(host::fileSystem().lstat(outside.file("second"), &st), host::kErrFileNotFound);
  // Let go, the directory is opened again by its name, which is refused.
  held.release();
  EXPECT_EQ(Restore("d\\third", attrib, stream, &held), RC_ACCESS_DENIED);
  EXPECT_EQ(host::fileSystem().lstat(outside.file("third"), &st), host::kErrFileNotFound);
}

// Any name the file system takes: the temporary name does not grow with
// it. The first file restored into a directory clears what a killed
// restore left there, and only that.
// Between two objects the held directory is kept while it is still where
// the root and its path reach: the next object of the directory opens
// nothing beneath the root. One moved away meanwhile is let go, and the
// next object goes into the directory at its path, not where it went.
TEST_F(ObjectSinkTest, AHeldDirectoryIsKeptBetweenObjectsOnlyWhileItStaysWhereItWas) {
  dir_.write("src", "data");
  Attrib attrib{};
  const std::string stream = Backup("src", 32768, &attrib);
  ASSERT_EQ(host::fileSystem().mkdir(Path("d"), 0755), 0u);
  fioHeldDir held;
  ASSERT_EQ(Restore("d\\one", attrib, stream, &held), 0);
  held.keepIfInPlace();
  {
    qeltest::FaultyFileSystem faulty;
    ASSERT_EQ(Restore("d\\two", attrib, stream, &held), 0);
    EXPECT_EQ(faulty.calls(qeltest::FsOp::kBeneath), 0u)
        << testing::PrintToString(faulty.paths(qeltest::FsOp::kBeneath));
  }
  qeltest::TempDir outside;
  ASSERT_EQ(host::fileSystem().rename(Path("d"), outside.file("d"), false), 0u);
  ASSERT_EQ(host::fileSystem().mkdir(Path("d"), 0755), 0u);
  held.keepIfInPlace();
  ASSERT_EQ(Restore("d\\three", attrib, stream, &held), 0);
  EXPECT_EQ(dir_.read("d/three"), "data");
  struct stat info {};
  EXPECT_EQ(host::fileSystem().lstat(outside.file("d/three"), &info), host::kErrFileNotFound);
  EXPECT_EQ(host::fileSystem().lstat(outside.file("d/one"), &info), 0u);
  EXPECT_EQ(host::fileSystem().lstat(outside.file("d/two"), &info), 0u);
}

TEST_F(ObjectSinkTest, ALongestNameIsRestoredAndADeadRestoresLeftoversGo) {
  dir_.write("src", "data");
  Attrib attrib{};
  const std::string stream = Backup("src", 32768, &attrib);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::string left = ".old.qelrst" + std::to_string(child) + "_7";
  const std::string running = ".old.qelrst" + std::to_string(::getppid()) + "_7";
  ASSERT_EQ(host::fileSystem().mkdir(Path("d"), 0755), 0u);
  dir_.write("d/" + left, std::string(100000, 'h'));
  dir_.write("d/" + running, "in progress");
  const std::string longest(255, 'n');
  ASSERT_EQ(Restore("d\\" + longest, attrib, stream), 0);
  EXPECT_EQ(dir_.read("d/" + longest), "data");
  struct stat st;
  EXPECT_EQ(host::fileSystem().lstat(Path("d/" + left), &st), host::kErrFileNotFound);
  EXPECT_EQ(dir_.read("d/" + running), "in progress");
  // In place over the old one, and a second file beside it.
  ASSERT_EQ(Restore("d\\" + longest, attrib, stream), 0);
  ASSERT_EQ(Restore("d\\" + std::string(254, 'm'), attrib, stream), 0);
  std::unique_ptr<host::DirReader> d;
  ASSERT_EQ(host::fileSystem().openDir(Path("d"), &d), 0u);
  std::vector<std::string> names;
  for (std::string n; d->next(&n) == 0;) names.push_back(n);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{running, std::string(254, 'm'), longest}));
}

// A name that becomes one more name of a restored file at its begin, and
// that another writer makes that very file before it finishes (the rename
// of a link over the same file changes nothing): no temporary name is left.
TEST_F(ObjectSinkTest, ANameMadeTheSameFileMeanwhileLeavesNoTemporaryName) {
  dir_.write("src", "data");
  Attrib attrib{};
  const std::string stream = Backup("src", 32768, &attrib);
  ASSERT_EQ(Restore("first", attrib, stream), 0);
  const struct stat first = Stat("first");
  fioNoteRestoredLinks(Path("first"), first.st_dev, first.st_ino, attrib.fileSize, attrib.dep.ftLastWriteTime,
                       {{Path("second"), false, {}}});
  {
    fileSpec* base = Spec(u"", u"");
    fioObjectSink sink(base);
    ASSERT_EQ(sink.begin(u"", u"\\second", attrib), 0);
    ASSERT_EQ(host::fileSystem().link(Path("first"), Path("second")), 0u);
    EXPECT_EQ(sink.finish(), 0);
  }
  fioForgetRestoredLinks();
  EXPECT_EQ(Stat("second").st_ino, first.st_ino);
  EXPECT_EQ(Stat("second").st_nlink, 2u);
  const std::vector<std::string> left = Leftovers({"src", "first", "second"});
  EXPECT_TRUE(left.empty()) << left.front();
}

TEST_F(ObjectSinkTest, TheOldFileStaysWholeWhenTheRestoreFails) {
  const std::string content(70000, 'n');
  dir_.write("src", content);
  Attrib attrib{};
  const std::string stream = Backup("src", 32768, &attrib);
  // A source whose attribute word (hidden) is kept in an extended attribute.
  dir_.write("hidden", content);
  ASSERT_EQ(host::fileSystem().setXattr(Path("hidden"), host::kXattrAttrib, std::string("\x02\0\0\0", 4)), 0u);
  Attrib hiddenAttrib{};
  const std::string hiddenStream = Backup("hidden", 32768, &hiddenAttrib);
  struct Case {
    const char* what;
    qeltest::FsOp op;  // kCount: no fault, the stream is cut
    uint32_t err;
    bool hidden;  // the source with a kept attribute word
  } cases[] = {
      {"a write fails", qeltest::FsOp::kWrite, host::kErrIoDevice, false},
      {"the disk is full", qeltest::FsOp::kWrite, host::kErrDiskFull, false},
      {"the sync fails", qeltest::FsOp::kSync, host::kErrIoDevice, false},
      {"the times cannot be set", qeltest::FsOp::kChange, host::kErrAccessDenied, false},
      {"an attribute cannot be kept", qeltest::FsOp::kXattr, host::kErrDiskFull, true},
      {"the rename fails", qeltest::FsOp::kRename, host::kErrAccessDenied, false},
      {"the stream is cut short", qeltest::FsOp::kCount, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write("dst", "old");
    int rc = 0;
    {
      qeltest::FaultyFileSystem faulty;
      // The temporary file's calls; a rename is matched by its target.
      const std::string part = c.op == qeltest::FsOp::kRename ? "" : ".qelrst";
      if (c.op != qeltest::FsOp::kCount) faulty.failFrom(c.op, 1, c.err, part);
      const std::string& given = c.hidden ? hiddenStream : stream;
      rc = Restore("dst", c.hidden ? hiddenAttrib : attrib,
                   c.op == qeltest::FsOp::kCount ? given.substr(0, given.size() / 2) : given);
    }
    EXPECT_NE(rc, 0);
    EXPECT_EQ(dir_.read("dst"), "old");
    const std::vector<std::string> left = Leftovers({"src", "hidden", "dst"});
    EXPECT_TRUE(left.empty()) << left.front();
  }
}

// The calls a new file of a backup stream costs through the sink, its
// security among them: its open file is looked at once after it was made
// and once for its attributes and security together, and in a directory
// without a default access list the file's own is not looked for (it has
// none); the directory's is asked once while it is held. In a directory
// with a default list, the file's is looked for and set as the source's.
TEST_F(ObjectSinkFinishTest, ANewFileIsLookedAtOnceForItsAttributesAndItsSecurity) {
  dir_.write("src", std::string(5000, 's'));
  ASSERT_EQ(::chmod(Path("src").c_str(), 0640), 0);
  Attrib attrib{};
  const std::string stream = Backup("src", 32768, &attrib);
  qeltest::FaultyFileSystem faulty;
  ASSERT_EQ(Restore("new", attrib, stream), 0);
  EXPECT_EQ(faulty.calls(qeltest::FsOp::kFileStat), 2u);
  EXPECT_EQ(faulty.calls(qeltest::FsOp::kXattr), 1u) << testing::PrintToString(faulty.paths(qeltest::FsOp::kXattr));
  EXPECT_EQ(faulty.calls(qeltest::FsOp::kOpen), 1u);
  EXPECT_EQ(faulty.calls(qeltest::FsOp::kRename), 1u);
  EXPECT_EQ(dir_.read("new"), std::string(5000, 's'));
  EXPECT_EQ(Stat("new").st_mode & 07777, 0640u);
  // A directory with a default list: the file made there inherits one the
  // source does not have, and is left without it.
  ASSERT_EQ(host::fileSystem().mkdir(Path("acl"), 0755), 0u);
  const host::PosixAcl inherited = {{host::ACL_TAG_USER_OBJ, 0, 7}, {host::ACL_TAG_USER, 4000, 7},
                                    {host::ACL_TAG_GROUP_OBJ, 0, 5}, {host::ACL_TAG_MASK, 0, 7},
                                    {host::ACL_TAG_OTHER, 0, 5}};
  ASSERT_EQ(host::writePosixAcl(Path("acl"), host::AclKind::kDefault, inherited), 0u);
  ASSERT_EQ(Restore("acl\\new", attrib, stream), 0);
  host::PosixAcl got;
  EXPECT_EQ(host::readPosixAcl(Path("acl/new"), host::AclKind::kAccess, &got), 0u);
  EXPECT_EQ(got, host::PosixAcl{});
  EXPECT_EQ(Stat("acl/new").st_mode & 07777, 0640u);
  EXPECT_EQ(dir_.read("acl/new"), std::string(5000, 's'));
  // A held directory found without a default list that this process gives
  // one afterwards: the next file made there is looked at again.
  ASSERT_EQ(host::fileSystem().mkdir(Path("later"), 0755), 0u);
  fioHeldDir held;
  ASSERT_EQ(Restore("later\\one", attrib, stream, &held), 0);
  ASSERT_EQ(host::writePosixAcl(Path("later"), host::AclKind::kDefault, inherited), 0u);
  ASSERT_EQ(Restore("later\\two", attrib, stream, &held), 0);
  for (const char* name : {"later/one", "later/two"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(host::readPosixAcl(Path(name), host::AclKind::kAccess, &got), 0u);
    EXPECT_EQ(got, host::PosixAcl{});
    EXPECT_EQ(Stat(name).st_mode & 07777, 0640u);
  }
}

}  // namespace
