// Include-exclude statements, read as an include-exclude file through the
// option layer into a block's lists, then names looked up in those lists.
//
// Input: the file up to the first NUL byte, then one name a line.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/string/mb_convert.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace_file.h"
#include "common/trace/trace_flags.h"
#include "fuzz_support.h"
#include "options/ie_list.h"
#include "options/ie_statement.h"
#include "options/opt_block.h"

// Results of the lookups are discarded: a run checks only that reading the file and searching the
// lists complete for arbitrary bytes, and fails by itself only when no option block can be made.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view file, names;
  // Without a NUL byte the whole input is the file and names is empty, so no lookup runs.
  qelfuzz::Split(data, size, '\0', &file, &names);
  const std::string path = qelfuzz::WriteFile("inclexcl.txt", file.data(), file.size());

  TF_SKIPSYSTEMEXCLUDE.set = 1;
  auto block = std::make_unique<optStruct>();
  optStruct* opt = optInitClient(block.get(), ctCLBackup);
  if (opt == nullptr) qelfuzz::Fail("no option block");
  mxReadInclExclFile(opt, path.c_str());

  ieListSet* set = mxGetIEListSet(opt);
  if (set != nullptr) {
    for (uint32_t i = 0; i < 6; ++i) (void)mxGetIESourceName(set, i);
    while (!names.empty()) {
      // "A\nB" gives A, then B; "A\n" gives only A, because the loop ends once nothing follows the
      // line end.
      const size_t nl = names.find('\n');
      const std::string line(names.substr(0, nl));
      names = nl == std::string_view::npos ? std::string_view() : names.substr(nl + 1);
      // One unit more than the line has bytes, for the terminator. A later NUL byte can still be
      // in the line, and c_str() then ends the name there.
      std::vector<qsChar> name(line.size() + 1);
      if (qstr::MbToWide(name.data(), line.c_str(), name.size()) < 0) continue;
      for (int kind : {FUNC_IE_BACKUP, FUNC_IE_ARCHIVE, FUNC_IE_FILE, FUNC_IE_NAS,
                       FUNC_IE_RESTORE, FUNC_IE_ENCRYPT}) {
        (void)mxMatchIEList(set, set->fileInExList, name.data(), kind, 0);
        int found = 0;
        (void)mxGetIEEntryOptValues(set, set->sizeList, name.data(), kind, 1, &found);
      }
      (void)mxMatchDirExclEntry(set, name.data(), 0);
      (void)mxMatchDirList(set, name.data(), 1);
    }
  }
  // Only now, since set was obtained from opt and the lookups above use it.
  optDeleteOptions(opt);
  trTerm();
  trClearFlags();
  trClearTestFlags();
  return 0;
}
