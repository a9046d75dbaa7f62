// Option values of include-exclude statements and their setters.
#include "options/ie_opt_values.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/nls/nl_message.h"
#include "common/string/mb_convert.h"
#include "common/string/str_funcs.h"
#include "common/string/str_limits.h"
#include "common/string/text_parse.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/num_text.h"
#include "common/util/rc.h"
#include "options/ie_list.h"
#include "options/opt_block.h"
#include "options/opt_names.h"
#include "options/opt_set.h"
#include "options/opt_struct.h"
#include "platform/sys_info.h"

namespace {

// Ties one statement kind to the option ids it accepts. The check in mxProcessOptionValue visits
// all 12 slots and skips zeros, so a row that fills every slot, as the FUNC_IE_FS one does, needs
// no closing 0. A thirteenth option needs a larger array.
struct AllowedRow {
  uint8_t funcIE;
  int ids[12];  // ends with 0
};

// Decides which names a statement may carry, before a setter runs. A new statement kind needs a
// row here, a place in mxOptionValuesAllowed and a case in the switch of mxProcessOptionValue;
// without the row its pairs are refused with RC_OPT_INVALID.
const AllowedRow kAllowed[] = {
    {FUNC_IE_IMAGE,
     {OPT_ID_DYNAMICIMAGE, OPT_ID_IMAGEGAPSIZE, OPT_ID_SNAPSHOTPROVIDERIMAGE,
      OPT_ID_PRESNAPSHOTCMD, OPT_ID_POSTSNAPSHOTCMD, OPT_ID_SNAPSHOTCACHESIZE,
      OPT_ID_SNAPSHOTFSIDLEWAIT, OPT_ID_SNAPSHOTFSIDLERETRIES, OPT_ID_SNAPSHOTCACHELOCATION, 0}},
    {FUNC_IE_FS,
     {OPT_ID_FILELEVELTYPE, OPT_ID_METHOD, OPT_ID_SNAPSHOTPROVIDERFS, OPT_ID_PRESNAPSHOTCMD,
      OPT_ID_POSTSNAPSHOTCMD, OPT_ID_SNAPSHOTCACHESIZE, OPT_ID_SNAPSHOTFSIDLEWAIT,
      OPT_ID_SNAPSHOTFSIDLERETRIES, OPT_ID_SNAPSHOTCACHELOCATION, OPT_ID_SNAPSHOTPOLICY,
      OPT_ID_MEMORYEFFICIENTBACKUP, OPT_ID_DISKCACHELOCATION}},
    {FUNC_IE_NAS, {OPT_ID_TOC, 0}},
    {FUNC_IE_SIZE, {OPT_ID_SIZE, 0}},
};

// A value word with the fewest letters it may be abbreviated to.
struct ValueWord {
  const char* word;
  size_t minLen;
  uint8_t value;
  // When set, the word is refused unless runningWin2000() is true; the check is made by the
  // provider case of mxSetSnapshotOptValue, not by findWord.
  bool needsWin2000;
};

// LINUX_LVM is absent here, so a file-system statement naming it finds no word and gets
// RC_OPT_INVALID, while the image table below accepts it.
const ValueWord kProviderFs[] = {
    {"LVSA", 4, IE_SNAP_LVSA, true},
    {"VSS", 3, IE_SNAP_VSS, true},
    {"VEMTRA", 4, IE_SNAP_VEMTRA, true},
    {"NONE", 4, IE_SNAP_NONE, false},
};
const ValueWord kProviderImage[] = {
    {"LVSA", 4, IE_SNAP_LVSA, true},       {"VSS", 3, IE_SNAP_VSS, true},
    {"VEMTRA", 4, IE_SNAP_VEMTRA, true},   {"LINUX_LVM", 5, IE_SNAP_LINUX_LVM, true},
    {"NONE", 4, IE_SNAP_NONE, false},
};
// The minimum lengths keep the words apart: "PRE" gives 2, "PR" is too short for PREFERRED and
// matches nothing, and a single "Y" or "N" is enough for 1 or 0.
const ValueWord kToc[] = {
    {"PREFERRED", 3, 2, false},
    {"YES", 1, 1, false},
    {"NO", 1, 0, false},
};

// The table is taken by reference to an array, so its length is deduced and no end marker is
// needed. The first match in table order wins, and upper must already be upper case like the
// words. The result points into the static table and is not freed.
template <size_t N>
const ValueWord* findWord(const ValueWord (&table)[N], const char* upper) {
  for (const ValueWord& w : table)
    if (qsAbbrevMatch(upper, w.word, w.minLen)) return &w;
  return nullptr;
}

// Upper-cased copy of value into out (cap bytes); false when it does not fit.
bool upperCopy(const char* value, char* out, size_t cap) {
  size_t n = std::strlen(value);
  // The terminator needs a byte too: with cap 16, a text of 15 characters fits and one of 16 is
  // refused, leaving out untouched.
  if (n >= cap) return false;
  std::memcpy(out, value, n + 1);
  StrUpr(out);
  return true;
}

// Removes one pair of equal quotes enclosing the whole text.
void stripQuotes(char* s) {
  size_t n = std::strlen(s);
  // The length test keeps a lone quote character from being taken as both ends of a pair. For
  // 'abc' n is 5: three characters move down and the terminator goes to index 3. Two quotes alone
  // become an empty string.
  if (n >= 2 && (s[0] == '"' || s[0] == '\'') && s[n - 1] == s[0]) {
    std::memmove(s, s + 1, n - 2);
    s[n - 2] = '\0';
  }
}

// Missing system information counts as no, so the providers that depend on it are refused rather
// than assumed to be available.
bool runningWin2000() {
  const psSysInfo* info = psGetSysInfo();
  return info != nullptr && info->bRunningWin2000 != 0;
}

// Without an owning block, a new record gets the backup client's type.
int clientTypeOf(const optStruct* opt) { return opt != nullptr ? opt->clientType : ctCLBackup; }

}  // namespace

ieOptValues::ieOptValues(int clientType) {
  // Members not set here are zero: records are made from zeroed memory.
  dynamicImage = IE_DYNAMIC_IMAGE_NO;
  opt = static_cast<optStruct*>(MEM_CALLOC(1, sizeof(optStruct)));
  valid = 0;
  if (opt == nullptr) return;
  optInitClient(opt, clientType);
  // Allocation alone is not enough: the block must also come out of optInitClient marked
  // initialised. Otherwise it is released here and valid stays 0, which mxNewIEOptValues turns
  // into a null result.
  if (opt->initialised != 1) {
    freeOptions();
    return;
  }
  valid = 1;
}

ieOptValues::~ieOptValues() { freeOptions(); }

// Can run twice on one record, as happens when the constructor gives up and the destructor
// follows: opt is null after the first run, so the block is not deleted again.
void ieOptValues::freeOptions() {
  if (opt != nullptr) {
    optDeleteOptions(opt);
    IE_FREE(opt);
  }
  opt = nullptr;
  valid = 0;
}

ieOptValues* mxNewIEOptValues(int clientType) {
  // The record is built in place on zeroed memory from the tracked allocator, so it must be
  // released through mxDeleteIEOptValues and not with a plain delete.
  void* p = MEM_CALLOC(1, sizeof(ieOptValues));
  if (p == nullptr) return nullptr;
  ieOptValues* v = new (p) ieOptValues(clientType);
  if (!v->valid) {
    mxDeleteIEOptValues(v);
    return nullptr;
  }
  return v;
}

void mxDeleteIEOptValues(ieOptValues* values) {
  if (values == nullptr) return;
  // The destructor runs by hand because IE_FREE returns only the memory of the record; the private
  // block has to go first, while opt can still be read.
  values->~ieOptValues();
  IE_FREE(values);
}

// Releases both kinds of record but not the entry. The pointers are cleared so that a second call
// finds nothing to release and a later setter creates a new record instead of writing to freed
// memory.
void mxFreeIEOptValues(InclExclEntry* entry) {
  if (entry == nullptr) return;
  mxDeleteIEOptValues(entry->optValues);
  entry->optValues = nullptr;
  IE_FREE(entry->tocValue);
  entry->tocValue = nullptr;
}

int mxResetIEOptValues(ieOptValues* v) {
  // The values below are written through opt, so a record whose private block is gone is refused
  // before anything changes.
  if (v == nullptr || v->valid != 1 || v->opt == nullptr) return RC_INVALID_PARM;
  v->memEffEntered = v->memEffEntered2 = v->diskCacheLocEntered = 0;
  v->snapProviderFsEntered = v->dynamicImageEntered = v->imageGapSizeEntered = 0;
  v->snapProviderImageEntered = v->preSnapCmdEntered = v->postSnapCmdEntered = 0;
  v->snapCacheLocEntered = v->snapCacheSizeEntered = 0;
  v->snapFsIdleRetriesEntered = v->snapFsIdleWaitEntered = 0;
  v->snapProviderFs = v->snapProviderImage = IE_SNAP_NONE;
  v->memEffBackup = v->diskCacheMethod = 0;
  v->diskCacheLocation[0] = 0;
  v->dynamicImage = IE_DYNAMIC_IMAGE_NO;

  // These fields return to their starting values in place, without rebuilding the block. Texts are
  // emptied by their first character alone; what follows it stays in the buffer and is not part of
  // the string.
  optStruct* o = v->opt;
  o->v.presnapshotcmd[0] = 0;
  o->v.postsnapshotcmd[0] = 0;
  o->preSnapCmdBlank = 0;
  o->postSnapCmdBlank = 0;
  o->v.snapshotcachelocation[0] = 0;
  o->v.snapshotcachesize = 1;
  o->v.imagegapsize = 32;
  o->imageGapUnit = 1;
  o->imageGapGiven = 0;
  o->v.snapshotfsidleretries = 10;
  o->v.snapshotfsidlewait = 2000;
  o->idleWaitUnit = 4;
  o->idleWaitSecond = 50;
  o->idleWaitSecondUnit = 5;
  o->idleWaitSecondGiven = 0;
  return RC_OK;
}

// Accepts the same four kinds that have a row in kAllowed, and includes only; the two must stay in
// step.
bool mxOptionValuesAllowed(uint16_t modeIE, uint8_t funcIE) {
  return modeIE == IE_INCLUDE && (funcIE == FUNC_IE_FS || funcIE == FUNC_IE_IMAGE ||
                                  funcIE == FUNC_IE_NAS || funcIE == FUNC_IE_SIZE);
}

int mxSplitOptionValue(const char* token, char* nameOut, size_t nameCap, char* valueOut,
                       size_t valueCap, char* rawText, size_t rawCap) {
  if (token == nullptr || nameOut == nullptr || valueOut == nullptr || rawText == nullptr ||
      nameCap == 0 || valueCap == 0)
    return RC_NO_MEMORY;
  // rawText is appended to, so it must hold a terminated string on entry, even if an empty one.
  size_t used = std::strlen(rawText);
  size_t n = std::strlen(token);
  // Room is needed for the blank, the token and the terminator. With used 4, n 4 and rawCap 10,
  // nine bytes plus the terminator just fit. A token that does not fit is left out of rawText, but
  // its pair is still split and processed.
  if (used + 1 + n < rawCap) {
    rawText[used] = ' ';
    std::memcpy(rawText + used + 1, token, n + 1);
  }
  const char* eq = std::strchr(token, '=');
  // The token is already in rawText at this point, so a malformed one still shows up in the raw
  // form.
  if (eq == nullptr) return RC_OPT_INVALID;
  size_t nameLen = static_cast<size_t>(eq - token);
  // Only the first "=" separates, so a value may contain more of them: "A=b=c" gives the name A
  // and the value b=c.
  size_t valueLen = std::strlen(eq + 1);
  if (nameLen >= nameCap || valueLen >= valueCap) return RC_OPT_INVALID;
  std::memcpy(nameOut, token, nameLen);
  nameOut[nameLen] = '\0';
  StrUpr(nameOut);
  std::memcpy(valueOut, eq + 1, valueLen + 1);
  stripQuotes(valueOut);
  return RC_OK;
}

int mxProcessOptionValue(optStruct* opt, const char* name, const char* value,
                         InclExclEntry* entry) {
  if (name == nullptr || value == nullptr) return RC_OPT_INVALID;
  char upper[64];
  if (!upperCopy(name, upper, sizeof upper)) return RC_OPT_INVALID;
  // A block with its own name index restricts the lookup to that index; otherwise the name is
  // looked up among options of any kind.
  int id = (opt != nullptr && opt->nameIndex != nullptr) ? optLookupName(opt, upper)
                                                         : optLookupNameAnyKind(upper);
  // The lookup can give an id with a minus sign; the table, the setters and the range check below
  // work with the positive form.
  id = std::abs(id);
  if (id >= OPT_ID_END) return RC_OPT_INVALID;
  if (entry == nullptr) return RC_NO_MEMORY;

  const AllowedRow* row = nullptr;
  // An exclude statement never gets a row, so its pairs end at the null check that follows.
  if (entry->modeIE == IE_INCLUDE)
    for (const AllowedRow& r : kAllowed)
      if (r.funcIE == entry->funcIE) row = &r;
  if (row == nullptr) return RC_OPT_INVALID;
  bool allowed = false;
  // Zero marks an unused slot, and skipping it keeps an id of 0 from matching the padding of a
  // short row.
  for (int allowedId : row->ids)
    if (allowedId != 0 && allowedId == id) allowed = true;
  if (!allowed) return RC_OPT_INVALID;

  // The pair as the statement gave it, for messages.
  const size_t rawBytes = std::strlen(name) + std::strlen(value) + 2;
  char* raw = static_cast<char*>(MEM_ALLOC(rawBytes));
  if (raw == nullptr) return RC_NO_MEMORY;
  std::snprintf(raw, rawBytes, "%s=%s", name, value);
  int rc = RC_OPT_INVALID;
  // rc starts as RC_OPT_INVALID, so a kind that has a table row but no case here is refused
  // instead of silently accepted. Each case only breaks, because raw is freed after the switch.
  switch (entry->funcIE) {
    case FUNC_IE_FS:
    case FUNC_IE_IMAGE:
      rc = mxSetSnapshotOptValue(opt, id, raw, value, entry);
      break;
    case FUNC_IE_NAS:
      rc = mxSetTocValue(id, raw, value, entry);
      break;
    case FUNC_IE_SIZE:
      rc = mxSetSizeValue(id, raw, value, entry);
      break;
  }
  IE_FREE(raw);
  return rc;
}

int mxParseOptionValues(optStruct* opt, const char** cursor, InclExclEntry* entry,
                        char* rawText, size_t rawCap) {
  if (cursor == nullptr || *cursor == nullptr) return RC_OPT_UNMATCHED_QUOTE;
  constexpr size_t kTok = qstr::kMaxTokenChars + 1;
  // One allocation serves three buffers of kTok bytes each: token, name and value. Only token may
  // be freed, as the other two point inside it.
  char* token = static_cast<char*>(MEM_ALLOC(3 * kTok));
  if (token == nullptr) return RC_NO_MEMORY;
  char* name = token + kTok;
  char* value = name + kTok;
  int rc = RC_OK;
  for (;;) {
    rc = qsGetQuotedToken(cursor, token);
    // Tokenizer errors become option codes here: an unbalanced quote keeps a code of its own, any
    // other failure becomes RC_OPT_INVALID.
    if (rc == RC_UNBALANCED_QUOTE) rc = RC_OPT_UNMATCHED_QUOTE;
    else if (rc != RC_OK) rc = RC_OPT_INVALID;
    // An empty token means the text is used up, and rc is then RC_OK. No pair at all is therefore
    // a success too.
    if (rc != RC_OK || token[0] == '\0') break;
    rc = mxSplitOptionValue(token, name, kTok, value, kTok, rawText, rawCap);
    if (rc == RC_OK) rc = mxProcessOptionValue(opt, name, value, entry);
    // Pairs handled before the failing one stay stored in the entry; nothing is rolled back.
    if (rc != RC_OK) break;
  }
  IE_FREE(token);
  return rc;
}

int mxSetSnapshotOptValue(optStruct* opt, int optionId, const char* rawValue, const char* value,
                          InclExclEntry* entry) {
  if (entry == nullptr || value == nullptr) return RC_INVALID_PARM;
  if (entry->modeIE != IE_INCLUDE ||
      (entry->funcIE != FUNC_IE_FS && entry->funcIE != FUNC_IE_IMAGE))
    return RC_OPT_INVALID;
  // The record is created by the first pair and shared by later ones, so settings add up. It stays
  // with the entry even when the value is refused below, and mxFreeIEOptValues releases it.
  if (entry->optValues == nullptr) {
    entry->optValues = mxNewIEOptValues(clientTypeOf(opt));
    if (entry->optValues == nullptr) return RC_NO_MEMORY;
  }
  ieOptValues* v = entry->optValues;
  if (value[0] == '\0') return RC_OPT_INVALID;
  size_t n = std::strlen(value);
  char* text = static_cast<char*>(MEM_ALLOC(n + 1));
  if (text == nullptr) return RC_NO_MEMORY;
  std::memcpy(text, value, n + 1);
  stripQuotes(text);
  char* upper = static_cast<char*>(MEM_ALLOC(n + 1));
  if (upper == nullptr) {
    IE_FREE(text);
    return RC_NO_MEMORY;
  }
  // The result needs no check: text is never longer than value after the quotes are removed, so it
  // fits in n + 1 bytes.
  upperCopy(text, upper, n + 1);

  int rc = RC_OK;
  switch (optionId) {
    case OPT_ID_MEMORYEFFICIENTBACKUP: {
      // The keywords come from the descriptor, and a null word ends their list. Without a
      // descriptor the loop does not run and the value is refused.
      const optDescriptor* d = optGetDescriptor(v->opt, optionId);
      const optKeyword* hit = nullptr;
      for (const optKeyword* k = d != nullptr ? d->keywords : nullptr; k && k->word; ++k)
        if (qsAbbrevMatch(upper, k->word, static_cast<size_t>(k->minAbbrev))) {
          hit = k;
          break;
        }
      if (hit == nullptr) {
        rc = RC_OPT_INVALID;
      } else if (std::strcmp(hit->word, "DISKCACHEMETHOD") == 0) {
        // This keyword implies memory-efficient backup, so both fields are set; the other keywords
        // clear diskCacheMethod so that the last value given wins.
        v->memEffBackup = 1;
        v->diskCacheMethod = 1;
      } else {
        v->memEffBackup = hit->value;
        v->diskCacheMethod = 0;
      }
      if (rc == RC_OK) v->memEffEntered = v->memEffEntered2 = 1;
      break;
    }
    case OPT_ID_DISKCACHELOCATION: {
      const optDescriptor* d = optGetDescriptor(v->opt, optionId);
      // A first call without a buffer only counts the characters. Both limits are checked before
      // the copy, so a refused path leaves the earlier location in place. 8,447 characters is the
      // most the buffer takes, since one place is kept for the terminator.
      long chars = qstr::MbToWide(nullptr, text, 0);
      if (chars < 0 || d == nullptr || static_cast<uint32_t>(chars) > d->maxLow ||
          static_cast<size_t>(chars) >= IE_DISK_CACHE_CHARS) {
        rc = RC_OPT_INVALID;
        break;
      }
      qstr::MbToWide(v->diskCacheLocation, text, IE_DISK_CACHE_CHARS);
      v->diskCacheLocation[chars] = 0;
      v->diskCacheLocEntered = 1;
      break;
    }
    case OPT_ID_FILELEVELTYPE:
      // The option is accepted with a message alone: nothing is stored and rc stays RC_OK, so the
      // statement remains valid.
      nlprintf(MSG_OPT_FILELEVELTYPE, rawValue != nullptr ? rawValue : "FILELEVELTYPE");
      break;
    case OPT_ID_SNAPSHOTPROVIDERFS:
    case OPT_ID_SNAPSHOTPROVIDERIMAGE: {
      const bool fs = optionId == OPT_ID_SNAPSHOTPROVIDERFS;
      const ValueWord* w = fs ? findWord(kProviderFs, upper) : findWord(kProviderImage, upper);
      // An unknown word and a word the running system does not support give the same code, and
      // neither touches the stored provider or its flag.
      if (w == nullptr || (w->needsWin2000 && !runningWin2000())) {
        rc = RC_OPT_INVALID;
      } else if (fs) {
        v->snapProviderFs = w->value;
        v->snapProviderFsEntered = 1;
      } else {
        v->snapProviderImage = w->value;
        v->snapProviderImageEntered = 1;
      }
      break;
    }
    case OPT_ID_DYNAMICIMAGE:
      // NO is the one value accepted; anything else is refused and leaves the setting as it was.
      if (qsAbbrevMatch(upper, "NO", 2)) {
        v->dynamicImage = IE_DYNAMIC_IMAGE_NO;
        v->dynamicImageEntered = 1;
      } else {
        rc = RC_OPT_INVALID;
      }
      break;
    default: {
      const char* optName = optNameIndexGetName(optGetNameIndex(v->opt), optionId);
      if (optName == nullptr) {
        rc = RC_OPT_INVALID;
        break;
      }
      // The remaining options are parsed by the option layer into the private block, so the
      // settings of the caller's opt are not the target. The flags below are set only after this
      // succeeds.
      rc = optSetOptionAllSources(v->opt, text, optName, 0, 1, entry->sourceByte);
      if (rc != RC_OK) break;
      // METHOD and SNAPSHOTPOLICY have no flag here, so for them the pointer is null and only the
      // block holds the value.
      int32_t* flag = optionId == OPT_ID_IMAGEGAPSIZE           ? &v->imageGapSizeEntered
                      : optionId == OPT_ID_PRESNAPSHOTCMD        ? &v->preSnapCmdEntered
                      : optionId == OPT_ID_POSTSNAPSHOTCMD       ? &v->postSnapCmdEntered
                      : optionId == OPT_ID_SNAPSHOTCACHELOCATION ? &v->snapCacheLocEntered
                      : optionId == OPT_ID_SNAPSHOTCACHESIZE     ? &v->snapCacheSizeEntered
                      : optionId == OPT_ID_SNAPSHOTFSIDLERETRIES ? &v->snapFsIdleRetriesEntered
                      : optionId == OPT_ID_SNAPSHOTFSIDLEWAIT    ? &v->snapFsIdleWaitEntered
                                                                 : nullptr;
      if (flag != nullptr) *flag = 1;
      break;
    }
  }
  IE_FREE(upper);
  IE_FREE(text);
  return rc;
}

int mxSetTocValue(int optionId, const char* rawValue, const char* value, InclExclEntry* entry) {
  (void)rawValue;
  if (entry == nullptr || value == nullptr) return RC_INVALID_PARM;
  if (entry->modeIE != IE_INCLUDE || entry->funcIE != FUNC_IE_NAS) return RC_OPT_INVALID;
  // The record is created before the value is checked. After a refused first value it exists with
  // entered 0, which TraceIEOptValue reports as not entered.
  if (entry->tocValue == nullptr) {
    entry->tocValue = static_cast<TocValue*>(MEM_CALLOC(1, sizeof(TocValue)));
    if (entry->tocValue == nullptr) return RC_NO_MEMORY;
  }
  if (value[0] == '\0' || optionId != OPT_ID_TOC) return RC_OPT_INVALID;
  char upper[16];
  if (!upperCopy(value, upper, sizeof upper)) return RC_OPT_INVALID;
  const ValueWord* w = findWord(kToc, upper);
  if (w == nullptr) return RC_OPT_INVALID;
  entry->tocValue->value = w->value;
  entry->tocValue->sourceByte = entry->sourceByte;
  entry->tocValue->entered = 1;
  return RC_OK;
}

int mxSetSizeValue(int optionId, const char* rawValue, const char* value, InclExclEntry* entry) {
  (void)optionId, (void)rawValue;
  if (entry == nullptr || value == nullptr) return RC_INVALID_PARM;
  // The statement kind is not tested here; mxProcessOptionValue calls this only for FUNC_IE_SIZE,
  // and another caller has to ensure that itself.
  if (entry->modeIE != IE_INCLUDE || value[0] == '\0') return RC_OPT_INVALID;
  // The size goes straight into the entry, with no separate record, and the parser's code is
  // passed on unchanged.
  return numParseSize(value, &entry->size);
}

namespace {

const char* providerName(uint8_t v, bool image) {
  switch (v) {
    case IE_SNAP_NONE: return "NONE";
    case IE_SNAP_LVSA: return "LVSA";
    case IE_SNAP_VSS: return "VSS";
    case IE_SNAP_LINUX_LVM: return image ? "LINUX_LVM" : "unknown";
    case IE_SNAP_VEMTRA: return "VEMTRA";
    default: return "unknown";
  }
}

void traceEntered(const char* label, int32_t entered, const char* value) {
  if (entered)
    trPrintf(__FILE__, __LINE__, "TraceIEOptValue(): %s = %s\n", label, value);
  else
    trPrintf(__FILE__, __LINE__, "TraceIEOptValue(): %s = <not entered>\n", label);
}

void traceEnteredW(const char* label, int32_t entered, const qsChar* value) {
  // Allows three bytes per character of the longest location, 8,448 * 3 = 25,344 bytes, all on the
  // stack.
  char buf[IE_DISK_CACHE_CHARS * 3];
  buf[0] = '\0';
  // A failed conversion may leave part of a text behind, so the buffer is emptied. The last byte
  // is set afterwards because the conversion is given one byte less than the buffer holds.
  if (qstr::WideToMb(buf, value, sizeof buf - 1) < 0) buf[0] = '\0';
  buf[sizeof buf - 1] = '\0';
  traceEntered(label, entered, buf);
}

}  // namespace

// A null entry is reported even when tracing is off, because that check comes before the flag.
int TraceIEOptValue(uint8_t traceFlag, const InclExclEntry* entry) {
  if (entry == nullptr) return RC_NO_MEMORY;
  if (!traceFlag) return RC_OK;
  if (entry->funcIE == FUNC_IE_NAS) {
    const TocValue* t = entry->tocValue;
    if (t == nullptr || !t->entered)
      trPrintf(__FILE__, __LINE__, "TraceIEOptValue(): TOC = <not entered>\n");
    else
      trPrintf(__FILE__, __LINE__, "TraceIEOptValue(): TOC = %s; Source = %d\n",
               t->value == 2 ? "PREFERRED" : t->value == 1 ? "YES" : "NO", t->sourceByte);
    return RC_OK;
  }
  if (entry->funcIE != FUNC_IE_FS && entry->funcIE != FUNC_IE_IMAGE) {
    trPrintf(__FILE__, __LINE__, "TraceIEOptValue(): Option=Value not supported for FUNC_IE %d\n",
             entry->funcIE);
    return RC_OK;
  }
  const bool image = entry->funcIE == FUNC_IE_IMAGE;
  trPrintf(__FILE__, __LINE__, image ? "TraceIEOptValue(): INCLUDE.IMAGE\n"
                                     : "TraceIEOptValue(): INCLUDE.FS\n");
  {
    char raw[IE_DISK_CACHE_CHARS * 3];
    raw[0] = '\0';
    if (entry->rawText != nullptr && qstr::WideToMb(raw, entry->rawText, sizeof raw - 1) < 0)
      raw[0] = '\0';
    raw[sizeof raw - 1] = '\0';
    trPrintf(__FILE__, __LINE__, "TraceIEOptValue(): Options for RawForm: %s\n", raw);
  }
  const ieOptValues* v = entry->optValues;
  // An entry that never had an option=value pair has no record; its kind and raw form have been
  // traced by then, and the rest is skipped.
  if (v == nullptr || v->opt == nullptr) return RC_OK;
  const optStruct* o = v->opt;
  // Shared by all numeric settings, so each number has to be traced before the next one is
  // formatted.
  char num[32];
  if (image) {
    traceEntered("Snapshot Provider Image", v->snapProviderImageEntered,
                 providerName(v->snapProviderImage, true));
    traceEntered("DynamicImage", v->dynamicImageEntered,
                 v->dynamicImage == IE_DYNAMIC_IMAGE_NO ? "NO" : "YES");
    std::snprintf(num, sizeof num, "%u", o->v.imagegapsize);
    traceEntered("ImageGapSize", v->imageGapSizeEntered, num);
  } else {
    traceEntered("Snapshot Provider Fs", v->snapProviderFsEntered,
                 providerName(v->snapProviderFs, false));
    traceEntered("MemoryEfficientBackup", v->memEffEntered,
                 v->diskCacheMethod ? "DISKCACHEMETHOD" : v->memEffBackup ? "YES" : "NO");
    traceEnteredW("DiskCacheLocation", v->diskCacheLocEntered, v->diskCacheLocation);
  }
  // A blank command is reported as blocked whatever its entered flag says, because this test comes
  // first.
  if (o->preSnapCmdBlank)
    trPrintf(__FILE__, __LINE__, "TraceIEOptValue(): PreSnapshotCmd = <blocked>\n");
  else
    traceEnteredW("PreSnapshotCmd", v->preSnapCmdEntered, o->v.presnapshotcmd);
  if (o->postSnapCmdBlank)
    trPrintf(__FILE__, __LINE__, "TraceIEOptValue(): PostSnapshotCmd = <blocked>\n");
  else
    traceEnteredW("PostSnapshotCmd", v->postSnapCmdEntered, o->v.postsnapshotcmd);
  traceEnteredW("SnapshotCacheLocation", v->snapCacheLocEntered, o->v.snapshotcachelocation);
  std::snprintf(num, sizeof num, "%d", o->v.snapshotcachesize);
  traceEntered("SnapshotCacheSize", v->snapCacheSizeEntered, num);
  std::snprintf(num, sizeof num, "%u", o->v.snapshotfsidleretries);
  traceEntered("SnapshotFsIdleRetries", v->snapFsIdleRetriesEntered, num);
  std::snprintf(num, sizeof num, "%u", o->v.snapshotfsidlewait);
  traceEntered("SnapshotFsIdleWait", v->snapFsIdleWaitEntered, num);
  return RC_OK;
}
