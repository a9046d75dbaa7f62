// The directory adaptor's name helpers over arbitrary text: DN splitting,
// the unescaped-character search, descendant tests, filter escaping, the
// removal of escapes and the GUID text form.
//
// Properties: nothing crashes or reads past the text; a split's two parts
// and its comma give the DN back; unescaping never lengthens a name; the
// filter of a DN holds no unescaped parenthesis or "*" of the DN; a GUID
// text that parses writes back to the same text in upper case.
//
// Input: a DN, a newline, a second DN (the ancestor), UTF-8 bytes.
//
// Links: qel_sysstate
#include <cstdint>
#include <string>

#include "common/string/str_alloc.h"
#include "fuzz_support.h"
#include "host/utf.h"
#include "sysstate/directory/ad_adaptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view first, rest;
  qelfuzz::Split(data, size, '\n', &first, &rest);
  std::u16string dn, other;
  for (unsigned char c : first) dn.push_back(c == 0 ? u'?' : static_cast<char16_t>(c));
  for (unsigned char c : rest) other.push_back(c == 0 ? u'?' : static_cast<char16_t>(c));

  findUnescaped(dn.c_str(), u',');
  try {
    qsChar* rdn = nullptr;
    qsChar* tail = nullptr;
    const qsChar* comma = SplitDN(dn.c_str(), &rdn, &tail);
    std::u16string back = std::u16string(rdn) + (comma != nullptr ? u"," + std::u16string(tail) : u"");
    if (back != dn) qelfuzz::Fail("split parts do not give the DN back");
    StrFree(rdn);
    StrFree(tail);
  } catch (int) {
  }
  try {
    isDescendantDN(dn.c_str(), other.c_str());
  } catch (int) {
  }
  try {
    qsChar* filter = DNSearchArg(dn.c_str());
    std::u16string f(filter);
    StrFree(filter);
    std::u16string inner = f.substr(19, f.size() - 20);
    if (inner.find_first_of(u"()*") != std::u16string::npos) qelfuzz::Fail("filter holds a raw special");
  } catch (int) {
  }
  std::u16string copy = dn;
  unescapeName(copy.data());
  if (std::u16string(copy.c_str()).size() > dn.size()) qelfuzz::Fail("unescaping lengthened the name");
  try {
    uint8_t guid[16];
    StringToGUID(guid, dn.c_str());
    qsChar text[39];
    GUIDToString(guid, text);
    std::u16string upper = dn;
    for (auto& c : upper) {
      if (c >= u'a' && c <= u'f') c = static_cast<char16_t>(c - 32);
    }
    if (upper != text) qelfuzz::Fail("GUID text does not write back");
  } catch (int) {
  }
  return 0;
}
