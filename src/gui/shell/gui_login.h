// The GUI's login callback: what the sign-on asks of the user, as the
// sign-on's request codes (session/signon/sess_login.h) name it, runs the
// matching sign-on dialog or shows a notice. The GUI's client start
// registers it (sessSetLoginCallback).
//
//   1, 10  the login for the node name: nothing when a name is there and
//          no password is wanted (notGenerate 0) or a password is there
//   9      as 1 for the user id; useridStateZero set asks for the
//          password whatever notGenerate says
//   11     the two-name login (node name, user id, password)
//   2, 4   the change of password (the expired one's title for 2)
//   3      the password; 5 the open registration
//   6      a notice by its sub-code (some are boxes, the others nothing)
//   8      the connection information of the record's names and texts
//   7, 13 and any other code: nothing
// useridFlag chooses the user-id wording of the password labels. Answers
// 0 (confirmed, or nothing asked) or 101 (cancelled: the record as it was).
//
// The dialogs run on the GUI thread: a request of another thread (an
// engine's own session signing on) is handed to the GUI thread through
// the window set with gsgLoginSetWindow, and waits for its answer; without
// that window, or once it is gone, such a request answers 101.
#pragma once

#include <cstdint>

struct sessLoginRequest;

int gsgLogin(int code, sessLoginRequest* request);

// The window whose thread runs the requests of other threads (the main
// frame's handle; 0: none). Its onMessage passes kGuiLoginMessage on to
// guiLoginMessage.
void gsgLoginSetWindow(uint64_t handle);
constexpr uint32_t kGuiLoginMessage = 0x8000 + 110;
// A request handed over: wParam the code, lParam the record.
intptr_t guiLoginMessage(uintptr_t wParam, intptr_t lParam);
