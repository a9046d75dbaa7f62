// The client's own object-set queries against the backup-set mode over
// the in-process channel: the client signs on to "VS_ObjectSetMode" with
// its sign-on driver and asks with its query verbs, answering the volume
// question each query raises. A set of another node and one of another
// data type stand before the one asked for: the description, the set's
// record and its file spaces come from the right set.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/core/comm_settings.h"
#include "comm/methods/qln_method.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/utf.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "session/core/sess.h"
#include "session/signon/sc_signon.h"
#include "session/signon/sess_login.h"
#include "session/verbs/cu_fs_verbs.h"
#include "session/verbs/cu_object_set_verbs.h"
#include "../signon_peer.h"
#include "../vs_fixture.h"
#include "support/bset/backup_set_writer.h"
#include "vserver/bset/bset_session_manager.h"
#include "vserver/vs_frame.h"
#include "vserver/vs_modes.h"

namespace bset_client_test {

using qeltest::BackupSetWriter;

vsModeObject* noHolder(int* rc) {
  *rc = RC_NOT_BUILT;
  return nullptr;
}
vsModeManager* noManager(int* rc) {
  *rc = RC_NOT_BUILT;
  return nullptr;
}
const vsModeFactories kBackupSetMode = {vsNewBackupSetManager, noHolder, noManager, noManager};

int password(int code, sessLoginRequest* r) {
  if (code == LOGIN_PASSWORD) std::snprintf(r->password, sizeof r->password, "%s", "unused");
  return 0;
}

class BsetClientQueries : public qeltest::VsTest {
 protected:
  void SetUp() override {
    VsTest::SetUp();
    sessTableInit();
    qeltest::useSharedPassword(u"QUARTZFOX");
    block_ = std::make_unique<optStruct>();
    opt = optInitClient(block_.get(), ctGUIBackup);
    ASSERT_EQ(opt->initialised, 1);
    vsSetModeFactories(&kBackupSetMode);
    qlnSetServerHooks(vsServerHooks());
    sessSetLoginCallback(password);
    opt->v.commmethod = COMM_METHOD_INPROCESS;
    opt->v.localbackupset = 1;
    const char16_t node[] = u"NODEB";
    std::memcpy(opt->v.nodename, node, sizeof node);

    // NODEA's set, NODEB's image set, then NODEB's file set.
    BackupSetWriter w;
    const struct {
      const char* node;
      uint8_t dataType;
      const char* descr;
      const char16_t* fs;
    } sets[] = {{"NODEA", 0, "set of a", u"A:"}, {"NODEB", 1, "image of b", u"I:"}, {"NODEB", 0, "files of b", u"F:"}};
    for (const auto& x : sets) {
      BackupSetWriter::SetOptions o;
      o.node = x.node;
      o.dataType = x.dataType;
      o.description = x.descr;
      o.utf8 = false;
      w.beginSet(o);
      w.addFileSpace(x.fs);
      w.addFileSpace(u"G:");
      w.addMember(x.fs, u"\\d", u"\\f", 1, "", std::string(1, '\0') + "data");
    }
    dir.write("set.vol", w.finish());
    volume_ = host::toUtf16(dir.file("set.vol"));

    sess = new_Session(opt, 1);
    ASSERT_NE(sess, nullptr);
    sessSetUint8(sess, sessAttrId::sessMode, SESS_MODE_BACKUPSET);
    ASSERT_EQ(0, scSignOnWithPrompt(sess));
  }
  void TearDown() override {
    if (sess != nullptr) {
      EXPECT_EQ(0, sessClose(sess));
      sessRelease(&sess);
    }
    sessSetLoginCallback(nullptr);
    commTermAll();  // stops the virtual server
    EXPECT_EQ(vsIsServerRunning(), 0);
    qlnSetServerHooks(nullptr);
    vsSetModeFactories(nullptr);
    sessTableTerm();
    optDeleteOptions(opt);
    VsTest::TearDown();
  }
  // A reader's code, with the volume question answered (the set's one
  // volume, a file): the reader's next code.
  int answered(int rc) {
    while (rc == RC_OBJSET_VOLUME_FIRST || rc == RC_OBJSET_VOLUME_OTHER || rc == RC_OBJSET_VOLUME_LAST) {
      rc = cuSendGetVolumeInfoResp(sess, 1, volume_.c_str(), nullptr, 0);
      if (rc != 0) return rc;
      rc = kAskAgain;
    }
    return rc;
  }
  static constexpr int kAskAgain = -12345;

  optStruct* opt = nullptr;
  Sess* sess = nullptr;
  std::u16string volume_;

 private:
  std::unique_ptr<optStruct> block_;
};

TEST_F(BsetClientQueries, DescriptionRecordAndFileSpacesOfTheNodesFileSet) {
  // The description.
  ASSERT_EQ(0, cuObjectDescQry(sess, 1, u"NODEB", nullptr, nullptr, nullptr, nullptr));
  std::vector<std::u16string> descriptions;
  for (;;) {
    auto d = std::make_unique<cuObjectDesc>();
    int rc = answered(cuObjectDescQryResp(sess, d.get()));
    if (rc == kAskAgain) continue;
    if (rc != 0) {
      EXPECT_EQ(rc, RC_FINISHED);
      break;
    }
    descriptions.push_back(d->descr);
  }
  EXPECT_EQ(descriptions, std::vector<std::u16string>{u"files of b"});

  // The set's record.
  ASSERT_EQ(0, cuObjectSetQuery(sess, u"NODEB", nullptr, nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                0, 0));
  std::vector<std::pair<std::u16string, int>> records;
  for (;;) {
    auto r = std::make_unique<cuObjectSetRecord>();
    int rc = answered(cuObjectSetQryResp(sess, r.get()));
    if (rc == kAskAgain) continue;
    if (rc != 0) {
      EXPECT_EQ(rc, RC_FINISHED);
      break;
    }
    records.emplace_back(r->descr, r->dataType);
    if (r->fsNameList != nullptr) memFree(r->fsNameList, __FILE__, __LINE__);
  }
  EXPECT_EQ(records, (std::vector<std::pair<std::u16string, int>>{{u"files of b", 0}}));

  // Its file spaces, all of them and one by its name.
  const struct {
    const char16_t* asked;
    std::vector<std::u16string> told;
  } cases[] = {{u"*", {u"F:", u"G:"}}, {u"G:", {u"G:"}}};
  for (const auto& c : cases) {
    ASSERT_EQ(0, cuFSObjectSetQry(sess, u"NODEB", c.asked, nullptr, nullptr, 0, 0));
    std::vector<std::u16string> spaces;
    for (;;) {
      cuFSQryEntry e{};
      int rc = answered(cuGetObjSetFSQryResp(sess, &e));
      if (rc == kAskAgain) continue;
      if (rc != 0) {
        EXPECT_EQ(rc, RC_FINISHED);
        break;
      }
      spaces.push_back(e.name);
      EXPECT_EQ(e.dirDelimiterByte, '\\');
    }
    EXPECT_EQ(spaces, c.told);
  }
}

}  // namespace bset_client_test
