/*
 * Exercises the handle-based registry calls against a file-backed store in a temporary directory.
 * The fixture installs its store as the registry those calls work on; a test then opens or creates
 * a key, passes the handle to the value calls and closes it. setRegValue and deleteRegValue return
 * an error code with 0 for success, while getRegValue returns nonzero for success and puts the
 * code in its last argument.
 */
#include "host/qlnutil.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/registry.h"
#include "host/win_error.h"
#include "support/temp_dir.h"

namespace {

using namespace host;

constexpr char16_t kSessionManagerKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

class QlnUtilTest : public ::testing::Test {
 protected:
  QlnUtilTest() : reg_(dir_.path() + "/registry") { setRegistry(&reg_); }
  ~QlnUtilTest() override { setRegistry(nullptr); }
  // dir_ stands before reg_ because members are built in this order: reg_ takes its path from
  // dir_, and is destroyed first.
  qeltest::TempDir dir_;
  FileRegistry reg_;
};

TEST_F(QlnUtilTest, AValueIsReadAfterItsSizeIsAsked) {
  QlnRegKey* key = nullptr;
  EXPECT_EQ(kErrFileNotFound, RegOpenPathEx(RegHive::LocalMachine, kSessionManagerKey, false, &key));
  EXPECT_EQ(nullptr, key);
  ASSERT_EQ(0u, RegCreatePathEx(RegHive::LocalMachine, kSessionManagerKey, &key));
  const RegValue multi = regMultiStringValue({u"\\??\\C:\\a", u"", u"\\??\\C:\\b", u"!\\??\\C:\\c"});
  ASSERT_EQ(0u, setRegValue(key, u"PendingFileRenameOperations", kRegMultiSz, multi.data.data(),
                            static_cast<uint32_t>(multi.data.size())));

  // error starts at 99, so the 0 expected below must have been written by the call. With a null
  // buffer the call only tells type and size.
  uint32_t type = 0, size = 0, error = 99;
  ASSERT_NE(0, getRegValue(key, u"PendingFileRenameOperations", nullptr, &type, &size, &error));
  EXPECT_EQ(0u, error);
  EXPECT_EQ(static_cast<uint32_t>(kRegMultiSz), type);
  EXPECT_EQ(multi.data.size(), size);

  std::vector<uint8_t> buf(size);
  // One byte too few: the call fails, puts the full size back into small and copies nothing, so a
  // caller can grow the buffer and ask again.
  uint32_t small = size - 1;
  EXPECT_EQ(0, getRegValue(key, u"PendingFileRenameOperations", buf.data(), &type, &small, &error));
  EXPECT_EQ(kErrMoreData, error);
  EXPECT_EQ(size, small);
  EXPECT_EQ(std::vector<uint8_t>(size), buf);  // untouched
  ASSERT_NE(0, getRegValue(key, u"PendingFileRenameOperations", buf.data(), &type, &size, &error));
  EXPECT_EQ(multi.data, buf);

  EXPECT_EQ(0, getRegValue(key, u"AllowProtectedRenames", nullptr, &type, &size, &error));
  EXPECT_EQ(kErrFileNotFound, error);
  EXPECT_EQ(0, getRegValue(nullptr, u"x", nullptr, &type, &size, &error));
  EXPECT_EQ(kErrInvalidHandle, error);
  EXPECT_EQ(0, getRegValue(key, u"x", nullptr, &type, nullptr, &error));
  EXPECT_EQ(kErrInvalidParameter, error);

  EXPECT_EQ(0u, deleteRegValue(key, u"PendingFileRenameOperations"));
  EXPECT_EQ(kErrFileNotFound, deleteRegValue(key, u"PendingFileRenameOperations"));
  RegClosePath(key);
}

TEST_F(QlnUtilTest, AKeyOpenedForReadingIsNotWritten) {
  ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, kSessionManagerKey));
  QlnRegKey* key = nullptr;
  ASSERT_EQ(0u, RegOpenPathEx(RegHive::LocalMachine, kSessionManagerKey, false, &key));
  const uint8_t one[4] = {1, 0, 0, 0};
  EXPECT_EQ(kErrAccessDenied, setRegValue(key, u"AllowProtectedRenames", kRegDword, one, 4));
  // Null data with a length of 4 gives the parameter error even on this read-only handle, so that
  // check comes before the access check.
  EXPECT_EQ(kErrInvalidParameter, setRegValue(key, u"AllowProtectedRenames", kRegDword, nullptr, 4));
  RegClosePath(key);
  ASSERT_EQ(0u, RegOpenPathEx(RegHive::LocalMachine, kSessionManagerKey, true, &key));
  EXPECT_EQ(0u, setRegValue(key, u"AllowProtectedRenames", kRegDword, one, 4));
  uint32_t d = 0;
  // Read back by path instead of by handle, the little-endian bytes 1, 0, 0, 0 give 1.
  EXPECT_EQ(0u, regGetDword(RegHive::LocalMachine, kSessionManagerKey, u"AllowProtectedRenames", &d));
  EXPECT_EQ(1u, d);
  // The key goes while the handle is open: calls answer 2.
  ASSERT_EQ(0u, reg_.deleteKey(RegHive::LocalMachine, kSessionManagerKey));
  uint32_t size = 0, error = 0;
  EXPECT_EQ(0, getRegValue(key, u"AllowProtectedRenames", nullptr, nullptr, &size, &error));
  EXPECT_EQ(kErrFileNotFound, error);
  EXPECT_EQ(kErrFileNotFound, setRegValue(key, u"AllowProtectedRenames", kRegDword, one, 4));
  RegClosePath(key);
  RegClosePath(nullptr);
}

}  // namespace
