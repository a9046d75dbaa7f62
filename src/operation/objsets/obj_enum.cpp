/*
 * Walks the entries of an object set and hands out one path per call until RC_FINISHED, listing
 * the directory where an entry has a wildcard or is recursive. Both public scans run through
 * nextName, which keeps its place in the objEnumScan between calls. For a snapshot scan, mapBase
 * replaces the live volume by its snapshot from the volume list, and ExcludeFile maps names back
 * before it matches patterns. The order is objEnumScanBegin, the calls with one and the same set,
 * then objEnumScanEnd, which also frees a listing left half read.
 */
#include "common/nls/msg_numbers.h"
#include "operation/objsets/obj_enum.h"

#include <cstring>
#include <memory>
#include <vector>

#include "common/nls/nl_message.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/fs_name_parts.h"
#include "fileio/names/operand_parse.h"
#include "fileio/ops/ps_file_helpers.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "options/mx_pattern.h"

namespace {

// The longest line of a list file, and the buffer of a non-UNC name.
constexpr size_t kLineMax = 8448;
// Counted in bytes: 16896 bytes are 8448 characters of two bytes, the same number as kLineMax.
constexpr size_t kNonUncBytes = 16896;
constexpr int RC_NO_VOLUME_MATCH = 105;
constexpr int RC_LIST_FILE_IO = 104;
constexpr const char* kNoVolList = "request for alt. volume scan but no volume list passeed.";

std::string u8(const std::u16string& s) { return host::toUtf8(s); }
std::string u8(const qsChar* s) { return s != nullptr ? host::toUtf8(s) : std::string(); }

// Only writes the log line; the caller still has to return the code. The function name is passed
// in because __FILE__ and __LINE__ are those of this helper.
void logFailure(const char* fn, const std::string& text, int rc) {
  trNlLogPrintf(__FILE__, __LINE__, TR_OBJENUM, MSG_FUNCTION_FAILED, fn, text.c_str(), rc, __FILE__, __LINE__);
}

// Null is copied as an empty string, so a null result means only that memory ran out. The
// constructors below depend on that to tell a failure from an absent text.
qsChar* dupText(const qsChar* text) {
  const size_t n = text != nullptr ? std::char_traits<qsChar>::length(text) : 0;
  auto* out = static_cast<qsChar*>(memAlloc((n + 1) * sizeof(qsChar), MEM_SRC_FILE, __LINE__));
  if (out == nullptr) return nullptr;
  if (n != 0) std::memcpy(out, text, n * sizeof(qsChar));
  out[n] = 0;
  return out;
}

void freeText(qsChar* text) {
  if (text != nullptr) memFree(text, MEM_SRC_FILE, __LINE__);
}

// Given to qsListCreate as the element's free function, which makes the set's list the owner of
// its entries. An entry once added must not be freed separately.
void freeEntryData(void* p) { objEnumFreeObjEntry(static_cast<objEnumObjEntry*>(p)); }
void freeCompiled(void* p) {
  if (p != nullptr) memFree(p, MEM_SRC_FILE, __LINE__);
}

bool isEmpty(const qsChar* s) { return s == nullptr || s[0] == 0; }

// Folds only a to z; accented and other letters compare by exact value.
char16_t fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// An empty prefix matches every name, so the volume searches skip pairs with an empty volume
// before they call this.
bool startsWith(const std::u16string& s, const std::u16string& prefix, bool ignoreCase) {
  if (prefix.size() > s.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (ignoreCase ? fold(s[i]) != fold(prefix[i]) : s[i] != prefix[i]) return false;
  return true;
}

bool equalFolded(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && startsWith(a, b, true);
}

// A prefix that ends where a component does: the whole name, a separator
// after it, or a prefix that itself ends in one.
bool atBoundary(const std::u16string& s, size_t length) {
  // length must not exceed s.size(), which a preceding startsWith ensures. For "c:\mnt", the name
  // "c:\mnt\a" passes and "c:\mntx" does not, so a volume is not taken for another whose name
  // merely begins the same way.
  return length == s.size() || s[length] == u'\\' || (length > 0 && s[length - 1] == u'\\');
}

objEnumVolPair* pairOf(qsLinkedList* list, qsListNode* node) {
  return static_cast<objEnumVolPair*>(list->getData(list, node));
}

// The live name of a snapshot path: the pair whose snapshot volume leads
// the path (case kept), its volume followed by the rest.
bool liveName(const std::u16string& path, qsLinkedList* volList, std::u16string* live) {
  // This is the reverse of GetBestVolumeMatch. With the pair "c:" and "snap1", the path
  // "snap1\dir\a.txt" becomes "c:\dir\a.txt". False covers both a missing list and a path under
  // none of the snapshots.
  if (volList == nullptr) return false;
  const objEnumVolPair* best = nullptr;
  for (qsListNode* n = volList->getNext(volList, nullptr); n != nullptr; n = volList->getNext(volList, n)) {
    const objEnumVolPair* p = pairOf(volList, n);
    if (p == nullptr || isEmpty(p->snapVolume)) continue;
    // The longest snapshot name wins, so a snapshot whose name extends another's is preferred; of
    // equal ones the first in the list is kept.
    const std::u16string snap = p->snapVolume;
    if (startsWith(path, snap, false) && atBoundary(path, snap.size()) &&
        (best == nullptr || snap.size() > std::char_traits<qsChar>::length(best->snapVolume)))
      best = p;
  }
  if (best == nullptr) return false;
  *live = std::u16string(best->volume) + path.substr(std::char_traits<qsChar>::length(best->snapVolume));
  return true;
}

// A null pattern counts as having no wildcard.
bool hasWildcard(const qsChar* pattern, bool questionMarkToo) {
  for (const qsChar* p = pattern; p != nullptr && *p != 0; ++p)
    if (*p == u'*' || (questionMarkToo && *p == u'?')) return true;
  return false;
}

// The expanded list's element at the position, or null.
const psDirEntry* expandedAt(objEnumScan* scan) {
  qsLinkedList* l = scan->expanded;
  qsListNode* n = l != nullptr ? l->getAt(l, scan->position) : nullptr;
  return n != nullptr ? static_cast<const psDirEntry*>(l->getData(l, n)) : nullptr;
}

// The list belongs to the scan and is destroyed here, while expandedEntry only points into the
// set's list and is just forgotten. Leaves the scan ready for the next entry; index is the
// caller's to advance.
void dropExpanded(objEnumScan* scan) {
  if (scan->expanded != nullptr) qsListDestroy(scan->expanded);
  scan->expanded = nullptr;
  scan->expanding = 0;
  scan->position = 0;
  scan->expandedEntry = nullptr;
  scan->entryHlLl.clear();
  scan->pendingBase.clear();
}

const objEnumObjEntry* entryAt(objEnumSet* set, int32_t index) {
  qsLinkedList* l = set->objList;
  qsListNode* n = l != nullptr ? l->getAt(l, index) : nullptr;
  return n != nullptr ? static_cast<const objEnumObjEntry*>(l->getData(l, n)) : nullptr;
}

// The local form of a name ("\\host\c$\dir" is "c:\dir"); the name itself
// when it has none.
std::u16string nonUnc(const qsChar* name) {
  if (name == nullptr) return u"";
  std::vector<qsChar> local(kNonUncBytes / sizeof(qsChar), 0);
  int sub = 0, same = 0;
  // Both a success code and a non-empty buffer are needed; otherwise the name is returned
  // unchanged, so a caller never gets an empty result for a name that had text.
  if (psGetNonUncName(name, local.data(), kNonUncBytes, &sub, &same) == 0 && local[0] != 0) return local.data();
  return name;
}

struct fileSpecDeleter {
  void operator()(fileSpec* s) const { fmDeleteFileSpec(s); }
};
using SpecPtr = std::unique_ptr<fileSpec, fileSpecDeleter>;

// Whether the spec names the root of its file space.
bool isRoot(const fileSpec* s) {
  // A lone backslash counts as empty, since that is how the top directory of a file space can
  // appear in either part.
  auto empty = [](const qsChar* t) { return t == nullptr || t[0] == 0 || (t[0] == u'\\' && t[1] == 0); };
  return empty(s->hl) && empty(s->ll);
}

// What the two scans share: the base directory of the entry mapped onto
// the snapshot where the set says so. byName: step 5c looks the file space
// up by name (the copy) instead of by prefix.
struct Mapped {
  // The directory to list or to join with the pattern. It stays the entry's own path when the set
  // does not ask for a snapshot.
  std::u16string base;
  // The live volume of the pair that matched, not the snapshot; empty without a snapshot scan.
  std::u16string volume;
  bool parsed = false;  // through a fileSpec (5c)
  bool root = false;
};

// There are three ways through: no mapping at all, the whole path matched against the volume list,
// or the path parsed and only its file space looked up. Only the last sets parsed and root, which
// nextName needs to decide whether to return the directory itself.
int mapBase(const char* fn, objEnumScan* scan, objEnumSet* set, std::u16string base, bool byName, Mapped* out) {
  out->base = base;
  if (set->altVolScan == 0) return RC_OK;
  if (scan->volList == nullptr) {
    logFailure(fn, kNoVolList, RC_INVALID_PARM);
    return RC_INVALID_PARM;
  }
  // Matches the full path, so a volume mounted in a directory can win over its drive. With the
  // pair "c:\mnt" and "snap7", the base "c:\mnt\db" becomes "snap7\db".
  if (set->bestVolMatch != 0) {
    std::u16string snap, rest;
    const int rc = GetBestVolumeMatch(&out->volume, base.c_str(), scan->volList, &snap, &rest);
    if (rc != RC_OK) {
      logFailure(fn, "GetBestVolumeMatch() for file '" + u8(base) + "' failed.", rc);
      return rc;
    }
    out->base = snap + rest;
    return RC_OK;
  }
  int prc = 0;
  SpecPtr spec(parseBackOperand(base.c_str(), &prc, 1));
  if (spec == nullptr) {
    logFailure(fn, "Cannot allocate memory for filespec", RC_NO_MEMORY);
    return RC_NO_MEMORY;
  }
  std::u16string snap;
  // A local drive's file space is named as its administrative share: the
  // volume list names the drive.
  const std::u16string fsName = nonUnc(spec->fs);
  int rc = RC_OK;
  // Starts out as not found and becomes RC_OK only on an equal name, letter case ignored. The
  // first such pair is taken.
  if (byName) {
    rc = RC_NO_VOLUME_MATCH;
    qsLinkedList* l = scan->volList;
    for (qsListNode* n = l->getNext(l, nullptr); n != nullptr; n = l->getNext(l, n)) {
      const objEnumVolPair* p = pairOf(l, n);
      if (p != nullptr && !isEmpty(p->volume) && equalFolded(p->volume, fsName)) {
        out->volume = p->volume;
        snap = p->snapVolume != nullptr ? p->snapVolume : u"";
        rc = RC_OK;
        break;
      }
    }
  } else {
    std::u16string rest;
    rc = GetBestVolumeMatch(&out->volume, fsName.c_str(), scan->volList, &snap, &rest);
  }
  // A pair without a snapshot volume is as useless here as no pair at all. Both end as
  // RC_INVALID_PARM, whereas the whole-path branch above passes RC_NO_VOLUME_MATCH on.
  if (rc != RC_OK || snap.empty()) {
    logFailure(fn, "Unable to find volume '" + u8(spec->fs) + "' for file '" + u8(base) + "' in snap volume list",
               RC_INVALID_PARM);
    return RC_INVALID_PARM;
  }
  // The snapshot name and the alias switch must be set before the full name is asked for, since
  // that name becomes the base to read from.
  if (fmSetOrigFsName(spec.get(), snap.c_str()) != RC_OK || fmSetUseVolAlias(spec.get(), 1) != RC_OK) {
    logFailure(fn, "Cannot allocate memory for filespec", RC_NO_MEMORY);
    return RC_NO_MEMORY;
  }
  const qsChar* full = fmGetFullName(spec.get());
  if (full == nullptr) return RC_NO_MEMORY;
  // Copied into a string while spec is still alive; spec is destroyed on return.
  out->base = full;
  out->parsed = true;
  out->root = isRoot(spec.get());
  return RC_OK;
}

// The entry's directory without its volume (hl and ll of its parse).
std::u16string hlLlOf(const qsChar* path) {
  // An empty result, here from a failed parse, is not treated as an error: destinationOf then
  // falls back to the last component of the found name.
  int prc = 0;
  SpecPtr spec(parseBackOperand(path, &prc, 1));
  if (spec == nullptr) return u"";
  return std::u16string(spec->hl != nullptr ? spec->hl : u"") + (spec->ll != nullptr ? spec->ll : u"");
}

// The destination of a name taken from the expanded list of an entry with
// an alternate location.
std::u16string destinationOf(const objEnumScan* scan, const std::u16string& found) {
  // The part of the found name below the entry's directory replaces the last component of the
  // alternate location. With directory "\dir", found name "snap1\dir\sub\a.txt" and location
  // "d:\new\x", the rest is "sub\a.txt" and the destination "d:\new\sub\a.txt".
  std::u16string dest = scan->expandedEntry->altLocation;
  std::u16string rest;
  const std::u16string& dir = scan->entryHlLl;
  const size_t at = dir.empty() ? std::u16string::npos : found.find(dir);
  if (at != std::u16string::npos && at + dir.size() < found.size()) {
    rest = found.substr(at + dir.size());
    if (!rest.empty() && rest[0] == u'\\') rest.erase(0, 1);
  }
  // Reached when the directory does not occur in the found name or nothing follows it, as for the
  // directory itself; then only the last component is used.
  if (rest.empty()) {
    const size_t cut = found.rfind(u'\\');
    rest = cut != std::u16string::npos ? found.substr(cut + 1) : found;
  }
  const size_t last = dest.rfind(u'\\');
  dest = (last != std::u16string::npos ? dest.substr(0, last + 1) : std::u16string()) + rest;
  TRACE(TR_OBJENUM, "%s(): destFileName = '%s'\n", "objEnumGetNextDestObj", u8(dest).c_str());
  TRACE(TR_OBJENUM, "%s(): entry->pathName = '%s', HlLlPath = '%s'\n", "objEnumGetNextDestObj",
        u8(scan->expandedEntry->pathName).c_str(), u8(dir).c_str());
  return dest;
}

// The two scans in one: copy selects objEnumGetNextDestObj's behaviour.
int nextName(const char* fn, objEnumScan* scan, objEnumSet* set, std::u16string* name,
             std::u16string* volume, uint8_t* kind, std::u16string* dest) {
  // Each call either continues the listing in progress or takes up entries from scan->index until
  // one gives a name. kind and volume are written when an entry is taken up; further names from
  // the same listing leave them as the caller has them, while dest is cleared on each call. The
  // set's entries must not change during a scan, because expandedEntry points at one of them.
  if (scan == nullptr || set == nullptr || name == nullptr) return RC_INVALID_PARM;
  const bool copy = dest != nullptr;
  if (copy) dest->clear();
  auto excluded = [&](const std::u16string& n, int* rc) {
    // The destination scan does not apply the exclude list. For the other scan a failed check
    // gives false here, so the callers below must look at rc before they use the name.
    if (copy) return false;
    int out = 0;
    *rc = ExcludeFile(n.c_str(), scan->volList, set, &out);
    if (*rc != RC_OK) logFailure(fn, "ExcludeFile() failed for path '" + u8(n) + "'", *rc);
    return out != 0;
  };
  for (;;) {
    // 2. The names of an expanded entry.
    while (scan->expanding != 0) {
      std::u16string candidate;
      // The mapped directory is waiting here when the set has dirOption, the base was parsed and
      // it is not a root. It is returned before its contents and passes the same exclude check,
      // without moving position.
      if (!scan->pendingBase.empty()) {
        candidate.swap(scan->pendingBase);
      } else {
        const psDirEntry* e = expandedAt(scan);
        // The list is used up, or was empty from the start. index moves on only now, because it
        // has to name the current entry for as long as its listing is being returned.
        if (e == nullptr) {
          dropExpanded(scan);
          ++scan->index;
          break;
        }
        // Advanced before the checks, so an excluded name or a failed check is not met again on
        // the next call.
        ++scan->position;
        candidate = e->path;
      }
      int rc = RC_OK;
      if (excluded(candidate, &rc)) {
        TRACE(TR_OBJENUM, "%s(): Skipping excluded file '%s'\n", fn, u8(candidate).c_str());
        continue;
      }
      if (rc != RC_OK) return rc;
      if (copy && !isEmpty(scan->expandedEntry->altLocation)) *dest = destinationOf(scan, candidate);
      *name = candidate;
      TRACE(TR_OBJENUM, "%s(): returning file '%s'\n", fn, u8(candidate).c_str());
      return RC_OK;
    }
    // 3.
    const objEnumObjEntry* entry = entryAt(set, scan->index);
    // Also the end for a set without a list. index stays past the last entry, so further calls
    // give the same answer.
    if (entry == nullptr) return RC_FINISHED;
    if (kind != nullptr) *kind = entry->objKind;
    // 4.
    std::u16string base = entry->pathName != nullptr ? entry->pathName : u"";
    if (!copy && !isEmpty(entry->altLocation)) {
      TRACE(TR_OBJENUM, "%s(): Use alternate location '%s'\n", fn, u8(entry->altLocation).c_str());
      base = entry->altLocation;
    }
    // 5.
    Mapped m;
    // The search by name belongs to the destination scan, the search by prefix to the other one.
    int rc = mapBase(fn, scan, set, base, copy, &m);
    if (rc != RC_OK) {
      ++scan->index;  // the scan goes on with the next entry
      return rc;
    }
    if (volume != nullptr && set->altVolScan != 0) *volume = m.volume;
    const qsChar* pattern = entry->filePattern != nullptr ? entry->filePattern : u"";
    // 6. A plain name.
    if (!hasWildcard(pattern, !copy) && entry->recursive == 0) {
      // Moved on before the exclude check, so that a skipped name and a failed check both leave
      // the scan at the next entry.
      ++scan->index;
      const std::u16string plain = m.base + u"\\" + pattern;
      if (excluded(plain, &rc)) {
        TRACE(TR_OBJENUM, "%s(): Skipping excluded file '%s'\n", fn, u8(plain).c_str());
        continue;
      }
      if (rc != RC_OK) return rc;
      // A single name takes the alternate location whole, as its complete destination; only names
      // from a listing have its last component replaced.
      if (copy && !isEmpty(entry->altLocation)) *dest = entry->altLocation;
      *name = plain;
      return RC_OK;
    }
    // 7. The listing.
    qsLinkedList* list = nullptr;
    rc = psFileEnumEntries(m.base.c_str(), pattern, entry->recursive, &list,
                           set->dirOption != 0 ? (PS_ENUM_FILES | PS_ENUM_DIRS) : PS_ENUM_FILES);
    if (rc != RC_OK) {
      // A failed listing may still have left a list behind, and it has not been handed to the scan
      // yet, so it is freed here.
      if (list != nullptr) qsListDestroy(list);
      logFailure(fn,
                 std::string(copy ? "qsFileEnumEntries" : "psFileEnumEntries") + "() failed for path '" +
                     u8(m.base) + "' file '" + u8(pattern) + "' recursive '" + (entry->recursive ? "Y" : "N") +
                     "'",
                 rc);
      ++scan->index;
      return rc;
    }
    // From here the scan owns the list. The loop goes round and returns its first name, or moves
    // to the next entry when the list is empty.
    scan->expanded = list;
    scan->expanding = 1;
    scan->position = 0;
    scan->expandedEntry = entry;
    if (copy) scan->entryHlLl = hlLlOf(entry->pathName);
    // 8. The directory itself first.
    if (set->dirOption != 0 && m.parsed && !m.root) scan->pendingBase = m.base;
  }
}

}  // namespace

objEnumObjEntry* objEnumNewObjEntry(int32_t recursive, uint8_t kind, const qsChar* path, const qsChar* pattern,
                                    const qsChar* altLocation) {
  // The caller owns the entry until it is added to a set's list. Null texts are stored as empty
  // strings.
  auto* e = static_cast<objEnumObjEntry*>(memAlloc(sizeof(objEnumObjEntry), MEM_SRC_FILE, __LINE__));
  if (e == nullptr) return nullptr;
  e->recursive = recursive;
  e->objKind = kind;
  e->pathName = dupText(path);
  e->filePattern = dupText(pattern);
  e->altLocation = dupText(altLocation);
  e->extra = dupText(u"");
  // Tested only after all four are set, so that the free function finds a copy or null in each
  // field and never an unset pointer.
  if (e->pathName == nullptr || e->filePattern == nullptr || e->altLocation == nullptr || e->extra == nullptr) {
    objEnumFreeObjEntry(e);
    return nullptr;
  }
  return e;
}

void objEnumFreeObjEntry(objEnumObjEntry* e) {
  if (e == nullptr) return;
  freeText(e->pathName);
  freeText(e->filePattern);
  freeText(e->altLocation);
  freeText(e->extra);
  memFree(e, MEM_SRC_FILE, __LINE__);
}

// Both names are copied, so the caller's texts may go away. A null snapshot name is stored as
// empty, which the searches treat as a volume without a snapshot.
objEnumVolPair* objEnumNewVolPair(const qsChar* volume, const qsChar* snapVolume) {
  auto* p = static_cast<objEnumVolPair*>(memAlloc(sizeof(objEnumVolPair), MEM_SRC_FILE, __LINE__));
  if (p == nullptr) return nullptr;
  p->volume = dupText(volume);
  p->snapVolume = dupText(snapVolume);
  if (p->volume == nullptr || p->snapVolume == nullptr) {
    objEnumFreeVolPair(p);
    return nullptr;
  }
  return p;
}

void objEnumFreeVolPair(objEnumVolPair* p) {
  if (p == nullptr) return;
  freeText(p->volume);
  freeText(p->snapVolume);
  memFree(p, MEM_SRC_FILE, __LINE__);
}

objEnumSet* objEnumNewSet(const qsChar* name) {
  auto* s = static_cast<objEnumSet*>(memAlloc(sizeof(objEnumSet), MEM_SRC_FILE, __LINE__));
  if (s == nullptr) return nullptr;
  // Zeroing makes the free function usable on a half-built set and leaves the scan options off.
  // exclList stays null until the first pattern is added.
  std::memset(s, 0, sizeof *s);
  s->name = dupText(name);
  s->objList = qsListCreate(freeEntryData, 0);
  if (s->name == nullptr || s->objList == nullptr) {
    objEnumFreeSetEntry(s);
    return nullptr;
  }
  return s;
}

// Compiles the pattern once, so a scan can match many names against it without compiling again. If
// compiling fails, a newly created empty list stays in the set, which ExcludeFile treats as no
// patterns.
int objEnumAddExclude(objEnumSet* set, const qsChar* pattern) {
  if (set == nullptr || pattern == nullptr) return RC_INVALID_PARM;
  if (set->exclList == nullptr && (set->exclList = qsListCreate(freeCompiled, 0)) == nullptr) return RC_NO_MEMORY;
  mxMatchChars chars{};
  mxSetMatchChars(MX_KIND_LOCAL_WINDOWS, &chars);
  std::u16string text = pattern;
  // Scratch space of the largest compiled size; only the length actually used is copied into the
  // entry.
  std::vector<uint16_t> compiled(MX_COMPILED_MAX / sizeof(uint16_t));
  size_t length = 0;
  const int rc = mxCompile(text.data(), compiled.data(), MX_COMPILED_MAX, &length, chars, MX_MODE_DEFAULT);
  if (rc != RC_OK) return rc;
  // The entry and its compiled words share one block, so a single memFree in freeCompiled releases
  // both.
  auto* x = static_cast<objEnumExclude*>(
      memAlloc(sizeof(objEnumExclude) + length + sizeof(uint16_t), MEM_SRC_FILE, __LINE__));
  if (x == nullptr) return RC_NO_MEMORY;
  std::memcpy(x->words(), compiled.data(), length);
  // Run on the entry's own copy of the words, since the scratch vector is gone when this function
  // returns.
  mxPrepare(x->words(), chars, &x->prepared);
  if (set->exclList->addLast(set->exclList, x) == nullptr) {
    // The list did not take the entry, so it is still owned here.
    memFree(x, MEM_SRC_FILE, __LINE__);
    return RC_NO_MEMORY;
  }
  return RC_OK;
}

void objEnumFreeSetEntry(objEnumSet* s) {
  if (s == nullptr) return;
  freeText(s->name);
  if (s->objList != nullptr) qsListDestroy(s->objList);
  if (s->exclList != nullptr) qsListDestroy(s->exclList);
  memFree(s, MEM_SRC_FILE, __LINE__);
}

// The scan borrows volList: it must outlive the scan, and objEnumScanEnd does not free it. It may
// be null when the set does not use snapshots.
int objEnumScanBegin(objEnumScan** scan, qsLinkedList* volList) {
  TRACE(TR_OBJENUM, "%s(): being object enumeration scan.\n", "objEnumScanBegin");
  if (scan == nullptr) return RC_INVALID_PARM;
  *scan = new (std::nothrow) objEnumScan{};
  if (*scan == nullptr) return RC_NO_MEMORY;
  (*scan)->volList = volList;
  return RC_OK;
}

// The scan holds string members and was made with new, so it must be released with delete, not
// memFree.
void objEnumScanEnd(objEnumScan* scan) {
  if (scan == nullptr) return;
  dropExpanded(scan);
  delete scan;
}

int objEnumGetNextObj(objEnumScan* scan, objEnumSet* set, std::u16string* name, std::u16string* volume,
                      uint8_t* kind) {
  return nextName("objEnumGetNextObj", scan, set, name, volume, kind, nullptr);
}

int objEnumGetNextDestObj(objEnumScan* scan, objEnumSet* set, std::u16string* name, std::u16string* volume,
                          std::u16string* dest) {
  // Needed before the call: a null dest would make nextName behave as objEnumGetNextObj.
  if (dest == nullptr) return RC_INVALID_PARM;
  return nextName("objEnumGetNextDestObj", scan, set, name, volume, nullptr, dest);
}

// Finds the longest volume that leads the path, ignoring case and stopping at component ends. With
// the volumes "c:" and "c:\mnt", the path "C:\mnt\a.txt" matches the second and leaves the
// remainder "\a.txt". The outputs are written only on success.
int GetBestVolumeMatch(std::u16string* volume, const qsChar* path, qsLinkedList* volList,
                       std::u16string* snapVolume, std::u16string* remainder) {
  static const char kFn[] = "GetBestVolumeMatch";
  if (volume == nullptr || path == nullptr || volList == nullptr || snapVolume == nullptr || remainder == nullptr) {
    logFailure(kFn, "Invalid parameter passed", RC_INVALID_PARM);
    return RC_INVALID_PARM;
  }
  const std::u16string p = path;
  const objEnumVolPair* best = nullptr;
  size_t bestLength = 0;
  for (qsListNode* n = volList->getNext(volList, nullptr); n != nullptr; n = volList->getNext(volList, n)) {
    const objEnumVolPair* pair = pairOf(volList, n);
    if (pair == nullptr || isEmpty(pair->volume)) continue;
    const std::u16string v = pair->volume;
    // Strictly longer, so of two equal volumes the first in the list is kept.
    if (v.size() > bestLength && startsWith(p, v, true) && atBoundary(p, v.size())) {
      best = pair;
      bestLength = v.size();
    }
  }
  if (best == nullptr) {
    TRACE(TR_VSS, "%s(): did not find a match\n", kFn);
    return RC_NO_VOLUME_MATCH;
  }
  *volume = best->volume;
  *snapVolume = best->snapVolume != nullptr ? best->snapVolume : u"";
  *remainder = p.substr(bestLength);
  TRACE(TR_VSS, "%s(): Found volume '%s' snapVol '%s' path '%s'\n", kFn, u8(*volume).c_str(),
        u8(*snapVolume).c_str(), u8(p).c_str());
  return RC_OK;
}

// The name is tested in its live, local form: first from the snapshot back to the live volume,
// then from an administrative share to the drive. The path the scan returns is not changed.
int ExcludeFile(const qsChar* path, qsLinkedList* volList, objEnumSet* set, int* excluded) {
  static const char kFn[] = "ExcludeFile";
  if (path == nullptr || set == nullptr || excluded == nullptr) return RC_INVALID_PARM;
  *excluded = 0;
  if (set->exclList == nullptr || set->exclList->isEmpty(set->exclList)) return RC_OK;
  mxMatchChars chars{};
  mxSetMatchChars(MX_KIND_LOCAL_WINDOWS, &chars);
  std::u16string name = path;
  if (set->altVolScan != 0) {
    std::u16string live;
    // In a snapshot scan a path outside the listed snapshots is an error, not a name to be let
    // through.
    if (!liveName(name, volList, &live)) {
      logFailure(kFn, kNoVolList, RC_INVALID_PARM);
      return RC_INVALID_PARM;
    }
    name = live;
  }
  name = nonUnc(name.c_str());
  const size_t length = StrLen(name.c_str());  // up to the terminator the matcher sees
  qsLinkedList* l = set->exclList;
  for (qsListNode* n = l->getNext(l, nullptr); n != nullptr; n = l->getNext(l, n)) {
    const auto* x = static_cast<const objEnumExclude*>(l->getData(l, n));
    if (x != nullptr && mxMatch(x->prepared, name.c_str(), length, chars, 0) == 1) {
      *excluded = 1;
      TRACE(TR_OBJENUM, "%s(): File '%s' excluded from object enumeration.\n", kFn, u8(name).c_str());
      break;
    }
  }
  return RC_OK;
}

// Rewrites a list file in place so that its lines point into the snapshots. With the pair "c:" and
// "snap1", the line "c:\data\a.txt" becomes "snap1\data\a.txt". Without bit 0 in flags the file is
// left alone.
int objEnumAuditFileSub(const qsChar* listFile, uint32_t flags, qsLinkedList* volList) {
  static const char kFn[] = "objEnumAuditFileSub";
  if ((flags & 1u) == 0) return RC_OK;
  if (listFile == nullptr || volList == nullptr) return RC_INVALID_PARM;
  std::string path;
  if (host::clientPathToLinux(listFile, &path) != 0) {
    logFailure(kFn, "Can't open temp file '" + u8(listFile) + "' for read\n", RC_LIST_FILE_IO);
    return RC_LIST_FILE_IO;
  }
  const std::string tmp = path + ".tmp";
  host::FileSystem& fs = host::fileSystem();
  // The original moves aside first, and the new list is written under the old name. The .tmp file
  // is what putBack restores from, so it must stay until the new list is written.
  if (fs.rename(path, tmp, true) != 0) {
    logFailure(kFn, "Can't open temp file '" + tmp + "' for read\n", RC_LIST_FILE_IO);
    return RC_LIST_FILE_IO;
  }
  // On failure the list goes back as it was, and nothing partial stays.
  auto putBack = [&](int rc) {
    fs.remove(path);
    fs.rename(tmp, path, true);
    return rc;
  };
  std::string text;
  if (host::readFile(tmp, &text) != 0) {
    logFailure(kFn, "Can't open temp file '" + tmp + "' for read\n", RC_LIST_FILE_IO);
    return putBack(RC_LIST_FILE_IO);
  }
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // The last line may lack a newline; at then passes the end of the text and the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // Accepts Windows line ends. A line holding only a carriage return becomes empty and is
    // dropped by the next test.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    TRACE(TR_OBJENUM, "%s(): Processing line: %s\n", kFn, line.c_str());
    const std::u16string wide = host::toUtf16(line);
    // Measured in UTF-16 characters after conversion, not in bytes of the file.
    if (wide.size() > kLineMax) {
      logFailure(kFn, "Line too long in '" + path + "'", RC_INVALID_FORMAT);
      return putBack(RC_INVALID_FORMAT);
    }
    std::u16string vol, snap, rest;
    const int rc = GetBestVolumeMatch(&vol, wide.c_str(), volList, &snap, &rest);
    if (rc != RC_OK && rc != RC_NO_VOLUME_MATCH) {
      logFailure(kFn, "GetBestVolumeMatch() for file '" + line + "' failed.", rc);
      return putBack(rc);
    }
    // A line without a usable snapshot is logged and left out, while the rest goes on. The new
    // list can therefore be shorter than the old one, even empty, and the result is still RC_OK.
    if (rc == RC_NO_VOLUME_MATCH || snap.empty()) {
      TRACE(TR_OBJENUM, "%s(): can't find an entry for volume '%s'\n", kFn, line.c_str());
      logFailure(kFn, "No snapshot volume for '" + line + "'; the line is left out", RC_NO_VOLUME_MATCH);
      continue;
    }
    TRACE(TR_OBJENUM, "%s(): Substituting volume '%s'\n", kFn, u8(snap).c_str());
    const std::string entry = u8(snap + rest);
    TRACE(TR_OBJENUM, "%s(): Writing new entry: %s\n", kFn, entry.c_str());
    // Entries are gathered in memory and written in one go after the loop, so an error on a later
    // line leaves no partly written list.
    out += entry + "\n";
  }
  if (host::replaceFileContents(path, out) != 0) {
    logFailure(kFn, "Can't open temp file '" + path + "' for write\n", RC_LIST_FILE_IO);
    return putBack(RC_LIST_FILE_IO);
  }
  fs.remove(tmp);
  return RC_OK;
}
