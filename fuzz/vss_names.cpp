// The parsers of the texts that name VSS backups: the restore request
// string (vssParseQueryTokenString), the component group-leader names
// (vssParseCompGroupName) and the five-part file-space name
// (vssParseFSName). Whatever the text, a parse ends without reading past
// it; a request string that parses names the fields it was split from,
// and one built from those fields parses back to them.
//
// Input: UTF-16LE units. A request string as it stands; the same units,
// split at the first three U+0001, as file-space, high- and low-level
// names.
//
// Links: qel_sysstate
#include <cstdint>
#include <string>
#include <vector>

#include "common/nls/dates.h"
#include "fileio/names/file_spec.h"
#include "fuzz_support.h"
#include "vss/names/vss_fs_names.h"
#include "vss/query/vss_request_str.h"
#include "vss/records/vss_request.h"

namespace {

void checkRequest(const std::u16string& text) {
  std::vector<uint64_t> ids;
  std::u16string date;
  uint8_t dest = 0xEE;
  fileSpec* spec = fmNewFileSpec(u"", u"", u"");
  if (spec == nullptr) return;
  const int rc = vssParseQueryTokenString(text.c_str(), spec, &ids, &date, &dest);
  if (rc == 0) {
    if (dest > 2) qelfuzz::Fail("a destination other than 0, 1 and 2");
    // The first four fields as they came, then the ids as written.
    size_t end = 0;
    for (int i = 0; i < 4 && end != std::u16string::npos; ++i) end = text.find(u'^', end == 0 && i == 0 ? 0 : end + 1);
    std::u16string again = text.substr(0, end);
    for (uint64_t id : ids) again += u'^' + vssObjectIdText(id);
    std::vector<uint64_t> idsAgain;
    std::u16string dateAgain;
    if (vssParseQueryTokenString(again.c_str(), nullptr, &idsAgain, &dateAgain, nullptr) != 0 ||
        idsAgain != ids || dateAgain != date)
      qelfuzz::Fail("a request string rebuilt from its fields reads otherwise");
  }
  fmDeleteFileSpec(spec);
}

void checkNames(const std::u16string& text) {
  std::u16string parts[3];
  size_t n = 0;
  for (char16_t c : text) {
    if (c == 1 && n < 2) ++n;
    else parts[n].push_back(c);
  }
  vssComponent_t* component = vssNewComponent();
  if (component == nullptr) return;
  if (vssParseCompGroupName(component, parts[0].c_str(), parts[1].c_str(), parts[2].c_str()) == 0 &&
      (component->componentName.size() > parts[1].size() || component->caption.size() > parts[2].size()))
    qelfuzz::Fail("a name part longer than the name it came from");
  vssFreeComponent(component);
  vssComponent_t* fs = vssNewComponent();
  if (fs == nullptr) return;
  (void)vssParseFSName(fs, parts[0].c_str());
  vssFreeComponent(fs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (c == 0) break;
    text.push_back(c);
  }
  checkRequest(text);
  checkNames(text);
  return 0;
}
