// The operation gate: the settings file's mask for the session's server,
// the local backup sets, the key that does not fit, the image backup's
// node check asked once.
#include <gtest/gtest.h>

#include <string>

#include "common/util/profile.h"
#include "gui/shell/gui_commands.h"
#include "gui/shell/qel_application.h"
#include "host/utf.h"
#include "support/temp_dir.h"

namespace {

// The loops below walk this table, so an operation left out of it is not checked in either the
// greyed or the open state.
const uint32_t kEveryBit[] = {
    OP_BACKUP,          OP_RESTORE,           OP_ARCHIVE,         OP_RETRIEVE,
    OP_GETTING_STARTED, OP_CHANGE_PASSWORD,   OP_AUTHORISATION,   OP_SET_USER,
    OP_POLICY_INFORMATION, OP_FILESPACE_DELETE, OP_ARCHIVE_DELETE, OP_IMAGE_BACKUP,
    OP_RESTARTABLE_RESTORE, OP_DR_IMAGE_BACKUP, OP_DR_IMAGE_RESTORE, OP_LOGON_AS_ANOTHER,
    OP_ASR_DISKETTE,    OP_BACKUP_DELETE,     OP_INCLEXCL_PREVIEW,
};

class OperationGate : public ::testing::Test {
 protected:
  // A settings file of the given text, read as the application reads it.
  TextProfile& settings(const std::string& text) {
    dir_.write("qel.ini", text);
    // Each call replaces the profile, so a reference returned by an earlier call must not be used
    // afterwards.
    profile_ = std::make_unique<TextProfile>(host::toUtf16(dir_.file("qel.ini")).c_str());
    return *profile_;
  }
  // The node check passed here answers false, so it never refuses the image backup and the result
  // rests on the mask and the local flag.
  static int gate(TextProfile* s, const char16_t* address, bool local, uint32_t bit) {
    return guiOperationDisabled(s, address, local, static_cast<int>(bit), [] { return false; });
  }
  qeltest::TempDir dir_;
  std::unique_ptr<TextProfile> profile_;
};

TEST_F(OperationGate, TheServersMaskGreysItsBitsOnceTheSessionIsUp) {
  TextProfile& s = settings("10.1.2.3.OPERATIONS=4\nother.OPERATIONS=1\n");
  for (uint32_t bit : kEveryBit) {
    // The mask 4 greys archive alone. The other server's mask of 1 would grey backup, so a 0 there
    // shows it does not leak into this address.
    EXPECT_EQ(bit == OP_ARCHIVE ? 1 : 0, gate(&s, u"10.1.2.3", false, bit)) << bit;
    // Before the session leaves its uninitialised state it has no address.
    EXPECT_EQ(0, gate(&s, nullptr, false, bit)) << bit;
  }
  EXPECT_EQ(0, gate(&s, u"10.1.2.", false, OP_ARCHIVE)) << "a key is the whole address";
  // The local flag alone would grey archive, but a null profile outweighs it.
  EXPECT_EQ(0, gate(nullptr, u"10.1.2.3", true, OP_ARCHIVE)) << "no settings file, no gate";
}

TEST_F(OperationGate, AnAddressOf117CharactersMakesNoKey) {
  // The suffix .OPERATIONS adds 11 characters, so the keys are 127 and 128 long. Both stand in the
  // file, so the longer one fails by its length and not for want of an entry.
  const std::string a116(116, 'h'), a117(117, 'h');
  TextProfile& s = settings(a116 + ".OPERATIONS=1\n" + a117 + ".OPERATIONS=1\n");
  EXPECT_EQ(1, gate(&s, host::toUtf16(a116).c_str(), false, OP_BACKUP));
  EXPECT_EQ(0, gate(&s, host::toUtf16(a117).c_str(), false, OP_BACKUP));
}

TEST_F(OperationGate, LocalBackupSetsLeaveOnlyRestoreAndGettingStarted) {
  // An empty file holds no mask, which leaves the local flag to decide alone.
  TextProfile& s = settings("");
  for (uint32_t bit : kEveryBit) {
    const int open = bit == OP_RESTORE || bit == OP_GETTING_STARTED;
    EXPECT_EQ(open ? 0 : 1, gate(&s, u"server", true, bit)) << bit;
    EXPECT_EQ(0, gate(&s, u"server", false, bit)) << bit;
  }
}

TEST_F(OperationGate, TheImageBackupAsksTheNodeCheck) {
  TextProfile& s = settings("");
  int asked = 0;
  auto refused = [&] {
    ++asked;
    return true;
  };
  EXPECT_EQ(1, guiOperationDisabled(&s, u"server", false, OP_IMAGE_BACKUP, refused));
  EXPECT_EQ(1, asked);
  EXPECT_EQ(0, guiOperationDisabled(&s, u"server", false, OP_BACKUP, refused));
  EXPECT_EQ(1, asked) << "only the image backup asks";
}

}  // namespace
