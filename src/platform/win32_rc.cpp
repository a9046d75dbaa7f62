/*
 * Turns a Win32 error code into a client return code and reports the codes that have none of their
 * own. TransWin32Err does the pure mapping: a direct index for low codes, a linear search of
 * ranges above them, and a separate result past the highest mapped code. TransWin32RC calls it
 * first, then works on the result in a fixed order: message, test-flag remap, snapshot remap. The
 * tables are constant, so the one piece of changeable state here is the atomic message sink.
 */
#include "platform/win32_rc.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "common/nls/nl_message.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/sys_error_text.h"
#include "host/utf.h"
#include "platform/os_version.h"

namespace {

// Both the array size and the bound TransWin32Err tests before indexing, so the two cannot drift
// apart.
constexpr uint32_t kTableSize = 485;  // one entry per Win32 code 0 to 484
constexpr uint32_t kHighestMapped = 15999;

// One run of consecutive Win32 codes sharing a client code; a single code has first equal to last.
struct CodeList {
  int clientRc;
  uint32_t first;
  uint32_t last;  // inclusive
};

// The table's rows other than 131; every other code of 0 to 484 gives 131.
constexpr CodeList kTableRows[] = {
    {0, 0, 0},
    {102, 8, 8}, {102, 14, 14},
    {104, 2, 3}, {104, 18, 18},
    {106, 5, 5}, {106, 12, 12}, {106, 20, 20}, {106, 36, 36}, {106, 50, 50}, {106, 58, 58},
    {106, 65, 65}, {106, 82, 82}, {106, 142, 142}, {106, 148, 148}, {106, 212, 212},
    {107, 4, 4}, {107, 113, 113},
    {108, 80, 80}, {108, 110, 110}, {108, 183, 183},
    {110, 6, 6},
    {111, 39, 39}, {111, 112, 112},
    {119, 206, 206}, {119, 234, 234},
    {120, 108, 108},
    {133, 15, 15},
    {151, 111, 111},
    {152, 30, 30}, {152, 232, 232},
    {158, 19, 19},
    {162, 21, 21}, {162, 54, 54}, {162, 170, 170},
    {164, 23, 27}, {164, 34, 35}, {164, 38, 38}, {164, 83, 83}, {164, 107, 107}, {164, 109, 109},
    {164, 131, 131}, {164, 143, 143}, {164, 145, 145}, {164, 163, 163}, {164, 167, 167},
    {164, 230, 231}, {164, 233, 233}, {164, 276, 278},
    {165, 29, 29}, {165, 88, 88}, {165, 275, 275},
    {210, 53, 53}, {210, 59, 59}, {210, 64, 64},
    {211, 240, 240},
    {255, 255, 255},
    {264, 67, 67},
    {933, 32, 33},
    {935, 123, 123}, {935, 161, 161},
    {988, 126, 126},
    {989, 127, 127},
};

// The range list for codes above 484.
constexpr CodeList kRangeRows[] = {
    {106, 994, 994}, {106, 1224, 1224}, {106, 1232, 1232}, {106, 1326, 1326}, {106, 1920, 1920},
    {106, 6000, 6008}, {106, 6010, 6016},
    {164, 995, 995}, {164, 1006, 1006}, {164, 1111, 1111}, {164, 1117, 1117}, {164, 1122, 1125},
    {164, 1127, 1128}, {164, 1132, 1132}, {164, 1392, 1393}, {164, 4350, 4350},
    {152, 999, 999},
    {162, 1005, 1005}, {162, 1112, 1112}, {162, 1167, 1167},
    {263, 1009, 1021}, {263, 1369, 1369},
    {102, 1130, 1130},
    {262, 1200, 1214}, {262, 1216, 1220}, {262, 1222, 1222}, {262, 2202, 2202}, {262, 2250, 2250},
    {262, 2401, 2401}, {262, 2404, 2404},
    {210, 1236, 1236},
    {260, 1305, 1308}, {260, 1313, 1313}, {260, 1333, 1338}, {260, 1343, 1343}, {260, 1361, 1361},
    {260, 1389, 1389},
    {268, 1314, 1314},
    {261, 1500, 1503},
    {104, 1921, 1921},
};

// Expands the rows into one slot per code, so a lookup is a plain index. Row {164, 23, 27} fills
// slots 23 to 27 with 164, while slot 22, in no row, keeps the default.
struct Table {
  int rc[kTableSize];
  constexpr Table() : rc() {
    for (uint32_t i = 0; i < kTableSize; ++i) rc[i] = RC_SYSTEM_ERROR;
    for (const CodeList& row : kTableRows) {
      for (uint32_t c = row.first; c <= row.last; ++c) rc[c] = row.clientRc;
    }
  }
};
// Built at compile time: a row reaching past code 484 would index outside the array and stop the
// build.
constexpr Table kTable;

void defaultSink(unsigned msgNum, const char* file, int line, const char* text) {
  nlprintf(msgNum, file, line, text);
}

// Null stands for defaultSink. Atomic because the sink may be replaced while another thread is
// reporting.
std::atomic<ntrcMessageSink> gSink{nullptr};

std::string callText(const qsChar* callName) {
  return callName ? host::toUtf8(callName) : std::string("(null)");
}

}  // namespace

void ntrcSetMessageSink(ntrcMessageSink sink) { gSink.store(sink); }

int TransWin32Err(uint32_t win32rc, const qsChar* callName) {
  int rc;
  // Codes such as 0x80070005 are far above the limit and end here, without a search.
  if (win32rc > kHighestMapped) {
    TRACE(TR_ERROR, "TransWin32Err(): Unmapped Win32 RC %lu (%#8.8x)\n",
          static_cast<unsigned long>(win32rc), win32rc);
    rc = RC_SYSTEM_ERROR_HIGH;
  } else if (win32rc < kTableSize) {
    rc = kTable.rc[win32rc];
    // The in-use result is kept only when psRunningWinNT() is true.
    if (rc == RC_FILE_IN_USE && !psRunningWinNT()) rc = RC_ACCESS_DENIED;
  } else {
    // The default stands when no range matches: 1215 lies between 1200-1214 and 1216-1220, so it
    // stays RC_SYSTEM_ERROR. The ranges do not overlap, so their order does not affect the result.
    rc = RC_SYSTEM_ERROR;
    for (const CodeList& row : kRangeRows) {
      if (win32rc >= row.first && win32rc <= row.last) {
        rc = row.clientRc;
        break;
      }
    }
  }
  TRACE(TR_ERROR, "TransWin32RC(): Translated Win32 RC %lu (%#8.8x) from %s to QLN RC %d\n",
        static_cast<unsigned long>(win32rc), win32rc, callText(callName).c_str(), rc);
  // An extra trace line only; the code returned is still the one from the range list.
  if (win32rc == 1314) {
    TRACE(TR_ERROR, "TransWin32RC(): A Required Privilege/User Right is not held.\n");
  }
  return rc;
}

int TransWin32RC(uint32_t win32rc, const qsChar* callName, int snapshotErrMode) {
  int rc = TransWin32Err(win32rc, callName);
  // Tested before the remaps below, so the message is issued even when the test flag then changes
  // the result. RC_SYSTEM_ERROR_HIGH issues none.
  if (snapshotErrMode == 0 && rc == RC_SYSTEM_ERROR) {
    psErrorText errorText;
    const qsChar* text = errorText.get(win32rc);
    std::string desc = text && *text ? host::toUtf8(text) : std::string("Unable to obtain error description");
    std::string call = callText(callName);
    // The first pass only measures, so a long description is not cut; the extra byte holds the
    // terminator, which is dropped again afterwards.
    int n = std::snprintf(nullptr, 0, "Received Win32 RC %lu (%#8.8x) from %s. Error desription: %s",
                          static_cast<unsigned long>(win32rc), win32rc, call.c_str(), desc.c_str());
    std::string msg(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
    std::snprintf(msg.data(), msg.size(), "Received Win32 RC %lu (%#8.8x) from %s. Error desription: %s",
                  static_cast<unsigned long>(win32rc), win32rc, call.c_str(), desc.c_str());
    msg.resize(msg.size() - 1);
    // Loaded once, so the null test and the call see the same pointer even if the sink is replaced
    // in between.
    ntrcMessageSink sink = gSink.load();
    (sink ? sink : defaultSink)(MSG_UNKNOWN_ERROR, "ntrc", __LINE__, msg.c_str());
  }
  if (TF_CONTINUEWITHUNKNOWNRC.set && (rc == RC_SYSTEM_ERROR || rc == RC_SYSTEM_ERROR_HIGH)) {
    // The flag's value selects only the trace text; both branches lead to the same remap.
    if (static_cast<int32_t>(win32rc) == TF_CONTINUEWITHUNKNOWNRC.value) {
      TRACE(TR_ERROR, "TransWin32RC(): Remapped specified Win32 error code = %d from RC %d to RC %d\n",
            static_cast<int>(win32rc), rc, RC_ACCESS_DENIED);
    } else {
      TRACE(TR_ERROR, "TransWin32RC(): Remapped RC %d to RC %d (unknown Win32 error code = %d)\n", rc,
            RC_ACCESS_DENIED, static_cast<int>(win32rc));
    }
    // Assigned after the traces, which print the old code. It also keeps the snapshot test below
    // from matching, so with the flag set mode 1 returns RC_ACCESS_DENIED, not RC_SNAP_FAILED.
    rc = RC_ACCESS_DENIED;
  }
  if (TR_SNAPSHOT || TR_ERROR) {
    trPrintf(__FILE__, __LINE__, "TransWin32RC(): SnapshotErrMode = %d; dwWin32RC = %d\n",
             snapshotErrMode ? 1 : 0, static_cast<int>(win32rc));
  }
  if (snapshotErrMode == 1 && rc == RC_SYSTEM_ERROR) {
    if (TR_SNAPSHOT || TR_ERROR) {
      trPrintf(__FILE__, __LINE__,
               "TransWin32RC(): SnapshotErrMode = bTrue; transforming dwWin32RC = %d to "
               "RC_SNAP_FAILED from RC_SYSTEM_ERROR \n",
               static_cast<int>(win32rc));
    }
    return RC_SNAP_FAILED;
  }
  return rc;
}
