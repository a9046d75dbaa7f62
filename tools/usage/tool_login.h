// The sign-on prompts of a developer's driver: the password is read from
// the console without echo (a line of standard input when it is not a
// terminal) when the sign-on asks for one the stored passwords do not give;
// it is never taken from the command line. Notices are printed.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/nls/logs.h"
#include "host/console_input.h"
#include "host/secure_memory.h"
#include "host/utf.h"
#include "session/signon/sess_login.h"

inline void toolWipe(void* p, size_t n) {
  volatile auto* b = static_cast<volatile unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = 0;
}

// A line typed at a secret's prompt, in memory no core dump holds.
struct ToolSecretLine {
  char text[512];
  size_t length;  // the whole line's (above sizeof text - 1: it was cut)
};

// The password typed for a node, kept for the operation's further sessions
// (a backup's consumers sign on again) in memory no core dump holds, and
// wiped when the program ends. Null when there was no memory for it: the
// password is then asked for again.
struct ToolTypedPassword {
  char node[LOGIN_NAME_CHARS * 4];
  char password[LOGIN_PASSWORD_BYTES];
};
inline ToolTypedPassword* toolTypedPassword() {
  static host::Secure<ToolTypedPassword> typed;
  return typed.get();
}

// Asks for the password on the console when the request holds none; a
// password typed before for the same node is given again, unless the
// server refused it (a refusal forgets it).
inline int toolAskPassword(sessLoginRequest* r) {
  if (r->password[0] != 0) return 0;
  ToolTypedPassword* typed = toolTypedPassword();
  const std::string node = host::toUtf8(r->nodeName);
  if (typed != nullptr && typed->password[0] != 0 && node == typed->node) {
    std::memcpy(r->password, typed->password, sizeof typed->password);
    return 0;
  }
  std::printf("Password for node %s: ", node.c_str());
  std::fflush(stdout);
  host::Secure<ToolSecretLine> line;
  if (!line) return 102;
  const bool got = host::consoleReadSecretLine(line->text, sizeof line->text, &line->length);
  if (!isatty(STDIN_FILENO)) std::printf("(read from standard input)\n");
  if (!got) {
    // A run without a terminal whose input has ended (a scheduled run
    // with no stored password yet): nobody can answer, and the error log
    // says so as well as the console.
    const std::string text = "No password for node " + node +
                             " could be read: the standard input has ended (a run without a terminal"
                             " needs PASSWORDACCESS GENERATE and the password stored by an earlier run).\n";
    std::printf("%s", text.c_str());
    nlErrorLogWrite(text.c_str());
    return 101;
  }
  if (line->length == 0) return 101;  // cancelled
  const size_t n = line->length < LOGIN_PASSWORD_BYTES - 1 ? line->length : LOGIN_PASSWORD_BYTES - 1;
  std::memcpy(r->password, line->text, n);
  r->password[n] = 0;
  if (typed != nullptr) {
    toolWipe(typed->password, sizeof typed->password);
    std::memcpy(typed->password, r->password, sizeof typed->password);
    std::snprintf(typed->node, sizeof typed->node, "%s", node.c_str());
  }
  return 0;
}

// The log-on prompts (codes 1 and 10) ask nothing, as the GUI's log-on
// dialog does not come up, when the node is named and no password is wanted
// (PASSWORDACCESS GENERATE: the sign-on reads the stored password and asks
// with code 3 only when none is stored).
inline bool toolLogonAsksNothing(const sessLoginRequest* r) {
  return r->nodeName[0] != 0 && r->notGenerate == 0;
}

// The login callback of a driver.
inline int toolLogin(int code, sessLoginRequest* r) {
  switch (code) {
    case LOGIN_LOGON:
    case LOGIN_CREDENTIALS_NODE:
      return toolLogonAsksNothing(r) ? 0 : toolAskPassword(r);
    case LOGIN_PASSWORD:
    case LOGIN_CREDENTIALS_USERID:
    case LOGIN_CREDENTIALS_GUI:
      return toolAskPassword(r);
    case LOGIN_NOTICE:
      if (r->subCode == SESS_NOTICE_CONNECTING) std::printf("Connecting...\n");
      if (r->subCode == SESS_NOTICE_PASSWORD_REFUSED) {
        std::printf("The password was refused.\n");
        if (ToolTypedPassword* typed = toolTypedPassword()) toolWipe(typed->password, LOGIN_PASSWORD_BYTES);
      }
      return 0;
    case LOGIN_CONNECTION_INFO:
      return 0;
    default:
      // Changing an expired password or registering a node is not a
      // driver's job.
      return 101;
  }
}
