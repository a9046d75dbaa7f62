// The subfile restore list driven as the restore engine drives it, with
// the pairs, the arrivals, their server-named paths and their data from the
// input: classic and no-query restores, bases and deltas in any order,
// ignored items, working-directory names the engine saved.
//
// Whatever the names: a component is written only in the list's working
// directory; nothing is made outside the destination (nor through the
// symbolic link planted in it, which leads out of the drive); at the end of the
// request every pair that stayed incomplete is reported once with 646 and
// no working file or directory is left.
//
// Input: byte 0: bit 0 a no-query restore, bit 1 the destination is Q:\DEST
// (else the file space's root), bit 2 restart. Then operations, each a
// byte (its low three bits the kind) and its operands: add a pair (delta
// and base ids, a byte each); an object arrives (its id, its high- and
// low-level names each ended by a byte 0, its data: a length byte and the
// bytes); a no-query pair is announced (its base id) and a component of it
// arrives (the base when bit 3 is set, else the delta; names and data as
// before); an item is ignored (its delta id); a saved working directory
// (a name ended by a byte 0).
//
// Links: qel_cache qel_fileio
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cache/subfile/subfile_restore_list.h"
#include "common/util/linked_list.h"
#include "common/util/mem_pool.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_type_cache.h"
#include "fuzz_support.h"
#include "quick_clock.h"
#include "host/file_system.h"
#include "host/volumes.h"
#include "platform/uc_file.h"

namespace {

namespace fs = std::filesystem;

const char16_t kWorkPrefix[] = u"\\~qlntemp\\";

// The clock of the target: its sleeps pass at once and move the wall time
// on, so the working-directory name, which changes with the second, is new
// after the list's wait for a taken one.
class SteppingClock : public qelfuzz::QuickClock {
 public:
  int64_t wallMicros() override { return host::SystemClock::wallMicros() + ahead_; }
  void sleepMicros(uint64_t micros) override { ahead_ += static_cast<int64_t>(micros); }

 private:
  int64_t ahead_ = 0;
};

struct Drive {
  std::string root;     // Q:
  std::string outside;  // beside it, where the link in the destination leads
  host::VolumeTable table;
  Drive() {
    mpInit();
    static SteppingClock clock;  // the clean-up's retry after a second
    host::setClock(&clock);
    root = qelfuzz::Dir() + "/q";
    outside = qelfuzz::Dir() + "/outside";
    fs::create_directories(root);
    table.setDrive(u'Q', root);
    host::setVolumes(&table);
    fileSpec* s = fmNewFileSpec(u"Q:", u"\\", u"");
    FioSetFsType(s, 27, 0x8);
    fmDeleteFileSpec(s);
  }
};

struct Reader {
  const uint8_t* data;
  size_t size, at = 0;
  bool more() const { return at < size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  std::u16string text() {
    std::u16string t;
    // (A "~" becomes "_": the working directories' names are the list's.)
    for (; at < size && data[at] != 0; ++at) t.push_back(data[at] == '~' ? u'_' : static_cast<char16_t>(data[at]));
    ++at;
    return t;
  }
  std::string bytes() {
    const size_t n = byte();
    std::string b;
    while (b.size() < n && at < size) b.push_back(static_cast<char>(data[at++]));
    return b;
  }
};

uint64_t idOf(uint8_t b) { return (uint64_t{b & 0x0Fu} << 32) | (b >> 4); }

struct Run {
  dcListObj* list = nullptr;
  int reports = 0;                  // by the end of the request
  std::set<const dcListItem*> failed;  // reported by the engine at their rebuild
};

int onStatus(void* user, int kind, const qsChar*, int rc) {
  if (kind != DC_MSG_MISSING_COMPONENT || rc != 646) qelfuzz::Fail("a pair reported otherwise than missing");
  ++static_cast<Run*>(user)->reports;
  return 140;
}

// A component of item arrives at the names given: redirected, written
// where the spec then points, marked; a pair it completes is rebuilt and
// placed.
void deliver(Run& run, dcListItem* item, int which, const std::u16string& hl, const std::u16string& ll,
             const std::string& data) {
  fileSpec* spec = fmNewFileSpec(u"Q:", hl.c_str(), ll.c_str());
  if (spec == nullptr) return;
  const int rc = run.list->calculatePath(run.list, item, spec, which);
  const qsChar* full = fmGetFullName(spec);
  const std::u16string name = full != nullptr ? full : u"";
  const std::u16string work = std::u16string(u"Q:") + kWorkPrefix;
  const bool inWork = name.compare(0, work.size(), work) == 0 && name.find(u"\\..") == std::u16string::npos;
  if (rc == 0 && !inWork) qelfuzz::Fail("a component is written outside the working directory");
  std::string path;
  if (inWork && ucLinuxPath(name.c_str(), &path) == 0) (void)host::replaceFileContents(path, data);
  fmDeleteFileSpec(spec);
  run.list->setListItemReceived(run.list, item, which, 1, 0);
  if (!item->bothReceived || item->done) return;
  int rc2 = run.list->reconstructDeltaBase(run.list, item);
  if (rc2 == 0) rc2 = run.list->renameToFinalLocation(run.list, item);
  if (rc2 != 0) run.failed.insert(item);
  else if (!item->done) qelfuzz::Fail("a pair placed is not marked done");
}

// The names below dir (relative, "/"-joined), links not followed.
void walk(const fs::path& dir, const std::string& rel, std::vector<std::string>* out) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = rel + e.path().filename().string();
    out->push_back(name);
    if (e.is_directory(ec) && !e.is_symlink(ec)) walk(e.path(), name + "/", out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Drive drive;
  if (size < 1) return 0;
  std::error_code ec;
  fs::remove_all(drive.root, ec);
  fs::create_directories(drive.root + "/DEST/SUB");
  fs::remove_all(drive.outside, ec);
  fs::create_directories(drive.outside);
  fs::create_symlink("../../outside", drive.root + "/DEST/LINK");
  const uint8_t flags = data[0];
  Run run;
  run.list = new_dcListObj();
  if (run.list == nullptr) std::abort();
  dcListObj* list = run.list;
  if (flags & 2) list->setListObjDestination(list, u"Q:\\DEST");
  list->restoreMode = (flags & 1) ? DC_RESTORE_MODE_NO_QUERY : DC_RESTORE_MODE_CLASSIC;
  list->restartFlag = (flags & 4) ? 1 : 0;
  Reader in{data + 1, size - 1};
  for (int ops = 0; in.more() && ops < 64; ++ops) {
    const uint8_t op = in.byte();
    switch (op & 7) {
      case 0: {
        const dcRestoreEntry e{idOf(in.byte()), idOf(in.byte()), {op, 0, 0, 0, 0}};
        Attrib plain{};
        list->addListItem(list, &e, &plain, 0, 0);
        break;
      }
      case 1: {
        const uint64_t id = idOf(in.byte());
        const std::u16string hl = in.text(), ll = in.text();
        const std::string bytes = in.bytes();
        if (list->itemList == nullptr || list->itemList->isEmpty(list->itemList)) break;
        int which = DC_WHICH_NONE;
        dcListItem* item = list->findListItem(list, static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32), &which);
        if (item != nullptr && !item->done) deliver(run, item, which, hl, ll, bytes);
        break;
      }
      case 2: {
        const uint64_t base = idOf(in.byte());
        const std::u16string hl = in.text(), ll = in.text();
        const std::string bytes = in.bytes();
        dcListItem* item = list->findListItemByBase(list, &base);
        if (item == nullptr)
          item = list->addListItemNQR(list, static_cast<uint32_t>(base), static_cast<uint32_t>(base >> 32));
        if (item != nullptr && !item->done) deliver(run, item, (op & 8) ? DC_WHICH_BASE : DC_WHICH_DELTA, hl, ll, bytes);
        break;
      }
      case 3: {
        const uint64_t id = idOf(in.byte());
        list->setListItemIgnore(list, static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32), 1);
        break;
      }
      case 4: {
        const std::u16string name = in.text();
        list->setListObjReconDir(list, name.c_str());
        break;
      }
      default:
        break;
    }
  }
  // The pairs the end of the request must report: those not ignored, not
  // placed and not reported at their rebuild of which one component came
  // (of one that never came the restore list tells).
  int incomplete = 0;
  bool ignoredHeld = false;  // the clean-up passes ignored items over, their files too
  if (list->itemList != nullptr)
    for (qsListNode* n = list->itemList->getNext(list->itemList, nullptr); n != nullptr;
         n = list->itemList->getNext(list->itemList, n)) {
      const auto* item = static_cast<const dcListItem*>(n->data);
      if (item->done && run.failed.count(item) != 0) qelfuzz::Fail("a pair placed and reported failed");
      ignoredHeld = ignoredHeld || (item->ignore && item->deltaReceived + item->baseReceived != 0);
      incomplete += !item->ignore && !item->done && run.failed.count(item) == 0 &&
                    item->deltaReceived + item->baseReceived == 1;
    }
  dcRestoreCtx ctx;
  ctx.statusCallback = onStatus;
  ctx.user = &run;
  list->cleanUp(&ctx, list);
  list->destroyMemPool(list);
  delete_dcListObj(list);
  if (run.reports != incomplete) qelfuzz::Fail("not every incomplete pair is reported once");
  std::vector<std::string> names;
  walk(drive.outside, "", &names);
  if (!names.empty()) qelfuzz::Fail("a file made through the link out of the destination");
  walk(drive.root, "", &names);
  for (const std::string& n : names) {
    const bool underDest = n == "DEST" || n.compare(0, 5, "DEST/") == 0;
    if (n.compare(0, 8, "~qlntemp") == 0) {
      if (!ignoredHeld) qelfuzz::Fail("a working file or directory is left");
    } else if ((flags & 2) && !underDest) {
      qelfuzz::Fail("a file made outside the destination");
    }
  }
  return 0;
}
