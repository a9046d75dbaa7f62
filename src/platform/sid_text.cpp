/*
 * Renders a binary SID as text in a local buffer and widens it into the caller's buffer only once
 * the whole text is known to fit. The text for the process's user needs no such rendering: the
 * host supplies it and it is copied into allocated memory that passes to the caller.
 */
#include "platform/sid_text.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/util/mem.h"
#include "host/byte_order.h"
#include "host/system_facts.h"
#include "host/win_error.h"

int psSidToText(const void* sid, size_t sidBytes, qsChar* dest,
                size_t destChars) {
  const auto* b = static_cast<const unsigned char*>(sid);
  if (b == nullptr || dest == nullptr || sidBytes < 8) return 0;
  // The count decides the length needed: 5 sub-authorities take 8 + 20 = 28 bytes. Its upper limit
  // also keeps the text within kSidTextMax.
  const unsigned count = b[1];
  if (b[0] != 1 || count > kSidMaxSubAuthorities ||
      sidBytes < 8 + 4 * size_t{count}) {
    return 0;
  }
  char text[kSidTextMax];
  int n = std::snprintf(text, sizeof text, "S-%lu-",
                        static_cast<unsigned long>(b[0]));
  if (b[2] != 0 || b[3] != 0) {
    n += std::snprintf(text + n, sizeof text - n,
                       "0x%02hx%02hx%02hx%02hx%02hx%02hx",
                       static_cast<unsigned short>(b[2]),
                       static_cast<unsigned short>(b[3]),
                       static_cast<unsigned short>(b[4]),
                       static_cast<unsigned short>(b[5]),
                       static_cast<unsigned short>(b[6]),
                       static_cast<unsigned short>(b[7]));
  } else {
    // With the two leading bytes zero, the other four hold the whole authority: 0, 0, 0, 22 prints
    // as "22".
    const unsigned long authority = getU32BE(b + 4);
    n += std::snprintf(text + n, sizeof text - n, "%lu", authority);
  }
  for (unsigned i = 0; i < count; ++i) {
    const unsigned char* s = b + 8 + 4 * i;
    const unsigned long sub = getU32LE(s);
    n += std::snprintf(text + n, sizeof text - n, "-%lu", sub);
  }
  // n leaves out the terminator: "S-1-22-1-1000" has 13 characters and needs destChars of at least
  // 14.
  if (static_cast<size_t>(n) + 1 > destChars) return 0;
  for (int i = 0; i <= n; ++i) dest[i] = static_cast<unsigned char>(text[i]);
  return 1;
}

int psGetUserSidText(qsChar** text) {
  *text = nullptr;
  const std::u16string sid = host::processUserSid();
  auto* copy = static_cast<qsChar*>(
      MEM_ALLOC((sid.size() + 1) * sizeof(qsChar)));
  if (copy == nullptr) return static_cast<int>(host::kErrNotEnoughMemory);
  std::memcpy(copy, sid.c_str(), (sid.size() + 1) * sizeof(qsChar));
  *text = copy;
  return 0;
}
