// dirlist [-c] [-r] [-u] PATH: prints the entries of a directory as a walk
// of the client reads them, through the directory scan and the directory
// reading: first each entry as the scan returns it (in the system's order,
// with the scan's code when it is not 0), then the directory list and the
// object list sorted by name, one entry a line: kind, attribute bits, size,
// last write time (UTC), device:inode, link count and name. A missing
// directory shows the scan's end code (121) at once, an unreadable one 106.
//
//   -c  the case-conflict check is on: names that differ only in case are
//       skipped after the first, and the event for the server is printed
//   -r  walk into the directories of the directory list as well
//   -u  unfiltered: names the client cannot represent are listed too
//
// A Linux path is read through drive C:, which stands for "/"; the volume's
// real file-system type decides what is read, as for a backup.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/util/event_collector.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/scan/dir_read.h"
#include "fileio/volume/fs_state.h"
#include "host/utf.h"
#include "tool_usage.h"

namespace {

std::string narrow(const qsChar* s) { return host::toUtf8(s ? std::u16string(s) : u""); }

// Events the reading would send to the server.
class PrintingCollector : public DEventCollector {
 public:
  PrintingCollector() : DEventCollector(nullptr) {}
  int add(int msgNum, const qsChar* a, const qsChar* b, const qsChar* c) override {
    std::printf("  event %d: '%s' '%s' '%s'\n", msgNum, narrow(a).c_str(), narrow(b).c_str(),
                narrow(c).c_str());
    return 0;
  }
};

const char* kindOf(const fioDirEntry* e) {
  const uint16_t t = e->attrib.type;
  if ((t & FIO_ENTRY_TYPE_LOOPED) == FIO_ENTRY_TYPE_LOOPED) return "LOOP";
  if (e->attrib.dep.dwFileAttributes & FILE_ATTR_REPARSE) return "LINK";
  switch (t & ATTRIB_KIND_MASK) {
    case ATTRIB_KIND_DIR: return "DIR ";
    case ATTRIB_KIND_FILE: return "FILE";
    default: return "DEV ";
  }
}

void printEntry(const fioDirEntry* e, int rc) {
  char bits[25];
  fioAttribString(bits, e->attrib.dep.dwFileAttributes);
  // FILETIME to Unix seconds.
  const int64_t secs = static_cast<int64_t>(e->attrib.dep.ftLastWriteTime / 10000000ull) - 11644473600ll;
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  std::printf("  %s %s %12llu %s %llu:%llu %u %s", kindOf(e), bits,
              static_cast<unsigned long long>(e->attrib.fileSize), when,
              static_cast<unsigned long long>(e->device), static_cast<unsigned long long>(e->inode),
              e->linkCount, narrow(e->name).c_str());
  if (rc != 0) std::printf("  [rc %d]", rc);
  if (e->entryFlags & FIO_ENTRY_NOT_ACCESSIBLE) std::printf("  [not accessible]");
  std::printf("\n");
}

struct Options {
  bool recurse = false;
  int unfiltered = 0;
};

int list(const std::u16string& hl, const Options& o, PrintingCollector* collector) {
  fileSpec* spec = fmNewFileSpec(u"C:", hl.c_str(), u"");
  if (spec == nullptr) return RC_NO_MEMORY;
  if (hl.empty()) fmSetRootFlag(spec, 1);
  const int dirPool = mpCreate(64, __FILE__, __LINE__);
  const int objPool = mpCreate(64, __FILE__, __LINE__);
  fioDirEntry* dirs = nullptr;
  fioDirEntry* objs = nullptr;
  fioDirData d = fioWholeDirRequest(spec, dirPool, objPool, &dirs, &objs);
  d.unfiltered = o.unfiltered;
  d.collector = collector;
  d.mode = FIO_READ_LISTS;

  std::printf("C:%s\\\n", narrow(hl.c_str()).c_str());
  int scanRc = RC_FINISHED;
  int rc = fioGetFirstDirEntry(&d, &scanRc);
  int seen = 0;
  for (;;) {
    if (scanRc == RC_FINISHED) {
      if (seen == 0 && rc != 0) std::printf("  scan: the directory cannot be read (rc %d)\n", rc);
      if (seen == 0 && rc == 0) std::printf("  scan: nothing to list (rc 121)\n");
      break;
    }
    ++seen;
    if (scanRc != 0 && d.entry != nullptr) {
      std::printf("  scan: rc %d for '%s'\n", scanRc, narrow(d.entry->name).c_str());
    }
    rc = fioGetNextDirEntry(&d, &scanRc);
  }
  if (rc != 0 && seen != 0) std::printf("  read: rc %d\n", rc);
  std::printf(" directories:\n");
  for (const fioDirEntry* e = dirs; e != nullptr; e = e->next) printEntry(e, 0);
  std::printf(" objects:\n");
  for (const fioDirEntry* e = objs; e != nullptr; e = e->next) printEntry(e, 0);
  if (o.recurse) {
    std::vector<std::u16string> subs;
    for (const fioDirEntry* e = dirs; e != nullptr; e = e->next) {
      if ((e->attrib.dep.dwFileAttributes & FILE_ATTR_REPARSE) == 0) subs.push_back(hl + u"\\" + e->name);
    }
    for (const auto& s : subs) list(s, o, collector);
  }
  mpDestroy(dirPool, __FILE__, __LINE__);
  mpDestroy(objPool, __FILE__, __LINE__);
  fmDeleteFileSpec(spec);
  return rc;
}

}  // namespace

constexpr char kUsage[] =
    "usage: dirlist [-c] [-r] [-u] /ABSOLUTE/PATH\n"
    "Prints a directory's entries as a walk of the client reads them: as\n"
    "the scan returns them, then the directory list and the object list.\n"
    "  -c  check case conflicts: names that differ only in case are skipped\n"
    "      after the first\n"
    "  -r  walk into the directories as well\n"
    "  -u  unfiltered: list names the client cannot represent too\n";

int main(int argc, char** argv) {
  if (toolHelpAsked(argc, argv)) return toolUsage(kUsage, true);
  Options o;
  const char* path = nullptr;
  bool caseCheck = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-c") == 0) {
      caseCheck = true;
    } else if (std::strcmp(argv[i], "-r") == 0) {
      o.recurse = true;
    } else if (std::strcmp(argv[i], "-u") == 0) {
      o.unfiltered = 1;
    } else if (path == nullptr) {
      path = argv[i];
    } else {
      path = nullptr;
      break;
    }
  }
  if (path == nullptr || path[0] != '/') return toolUsage(kUsage, false);
  mpInit();
  fioSetCaseConflictCheck(caseCheck ? 1 : 0);
  std::string rel = path;
  while (!rel.empty() && rel.back() == '/') rel.pop_back();
  std::u16string hl = host::toUtf16(rel);
  for (auto& c : hl) c = c == u'/' ? u'\\' : c;
  PrintingCollector collector;
  return list(hl, o, &collector) == 0 ? 0 : 1;
}
