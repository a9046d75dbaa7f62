// The start of a developer's driver that works over a session: the client
// started with the options file, a session made and signed on with the
// console prompts of tool_login.h, and the node's policy set read; and
// the client name of a path the user gives.
#pragma once

#include <cstdio>
#include <string>

#include "client/client_init.h"
#include "common/nls/logs.h"
#include "common/nls/nl_message.h"
#include "host/name_mapping.h"
#include "host/utf.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "options/policy_set.h"
#include "session/core/sess.h"
#include "session/signon/sc_signon.h"
#include "tool_login.h"

// The client name of a path: client names as they are, Linux paths on
// drive C: (the volume table's default for "/"), the characters of their
// names that client names reserve mapped as the volume table maps them.
inline std::u16string toolClientName(const std::string& path) {
  if (!path.empty() && path[0] == '/') {
    std::u16string n = u"C:" + host::linuxToClientName(path);
    while (n.size() > 3 && n.back() == u'\\') n.pop_back();
    if (n == u"C:\\") n = u"C:";
    return n;
  }
  return host::toUtf16(path);
}

// Starts the client on optFile (block lives as long as the client runs):
// false, with the reason printed and the client ended, when it did not.
inline bool toolStartClient(const std::string& optFile, char** argv, qsInitBlock* block,
                            std::u16string* optName) {
  if (qsPreInit(0, nullptr) != 0) {
    std::printf("The client's utility modules could not be started.\n");
    return false;
  }
  *optName = host::toUtf16(optFile);
  block->clientType = 0;
  block->argc = 1;
  block->argv = argv;
  block->optionsFile = optName->c_str();
  if (qsClientInit(block) != 0) {
    std::printf("The client did not start: return code %d.\n", block->rc);
    if (block->message[0] != '\0') std::printf("%s", block->message);
    qsClientTermAll();
    return false;
  }
  return true;
}

// A session signed on to the options' server, with the policy set read:
// 0, or the code that stopped it (the session, when made, is in *sess).
inline int toolSignOn(Sess** sess) {
  optStruct* o = optGetGlobalOptions();
  sessSetLoginCallback(toolLogin);
  Sess* s = new_Session(o, 1);
  *sess = s;
  if (s == nullptr) return 102;
  auto text = [](const qsChar* t) { return t != nullptr ? host::toUtf8(t) : std::string(); };
  std::printf("Signing on to %s port %d as node %s.\n", text(o->v.tcpserveraddress).c_str(),
              static_cast<int>(o->v.tcpport), text(o->v.nodename).c_str());
  int rc = scSignOnWithPrompt(s);
  if (rc != 0) {
    // What the error log got, the console shows too: a run that nobody
    // watches is read afterwards in either place.
    if (qsChar* why = scSignOnFailureMessage(s, rc)) {
      std::string line = host::toUtf8(why);
      nlFreeW(why);
      while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
      std::printf("%s\n", line.c_str());
    }
    std::printf("The sign-on failed: return code %d (the error log says why).\n", rc);
    return rc;
  }
  rc = psQueryPolicySet(s->policySet, s, nullptr);
  if (rc != 0) {
    // On the console and in the error log: the run ends here.
    char line[200];
    std::snprintf(line, sizeof line, "The policy set could not be read from the server: return code %d%s.\n", rc,
                  rc < 0 ? " (the connection to the server failed)" : "");
    std::printf("%s", line);
    nlErrorLogWrite(line);
  }
  return rc;
}
