// vssquery [--all] [CLIENT ARGUMENTS...]: starts the client core as the
// command-line client does, signs on to the server its options name and
// prints, for each VSS file space of the node, its backups as the query of
// server backups gives them and below each backup its members, down to the
// components' own members: one entry a line, with its object id, entry
// type, size, display string and request string. --all lists inactive
// backups too, and the documents and backup-state objects.
//
// The password is the PASSWORD option, else a line of standard input. The
// exit code is the client's process return code (tool_exit.h).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/client_init.h"
#include "common/nls/dates.h"
#include "host/byte_order.h"
#include "host/utf.h"
#include "fileio/names/file_spec.h"
#include "operation/inventory/sess_fs_tables.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "session/core/sess.h"
#include "session/signon/sc_signon.h"
#include "session/signon/sess_login.h"
#include "tool_exit.h"
#include "tool_login.h"
#include "tool_usage.h"
#include "vss/query/vss_query.h"
#include "vss/writers/vss_writer_components.h"

namespace {

constexpr char kUsage[] =
    "usage: vssquery [--all] [CLIENT ARGUMENTS...]\n"
    "Starts the client, signs on to the server the options name and lists the\n"
    "node's VSS backups with their members, display and request strings.\n"
    "  --all  inactive backups too, and the documents and backup-state objects\n";

// How deep the members are followed below a backup.
constexpr int kMaxDepth = 8;

std::string narrow(const std::u16string& s) { return host::toUtf8(s); }

std::string dateText(const qsDate& d) {
  const int year = getU16BE(d.year);
  if (year == 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, d.mon, d.day, d.hour, d.min, d.sec);
  return buf;
}

void printEntry(const vssQueryRespEntry& e, int depth) {
  std::printf("%*s%u-%u type %d size %llu date %s%s\n", depth * 2, "", static_cast<unsigned>(e.objId >> 32),
              static_cast<unsigned>(e.objId), e.entryType, static_cast<unsigned long long>(e.size),
              dateText(e.backupDate).c_str(), e.selectable ? " selectable" : "");
  std::printf("%*s  display: %s\n", depth * 2, "", narrow(e.displayString).c_str());
  if (!e.requestString.empty()) std::printf("%*s  request: %s\n", depth * 2, "", narrow(e.requestString).c_str());
}

int listMembers(Sess* s, ctObject* corr, const vssQueryRespEntry& group, int metadata, int depth) {
  if (depth > kMaxDepth || group.requestString.empty()) return 0;
  std::vector<vssQueryRespEntry> members;
  int rc = vssQueryGroupMembers(group.requestString.c_str(), group.objId, corr, &members, s, metadata, nullptr,
                                nullptr, group.fsId, 0);
  if (rc != 0) return rc;
  for (const vssQueryRespEntry& m : members) {
    printEntry(m, depth);
    if (m.entryType == VSS_ENTRY_GROUP && !m.requestString.empty() &&
        (rc = listMembers(s, corr, m, metadata, depth + 1)) != 0)
      return rc;
  }
  return 0;
}

int listBackups(Sess* s, bool all) {
  int rc = 0;
  ctObject* corr = ctSessionServerTable(s, &rc);
  if (corr == nullptr) {
    std::printf("The node's file spaces could not be read: return code %d.\n", rc);
    return rc;
  }
  std::vector<vssWriterComponent_t> spaces;
  if ((rc = vssQueryFS(&spaces, nullptr, nullptr, corr, s)) != 0) return rc;
  if (spaces.empty()) std::printf("The node has no VSS file spaces on the server.\n");
  for (const vssWriterComponent_t& w : spaces) {
    std::printf("File space %s\n", narrow(w.requestString).c_str());
    fileSpec* spec = fmNewFileSpec(w.requestString.c_str(), u"", u"");
    if (spec == nullptr) return 102;
    fmSetGroupFlag(spec, 1);
    std::vector<vssQueryRespEntry> backups;
    rc = vssHandleAllQuery(w.requestString.c_str(), spec, all ? VSS_QRY_STATE_ALL : VSS_QRY_STATE_ACTIVE, nullptr,
                           VSS_QRY_ANY_VSS_OBJECT, VSS_QRY_DEST_ANY, 0, &backups, s, 0, corr, 0, 0);
    fmDeleteFileSpec(spec);
    if (rc != 0) {
      std::printf("The query of its backups failed: return code %d.\n", rc);
      return rc;
    }
    if (backups.empty()) std::printf("  no backups\n");
    for (const vssQueryRespEntry& b : backups) {
      printEntry(b, 1);
      if ((rc = listMembers(s, corr, b, all ? 1 : 0, 2)) != 0) {
        std::printf("The query of its members failed: return code %d.\n", rc);
        return rc;
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage = std::string(kUsage) + kToolExitCodesHelp;
  if (toolHelpAsked(argc, argv)) return toolUsage(usage.c_str(), true);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool all = false;
  std::vector<char*> args{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--all") == 0) all = true;
    else args.push_back(argv[i]);
  }
  ToolOutcome outcome;
  if (qsPreInit(0, nullptr) != 0) {
    std::printf("The client's utility modules could not be started.\n");
    outcome.endedRc = 1;
    return toolFinish(outcome);
  }
  static qsInitBlock block{};
  block.clientType = 0;
  block.argc = static_cast<int>(args.size());
  block.argv = args.data();
  if (qsClientInit(&block) != 0) {
    std::printf("The client did not start: return code %d.\n", block.rc);
    if (block.message[0] != '\0') std::printf("%s", block.message);
    qsClientTermAll();
    outcome.endedRc = block.rc != 0 ? block.rc : 1;
    return toolFinish(outcome);
  }
  optStruct* o = optGetGlobalOptions();
  sessSetLoginCallback(toolLogin);
  Sess* s = new_Session(o, 1);
  int rc = s == nullptr ? 102 : scSignOnWithPrompt(s);
  if (rc == 0) rc = listBackups(s, all);
  else std::printf("The sign-on failed: return code %d (the error log says why).\n", rc);
  toolNoteEnded(&outcome, rc);
  if (s != nullptr) sessRelease(&s);
  sessSetLoginCallback(nullptr);
  qsClientTermAll();
  return toolFinish(outcome);
}
