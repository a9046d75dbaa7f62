/*
 * Checks the texts given for backup types, writer states and results, and the sorting of failed
 * results into retryable and not retryable. The name tests go through small helpers that lend the
 * lookup a stack buffer and hand back a std::string, so a table row needs just a number and a
 * text. The mapping test also reads back what was reported, so it starts the trace itself, sends
 * it to a private file and ends it again.
 */
#include "vss/requestor/vss_names.h"

#include <gtest/gtest.h>

#include <string>

#include "common/util/rc.h"
#include "host/vss/vss_api.h"
#include "support/temp_dir.h"
#include "support/trace_file.h"

namespace {

using host::hresultOf;

// The returned std::string is built from the lookup's result before b goes out of scope, so the
// caller holds a copy and not a pointer into this frame.
std::string backupType(int32_t t) {
  char b[kVssNameBufferChars];
  return vssBackupTypeName(t, b, sizeof b);
}
std::string writerState(int32_t s) {
  char b[kVssNameBufferChars];
  return vssWriterStateName(s, b, sizeof b);
}
std::string result(host::HRESULT hr) {
  char b[kVssNameBufferChars];
  return vssHresultName(hr, b, sizeof b);
}

// Numbers 0 to 6 have names; one past the end and a negative one are shown in signed decimal
// between quotes, so 7 gives Unknown '7'.
TEST(VssNames, BackupTypes) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "Undefined"}, {1, "Full"}, {2, "Incremental"}, {3, "Differential"}, {4, "Log"},
      {5, "Copy"},      {6, "Other"}, {7, "Unknown '7'"}, {-1, "Unknown '-1'"},
  };
  // The helper's std::string makes this a comparison of characters; two plain char pointers would
  // be compared by address.
  for (const auto& [type, name] : cases) EXPECT_EQ(name, backupType(type)) << type;
}

// An unnamed state is shown with eight hexadecimal digits. 16 carries the 0x prefix and 0 does
// not, the same way printf's # flag treats a zero.
TEST(VssNames, WriterStatesByTheirNumbers) {
  const std::pair<int32_t, const char*> cases[] = {
      {1, "VSS_WS_STABLE"},
      {2, "VSS_WS_WAITING_FOR_FREEZE"},
      {5, "VSS_WS_WAITING_FOR_BACKUP_COMPLETE"},
      {6, "VSS_WS_FAILED_AT_IDENTIFY"},
      {12, "VSS_WS_FAILED_AT_BACKUP_COMPLETE"},
      {13, "VSS_WS_FAILED_AT_PRE_RESTORE"},
      {15, "VSS_WS_FAILED_AT_BACKUPSHUTDOWN"},
      {16, "Unknown '0x00000010'"},
      {0, "Unknown '00000000'"},
  };
  for (const auto& [state, name] : cases) EXPECT_EQ(name, writerState(state)) << state;
}

// The codes are unsigned because a value such as 0x80042301 does not fit a signed 32-bit integer;
// hresultOf turns them into results. The decimal in the fallback text is the signed reading:
// 0x8004231d is 2147754781, less 4294967296 gives -2147212515.
TEST(VssNames, ResultsByTheirNumbers) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0x00000000, "no error"},
      {0x00042309, "VSS_S_ASYNC_PENDING"},
      {0x0004230A, "VSS_S_ASYNC_FINISHED"},
      {0x0004230B, "VSS_S_ASYNC_CANCELLED"},
      {0x8000FFFF, "E_UNEXPECTED"},
      {0x80010119, "RPC_E_TOO_LATE"},
      {0x8001011A, "RPC_E_NO_GOOD_SECURITY_PACKAGES"},
      {0x80042301, "VSS_E_BAD_STATE"},
      {0x80042303, "VSS_E_PROVIDER_ALREADY_REGISTERED"},
      {0x80042304, "VSS_E_PROVIDER_NOT_REGISTERED"},
      {0x80042306, "VSS_E_PROVIDER_VETO"},
      {0x80042307, "VSS_E_PROVIDER_IN_USE"},
      {0x80042308, "VSS_E_OBJECT_NOT_FOUND"},
      {0x8004230C, "VSS_E_VOLUME_NOT_SUPPORTED"},
      {0x8004230D, "VSS_E_OBJECT_ALREADY_EXISTS"},
      {0x8004230E, "VSS_E_VOLUME_NOT_SUPPORTED_BY_PROVIDER"},
      {0x8004230F, "VSS_E_UNEXPECTED_PROVIDER_ERROR"},
      {0x80042310, "VSS_E_CORRUPT_XML_DOCUMENT"},
      {0x80042311, "VSS_E_INVALID_XML_DOCUMENT"},
      {0x80042312, "VSS_E_MAXIMUM_NUMBER_OF_VOLUMES_REACHED"},
      {0x80042313, "VSS_E_FLUSH_WRITES_TIMEOUT"},
      {0x80042314, "VSS_E_HOLD_WRITES_TIMEOUT"},
      {0x80042315, "VSS_E_UNEXPECTED_WRITER_ERROR"},
      {0x80042316, "VSS_E_SNAPSHOT_SET_IN_PROGRESS"},
      {0x80042317, "VSS_E_MAXIMUM_NUMBER_OF_SNAPSHOTS_REACHED"},
      {0x80042318, "VSS_E_WRITER_INFRASTRUCTURE"},
      {0x80042319, "VSS_E_WRITER_NOT_RESPONDING"},
      {0x8004231A, "VSS_E_WRITER_ALREADY_SUBSCRIBED"},
      {0x8004231F, "VSS_E_INSUFFICIENT_STORAGE"},
      {0x800423F0, "VSS_E_WRITERERROR_INCONSISTENTSNAPSHOT"},
      {0x800423F1, "VSS_E_WRITERERROR_OUTOFRESOURCES"},
      {0x800423F2, "VSS_E_WRITERERROR_TIMEOUT"},
      {0x800423F3, "VSS_E_WRITERERROR_RETRYABLE"},
      {0x800423F4, "VSS_E_WRITERERROR_NONRETRYABLE"},
      {0x80070005, "E_ACCESSDENIED"},
      {0x8007000E, "E_OUTOFMEMORY"},
      {0x80070057, "E_INVALIDARG"},
      // Not in the table: the value in decimal and in hexadecimal.
      {0x8004231D, "unknown error -2147212515(dec) 0x8004231d"},
      {0x00000001, "unknown error 1(dec) 0x00000001"},
  };
  for (const auto& [hr, name] : cases) EXPECT_EQ(name, result(hresultOf(hr))) << std::hex << hr;
}

// Eight bytes hold seven characters and the terminator, so VSS_E_BAD_STATE ends after VSS_E_B. The
// fallback text obeys the same limit as a name from the table.
TEST(VssNames, ANameIsCutToItsBuffer) {
  char small[8];
  EXPECT_STREQ("VSS_E_B", vssHresultName(host::kVSS_E_BAD_STATE, small, sizeof small));
  EXPECT_STREQ("unknown", vssHresultName(hresultOf(0x80000001), small, sizeof small));
}

// Zero alone counts as success here: 0x00042309 is a success code by its sign, yet it maps to not
// retryable. 0x8004231D has no name in the test above and is retryable all the same, so a missing
// name must not decide the mapping.
TEST(VssMapResult, RetryableAndOtherFailures) {
  qeltest::TempDir dir;
  trTerm();
  ASSERT_EQ(0, trInit(0, 0, nullptr));
  // Declared after dir, so it is destroyed first, while the directory that holds its file still
  // exists.
  qeltest::TraceFile trace(dir);
  trace.open("VSS");
  const std::pair<uint32_t, int> cases[] = {
      {0x00000000, 0},
      {0x8000FFFF, RC_VSS_RETRYABLE},
      {0x80042306, RC_VSS_RETRYABLE},
      {0x80042307, RC_VSS_RETRYABLE},
      {0x8004230F, RC_VSS_RETRYABLE},
      {0x80042312, RC_VSS_RETRYABLE},
      {0x80042313, RC_VSS_RETRYABLE},
      {0x80042314, RC_VSS_RETRYABLE},
      {0x80042316, RC_VSS_RETRYABLE},
      {0x80042317, RC_VSS_RETRYABLE},
      {0x80042319, RC_VSS_RETRYABLE},
      {0x8004231D, RC_VSS_RETRYABLE},
      {0x800423F1, RC_VSS_RETRYABLE},
      {0x800423F2, RC_VSS_RETRYABLE},
      {0x800423F3, RC_VSS_RETRYABLE},
      // Neighbours of the retryable ones are not.
      {0x80042305, RC_VSS_NOT_RETRYABLE},
      {0x80042308, RC_VSS_NOT_RETRYABLE},
      {0x80042315, RC_VSS_NOT_RETRYABLE},
      {0x80042318, RC_VSS_NOT_RETRYABLE},
      {0x800423F0, RC_VSS_NOT_RETRYABLE},
      {0x800423F4, RC_VSS_NOT_RETRYABLE},
      {0x80070005, RC_VSS_NOT_RETRYABLE},
      {0x00042309, RC_VSS_NOT_RETRYABLE},
  };
  for (const auto& [hr, rc] : cases) {
    EXPECT_EQ(rc, vssMapResult(hresultOf(hr), "checkWriterStatus", "GetWriterStatus")) << std::hex << hr;
  }
  const std::string text = trace.text();
  // The two reports differ in wording: the retryable one has the bare call name, the other puts
  // parentheses after it, although the same argument is passed. The newline in the pattern pins
  // the result's name to the end of the line.
  EXPECT_NE(std::string::npos,
            text.find("checkWriterStatus: GetWriterStatus failed with hr=VSS_E_PROVIDER_VETO\n"))
      << text;
  EXPECT_NE(std::string::npos, text.find("it's retryable error\n"));
  EXPECT_NE(std::string::npos,
            text.find("checkWriterStatus: GetWriterStatus() failed with hr=E_ACCESSDENIED\n"));
  trTerm();
}

}  // namespace
