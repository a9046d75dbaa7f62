// The communications layer reaches the session record through the table
// the session registers.
#include <gtest/gtest.h>

#include "comm/crypt/crypt_sess_services.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/core/sess_comm_services.h"
#include "session/session_fixture.h"

namespace qeltest {
namespace {

using CommServicesTest = SessionTest;

// The table is registered first and then fetched back from the communications layer, so each check
// crosses between the two sides: what a session call stores is read by a table entry, or the
// reverse.
TEST_F(CommServicesTest, TableServesTheSessionsAttributes) {
  commSetSessServices(sessCommServices());
  const commSessServices* t = commGetSessServices();
  ASSERT_NE(t, nullptr);
  make(true);
  sessSetString(sess, sessAttrId::serverName, u"SERVER1");
  sessSetString(sess, sessAttrId::nodeName, u"NODE1");
  EXPECT_EQ(std::u16string(t->getString(sess, SESS_ATTR_SERVER_NAME)), u"SERVER1");
  EXPECT_EQ(std::u16string(t->getString(sess, SESS_ATTR_PSWD_NODE_NAME)), u"NODE1");
  EXPECT_EQ(t->getUint8(sess, SESS_ATTR_SESSION_TYPE), 4);
  t->setUint32(sess, SESS_ATTR_PSWD_FROM_STORE, 1);
  EXPECT_EQ(sessGetUint32(sess, sessAttrId::pswdFromStore), 1u);
  t->setUint8(sess, SESS_ATTR_CLOSE_FOR_PROMPT, 5);
  // The table's close-for-prompt id and the session's useridSignOnState are one attribute under
  // two names.
  EXPECT_EQ(sessGetUint8(sess, sessAttrId::useridSignOnState), 5);
  sessSetPassword(sess, "pw");
  EXPECT_STREQ(t->signOnPassword(sess), "PW");
  EXPECT_EQ(t->options(sess), opt);
  EXPECT_EQ(t->clientType(sess), ctGUIBackup);
  uint8_t map[16] = {};
  // The bit goes into a local map, which counts for the session once it is handed over.
  funcMapSet(map, SESS_FUNC_STORED_PASSWORDS);
  sessSetServerFuncMap(sess, map);
  EXPECT_EQ(t->testFuncMap(sess, SESS_FUNC_STORED_PASSWORDS), 1);
  EXPECT_EQ(t->pswdInfo(sess), nullptr);
  t->close(sess);
  EXPECT_EQ(sess->state, sInit);
  // The registration is not tied to a session, so it is withdrawn here.
  commSetSessServices(nullptr);
}

}  // namespace
}  // namespace qeltest
