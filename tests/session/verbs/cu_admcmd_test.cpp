// The administrative command verbs over the socketpair peer: AdmCmd's
// bytes in clear and enciphered under the session key, and the
// AdmCmdResp answers read back, worked out from their layouts.
#include "session/verbs/cu_admcmd.h"

#include <gtest/gtest.h>

#include <cstring>

#include "comm/crypt/crypt_crypto.h"
#include "common/util/rc.h"
#include "session/session_fixture.h"

namespace {

using qeltest::bytes;

class AdmCmdTest : public qeltest::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_NE(make(), nullptr);
  }
};

TEST_F(AdmCmdTest, TheCommandInClear) {
  sess->authEncrypted = 0;
  ASSERT_EQ(cuAdmCmd(sess, "QLNZRMADMIN HELP"), 0);
  EXPECT_EQ(method->peerRecv(26), bytes({0x00, 0x1A, 0xF0, 0xA5,  // 10 + 16 bytes, AdmCmd
                                         0x00, 0x00, 0x00, 0x10,  // command at 0, 16 bytes
                                         0x00, 0x00}) +           // impliedCommit, confirmation
                                      "QLNZRMADMIN HELP");
  // A command of 8,192 bytes or more is not sent.
  EXPECT_EQ(cuAdmCmd(sess, std::string(8192, 'x')), RC_INVALID_PARM);
}

TEST_F(AdmCmdTest, TheCommandEncipheredUnderTheSessionKey) {
  sess->authEncrypted = 1;
  sess->cryptoKind = CRYPT_TYPE_DES;
  const uint8_t key[8] = {0x13, 0x57, 0x9B, 0xDF, 0x02, 0x46, 0x8A, 0xCE};
  std::memcpy(sess->sessionKey, key, sizeof key);
  const std::string command = "QLNZRMADMIN QUERY NODE";
  ASSERT_EQ(cuAdmCmd(sess, command), 0);
  const std::string head = method->peerRecv(10);
  ASSERT_EQ(head.size(), 10u);
  const uint16_t total = static_cast<uint8_t>(head[0]) << 8 | static_cast<uint8_t>(head[1]);
  const uint16_t length = static_cast<uint8_t>(head[6]) << 8 | static_cast<uint8_t>(head[7]);
  EXPECT_EQ(static_cast<uint8_t>(head[2]), 0xF0);
  EXPECT_EQ(total, 10 + length);
  const std::string field = method->peerRecv(length);
  EXPECT_EQ(field.find("QUERY"), std::string::npos);  // not in clear
  int rc = 0;
  Crypto* c = new_Crypto(CRYPT_TYPE_DES, &rc);
  ASSERT_NE(c, nullptr);
  uint8_t clear[64] = {};
  uint32_t n = sizeof clear;
  ASSERT_EQ(c->cipherData(0, key, reinterpret_cast<const uint8_t*>(field.data()), length, clear, &n), 0);
  delete_Crypto(c);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(clear), n), command);
}

TEST_F(AdmCmdTest, TheAnswers) {
  const struct {
    const char* name;
    std::string verb;
    int rc;
    uint8_t kind;
    std::string text;
    uint16_t result;
  } cases[] = {
      {"a text", bytes({0x00, 0x09, 0xF1, 0xA5, 0x01, 0x00, 0x02}) + "ok", 0, 1, "ok", 0},
      {"the end", bytes({0x00, 0x0B, 0xF1, 0xA5, 0xFF, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00}), 0, 0xFF, "", 10},
      {"another verb", bytes({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00}), RC_UNEXPECTED_VERB, 0, "", 0},
      {"an end without its code", bytes({0x00, 0x05, 0xF1, 0xA5, 0xFF}), RC_UNEXPECTED_VERB, 0xFF, "", 0},
      {"an unknown kind", bytes({0x00, 0x07, 0xF1, 0xA5, 0x07, 0x00, 0x00}), RC_UNEXPECTED_VERB, 7, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    method->peerSend(c.verb);
    uint8_t kind = 0;
    std::string text;
    uint16_t result = 0;
    EXPECT_EQ(cuGetAdmCmdResp(sess, &kind, &text, &result), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(kind, c.kind);
      EXPECT_EQ(text, c.text);
      EXPECT_EQ(result, c.result);
    }
  }
}

}  // namespace
