// UTF-8 and code-page conversion of arbitrary bytes: UTF-8 to UTF-16 in
// target pieces of several sizes, the result back to UTF-8 and again to
// UTF-16 unchanged; the whole-string converters; code pages through ICU.
//
// Input: byte 0 chooses the target piece (bits 0-2) and the code page (bits
// 3-5); the rest is the text.
#include <cstdint>
#include <string>
#include <vector>

#include "common/string/code_pages.h"
#include "common/string/mb_convert.h"
#include "common/string/str_limits.h"
#include "common/string/utf_convert.h"
#include "fuzz_support.h"

namespace {

constexpr size_t kPieces[8] = {1, 2, 3, 4, 5, 17, 256, 1 << 16};
constexpr unsigned kCodePages[8] = {65001, 1252, 850, 437, 932, 936, 20127, 12345};

// UTF-8 bytes to UTF-16, the target given `piece` units at a time.
std::u16string ToUtf16(const std::string& in, size_t piece) {
  std::u16string out;
  const uint8_t* src = reinterpret_cast<const uint8_t*>(in.data());
  const uint8_t* end = src + in.size();
  std::vector<qsChar> buf(piece);
  for (;;) {
    qsChar* dst = buf.data();
    const uint8_t* before = src;
    const int rc = utf8ToUtf16(&src, end, &dst, buf.data() + buf.size());
    if (src < before || src > end || dst < buf.data() || dst > buf.data() + buf.size())
      qelfuzz::Fail("utf8ToUtf16 positions out of range");
    out.append(buf.data(), static_cast<size_t>(dst - buf.data()));
    if (rc == UTF_OK || rc == UTF_SOURCE_PARTIAL) return out;
    if (rc != UTF_TARGET_FULL) qelfuzz::Fail("utf8ToUtf16 code");
    if (src == before && dst == buf.data() && piece >= 2) qelfuzz::Fail("utf8ToUtf16 makes no progress");
    if (src == before && dst == buf.data()) return out;  // a pair does not fit one unit
  }
}

std::string ToUtf8(const std::u16string& in, size_t piece) {
  std::string out;
  const qsChar* src = in.data();
  const qsChar* end = src + in.size();
  std::vector<uint8_t> buf(piece);
  for (;;) {
    uint8_t* dst = buf.data();
    const qsChar* before = src;
    const int rc = utf16ToUtf8(&src, end, &dst, buf.data() + buf.size());
    if (src < before || src > end || dst < buf.data() || dst > buf.data() + buf.size())
      qelfuzz::Fail("utf16ToUtf8 positions out of range");
    out.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(dst - buf.data()));
    if (rc == UTF_OK) return out;
    if (rc != UTF_TARGET_FULL) qelfuzz::Fail("utf16ToUtf8 code");
    if (src == before && dst == buf.data() && piece >= 4) qelfuzz::Fail("utf16ToUtf8 makes no progress");
    if (src == before && dst == buf.data()) return out;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = kPieces[data[0] & 7];
  const unsigned codePage = kCodePages[(data[0] >> 3) & 7];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  // Whatever the bytes, UTF-16 made of them goes to UTF-8 and back as it is.
  const std::u16string wide = ToUtf16(text, piece);
  if (piece >= 4) {
    const std::u16string whole = ToUtf16(text, 1 << 16);
    if (text.size() < (1 << 15) && whole != wide) qelfuzz::Fail("piece size changes the result");
    const std::string utf8 = ToUtf8(wide, piece);
    if (ToUtf16(utf8, 1 << 16) != wide) qelfuzz::Fail("UTF-16 -> UTF-8 -> UTF-16 differs");
  }

  // The terminated converters, with their caps.
  const std::string z(text.c_str());  // up to the first NUL
  std::vector<qsChar> w(z.size() + 1);
  const long n = qstr::MbToWide(w.data(), z.c_str(), w.size());
  if (n >= 0) {
    std::vector<char> back(3 * static_cast<size_t>(n) + 1);
    qstr::WideToMb(back.data(), w.data(), back.size());
  }
  for (size_t cap : {size_t{1}, size_t{2}, size_t{5}}) {
    std::vector<qsChar> small(cap);
    qstr::MbToWide(small.data(), z.c_str(), cap);
    std::vector<char> smallMb(cap);
    if (n >= 0) qstr::WideToMb(smallMb.data(), w.data(), cap);
  }
  {
    std::vector<qsChar> mixed(qstr::kMixedBufferSize);
    qstr::MbToWideMixed(z.c_str(), mixed.data());
  }

  // Code pages, each way, with small and ample caps.
  for (size_t cap : {size_t{1}, size_t{3}, z.size() * 4 + 4}) {
    std::vector<qsChar> cw(cap);
    const long cn = CodePageToWide(codePage, z.c_str(), cw.data(), cap);
    if (cn >= static_cast<long>(cap)) qelfuzz::Fail("CodePageToWide past its cap");
    if (cn < 0) continue;
    std::vector<char> cb(cap * 4);
    const long bn = WideToCodePage(codePage, cw.data(), cb.data(), cb.size());
    if (bn >= static_cast<long>(cb.size())) qelfuzz::Fail("WideToCodePage past its cap");
  }
  // OEM forms over the recorded pages.
  std::u16string ws(wide.c_str());
  std::vector<char> oem(3 * ws.size() + 1);
  psWideToOem(oem.data(), ws.c_str());
  std::vector<qsChar> fromOem(std::string(oem.data()).size() + 1);
  psOemToWide(fromOem.data(), oem.data());
  return 0;
}
