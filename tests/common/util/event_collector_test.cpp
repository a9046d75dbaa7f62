// The event collector against a recording session layer: what goes out, in
// which order, under the session's lock, and only once.
#include "common/util/event_collector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/util/rc.h"

namespace {

struct Sent {
  int flags;
  int msgNum;
  int texts;  // 1 or 3
  std::u16string text[3];
  bool locked;
};

// The hooks below write into these globals, so SetUp has to clear them for each test.
std::vector<Sent> gSent;
int gLockDepth = 0;
// A made-up address: the hooks here compare or ignore it and never dereference it.
Sess* const kSession = reinterpret_cast<Sess*>(0x1000);

int recordEvent(int flags, Sess* s, int msgNum, const qsChar* t1, const qsChar* t2,
                const qsChar* t3) {
  EXPECT_EQ(s, kSession);
  // An event counts as locked only at depth exactly 1, so a lock taken twice would show up as a
  // failure too.
  Sent e{flags, msgNum, t2 == nullptr && t3 == nullptr ? 1 : 3, {}, gLockDepth == 1};
  e.text[0] = t1 != nullptr ? t1 : u"<null>";
  if (t2 != nullptr) e.text[1] = t2;
  if (t3 != nullptr) e.text[2] = t3;
  gSent.push_back(e);
  return 0;
}

class EventCollectorTest : public testing::Test {
 protected:
  void SetUp() override {
    gSent.clear();
    gLockDepth = 0;
    evCollectorServices s;
    s.logEvent = recordEvent;
    s.lockSession = [](Sess*) { ++gLockDepth; };
    s.unlockSession = [](Sess*) { --gLockDepth; };
    evRegisterCollectorServices(&s);
  }
  // Passing null withdraws the hooks, so they do not stay registered after the test.
  void TearDown() override { evRegisterCollectorServices(nullptr); }
};

TEST_F(EventCollectorTest, FlushSendsEachEventOnceInOrderUnderTheLock) {
  DEventCollector c(kSession);
  ASSERT_EQ(c.add(14042, u"one"), 0);
  // add accepts number 0 and flush passes over it, which is why five adds give four sent events.
  ASSERT_EQ(c.add(0, u"numberless"), 0);  // never sent
  ASSERT_EQ(c.add(1660, u"\\\\fs", u"\\dir", u"\\file"), 0);
  ASSERT_EQ(c.add(1660, u"only the first", nullptr, nullptr), 0);
  ASSERT_EQ(c.add(1660, u"first", nullptr, u"third"), 0);
  ASSERT_EQ(c.flush(15), 0);
  ASSERT_EQ(gSent.size(), 4u);
  EXPECT_EQ(gSent[0].msgNum, 14042);
  EXPECT_EQ(gSent[0].texts, 1);
  EXPECT_EQ(gSent[0].text[0], u"one");
  EXPECT_EQ(gSent[1].texts, 3);
  EXPECT_EQ(gSent[1].text[2], u"\\file");
  // Three texts of which only the first is there go as one.
  EXPECT_EQ(gSent[2].texts, 1);
  // A gap in the middle keeps the three-text form, because the third text is present.
  EXPECT_EQ(gSent[3].texts, 3);
  EXPECT_EQ(gSent[3].text[2], u"third");
  for (const Sent& s : gSent) {
    EXPECT_EQ(s.flags, 15);
    EXPECT_TRUE(s.locked);
  }
  EXPECT_EQ(gLockDepth, 0);
  EXPECT_EQ(c.pending(), 0u);

  // A second flush sends nothing again.
  ASSERT_EQ(c.flush(15), 0);
  EXPECT_EQ(gSent.size(), 4u);
}

TEST_F(EventCollectorTest, WithoutASessionLayerNothingIsSentOrLost) {
  evRegisterCollectorServices(nullptr);
  DEventCollector c(kSession);
  ASSERT_EQ(c.add(14042, u"kept"), 0);
  EXPECT_EQ(c.flush(15), RC_NOT_BUILT);
  // A flush that finds no services keeps its events pending, so a later flush can still deliver
  // them.
  EXPECT_EQ(c.pending(), 1u);
  // Registers the hooks again and empties the record; the collector itself is untouched and still
  // holds its event.
  SetUp();
  ASSERT_EQ(c.flush(15), 0);
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_EQ(gSent[0].text[0], u"kept");
}

}  // namespace
