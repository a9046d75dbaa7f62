// The registered login callback.
#include "session/signon/sess_login.h"

#include <atomic>

#include "common/trace/test_flags.h"
#include "session/core/sess.h"

namespace {
// Atomic, so a sign-on thread can load the pointer while another thread registers or clears it.
std::atomic<sessLoginCallback> gCallback{nullptr};
}

void sessSetLoginCallback(sessLoginCallback callback) { gCallback = callback; }
bool sessHasLoginCallback() { return gCallback.load() != nullptr; }

// The length limits and context word are filled in before the callback check, so a caller finds
// them set even when nobody answers the request.
int sessLogin(Sess* sess, int code, sessLoginRequest* request) {
  if (sess != nullptr) request->context = sess->loginContext;
  request->maxNameChars = LOGIN_NAME_CHARS - 1;
  request->maxPasswordBytes = LOGIN_PASSWORD_BYTES - 1;
  request->maxContactBytes = LOGIN_CONTACT_BYTES - 1;
  // Loaded once into a local, so the pointer tested for null is the one called, even if the
  // callback is unregistered in between.
  const sessLoginCallback cb = gCallback.load();
  if (cb == nullptr) return 0;
  const int rc = cb(code, request);
  // What the dialog wrote stays terminated within its buffers.
  request->password[LOGIN_PASSWORD_BYTES - 1] = 0;
  request->newPassword[LOGIN_PASSWORD_BYTES - 1] = 0;
  request->contact[LOGIN_CONTACT_BYTES - 1] = 0;
  request->nodeName[LOGIN_NAME_CHARS - 1] = 0;
  request->userid[LOGIN_NAME_CHARS - 1] = 0;
  return rc;
}

int sessLoginNotice(Sess* sess, int subCode) {
  sessLoginRequest r{};
  r.subCode = subCode;
  if (sess != nullptr) {
    const qsChar* node = sessGetString(sess, sessAttrId::node);
    // Copies at most 64 characters. The record starts zeroed, so the name stays terminated, and a
    // null node leaves it empty.
    for (size_t i = 0; node != nullptr && i + 1 < LOGIN_NAME_CHARS && node[i] != 0; ++i) r.nodeName[i] = node[i];
  }
  return sessLogin(sess, LOGIN_NOTICE, &r);
}

// Client type 3 is refused first, so neither the test flag nor a registered callback can turn
// prompting on for it.
int psCanPromptUser(int clientType) {
  if (clientType == 3) return 0;
  return TF_ENABLESCRIPTINPUT.set || sessHasLoginCallback() ? 1 : 0;
}
