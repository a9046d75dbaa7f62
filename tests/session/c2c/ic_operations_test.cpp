// The client-to-client operations against the scripted session object:
// every verb they hand over is compared with bytes worked out by hand from
// the layouts; the file copy's pieces, its refusal of a missing file and
// its ending on a read error (through the fault-injecting file system).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "c2c_bytes.h"
#include "c2c_script_port.h"
#include "common/util/rc.h"
#include "session/c2c/iccu_backup_verbs.h"
#include "session/c2c/ic_operations.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

using namespace c2ctest;

// diBeginTxn: the extended header, verbVersion 1, 16 reserved bytes.
Bytes beginTxn() {
  Bytes v = extVerb(0x10B00, 30, 30);
  put(v, 12, {0x00, 0x01});
  return v;
}
// diEndTxn: vote at 14, reason at 15.
Bytes endTxn(int vote, int reason) {
  Bytes v = extVerb(0x10C00, 33, 33);
  put(v, 12, {0x00, 0x01, vote, reason >> 8, reason & 0xFF});
  return v;
}
// icPerformAction of a file put to "C:\r": application 1, action 11.
Bytes putAction() {
  Bytes v = extVerb(0x1BA00, 44, 52);
  put(v, 12, {0x00, 0x01});              // verbVersion
  put(v, 14, {0x01, 0x0B});              // appType 1, actionType 11
  put(v, 16, {0x00, 0x00, 0x00, 0x00});  // actionTypeData: none
  put(v, 20, {0x00, 0x00, 0x00, 0x08});  // fileName: offset 0, 8 bytes
  // fileChkSum at 24 and the reserved bytes stay 0.
  append(v, {0x00, 'C', 0x00, ':', 0x00, '\\', 0x00, 'r'});
  return v;
}
// A Data verb: u16 length with the header, type 7, 0xA5, the bytes.
Bytes dataVerb(const std::string& bytes) {
  const size_t n = bytes.size() + 4;
  Bytes v(n);
  v[0] = static_cast<uint8_t>(n >> 8);
  v[1] = static_cast<uint8_t>(n & 0xFF);
  v[2] = 0x07;
  v[3] = 0xA5;
  std::copy(bytes.begin(), bytes.end(), v.begin() + 4);
  return v;
}

// The Windows name of a path of the temporary directory (C: is "/").
std::u16string windowsName(const std::string& linuxPath) {
  std::u16string w = u"C:";
  for (char c : linuxPath) w.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
  return w;
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

class IcOperations : public ::testing::Test {
 protected:
  ScriptedC2C c2c{1};
  qeltest::TempDir dir;
};

TEST_F(IcOperations, FilePutSendsThePiecesAndAnswersTheAgentsReason) {
  const std::string content = pattern(70000);
  dir.write("big", content);
  c2c.deliver(1, endTxn(0, 0));
  ASSERT_EQ(icFileDataPut(windowsName(dir.file("big")).c_str(), u"C:\\r", &c2c, 1), 0);
  ASSERT_EQ(c2c.sent.size(), 6u);
  EXPECT_EQ(c2c.sent[0], beginTxn());
  EXPECT_EQ(c2c.sent[1], putAction()) << dump(c2c.sent[1]);
  EXPECT_EQ(c2c.sent[2], dataVerb(content.substr(0, 32764)));
  EXPECT_EQ(c2c.sent[3], dataVerb(content.substr(32764, 32764)));
  EXPECT_EQ(c2c.sent[4], dataVerb(content.substr(65528)));  // 4,472 bytes
  EXPECT_EQ(c2c.sent[4].size(), 4472u + 4);
  EXPECT_EQ(c2c.sent[5], endTxn(0, 0));
  EXPECT_EQ(c2c.calls.back(), "wait");
  EXPECT_EQ(c2c.unasked, 0) << "the answer was asked for";

  c2c.sent.clear();
  c2c.deliver(1, endTxn(2, 41));
  EXPECT_EQ(icFileDataPut(windowsName(dir.file("big")).c_str(), u"C:\\r", &c2c, 1), 41)
      << "the reason of the agent's diEndTxn";
}

TEST_F(IcOperations, EmptyFileSendsNoData) {
  dir.write("empty", "");
  c2c.deliver(1, endTxn(0, 0));
  ASSERT_EQ(icFileDataPut(windowsName(dir.file("empty")).c_str(), u"C:\\r", &c2c, 1), 0);
  ASSERT_EQ(c2c.sent.size(), 3u);
  EXPECT_EQ(c2c.sent[0], beginTxn());
  EXPECT_EQ(c2c.sent[1], putAction());
  EXPECT_EQ(c2c.sent[2], endTxn(0, 0));
}

// A local file that does not exist is created empty and sent as such; one
// that cannot be created is refused before anything is sent.
TEST_F(IcOperations, AMissingFileIsCreatedEmptyAndSentOneThatCannotBeIsRefused) {
  const std::string missing = dir.file("absent");
  c2c.deliver(1, endTxn(0, 0));
  ASSERT_EQ(icFileDataPut(windowsName(missing).c_str(), u"C:\\r", &c2c, 1), 0);
  ASSERT_EQ(c2c.sent.size(), 3u);
  EXPECT_EQ(c2c.sent[1], putAction());
  EXPECT_EQ(c2c.sent[2], endTxn(0, 0));
  struct stat st;
  ASSERT_EQ(::stat(missing.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);

  c2c.sent.clear();
  const std::string nowhere = dir.file("no-such-dir/absent");
  EXPECT_EQ(icFileDataPut(windowsName(nowhere).c_str(), u"C:\\r", &c2c, 1), RC_IC_FILE_OPEN);
  EXPECT_TRUE(c2c.sent.empty());
}

TEST_F(IcOperations, ReadErrorEndsTheTransferWithAFailureVote) {
  dir.write("big", pattern(70000));
  qeltest::FaultyFileSystem faulty;
  faulty.failCall(qeltest::FsOp::kRead, 2, host::kErrIoDevice, "big");
  // The agent would take the truncated copy as a success.
  c2c.deliver(1, endTxn(0, 0));
  const int rc = icFileDataPut(windowsName(dir.file("big")).c_str(), u"C:\\r", &c2c, 1);
  EXPECT_NE(rc, 0) << "a truncated copy is not a success";
  ASSERT_EQ(c2c.sent.size(), 4u) << "BeginTxn, the action, the first piece, the abort";
  EXPECT_EQ(c2c.sent[2].size(), 32764u + 4);
  EXPECT_EQ(c2c.sent[3], endTxn(2, rc)) << "vote 2, the error as the reason";
}

TEST_F(IcOperations, FilePutRefusals) {
  dir.write("f", "abc");
  const std::u16string f = windowsName(dir.file("f"));
  {
    ScriptedC2C other{1};
    other.deliver(1, extVerb(0x10A00, 30, 30));  // diPing where diEndTxn belongs
    EXPECT_EQ(icFileDataPut(f.c_str(), u"C:\\r", &other, 1), RC_PROTOCOL_VIOLATION);
  }
  {
    ScriptedC2C other{1};
    other.failReceive(1, -50);
    EXPECT_EQ(icFileDataPut(f.c_str(), u"C:\\r", &other, 1), -50) << "the receive's code";
  }
  {
    ScriptedC2C other{1};
    other.failSend(3, 5851);  // the Data verb
    EXPECT_EQ(icFileDataPut(f.c_str(), u"C:\\r", &other, 1), 5851);
    EXPECT_EQ(other.sent.size(), 2u) << "nothing more after a failed step, no diEndTxn";
  }
  {
    ScriptedC2C other{1};
    other.refuseReceiveState(1, 5851);
    EXPECT_EQ(icFileDataPut(f.c_str(), u"C:\\r", &other, 1), 5851);
  }
}

TEST_F(IcOperations, BackupWhoseSendFailsEndsTheTransactionWithTheCode) {
  C2CBackupRequest req{};
  req.fs = u"/home";
  c2c.failSend(2, 77);
  EXPECT_EQ(icBackupSend(&c2c, 1, &req), 77);
  ASSERT_EQ(c2c.sent.size(), 2u);
  EXPECT_EQ(c2c.sent[0], beginTxn());
  EXPECT_EQ(c2c.sent[1], endTxn(2, 77));

  ScriptedC2C ok{1};
  ASSERT_EQ(icBackupSend(&ok, 1, &req), 0);
  ASSERT_EQ(ok.sent.size(), 2u);
  EXPECT_EQ(verbCode(ok.sent[1].data()), 0x12500u) << "diBackup after diBeginTxn";
}

TEST_F(IcOperations, KillProcessAndEndTxn) {
  ASSERT_EQ(icKillProcessSend(&c2c, 1, 0x0102), 0);
  Bytes kill = extVerb(0x10E00, 32, 32);
  put(kill, 12, {0x00, 0x01, 0x01, 0x02});  // verbVersion, abortCode
  ASSERT_EQ(c2c.sent.size(), 1u);
  EXPECT_EQ(c2c.sent[0], kill);
  ASSERT_EQ(icEndTxnC2C(&c2c, 1, 2, 0x0304), 0);
  EXPECT_EQ(c2c.sent[1], endTxn(2, 0x0304));
  EXPECT_EQ(icKillProcessSend(&c2c, 9, 1), 113) << "no verb buffer for an unknown handle";
}

}  // namespace
