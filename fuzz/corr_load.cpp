// The correspondence-table loads over a server whose bytes are the input:
// the node's file spaces (file-space query, with the table-of-contents
// load of a backup set and its status questions before it) and a backup
// set's file spaces (object-set query, with its volume questions), into a
// stand-alone table and into a pool.
//
// Whatever the server says: every entry of a table is a file space a
// reply named, with a name and type of their capacity, a delimiter the
// table takes (none or a backslash) and an id it is found by; a table
// never holds more entries than the server sent replies; a stand-alone
// load that fails leaves its table empty; the entries sort to the same
// entries.
//
// Input: byte 0: bits 0-1 the load (the node's file spaces; the same for a
// backup set, its table of contents loaded first; a backup set's file
// spaces), bit 2 a pool, bit 3 the server has the UTF-8, table-of-contents
// and rename functions, bit 4 case-sensitive names, bit 5 signed on as the
// NAS node; the rest is what the server sends.
//
// Links: qel_restore
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fuzz_support.h"
#include "operation/inventory/corr_table.h"
#include "quick_clock.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session_memory_peer.h"

namespace {

// The smallest reply verb: a basic header.
constexpr size_t kSmallestReply = 4;

size_t length(const qsChar* s, size_t cap) {
  size_t n = 0;
  while (n < cap && s[n] != 0) ++n;
  return n;
}

void checkTable(ctObject* table, int rc, bool pool, size_t consumed) {
  const uint32_t count = table->ctGetEntryCount();
  if (count > consumed / kSmallestReply) qelfuzz::Fail("more entries than the server sent replies");
  if (rc != RC_OK && !pool && count != 0) qelfuzz::Fail("a failed load leaves entries");
  uint32_t walked = 0;
  for (corrEntry* e = table->ctGetNextEntry(nullptr); e != nullptr; e = table->ctGetNextEntry(e)) {
    if (++walked > count) qelfuzz::Fail("the entries do not end where the count says");
    if (e->fsName == nullptr || length(e->fsName, CT_FSNAME_CHARS) >= CT_FSNAME_CHARS)
      qelfuzz::Fail("an entry's name beyond its capacity");
    if (e->fsType != nullptr && length(e->fsType, CT_FSTYPE_CHARS) >= CT_FSTYPE_CHARS)
      qelfuzz::Fail("an entry's type beyond its capacity");
    if (e->dirDelimiter != 0 && e->dirDelimiter != u'\\') qelfuzz::Fail("an entry with a delimiter not taken");
    if (e->fsID != 0) {
      corrEntry* found = table->ctFindItem(e->fsID, nullptr);
      if (found == nullptr || found->fsID != e->fsID) qelfuzz::Fail("an entry not found by its id");
    }
    (void)table->ctGetAccessName(e);
    (void)table->ctIsUnicode(e);
  }
  if (walked != count) qelfuzz::Fail("fewer entries than the count says");
  if (corrEntry** sorted = table->ctGetSortedEntries()) {
    for (uint32_t i = 1; i < count; ++i)
      if (sorted[i] == nullptr || sorted[i - 1] == nullptr) qelfuzz::Fail("a sorted entry missing");
    MEM_FREE(sorted);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const bool once = [] {
    qelfuzz::useQuickClock();  // the server's delay between two status questions
    return true;
  }();
  (void)once;
  const uint8_t flags = data[0];
  const unsigned kind = flags & 3;
  const bool pool = (flags & 4) != 0;
  Sess* s = qelfuzz::openMemorySession(data + 1, size - 1, false);
  uint8_t map[16] = {};
  if (flags & 8) {
    funcMapSet(map, FUNC_UTF8_TAGGED);
    funcMapSet(map, 37);
    funcMapSet(map, 29);
  }
  sessSetServerFuncMap(s, map);
  sessSetString(s, sessAttrId::node, (flags & 0x20) ? kCtNasNode : u"FUZZNODE");
  const qsChar* sets = kind == 1 ? u"SET1" : nullptr;
  const qsChar* volume = kind == 2 ? u"VOLUME1" : nullptr;
  ctObject* table = pool ? new_CorrSTablePool(u"FUZZNODE", sets, 0, 0, volume, 1)
                         : new_CorrSTable(u"FUZZNODE", sets, 0, 0, volume, 1);
  if (table == nullptr) std::abort();
  if (kind == 2) table->ctSetTableType(CT_TYPE_SERVER_BACKUPSET);
  table->ctSetCaseSensitivityFlag((flags & 0x10) ? 1 : 0);
  const int rc = table->ctGetTable(s);
  checkTable(table, rc, pool, size - 1);
  if (pool) delete_CorrSTablePool(table);
  else delete_CorrSTable(table);
  sessRelease(&s);
  return 0;
}
