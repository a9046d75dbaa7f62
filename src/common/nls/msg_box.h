// Task-modal message boxes. The GUI installs the handler that shows them;
// until then a box is written to standard error and answered with its
// harmless choice (OK, Cancel, No).
#pragma once

#include "common/string/qschar.h"

// Box kinds.
enum : int {
  QS_BOX_ERROR = 1,        // error icon, OK
  QS_BOX_RETRY_CANCEL = 2, // question icon, Retry and Cancel
  QS_BOX_INFO = 3,         // information icon, OK
  QS_BOX_YES_NO = 4,       // question icon, Yes and No
};
// Buttons a handler answers.
enum : int { QS_BUTTON_OK = 1, QS_BUTTON_CANCEL = 2, QS_BUTTON_RETRY = 4, QS_BUTTON_YES = 6,
             QS_BUTTON_NO = 7 };

// Longest text a box shows (characters).
constexpr size_t kQsBoxMaxText = 25853;

using qsMessageBoxHandler = int (*)(const qsChar* text, const qsChar* caption, int kind);
// Null restores the standard-error default. Set once by the GUI at start-up.
void qsSetMessageBoxHandler(qsMessageBoxHandler handler);

// Shows text (line feeds become blanks, one trailing blank cut). Without a
// caption the text of message 15322 is the caption (no box when missing).
// True for OK on kinds 1 and 3, Retry on kind 2, Yes on kind 4; false for
// the other answers, an unknown kind or a text over kQsBoxMaxText.
bool qsMessageBox(const qsChar* text, int kind, const qsChar* caption);
// The text of message msgNum (return code raised, severe messages logged);
// false when the message is missing.
bool qsMessageBoxMsg(unsigned msgNum, int kind, const qsChar* caption);
// Kind 3 with the caption of message 15640.
bool qsInfoBox(const qsChar* text);
// Kind 1; the caption is "Backup/Archive Client" when the text reports an
// unusable repository (ZUB0113E, ZUB0101E), else message 15640.
bool qsErrorBox(const qsChar* text);
