// zrmadmin [CLIENT ARGUMENTS...] COMMAND WORDS...: starts the client core
// as the administrative command-line client, signs on to the virtual
// server of the snapshot-manager mode (TCPSERVERADDRESS ZEPHRELMANAGER),
// signs on as its administrator, runs one administrative command (HELP,
// DEFINE, UPDATE, DELETE, REGISTER, REMOVE, QUERY, SHOW, DUMP,
// RECLAIMSPACE, ROLLBACK) and prints the text it answers.
//
// Client arguments begin with '-' (-OPTFILE=FILE names the options file);
// the other words make the command. The exit code is the command's result
// code (0 done, 2 no or an unknown command, 3 its syntax, 4 a database
// failed, 10 it exists, 11 it does not exist); 12 when the client does not
// start or the sign-on fails; 2 for no command at all.
#include <cstdio>
#include <string>
#include <vector>

#include "client/client_init.h"
#include "common/nls/logs.h"
#include "common/trace/test_flags.h"
#include "host/utf.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "session/core/sess.h"
#include "session/signon/sc_signon.h"
#include "session/signon/sess_login.h"
#include "session/verbs/cu_admcmd.h"
#include "tool_login.h"
#include "tool_usage.h"

namespace {

constexpr int kNotRun = 12;
constexpr int kNoArguments = 2;

constexpr char kUsage[] =
    "usage: zrmadmin [CLIENT ARGUMENTS...] COMMAND WORDS...\n"
    "Signs on to the snapshot-manager mode's virtual server (the options file,\n"
    "QEL_CONFIG or -OPTFILE=FILE, names TCPSERVERADDRESS ZEPHRELMANAGER and the\n"
    "node), signs on as its administrator, runs the command and prints its answers.\n"
    "Exit code: the command's result code (0 done, 2 no or an unknown command,\n"
    "3 syntax, 4 a database failed, 10 exists, 11 does not exist); 12 the client\n"
    "did not start or the sign-on failed.\n";

// The command's answers printed as they come: its result code, or -1.
int runCommand(Sess* s, const std::string& command) {
  int rc = cuAdmCmd(s, std::string(kAdmCmdMarker) + " " + command);
  if (rc != 0) {
    std::printf("The command could not be sent: return code %d.\n", rc);
    return -1;
  }
  for (;;) {
    uint8_t kind = 0;
    std::string text;
    uint16_t result = 0;
    if ((rc = cuGetAdmCmdResp(s, &kind, &text, &result)) != 0) {
      std::printf("The command's answer could not be read: return code %d.\n", rc);
      return -1;
    }
    if (kind == ADMCMD_RESP_END) return result;
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (toolHelpAsked(argc, argv)) return toolUsage(kUsage, true);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<char*> clientArgs = {argv[0]};
  std::string command;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') {
      clientArgs.push_back(argv[i]);
    } else {
      if (!command.empty()) command += ' ';
      command += argv[i];
    }
  }
  if (command.empty()) {
    toolUsage(kUsage, false);
    return kNoArguments;
  }
  if (qsPreInit(0, nullptr) != 0) {
    std::printf("The client's utility modules could not be started.\n");
    return kNotRun;
  }
  static qsInitBlock block{};
  block.clientType = 0;
  block.argc = static_cast<int>(clientArgs.size());
  block.argv = clientArgs.data();
  if (qsClientInit(&block) != 0) {
    std::printf("The client did not start: return code %d.\n", block.rc);
    if (block.message[0] != '\0') std::printf("%s", block.message);
    qsClientTermAll();
    return kNotRun;
  }
  optStruct* o = optGetGlobalOptions();
  // The command-line client reaches the mode's virtual server as the
  // administrative one does.
  TF_ENABLEVS.set = 1;
  if (!optSnapshotManagerMode(o)) {
    std::printf("The options do not name the snapshot-manager mode (TCPSERVERADDRESS ZEPHRELMANAGER).\n");
    qsClientTermAll();
    return kNotRun;
  }
  sessSetLoginCallback(toolLogin);
  Sess* s = new_Session(o, 1);
  int rc = s == nullptr ? 102 : scSignOnWithPrompt(s);
  if (rc == 0) rc = cuSignOnAsAdmin(s);
  int result = kNotRun;
  if (rc != 0) {
    std::printf("The sign-on failed: return code %d (the error log says why).\n", rc);
  } else {
    const int r = runCommand(s, command);
    result = r < 0 ? kNotRun : r;
  }
  if (s != nullptr) sessRelease(&s);
  sessSetLoginCallback(nullptr);
  qsClientTermAll();
  return result;
}
