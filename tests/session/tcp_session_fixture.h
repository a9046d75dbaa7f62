// A session over the real TCP/IP method to a scripted loopback peer: the
// option block names the peer's address and port, the session is bound,
// opened and left to the test's verbs. Issued messages are recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "comm/core/comm_obj.h"
#include "comm/methods/tcp_method.h"
#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/ps_thread.h"
#include "platform/sys_info.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "support/comm_process_env.h"
#include "support/peers/message_capture.h"
#include "support/peers/tcp_script_peer.h"

namespace qeltest {

class TcpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commProcessSetUp();
    // The real method, whatever another suite of this binary registered.
    commSetMethod(COMM_METHOD_TCPIP, tcpMethodDef(COMM_METHOD_TCPIP), nullptr);
    commSetMethod(COMM_METHOD_TCPIP6, tcpMethodDef(COMM_METHOD_TCPIP6), nullptr);
    sessTableInit();
    block_ = std::make_unique<optStruct>();
    opt = optInitClient(block_.get(), ctGUIBackup);
    ASSERT_EQ(opt->initialised, 1);
    capture = std::make_unique<MessageCapture>();
  }
  void TearDown() override {
    if (sess != nullptr) sessRelease(&sess);
    capture.reset();
    commTermAll();
    sessTableTerm();
    optDeleteOptions(opt);
    commProcessTearDown();
    psResetSysInfo();
  }

  // A session to the peer over method 1 (IPv4) or 6, opened; the session's
  // identity is set to known values so that verbs can be compared with
  // fixtures.
  Sess* open(const TcpScriptPeer& peer, uint16_t method) {
    const std::string addr = peer.address();
    for (size_t i = 0; i <= addr.size(); ++i) opt->v.tcpserveraddress[i] = i < addr.size() ? addr[i] : 0;
    opt->v.tcpport = peer.port();
    opt->v.commmethod = method;
    sess = new_Session(opt, 0);
    EXPECT_NE(sess, nullptr);
    if (sess == nullptr) return nullptr;
    sessSetUint16(sess, sessAttrId::commMethod, method);
    EXPECT_EQ(0, sessInit(sess));
    EXPECT_EQ(0, sessOpen(sess));
    sessSetString(sess, sessAttrId::node, u"node1");
    sessSetString(sess, sessAttrId::platform, u"Linux");
    sessSetString(sess, sessAttrId::language, u"AMENG");
    sessSetString(sess, sessAttrId::owner, u"root");
    sessSetUint8(sess, sessAttrId::matchMethod, 1);
    sessSetUint8(sess, sessAttrId::charSet, CS_ASCII);
    sessSetUint32(sess, sessAttrId::largeBuffers, 0);
    return sess;
  }

  optStruct* opt = nullptr;
  Sess* sess = nullptr;
  std::unique_ptr<MessageCapture> capture;

 private:
  std::unique_ptr<optStruct> block_;
};

}  // namespace qeltest
