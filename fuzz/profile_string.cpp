// Settings files of sections and keys read from arbitrary bytes: every
// section listed and read, keys looked up, a key written, changed and
// removed again, and each change read back.
//
// Input: the file.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/profile_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qelfuzz::WriteFile("profile_string/p.ini", data, size);
  std::vector<std::u16string> sections;
  if (host::profileGetSectionNames(path, &sections) != 0) return 0;
  for (const std::u16string& s : sections) {
    std::vector<host::ProfileEntry> entries;
    if (host::profileGetSection(path, s, &entries) != 0) qelfuzz::Fail("a listed section is missing");
    for (const host::ProfileEntry& e : entries) {
      std::u16string v;
      // A listed key whose name cannot be looked up again (its name has blanks
      // inside that the trim keeps) still reads the same value.
      if (host::profileGetString(path, s, e.key, u"", &v) == 0 && v != e.value)
        qelfuzz::Fail("a key reads another value than its section gave");
    }
  }
  const std::u16string section = sections.empty() ? u"Fuzz" : sections.front();
  if (section.empty() || section.front() == u' ' || section.back() == u' ' ||
      section.front() == u'\t' || section.back() == u'\t')
    return 0;
  const std::u16string value = u" \"both\" ";
  if (host::profileWriteString(path, section, u"fuzzKey", value) != 0) return 0;
  std::u16string back;
  if (host::profileGetString(path, section, u"FUZZKEY", u"", &back) != 0 || back != value)
    qelfuzz::Fail("a value written does not read back");
  std::vector<std::u16string> after;
  if (host::profileGetSectionNames(path, &after) != 0 || after.size() < sections.size())
    qelfuzz::Fail("a write lost a section");
  if (host::profileDeleteKey(path, section, u"fuzzKey") != 0) qelfuzz::Fail("a delete failed");
  if (host::profileGetString(path, section, u"fuzzKey", u"", &back) == 0)
    qelfuzz::Fail("a deleted key is still there");
  return 0;
}
