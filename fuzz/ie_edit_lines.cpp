// Lines of an options or include-exclude file as the GUI's include-exclude
// edits classify them, and the removal of a statement's lines from a list
// read from such a file.
//
// Input: a pattern up to the first NUL byte, then the file's lines; each
// line is also read as UTF-16 little-endian (its bytes in pairs).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/trace/test_flags.h"
#include "common/trace/trace_file.h"
#include "common/trace/trace_flags.h"
#include "fuzz_support.h"
#include "host/utf.h"
#include "options/ie_edit.h"
#include "options/opt_block.h"
#include "options/opt_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view patternText, lines;
  qelfuzz::Split(data, size, '\0', &patternText, &lines);
  const std::string pattern(patternText);
  const std::u16string widePattern = host::toUtf16(pattern);
  static const char* const kNames[] = {"EXCLUDE", "INCLUDE", "EXCLUDE.DIR", "INCLUDE.ARCHIVE"};

  optLineNode* head = nullptr;
  optLineNode** tail = &head;
  while (!lines.empty()) {
    const size_t nl = lines.find('\n');
    const std::string line(lines.substr(0, nl));
    lines = nl == std::string_view::npos ? std::string_view() : lines.substr(nl + 1);
    std::u16string wide;
    for (size_t i = 0; i + 1 < line.size(); i += 2)
      wide.push_back(static_cast<char16_t>(static_cast<uint8_t>(line[i]) |
                                           (static_cast<uint8_t>(line[i + 1]) << 8)));
    for (const char* name : kNames) {
      for (int notDirectory : {0, 1}) {
        (void)ieMatchOptFileLine(line.c_str(), name, pattern.c_str(), notDirectory);
        (void)ieMatchOptFileLine(wide.c_str(), name, widePattern.c_str(), notDirectory);
      }
    }
    if (optLineNode* node = newElement(line.c_str())) {
      *tail = node;
      tail = &node->next;
    }
  }

  TF_SKIPSYSTEMEXCLUDE.set = 1;
  auto block = std::make_unique<optStruct>();
  optStruct* opt = optInitClient(block.get(), ctCLBackup);
  if (opt == nullptr) qelfuzz::Fail("no option block");
  int found = 0;
  for (int stanzaOnly : {1, 0})
    (void)searchAndRemoveFromFile(&head, opt, stanzaOnly, "EXCLUDE.DIR", pattern.c_str(), &found);
  optFreeLines(head);
  optDeleteOptions(opt);
  trTerm();
  trClearFlags();
  trClearTestFlags();
  return 0;
}
