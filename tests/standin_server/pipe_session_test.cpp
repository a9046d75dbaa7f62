// A session over the named-pipe method: NAMEDPIPENAME becomes the pipe's
// address, the client signs on to the stand-in serving that pipe in this
// process, and the verbs go back and forth over it.
#include <gtest/gtest.h>

#include <string>

#include "comm/crypt/crypt_sess_services.h"
#include "host/host_root.h"
#include "session/core/sess.h"
#include "session/core/sess_comm_services.h"
#include "session/signon/cu_signon.h"
#include "standin_fixture.h"

namespace {

using qeltest::StandInTest;
using A = sessAttrId;

class StandInPipeSession : public StandInTest {
 public:
  void SetUp() override {
    StandInTest::SetUp();
    host::setHostRoot(dir.file("hostroot"));  // the pipe directory of this test
    commSetSessServices(sessCommServices());
  }
  void TearDown() override {
    StandInTest::TearDown();
    host::setHostRoot("");
  }
};

TEST_F(StandInPipeSession, SignsOnAndExchangesVerbsOverThePipe) {
  configure("node NODE1 secret\n");
  startServer(0, "qelsrv");
  ASSERT_EQ(0, signOn(u"NODE1", "secret", u"qelsrv"));
  EXPECT_EQ(sessGetUint16(sess, A::commMethod), 2);
  EXPECT_EQ(std::u16string(sessGetString(sess, A::commAddress)), u"\\\\.\\pipe\\qelsrv");
  EXPECT_EQ(0, cuPing(sess));
  EXPECT_EQ(0, cuPing(sess));
  sessClose(sess);
  const qelserver::ServerCounts counts = stopServer();
  EXPECT_EQ(counts.connections, 1);
  EXPECT_EQ(counts.signOns, 1);
}

TEST_F(StandInPipeSession, APipeNoServerServesFailsTheSignOn) {
  configure("node NODE1 secret\n");
  startServer(0, "qelsrv");
  EXPECT_NE(0, signOn(u"NODE1", "secret", u"\\\\.\\pipe\\nobody"));
  const qelserver::ServerCounts counts = stopServer();
  EXPECT_EQ(counts.connections, 0);
}

}  // namespace
