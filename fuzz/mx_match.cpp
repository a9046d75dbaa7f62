// The include-exclude pattern compiler and matcher: any pattern compiles
// or is refused with a listed code; a compiled pattern prints as text; the
// pruned walk answers as the plain one does, the prepared form (with the
// name's length and without) as the pruned walk, the multibyte twins as
// the wide forms.
//
// Input: byte 0 chooses the compile mode (bits 0-2) and the case flag (bit
// 3); then the pattern (UTF-8) up to the first line feed, then one name a
// line.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/string/mb_convert.h"
#include "common/util/rc.h"
#include "fuzz_support.h"
#include "options/mx_pattern.h"

namespace {

constexpr int kModes[8] = {MX_MODE_DEFAULT, MX_MODE_DEFAULT_ALT, MX_MODE_KEEP_BARE_DRIVE,
                           MX_MODE_NAS, MX_MODE_LATE_DRIVE, MX_MODE_DEFAULT, 1, 99};

// The plain walk is exponential on some patterns: only short ones are
// compared with it.
constexpr size_t kPlainMaxName = 24;
constexpr uint16_t kPlainMaxItems = 6;

bool Wide(std::string_view text, std::u16string* out) {
  std::string s(text);
  std::vector<qsChar> buf(s.size() + 1);
  const long n = qstr::MbToWide(buf.data(), s.c_str(), buf.size());
  if (n < 0) return false;
  out->assign(buf.data(), static_cast<size_t>(n));
  return out->find(u'\0') == std::u16string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int mode = kModes[data[0] & 7];
  const int caseFlag = (data[0] & 8) != 0 ? 1 : 0;
  std::string_view patternText, names;
  qelfuzz::Split(data + 1, size - 1, '\n', &patternText, &names);
  if (patternText.find('\0') != std::string_view::npos) return 0;
  std::u16string pattern;
  if (!Wide(patternText, &pattern)) return 0;

  mxMatchChars mc{};
  mxSetMatchChars(mode == MX_MODE_NAS ? MX_KIND_NAS : MX_KIND_LOCAL_WINDOWS, &mc);
  std::vector<uint16_t> out(MX_COMPILED_MAX / 2);
  size_t len = 0;
  std::u16string rewritten = pattern;  // the compiler may rewrite it in place
  const int rc = mxCompile(rewritten.data(), out.data(), MX_COMPILED_MAX, &len, mc, mode);
  {
    // The multibyte form compiles to the same words.
    std::vector<uint16_t> outMb(MX_COMPILED_MAX / 2);
    size_t lenMb = 0;
    const std::string mbPattern(patternText);
    const int rcMb = mxCompile(mbPattern.c_str(), outMb.data(), MX_COMPILED_MAX, &lenMb, mc, mode);
    if (rcMb != rc) qelfuzz::Fail("multibyte compile answers differently");
    if (rc == 0 && (lenMb != len || std::memcmp(out.data(), outMb.data(), len) != 0))
      qelfuzz::Fail("multibyte compile gives other words");
  }
  if (rc != 0) {
    if (rc != RC_MX_BAD_DRIVE && rc != RC_BUFFER_TOO_SMALL && rc != RC_MX_SYNTAX_END &&
        rc != RC_MX_DIRS_NOT_FOLLOWED && rc != RC_MX_DIRS_NOT_PRECEDED)
      qelfuzz::Fail("compile answers an unlisted code");
    return 0;
  }
  if (len < 6 || len % 2 != 0 || len > MX_COMPILED_MAX) qelfuzz::Fail("compiled length");
  // Exactly the compiled words, so that a read past them shows.
  const std::vector<uint16_t> compiled(out.begin(), out.begin() + len / 2);
  {
    std::vector<qsChar> text(4096);
    mxPatternToText(compiled.data(), text.data(), text.size() * sizeof(qsChar));
  }

  // The prepared form answers as the compiled words do.
  mxPrepared prepared;
  if (mxPrepare(compiled.data(), mc, &prepared) != 0) qelfuzz::Fail("a compiled pattern is not prepared");
  while (!names.empty()) {
    const size_t nl = names.find('\n');
    const std::string_view line = names.substr(0, nl);
    names = nl == std::string_view::npos ? std::string_view() : names.substr(nl + 1);
    std::u16string name;
    if (!Wide(line, &name)) continue;
    const int pruned = mxMatch(compiled.data(), name.c_str(), mc, caseFlag);
    if (pruned != 0 && pruned != 1) qelfuzz::Fail("match answers neither 0 nor 1");
    if (mxMatch(prepared, name.c_str(), mc, caseFlag) != pruned)
      qelfuzz::Fail("prepared and compiled patterns differ");
    if (mxMatch(prepared, name.c_str(), name.size(), mc, caseFlag) != pruned)
      qelfuzz::Fail("prepared pattern differs when given the name's length");
    if (name.size() <= kPlainMaxName && compiled[1] <= kPlainMaxItems) {
      if (mxMatchUnpruned(compiled.data(), name.c_str(), mc, caseFlag) != pruned)
        qelfuzz::Fail("pruned and plain walks differ");
    }
    const std::string mbName(line);
    if (mbName.find('\0') == std::string::npos &&
        mxMatch(compiled.data(), mbName.c_str(), mc, caseFlag) != pruned)
      qelfuzz::Fail("multibyte name matches differently");
  }
  return 0;
}
