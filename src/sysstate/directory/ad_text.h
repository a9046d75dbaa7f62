// Small text helpers shared by the adaptor's files.
#pragma once

#include <string>

#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/util/rc.h"
#include "host/utf.h"

// UTF-8 of a wide text for traces ("<null>" for null).
inline std::string adUtf8(const qsChar* s) { return s == nullptr ? std::string("<null>") : host::toUtf8(s); }

// An owned copy (StrDup); throws 102.
inline qsChar* adDup(const std::u16string& s) {
  qsChar* copy = StrDup(s.c_str());
  if (copy == nullptr) throw static_cast<int>(RC_NO_MEMORY);
  return copy;
}
