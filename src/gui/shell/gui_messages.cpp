/*
 * Gives the GUI its message texts by number, out of one buffer that every lookup shares, and
 * raises the range error box for the field validators.
 */
#include "gui/shell/gui_messages.h"

#include "common/nls/msg_box.h"
#include "common/nls/nl_message.h"
#include "common/string/str_funcs.h"
#include "gui/controllers/gui_rc_map.h"
#include "gui/shell/gui_msg_numbers.h"

namespace {

qsChar g_buffer[kGuiMessageChars + 1];

}  // namespace

const qsChar* guiGetMessage(unsigned msgNum) {
  g_buffer[0] = 0;
  qsChar* text = nullptr;
  nlMessageW(&text, msgNum);
  // The buffer has one place more than this limit, for the terminator. With no text found, the
  // cleared buffer stands and the answer is "".
  if (text != nullptr) StrnCpy(g_buffer, text, kGuiMessageChars);
  nlFreeW(text);
  return g_buffer;
}

// Both limits are ignored: the box shows the same message whatever range was missed.
void guiShowRangeError(long, long) {
  qsMessageBoxMsg(static_cast<unsigned>(guiRcToMessage(400)), QS_BOX_ERROR, nullptr);
}

const std::vector<unsigned>& guiShellMessages() {
  static const std::vector<unsigned> all = {
      MSG_GUI_ARG_INVALID, MSG_GUI_OPTIONS_ERROR, MSG_GUI_NO_SESSION, MSG_GUI_OPTION_LINE,
      MSG_GUI_ARG_TOO_LONG, MSG_GUI_LOCAL_ONLY_QUESTION, MSG_GUI_SIGNING_ON, MSG_GUI_TITLE,
      MSG_GUI_RESTART_FOR_OPTIONS, MSG_GUI_NO_PATH, MSG_GUI_UNREACHABLE, MSG_ABOUT_TITLE1,
      MSG_ABOUT_TITLE2, MSG_ABOUT_VERSION, MSG_ABOUT_LEGAL_1, MSG_ABOUT_LEGAL_2,
      MSG_ABOUT_LEGAL_3, MSG_ABOUT_LEGAL_4, MSG_ABOUT_LEGAL_5, MSG_ABOUT_LEGAL_6,
      MSG_ABOUT_LEGAL_7, MSG_ABOUT_LEGAL_8, MSG_ABOUT_LEGAL_9, MSG_URL_SUPPORT,
      MSG_URL_DOCUMENTATION, MSG_URL_NEWS, MSG_URL_DOWNLOADS, MSG_URL_COMMUNITY,
  };
  return all;
}
