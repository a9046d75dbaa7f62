// The hard-link mechanism (block type 42) and the recreation of a restored
// file's other names.
#include "fileio/links/hard_links.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/nls/nl_message.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_extras.h"
#include "fileio/links/hard_links_format.h"
#include "fileio/links/restored_links.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/fs_text.h"
#include "fileio/ops/ps_file_helpers.h"
#include "fileio/stream/hl_open.h"
#include "fileio/stream/sdb_vector.h"
#include "fileio/volume/fs_messages.h"
#include "host/beneath_dir.h"
#include "host/error_text.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/win_error.h"
#include "platform/uc_file.h"
#include "platform/win32_rc.h"

// The parked record: the block's version and length, and its entries (the
// bytes from offset 4, the terminator included).
struct fioHardLinkRecord {
  uint16_t version;
  uint16_t length;
  uint8_t* entries;  // tracked allocator
  uint32_t entriesSize;
};

namespace {

struct HardLinksHandle {
  uint32_t magic;
  uint32_t seqNum;
  uint32_t done;
  uint16_t openType;
  std::vector<std::u16string> names;  // backup
  fioHardLinkRecord* record;          // restore
  hlObject* obj;
};

// Handles are numbered for the trace; files are read on several threads.
std::atomic<uint32_t> gSeqCounter{0};


std::string utf8(const std::u16string& s) { return host::toUtf8(s); }

HardLinksHandle* handleOf(void* p) {
  auto* h = static_cast<HardLinksHandle*>(p);
  return h != nullptr && h->magic == HL_LINKS_MAGIC ? h : nullptr;
}

std::vector<std::u16string> namesOf(qsLinkedList* list) {
  std::vector<std::u16string> out;
  if (list == nullptr) return out;
  for (qsListNode* n = list->getNext(list, nullptr); n != nullptr; n = list->getNext(list, n)) {
    const auto* s = static_cast<const qsChar*>(list->getData(list, n));
    if (s != nullptr) out.emplace_back(s);
  }
  return out;
}

}  // namespace

void fioFreeHardLinkRecord(fioHardLinkRecord* record) {
  if (record == nullptr) return;
  if (record->entries != nullptr) MEM_FREE(record->entries);
  MEM_FREE(record);
}

int HardLinksOpen(fileSpec* spec, Attrib* attrib, uint16_t openType, uint64_t* sizeP,
                  void** mechHandleP, void* objHandle) {
  (void)attrib;
  *mechHandleP = nullptr;
  if (sizeP != nullptr) *sizeP = 0;
  TRACEW(TR_FILEOPS, u"%hs(%s): Entry.\n", "HardLinksOpen",
         spec != nullptr && fmGetFullName(spec) ? fmGetFullName(spec) : u"");
  const bool backup = fioIsBackupOpen(openType);
  std::vector<std::u16string> names;
  if (backup) {
    // A file's other names go with each of its names: a restore of them
    // all makes one file again (restored_links.h), and one of them alone
    // still gets the whole file.
    if (spec != nullptr && spec->nameList == nullptr) {
      const int rc = psIsHardLink(spec, nullptr);
      if (rc == RC_NO_MEMORY) return rc;
      if (rc != RC_OK) {
        // The file itself still goes: without its other names.
        TRACE(TR_FILEOPS, "HardLinksOpen(): the other names not found, rc=%d\n", rc);
        return RC_OK;
      }
    }
    names = namesOf(spec != nullptr ? spec->nameList : nullptr);
    if (names.empty()) return RC_OK;  // a file with one name: no block
  }
  auto* h = new (std::nothrow) HardLinksHandle{HL_LINKS_MAGIC, ++gSeqCounter, 0, openType,
                                               std::move(names), nullptr,
                                               static_cast<hlObject*>(objHandle)};
  if (h == nullptr) return RC_NO_MEMORY;
  if (backup && sizeP != nullptr) *sizeP = hlBlockSize(h->names);
  TRACE(TR_FILEOPS, "%s(): Opening '%s' to %s hard link Data, seqNum: %ld.%ld\n", "HardLinksOpen",
        "", backup ? "read" : "write", static_cast<long>(h->obj ? h->obj->seqNum : 0),
        static_cast<long>(h->seqNum));
  *mechHandleP = h;
  return RC_OK;
}

int HardLinksRead(void* mech, uint8_t* buffer, uint32_t len, uint32_t* gotP) {
  *gotP = 0;
  if (mech == nullptr) return RC_OK;
  HardLinksHandle* h = handleOf(mech);
  if (h == nullptr) return RC_BAD_HANDLE;
  if (!fioIsBackupOpen(h->openType)) return RC_ACCESS_DENIED;
  if (h->done) return RC_FINISHED;
  const uint64_t size = hlBlockSize(h->names);
  if (size > len) return RC_BUFFER_TOO_SMALL;
  hlPutBlock(buffer, h->names);
  for (const std::u16string& n : h->names) {
    TRACEW(TR_FILEOPS, u"HardLinksRead(): size=%d name='%s'\n", static_cast<int>(n.size()),
           n.c_str());
  }
  *gotP = static_cast<uint32_t>(size);
  TRACE(TR_FILEOPS, "%s(): written <%d>, bytesReadP <%d>\n", "HardLinksRead",
        static_cast<int>(size), static_cast<int>(*gotP));
  h->done = 1;
  return RC_FINISHED;
}

int HardLinksWrite(void* mech, const uint8_t* buffer, uint32_t len, uint32_t* doneP) {
  *doneP = 0;
  if (mech == nullptr) {
    *doneP = len;
    return RC_OK;
  }
  HardLinksHandle* h = handleOf(mech);
  if (h == nullptr) return RC_BAD_HANDLE;
  if (fioIsBackupOpen(h->openType)) return RC_ACCESS_DENIED;
  if (len < HL_BLOCK_HEADER_SIZE) return RC_BAD_VERSION;
  if (TR_SDB) {
    TRACE(TR_SDB, "%s(): Dump of write buffer for '%s':\n", "HardLinksWrite", "");
    trPrintfRaw("%u bytes\n", static_cast<unsigned>(len));
  }
  auto* record = static_cast<fioHardLinkRecord*>(MEM_CALLOC(1, sizeof(fioHardLinkRecord)));
  if (record == nullptr) return RC_NO_MEMORY;
  record->version = getU16LE(buffer);
  record->length = getU16LE(buffer + 2);
  record->entriesSize = len - static_cast<uint32_t>(HL_BLOCK_HEADER_SIZE);
  if (record->entriesSize > 0) {
    record->entries = static_cast<uint8_t*>(MEM_ALLOC(record->entriesSize));
    if (record->entries == nullptr) {
      MEM_FREE(record);
      return RC_NO_MEMORY;
    }
    std::memcpy(record->entries, buffer + HL_BLOCK_HEADER_SIZE, record->entriesSize);
  }
  if (h->record != nullptr && (h->obj == nullptr || h->obj->hardLinks != h->record)) {
    fioFreeHardLinkRecord(h->record);
  }
  h->record = record;
  if (h->obj != nullptr) {
    if (h->obj->hardLinks != nullptr && h->obj->hardLinks != record) {
      fioFreeHardLinkRecord(h->obj->hardLinks);
    }
    h->obj->hardLinks = record;
  }
  TRACE(TR_FILEOPS, "%s(): Extracted a %d byte from hard links SDB\n", "HardLinksWrite",
        static_cast<int>(len));
  *doneP = len;
  return RC_OK;
}

int HardLinksClose(void* mech) {
  if (mech == nullptr) return RC_OK;
  HardLinksHandle* h = handleOf(mech);
  if (h == nullptr) return RC_BAD_HANDLE;
  TRACE(TR_FILEOPS, "%s(): Closing seqNum: %ld.%ld\n", "HardLinksClose",
        static_cast<long>(h->obj ? h->obj->seqNum : 0), static_cast<long>(h->seqNum));
  if (h->record != nullptr && h->obj != nullptr && h->obj->hardLinks == h->record) {
    TRACE(TR_FILEOPS, "%s(): Hard links Information Write Pending.\n", "HardLinksClose");
  } else {
    fioFreeHardLinkRecord(h->record);
  }
  h->magic = 0;
  delete h;
  return RC_OK;
}

// ---- Recreating the links ----

namespace {

const char kFn[] = "CreateFileHardLinks";

std::vector<std::u16string> split(const std::u16string& s) {
  std::vector<std::u16string> out;
  size_t at = 0;
  while (at <= s.size()) {
    size_t next = s.find(u'\\', at);
    if (next == std::u16string::npos) next = s.size();
    out.push_back(s.substr(at, next - at));
    at = next + 1;
  }
  return out;
}

std::u16string join(const std::vector<std::u16string>& parts, size_t from, size_t to) {
  std::u16string out;
  for (size_t i = from; i < to; ++i) out += u"\\" + parts[i];
  return out;
}

// The volume part of a full name: "X:" or "\\server\share"; "" for another form.
std::u16string volumeOf(const std::u16string& name) {
  if (fsText::isDrivePath(name)) return name.substr(0, 2);
  if (fsText::isUncPath(name)) {
    size_t server = name.find(u'\\', 2);
    if (server == std::u16string::npos) return u"";
    size_t share = name.find(u'\\', server + 1);
    return share == std::u16string::npos ? u"" : name.substr(0, share);
  }
  return u"";
}

// A name below a volume's root: "\" and components that are neither empty,
// "." nor "..", without the other delimiter or a drive colon.
bool safeRelative(const std::u16string& rel) {
  if (rel.size() < 2 || rel[0] != u'\\') return false;
  const std::vector<std::u16string> parts = split(rel.substr(1));
  for (const std::u16string& p : parts) {
    if (p.empty() || p == u"." || p == u"..") return false;
    for (char16_t c : p) {
      if (c == u'/' || c == u':' || c == 0) return false;
    }
  }
  return true;
}

// Where the links of a file go: "from" is the part of the original names
// that the restore replaced by "to" (a full name). In place: from "" and
// to the volume.
struct Destination {
  std::vector<std::u16string> from;  // components below the original volume
  std::u16string to;
  // The full name of a link entry, or "" when it lies outside.
  std::u16string place(const std::u16string& entry) const {
    if (!safeRelative(entry)) return u"";
    const std::vector<std::u16string> parts = split(entry.substr(1));
    if (parts.size() <= from.size()) return u"";
    for (size_t i = 0; i < from.size(); ++i) {
      if (!fsText::equalNoCase(parts[i], from[i])) return u"";
    }
    return to + join(parts, from.size(), parts.size());
  }
};

// The destination of a file backed up as target and restored as restored.
bool destinationOf(const std::u16string& target, const std::u16string& restored, bool elsewhere,
                   Destination* d) {
  const std::u16string tv = volumeOf(target), rv = volumeOf(restored);
  if (tv.empty() || rv.empty()) return false;
  if (!elsewhere) {
    d->from.clear();
    d->to = rv;
    return true;
  }
  const std::u16string origRel = target.substr(tv.size()), restRel = restored.substr(rv.size());
  if (!safeRelative(origRel) || !safeRelative(restRel)) return false;
  const std::vector<std::u16string> o = split(origRel.substr(1)), r = split(restRel.substr(1));
  // The file itself always corresponds; then its directories, from the
  // end, as long as their names agree.
  size_t k = 1;
  while (k < o.size() && k < r.size() &&
         fsText::equalNoCase(o[o.size() - 1 - k], r[r.size() - 1 - k])) {
    ++k;
  }
  d->from.assign(o.begin(), o.end() - static_cast<std::ptrdiff_t>(k));
  d->to = rv + join(r, 0, r.size() - k);
  return true;
}

uint32_t linuxPath(const std::u16string& name, std::string* path) {
  return ucLinuxPath(name.c_str(), path);
}

void reportLink(const std::u16string& link, uint32_t err) {
  const std::string name = utf8(link), text = utf8(host::win32ErrorText(err));
  char* message = nullptr;
  nlLogMessage(&message, MSG_FS_HARD_LINK_FAILED, name.c_str(), static_cast<int>(err),
               text.c_str());
  TRACE(TR_FILEOPS, "%s: hard link '%s' not created, error %d.\n", kFn, name.c_str(),
        static_cast<int>(err));
  nlFree(message);
}

// The link's directory, opened beneath the destination without following
// a link below it; the missing directories are made. 0 with *dir and the
// link's own name; 106 for a link (or another object) on the way; the code
// of a failure to make one.
int openLinkDirectory(const std::string& root, const std::string& linkPath,
                      std::unique_ptr<host::BeneathDir>* dir, std::string* name) {
  std::string base = root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const size_t slash = linkPath.find_last_of('/');
  if (linkPath.compare(0, base.size(), base) != 0 || slash < base.size()) return RC_ACCESS_DENIED;
  *name = linkPath.substr(slash + 1);
  if (uint32_t err = host::fileSystem().openBeneath(base, "", dir)) {
    return TransWin32RC(err, u"CreateFileHardLinks", 0);
  }
  size_t at = base == "/" ? 1 : base.size() + 1;
  while (at <= slash) {
    size_t end = linkPath.find('/', at);
    const std::string part = linkPath.substr(at, end - at);
    at = end + 1;
    if (part.empty()) continue;
    std::unique_ptr<host::BeneathDir> sub;
    uint32_t err = (*dir)->openSubdir(part, &sub);
    if (err == host::kErrPathNotFound) {
      TRACE(TR_FILEOPS, "%s(): create directory '%s' for the link.\n", kFn, part.c_str());
      err = (*dir)->makeDir(part, 0777);
      if (err == 0 || err == host::kErrAlreadyExists) err = (*dir)->openSubdir(part, &sub);
      if (err != 0 && err != host::kErrCantResolveFilename && err != host::kErrDirectory) {
        int rc = TransWin32RC(err, u"CreateFileHardLinks(): CreateDirectory", 0);
        char text[64];
        std::snprintf(text, sizeof text, "%s(): fioBuildPath() failed rc=%d for '", kFn, rc);
        FS_LOG_FAILURE(kFn, std::string(text) + linkPath.substr(0, slash) + "'", rc);
        return rc;
      }
    }
    if (err == host::kErrCantResolveFilename || err == host::kErrDirectory) {
      TRACE(TR_FILEOPS, "%s(): '%s' is no directory, link refused.\n", kFn, part.c_str());
      return RC_ACCESS_DENIED;
    }
    if (err != 0) return TransWin32RC(err, u"CreateFileHardLinks", 0);
    *dir = std::move(sub);
  }
  return RC_OK;
}

// name (in dir) made a link to target in one step: a link made beside it,
// renamed over it. 0 or the system error, with name as it was.
uint32_t relink(host::BeneathDir* dir, const host::EntryPin& target, const std::string& name) {
  static std::atomic<uint32_t> count{0};
  const std::string beside = "." + name + ".qelrst" + std::to_string(getpid()) + "_h" + std::to_string(++count);
  uint32_t err = dir->linkEntry(target, beside);
  if (err == 0) err = dir->renameEntry(beside, name, true);
  if (err != 0) (void)dir->removeEntry(beside);
  return err;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return host::fileSystem().lstat(a, &sa) == 0 && host::fileSystem().lstat(b, &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

int CreateTempHardLink(const qsChar* linkName, const qsChar* targetName) {
  static const char kTemp[] = "CreateTempHardLink";
  if (linkName == nullptr || targetName == nullptr) return RC_INVALID_PARM;
  std::string link, target;
  uint32_t err = ucLinuxPath(linkName, &link);
  if (err == 0) err = ucLinuxPath(targetName, &target);
  TRACEW(TR_FILEOPS, u"%hs(): Create temp link '%s'\n to '%s'\n", kTemp, linkName, targetName);
  if (err == 0) err = host::fileSystem().link(target, link);
  if (err == host::kErrAlreadyExists && sameFile(link, target)) return RC_OK;
  if (err != 0) {
    char text[96];
    std::snprintf(text, sizeof text, "%s(): Create hard link failed rc=%d for '", kTemp,
                  static_cast<int>(err));
    int rc = TransWin32RC(err, u"CreateTempHardLink(): CreateHardLink", 0);
    FS_LOG_FAILURE(kTemp, std::string(text) + utf8(linkName) + "'", rc);
    return rc;
  }
  return RC_OK;
}

namespace {

// What a walk over the record's names did: the restored file and each
// name placed beneath the destination, whether it was made a link.
struct PlacedLinks {
  std::string file;
  struct stat st {};
  std::vector<fioGroupName> names;
};

// deferHeld: a name another object holds is noted for the end of the
// restore (fioReportHeldLinks) instead of reported at once.
int makeLinks(const qsChar* restoredName, const fioHardLinkRecord* record, PlacedLinks* placed,
              bool deferHeld) {
  std::vector<std::u16string> names;
  const int parsed = hlParseEntries(record->entries, record->entriesSize, &names);
  if (parsed != 0) {
    TRLOG(TR_FILEOPS, "%s(): The hard-link block is damaged after %d names.\n", kFn,
          static_cast<int>(names.size()));
  }
  if (names.empty()) {
    TRACE(TR_FILEOPS, "%s(): Done with the names\n", kFn);
    return parsed;
  }
  const std::u16string original = names[0];
  const std::u16string restored = restoredName != nullptr ? restoredName : original;
  const bool elsewhere = !fsText::equalNoCase(restored, original);
  Destination d;
  if (!destinationOf(original, restored, elsewhere, &d)) {
    TRACEW(TR_FILEOPS, u"%hs(): no destination for '%s' restored as '%s'\n", kFn,
           original.c_str(), restored.c_str());
    reportLink(original, host::kErrInvalidName);
    return parsed;
  }
  std::string targetPath, rootPath;
  if (uint32_t err = linuxPath(restored, &targetPath)) return TransWin32RC(err, u"CreateFileHardLinks", 0);
  if (uint32_t err = linuxPath(d.to + u"\\", &rootPath)) return TransWin32RC(err, u"CreateFileHardLinks", 0);
  // The restored file, held by a descriptor reached beneath the
  // destination: every link is made to that very file.
  std::unique_ptr<host::BeneathDir> targetDir;
  std::string targetName;
  host::EntryPin target;
  struct stat targetSt {};
  if (int rc = openLinkDirectory(rootPath, targetPath, &targetDir, &targetName)) {
    TRACEW(TR_FILEOPS, u"%hs(): the restored file '%s' is not reached beneath '%s'.\n", kFn,
           restored.c_str(), d.to.c_str());
    reportLink(restored, host::kErrAccessDenied);
    return rc == RC_ACCESS_DENIED ? parsed : rc;
  }
  if (uint32_t err = targetDir->statEntry(targetName, &targetSt)) {
    return TransWin32RC(err, u"CreateFileHardLinks", 0);
  }
  // The original's own name, where it lies beneath the destination: the
  // restored file may still have a temporary name that takes this one.
  const std::u16string ownPlace = d.place(original.substr(volumeOf(original).size()));
  placed->file = targetPath;
  placed->st = targetSt;
  if (uint32_t err = targetDir->pinEntry(targetName, &target)) {
    return TransWin32RC(err, u"CreateFileHardLinks", 0);
  }

  int result = RC_OK;
  for (size_t i = 1; i < names.size() && result == RC_OK; ++i) {
    TRACEW(TR_FILEOPS, u"%hs(): curName='%s'\n", kFn, names[i].c_str());
    const std::u16string link = d.place(names[i]);
    if (link.empty()) {
      TRACEW(TR_FILEOPS, u"%hs(): '%s' lies outside the destination '%s', refused.\n", kFn,
             names[i].c_str(), d.to.c_str());
      reportLink(names[i], host::kErrInvalidName);
      continue;
    }
    TRACEW(TR_FILEOPS, u"%hs(): tempBuff=%s\n origName=%s\n", kFn, link.c_str(), restored.c_str());
    if (fsText::equalNoCase(link, restored) || fsText::equalNoCase(link, ownPlace)) {
      TRACE(TR_FILEOPS, "%s(): same names - skip create link\n", kFn);
      continue;
    }
    std::string linkPath;
    if (uint32_t err = linuxPath(link, &linkPath)) {
      reportLink(link, err);
      continue;
    }
    std::unique_ptr<host::BeneathDir> dir;
    std::string name;
    if (int rc = openLinkDirectory(rootPath, linkPath, &dir, &name)) {
      if (rc == RC_ACCESS_DENIED) {
        reportLink(link, host::kErrAccessDenied);
        continue;
      }
      result = rc;
      break;
    }
    struct stat st {};
    uint32_t err = 0;
    if (dir->statEntry(name, &st) == 0) {
      if (st.st_dev == targetSt.st_dev && st.st_ino == targetSt.st_ino) {  // already this link
        placed->names.push_back({linkPath, true, {}});
        continue;
      }
      if (!fioIsRestoreMadeLink(linkPath)) {
        // Another object holds the name: it is not this restore's to
        // remove. The name's own object, when the restore holds it, follows
        // the replace mode and becomes one more name of this file: only a
        // name that is not the file at the end of the restore is told.
        TRACEW(TR_FILEOPS, u"%hs: file '%s' exists, the link is not made.\n", kFn, link.c_str());
        if (!deferHeld) reportLink(link, host::kErrAlreadyExists);
        placed->names.push_back({linkPath, false, deferHeld ? link : std::u16string()});
        continue;
      }
      // A link this restore made to an earlier copy of the file (the file
      // restored again, a batch sent again): it becomes one to this copy.
      TRACEW(TR_FILEOPS, u"%hs: '%s' is this restore's link to an earlier copy, made again.\n", kFn,
             link.c_str());
      err = relink(dir.get(), target, name);
    } else {
      err = dir->linkEntry(target, name);
    }
    placed->names.push_back({linkPath, err == 0, {}});
    // A link that cannot be made (another file system, too many links) is
    // reported and the others go on, elsewhere as in place: the file itself
    // is restored, and its other names that travel as objects of their own
    // come as copies.
    if (err != 0 && elsewhere) {
      char text[96];
      std::snprintf(text, sizeof text, "CreateTempHardLink(): Create hard link failed rc=%d for '",
                    static_cast<int>(err));
      int rc = TransWin32RC(err, u"CreateTempHardLink(): CreateHardLink", 0);
      FS_LOG_FAILURE("CreateTempHardLink", std::string(text) + utf8(link) + "'", rc);
      reportLink(link, err);
    } else if (err != 0) {
      TRACE(TR_FILEOPS, "%s: CreateTempHardLink failed,rc = %d.\n", kFn, static_cast<int>(err));
      reportLink(link, err);
    } else {
      TRACE(TR_FILEOPS, "%s: CreateTempHardLink succeeded.\n", kFn);
    }
  }
  if (result == RC_OK) result = parsed;
  TRACE(TR_FILEOPS, "%s(): Exit rc=%d.\n", kFn, result);
  return result;
}

}  // namespace

int CreateFileHardLinks(const qsChar* restoredName, const fioHardLinkRecord* record) {
  if (record == nullptr) return RC_OK;
  PlacedLinks placed;
  return makeLinks(restoredName, record, &placed, false);
}

int fioCreateParkedHardLinks(fileSpec* spec, fioHardLinkRecord* record, const Attrib* restored) {
  if (record == nullptr) return RC_OK;
  const qsChar* name = spec != nullptr ? fmGetAccessFullName(spec) : nullptr;
  if (spec != nullptr && name == nullptr) return RC_NO_MEMORY;
  PlacedLinks placed;
  const int rc = makeLinks(name, record, &placed, restored != nullptr);
  // The names, made links or not, are noted: an object restored later
  // under one of them is given to this file (restored_links.h).
  if (restored != nullptr && !placed.file.empty()) {
    fioNoteRestoredLinks(placed.file, static_cast<uint64_t>(placed.st.st_dev),
                         static_cast<uint64_t>(placed.st.st_ino), restored->fileSize,
                         restored->dep.ftLastWriteTime, placed.names);
  }
  return rc;
}

void fioReportHeldLinks() {
  std::vector<std::u16string> held;
  fioHeldLinkNames(&held);
  for (const std::u16string& link : held) reportLink(link, host::kErrAlreadyExists);
}
