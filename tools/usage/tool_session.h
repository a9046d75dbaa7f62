// The start of a developer's driver that works over a session: the client
// started with the options file, a session made and signed on with the
// console prompts of tool_login.h, and the node's policy set read; and
// the client name of a path the user gives.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "client/client_init.h"
#include "common/nls/crash_diag.h"
#include "common/nls/logs.h"
#include "common/nls/nl_message.h"
#include "host/file_system.h"
#include "host/name_mapping.h"
#include "host/system_facts.h"
#include "host/utf.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "options/policy_set.h"
#include "session/core/sess.h"
#include "session/signon/sc_check.h"
#include "session/signon/sc_signon.h"
#include "tool_login.h"
#include "tool_report.h"

// The client name of a path: client names ("C:", "C:\dir", "\\host\share")
// as they are; any other path is a Linux path, absolute or relative to the
// working directory, on drive C: (the volume table's default for "/"):
// "." components, repeated and trailing "/" dropped, ".." taken back a
// level as the shell's cd does, the characters of its names that client
// names reserve mapped as the volume table maps them.
inline std::u16string toolClientName(const std::string& path) {
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     (path.size() == 2 || path[2] == '\\');
  if (path.empty() || drive || path.rfind("\\\\", 0) == 0) return host::toUtf16(path);
  std::string full = path;
  if (full[0] != '/') {
    std::string cwd;
    if (host::currentDirectory(&cwd) != 0) cwd = "/";
    full = cwd + "/" + full;
  }
  std::vector<std::string> parts;
  for (size_t at = 0; at <= full.size();) {
    size_t end = full.find('/', at);
    if (end == std::string::npos) end = full.size();
    const std::string part = full.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string absolute;
  for (const std::string& part : parts) absolute += "/" + part;
  if (absolute.empty()) return u"C:";
  return u"C:" + host::linuxToClientName(absolute);
}

// Starts the client on optFile (block lives as long as the client runs)
// and installs the crash handler, as the client does: a crash leaves its
// report in qelcrash.log beside the error log. False, with the reason
// printed and the client ended, when the client did not start.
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
  qsChar msg[512] = {};
  if (DiagInit(DiagDefaultCrashHandler, msg, sizeof msg / sizeof msg[0]) != DIAG_OK)
    std::printf("No crash report will be written: %s\n", host::toUtf8(msg).c_str());
  // The kernel shows the trusted.* attributes to CAP_SYS_ADMIN alone: a
  // run without it cannot see them, so cannot tell of the files it leaves
  // them off.
  if (!host::privilegeHeld(host::Privilege::kSecurity))
    toolReport("Without CAP_SYS_ADMIN the trusted.* extended attributes are not seen: they are neither backed up "
               "nor restored.\n");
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
  // With LAN-free transfer on, a storage agent that cannot be reached
  // leaves the session to the server directly (message 9201).
  int rc = o->v.enablelanfree ? CheckAndSwitchSession(s, 0, 1) : scSignOnWithPrompt(s);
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
