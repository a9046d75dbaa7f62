// Another client process for the snapshot-manager databases' tests: it
// takes gtex locks and opens databases when told, so that a test sees two
// or three processes contend, and one end (or be killed) while it holds.
//
//   qel_zrmdb_peer gtex NAME        commands on standard input, one a line:
//                                    "lock SECONDS" answers "lock RC",
//                                    "unlock" answers "unlock RC",
//                                    "destroy" answers "destroy RC",
//                                    "quit" ends the process
//   qel_zrmdb_peer inserts DIR NODE  opens the objects database of NODE in
//                                    DIR (a client name) as the holder does
//                                    and inserts versions without end,
//                                    saying "inserted N" after each tenth
//   qel_zrmdb_peer open DIR NODE     opens it, says "open RC", waits for a
//                                    line, closes, ends the database
//                                    object and says "closed"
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
#include "vserver/zrmdb/zrmdb_obj_db.h"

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

int runInserts(const std::string& dir, const std::string& node) {
  ZrmDbObjectDatabase db(zdbfmt::kKeySize, zdbfmt::kDataSize);
  std::u16string d = host::toUtf16(dir);
  int rc = db.ZrmDbObjDbInit(d.c_str(), 7, 0);
  if (rc == 0) rc = db.ZrmDbObjDbOpen(host::toUtf16(node).c_str(), u"", 1, 0, 60, 0);
  say("open " + std::to_string(rc));
  if (rc != 0) return 1;
  for (uint64_t i = 1;; ++i) {
    std::u16string file = u"f" + host::toUtf16(std::to_string(i % 50));
    uint64_t id = db.ZrmDbObjDbInsertObject(u"\\\\n\\fs", u"\\dir", file.c_str(), 1, 0, 0, 0, 4,
                                            u"owner", u"STANDARD", u"STANDARD", u"STANDARD",
                                            reinterpret_cast<const uint8_t*>("info"));
    if (id == 0) {
      say("insert failed " + std::to_string(db.lastResult));
      return 2;
    }
    if (i % 10 == 0) say("inserted " + std::to_string(i));
  }
}

int runOpen(const std::string& dir, const std::string& node) {
  {
    ZrmDbObjectDatabase db(zdbfmt::kKeySize, zdbfmt::kDataSize);
    std::u16string d = host::toUtf16(dir);
    int rc = db.ZrmDbObjDbInit(d.c_str(), 7, 0);
    if (rc == 0) rc = db.ZrmDbObjDbOpen(host::toUtf16(node).c_str(), u"", 1, 0, 60, 0);
    say("open " + std::to_string(rc));
    std::string line;
    std::getline(std::cin, line);
    db.ZrmDbObjDbClose(0);
  }
  // Only now: the database object's end saves the files it opened, under
  // their lock, so a "closed" said before it let the test's next open meet
  // that save and time out.
  say("closed");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: qel_zrmdb_peer gtex NAME | inserts DIR NODE | open DIR NODE\n");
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
  if (what == "inserts" && argc >= 4) return runInserts(argv[2], argv[3]);
  if (what == "open" && argc >= 4) return runOpen(argv[2], argv[3]);
  return 2;
}
