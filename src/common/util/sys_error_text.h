// psErrorText: the text of a system error number, held by the object.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

class psErrorText {
 public:
  psErrorText() = default;
  ~psErrorText();
  psErrorText(const psErrorText&) = delete;
  psErrorText& operator=(const psErrorText&) = delete;

  // The system's text of a Win32 error number without its line end; for a
  // number the system has no text for, the standard library's error text.
  // Held until the next get or the destruction; null when out of memory.
  const qsChar* get(uint32_t error);

 private:
  qsChar* text_ = nullptr;
};
