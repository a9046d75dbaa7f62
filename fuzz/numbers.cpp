// Number and size parsing: sizes with unit letters in decimal, hexadecimal
// and octal, and the signed and unsigned option values, in multibyte and
// wide form; the two forms agree.
//
// Input: the text.
#include <cstdint>
#include <string>

#include "common/util/num_text.h"
#include "fuzz_support.h"
#include "options/opt_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string z(text.c_str());
  std::u16string wide;
  for (unsigned char c : z) wide.push_back(c);

  uint64_t a = 0, b = 0;
  const int rc = numParseSize(z.c_str(), &a);
  const int rcW = numParseSizeW(wide.c_str(), &b);
  if (rc != rcW || a != b) qelfuzz::Fail("size parses differently in wide form");

  int64_t s = 0;
  uint64_t u = 0;
  (void)optParseSigned(z.c_str(), &s);
  (void)optParseUnsigned(z.c_str(), &u);
  return 0;
}
