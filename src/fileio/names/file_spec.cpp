/*
 * Keeps a file's name as the parts fs, hl and ll, with volume, server, drive letter and delimiters
 * beside them, and joins these into full, path and access names. The strings live in the record's
 * memory pool: a setter stores a new copy and leaves the old one there until the whole pool is
 * destroyed. The full and path names are cached behind valid flags, which the setters of fs, hl
 * and ll drop, so the next getter call builds the name again. While bUseVolAlias is set, the
 * access getters build from the alias fields and the plain getters from fs. The record has no lock
 * of its own.
 */
#include "fileio/names/file_spec.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "common/nls/msg_numbers.h"
#include "common/nls/nl_message.h"
#include "common/string/char_funcs.h"
#include "common/string/mb_convert.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/names/fs_name_parts.h"
#include "fileio/volume/fs_stat.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/drive_names.h"

namespace {

// Registrations are merged into this one table; the atomic pointer below is either null or its
// address, so one load tells whether services are registered.
fmSysObjServices gOwnedSysObj{};
std::atomic<const fmSysObjServices*> gSysObjServices{nullptr};

// Stands in for a null string wherever text is compared or joined, which saves the callers a null
// branch.
const qsChar kEmpty[1] = {0};

bool isEmpty(const qsChar* s) { return s == nullptr || s[0] == 0; }

// A copy in the pool ("" for null); null when the pool is exhausted.
qsChar* dup(int pool, const qsChar* s) { return mpStrDup(pool, s ? s : kEmpty); }

// A copy in the pool that keeps null as null.
bool dupKeepNull(int pool, const qsChar* s, qsChar** out) {
  // An absent string counts as success, so a false result means just one thing: the pool is
  // exhausted.
  if (s == nullptr) {
    *out = nullptr;
    return true;
  }
  *out = mpStrDup(pool, s);
  return *out != nullptr;
}

// Drops the three cached names by their flags alone. The old cache strings stay in the pool
// unchanged, so a pointer a caller fetched earlier still reads the old text until the pool is
// destroyed.
void clearCaches(fileSpec* spec) {
  spec->fullNameValid = 0;
  spec->pathNameValid = 0;
  spec->extNameValid = 0;
}

// For a change of ll. The path name is built without ll, so pathNameValid may stay up.
void clearFullCaches(fileSpec* spec) {
  spec->fullNameValid = 0;
  spec->extNameValid = 0;
}

// Zeroes a pool string in place (never the shared empty string).
void wipe(qsChar* s) {
  if (isEmpty(s)) return;
  // Volatile keeps the compiler from dropping these stores as dead when the memory is released
  // right afterwards.
  volatile qsChar* p = s;
  while (*p) *p++ = 0;
}

// Stores a copy of value in *field. limit: refuse names longer than the
// setters' buffer (the field keeps its old value).
int setString(fileSpec* spec, qsChar** field, const qsChar* value, bool limit) {
  if (spec == nullptr) return RC_INVALID_PARM;
  // Counts characters without the terminator, so a name of exactly FM_MAX_NAME_CHARS still passes.
  if (limit && value != nullptr && StrLen(value) > FM_MAX_NAME_CHARS) return RC_NAME_TOO_LONG;
  // The copy is made before the field changes: an exhausted pool leaves the old value in force,
  // and value may even be the field's own string.
  qsChar* copy = dup(spec->memPool, value);
  if (copy == nullptr) return RC_NO_MEMORY;
  *field = copy;
  return RC_OK;
}

// Multibyte text as wide; false when it is not valid multibyte text.
bool widen(const char* s, std::u16string* out) {
  out->clear();
  // Null is valid and gives empty text; the constructors and setters for multibyte names rely on
  // that.
  if (s == nullptr) return true;
  // The first call, without a buffer, measures the text. The count leaves out the terminator, so
  // the buffer gets one character more for the second call, and the last resize cuts it off again.
  long n = qstr::MbToWide(nullptr, s, 0);
  if (n < 0) return false;
  out->assign(static_cast<size_t>(n) + 1, u'\0');
  if (qstr::MbToWide(out->data(), s, out->size()) < 0) return false;
  out->resize(static_cast<size_t>(n));
  return true;
}

// A copy of s without a trailing ':' (drop true).
std::u16string withoutTrailingColon(const qsChar* s, bool drop) {
  std::u16string v = s ? s : u"";
  // One colon goes at most: "C:" becomes "C", and "C::" becomes "C:".
  if (drop && !v.empty() && v.back() == u':') v.pop_back();
  return v;
}

// Builds a pool string from text; null when the pool is exhausted.
qsChar* poolText(int pool, const std::u16string& text) { return mpStrDup(pool, text.c_str()); }

bool startsWith(const qsChar* s, const qsChar* prefix) {
  size_t n = StrLen(prefix);
  // The length is tested first so that memcmp cannot read past the end of a shorter s.
  return StrLen(s) >= n && std::memcmp(s, prefix, n * sizeof(qsChar)) == 0;
}

// Whether the character at i of s is escaped.
bool escapedAt(const qsChar* s, size_t i, qsChar escape) {
  // An escape of 0 turns escaping off. Otherwise up to two characters before i decide: in a\.b the
  // dot is escaped, while in a\\.b the backslash is itself escaped and the dot is a real
  // delimiter.
  if (escape == 0 || i == 0 || s[i - 1] != escape) return false;
  return i < 2 || s[i - 2] != escape;
}

// Component reversal of a dotted name: from the end, each unescaped '.'
// and the text behind it moves to the output. A head that does not begin
// with '.' is dropped.
std::u16string reverseComponents(const std::u16string& name, qsChar delim, qsChar escape) {
  // Worked through: ".a.b.c" yields ".c", then ".b", then ".a", together ".c.b.a". From "a.b.c"
  // comes ".c.b", because no delimiter stands before the "a". Reversing a name that begins with a
  // delimiter twice gives the name back.
  std::u16string out;
  size_t end = name.size();
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] == delim && !escapedAt(name.c_str(), i, escape)) {
      out.append(name, i, end - i);
      end = i;
    }
  }
  return out;
}

// The prefix of a full name (step 3 of the builder) with the given file
// space, volume and drive letter.
std::u16string fullPrefix(const fileSpec* spec, bool needed, const qsChar* fs,
                          const qsChar* volume, qsChar driveLetter) {
  // With the alias in use the fs passed in is the prefix as it stands; neither the volume nor the
  // drive letter is looked at.
  if (spec->bUseVolAlias) return fs ? fs : u"";
  if (!needed) return fs ? fs : u"";
  // A mount point is tested before the drive letter, so its volume wins even when bLocalFs is set
  // as well.
  if (spec->bMountPoint && !isEmpty(volume)) {
    std::u16string v = volume;
    // The second character is forced to a colon and the rest kept: a volume "C$" gives "C:", and
    // "C$\mnt" gives "C:\mnt".
    if (v.size() >= 2) v[1] = u':';
    return v;
  }
  // A local file system is named by its drive: letter D gives "D:" whatever fs holds.
  if (spec->bLocalFs && driveLetter != 0) {
    std::u16string d;
    d.push_back(driveLetter);
    d.push_back(u':');
    return d;
  }
  return fs ? fs : u"";
}

// Whether a full name over fs begins with a prefix at all (a '/' file
// space with an absolute hl has none).
bool fullPrefixNeeded(const fileSpec* spec, const qsChar* fs) {
  const qsChar* hl = spec->hl ? spec->hl : kEmpty;
  const qsChar* ll = spec->ll ? spec->ll : kEmpty;
  // With "/" as delimiter, fs "/" and hl "/usr" need no prefix. An empty hl does, even when ll is
  // "/a", and so does an fs other than "/".
  return StrCmp(fs ? fs : kEmpty, spec->dirDelimStr) != 0 ||
         !startsWith(hl, spec->dirDelimStr) || (isEmpty(hl) && isEmpty(ll));
}

// The full name of spec with the given access names.
std::u16string buildFullName(const fileSpec* spec, const qsChar* fs, const qsChar* volume,
                             qsChar driveLetter, bool appendStarHl) {
  const qsChar* hl = spec->hl ? spec->hl : kEmpty;
  const qsChar* ll = spec->ll ? spec->ll : kEmpty;
  const bool needed = fullPrefixNeeded(spec, fs);
  std::u16string prefix = fullPrefix(spec, needed, fs, volume, driveLetter);
  std::u16string out;
  // A prefix that is just the delimiter is left out, since hl and ll bring their own: fs "/", hl
  // "/usr" and ll "/a" give "/usr/a" and not "//usr/a".
  if (prefix != spec->dirDelimStr) {
    out = prefix;
    // An hl of "*" is skipped when an ll follows: prefix "D:", hl "*" and ll "\a" give "D:\a". The
    // access name passes appendStarHl and keeps the star.
    if (appendStarHl || !(StrCmp(hl, u"*") == 0 && !isEmpty(ll))) out += hl;
    out += ll;
  } else {
    out = isEmpty(hl) ? std::u16string(ll) : std::u16string(hl) + ll;
  }
  if (spec->nameType == FM_NAMETYPE_DOTTED) {
    // The joined name is reversed as a whole, prefix included, so text in front of its first
    // unescaped dot does not reach the result.
    out = reverseComponents(out, u'.', spec->bEscapedDelims ? spec->escapeChar : 0);
  }
  return out;
}

// Joins everything but ll. The order of the branches matters: the file-system and NDS forms put
// the server in front for the access form too, and just the cases after them take fs unchanged
// there. For a file system, server "SRV", fs "VOL:" and hl "\dir" with backslash delimiters give
// "SRV\VOL:\dir".
std::u16string buildPathName(const fileSpec* spec, const qsChar* fs, const qsChar* volume,
                             qsChar driveLetter, bool accessForm) {
  const qsChar* hl = spec->hl ? spec->hl : kEmpty;
  bool needed = StrCmp(fs ? fs : kEmpty, spec->dirDelimStr) != 0 ||
                !startsWith(hl, spec->dirDelimStr) || isEmpty(hl);
  std::u16string text;
  const qsChar* server = spec->serverName ? spec->serverName : kEmpty;
  if (spec->bUseVolAlias && !accessForm) {
    text = fs ? fs : u"";
  } else if (spec->tsaType == FM_TSA_FILESYSTEM) {
    text = std::u16string(server) + spec->serverDelimStr;
    if (needed && fs) text += fs;
  } else if (spec->tsaType == FM_TSA_NDS) {
    text = std::u16string(server) + spec->serverDelimStr + u"NDS:";
  } else if (spec->tsaType == FM_TSA_SERVER_INFO && !accessForm) {
    text = std::u16string(server) + spec->serverDelimStr + u"SERVER SPECIFIC INFO:";
  } else if (accessForm) {
    text = fs ? fs : u"";
  } else {
    text = fullPrefix(spec, needed, fs, volume, driveLetter);
  }
  // A text that is nothing but the delimiter gives way to a non-empty hl, which avoids a doubled
  // delimiter. With an empty hl it stays, so the root still has a path name.
  if (text != spec->dirDelimStr) {
    text += hl;
  } else if (!isEmpty(hl)) {
    text = hl;
  }
  return text;
}

// Each delimiter is held as a character and as a string. The name builders compare and join the
// strings, so code that changes a character has to refresh its string too.
void setDelimStrings(fileSpec* spec) {
  spec->dirDelimStr[0] = spec->dirDelim;
  spec->dirDelimStr[1] = 0;
  spec->serverDelimStr[0] = spec->serverDelim;
  spec->serverDelimStr[1] = 0;
}

// Every string field that a duplicate copies into its own pool.
qsChar* fileSpec::* const kStringFields[] = {
    &fileSpec::extName,       &fileSpec::fs,           &fileSpec::hl,
    &fileSpec::ll,            &fileSpec::volume,       &fileSpec::serverName,
    &fileSpec::targetService, &fileSpec::fullNameCache, &fileSpec::extNameCache,
    &fileSpec::pathNameCache, &fileSpec::substFileName, &fileSpec::altFullName,
    &fileSpec::altHl,         &fileSpec::altLl,        &fileSpec::workName1,
    &fileSpec::workName2,     &fileSpec::macHfsFsName, &fileSpec::origFsName,
    &fileSpec::aliasFsName,   &fileSpec::aliasVolume,  &fileSpec::groupFsName,
    &fileSpec::auxName,       &fileSpec::encKeyText,   &fileSpec::workName3,
    &fileSpec::workName4,
};

// A copy of a name list in pool; true with *out null for an absent or
// empty list.
bool copyNameList(int pool, qsLinkedList* src, qsLinkedList** out) {
  *out = nullptr;
  // Success with a null *out: the copy of an empty list is an absent list.
  if (src == nullptr || src->isEmpty(src)) return true;
  qsLinkedList* list = qsListCreate(nullptr, pool);
  if (list == nullptr) return false;
  for (qsListNode* n = src->getNext(src, nullptr); n != nullptr; n = src->getNext(src, n)) {
    qsChar* copy = mpStrDup(pool, static_cast<const qsChar*>(src->getData(src, n)));
    // After a failure the partly filled list stays in the pool and *out remains null; the memory
    // comes back with the pool.
    if (copy == nullptr || list->addLast(list, copy) == nullptr) return false;
  }
  *out = list;
  return true;
}

// Marks the pool for wiping when a secret lands in it.
void noteSecret(const fileSpec* spec) {
  if (!isEmpty(spec->encKeyText)) mpSetWipeOnDestroy(spec->memPool);
}

bool asNodeNameSet() {
  const optStruct* opt = optGetGlobalOptions();
  return opt != nullptr && opt->v.asnodename[0] != 0;
}

// A record in pool; null on failure. The names stay unset.
fileSpec* allocRecord(int pool) {
  auto* spec = static_cast<fileSpec*>(mpAlloc(pool, sizeof(fileSpec)));
  if (spec == nullptr) return nullptr;
  std::memset(spec, 0, sizeof *spec);
  spec->memPool = pool;
  return spec;
}

// A new pool of its own, or -1 after message 1075 on standard error.
int newOwnPool() {
  int pool = MP_CREATE(FM_POOL_KB);
  if (pool == -1) nlfprintf(stderr, MSG_NO_MEMORY);
  return pool;
}

fileSpec* newInOwnPool(const qsChar* fs, const qsChar* hl, const qsChar* ll) {
  int pool = newOwnPool();
  if (pool == -1) return nullptr;
  fileSpec* spec = allocRecord(pool);
  // The setters need nothing but memPool, so they may run on the zeroed record. InitFileSpec then
  // keeps the three names it finds and sets the other fields to their defaults.
  if (spec == nullptr || fmSetFs(spec, fs) != RC_OK || fmSetHl(spec, hl) != RC_OK ||
      fmSetLl(spec, ll) != RC_OK) {
    // The record and its strings all lie in this pool, so destroying it undoes every step so far.
    MP_DESTROY(pool);
    return nullptr;
  }
  InitFileSpec(spec);
  return spec;
}

}  // namespace

void fmRegisterSysObjServices(const fmSysObjServices* services) {
  if (services == nullptr) {
    // With the pointer null, fmSetSysObjPrivData answers RC_NOT_BUILT for the object types whose
    // data it would copy.
    gSysObjServices.store(nullptr);
    gOwnedSysObj = fmSysObjServices{};
    return;
  }
  // The table is merged before its address is stored, so a first registration becomes visible
  // complete.
  svcMerge(&gOwnedSysObj, *services);
  gSysObjServices.store(&gOwnedSysObj);
}

// Returns the table itself, registered or not; before the first registration and after a
// withdrawal it is value-initialised.
const fmSysObjServices& fmSysObjServicesInForce() { return gOwnedSysObj; }

// ---- Construction ----

fileSpec* fmNewFileSpec(const qsChar* fs, const qsChar* hl, const qsChar* ll) {
  TRACE(TR_FS, "=========> Entering fmNewFileSpec(wchar_t)\n");
  return newInOwnPool(fs, hl, ll);
}

fileSpec* fmNewFileSpec(const char* fs, const char* hl, const char* ll) {
  TRACE(TR_FS, "=========> Entering fmNewFileSpec(osChar_t)\n");
  std::u16string wfs, whl, wll;
  // Text that is not valid multibyte gives null before a pool is created, so there is nothing to
  // release.
  if (!widen(fs, &wfs) || !widen(hl, &whl) || !widen(ll, &wll)) return nullptr;
  return newInOwnPool(wfs.c_str(), whl.c_str(), wll.c_str());
}

fileSpec* fmMPNewFileSpec(int pool, const qsChar* extName, const qsChar* fs, const qsChar* hl,
                          const qsChar* ll) {
  TRACE(TR_FS, "=========> Entering fmMPNewFileSpec()\n");
  fileSpec* spec = allocRecord(pool);
  if (spec == nullptr) return nullptr;
  // Here InitFileSpec runs before the setters, because it would reset extName. It gets three names
  // that share one empty string, and the setters then replace them.
  spec->fs = spec->hl = spec->ll = dup(pool, kEmpty);
  if (spec->fs == nullptr) return nullptr;
  InitFileSpec(spec);
  if (setString(spec, &spec->extName, extName, false) != RC_OK || fmSetFs(spec, fs) != RC_OK ||
      fmSetHl(spec, hl) != RC_OK || fmSetLl(spec, ll) != RC_OK) {
    // The pool is the caller's, so it is not destroyed on failure; what was allocated stays in it.
    return nullptr;
  }
  clearFullCaches(spec);
  return spec;
}

void InitFileSpec(fileSpec* spec) {
  if (spec == nullptr) return;
  // The pool and the three names are carried across the memset. Other strings the record held are
  // forgotten, not freed, so this belongs at the start of a record's life.
  const int32_t pool = spec->memPool;
  // One empty string serves many fields. That works because setters replace the pointer instead of
  // writing through it, and the functions that edit a name in place skip empty strings.
  qsChar* empty = dup(pool, kEmpty);
  qsChar* fs = spec->fs ? spec->fs : empty;
  qsChar* hl = spec->hl ? spec->hl : empty;
  qsChar* ll = spec->ll ? spec->ll : empty;
  std::memset(spec, 0, sizeof *spec);
  spec->memPool = pool;
  spec->fs = fs;
  spec->hl = hl;
  spec->ll = ll;
  spec->extName = empty;
  // Backslash delimiters are the default; fmSetDelimiters switches them once tsaType is set.
  spec->dirDelim = u'\\';
  spec->driveDelimStr[0] = u':';
  spec->serverDelim = u'\\';
  setDelimStrings(spec);
  spec->volume = empty;
  spec->serverName = empty;
  spec->targetService = empty;
  spec->tsaType = FM_TSA_NONE;
  spec->altHl = empty;
  spec->altLl = empty;
  spec->workName1 = empty;
  spec->workName2 = empty;
  spec->parseWord = 1;
  spec->fsBasicType = 0xFFFF;
  spec->workWords6[4] = 1;
  spec->workWord8 = 2;
  spec->workByte1 = 1;
  spec->groupFsName = empty;
  spec->workByte2 = 2;
  spec->auxName = empty;
  spec->encKeyText = empty;
  spec->workName3 = empty;
  spec->workName4 = empty;
  TRACE(TR_FS, "InitFileSpec(): data initialized to defaults.\n");
  fmPrintFileSpec(spec);
}

// Destroys the record's whole pool, in which the record itself lies, so neither spec nor a name
// fetched from it may be used afterwards. For a record made in a caller's pool this also ends
// everything else in that pool, copies by fmCopyFileSpec included.
int fmDeleteFileSpec(fileSpec* spec) {
  if (spec == nullptr) return RC_OK;
  // Wiped first, while the pool still exists.
  wipe(spec->encKeyText);
  MP_DESTROY(spec->memPool);
  return RC_OK;
}

// ---- Copies ----

fileSpec* fmCopyFileSpec(const fileSpec* src) {
  TRACE(TR_FS, "=========> Entering fmCopyFileSpec()\n");
  if (src == nullptr) return nullptr;
  // The copy lives in the source's pool and ends with it. For a copy that outlives its source use
  // fmFileSpecDup.
  return fmMPCopyFileSpec(src->memPool, src);
}

fileSpec* fmMPCopyFileSpec(int pool, const fileSpec* src) {
  TRACE(TR_FS, "=========> Entering fmMPCopyFileSpec()\n");
  if (src == nullptr || pool == -1) return nullptr;
  // Gives a record with defaults and the four basic names; the steps below overwrite what the
  // source has set differently.
  fileSpec* c = fmMPNewFileSpec(pool, src->extName, src->fs, src->hl, src->ll);
  if (c == nullptr) return nullptr;

  // 1. Scalars.
  c->fsID = src->fsID;
  c->dirDelim = src->dirDelim;
  c->serverDelim = src->serverDelim;
  c->connection = src->connection;
  // Must be set before fmSetVolume runs below, which keeps a trailing colon just for FM_TSA_NDS.
  c->tsaType = src->tsaType;
  c->nameType = src->nameType;
  c->groupIdHi = src->groupIdHi;
  c->groupIdLo = src->groupIdLo;
  c->bForceRename = src->bForceRename;
  c->bDestOperand = src->bDestOperand;
  c->bEscapedDelims = src->bEscapedDelims;
  std::memcpy(c->workWords2, src->workWords2, sizeof c->workWords2);
  c->substKind = src->substKind;
  std::memcpy(c->substWords, src->substWords, sizeof c->substWords);
  c->auxValue0 = src->auxValue0;
  c->fsEntry = src->fsEntry;
  c->auxValue2 = src->auxValue2;
  c->driveLetter = CharToUpper(src->driveLetter);
  c->bUncForm = src->bUncForm;
  c->bLocalFs = src->bLocalFs;
  c->bIsRoot = src->bIsRoot;
  c->workWord3 = src->workWord3;
  c->nameMode = src->nameMode;
  c->auxValue3 = src->auxValue3;
  std::memcpy(c->workWords4, src->workWords4, sizeof c->workWords4);
  c->origNameType = src->origNameType;
  c->bNoResolve = src->bNoResolve;
  c->bMountPoint = src->bMountPoint;
  c->dfsKind = src->dfsKind;
  c->parseWord = src->parseWord;
  c->workWord5 = src->workWord5;
  c->fsBasicType = src->fsBasicType;
  // Needed before step 6, where fmSetSysObjPrivData decides by this type whether there is data to
  // copy.
  c->systemObjectType = src->systemObjectType;
  c->groupFlag = src->groupFlag;
  c->escapeChar = src->escapeChar;
  std::memcpy(c->workWords6, src->workWords6, sizeof c->workWords6);
  c->bIsMacHfsFS = src->bIsMacHfsFS;
  c->bIsFSCaseSensitive = src->bIsFSCaseSensitive;
  std::memcpy(c->workWords7, src->workWords7, sizeof c->workWords7);
  c->aliasSnapHandle = src->aliasSnapHandle;
  c->bUseVolAlias = src->bUseVolAlias;
  c->workWord8 = src->workWord8;
  c->workByte1 = src->workByte1;
  std::memcpy(c->workWords9, src->workWords9, sizeof c->workWords9);
  std::memcpy(c->workWords10, src->workWords10, sizeof c->workWords10);
  c->workByte2 = src->workByte2;
  std::memcpy(c->workWords11, src->workWords11, sizeof c->workWords11);

  // 2, 3. Volume and server through their setters; delimiter strings.
  if (fmSetVolume(c, src->volume) != RC_OK || fmSetServerName(c, src->serverName) != RC_OK ||
      fmSetTargetService(c, src->targetService) != RC_OK) {
    return nullptr;
  }
  // Rebuilt from the two delimiter characters copied in step 1.
  setDelimStrings(c);
  std::memcpy(c->driveDelimStr, src->driveDelimStr, sizeof c->driveDelimStr);

  // 4. Cached names while current.
  struct Cache {
    qsChar* fileSpec::*name;
    int32_t fileSpec::*valid;
  };
  // Comes after the setters of step 2, which drop extNameValid; the other way round a cached
  // extName would be copied and then voided.
  for (Cache k : {Cache{&fileSpec::fullNameCache, &fileSpec::fullNameValid},
                  Cache{&fileSpec::pathNameCache, &fileSpec::pathNameValid},
                  Cache{&fileSpec::extNameCache, &fileSpec::extNameValid}}) {
    if (src->*k.valid == 1) {
      if (!dupKeepNull(pool, src->*k.name, &(c->*k.name))) return nullptr;
      c->*k.valid = 1;
    }
  }

  // 5. The other strings.
  if (!dupKeepNull(pool, src->substFileName, &c->substFileName) ||
      !dupKeepNull(pool, src->altFullName, &c->altFullName) ||
      !dupKeepNull(pool, src->macHfsFsName, &c->macHfsFsName) ||
      fmSetAltHl(c, src->altHl) != RC_OK || fmSetAltLl(c, src->altLl) != RC_OK ||
      fmSetWorkName1(c, src->workName1) != RC_OK || fmSetWorkName2(c, src->workName2) != RC_OK ||
      fmSetOrigFsName(c, src->origFsName) != RC_OK || fmSetAuxName(c, src->auxName) != RC_OK ||
      setString(c, &c->groupFsName, src->groupFsName, false) != RC_OK ||
      setString(c, &c->workName3, src->workName3, false) != RC_OK ||
      setString(c, &c->workName4, src->workName4, false) != RC_OK ||
      fmSetEncKeyText(c, src->encKeyText) != RC_OK) {
    return nullptr;
  }

  // 6. The system object's private data, deeply.
  if (src->sysObjPrivData != nullptr) {
    int rc = fmSetSysObjPrivData(c, src->sysObjPrivData);
    // Lack of memory alone fails the copy. With another code, such as RC_NOT_BUILT while no
    // services are registered, the copy goes on with sysObjPrivData null.
    if (rc == RC_NO_MEMORY) return nullptr;
    if (rc != RC_OK) TRACE(TR_FS, "fmMPCopyFileSpec(): private data not copied, rc=%d\n", rc);
  }

  // 7. Alias fields only while the alias is in use; never the access caches.
  if (c->bUseVolAlias == 1) {
    if (!dupKeepNull(pool, src->aliasFsName, &c->aliasFsName) ||
        !dupKeepNull(pool, src->aliasVolume, &c->aliasVolume)) {
      return nullptr;
    }
    c->aliasDriveLetter = src->aliasDriveLetter;
  } else {
    c->aliasFsName = nullptr;
    c->aliasVolume = nullptr;
    c->aliasDriveLetter = 0;
  }
  // The access getters build their name anew on each call while the alias is in use, so nothing is
  // lost by leaving these null.
  c->accessPathCache = nullptr;
  c->accessFullNameCache = nullptr;

  // 8. The name list.
  if (!copyNameList(pool, src->nameList, &c->nameList)) return nullptr;

  TRACE(TR_FS, "fmMPCopyFileSpec(): data copied.\n");
  fmPrintFileSpec(c);
  return c;
}

fileSpec* fmFileSpecDup(const fileSpec* src) {
  TRACE(TR_FS, "=========> Entering fmFileSpecDup()\n");
  if (src == nullptr) return nullptr;
  int pool = newOwnPool();
  if (pool == -1) return nullptr;
  fileSpec* c = allocRecord(pool);
  bool ok = c != nullptr;
  if (ok) {
    *c = *src;
    // The struct assignment brought the source's pool number along. It has to be put right before
    // anything is allocated through c, or the new strings would land in the source's pool.
    c->memPool = pool;
    // Every string in one piece of the pool, one lock for all.
    constexpr size_t kFields = std::size(kStringFields);
    const qsChar* from[kFields];
    qsChar* to[kFields];
    // Gathers the strings by the member table and scatters the copies back in the same order. A
    // string field added to fileSpec must be added to kStringFields too, or the duplicate keeps a
    // pointer into the source's pool.
    for (size_t i = 0; i < kFields; ++i) from[i] = src->*kStringFields[i];
    if (mpStrDupMany(pool, from, to, kFields)) {
      for (size_t i = 0; i < kFields; ++i) c->*kStringFields[i] = to[i];
    } else {
      // The fields still hold the source's pointers at this point; they are nulled before
      // noteSecret looks at encKeyText.
      for (qsChar* fileSpec::*field : kStringFields) c->*field = nullptr;
      ok = false;
    }
    // These two are not in the member table, so the pointers taken over from the source are
    // dropped here.
    c->accessPathCache = nullptr;
    c->accessFullNameCache = nullptr;
    // The key text arrived by bulk copy and not through fmSetEncKeyText, so the new pool has to be
    // marked here.
    noteSecret(c);
    ok = ok && copyNameList(pool, src->nameList, &c->nameList);
  }
  if (ok && src->sysObjPrivData != nullptr) {
    // The duplicate outlives its source: it gets private data of its own.
    c->sysObjPrivData = nullptr;
    int rc = fmSetSysObjPrivData(c, src->sysObjPrivData);
    // Other codes leave sysObjPrivData null and the duplicate valid, as in fmMPCopyFileSpec.
    if (rc == RC_NO_MEMORY) ok = false;
  }
  if (!ok) {
    MP_DESTROY(pool);
    return nullptr;
  }
  TRACE(TR_FS, "fmFileSpecDup(): data copied.\n");
  fmPrintFileSpec(c);
  return c;
}

void fmPrintFileSpec(const fileSpec* spec) {
  // Tests the trace class up front, so that nothing is gathered and formatted while it is off.
  if (!TR_FS || spec == nullptr) return;
  auto s = [](const qsChar* v) { return v ? v : kEmpty; };
  TRACE(TR_FS, "=========> Entering fmPrintFileSpec()\n");
  TRACE(TR_FS, "FileSpec\n\n");
  // encKeyText is not among the traced fields and should not be added: the key would stand in the
  // trace as plain text.
  TRACEW(TR_FS,
         u"fsID          : %d\nfs            : %s\nhl            : %s\nll            : %s\n"
         u"volume        : %s\nserverName    : %s\ntargetService : %s\nconnection    : %d\n"
         u"tsaType       : %d\nfsBasicType   : %d\nbIsMacHfsFS   : %s\n",
         static_cast<int>(spec->fsID), s(spec->fs), s(spec->hl), s(spec->ll), s(spec->volume),
         s(spec->serverName), s(spec->targetService), spec->connection,
         static_cast<int>(spec->tsaType), spec->fsBasicType,
         spec->bIsMacHfsFS == 1 ? u"True" : u"False");
  if (!isEmpty(spec->macHfsFsName)) {
    TRACEW(TR_FS, u"macHfsFsName  : %s\n", spec->macHfsFsName);
  }
  TRACE(TR_FS, "bIsFSCaseSensitive : %s\n", spec->bIsFSCaseSensitive == 1 ? "True" : "False");
}

// ---- Setters ----

int fmSetFs(fileSpec* spec, const qsChar* fs) {
  int rc = setString(spec, &spec->fs, fs, true);
  // Runs on success alone: after a refused name the caches still fit the old value.
  if (rc == RC_OK) clearCaches(spec);
  return rc;
}

int fmSetFs(fileSpec* spec, const char* fs) {
  std::u16string w;
  if (!widen(fs, &w)) return RC_INVALID_PARM;
  return fmSetFs(spec, w.c_str());
}

int fmSetHl(fileSpec* spec, const qsChar* hl) {
  int rc = setString(spec, &spec->hl, hl, true);
  if (rc == RC_OK) clearCaches(spec);
  return rc;
}

int fmSetHl(fileSpec* spec, const char* hl) {
  std::u16string w;
  if (!widen(hl, &w)) return RC_INVALID_PARM;
  return fmSetHl(spec, w.c_str());
}

int fmSetLl(fileSpec* spec, const qsChar* ll) {
  int rc = setString(spec, &spec->ll, ll, true);
  if (rc == RC_OK) clearFullCaches(spec);
  return rc;
}

int fmSetLlA(fileSpec* spec, const char* ll) {
  std::u16string w;
  if (!widen(ll, &w)) return RC_INVALID_PARM;
  return fmSetLl(spec, w.c_str());
}

int fmSetLlCounted(fileSpec* spec, const qsChar* chars, size_t count) {
  if (spec == nullptr) return RC_INVALID_PARM;
  std::u16string v;
  if (chars != nullptr) v.assign(chars, count);
  // chars need not be terminated, but setString takes a terminated string, so a zero character
  // among them ends the name there. Unlike fmSetLl, no length limit applies.
  int rc = setString(spec, &spec->ll, v.c_str(), false);
  if (rc == RC_OK) clearCaches(spec);
  return rc;
}

int fmSetFsID(fileSpec* spec, uint32_t fsID) {
  if (spec == nullptr) return RC_INVALID_PARM;
  spec->fsID = fsID;
  return RC_OK;
}

int fmSetVolume(fileSpec* spec, const qsChar* volume) {
  if (spec == nullptr) return RC_INVALID_PARM;
  // Depends on tsaType, which must be set first: "SYS:" is stored as "SYS", but keeps its colon
  // for FM_TSA_NDS.
  std::u16string v = withoutTrailingColon(volume, spec->tsaType != FM_TSA_NDS);
  int rc = setString(spec, &spec->volume, v.c_str(), false);
  if (rc == RC_OK) spec->extNameValid = 0;
  return rc;
}

namespace {
int setServerLike(fileSpec* spec, qsChar** field, const qsChar* name) {
  if (spec == nullptr) return RC_INVALID_PARM;
  // One leading slash goes: "/srv" is stored as "srv", and "//srv" as "/srv".
  if (name != nullptr && name[0] == u'/') ++name;
  int rc = setString(spec, field, name, false);
  if (rc == RC_OK) spec->extNameValid = 0;
  return rc;
}
}  // namespace

int fmSetServerName(fileSpec* spec, const qsChar* name) {
  // The field's address is formed just for a record that exists; setServerLike then refuses the
  // null record.
  return setServerLike(spec, spec ? &spec->serverName : nullptr, name);
}

int fmSetTargetService(fileSpec* spec, const qsChar* name) {
  return setServerLike(spec, spec ? &spec->targetService : nullptr, name);
}

// field is pasted in as a member expression, so an array element such as workWords4[0] works as
// well as a plain member.
#define FM_SCALAR_SETTER(fn, type, field) \
  int fn(fileSpec* spec, type value) {    \
    if (spec == nullptr) return RC_INVALID_PARM; \
    spec->field = value;                  \
    return RC_OK;                         \
  }

FM_SCALAR_SETTER(fmSetConnection, int32_t, connection)
FM_SCALAR_SETTER(fmSetTsaType, int16_t, tsaType)
FM_SCALAR_SETTER(fmSetNameType, int32_t, nameType)
FM_SCALAR_SETTER(fmSetOrigNameType, int32_t, origNameType)
FM_SCALAR_SETTER(fmSetParseFlag1, int32_t, bUncForm)
FM_SCALAR_SETTER(fmSetParseFlag2, int32_t, bLocalFs)
FM_SCALAR_SETTER(fmSetUsesVolumeName, int32_t, bMountPoint)
FM_SCALAR_SETTER(fmSetRootFlag, int32_t, bIsRoot)
FM_SCALAR_SETTER(fmSetNameMode, int32_t, nameMode)
FM_SCALAR_SETTER(fmSetAuxValue0, int32_t, auxValue0)
FM_SCALAR_SETTER(fmSetAuxValue1, void*, fsEntry)
FM_SCALAR_SETTER(fmSetAuxValue2, int32_t, auxValue2)
FM_SCALAR_SETTER(fmSetAuxValue3, int32_t, auxValue3)
FM_SCALAR_SETTER(fmSetWorkFlag1, int32_t, workWords4[0])
FM_SCALAR_SETTER(fmSetWorkFlag3, int32_t, workWords4[2])
FM_SCALAR_SETTER(fmSetParseWord, int32_t, parseWord)
FM_SCALAR_SETTER(fmSetDfsKind, int32_t, dfsKind)
FM_SCALAR_SETTER(fmSetSystemObjectType, int32_t, systemObjectType)
FM_SCALAR_SETTER(fmSetIsMacHfsFS, int32_t, bIsMacHfsFS)

#undef FM_SCALAR_SETTER

int fmSetDriveLetter(fileSpec* spec, qsChar letter) {
  if (spec == nullptr) return RC_INVALID_PARM;
  // Held in upper case, as fmMPCopyFileSpec and fmResolveFsName also store it, so a name prefix
  // reads "D:" whichever case was passed.
  spec->driveLetter = CharToUpper(letter);
  return RC_OK;
}

int fmSetAltHl(fileSpec* spec, const qsChar* hl) {
  return setString(spec, spec ? &spec->altHl : nullptr, hl, false);
}
int fmSetAltLl(fileSpec* spec, const qsChar* ll) {
  return setString(spec, spec ? &spec->altLl : nullptr, ll, false);
}
int fmSetWorkName1(fileSpec* spec, const qsChar* name) {
  return setString(spec, spec ? &spec->workName1 : nullptr, name, false);
}
int fmSetWorkName2(fileSpec* spec, const qsChar* name) {
  return setString(spec, spec ? &spec->workName2 : nullptr, name, false);
}

int fmSetSubstFileName(fileSpec* spec, const qsChar* name) {
  // A null name is refused instead of being stored as empty text, so the field stays null until a
  // name is set.
  if (spec == nullptr || name == nullptr) return RC_INVALID_PARM;
  return setString(spec, &spec->substFileName, name, false);
}

int fmSetAltFullName(fileSpec* spec, const qsChar* name) {
  if (spec == nullptr || name == nullptr) return RC_INVALID_PARM;
  return setString(spec, &spec->altFullName, name, false);
}

int fmSetFsBasicType(fileSpec* spec, int32_t type) {
  if (spec == nullptr) {
    TRACE(TR_FS, "fmSetFsBasicType: fileSpec is NULL!\n");
    return RC_INVALID_PARM;
  }
  spec->fsBasicType = type;
  return RC_OK;
}

int fmSetSysObjPrivData(fileSpec* spec, const void* data) {
  if (spec == nullptr) return RC_INVALID_PARM;
  // Null detaches the data from the record; nothing is released here.
  if (data == nullptr) {
    spec->sysObjPrivData = nullptr;
    return RC_OK;
  }
  // Data is copied for these four types alone. For another type the call succeeds and the field
  // stays as it was, so systemObjectType must be set before this call.
  switch (spec->systemObjectType) {
    case FM_SYSOBJ_NTDS:
    case FM_SYSOBJ_SYSVOL:
    case FM_SYSOBJ_CERTSRV:
    case FM_SYSOBJ_WMI:
      break;
    default:
      return RC_OK;
  }
  const fmSysObjServices* services = gSysObjServices.load();
  if (services == nullptr || services->copyPrivData == nullptr) return RC_NOT_BUILT;
  // The copy goes to a local first, so a failing service leaves the record's field untouched.
  void* copy = nullptr;
  int rc = services->copyPrivData(spec, data, &copy);
  if (rc == RC_OK) spec->sysObjPrivData = copy;
  return rc;
}

// Hands the record back, null included, so the call can stand inside another expression.
fileSpec* fmSetGroupFlag(fileSpec* spec, uint8_t flag) {
  if (spec != nullptr) spec->groupFlag = flag;
  return spec;
}

int fmSetGroupFsName(fileSpec* spec, const qsChar* name) {
  return setString(spec, spec ? &spec->groupFsName : nullptr, name, true);
}

int fmSetMacHfsFsName(fileSpec* spec, const qsChar* name) {
  if (spec == nullptr) return RC_INVALID_PARM;
  // Absent and empty are one state for this field: both are stored as null, which fmMPCopyFileSpec
  // keeps as null.
  if (isEmpty(name)) {
    spec->macHfsFsName = nullptr;
    return RC_OK;
  }
  return setString(spec, &spec->macHfsFsName, name, false);
}

int fmSetAuxName(fileSpec* spec, const qsChar* name) {
  return setString(spec, spec ? &spec->auxName : nullptr, name, false);
}

int fmSetEncKeyText(fileSpec* spec, const qsChar* text) {
  if (spec == nullptr) return RC_INVALID_PARM;
  // Mark first: a pool exhausted halfway must still be wiped later.
  if (!isEmpty(text)) mpSetWipeOnDestroy(spec->memPool);
  // Copying comes before wiping: text may be the stored key itself, and on an exhausted pool the
  // old key stays intact. The comparison keeps the string about to be stored from being wiped.
  qsChar* copy = dup(spec->memPool, text);
  if (copy == nullptr) return RC_NO_MEMORY;
  if (copy != spec->encKeyText) wipe(spec->encKeyText);
  spec->encKeyText = copy;
  return RC_OK;
}

int fmSetAliasFlag(fileSpec* spec, int32_t snapHandle) {
  if (spec == nullptr) return RC_NO_MEMORY;
  spec->aliasSnapHandle = snapHandle;
  return RC_OK;
}

int fmSetOrigFsName(fileSpec* spec, const qsChar* name) {
  if (spec == nullptr) return RC_NO_MEMORY;
  return setString(spec, &spec->origFsName, name, false);
}

int fmSetAliasFsName(fileSpec* spec, const qsChar* name) {
  if (spec == nullptr) return RC_NO_MEMORY;
  return setString(spec, &spec->aliasFsName, name, false);
}

int fmSetAliasDriveLetter(fileSpec* spec, qsChar letter) {
  if (spec == nullptr) return RC_INVALID_PARM;
  // Zero means that there is no letter and is stored unchanged.
  spec->aliasDriveLetter = letter == 0 ? 0 : CharToUpper(letter);
  return RC_OK;
}

int fmSetAliasVolume(fileSpec* spec, const qsChar* volume) {
  if (spec == nullptr) return RC_INVALID_PARM;
  // Here the trailing colon goes whatever tsaType says, unlike in fmSetVolume.
  std::u16string v = withoutTrailingColon(volume, true);
  return setString(spec, &spec->aliasVolume, v.c_str(), false);
}

int fmSetFSCaseSensitivity(fileSpec* spec, const fmFsCaseSource* fsRecord) {
  TRACE(TR_FS, "=========> Entering fmSetFSCaseSensitivity()\n");
  if (spec == nullptr) return RC_INVALID_PARM;
  // A record at hand settles the question without fioStatFS.
  if (fsRecord != nullptr) {
    spec->bIsFSCaseSensitive = fsRecord->bIsFSCaseSensitive;
    return RC_OK;
  }
  TRACE(TR_FS, "fmSetFSCaseSensitivity is calling fioStatFS\n");
  auto stats = std::make_unique<fsStatInfo>();
  std::memset(stats.get(), 0, sizeof *stats);
  int rc = fioStatFS(spec, stats.get());
  // The flag keeps its former value when the look-up fails.
  if (rc != RC_OK) {
    TRACE(TR_FS, "fmSetFSCaseSensitivity failed!\n");
    return rc;
  }
  spec->bIsFSCaseSensitive = stats->bIsFSCaseSensitive;
  return RC_OK;
}

int fmSetFSCaseSensitivity(fileSpec* spec, int32_t caseSensitive) {
  TRACE(TR_FS, "=========> Entering fmSetFSCaseSensitivity(fileSpec , bIsFSCaseSensitive = %d)\n",
        caseSensitive);
  if (spec == nullptr) return RC_INVALID_PARM;
  spec->bIsFSCaseSensitive = caseSensitive;
  return RC_OK;
}

int fmAppendToName(fileSpec* spec, const qsChar* text, int part) {
  if (spec == nullptr) return RC_INVALID_PARM;
  const qsChar* t = text ? text : kEmpty;
  qsChar** field = nullptr;
  std::u16string value;
  switch (part) {
    case FM_PART_FS: field = &spec->fs; break;
    case FM_PART_HL: field = &spec->hl; break;
    case FM_PART_LL: field = &spec->ll; break;
    case FM_PART_ALT_HL: field = &spec->altHl; break;
    case FM_PART_ALT_LL: field = &spec->altLl; break;
    case FM_PART_SERVER_PREFIX: field = &spec->fs; break;
    default:
      // An unknown part changes no name and still returns success; just the full-name and extName
      // caches are dropped.
      clearFullCaches(spec);
      return RC_OK;
  }
  const qsChar* old = *field ? *field : kEmpty;
  // This part puts the server in front of fs and ignores text: with serverName "SRV", backslash
  // delimiters and fs "vol", the new fs is "\SRV\vol".
  if (part == FM_PART_SERVER_PREFIX) {
    value = std::u16string(spec->dirDelimStr) + (spec->serverName ? spec->serverName : kEmpty) +
            spec->serverDelimStr + old;
  } else {
    value = std::u16string(old) + t;
  }
  // The joined text goes straight to the pool, so the length limit of fmSetFs, fmSetHl and fmSetLl
  // is not applied here.
  qsChar* copy = poolText(spec->memPool, value);
  if (copy == nullptr) return RC_NO_MEMORY;
  *field = copy;
  if (part == FM_PART_LL || part == FM_PART_ALT_LL) {
    clearFullCaches(spec);
  } else {
    clearCaches(spec);
  }
  return RC_OK;
}

// ---- Names ----

qsChar* fmGetFullName(fileSpec* spec) {
  if (spec == nullptr) return nullptr;
  // The pointer returned belongs to the record's pool and must not be freed by the caller.
  if (spec->fullNameValid == 1) return spec->fullNameCache;
  std::u16string name = buildFullName(spec, spec->fs, spec->volume, spec->driveLetter, false);
  qsChar* cache = poolText(spec->memPool, name);
  // fullNameValid stays down when the pool is exhausted, so the next call tries again.
  if (cache == nullptr) return nullptr;
  spec->fullNameCache = cache;
  spec->fullNameValid = 1;
  // An hl and ll of at most one character each count as the root, for example hl "\" with an empty
  // ll. The flag is set when a name is built, not when the cache answers.
  spec->bIsRoot = StrLen(spec->hl) <= 1 && StrLen(spec->ll) <= 1;
  return cache;
}

// The offset at which hl begins in an undotted full name: 2 for "D:\dir\a" on local drive D, and 0
// where buildFullName leaves out a prefix that is just the delimiter.
size_t fmGetFullNameRootLength(const fileSpec* spec) {
  if (spec == nullptr) return 0;
  const std::u16string prefix =
      fullPrefix(spec, fullPrefixNeeded(spec, spec->fs), spec->fs, spec->volume, spec->driveLetter);
  return prefix == spec->dirDelimStr ? 0 : prefix.size();
}

qsChar* fmGetPathName(fileSpec* spec) {
  if (spec == nullptr) return nullptr;
  if (spec->pathNameValid == 1) return spec->pathNameCache;
  std::u16string name = buildPathName(spec, spec->fs, spec->volume, spec->driveLetter, false);
  qsChar* cache = poolText(spec->memPool, name);
  if (cache == nullptr) return nullptr;
  spec->pathNameCache = cache;
  spec->pathNameValid = 1;
  // Judged by hl alone, since a path name has no ll. The getter that last built a name decides
  // bIsRoot: hl "\" with ll "\a" is a root here but not in fmGetFullName.
  spec->bIsRoot = StrLen(spec->hl) <= 1;
  return cache;
}

// Without the alias this is the full name, cache included. With it, the name is built from
// aliasFsName on each call and takes new pool memory each time; accessFullNameCache holds the
// latest result but is not read back here.
qsChar* fmGetAccessFullName(fileSpec* spec) {
  if (spec == nullptr || spec->bUseVolAlias == 0) return fmGetFullName(spec);
  std::u16string name =
      buildFullName(spec, spec->aliasFsName, spec->aliasVolume, spec->aliasDriveLetter, true);
  qsChar* cache = poolText(spec->memPool, name);
  if (cache == nullptr) return nullptr;
  spec->accessFullNameCache = cache;
  spec->bIsRoot = StrLen(spec->hl) <= 1 && StrLen(spec->ll) <= 1;
  return cache;
}

// The path counterpart of fmGetAccessFullName, with the same rules: the cached path name without
// the alias, a newly built string on each call with it.
qsChar* fmGetAccessPathName(fileSpec* spec) {
  if (spec == nullptr || spec->bUseVolAlias == 0) return fmGetPathName(spec);
  std::u16string name =
      buildPathName(spec, spec->aliasFsName, spec->aliasVolume, spec->aliasDriveLetter, true);
  qsChar* cache = poolText(spec->memPool, name);
  if (cache == nullptr) return nullptr;
  spec->accessPathCache = cache;
  spec->bIsRoot = StrLen(spec->hl) <= 1;
  return cache;
}

// Returns the record's own string and not a copy, so it ends with the record's pool.
const qsChar* fmGetAccessFsName(const fileSpec* spec) {
  if (spec == nullptr) return nullptr;
  if (spec->bUseVolAlias == 1) return spec->aliasFsName;
  if (spec->tsaType == FM_TSA_NDS) return spec->volume;
  return spec->fs;
}

qsChar* fmGetFsDriveName(fileSpec* spec) {
  if (spec == nullptr) return nullptr;
  // The descriptor borrows the record's strings and names its pool; nothing is copied on this
  // side.
  psDriveSpec d{};
  d.pool = spec->memPool;
  d.fsName = spec->fs;
  d.volumeName = spec->volume;
  d.driveLetter = spec->driveLetter;
  d.isMountPoint = spec->bMountPoint;
  d.aliasFlag = spec->bUseVolAlias;
  d.aliasDriveLetter = spec->aliasDriveLetter;
  d.aliasName = spec->aliasFsName;
  return psGetFsDriveName(&d);
}

int32_t fmGetbIsCaseSensitive(const fileSpec* spec) {
  if (spec == nullptr) {
    TRACE(TR_ERROR, "Assertion failed: fileSpec != NULL\n");
    return 0;
  }
  // A value other than 0 or 1 is traced but still returned as it is, so callers can see something
  // other than a plain yes or no.
  if (spec->bIsFSCaseSensitive != 0 && spec->bIsFSCaseSensitive != 1) {
    TRACE(TR_FS, "fmIsCaseInSensitive given an Un-initialized fileSpec!\n");
  }
  return spec->bIsFSCaseSensitive;
}

int32_t fmIsNameCaseSensitive(const fileSpec* spec) {
  if (spec == nullptr) return 0;
  if (spec->tsaType == FM_TSA_FILESYSTEM) {
    // Tested before the range below, so this type counts as case-sensitive even if its number lies
    // within 0 to 10. A type outside the range falls back to the file system's flag.
    if (spec->nameType == FM_NAMETYPE_SLASH_CASE) return 1;
    if (spec->nameType >= 0 && spec->nameType <= 10) return 0;
  }
  return spec->bIsFSCaseSensitive;
}

int fmSetDelimiters(fileSpec* spec, int32_t nameType) {
  if (spec == nullptr) return RC_INVALID_PARM;
  // A record without a tsaType keeps its delimiters, and the call still succeeds.
  if (spec->tsaType == FM_TSA_NONE) return RC_OK;
  clearCaches(spec);
  if (nameType == FM_NAMETYPE_COLON) {
    spec->dirDelim = u':';
    std::memcpy(spec->driveDelimStr, u"::", sizeof spec->driveDelimStr);
    spec->bEscapedDelims = 0;
  } else if (nameType == FM_NAMETYPE_DOTTED) {
    spec->dirDelim = u'.';
    std::memcpy(spec->driveDelimStr, u".\0", sizeof spec->driveDelimStr);
    spec->bEscapedDelims = 1;
    spec->escapeChar = u'\\';
  } else {
    spec->dirDelim = u'/';
    // The explicit zero makes this literal as long as "::" with its terminator, so copying the
    // whole field also overwrites a second colon left from the colon form.
    std::memcpy(spec->driveDelimStr, u":\0", sizeof spec->driveDelimStr);
    spec->bEscapedDelims = 0;
    // Looks at the type the record still has, not at the argument. To convert colon names, call
    // this before fmSetNameType, or the names keep their colons.
    if (spec->nameType == FM_NAMETYPE_COLON) {
      if (spec->ll[0] == u':' && (spec->ll[1] == u'\\' || spec->ll[1] == u'/')) {
        // An ll of ":\a" loses its colon first and becomes "/a" below; otherwise both characters
        // would turn into slashes and give "//a".
        qsChar* ll = dup(spec->memPool, spec->ll + 1);
        if (ll == nullptr) return RC_NO_MEMORY;
        spec->ll = ll;
      }
      // Edited in place: ":dir:sub" becomes "/dir/sub". The caches were dropped at the top, so no
      // old spelling is handed out later.
      for (qsChar* s : {spec->hl, spec->ll}) {
        if (isEmpty(s)) continue;
        for (qsChar* p = s; *p; ++p) {
          if (*p == u'\\' || *p == u':') *p = u'/';
        }
      }
    }
  }
  spec->dirDelimStr[0] = spec->dirDelim;
  spec->dirDelimStr[1] = 0;
  return RC_OK;
}

int fmResolveFsName(fileSpec* spec) {
  if (spec == nullptr) return RC_INVALID_PARM;
  // A volume that is already set counts as resolved, so a caller that wants the name parsed again
  // must empty the volume first, as fmSetUseVolAlias does.
  if (spec->bNoResolve == 1 || spec->bUseVolAlias == 1 || !isEmpty(spec->volume) ||
      isEmpty(spec->fs)) {
    return RC_OK;
  }
  fsNameParts* parts = fmNewFsNameParts(spec->fs);
  if (parts == nullptr) return RC_NO_MEMORY;
  std::unique_ptr<qsChar[]> canonical(new qsChar[FM_CANONICAL_CHARS]());
  std::unique_ptr<qsChar[]> rest(new qsChar[FM_CANONICAL_CHARS]());
  int rc = psParseFsName(spec->fs, canonical.get(), rest.get(), parts);
  // A name without a share leaves the record untouched and returns the parser's code.
  if (rc == RC_OK && !isEmpty(parts->shareName)) {
    // With asnodename set, fs keeps its text, while server, volume and drive details are still
    // taken from the parsed parts.
    if (!asNodeNameSet()) rc = fmSetFs(spec, canonical.get());
    if (rc == RC_OK) rc = fmSetServerName(spec, parts->serverName);
    if (rc == RC_OK) rc = fmSetVolume(spec, parts->shareName);
    if (rc == RC_OK) {
      // Reached when all the setters have succeeded, so the flags are not mixed with names that
      // failed to be stored.
      spec->driveLetter = CharToUpper(parts->driveLetter);
      spec->bUncForm = parts->bUncForm;
      spec->bLocalFs = parts->bLocalFs;
      spec->bMountPoint = parts->bMountPoint;
      spec->parseWord = parts->parseWord;
      spec->dfsKind = parts->dfsKind;
      clearCaches(spec);
    }
  }
  // The setters have copied what the record needs into its own pool, so the parts can go on
  // success and failure alike.
  fmDeleteFsNameParts(parts);
  return rc;
}

int fmSetUseVolAlias(fileSpec* spec, int32_t on) {
  if (spec == nullptr) return RC_INVALID_PARM;
  // Any non-zero value counts as 1, which makes the comparison with the stored flag below exact.
  on = on ? 1 : 0;
  // Switching to the state the record is in already would swap the names
  // a second time and lose the access name.
  if (spec->bUseVolAlias == on) return RC_OK;
  int rc = RC_OK;
  if (spec->bUseVolAlias == 0) {
    // Volume and drive letter have to be known before they move to the alias fields. The result is
    // not passed on: if parsing fails, the names move as they stand.
    fmResolveFsName(spec);
    std::u16string volume = withoutTrailingColon(spec->volume, true);
    qsChar* aliasVolume = poolText(spec->memPool, volume);
    qsChar* empty = dup(spec->memPool, kEmpty);
    qsChar* fs = dup(spec->memPool, spec->origFsName);
    // All three strings exist before the first field of the swap changes, so running out of memory
    // cannot leave it half done.
    if (aliasVolume == nullptr || empty == nullptr || fs == nullptr) return RC_NO_MEMORY;
    // The old fs string is moved, not copied; fs then gets origFsName, or empty text when that is
    // null.
    spec->aliasFsName = spec->fs;
    spec->aliasVolume = aliasVolume;
    spec->aliasDriveLetter = spec->driveLetter;
    spec->fs = fs;
    spec->volume = empty;
    spec->driveLetter = 0;
    spec->bUseVolAlias = 1;
  } else {
    qsChar* fs = dup(spec->memPool, spec->aliasFsName);
    qsChar* empty = dup(spec->memPool, kEmpty);
    if (fs == nullptr || empty == nullptr) return RC_NO_MEMORY;
    spec->fs = fs;
    // Emptied so that fmResolveFsName below does not take the name for resolved and derives the
    // volume from the restored fs.
    spec->volume = empty;
    spec->driveLetter = spec->aliasDriveLetter;
    spec->aliasFsName = nullptr;
    spec->aliasVolume = nullptr;
    spec->aliasDriveLetter = 0;
    // Must be 0 before the next call, since fmResolveFsName does nothing while the alias is in
    // use.
    spec->bUseVolAlias = 0;
    rc = fmResolveFsName(spec);
    // The switch itself is complete by now, so a parser that is not built does not count as a
    // failure; the volume then stays empty.
    if (rc == RC_NOT_BUILT) rc = RC_OK;
  }
  spec->bUseVolAlias = on;
  clearCaches(spec);
  return rc;
}

int fmSplitHlLl(fileSpec* spec) {
  if (spec == nullptr) return RC_INVALID_PARM;
  const qsChar escape = spec->bEscapedDelims ? spec->escapeChar : 0;
  const qsChar delim = spec->dirDelim;
  std::u16string hl = spec->hl;
  auto lastDelim = [&](const std::u16string& s) -> size_t {
    for (size_t i = s.size(); i-- > 0;) {
      if (s[i] == delim && !escapedAt(s.c_str(), i, escape)) return i;
    }
    return std::u16string::npos;
  };
  std::u16string newHl, newLl;
  if (spec->nameType == FM_NAMETYPE_DOTTED) {
    // The last component of the reversed name is the first one stored: ".a.b.c" turns into
    // ".c.b.a", ll takes ".a", and ".c.b" is reversed back to give hl ".b.c".
    std::u16string reversed = reverseComponents(hl, delim, escape);
    size_t at = lastDelim(reversed);
    if (at == std::u16string::npos) return RC_OK;
    newLl = reversed.substr(at);
    newHl = reverseComponents(reversed.substr(0, at), delim, escape);
  } else {
    size_t at = lastDelim(hl);
    // Without an unescaped delimiter there is nothing to split, and hl and ll stay as they are.
    if (at == std::u16string::npos) return RC_OK;
    // ll keeps the delimiter and its former value is replaced: hl "\dir\sub\a" becomes hl
    // "\dir\sub" with ll "\a".
    newLl = hl.substr(at);
    newHl = hl.substr(0, at);
  }
  qsChar* h = poolText(spec->memPool, newHl);
  qsChar* l = poolText(spec->memPool, newLl);
  if (h == nullptr || l == nullptr) return RC_NO_MEMORY;
  spec->hl = h;
  spec->ll = l;
  clearCaches(spec);
  return RC_OK;
}

int fmSwapAltNames(fileSpec* spec) {
  if (spec == nullptr) return RC_INVALID_PARM;
  qsChar* hl = dup(spec->memPool, spec->altHl);
  qsChar* ll = dup(spec->memPool, spec->altLl);
  qsChar* altHl = dup(spec->memPool, spec->hl);
  qsChar* altLl = dup(spec->memPool, spec->ll);
  // The four copies are complete before a field changes, so a failure leaves both pairs of names
  // as they were.
  if (hl == nullptr || ll == nullptr || altHl == nullptr || altLl == nullptr) return RC_NO_MEMORY;
  spec->hl = hl;
  spec->ll = ll;
  spec->altHl = altHl;
  spec->altLl = altLl;
  clearCaches(spec);
  return RC_OK;
}

int fmCountDelims(const qsChar* name, qsChar delim, qsChar escape) {
  if (name == nullptr) return 0;
  int n = 0;
  for (size_t i = 0; name[i]; ++i) {
    // With delimiter "." and escape "\", the name a.b\.c counts one delimiter, as the second dot
    // is escaped.
    if (name[i] == delim && !escapedAt(name, i, escape)) ++n;
  }
  return n;
}

const qsChar* fmFindNthDelim(const qsChar* name, int n, qsChar delim, qsChar escape) {
  if (name == nullptr) return nullptr;
  // n counts from 1. Zero or less asks for the first delimiter and, unlike the loop below, takes
  // an escaped one too.
  if (n <= 0) return StrChr(name, delim);
  int seen = 0;
  for (size_t i = 0; name[i]; ++i) {
    if (name[i] == delim && !escapedAt(name, i, escape) && ++seen == n) return name + i;
  }
  return nullptr;
}

// The two null tests differ in their failure value: -1 here, 1 in the next.
int fmCheckSpecA(const fileSpec* spec) { return spec == nullptr ? -1 : 0; }
int fmCheckSpecB(const fileSpec* spec) { return spec == nullptr ? 1 : 0; }

void fmReplaceChar(qsChar* chars, size_t count, qsChar from, qsChar to) {
  if (chars == nullptr) return;
  // Runs over count characters and does not stop at a zero, so the text need not be terminated.
  for (size_t i = 0; i < count; ++i) {
    if (chars[i] == from) chars[i] = to;
  }
}

void fmFoldNameCase(fileSpec* spec) {
  if (spec == nullptr) return;
  for (qsChar* s : {spec->hl, spec->ll}) {
    if (isEmpty(s)) continue;
    bool changed = false;
    for (qsChar* p = s; *p; ++p) {
      qsChar up = CharToUpper(*p);
      // A letter is folded just when its capital maps back to it. Under the usual Unicode mappings
      // dotless i has the capital I, which goes back to plain i, so it stays and does not merge
      // with another letter.
      if (up != *p && CharToLower(up) == *p) {
        *p = up;
        changed = true;
      }
    }
    // The strings changed in place without a setter, so the caches have to be dropped by hand.
    if (changed) clearCaches(spec);
  }
}

// ---- The parse record ----

fsNameParts* fmNewFsNameParts(const qsChar* canonical) {
  // The parts get a small pool of their own that holds the record and its strings;
  // fmDeleteFsNameParts releases it all at once.
  int pool = MP_CREATE(1);
  if (pool == -1) return nullptr;
  auto* parts = static_cast<fsNameParts*>(mpAlloc(pool, sizeof(fsNameParts)));
  if (parts == nullptr) {
    MP_DESTROY(pool);
    return nullptr;
  }
  std::memset(parts, 0, sizeof *parts);
  parts->memPool = pool;
  qsChar* empty = dup(pool, kEmpty);
  parts->canonicalName = dup(pool, canonical);
  if (parts->canonicalName == nullptr || empty == nullptr) {
    MP_DESTROY(pool);
    return nullptr;
  }
  // The same delimiters as InitFileSpec sets, so parts the parser leaves alone agree with a new
  // record.
  parts->dirDelim = u'\\';
  parts->driveDelimStr[0] = u':';
  parts->dirDelimStr[0] = u'\\';
  parts->shareName = empty;
  parts->serverName = empty;
  parts->targetService = empty;
  parts->tsaType = FM_TSA_NONE;
  parts->parseWord = 1;
  return parts;
}

// Ends the strings inside parts too, so copy what is still needed first.
void fmDeleteFsNameParts(fsNameParts* parts) {
  if (parts != nullptr) MP_DESTROY(parts->memPool);
}
