// Fixtures of the snapshot-manager session manager's tests: the databases'
// holder over the test's directory (drive Q:), and a server-side session
// over the socketpair stand-in on which the test plays the client with
// exact bytes: it queues the client's verbs, runs the manager's loop to
// its end and reads back every verb the manager sent.
#pragma once

#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "../zrmdb/zrmdb_fixture.h"
#include "comm/core/comm_obj.h"
#include "common/util/verb_format.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "support/peers/sockpair_method.h"
#include "vserver/vs_buffer_pool.h"
#include "vserver/vs_session.h"
#include "vserver/zrm/zrm_session_manager.h"
#include "vserver/zrmdb/zrmdb_holder.h"
#include "vserver/zrmdb/zrmdb_np_db.h"

namespace qeltest {

// The verbs of a byte stream, each whole.
inline std::vector<std::string> splitVerbs(const std::string& stream) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at + 4 <= stream.size()) {
    const auto* b = reinterpret_cast<const uint8_t*>(stream.data() + at);
    size_t n = b[2] == 0x08 && at + 12 <= stream.size() ? getU32BE(b + 8) : getU16BE(b);
    if (n < 4 || at + n > stream.size()) n = stream.size() - at;
    out.push_back(stream.substr(at, n));
    at += n;
  }
  return out;
}

inline uint32_t codeOfVerb(const std::string& v) {
  return verbCode(reinterpret_cast<const uint8_t*>(v.data()));
}

class ZrmManagerTest : public ZrmDbTest {
 protected:
  void SetUp() override {
    ZrmDbTest::SetUp();
    block_ = std::make_unique<optStruct>();
    const std::u16string alt = u"Q:\\alt";
    std::copy(alt.begin(), alt.end(), block_->v.vssaltstagingdir);
    optSetGlobalOptions(block_.get());
    method = std::make_unique<SockpairMethod>(COMM_METHOD_TCPIP, false);
    obj = new_CommObj(pool);
    ASSERT_NE(obj, nullptr);
    ASSERT_EQ(0, commLoad(obj, COMM_METHOD_TCPIP));
    buffers = vsBufferPoolCreate(3);
    ASSERT_NE(buffers, nullptr);
    newSession();
  }
  void TearDown() override {
    s.reset();
    holder.reset();
    vsBufferPoolDestroy(buffers);
    method.reset();
    optSetGlobalOptions(nullptr);
    ZrmDbTest::TearDown();
  }
  void newSession() {
    s = std::make_unique<DccVirtualServerSession>(obj);
    s->setBufferPool(buffers);
    ASSERT_EQ(0, s->sessInit());
    ASSERT_EQ(0, s->sessOpen());
  }
  ZrmDbHolder* theHolder() {
    if (holder == nullptr) holder = std::make_unique<ZrmDbHolder>();
    return holder.get();
  }
  // Runs one conversation over the queued verbs; *sent gets what the
  // manager answered, verb by verb.
  int converse(const std::string& client, std::vector<std::string>* sent) {
    method->peerSend(client);
    ::shutdown(method->peer(), SHUT_WR);  // a loop that wants more reads the end
    DccZRMVirtualServerSessionManager m(theHolder());
    const int rc = m.smExecuteSession(s.get());
    *sent = splitVerbs(method->peerDrain());
    EXPECT_EQ(fifoQcount(buffers), 3);  // every buffer back in the pool
    return rc;
  }
  // The node's user-node entry (false: none).
  bool userNode(const char16_t* node, ZrmDbUserNodeEntry* out) {
    ZrmDbNodeProxyDatabase* np = theHolder()->nodeProxyDb();
    if (np->ZrmDbNodeProxyDbOpen(1, 5, 0) != 0) return false;
    bool found = false;
    ZrmDbNodeProxyQueryHandle* h = np->ZrmDbNodeProxyDbQueryBegin(kNpQueryUserNode, node);
    ZrmDbNpResult* r = nullptr;
    while (h != nullptr && np->ZrmDbNodeProxyDbGetNextQueryResult(h, &r) == 0) {
      if (auto* u = dynamic_cast<ZrmDbUserNodeEntry*>(r); u != nullptr && out != nullptr) *out = *u;
      found = true;
      ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbFreeQueryResult(kNpQueryUserNode, r);
    }
    if (h != nullptr) np->ZrmDbNodeProxyDbQueryEnd(h);
    np->ZrmDbNodeProxyDbClose(0);
    return found;
  }

  std::unique_ptr<SockpairMethod> method;
  CommObj* obj = nullptr;
  fifoQueue* buffers = nullptr;
  std::unique_ptr<DccVirtualServerSession> s;
  std::unique_ptr<ZrmDbHolder> holder;

 private:
  std::unique_ptr<optStruct> block_;
};

}  // namespace qeltest
