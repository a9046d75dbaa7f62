// signonrun [CLIENT ARGUMENTS...]: starts the client core as the
// command-line client does, signs on to the server its options name and
// lists the node's file spaces, printing each step; then signs off and ends
// the client. Everything runs through the client's own code: the options
// files, the logs, the sign-on driver with its authentication, the
// file-space query and its replies.
//
// The password is the PASSWORD option when the options give one, else it is
// read from standard input (not echoed on a terminal) when the driver asks
// for it. The exit code is the client's process return code (tool_exit.h):
// 0 after a sign-on and a query, 12 when the client does not start, the
// server refuses the sign-on or the query fails; 2 for arguments it cannot
// take.

#include <cstdio>
#include <string>

#include "client/client_init.h"
#include "common/nls/dates.h"
#include "common/nls/logs.h"
#include "host/byte_order.h"
#include "host/utf.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "session/core/sess.h"
#include "session/signon/sc_signon.h"
#include "session/signon/sess_login.h"
#include "session/verbs/cu_fs_verbs.h"
#include "tool_exit.h"
#include "tool_login.h"
#include "tool_usage.h"

namespace {

// The server's abort reason of a query that found nothing.
constexpr int kReasonNoMatch = 2;

constexpr char kUsage[] =
    "usage: signonrun [CLIENT ARGUMENTS...]\n"
    "Starts the client (client directory QEL_DIR, log directory QEL_LOG, options\n"
    "file QEL_CONFIG or -OPTFILE=FILE), signs on to the server the options name\n"
    "(TCPSERVERADDRESS, TCPPORT, NODENAME) and lists the node's file spaces.\n"
    "The password is the PASSWORD option, else a line read from standard input.\n";

std::string narrow(const qsChar* s) { return s != nullptr ? host::toUtf8(s) : std::string(); }

std::string dateText(const qsDate& d) {
  const int year = getU16BE(d.year);
  if (year == 0) return "never";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, d.mon, d.day, d.hour,
                d.min, d.sec);
  return buf;
}

int queryFileSpaces(Sess* s) {
  int rc = cuFSQry(s, nullptr, nullptr, 0);
  if (rc != 0) {
    std::printf("The file-space query could not be sent: return code %d.\n", rc);
    return rc;
  }
  static cuFSQryEntry entry;
  int count = 0;
  while ((rc = cuGetFSQryResp(s, &entry)) == 0) {
    if (count++ == 0) std::printf("  %-6s %-24s %-10s %s\n", "fsID", "Name", "Type", "Last backup");
    std::printf("  %-6u %-24s %-10s %s\n", entry.fsID, narrow(entry.name).c_str(),
                narrow(entry.type).c_str(), dateText(entry.backCompleteDate).c_str());
  }
  if (rc == kReasonNoMatch && count == 0) {
    std::printf("The node has no file spaces on the server yet.\n");
    return 0;
  }
  if (rc != RC_FINISHED) {
    std::printf("The file-space query failed: return code %d.\n", rc);
    return rc;
  }
  std::printf("The node has %d file space%s on the server.\n", count, count == 1 ? "" : "s");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage = std::string(kUsage) + kToolExitCodesHelp;
  if (toolHelpAsked(argc, argv)) return toolUsage(usage.c_str(), true);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ToolOutcome outcome;
  if (qsPreInit(0, nullptr) != 0) {
    std::printf("The client's utility modules could not be started.\n");
    outcome.endedRc = 1;
    return toolFinish(outcome);
  }
  static qsInitBlock block{};
  block.clientType = 0;
  block.argc = argc;
  block.argv = argv;
  if (qsClientInit(&block) != 0) {
    std::printf("The client did not start: return code %d.\n", block.rc);
    if (block.message[0] != '\0') std::printf("%s", block.message);
    qsClientTermAll();
    outcome.endedRc = block.rc != 0 ? block.rc : 1;
    return toolFinish(outcome);
  }
  optStruct* o = optGetGlobalOptions();
  std::printf("Client started. Error log: %s\n", nlErrorLogRec()->fileName);
  sessSetLoginCallback(toolLogin);
  Sess* s = new_Session(o, 1);
  int rc = s == nullptr ? 102 : 0;
  if (rc == 0) {
    std::printf("Signing on to %s port %d as node %s.\n", narrow(o->v.tcpserveraddress).c_str(),
                static_cast<int>(o->v.tcpport), narrow(o->v.nodename).c_str());
    rc = scSignOnWithPrompt(s);
  }
  if (rc == 0) {
    std::printf("Signed on to server %s (%s, level %u.%u.%u.%u).\n", narrow(s->serverName).c_str(),
                narrow(s->serverType).c_str(), s->serverLevel[0], s->serverLevel[1],
                s->serverLevel[2], s->serverLevel[3]);
    rc = queryFileSpaces(s);
  } else {
    std::printf("The sign-on failed: return code %d (the error log says why).\n", rc);
  }
  toolNoteEnded(&outcome, rc);
  if (s != nullptr) sessRelease(&s);
  sessSetLoginCallback(nullptr);
  if (rc == 0) std::printf("Signed off.\n");
  qsClientTermAll();
  return toolFinish(outcome);
}
