/*
 * Checks the tables and naming rules for the system's own files and writers, without a VSS
 * session. One group of functions returns file rows, most of them chosen by Windows release; the
 * other decides whether a writer is filtered out and under which name it is listed. The filter
 * reads a global test flag, so the test that sets it clears it before each case and again at the
 * end.
 */
#include "vss/writers/vss_system_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/trace/test_flags.h"

namespace {

// Renders a row as kind|path|name|scope, where "dir" wins over "all" if both flags are set. The
// text is narrowed character by character, which is enough for these ASCII rows.
std::vector<std::string> sysRows(const std::vector<vssFileEntry>& rows) {
  std::vector<std::string> out;
  for (const vssFileEntry& e : rows)
    out.push_back(std::to_string(e.kind) + "|" + std::string(e.path.begin(), e.path.end()) + "|" +
                  std::string(e.fileSpec.begin(), e.fileSpec.end()) + "|" +
                  (e.recursive ? "dir" : e.expand ? "all" : "file"));
  return out;
}

using Rows = std::vector<std::string>;

// The leading number selects the base directory. In the query tests 3 puts boot.ini at
// C:\BOOT.INI, 1 puts metabase.bin under System32, 5 puts assembly under the Windows directory,
// and 2 puts microsoft\protect under the system directory's UNC name.
const char kKeysDir[] = "3|programdata\\Microsoft\\Crypto\\RSA\\MachineKeys|*|dir";
const char kKeysAll[] = "1||*.C7483456-A289-439d-8115-601632D005A0|all";
const char kInetsrv[] = "1|INETSRV\\config|*|dir";
const char kProtect[] = "2|microsoft\\protect|*|dir";
const char kMetabase[] = "1|INETSRV|metabase.bin|file";

TEST(VssSystemFiles, SystemWriterRowsByRelease) {
  const Rows framework = {"5|assembly|*|dir", "5|Microsoft.Net\\Framework|*|dir",
                          "5|Microsoft.Net\\Framework64|*|dir"};
  // The order of rows counts, as whole vectors are compared. Before version 6 both releases tried
  // give the same rows. In version 6 the boot files give way to the machine keys, and the INETSRV
  // rows appear only for the workstation at service pack 0.
  const struct {
    vssWindowsRelease release;
    Rows rows;
  } cases[] = {
      // 5.2 server: the boot files, the protected data and the metabase.
      {{false, false, 2},
       {"3||boot.ini|file", "3||NTDETECT.COM|file", "3||ntldr|file", "3||BOOTSECT.DOS|file",
        "3||Ntbootdd.sys|file", kProtect, kMetabase}},
      {{false, true, 0},
       {"3||boot.ini|file", "3||NTDETECT.COM|file", "3||ntldr|file", "3||BOOTSECT.DOS|file",
        "3||Ntbootdd.sys|file", kProtect, kMetabase}},
      // A version-6 workstation at service pack 0 and 1.
      {{true, true, 0},
       {kKeysDir, kKeysAll, kInetsrv, framework[0], framework[1], framework[2], kProtect, kMetabase}},
      {{true, true, 1}, {kKeysDir, kKeysAll, framework[0], framework[1], framework[2], kProtect}},
      // A version-6 server.
      {{true, false, 0}, {kKeysDir, kKeysAll, kProtect}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.release.version6 << c.release.workstation << c.release.servicePack);
    EXPECT_EQ(sysRows(vssSystemWriterFileRows(c.release)), c.rows);
  }
}

TEST(VssSystemFiles, ServicingTasksAndPerformanceCounters) {
  // The servicing and task rows exist only from version 6 on; the performance counter rows take no
  // release at all.
  const vssWindowsRelease v5{false, false, 2}, v6{true, false, 0};
  EXPECT_EQ(sysRows(vssServicingFileRows(v5)), Rows{});
  EXPECT_EQ(sysRows(vssServicingFileRows(v6)),
            (Rows{"5|winsxs\\Temp\\PendingDeletes|*|dir", "5|winsxs\\Temp\\PendingRenames|*|dir"}));
  EXPECT_EQ(sysRows(vssTaskFileRows(v5)), Rows{});
  EXPECT_EQ(sysRows(vssTaskFileRows(v6)), (Rows{"1|tasks|*|dir", "5|tasks|*|all"}));
  EXPECT_EQ(sysRows(vssPerfCounterFileRows()),
            (Rows{"1||perf?00?.dat|all", "1||perf?00?.bak|all", "1||prf?0???.dat|all"}));
}

TEST(VssSystemFiles, TestWriterFilterAndListNames) {
  // With the flag set, names starting with exactly "QLN" pass; "qlnWMI Writer" does not. Other
  // writers are rejected under usage 1 for values 0 and 2, and under usage 2 for 0, 1 and 4. The
  // prefix is dropped from the list name under usage 2 for value 1, and under usage 1 for 2 and 7.
  // A shortened name is not looked up again: "QLNWMI Writer" is listed as "WMI Writer", not "WMI".
  const struct {
    int flag;  // VSSFILTERWRITER value; -1 not set
    int usage;
    const char16_t* writer;
    bool rejected;
    std::u16string listName;  // under kind = usage
  } cases[] = {
      {-1, 1, u"System Writer", false, u"SYSFILES"},
      {-1, 1, u"Custom Boot Writer", false, u"Custom Boot Writer"},
      {-1, 2, u"WMI Writer", false, u"WMI"},
      {-1, 2, u"QLNWMI Writer", false, u"QLNWMI Writer"},
      {0, 1, u"System Writer", true, u"SYSFILES"},
      {0, 2, u"WMI Writer", true, u"WMI"},
      {0, 1, u"QLNBoot", false, u"QLNBoot"},
      {1, 1, u"System Writer", false, u"SYSFILES"},
      {1, 2, u"WMI Writer", true, u"WMI"},
      {1, 2, u"QLNWMI Writer", false, u"WMI Writer"},
      {1, 2, u"qlnWMI Writer", true, u"qlnWMI Writer"},
      {2, 1, u"Registry Writer", true, u"REGISTRY"},
      {2, 2, u"Event Log Writer", false, u"EVENTLOG"},
      {2, 1, u"QLNReg", false, u"Reg"},
      {4, 1, u"QLNReg", false, u"QLNReg"},
      {4, 2, u"BITS Writer", true, u"BITS"},
      {7, 1, u"QLNReg", false, u"Reg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flag << " " << c.usage << " "
                                    << std::string(c.writer, c.writer + std::char_traits<char16_t>::length(c.writer)));
    // Clearing first keeps the value of the previous case out of a case marked -1.
    trClearTestFlags();
    if (c.flag >= 0) {
      TF_VSSFILTERWRITER.set = 1;
      TF_VSSFILTERWRITER.value = c.flag;
    }
    EXPECT_EQ(vssTestWriterFilterRejects(c.usage, c.writer), c.rejected);
    EXPECT_EQ(vssSystemWriterListName(c.usage, c.writer), c.listName);
  }
  // The two checks that follow need the filter off, and so do tests that run later in the same
  // process.
  trClearTestFlags();
  // A writer of the other table is listed under its own name.
  EXPECT_EQ(vssSystemWriterListName(1, u"WMI Writer"), u"WMI Writer");
  EXPECT_EQ(vssSystemWriterListName(2, u"System Writer"), u"System Writer");
}

}  // namespace
