// Another client process for the snapshot-manager databases' tests: it
// takes gtex locks and opens databases when told, so that a test sees two
// or three processes contend, and one end (or be killed) while it holds.
//
//   qel_zrmdb_peer gtex NAME        commands on standard input, one a line:
//                                    "lock SECONDS" answers "lock RC",
//                                    "unlock" answers "unlock RC",
//                                    "destroy" answers "destroy RC",
//                                    "quit" ends the process
//
// The environment gives the test's object namespace (QEL_ZRMDB_PEER_NS),
// the directory drive Q: stands for (QEL_ZRMDB_PEER_DRIVE) and the lock
// slice in milliseconds (QEL_ZRMDB_PEER_SLICE_MS). Every answer is flushed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "host/named_objects.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "platform/ps_thread.h"
#include "vserver/zrmdb/gtex.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int runGtex(const std::string& name) {
  gtex* g = nullptr;
  int rc = gtex::CreateGtex(&g, host::toUtf16(name).c_str());
  say("create " + std::to_string(rc));
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("lock ", 0) == 0) {
      rc = g->Lock(static_cast<uint16_t>(std::atoi(line.c_str() + 5)));
      say("lock " + std::to_string(rc));
    } else if (line == "unlock") {
      say("unlock " + std::to_string(g->Unlock()));
    } else if (line == "destroy") {
      say("destroy " + std::to_string(gtex::DestroyGtex(g)));
      g = nullptr;
    } else if (line == "quit") {
      break;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: qel_zrmdb_peer gtex NAME\n");
    return 2;
  }
  psThreadInit(1);
  if (const char* ns = std::getenv("QEL_ZRMDB_PEER_NS")) host::setObjectNamespace(ns);
  if (const char* slice = std::getenv("QEL_ZRMDB_PEER_SLICE_MS"))
    psSetLockSliceMs(static_cast<uint32_t>(std::atoi(slice)));
  static host::VolumeTable table;
  if (const char* q = std::getenv("QEL_ZRMDB_PEER_DRIVE")) {
    table.setDrive(u'Q', q);
    host::setVolumes(&table);
  }
  const std::string what = argv[1];
  if (what == "gtex") return runGtex(argv[2]);
  return 2;
}
