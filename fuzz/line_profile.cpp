// Line files and key=value profiles read from arbitrary text: every line
// read back, keys looked up and typed values parsed, a change written back
// and read again.
//
// Input: the file.
#include <cstdint>
#include <string>

#include "common/util/line_file.h"
#include "common/util/profile.h"
#include "fuzz_support.h"

namespace {

const qsChar* const kKeys[] = {u"A", u"KEY", u"Key", u"TCPPORT", u"NAME", u"", u"=", u"X Y"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qelfuzz::WriteFile("profile/p.ini", data, size);
  const std::u16string name = qelfuzz::WideName(path);

  {
    TextLineList lines;
    if (lines.read(name.c_str()) == 0) {
      for (int32_t i = 0; i < lines.count(); ++i) (void)lines.get(i);
      (void)lines.get(lines.count());
      if (lines.count() > 0) {
        lines.replace(0, u"first");
        lines.remove(lines.count() - 1);
      }
    }
  }
  {
    TextProfile profile(name.c_str());
    for (const qsChar* key : kKeys) {
      int32_t index = 0, n = 0;
      double d = 0;
      qsChar buf[16];
      (void)profile.find(key, &index);
      (void)profile.getInt(key, &n);
      (void)profile.getDouble(key, &d);
      (void)profile.getString(key, buf, sizeof buf / sizeof buf[0]);
    }
    profile.setString(u"KEY", u"value");
    profile.setInt(u"A", 42);
    profile.remove(u"NAME");
    profile.flush();
  }
  {
    TextProfile again(name.c_str());
    int32_t n = 0;
    if (again.getInt(u"A", &n) != 1 || n != 42) qelfuzz::Fail("a value written does not read back");
  }
  return 0;
}
