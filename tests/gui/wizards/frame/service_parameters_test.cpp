// The service parameters: the masks a set, a mark and a swap leave, the
// exact YES, and the passwords gone after a wizard's run.
#include "gui/wizards/frame/service_parameters.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks DcgServiceParameters, which keeps a text for a slot and two masks in which bit n stands
// for slot n. The tests go through plain sets, the YES and NO flags with a swap, a password scope,
// and the slot table that dcgSlotInfo reads. A test that needs parameters builds its own, so no
// mask carries over. Inside a test clearChanged comes before the step being measured, so that
// earlier change bits do not mix in.
std::u16string text(const DString& s) { return s.wideStr(); }

TEST(ServiceParameters, SetMarksAChangeOnlyWhenTheTextIsNew) {
  DcgServiceParameters p;
  EXPECT_EQ(p.isSet(DCG_SLOT_NODE_NAME), 0);
  p.set(DCG_SLOT_NODE_NAME, u"NODE1");
  EXPECT_EQ(p.setMask(), 1u << DCG_SLOT_NODE_NAME);
  EXPECT_EQ(p.changedMask(), 1u << DCG_SLOT_NODE_NAME);
  // Starts from an empty changed mask: repeating NODE1 must leave it 0, and node1 must raise the
  // bit again though only the case differs.
  p.clearChanged();
  p.set(DCG_SLOT_NODE_NAME, u"NODE1");  // the same text
  EXPECT_EQ(p.changedMask(), 0u);
  p.set(DCG_SLOT_NODE_NAME, u"node1");  // compared by character code
  EXPECT_EQ(p.changedMask(), 1u << DCG_SLOT_NODE_NAME);
  // An empty text is a value too, and a first set of one marks the slot.
  p.set(DCG_SLOT_ERROR_LOG, u"");
  EXPECT_EQ(p.isSet(DCG_SLOT_ERROR_LOG), 1);
  p.clearChanged();
  p.markSet(DCG_SLOT_START_NOW);
  EXPECT_EQ(p.changedMask(), 1u << DCG_SLOT_START_NOW);
  EXPECT_EQ(p.isSet(DCG_SLOT_START_NOW), 1);
  // Numbers outside the slots change nothing.
  p.set(29, u"x");
  // A negative number has to be turned away before it becomes a shift count, since shifting by -1
  // is undefined in C++.
  p.set(-1, u"x");
  EXPECT_EQ(p.isSet(29), 0);
  EXPECT_TRUE(text(p.get(29)).empty());
}

TEST(ServiceParameters, YesIsExactAndSwapKeepsTheMasks) {
  DcgServiceParameters p;
  p.setFlag(DCG_SLOT_AUTOMATIC_START, 1);
  p.setFlag(DCG_SLOT_START_NOW, 0);
  p.set(DCG_SLOT_CLUSTER_NODE, u"yes");
  EXPECT_EQ(p.isYes(DCG_SLOT_AUTOMATIC_START), 1);
  EXPECT_EQ(p.isYes(DCG_SLOT_START_NOW), 0);
  EXPECT_EQ(p.isYes(DCG_SLOT_CLUSTER_NODE), 0);
  EXPECT_EQ(text(p.get(DCG_SLOT_START_NOW)), u"NO");

  p.set(DCG_SLOT_SERVICE_NAME, u"QLN Scheduler");
  p.clearChanged();
  // The set bits belong to the slot numbers, not to the texts: after the swap the service name
  // still counts as set with an empty text.
  const uint32_t set = p.setMask();
  p.swap(DCG_SLOT_SERVICE_NAME, DCG_SLOT_ACCEPTOR_SERVICE_NAME);
  EXPECT_EQ(text(p.get(DCG_SLOT_ACCEPTOR_SERVICE_NAME)), u"QLN Scheduler");
  EXPECT_TRUE(text(p.get(DCG_SLOT_SERVICE_NAME)).empty());
  EXPECT_EQ(p.setMask(), set);
  EXPECT_EQ(p.changedMask(), 0u);
}

TEST(ServiceParameters, PasswordsAreGoneWhenAWizardEnds) {
  DcgServiceParameters p;
  p.set(DCG_SLOT_NODE_NAME, u"NODE1");
  {
    // The scope clears the passwords in its destructor, at the closing brace, so the parameters
    // must outlive it.
    DcgPasswordScope run(&p);
    p.set(DCG_SLOT_NODE_PASSWORD, u"node-secret");
    p.set(DCG_SLOT_ACCOUNT_PASSWORD, u"account-secret");
    DString copy = p.get(DCG_SLOT_NODE_PASSWORD);
    EXPECT_EQ(text(copy), u"node-secret");
  }
  for (int slot : {DCG_SLOT_NODE_PASSWORD, DCG_SLOT_ACCOUNT_PASSWORD}) {
    EXPECT_EQ(p.isSet(slot), 0) << slot;
    EXPECT_TRUE(text(p.get(slot)).empty()) << slot;
  }
  // Comparing the whole mask shows that both password bits went and that the node name's bit
  // stayed.
  EXPECT_EQ(p.setMask(), 1u << DCG_SLOT_NODE_NAME);
  EXPECT_EQ(text(p.get(DCG_SLOT_NODE_NAME)), u"NODE1");
}

TEST(ServiceParameters, SlotTable) {
  struct Row {
    int slot, option;
    DcgSlotPassing passing;
    int kinds, tasks;
  };
  const Row rows[] = {
      {DCG_SLOT_SERVICE_NAME, 0, DcgSlotPassing::kCallName, 15, 112},
      {DCG_SLOT_OPTIONS_FILE, 2, DcgSlotPassing::kText, 7, 112},
      {DCG_SLOT_REMOTE_MACHINE, 7, DcgSlotPassing::kText, 1, 16},
      {DCG_SLOT_ACCOUNT_DOMAIN, 26, DcgSlotPassing::kText, 15, 112},
      {DCG_SLOT_ACCOUNT_PASSWORD, 24, DcgSlotPassing::kText, 15, 112},
      {DCG_SLOT_REMOTE_FIRST_CHOICE, 28, DcgSlotPassing::kSwitch, 1, 16},
      {DCG_SLOT_HTTP_PORT, 32, DcgSlotPassing::kText, 2, 80},
      {DCG_SLOT_MANAGED_SCHEDULER, 31, DcgSlotPassing::kText, 2, 16},
      {DCG_SLOT_MANAGES_WEB_CLIENT, -1, DcgSlotPassing::kOptionData, 0, 0},
      {DCG_SLOT_SERVER_INITIATED_ONLY, 10, DcgSlotPassing::kEveryInstall, 0, 80},
  };
  for (const Row& r : rows) {
    const DcgSlotInfo* info = dcgSlotInfo(r.slot);
    // A null here ends the test before the row's fields are read through the pointer.
    ASSERT_NE(info, nullptr) << r.slot;
    EXPECT_EQ(info->option, r.option) << r.slot;
    EXPECT_EQ(info->passing, r.passing) << r.slot;
    EXPECT_EQ(info->kinds, r.kinds) << r.slot;
    EXPECT_EQ(info->tasks, r.tasks) << r.slot;
  }
  EXPECT_EQ(dcgSlotInfo(DCG_SLOT_COUNT), nullptr);
}

}  // namespace
