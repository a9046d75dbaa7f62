// The inventory queries outside a restore over a server whose bytes are
// the input: the newest version of one object (backup or archive, plain,
// by identity, by group), the newest version of any object, a group
// member; archive and object-set descriptions and backup sets into lists;
// the directory tree of a file space built and walked, and filled into a
// tree of the caller's.
//
// Whatever the server says: a query that finds an object names it; one by
// identity finds only the id asked for; the lists hold no more entries
// than the server sent answers, each with its text, and no backup set of a
// newer server; the tree gives as many entries as it counts, each once,
// and no more directories than the names sent hold.
//
// Input: byte 0: bits 0-2 the query, bit 3 archive (else backup), bits 4-5
// the mode, bit 6 the server's functions (descriptions, object sets,
// UTF-8); byte 1 the id asked for; the rest is what the server sends.
//
// Links: qel_restore
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fuzz_support.h"
#include "operation/inventory/dir_tree.h"
#include "operation/inventory/hl_query.h"
#include "quick_clock.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session_memory_peer.h"

namespace {

// The smallest answer: a basic verb header.
constexpr size_t kSmallestAnswer = 4;

struct Setup {
  Setup() {
    qelfuzz::useQuickClock();
  }
};

void freeGroups(ServerAttrib* info) {
  if (info->groups != nullptr) MEM_FREE(info->groups);
  info->groups = nullptr;
}

int groupOf(void* context, const qsChar*, uint64_t* groupId) {
  *groupId = *static_cast<uint64_t*>(context);
  return 1;
}

void oneObject(Sess* s, uint8_t flags, uint8_t id) {
  fileSpec* spec = fmNewFileSpec(u"Q:", u"\\SRC", u"\\*");
  fmSetFsID(spec, 1);
  Attrib attrib{};
  ServerAttrib info{};
  const unsigned query = flags & 7;
  const int mode = ((flags >> 4) & 3) == 1 ? HL_MODE_IDENTITY : ((flags >> 4) & 3) == 2 ? HL_MODE_GROUP : HL_MODE_PLAIN;
  uint64_t group = id;
  const hlGroupMap map{groupOf, &group};
  int rc;
  if (query == 0)
    rc = hlQryOneObject(s, (flags & 8) ? HL_KIND_ARCHIVE : HL_KIND_BACKUP, spec, HL_STATE_ANY, nullptr, nullptr, 1,
                        &attrib, &info, nullptr, mode == HL_MODE_GROUP ? &map : nullptr, mode, id);
  else if (query == 1)
    rc = hlQryNewestVersion(s, spec, HL_STATE_ANY, nullptr, nullptr, 1, &attrib, &info);
  else
    rc = hlQryGroupMember(s, spec, nullptr, nullptr, id, 0, &attrib, &info);
  if (rc == 0) {
    if (spec->hl == nullptr || spec->ll == nullptr) qelfuzz::Fail("an object found without its names");
    if (query == 0 && mode == HL_MODE_IDENTITY && info.objId != id) qelfuzz::Fail("an object of another id found");
  }
  freeGroups(&info);
  fmDeleteFileSpec(spec);
}

void lists(Sess* s, uint8_t flags, size_t sent) {
  const int pool = MP_CREATE(16);
  qsLinkedList* list = qsListCreate(nullptr, 0);
  if (pool < 0 || list == nullptr) std::abort();
  const unsigned query = flags & 7;
  if (query == 3)
    (void)hlQryArchDescriptions(s, list, pool, (flags & 8) ? u"*" : u"DESC*", nullptr, nullptr, 1, (flags >> 4) & 1,
                                (flags >> 5) & 1);
  else if (query == 4)
    (void)hlQryUniqueObjDescr(s, list, pool, nullptr, nullptr, u"*", 7, u"VOLUME1", 1, nullptr);
  else
    (void)hlQryBackupSet(s, list, pool, nullptr, u"FUZZNODE", u"*", 7, u"*", nullptr, nullptr, nullptr, nullptr,
                         nullptr, 0, 0, (flags >> 4) & 1, nullptr);
  size_t n = 0;
  for (qsListNode* node = list->getNext(list, nullptr); node != nullptr; node = list->getNext(list, node)) {
    ++n;
    if (query == 5) {
      const auto* e = static_cast<const BackupSetEntry*>(node->data);
      if (e->objectSetName == nullptr) qelfuzz::Fail("a backup set without its name");
      if (e->version >= kHlUplevelObjectSetVersion) qelfuzz::Fail("a newer server's backup set listed");
    } else {
      const auto* e = static_cast<const ArchDescEntry*>(node->data);
      if (e->description == nullptr) qelfuzz::Fail("a description without its text");
    }
  }
  if (n > sent / kSmallestAnswer) qelfuzz::Fail("more entries than the server sent answers");
  qsListDestroy(list);
  MP_DESTROY(pool);
}

void tree(Sess* s, uint8_t flags, size_t sent) {
  const bool archive = (flags & 8) != 0;
  const qsChar* start = (flags & 0x10) ? u"\\SRC" : u"";
  const qsChar* path = nullptr;
  const Attrib* attrib = nullptr;
  int depth = 0;
  uint32_t count = 0;
  if ((flags & 7) == 6) {
    int rc = hlBuildDirTree(s, archive ? HL_KIND_ARCHIVE : HL_KIND_BACKUP, 1, HL_STATE_ANY, start, &path, &attrib,
                            &depth, &count, nullptr, nullptr, nullptr, 0);
    if (rc != 0) return;
    if (count > sent / 2 + 1) qelfuzz::Fail("a tree of more directories than names sent");
    std::set<std::u16string> seen;
    uint32_t walked = 0;
    for (; rc == 0; rc = hlGetNextDirEntry(start, &path, &attrib, &depth)) {
      if (++walked > count + 1) qelfuzz::Fail("the tree gives more entries than it counts");
      if (path == nullptr) qelfuzz::Fail("an entry without its path");
      if (!seen.insert(path).second) qelfuzz::Fail("an entry given twice");
    }
    if (hlGetNextDirEntry(start, &path, &attrib, &depth) == 0) qelfuzz::Fail("a walk that goes on after its end");
    return;
  }
  dirTree* t = dtListCreate(1, start, -1);
  if (t == nullptr) std::abort();
  (void)hlFillDirTree(t, s, archive ? HL_KIND_ARCHIVE : HL_KIND_BACKUP, 1, start, HL_STATE_ANY,
                      (flags & 0x20) ? u"OTHERNODE" : nullptr, nullptr, nullptr, 0);
  if (dtCountNodes(t) > sent / 2 + 1) qelfuzz::Fail("a tree grown beyond the names sent");
  dtDestroy(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  Sess* s = qelfuzz::openMemorySession(data + 2, size - 2, false);
  uint8_t map[16] = {};
  if (flags & 0x40) {
    funcMapSet(map, HL_FUNC_ARCH_DESCRIPTIONS);
    funcMapSet(map, HL_FUNC_OBJECT_SETS);
    funcMapSet(map, FUNC_UTF8_TAGGED);
  }
  sessSetServerFuncMap(s, map);
  switch (flags & 7) {
    case 0: case 1: case 2: oneObject(s, flags, data[1]); break;
    case 3: case 4: case 5: lists(s, flags, size - 2); break;
    default: tree(s, flags, size - 2); break;
  }
  sessRelease(&s);
  return 0;
}
