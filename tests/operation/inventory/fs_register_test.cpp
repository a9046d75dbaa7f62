// Registration of a file space against the stand-in over TCP: a server
// table's check-add asks in both forms on a Unicode server before it adds,
// takes the server's "already exists" when another session registered the
// name meanwhile, updates a file space that exists; the request's file
// space prepared through the session's tables; the date and type updates
// and the names of renamed file spaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_info_format.h"
#include "fileio/volume/fs_stat.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "operation/inventory/corr_table.h"
#include "operation/inventory/fs_register.h"
#include "operation/inventory/fs_update.h"
#include "operation/inventory/sess_fs_tables.h"
#include "session/core/sess_release_hook.h"
#include "session/verbs/cu_fs_verbs.h"
#include "standin_server/standin_fixture.h"
#include "support/temp_dir.h"

namespace {

using qeltest::StandInTest;

class FsRegisterTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    volumes_.clear();
    volumes_.setDrive(u'Q', local_.path());
    volumes_.setDrive(u'P', local_.path());
    host::setVolumes(&volumes_);
    sessSetReleaseHook(ctDropSessionTables);
  }
  void TearDown() override {
    for (fileSpec* s : specs_) fmDeleteFileSpec(s);
    if (table_ != nullptr) delete_CorrSTable(table_);
    StandInTest::TearDown();
    sessSetReleaseHook(nullptr);
    host::setVolumes(nullptr);
  }
  void start(const std::string& config) {
    configure("node NODE1 secret\n" + config);
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  }
  fileSpec* spec(const char16_t* fs = u"Q:") {
    fileSpec* s = fmNewFileSpec(fs, u"\\", u"");
    specs_.push_back(s);
    return s;
  }
  ctObject* table() {
    if (table_ == nullptr) table_ = new_CorrSTable(u"NODE1", nullptr, 0, 0, nullptr, 0);
    return table_;
  }
  int queries() { return server->counts().fileSpaceQueries; }
  // The server's only file space of the name.
  cuFSQryEntry serverRecord(const char16_t* name) {
    cuFSQryEntry fs{};
    EXPECT_EQ(0, cuFSQry(sess, nullptr, name, 0));
    EXPECT_EQ(0, cuGetFSQryResp(sess, &fs));
    cuFSQryEntry more;
    EXPECT_EQ(RC_FINISHED, cuGetFSQryResp(sess, &more));
    return fs;
  }

  std::vector<fileSpec*> specs_;
  ctObject* table_ = nullptr;

 private:
  qeltest::TempDir local_;
  host::VolumeTable volumes_;
};

TEST_F(FsRegisterTest, AMissingFileSpaceIsAskedForInEachFormThenAdded) {
  // The server's state directory stays from case to case: each registers
  // a file space of its own.
  struct Case {
    const char* config;
    const char16_t* name;
    qsChar letter;
    int queriesBeforeAdd;
    uint16_t codePage;
  } cases[] = {
      {"function 19 yes\n", u"Q:", u'Q', 2, CU_FS_CODEPAGE_UTF8},  // a Unicode server: both forms
      {"function 19 no\n", u"P:", u'P', 1, 0},
  };
  size_t registered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    start(c.config);
    const int before = queries();
    uint32_t fsID = 0;
    fileSpec* s = spec(c.name);
    ASSERT_EQ(RC_OK, table()->ctCheckAddFileSpace(sess, c.name, c.letter, &fsID, s));
    EXPECT_NE(0u, fsID);
    EXPECT_EQ(fsID, s->fsID);
    // The queries before the add and the one that reads the new record.
    EXPECT_EQ(c.queriesBeforeAdd + 1, queries() - before);
    corrEntry* e = table()->ctFindItem(fsID, nullptr);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(c.codePage, e->codePage);

    const cuFSQryEntry fs = serverRecord(c.name);
    EXPECT_EQ(fsID, fs.fsID);
    ASSERT_EQ(FSINFO_V4_BYTES, fs.infoLength);
    EXPECT_EQ(c.letter - 64, fs.info[FSINFO_OFF_LAST_LETTER]);
    EXPECT_EQ(FSINFO_VERSION, fs.info[FSINFO_OFF_VERSION]);
    EXPECT_EQ(u'\\', fs.dirDelimiter);

    // Registered once more: found by one query and updated, nothing added.
    const int again = queries();
    uint32_t second = 0;
    ASSERT_EQ(RC_OK, table()->ctCheckAddFileSpace(sess, c.name, c.letter, &second, spec(c.name)));
    EXPECT_EQ(fsID, second);
    EXPECT_EQ(1, queries() - again);
    EXPECT_EQ(1u, table()->ctGetEntryCount());
    delete_CorrSTable(table_);
    table_ = nullptr;
    stopServer();
    EXPECT_EQ(++registered, fileSpacesAfterStop("NODE1").size());
  }
}

// Another session registers the name while this one adds it: the server's
// "already exists" is no error and the following query finds the file
// space.
TEST_F(FsRegisterTest, AnAddTheServerAnswersExistsFindsTheFileSpace) {
  // Every commit waits long enough for the other session to ask and add.
  start("refuseknownfsadd yes\nfault delay 0x13 1500\n");
  Sess* other = sess;
  sess = nullptr;
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  std::thread first([other] { EXPECT_EQ(0, cuFSAdd(other, u"Q:", u"EXT4", nullptr, 0, u'\\', 0, 0, 0)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  uint32_t fsID = 0;
  const int rc = table()->ctCheckAddFileSpace(sess, u"Q:", u'Q', &fsID, spec());
  first.join();
  EXPECT_EQ(RC_OK, rc);
  EXPECT_NE(0u, fsID);
  EXPECT_EQ(fsID, serverRecord(u"Q:").fsID);
  sessRelease(&other);
  stopServer();
  EXPECT_EQ(1u, fileSpacesAfterStop("NODE1").size());
}

TEST_F(FsRegisterTest, RefusedRegistrationsLeaveTheServerAlone) {
  start("");
  // A file space whose volume does not exist, and the test setting that
  // refuses registration.
  fileSpec* gone = fmNewFileSpec(u"R:", u"\\", u"");
  specs_.push_back(gone);
  uint32_t fsID = 0;
  EXPECT_NE(RC_OK, table()->ctCheckAddFileSpace(sess, u"R:", u'R', &fsID, gone));
  TF_DISABLEUNICODEFLAG.set = 1;
  EXPECT_EQ(RC_UNICODE_DISABLED, table()->ctCheckAddFileSpace(sess, u"Q:", u'Q', &fsID, spec()));
  TF_DISABLEUNICODEFLAG.set = 0;
  EXPECT_EQ(0u, table()->ctGetEntryCount());
  stopServer();
  EXPECT_TRUE(fileSpacesAfterStop("NODE1").empty());
}

TEST_F(FsRegisterTest, DateAndTypeUpdates) {
  start("");
  uint32_t fsID = 0;
  ASSERT_EQ(RC_OK, table()->ctCheckAddFileSpace(sess, u"Q:", u'Q', &fsID, spec()));
  struct Case {
    int kind;
    int rc;
    bool dated;
  } cases[] = {
      {FS_UPD_BACKUP_START, RC_OK, true},
      {FS_UPD_BACKUP_COMPLETE, RC_OK, true},
      {FS_UPD_IMAGE, RC_OK, false},  // an empty date although the reply has dates
      {FS_UPD_TYPE, RC_FS_BAD_UPDATE_KIND, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    qsDate d{};
    std::memset(&d, 0x5a, sizeof d);
    EXPECT_EQ(c.rc, fsUpdateFsDate(sess, fsID, u"Q:", c.kind, &d));
    if (c.rc != RC_OK) continue;
    uint8_t stored[7];
    qsDateStore(&d, stored);
    const bool zero = std::all_of(stored, stored + 7, [](uint8_t b) { return b == 0; });
    EXPECT_EQ(c.dated, !zero);
  }
  EXPECT_EQ(RC_OK, fsUpdateFsDate(sess, fsID, u"Q:", FS_UPD_BACKUP_START, nullptr));

  EXPECT_EQ(RC_OK, fsTypeUpdate(sess, u"Q:", u"XFS", nullptr));
  EXPECT_EQ(u"XFS", std::u16string(serverRecord(u"Q:").type));
  EXPECT_EQ(RC_FS_NOT_ON_SERVER, fsTypeUpdate(sess, u"Z:", u"XFS", nullptr));
  EXPECT_EQ(RC_OK, fsTypeUpdate(sess, u"Z:", u"BTRFS", u"Q:"));  // through the alternate name
  EXPECT_EQ(u"BTRFS", std::u16string(serverRecord(u"Q:").type));

  qsChar type[33];
  fsFsTypeName(u"Q:", type, 33);
  EXPECT_NE(0, type[0]);  // the temporary directory's file system
  fsFsTypeName(u"R:", type, 33);
  EXPECT_EQ(0, type[0]);  // no such volume
}

// The request's file space through the session's own tables: registered
// the first time, found in the session's table afterwards.
TEST_F(FsRegisterTest, TheSessionsTablesPrepareTheRequestsFileSpace) {
  start("");
  qsDate date{};
  int32_t integrity = -1;
  EXPECT_EQ(RC_FS_NOT_ON_SERVER, ctSessFsTableLookup(sess, spec(), &date, &integrity));
  fileSpec* s = spec();
  qsChar name[CT_FSNAME_CHARS];
  ASSERT_EQ(RC_OK, fsPrepareFilespace(sess, nullptr, nullptr, s, name, 0));
  EXPECT_NE(0u, s->fsID);
  ASSERT_NE(nullptr, s->fsEntry);
  // The name the server knows it by: the local file system's.
  EXPECT_EQ(std::u16string(static_cast<corrEntry*>(s->fsEntry)->fsName), std::u16string(name));
  EXPECT_EQ(s->fsID, serverRecord(name).fsID);
  const int before = queries();
  fileSpec* again = spec();
  ASSERT_EQ(RC_OK, fsPrepareFilespace(sess, nullptr, nullptr, again, nullptr, 0));
  EXPECT_EQ(s->fsID, again->fsID);
  EXPECT_EQ(before, queries());  // nothing asked of the server
  // Found by the id the preparation gave, though the spec's name differs.
  EXPECT_EQ(RC_OK, ctSessFsTableLookup(sess, again, &date, &integrity));
  EXPECT_EQ(CT_FS_NO_INCR, integrity);  // no backup has started yet
}

TEST_F(FsRegisterTest, RenamedFileSpacesGetAFreeName) {
  start("");
  for (const char16_t* n : {u"/data_OLD", u"/data_OLD0"})
    ASSERT_EQ(0, cuFSAdd(sess, n, u"EXT4", nullptr, 0, u'\\', 0, 0, 0));
  ASSERT_EQ(RC_OK, table()->ctGetTable(sess));
  struct Case {
    std::u16string name, renamed;
  } cases[] = {
      {u"X:", u"X_OLD:"},  // before the colon
      {u"/home", u"/home_OLD"},
      {u"/data", u"/data_OLD1"},  // the taken names skipped
      {std::u16string(1022, u'a'), std::u16string(1018, u'a') + u"_OLD"},
  };
  for (const Case& c : cases) {
    qsChar out[CT_FSNAME_CHARS];
    ASSERT_EQ(RC_OK, fsPrepareNewFsName(out, CT_FSNAME_CHARS, c.name.c_str(), table()));
    EXPECT_EQ(c.renamed, std::u16string(out)) << c.name.size();
  }
  qsChar tiny[4];
  EXPECT_EQ(RC_NO_MEMORY, fsPrepareNewFsName(tiny, 4, u"/home", table()));

  const std::pair<int, int> answers[] = {{952, 4}, {953, 5}, {954, 1}, {955, 2}, {956, 8}, {0, 8}};
  for (auto [answer, state] : answers) EXPECT_EQ(state, fsRenameAnswerToState(answer)) << answer;
}

// The system state's file space, registered when the server holds it
// under names that differ in case only: the one spelled alike stays, or
// without it the most recently backed up takes the name; every other one
// is saved as "..SystemState_save_NN..", NN the first free number.
TEST_F(FsRegisterTest, TheSystemStatesFileSpacesNamedAlikeButForCaseAreSavedUnderNamesOfTheirOwn) {
  struct Case {
    const char* what;
    std::vector<std::u16string> held;  // in the order added: the forms below
    int backedUp;                      // the one backed up last (-1: none)
    std::vector<std::u16string> after; // the names of the held ones afterwards
  } cases[] = {
      {"the one spelled alike stays", {u"name", u"upper"}, -1, {u"name", u"save1"}},
      {"without it the newest takes the name", {u"upper", u"lower"}, 1, {u"save1", u"name"}},
      {"one alone takes the name", {u"lower"}, -1, {u"name"}},
      {"a save name taken is skipped", {u"name", u"upper", u"save1"}, -1, {u"name", u"save2", u"save1"}},
  };
  start("function 19 yes\n");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case on a machine of its own (the server keeps the earlier ones).
    const std::u16string host = u"host" + std::u16string(1, static_cast<char16_t>(u'0' + ++n));
    std::u16string upperHost = host;
    for (char16_t& ch : upperHost) ch = ch >= u'a' && ch <= u'z' ? static_cast<char16_t>(ch - 32) : ch;
    auto form = [&](const std::u16string& f) -> std::u16string {
      if (f == u"name") return host + u"\\SystemState\\NULL\\System State\\SystemState";
      if (f == u"upper") return upperHost + u"\\SYSTEMSTATE\\NULL\\SYSTEM STATE\\SYSTEMSTATE";
      if (f == u"lower") return host + u"\\systemstate\\null\\system state\\systemstate";
      return host + u"\\SystemState_save_0" + f.substr(4) + u"\\NULL\\System State\\SystemState";
    };
    const std::u16string name = form(u"name");
    std::vector<uint32_t> ids;
    for (const std::u16string& f : c.held) {
      const std::u16string held = form(f);
      ASSERT_EQ(0, cuFSAdd(sess, held.c_str(), u"VSS", nullptr, 0, u'\\', CU_FS_CODEPAGE_UTF8, 0, 0));
      cuFSQryEntry fs{};
      ASSERT_EQ(0, cuFSQry(sess, nullptr, held.c_str(), 1));
      ASSERT_EQ(0, cuGetFSQryResp(sess, &fs));
      cuFSQryEntry more;
      ASSERT_EQ(RC_FINISHED, cuGetFSQryResp(sess, &more));
      ids.push_back(fs.fsID);
    }
    if (c.backedUp >= 0) {
      ASSERT_EQ(RC_OK, fsUpdateFsDate(sess, ids[c.backedUp], form(c.held[c.backedUp]).c_str(),
                                      FS_UPD_BACKUP_COMPLETE, nullptr));
    }
    fileSpec* s = spec(name.c_str());
    s->systemObjectType = FM_SYSOBJ_VSS_METADATA;
    uint32_t fsID = 0;
    ctObject* t = new_CorrSTable(u"NODE1", nullptr, 0, 0, nullptr, 0);
    ASSERT_EQ(RC_OK, t->ctCheckAddFileSpace(sess, name.c_str(), 0, &fsID, s));
    delete_CorrSTable(t);
    std::vector<qelserver::FileSpaceRecord> all;
    ASSERT_EQ(0, server->inventory().listFileSpaces("NODE1", &all));
    for (size_t i = 0; i < ids.size(); ++i) {
      const auto it = std::find_if(all.begin(), all.end(), [&](const auto& f) { return f.id == ids[i]; });
      ASSERT_NE(it, all.end());
      EXPECT_EQ(host::toUtf8(it->name), host::toUtf8(form(c.after[i]))) << i;
      if (c.after[i] == u"name") {
        EXPECT_EQ(fsID, ids[i]) << "registered as the one that kept the name";
      }
    }
    for (const auto& f : all)
      EXPECT_FALSE(f.name == name && std::find(ids.begin(), ids.end(), f.id) == ids.end()) << "none added";
  }
}

// A volume whose file system reports an earlier file-space name: the
// server's file space of that name takes the new one, unless it was
// another drive's or the new name is taken.
TEST_F(FsRegisterTest, AFileSpaceOfTheVolumesEarlierNameTakesItsNewName) {
  struct Case {
    const char* what;
    qsChar heldLetter, volumeLetter;
    bool newNameTaken;
    bool renamed;
  } cases[] = {
      {"renamed", u'Q', u'Q', false, true},
      {"another drive's", u'P', u'Q', false, false},
      {"the new name taken", u'Q', u'Q', true, false},
  };
  start("");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string suffix(1, static_cast<char16_t>(u'0' + ++n));
    const std::u16string oldName = u"/old" + suffix, newName = u"/new" + suffix;
    uint8_t block[FSINFO_V4_BYTES] = {};
    block[FSINFO_OFF_LAST_LETTER] = static_cast<uint8_t>(c.heldLetter);
    ASSERT_EQ(0, cuFSAdd(sess, oldName.c_str(), u"EXT4", block, sizeof block, u'\\', 0, 0, 0));
    const uint32_t oldID = serverRecord(oldName.c_str()).fsID;
    if (c.newNameTaken) {
      ASSERT_EQ(0, cuFSAdd(sess, newName.c_str(), u"EXT4", nullptr, 0, u'\\', 0, 0, 0));
    }
    fsStatInfo info{};
    info.driveLetter = c.volumeLetter;
    info.bNameMigrate = 1;
    std::copy(oldName.begin(), oldName.end(), info.migrateOldName);
    EXPECT_EQ(RC_OK, fsMigrateName(sess, spec(newName.c_str()), &info));
    std::vector<qelserver::FileSpaceRecord> all;
    ASSERT_EQ(0, server->inventory().listFileSpaces("NODE1", &all));
    const auto it = std::find_if(all.begin(), all.end(), [&](const auto& f) { return f.id == oldID; });
    ASSERT_NE(it, all.end());
    EXPECT_EQ(it->name, c.renamed ? newName : oldName);
  }
  // Without the flag (every volume of this platform), nothing is asked.
  fsStatInfo none{};
  const int before = queries();
  EXPECT_EQ(RC_OK, fsMigrateName(sess, spec(u"/new1"), &none));
  EXPECT_EQ(before, queries());
}

}  // namespace
