// The restore list built from a server whose bytes are the input: the
// query-built list of a restore or retrieve of Q:\SRC\* with its
// subdirectories (the selection, what lies below it, the file-space root
// and the directories the objects need) and the lists of grouped backups
// (a group leader's members, a VSS component's files and metadata files),
// to the destination Q:\OUT or in place.
//
// Whatever names the server gives: every entry of the list is restored
// below the destination (a plain path: no empty, "." or ".." component, no
// drive or second delimiter), on its drive; in place, only the root
// directory has the file-space root for its destination; the list never
// holds more entries than the server sent answers.
//
// Input: byte 0: bits 0-1 the request (restore, retrieve, a group
// leader's members, a VSS component's files), bit 2 in place, bits 3-4 the
// path kept (none, partial, complete, below the base), bit 5 the server's
// functions of groups and UTF-8; byte 1 the id of the group or component
// asked for; the rest is what the server sends.
//
// Links: qel_restore
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/util/mem_pool.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fuzz_support.h"
#include "host/volumes.h"
#include "quick_clock.h"
#include "restore/control/rest_obj.h"
#include "restore/control/restore_processing.h"
#include "restore/list/rest_list.h"
#include "restore/list/restore_spec.h"
#include "restore/list/rp_group_lists.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session_memory_peer.h"

namespace {

// The smallest answer: a basic verb header.
constexpr size_t kSmallestAnswer = 4;

int answer(int, RestStatusInfo*, void*, int, uint32_t, uint32_t, double, int) { return RS_ANSWER_GO_ON; }

struct Drive {
  host::VolumeTable table;
  DccRestoreGlobalData global;
  Drive() {
    const std::string root = qelfuzz::Dir() + "/q";
    qelfuzz::WriteFile("q/OUT/.keep", "", 0);
    table.setDrive(u'Q', root);
    host::setVolumes(&table);
    qelfuzz::useQuickClock();
  }
};

std::u16string text(const qsChar* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

// Whether path ("\a\b", or empty) is plain components each after a
// delimiter.
bool plainPath(const std::u16string& path) {
  if (path.empty()) return true;
  if (path[0] != u'\\') return false;
  for (size_t at = 1;;) {
    const size_t next = path.find(u'\\', at);
    const std::u16string c = path.substr(at, next == std::u16string::npos ? std::u16string::npos : next - at);
    if (c.empty() || c == u"." || c == u".." || c.find_first_of(u":/") != std::u16string::npos ||
        c.find(u'\0') != std::u16string::npos)
      return false;
    if (next == std::u16string::npos) return true;
    at = next + 1;
  }
}

void checkEntry(const RestListEntry* e, bool inPlace) {
  const std::u16string fs = text(e->destFs), hl = text(e->destHl), ll = text(e->destLl);
  const bool dir = (e->attrib.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR;
  if (!inPlace && fs != u"Q:") qelfuzz::Fail("an entry restored to another drive");
  if (hl.empty() && (ll.empty() || ll == u"\\")) {
    if (!inPlace || !dir) qelfuzz::Fail("an entry has the file-space root for its destination");
    return;
  }
  if (!plainPath(hl) || !plainPath(ll) || (!ll.empty() && ll.find(u'\\', 1) != std::u16string::npos))
    qelfuzz::Fail("an entry's destination is not a plain path");
  if (!inPlace && hl != u"\\OUT" && hl.compare(0, 5, u"\\OUT\\") != 0)
    qelfuzz::Fail("an entry restored outside the destination");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Drive drive;
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const unsigned request = flags & 3;
  const bool inPlace = (flags & 4) != 0;
  Sess* s = qelfuzz::openMemorySession(data + 2, size - 2, false);
  uint8_t map[16] = {};
  if (flags & 0x20) {
    funcMapSet(map, FUNC_UTF8_TAGGED);
    funcMapSet(map, 29);
  }
  sessSetServerFuncMap(s, map);

  const uint32_t func = request == 1 ? RS_FUNC_RETRIEVE : request == 3 ? RS_FUNC_VSS : RS_FUNC_RESTORE;
  RestoreSpec* spec = new_RestoreSpec(-1);
  fileSpec* src = fmNewFileSpec(u"Q:", u"\\SRC", u"\\*");
  fmSetFsID(src, 1);  // known: the set-up asks the server nothing
  fileSpec* dest = inPlace ? nullptr : fmNewFileSpec(u"Q:", u"\\OUT", u"");
  if (spec == nullptr || src == nullptr || rsInitSpec(spec, s, src, dest, func, 1) != 0) std::abort();
  fmDeleteFileSpec(src);
  if (dest != nullptr) fmDeleteFileSpec(dest);
  rsSetSpecType(spec, RS_SEL_DIR_TREE);
  spec->preservePath = (flags >> 3) & 3;
  rpGroupListSource source;
  if (request >= 2) {
    rpGroupComponent c;
    c.leader[0] = data[1];
    c.name = u"COMPONENT";
    c.baseGroup = (data[1] & 1) ? data[1] : 0;
    source.vssGroupId = request == 2 ? data[1] : 0;
    source.components.push_back(c);
    spec->groupSource = &source;
  }
  RestObj* obj = rsNewRestObj(s, RP_TYPE_RESTORE, answer, nullptr);
  if (obj == nullptr) std::abort();
  obj->globalData = &drive.global;
  if (rpSetupRestSpec(obj, spec) == 0) (void)rpPreRestoreProcessing(obj, spec);
  if (obj->restList.count > (size - 2) / kSmallestAnswer) qelfuzz::Fail("more entries than the server sent answers");
  for (uint32_t i = 0; i < obj->restList.count; ++i) checkEntry(obj->restList.entries[i], inPlace);
  rsFreeRestObj(obj);
  rsFreeSpecExtras(spec);
  sessRelease(&s);
  return 0;
}
