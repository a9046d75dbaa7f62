// The lines of a VSS backup's VssImport and qlnvolmap.txt files: the
// import file's look-up of a path and the volume map's line parser, over
// lines of any length and content.
//
// Input: the path looked up up to the first line feed, then the file's
// text (UTF-8, undecodable bytes as U+FFFD), split at its line feeds.
// Links: qel_sysstate
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>

#include "fuzz_support.h"
#include "host/utf.h"
#include "vss/requestor/vss_text_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view pathText, body;
  qelfuzz::Split(data, size, '\n', &pathText, &body);
  const std::u16string path = host::toUtf16(pathText);
  std::vector<std::u16string> lines;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    end = end == std::string_view::npos ? body.size() : end + 1;
    lines.push_back(host::toUtf16(body.substr(start, end - start)));
    start = end;
  }
  std::u16string drive, volume;
  if (vssLookUpImportLines(lines, path, &drive, &volume)) {
    // The drive found is a prefix of the path; neither keeps a line end.
    if (drive.empty() || drive.size() > path.size()) __builtin_trap();
    for (size_t i = 0; i < drive.size(); ++i) {
      if (u_foldCase(drive[i], U_FOLD_CASE_DEFAULT) != u_foldCase(path[i], U_FOLD_CASE_DEFAULT)) {
        __builtin_trap();
      }
    }
    if (!volume.empty() && volume.back() == u'\n') __builtin_trap();
  }
  for (const std::u16string& line : lines) {
    vssVolMapEntry e;
    if (vssParseVolMapLine(line, &e) && (e.drive.empty() || e.volumeName.empty())) __builtin_trap();
    std::u16string d, l;
    if (vssVolMapComponentLine(line, path, &d, &l) && d.size() != 2) __builtin_trap();
  }
  return 0;
}
