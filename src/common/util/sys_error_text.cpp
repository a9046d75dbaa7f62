// psErrorText.

#include "common/util/sys_error_text.h"

#include <cstring>
#include <string>

#include "common/string/utf_convert.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "host/error_text.h"

psErrorText::~psErrorText() {
  if (text_) MEM_FREE(text_);
}

const qsChar* psErrorText::get(uint32_t error) {
  std::u16string text = host::win32ErrorText(error);
  if (!text.empty()) {
    // The system's texts end in CR LF.
    if (text.size() > 1 && text.back() == u'\n') {
      text.pop_back();
      if (!text.empty() && text.back() == u'\r') text.pop_back();
    }
  } else {
    const char* mb = std::strerror(static_cast<int>(error));
    const auto* src = reinterpret_cast<const uint8_t*>(mb);
    const auto* end = src + std::strlen(mb);
    // UTF-16 never needs more units than UTF-8 has bytes, so the byte count is room enough; the
    // later resize cuts the surplus. A two-byte "é" becomes one unit.
    text.resize(std::strlen(mb));
    qsChar* dst = text.data();
    utf8ToUtf16(&src, end, &dst, text.data() + text.size());
    text.resize(static_cast<size_t>(dst - text.data()));
  }
  // The pointer of an earlier get dies here. A failed allocation then stores null in text_, so the
  // destructor frees nothing twice.
  if (text_) MEM_FREE(text_);
  text_ = static_cast<qsChar*>(MEM_ALLOC((text.size() + 1) * sizeof(qsChar)));
  if (text_ == nullptr) {
    trPrintf(__FILE__, __LINE__, "Out of memory\n");
    return nullptr;
  }
  std::memcpy(text_, text.data(), text.size() * sizeof(qsChar));
  text_[text.size()] = 0;
  return text_;
}
