// The GUI's message texts by number.
#pragma once

#include <cstddef>

#include "common/string/qschar.h"

// The longest text guiGetMessage gives, in characters.
constexpr size_t kGuiMessageChars = 25853;

// The text of a message without inserts, in one buffer of the process
// (cleared first, overwritten by the next call: copy it before); "" when
// the repository has no such message. GUI thread only.
const qsChar* guiGetMessage(unsigned msgNum);

// The message of return code 400 as an error box (values out of range).
void guiShowRangeError(long low, long high);
