// What the NAS and snapshot-difference layers take from a filer's plug-in:
// the file systems its query answers (into the NAS object's list and its
// file-system test), the change database of a snapshot difference (every
// record written and walked again) and the qtree test of an export.
//
// Every file system the plug-in answers is listed once and found by its
// name, a name it did not answer is not; every change put in the database
// comes back once with what was put for its name last; the qtree test
// answers one of its codes and leaves the volume's name within its buffer.
//
// Input: byte 0 chooses the layer (NAS query, change database, qtree
// test). NAS query: each file system a length byte and that many UTF-16
// units (a length of 255 fills the whole field, unterminated). Change
// database: each change a byte of its action, one of its flags and type, 8 bytes of
// times, then its name's UTF-16 units up to a unit 0. Qtree test: a byte of
// the mount type and the volume buffer's size, then the volume and the
// export path as UTF-16 units, each up to a unit 0.
//
// Links: qel_restore
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fuzz_support.h"
#include "platform/pi_format.h"
#include "platform/pi_registry.h"
#include "snapshot/nas_format.h"
#include "snapshot/nas_object.h"
#include "snapshot/nas_volume_info.h"
#include "snapshot/snapdiff_db.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size, at = 0;
  bool more() const { return at < size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  char16_t unit() {
    const char16_t lo = byte(), hi = byte();
    return static_cast<char16_t>(lo | hi << 8);
  }
  std::u16string text() {
    std::u16string t;
    for (char16_t c; more() && (c = unit()) != 0;) t.push_back(c);
    return t;
  }
};

// ---- The filer's plug-in, answering its query from the input.

std::vector<std::u16string> gSystems;  // as answered: each unterminated one whole
std::vector<bool> gWhole;              // the answer filled its field
size_t gNext = 0;

int16_t beginQuery(nasQueryBlock*) {
  gNext = 0;
  return 0;
}
int16_t queryResp(nasHandleBlock*, nasQueryResp* r) {
  if (gNext >= gSystems.size()) return NAS_DONE;
  const std::u16string& name = gSystems[gNext];
  if (gWhole[gNext]) {
    for (size_t i = 0; i < NAS_FS_CHARS; ++i) r->fsName[i] = name[i % name.size()];
  } else {
    piSetWideField(PI_FIELD(r, fsName), PI_CHARS(nasQueryResp, fsName), name);
  }
  ++gNext;
  return NAS_MORE;
}
int16_t endQuery(nasHandleBlock*) { return 0; }

void nasQuery(Reader& in) {
  gSystems.clear();
  gWhole.clear();
  while (in.more() && gSystems.size() < 64) {
    const size_t n = in.byte();
    std::u16string name;
    for (size_t i = 0; i < (n == 255 ? 4 : n) && in.more(); ++i) name.push_back(in.unit());
    if (name.empty() || name.find(u'\0') != std::u16string::npos) continue;
    gSystems.push_back(name);
    gWhole.push_back(n == 255);
  }
  auto* pi = static_cast<PiObj*>(MEM_CALLOC(1, sizeof(PiObj)));
  if (pi == nullptr) std::abort();
  pi->functions[NAS_SLOT_BEGIN_QUERY] = reinterpret_cast<void*>(&beginQuery);
  pi->functions[NAS_SLOT_GET_QUERY_RESP] = reinterpret_cast<void*>(&queryResp);
  pi->functions[NAS_SLOT_END_QUERY] = reinterpret_cast<void*>(&endQuery);
  NasObject* nas = new_NasObject(nullptr, pi, 1);
  if (nas == nullptr) std::abort();
  qsLinkedList* list = nullptr;
  if (nasMakeNasList(nas, &list) != 0) qelfuzz::Fail("the file systems could not be listed");
  if (static_cast<size_t>(list->count(list)) != gSystems.size()) qelfuzz::Fail("not every file system answered is listed");
  qsListDestroy(list);
  auto* resp = static_cast<nasQueryResp*>(MEM_CALLOC(1, sizeof(nasQueryResp)));
  for (size_t i = 0; i < gSystems.size(); ++i) {
    // An answer that filled its field is read within it.
    std::u16string name = gSystems[i];
    if (gWhole[i]) {
      name.clear();
      for (size_t k = 0; k < NAS_FS_CHARS; ++k) name.push_back(gSystems[i][k % gSystems[i].size()]);
    }
    if (nasIsFileSystemValid(nas, name.c_str(), resp) != RC_OK) qelfuzz::Fail("a file system answered is not found");
  }
  if (nasIsFileSystemValid(nas, u"\\\\no\\such", resp) == RC_OK) {
    bool answered = false;
    for (const std::u16string& s : gSystems) answered = answered || s == u"\\\\no\\such";
    if (!answered) qelfuzz::Fail("a file system not answered is found");
  }
  MEM_FREE(resp);
  delete_NasObject(nas);
}

// ---- The change database.

struct Walk {
  std::map<std::u16string, snapdiffChange> seen;
  bool twice = false;
};

int onChange(const qsChar* name, const snapdiffChange* change, void* user) {
  auto* w = static_cast<Walk*>(user);
  if (!w->seen.emplace(name, *change).second) w->twice = true;
  return 0;
}

void changes(Reader& in) {
  std::map<std::u16string, snapdiffChange> put;
  std::vector<std::pair<std::u16string, snapdiffChange>> order;
  while (in.more() && order.size() < 128) {
    snapdiffChange c{};
    c.action = in.byte();
    const uint8_t kind = in.byte();
    c.flags = kind & 1;
    c.objectType = (kind & 2) ? 1 : (kind & 4) ? 5 : 2;
    uint64_t t = 0;
    for (int i = 0; i < 8; ++i) t = t << 8 | in.byte();
    c.created = t >> 32;
    c.modified = t & 0xFFFFFFFFu;
    std::u16string name = in.text();
    if (name.empty()) continue;
    order.emplace_back(name, c);
  }
  SnapdiffDB db(nullptr, 0, 16);
  const std::string path = qelfuzz::Dir() + "/snapdiff.db";
  if (db.dbCreate(path.c_str()) != 0) qelfuzz::Fail("the change database cannot be made");
  for (const auto& [name, c] : order) {
    if (db.addChange(name.c_str(), c) != 0) qelfuzz::Fail("a change cannot be put");
    put[name] = c;
  }
  Walk w;
  if (db.SnapdiffDBQuery(onChange, &w, SNAPDIFF_QUERY_ENTIRE) != 0) qelfuzz::Fail("the changes cannot be walked");
  if (w.twice) qelfuzz::Fail("a change given twice");
  if (w.seen.size() != put.size()) qelfuzz::Fail("not every change comes back");
  for (const auto& [name, c] : put) {
    auto it = w.seen.find(name);
    if (it == w.seen.end()) qelfuzz::Fail("a change put is missing");
    const snapdiffChange& g = it->second;
    if (g.action != c.action || g.objectType != c.objectType || g.created != c.created ||
        g.modified != c.modified || g.flags != c.flags)
      qelfuzz::Fail("a change comes back otherwise than it was put");
  }
  db.SnapdiffDBClose(SNAPDIFF_CLOSE_DELETE);
}

// ---- The qtree test.

void qtree(Reader& in) {
  const uint8_t b = in.byte();
  const uint32_t type = (b & 1) ? NS_MOUNT_CIFS : NS_MOUNT_NFS;
  const size_t chars = 1 + (b >> 1);
  std::u16string volume = in.text();
  const std::u16string exportPath = in.text();
  if (volume.size() >= chars) volume.resize(chars - 1);
  std::vector<qsChar> buffer(chars + 8, u'#');
  std::copy(volume.begin(), volume.end(), buffer.begin());
  buffer[volume.size()] = 0;
  const int rc = scIsNasQtree(type, buffer.data(), chars, exportPath.c_str());
  if (rc != -1 && rc != RC_NAS_QTREE && rc != RC_NAS_NOT_FILER_SHARE && rc != RC_NAS_FULL_VOLUME)
    qelfuzz::Fail("the qtree test answers another code");
  bool ended = false;
  for (size_t i = 0; i < chars && !ended; ++i) ended = buffer[i] == 0;
  if (!ended) qelfuzz::Fail("the volume's name is not ended within its buffer");
  for (size_t i = chars; i < buffer.size(); ++i)
    if (buffer[i] != u'#') qelfuzz::Fail("the volume's name written past its buffer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    mpInit();
    return true;
  }();
  (void)once;
  if (size < 1) return 0;
  Reader in{data + 1, size - 1};
  switch (data[0] % 3) {
    case 0: nasQuery(in); break;
    case 1: changes(in); break;
    default: qtree(in); break;
  }
  return 0;
}
