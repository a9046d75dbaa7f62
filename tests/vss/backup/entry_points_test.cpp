// The helpers of a VSS backup request: the staging path a remote
// agent answers is taken only when it is an absolute path of its own, the
// Exchange integrity check is an argument vector (its text only traced),
// each document is listed once.
#include "vss/backup/entry_points.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../requestor/requestor_fixture.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "host/registry.h"
#include "operation/objsets/obj_enum.h"
#include "session/c2c/ic_reply_records.h"
#include "vss/records/vss_request.h"

namespace {

class VssEntryPointsTest : public qeltest::RequestorTest {};

void setHome(icQryAppReply* r, const std::u16string& text) {
  // Zeroing the whole field first gives the text its end. The copy has no bound of its own, so the
  // text must be shorter than the field.
  std::fill(std::begin(r->appHome), std::end(r->appHome), u'\0');
  std::copy(text.begin(), text.end(), r->appHome);
}

TEST_F(VssEntryPointsTest, TheRemoteStagingPathMustBeAbsoluteAndItsOwn) {
  // Taken are a drive letter with a backslash and a share with a host name. "C:staging" and
  // "\staging" depend on a current directory or drive, and three leading backslashes leave the
  // host empty. A ".." part is refused in the middle, at the end, and also between forward
  // slashes.
  const struct {
    const char16_t* home;
    bool taken;
  } cases[] = {
      {u"C:\\qelm.sys\\vss_staging\\NODE\\SRV", true},
      {u"\\\\host\\share\\staging", true},
      {u"C:\\a..b\\c", true},  // ".." only as a whole part
      {u"", false},
      {u"staging\\NODE", false},
      {u"C:staging", false},
      {u"\\staging", false},
      {u"\\\\\\staging", false},
      {u"C:\\stage\\..\\Windows", false},
      {u"C:\\stage\\..", false},
      {u"\\\\host\\..\\x", false},
      {u"C:\\stage/../x", false},
  };
  for (const auto& c : cases) {
    auto reply = std::make_unique<icQryAppReply>();
    setHome(reply.get(), c.home);
    // A value set beforehand shows that a refusal leaves the caller's path alone instead of
    // clearing it.
    std::u16string path = u"kept";
    EXPECT_EQ(vssRemoteStagingPath(*reply, &path), c.taken ? RC_OK : RC_INVALID_PARM)
        << std::string(c.home, c.home + std::char_traits<char16_t>::length(c.home));
    EXPECT_EQ(path, c.taken ? std::u16string(c.home) : u"kept");
  }
  // A path that fills its field without an end is refused, not read past.
  auto reply = std::make_unique<icQryAppReply>();
  // Every element is filled, the last one too, so there is no terminator. The "C:\" put in front
  // makes the text look absolute, which leaves the missing end as the reason for the refusal.
  std::fill(std::begin(reply->appHome), std::end(reply->appHome), u'x');
  reply->appHome[0] = u'C';
  reply->appHome[1] = u':';
  reply->appHome[2] = u'\\';
  std::u16string path;
  EXPECT_EQ(vssRemoteStagingPath(*reply, &path), RC_INVALID_PARM);
  EXPECT_TRUE(path.empty());
}

TEST_F(VssEntryPointsTest, ThePostSnapshotCommandIsAnArgumentVector) {
  ASSERT_EQ(0u, host::registry().createKey(host::RegHive::LocalMachine,
                                           u"SOFTWARE\\OZI\\QELM\\CurrentVersion\\BackupClient"));
  // The program's path is built from this registry value, so it has to be set before the command
  // is asked for.
  ASSERT_EQ(0u, host::regSetString(host::RegHive::LocalMachine, u"SOFTWARE\\OZI\\QELM\\CurrentVersion\\BackupClient",
                                   u"Path", u"C:\\Program Files\\Quelline"));
  // The blanks, the quote and the "&" would split or end a command line; as one element of the
  // vector the path must come through unchanged.
  const std::u16string audit = u"C:\\stage\\My SG\" & del *\\SG1_Audit.txt";
  std::vector<std::u16string> command;
  std::u16string text;
  ASSERT_EQ(0, GetPostSnapshotCommand(audit.c_str(), &command, u"First Storage Group", &text,
                                      u"Microsoft Exchange Writer", VSS_REQUEST_OPT_POST_SNAPSHOT_CHECK));
  EXPECT_EQ(command, (std::vector<std::u16string>{u"C:\\Program Files\\Quelline\\vovivazo.exe", audit}));
  // The trailing blanks are part of the text, and the comparison is exact.
  EXPECT_EQ(text, u"Exchange integrity check for storage group 'First Storage Group'             ");

  const struct {
    const char16_t* writer;
    int32_t options;
  } none[] = {
      {u"Microsoft Exchange Writer", 0},             // the check not asked for
      {u"microsoft exchange writer", 1},             // the writer's name exactly
      {u"SqlServerWriter", VSS_REQUEST_OPT_POST_SNAPSHOT_CHECK},
  };
  for (const auto& c : none) {
    std::vector<std::u16string> nothing;
    // When no check applies the call succeeds and leaves the vector empty, so callers must look at
    // the vector and not just the code. The text may be null.
    EXPECT_EQ(0, GetPostSnapshotCommand(audit.c_str(), &nothing, u"SG", nullptr, c.writer, c.options));
    EXPECT_TRUE(nothing.empty());
  }
  // A command already given is refused.
  EXPECT_EQ(RC_INVALID_PARM, GetPostSnapshotCommand(audit.c_str(), &command, u"SG", &text,
                                                    u"Microsoft Exchange Writer", 1));
}

TEST_F(VssEntryPointsTest, EachDocumentIsListedOnce) {
  // The list is created with the entries' free function, so destroying it at the end frees the
  // entries as well.
  qsLinkedList* docs = qsListCreate(reinterpret_cast<qsListFreeFn>(objEnumFreeObjEntry), 0);
  ASSERT_NE(docs, nullptr);
  EXPECT_EQ(0, AddWriterXmlDocument(u"Registry Writer", &req(), docs));
  // The same writer in other capitals counts as listed already, and the first spelling stays. The
  // Exchange writer's name above is matched with its case.
  EXPECT_EQ(0, AddWriterXmlDocument(u"REGISTRY WRITER", &req(), docs));
  EXPECT_EQ(0, AddBackupXmlDocument(&req(), docs));
  EXPECT_EQ(0, AddBackupXmlDocument(&req(), docs));
  EXPECT_EQ(0, AddAsrFiles(&req(), docs));
  std::vector<std::u16string> names;
  for (qsListNode* n = docs->getNext(docs, nullptr); n != nullptr; n = docs->getNext(docs, n)) {
    const auto* e = static_cast<const objEnumObjEntry*>(docs->getData(docs, n));
    EXPECT_EQ(e->objKind, 22);
    names.push_back(e->filePattern);
  }
  // Five calls leave three entries, in the order they were first added.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Registry Writer.xml", u"QLN_Backup.xml", u"qlnvolmap.txt"}));
  EXPECT_EQ(RC_INVALID_PARM, AddBackupXmlDocument(&req(), nullptr));
  qsListDestroy(docs);
}

TEST_F(VssEntryPointsTest, AuditListDirectoryAndTheRequestorForARestoreWithoutWriters) {
  // A non-empty start value shows that the call really clears the directory.
  std::u16string dir = u"x";
  ASSERT_EQ(0, vssGetAuditListDir(&req(), &dir));
  EXPECT_TRUE(dir.empty());  // local snapshot management on, not an import
  EXPECT_EQ(RC_INVALID_PARM, vssGetAuditListDir(nullptr, &dir));
  VssRequestor* r = nullptr;
  // The flag is global, so it is set back to 0 before the next call. With it set, a call with 4
  // returns 0 but makes no requestor, so success alone doesn't mean that the pointer can be used.
  TF_VSSNOWRITER.set = 1;
  EXPECT_EQ(0, vssInitRequestor(&r, 4));
  EXPECT_EQ(r, nullptr);
  TF_VSSNOWRITER.set = 0;
  ASSERT_EQ(0, vssInitRequestor(&r, 1));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->requestorKind, 2);
  // The requestor handed out belongs to the caller, who deletes it.
  delete r;
}

}  // namespace
