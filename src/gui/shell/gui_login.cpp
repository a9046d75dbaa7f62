/*
 * Answers the sign-on's requests with dialogs on the GUI thread. gsgLogin is the entry for any
 * thread: off the GUI thread it sends the request to the registered window as a message, and
 * guiLoginMessage unpacks that message and calls gsgLogin again. The request record is shared with
 * the caller, and the dialogs work directly on its buffers, so it must stay valid until the call
 * returns. The result is the dialog's code, or 0 where none was needed.
 */
#include "gui/shell/gui_login.h"

#include <atomic>
#include <cstddef>

#include "common/nls/msg_box.h"
#include "common/nls/nl_message.h"
#include "gui/shell/gui_msg_numbers.h"
#include "gui/shell/login_dialogs.h"
#include "host/ui/window.h"
#include "platform/gui_hooks.h"
#include "session/signon/sess_login.h"

namespace {

// Atomic because gsgLogin reads it on other threads, while gsgLoginSetWindow may be replacing it.
std::atomic<uint64_t> g_loginWindow{0};

// A notice's box: its message and whether it is an error box.
struct Notice {
  // Compared with the request's subCode.
  int kind;
  unsigned msgNum;
  bool error;
  // The text is made by nlLogMessageW and then shown in an information box, whatever error says.
  bool logged;
};

constexpr Notice kNotices[] = {
    {1, MSG_NOTICE_KIND_1, true, false},
    {2, MSG_NOTICE_REGISTRATION_FAILED, true, false},
    {4, MSG_NOTICE_CHANGE_FAILED, true, false},
    {5, MSG_NOTICE_CHANGED, false, false},
    {8, MSG_NOTICE_KIND_8, false, false},
    {9, MSG_NOTICE_KIND_9, false, false},
    {13, MSG_NOTICE_KIND_13, true, false},
    {14, MSG_NOTICE_STORE_FAILED, false, true},
    {15, MSG_NOTICE_CHANGE_REFUSED, true, false},
    {16, MSG_NOTICE_LANFREE_FAILED, false, true},
};

// A subCode that is not in the table shows nothing.
void showNotice(const sessLoginRequest& r) {
  for (const Notice& n : kNotices) {
    if (n.kind != r.subCode) continue;
    if (!n.logged) {
      qsMessageBoxMsg(n.msgNum, n.error ? QS_BOX_ERROR : QS_BOX_INFO, nullptr);
      return;
    }
    qsChar* text = nullptr;
    // Only this message takes an insert, the request's return code.
    if (n.msgNum == MSG_NOTICE_STORE_FAILED) nlLogMessageW(&text, n.msgNum, r.rc);
    else nlLogMessageW(&text, n.msgNum);
    if (text != nullptr) qsMessageBox(text, QS_BOX_INFO, nullptr);
    nlFreeW(text);
    return;
  }
}

// The record's maximums, never beyond its buffers.
size_t nameMax(const sessLoginRequest& r) { return r.maxNameChars < LOGIN_NAME_CHARS ? r.maxNameChars : LOGIN_NAME_CHARS - 1; }
// A maximum that reaches the buffer size is cut to one less, leaving room for the terminator; a
// smaller one is used as it is.
size_t passwordMax(const sessLoginRequest& r) {
  return r.maxPasswordBytes < LOGIN_PASSWORD_BYTES ? r.maxPasswordBytes : LOGIN_PASSWORD_BYTES - 1;
}
size_t contactMax(const sessLoginRequest& r) {
  return r.maxContactBytes < LOGIN_CONTACT_BYTES ? r.maxContactBytes : LOGIN_CONTACT_BYTES - 1;
}

// Asks only when something is missing. A filled name with no password wanted returns 0 at once,
// and so does a password already in the record, even when one is wanted; otherwise the dialog runs
// and its code is returned.
int login(sessLoginRequest& r, qsChar* name, bool forcePassword) {
  const bool wanted = r.notGenerate != 0 || forcePassword;
  if (name[0] != 0 && !wanted) return 0;
  if (r.password[0] != 0) return 0;
  return runLoginDialog(name, nameMax(r), r.password, passwordMax(r), wanted, r.useridFlag);
}

}  // namespace

void gsgLoginSetWindow(uint64_t handle) { g_loginWindow = handle; }

// The arguments must be packed as gsgLogin packs them: the code in wParam, the record's address in
// lParam.
intptr_t guiLoginMessage(uintptr_t wParam, intptr_t lParam) {
  return gsgLogin(static_cast<int>(wParam), reinterpret_cast<sessLoginRequest*>(lParam));
}

int gsgLogin(int code, sessLoginRequest* request) {
  if (request == nullptr) return 0;
  if (!host::ui::isGuiThread()) {
    intptr_t answer = 0;
    // Only the record's address travels, so the answers land in the caller's own record. An
    // undelivered message returns 101.
    if (!host::ui::sendMessage(g_loginWindow.load(), kGuiLoginMessage, static_cast<uintptr_t>(code),
                               reinterpret_cast<intptr_t>(request), &answer))
      return 101;
    return static_cast<int>(answer);
  }
  sessLoginRequest& r = *request;
  // The names are read as terminated texts: never beyond their buffers.
  r.nodeName[LOGIN_NAME_CHARS - 1] = 0;
  r.userid[LOGIN_NAME_CHARS - 1] = 0;
  int rc = 0;
  // Only the low 16 bits choose the dialog; an unknown code shows none and returns 0.
  switch (code & 0xFFFF) {
    case LOGIN_LOGON:
    case LOGIN_CREDENTIALS_NODE:
      rc = login(r, r.nodeName, false);
      break;
    case LOGIN_CREDENTIALS_USERID:
      rc = login(r, r.userid, r.useridStateZero == 1);
      break;
    case LOGIN_CREDENTIALS_GUI:
      // Both names share the one name limit.
      rc = runTwoNameLoginDialog(r.nodeName, nameMax(r), r.userid, nameMax(r), r.password, passwordMax(r),
                                 r.notGenerate != 0);
      break;
    case LOGIN_EXPIRED:
    case LOGIN_CHANGE_PASSWORD:
      // This dialog is given one more than passwordMax, at most LOGIN_PASSWORD_BYTES, unlike the
      // other password dialogs here.
      rc = runChangePasswordDialog(code == LOGIN_EXPIRED ? 1 : 0, r.nodeName, r.password, r.newPassword,
                                   passwordMax(r) + 1, r.useridFlag);
      break;
    case LOGIN_PASSWORD:
      rc = runPasswordDialog(r.nodeName, r.password, passwordMax(r), r.useridFlag);
      break;
    case LOGIN_OPEN_REGISTRATION:
      rc = runOpenRegistrationDialog(r.nodeName, r.password, passwordMax(r), r.contact, contactMax(r));
      break;
    case LOGIN_NOTICE:
      // A notice has no answer, so rc stays 0.
      showNotice(r);
      break;
    case LOGIN_CONNECTION_DETAILS:
      runConnectionInfoDialog(r);
      break;
    default:
      break;
  }
  // The windows under the dialog repaint now that it is gone.
  psPumpGuiMessages(1);
  return rc;
}
