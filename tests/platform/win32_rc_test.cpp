/*
 * Checks how Win32 error codes become client return codes, both through TransWin32Err directly and
 * through TransWin32RC, which can also issue a message. The fixture installs a sink that records
 * issued messages in gIssued, so a test can compare the returned code and the messages left
 * behind. The trace flag, message sink and Windows version are shared process state, so the
 * fixture puts them back after each test.
 */
#include "platform/win32_rc.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/trace/test_flags.h"
#include "common/util/rc.h"
#include "host/system_facts.h"
#include "host/win_error.h"
#include "platform/os_version.h"

namespace {

struct Issued {
  unsigned msgNum;
  std::string file;
  std::string text;
};
std::vector<Issued> gIssued;

// Copies both strings into the record, so the tests can read them after the issuing call has
// returned. The line number is dropped.
void captureSink(unsigned msgNum, const char* file, int, const char* text) {
  gIssued.push_back({msgNum, file, text});
}

class TransWin32Test : public ::testing::Test {
 protected:
  TransWin32Test() {
    gIssued.clear();
    ntrcSetMessageSink(captureSink);
    psResetOsVersion();
  }
  // Runs even when an ASSERT ends a test early, so a flag or simulated version set in a test body
  // does not reach the next test.
  ~TransWin32Test() override {
    ntrcSetMessageSink(nullptr);
    TF_CONTINUEWITHUNKNOWNRC.set = 0;
    TF_CONTINUEWITHUNKNOWNRC.value = 0;
    host::resetWindowsVersion();
    psResetOsVersion();
  }
};

// Rows on both sides of a limit pin the ranges: 15999 still gives 131, while 16000 and the largest
// 32-bit value give 114.
TEST_F(TransWin32Test, TableAndRanges) {
  struct Row {
    uint32_t win32;
    int rc;
  } rows[] = {{0, 0},      {2, 104},     {3, 104},     {5, 106},     {8, 102},    {32, 933},
              {33, 933},   {39, 111},    {112, 111},   {80, 108},    {183, 108},  {206, 119},
              {234, 119},  {123, 935},   {126, 988},   {127, 989},   {276, 164},  {278, 164},
              {279, 131},  {484, 131},   {485, 131},   {994, 106},   {1009, 263}, {1021, 263},
              {1314, 268}, {1921, 104},  {6009, 131},  {6016, 106},  {15999, 131}, {16000, 114},
              {0xFFFFFFFFu, 114}};
  for (const Row& r : rows) EXPECT_EQ(r.rc, TransWin32Err(r.win32, u"test")) << r.win32;
}

TEST_F(TransWin32Test, OverTheErrnoTable) {
  struct Row {
    int err;
    int rc;
  } rows[] = {{ENOENT, RC_FILE_NOT_FOUND}, {ENOTDIR, RC_FILE_NOT_FOUND}, {EACCES, RC_ACCESS_DENIED},
              {EPERM, RC_ACCESS_DENIED},   {EEXIST, RC_FILE_EXISTS},      {ENOSPC, RC_DISK_FULL},
              {EDQUOT, RC_DISK_FULL},      {ENAMETOOLONG, RC_NAME_TOO_LONG}, {EMFILE, 107},
              {ENOMEM, RC_NO_MEMORY},      {EROFS, 158},                  {EBUSY, 162},
              {ENOTEMPTY, 164},            {EIO, 164},                    {ETXTBSY, RC_FILE_IN_USE}};
  for (const Row& r : rows) {
    EXPECT_EQ(r.rc, TransWin32RC(host::win32FromErrno(r.err), u"op", 0)) << r.err;
  }
  // Translating a mapped code must stay silent, even with snapshot mode off.
  EXPECT_TRUE(gIssued.empty());
}

TEST_F(TransWin32Test, FileInUseOffNtIsAccessDenied) {
  host::WindowsVersion v;
  v.nt = false;
  v.major = 4;
  v.minor = 10;
  host::setWindowsVersion(v);
  // Must follow setWindowsVersion, so that a version determined earlier is not used for the
  // translation.
  psResetOsVersion();
  EXPECT_EQ(RC_ACCESS_DENIED, TransWin32Err(32, u"x"));
}

TEST_F(TransWin32Test, UnmappedCodeIssuesMessage9999WithTheCallName) {
  // An errno without a Win32 counterpart reaches the client as 1359.
  uint32_t win32 = host::win32FromErrno(EHOSTUNREACH);
  EXPECT_EQ(RC_SYSTEM_ERROR, TransWin32RC(win32, u"fioMakeDirectory:uc_CreateDirectory", 0));
  // Stops the test here if nothing was recorded, because the lines below index gIssued[0].
  ASSERT_EQ(1u, gIssued.size());
  EXPECT_EQ(9999u, gIssued[0].msgNum);
  EXPECT_EQ("ntrc", gIssued[0].file);
  EXPECT_EQ(
      "Received Win32 RC 1359 (0x0000054f) from fioMakeDirectory:uc_CreateDirectory. Error "
      "desription: An internal error occurred.",
      gIssued[0].text);
  gIssued.clear();
  TransWin32RC(485, u"step", 0);
  ASSERT_EQ(1u, gIssued.size());
  // Position 0 pins only the start of the text; the system's description of 485 may vary.
  EXPECT_EQ(0u, gIssued[0].text.find("Received Win32 RC 485 (0x000001e5) from step. Error desription: "));
}

TEST_F(TransWin32Test, SnapshotModeGives653WithoutMessage) {
  EXPECT_EQ(RC_SNAP_FAILED, TransWin32RC(485, u"snap", 1));
  EXPECT_TRUE(gIssued.empty());
  EXPECT_EQ(RC_ACCESS_DENIED, TransWin32RC(5, u"snap", 1));
  EXPECT_EQ(RC_SYSTEM_ERROR_HIGH, TransWin32RC(16000, u"snap", 1));
}

TEST_F(TransWin32Test, ContinueWithUnknownRcRemapsButStillReports) {
  TF_CONTINUEWITHUNKNOWNRC.set = 1;
  EXPECT_EQ(RC_ACCESS_DENIED, TransWin32RC(485, u"step", 0));
  EXPECT_EQ(1u, gIssued.size());
  EXPECT_EQ(RC_ACCESS_DENIED, TransWin32RC(16000, u"step", 0));
  EXPECT_EQ(RC_ACCESS_DENIED, TransWin32RC(485, u"step", 1));  // remapped before the snapshot mode
  EXPECT_EQ(RC_FILE_NOT_FOUND, TransWin32RC(2, u"step", 0));
  // Still the one message from the first 485: neither 16000 nor the snapshot-mode call added
  // another.
  EXPECT_EQ(1u, gIssued.size());
}

}  // namespace
