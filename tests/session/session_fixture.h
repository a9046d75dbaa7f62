// A session over the socketpair stand-in method, with locking on, a fresh
// session table and method hooks, an option block, a private trace file
// and the issued messages recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "comm/core/comm_obj.h"
#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/ps_thread.h"
#include "session/core/sess.h"
#include "support/comm_process_env.h"
#include "support/peers/message_capture.h"
#include "support/peers/sockpair_method.h"
#include "support/peers/tcp_script_peer.h"
#include "support/temp_dir.h"
#include "support/trace_file.h"

namespace qeltest {

inline std::string bytes(std::initializer_list<int> list) { return byteString(list); }
inline std::string hex(const std::string& s) { return verbHex(s); }

inline std::string verbBytes(const uint8_t* v, size_t n) {
  return std::string(reinterpret_cast<const char*>(v), n);
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commProcessSetUp();
    sessTableInit();
    block_ = std::make_unique<optStruct>();
    opt = optInitClient(block_.get(), ctGUIBackup);
    ASSERT_EQ(opt->initialised, 1);
    method = std::make_unique<SockpairMethod>(COMM_METHOD_TCPIP, pooled());
    capture = std::make_unique<MessageCapture>();
  }
  void TearDown() override {
    if (sess != nullptr) sessRelease(&sess);
    method.reset();
    capture.reset();
    sessTableTerm();
    optDeleteOptions(opt);
    commProcessTearDown();
    TR_ERROR = 0;
  }
  virtual bool pooled() const { return false; }

  // Turns on the named trace flags and opens a trace file.
  void trace(const char* flags) { traceFile_.open(flags); }
  std::string traceText() { return traceFile_.text(); }

  // A server session bound to the stand-in (TCP/IP) and, with open, opened.
  Sess* make(bool open = true, int serverSession = 1) {
    sess = new_Session(opt, serverSession);
    EXPECT_NE(sess, nullptr);
    if (sess == nullptr) return nullptr;
    sessSetUint16(sess, sessAttrId::commMethod, COMM_METHOD_TCPIP);
    if (open) {
      EXPECT_EQ(0, sessInit(sess));
      EXPECT_EQ(0, sessOpen(sess));
      EXPECT_EQ(sess->state, sSignedOn);
    }
    return sess;
  }

  optStruct* opt = nullptr;
  Sess* sess = nullptr;
  std::unique_ptr<SockpairMethod> method;
  std::unique_ptr<MessageCapture> capture;
  TempDir dir;

 private:
  std::unique_ptr<optStruct> block_;
  TraceFile traceFile_{dir};
};

}  // namespace qeltest
