// The active policy set: the reply parser, the look-ups, the object's
// table and the dump. The query itself is in policy_set_query.cpp.
#include "options/policy_set.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/string/mb_convert.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "host/byte_order.h"
#include "host/utf.h"
#include "options/ie_list.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "options/policy_set_format.h"
#include "options/policy_set_internal.h"

// Turns the server's policy-set reply, a run of length-prefixed items, into management classes
// with their copy groups, and answers look-ups on them. A set comes from psqNewSet, is filled by
// psqParseItems, which hands nested runs to parseClass and parseCopyGroup, and is completed by
// psqFinishSet. Everything in a set lives in its own memory pool, so psqFreeSet releases it in one
// step. PolicySetObj carries these functions as a table of pointers and holds up to two sets,
// active and second, plus pointers into the bound option block. It is reference counted, and the
// last delete_PolicySetObj frees both sets.
const qsChar PS_UNKNOWN_CLASS_NAME[] = u"<Unknown>";
const qsChar PS_GRACE_CLASS_NAME[] = u"<Grace Period>";
const qsChar PS_DEFAULT_CLASS_NAME[] = u"DEFAULT";
const qsChar PS_NAS_PLATFORM[] = u"QLNNAS";

namespace {

constexpr uint16_t kEbcdic = 22;

// ---- Parsing ----

struct Item {
  // An item points into the reply buffer and copies nothing, so the buffer must stay in place
  // while it is parsed. The length here counts the data alone, without the header.
  uint16_t code;
  const uint8_t* data;
  uint32_t length;
};

// The next item of a run [*p, end): 0 with the item, 1 at the end, 136 for
// an item that does not fit.
int nextItem(const uint8_t** p, const uint8_t* end, Item* item) {
  if (*p == end) return 1;
  if (static_cast<size_t>(end - *p) < psqfmt::kItemHeader) return RC_MALFORMED_REPLY;
  // The first two header bytes hold the item's total length, header included, and the next two its
  // code, both big-endian.
  const uint32_t len = getU16BE(*p);
  // A length below the header size has to fail here: with length 0 the position would not move and
  // the callers' loops would not end. The second test catches an item that runs past its parent,
  // say length 40 with 30 bytes left.
  if (len < psqfmt::kItemHeader || len > static_cast<size_t>(end - *p)) return RC_MALFORMED_REPLY;
  item->code = static_cast<uint16_t>(getU16BE(*p + 2));
  item->data = *p + psqfmt::kItemHeader;
  item->length = len - psqfmt::kItemHeader;
  *p += len;
  return 0;
}

// What text conversion needs while one buffer is parsed: the set whose pool takes the strings, the
// session's character set and the EBCDIC conversion service, which may be null.
struct Parser {
  psPolicySetData* ps;
  int codePageKind;
  void (*ebcdic)(uint8_t*, size_t);

  // Text items: converted from EBCDIC when the session's set is 22, then
  // widened (UTF-8 where the bytes form it, else byte by byte).
  int text(const Item& it, qsChar** out) {
    std::vector<char> bytes(it.data, it.data + it.length);
    // The added terminator lets the bytes be read as a C string. It lies outside it.length, so
    // neither the EBCDIC conversion nor the search for embedded zeros touches it.
    bytes.push_back('\0');
    if (codePageKind == kEbcdic) {
      // Without the conversion service, EBCDIC text is refused instead of being stored unreadable,
      // and the whole parse ends with this code.
      if (ebcdic == nullptr) return RC_NOT_BUILT;
      ebcdic(reinterpret_cast<uint8_t*>(bytes.data()), it.length);
    }
    // One wide character per byte plus the terminator is enough, since UTF-8 never yields more
    // UTF-16 units than it has bytes. An item's length is a 16-bit number, so the size cannot
    // overflow the int32_t.
    qsChar* w = static_cast<qsChar*>(mpAlloc(ps->pool, static_cast<int32_t>((it.length + 1) * sizeof(qsChar))));
    if (w == nullptr) return RC_NO_MEMORY;
    // A zero inside the data would end the C string early and hide the rest from the UTF-8
    // conversion, so such text goes byte by byte as well. In that form byte 0xE9 becomes character
    // U+00E9.
    if (std::memchr(bytes.data(), 0, it.length) != nullptr ||
        qstr::MbToWide(w, bytes.data(), it.length + 1) < 0) {
      for (uint32_t i = 0; i < it.length; ++i) w[i] = static_cast<uint8_t>(bytes[i]);
      w[it.length] = 0;
    }
    *out = w;
    return 0;
  }
};

// The number readers ask for a minimum length only: a longer item is accepted and its extra bytes
// are ignored. On a short item the output keeps its old value.
int u16(const Item& it, uint16_t* out) {
  if (it.length < 2) return RC_MALFORMED_REPLY;
  *out = static_cast<uint16_t>(getU16BE(it.data));
  return 0;
}
int u32(const Item& it, uint32_t* out) {
  if (it.length < 4) return RC_MALFORMED_REPLY;
  *out = getU32BE(it.data);
  return 0;
}
int byte(const Item& it, uint8_t* out) {
  if (it.length < 1) return RC_MALFORMED_REPLY;
  *out = it.data[0];
  return 0;
}
// Any nonzero byte counts as set, so 1 and 5 both store 1. An empty item fails and leaves *out
// alone.
int flag(const Item& it, int32_t* out) {
  uint8_t b = 0;
  int rc = byte(it, &b);
  if (rc == 0) *out = b != 0 ? 1 : 0;
  return rc;
}

// The memory is zeroed and no constructor runs, so T must be a plain structure for which all zeros
// is a valid start. The parser relies on this: a null backupCG or archiveCG means that no such
// copy group has been seen in the class yet.
template <typename T>
T* poolNew(int pool) {
  void* p = mpAlloc(pool, static_cast<int32_t>(sizeof(T)));
  if (p != nullptr) std::memset(p, 0, sizeof(T));
  return static_cast<T*>(p);
}

// The items of one copy group, backup (archive false) or archive.
int parseCopyGroup(Parser& pr, const Item& parent, bool archive, psBackupCG* b, psArchiveCG* a) {
  const uint8_t* p = parent.data;
  const uint8_t* end = parent.data + parent.length;
  Item it{};
  int rc;
  while ((rc = nextItem(&p, end, &it)) == 0) {
    // The fields both kinds share are reached through one set of pointers. Only the chosen side of
    // each conditional is evaluated, so the null pointer passed for the other kind is not used;
    // the cases for fields of one kind test archive for the same reason.
    qsChar** name = archive ? &a->name : &b->name;
    uint32_t* number = archive ? &a->number : &b->number;
    uint16_t* frequency = archive ? &a->frequency : &b->frequency;
    uint8_t* serialization = archive ? &a->serialization : &b->serialization;
    uint8_t* mode = archive ? &a->mode : &b->mode;
    qsChar** destination = archive ? &a->destination : &b->destination;
    int32_t* f4120 = archive ? &a->flag4120 : &b->flag4120;
    int32_t* fNas = archive ? &a->flagNas : &b->flagNas;
    switch (it.code) {
      case psqfmt::kCgName: rc = pr.text(it, name); break;
      case psqfmt::kCgNumber: rc = u32(it, number); break;
      case psqfmt::kCgFrequency: rc = u16(it, frequency); break;
      case psqfmt::kCgSerialization: rc = byte(it, serialization); break;
      case psqfmt::kCgMode: rc = byte(it, mode); break;
      case psqfmt::kCgDestination: rc = pr.text(it, destination); break;
      case psqfmt::kCgFlag4120: rc = flag(it, f4120); break;
      case psqfmt::kCgFlagNas: rc = flag(it, fNas); break;
      // A field of the other kind is skipped like an unknown code: rc still holds the 0 from
      // nextItem, and the loop goes on.
      case psqfmt::kCgVersionsExist: if (!archive) rc = u16(it, &b->versionsExist); break;
      case psqfmt::kCgVersionsDeleted: if (!archive) rc = u16(it, &b->versionsDeleted); break;
      case psqfmt::kCgRetainExtra: if (!archive) rc = u16(it, &b->retainExtra); break;
      case psqfmt::kCgRetainOnly: if (!archive) rc = u16(it, &b->retainOnly); break;
      case psqfmt::kCgRetainVersions: if (archive) rc = u16(it, &a->retainVersions); break;
      case psqfmt::kCgByte4140: if (archive) rc = byte(it, &a->byte4140); break;
      case psqfmt::kCgValue4150: if (archive) rc = u16(it, &a->value4150); break;
      default: break;  // unknown inside a copy group: skipped
    }
    if (rc != 0) return rc;
  }
  // The loop ends with 1 when the run was used up exactly, which is success to the caller. Any
  // other value is an error from nextItem.
  return rc == 1 ? 0 : rc;
}

int parseClass(Parser& pr, const Item& parent, psMgmtClass* mc) {
  const uint8_t* p = parent.data;
  const uint8_t* end = parent.data + parent.length;
  Item it{};
  int rc;
  while ((rc = nextItem(&p, end, &it)) == 0) {
    switch (it.code) {
      case psqfmt::kClassName: rc = pr.text(it, &mc->name); break;
      case psqfmt::kClassNumber: rc = u32(it, &mc->number); break;
      case psqfmt::kClassDescription: rc = pr.text(it, &mc->description); break;
      case psqfmt::kSpaceMgmtTechnique: rc = byte(it, &mc->spaceMgmtTechnique); break;
      case psqfmt::kDaysNonUsage: rc = u16(it, &mc->daysNonUsage); break;
      case psqfmt::kBackupRequired: {
        uint8_t b = 0;
        rc = byte(it, &b);
        // Only the value 1 sets this, unlike the flag items, where any nonzero byte does: a 2
        // gives 0 here.
        mc->backupRequired = b == 1 ? 1 : 0;
        break;
      }
      case psqfmt::kMigrationDestination: rc = pr.text(it, &mc->migrationDestination); break;
      case psqfmt::kClassFlag3080: rc = flag(it, &mc->flag3080); break;
      case psqfmt::kBackupCopyGroup: {
        // A class holds at most one backup and one archive copy group. A second one ends the parse
        // with its own return code, so the first is never overwritten.
        if (mc->backupCG != nullptr) {
          TRACE(TR_POLICY, "ProcessBCG: Got more than one copy group in a management class\n");
          return RC_PS_TWO_BACKUP_CG;
        }
        psBackupCG* cg = poolNew<psBackupCG>(pr.ps->pool);
        if (cg == nullptr) return RC_NO_MEMORY;
        // The copy group is attached before its items are parsed. Its memory belongs to the pool,
        // so an error below needs no clean-up here.
        mc->backupCG = cg;
        pr.ps->hasBackupCG = 1;
        rc = parseCopyGroup(pr, it, false, cg, nullptr);
        break;
      }
      case psqfmt::kArchiveCopyGroup: {
        if (mc->archiveCG != nullptr) {
          TRACE(TR_POLICY, "ProcessACG: Got more than one copy group in a management class\n");
          return RC_PS_TWO_ARCHIVE_CG;
        }
        psArchiveCG* cg = poolNew<psArchiveCG>(pr.ps->pool);
        if (cg == nullptr) return RC_NO_MEMORY;
        mc->archiveCG = cg;
        pr.ps->hasArchiveCG = 1;
        rc = parseCopyGroup(pr, it, true, nullptr, cg);
        break;
      }
      default: break;  // unknown inside a class: skipped
    }
    if (rc != 0) return rc;
  }
  return rc == 1 ? 0 : rc;
}

// The default class record: a copy of the class named like the default
// class, with the default number, the name "DEFAULT" and no next.
int makeDefaultRecord(psPolicySetData* ps, const psMgmtClass* mc) {
  // The record is allocated once and overwritten if another class with the default name arrives,
  // so pointers to it stay valid within the set.
  if (ps->defaultClass == nullptr) {
    ps->defaultClass = poolNew<psMgmtClass>(ps->pool);
    if (ps->defaultClass == nullptr) return RC_NO_MEMORY;
  }
  *ps->defaultClass = *mc;
  // The copy is shallow: the record shares its copy groups and strings with the class on the list.
  // The number is the one parsed so far, so the default class number has to come before the class
  // in the reply.
  ps->defaultClass->number = ps->defaultClassNumber;
  // The name is a static constant behind a const_cast, so nothing may write to a class name or
  // free it.
  ps->defaultClass->name = const_cast<qsChar*>(PS_DEFAULT_CLASS_NAME);
  ps->defaultClass->next = nullptr;
  return 0;
}

// Two missing names do not count as equal, so a class without a name is not taken for the default
// class when the reply has not named one.
bool sameName(const qsChar* a, const qsChar* b) {
  return a != nullptr && b != nullptr && StrCmp(a, b) == 0;
}

}  // namespace

// Adds the items to whatever the set already holds, so a reply in several buffers can be parsed by
// repeated calls, provided each buffer holds whole items. Single fields take the last value
// received, while classes accumulate.
int psqParseItems(psPolicySetData* ps, int codePageKind, void (*ebcdic)(uint8_t*, size_t),
                  const uint8_t* items, uint32_t length, const char* op) {
  Parser pr{ps, codePageKind, ebcdic};
  const uint8_t* p = items;
  const uint8_t* end = items + length;
  Item it{};
  int rc;
  while ((rc = nextItem(&p, end, &it)) == 0) {
    switch (it.code) {
      case psqfmt::kDomainName: rc = pr.text(it, &ps->domainName); break;
      case psqfmt::kPolicySetName: rc = pr.text(it, &ps->policySetName); break;
      case psqfmt::kDefaultClassName: rc = pr.text(it, &ps->defaultClassName); break;
      case psqfmt::kActivation:
        if (it.length < psqfmt::kDateBytes) rc = RC_MALFORMED_REPLY;
        else std::memcpy(ps->activation, it.data, psqfmt::kDateBytes);
        break;
      case psqfmt::kDefaultClassNumber: rc = u32(it, &ps->defaultClassNumber); break;
      case psqfmt::kGraceClassNumber: rc = u32(it, &ps->graceClassNumber); break;
      case psqfmt::kGraceBackupRetention: rc = u16(it, &ps->graceBackupRetention); break;
      case psqfmt::kGraceArchiveRetention: rc = u16(it, &ps->graceArchiveRetention); break;
      case psqfmt::kClass: {
        psMgmtClass* mc = poolNew<psMgmtClass>(ps->pool);
        if (mc == nullptr) return RC_NO_MEMORY;
        rc = parseClass(pr, it, mc);
        if (rc != 0) return rc;
        // The class joins the list only after it has parsed completely. It goes in at the head, so
        // the list runs against the reply's order: A, B, C is walked as C, B, A.
        mc->next = ps->classes;
        ps->classes = mc;
        ps->classCount = static_cast<uint16_t>(ps->classCount + 1);
        const size_t n = mc->name != nullptr ? StrLen(mc->name) : 0;
        if (n > ps->longestName) ps->longestName = static_cast<uint16_t>(std::min<size_t>(n, 0xFFFF));
        // The comparison uses the default class name known at this moment, so that item must
        // precede its class, in this buffer or an earlier one. Otherwise no default record is
        // made.
        if (sameName(mc->name, ps->defaultClassName)) rc = makeDefaultRecord(ps, mc);
        break;
      }
      default:
        // An unknown code at this level rejects the reply, whereas inside a class or a copy group
        // it is skipped.
        TRACE(TR_POLICY, "%s: Unknown item in PSQryResp verb\n", op);
        return RC_MALFORMED_REPLY;
    }
    if (rc != 0) {
      if (rc == RC_MALFORMED_REPLY) TRACE(TR_POLICY, "%s: item %u does not fit the reply\n", op, it.code);
      return rc;
    }
  }
  return rc == 1 ? 0 : rc;
}

psPolicySetData* psqNewSet() {
  const int pool = mpCreate(0, MEM_SRC_FILE, __LINE__);
  if (pool < 0) return nullptr;
  // The set structure is allocated from the pool whose number it carries, so destroying that pool
  // frees the set as well, and pointers to its classes or names end with it.
  psPolicySetData* ps = poolNew<psPolicySetData>(pool);
  if (ps == nullptr) {
    mpDestroy(pool, MEM_SRC_FILE, __LINE__);
    return nullptr;
  }
  ps->pool = pool;
  // The longest name starts at the grace class name's length because that name can be shown too,
  // though it is not on the class list. psqParseItems only raises the value.
  ps->longestName = PS_GRACE_NAME_LENGTH;
  return ps;
}

void psqFreeSet(psPolicySetData** ps) {
  if (*ps == nullptr) return;
  mpDestroy((*ps)->pool, MEM_SRC_FILE, __LINE__);
  *ps = nullptr;
}

// Adds the two stand-by classes that look-ups return for numbers off the list. They are not linked
// into the class list, so they are neither counted nor sorted nor dumped. Repeated calls are fine:
// existing records are kept.
int psqFinishSet(psPolicySetData* ps) {
  if (ps->unknownClass == nullptr) {
    ps->unknownClass = poolNew<psMgmtClass>(ps->pool);
    if (ps->unknownClass == nullptr) return RC_NO_MEMORY;
    ps->unknownClass->name = const_cast<qsChar*>(PS_UNKNOWN_CLASS_NAME);
  }
  if (ps->graceClass == nullptr) {
    ps->graceClass = poolNew<psMgmtClass>(ps->pool);
    if (ps->graceClass == nullptr) return RC_NO_MEMORY;
    ps->graceClass->name = const_cast<qsChar*>(PS_GRACE_CLASS_NAME);
  }
  // Set on each call, not just at creation, because an appended buffer may have brought a new
  // grace class number.
  ps->graceClass->number = ps->graceClassNumber;
  return 0;
}

// ---- Look-ups ----

namespace {

// The second argument of the look-ups serves as a yes-or-no switch: any non-null pointer asks for
// the second set, and its value is not used. Without a second set the active one answers, and the
// result is null when there is none either.
psPolicySetData* chosen(PolicySetObj* ps, const void* second) {
  if (second != nullptr && ps->priv->second != nullptr) return ps->priv->second;
  return ps->priv->active;
}

psMgmtClass* findByName(PolicySetObj* ps, const qsChar* name, const void* second) {
  psPolicySetData* d = chosen(ps, second);
  if (d == nullptr) return nullptr;
  // No name, an empty name and "DEFAULT" all mean the default class. The result is null when the
  // reply gave no class of the default name.
  if (name == nullptr || name[0] == 0 || StrCmp(name, PS_DEFAULT_CLASS_NAME) == 0)
    return d->defaultClass;
  for (psMgmtClass* mc = d->classes; mc != nullptr; mc = mc->next)
    if (sameName(mc->name, name)) return mc;
  return nullptr;
}

// The default record is tried before the list, so if class 3 is the default, number 3 returns the
// record named "DEFAULT" and not the list entry with its real name. A number found nowhere gives
// the "<Unknown>" class; null comes back when there is no set, or one without that class.
psMgmtClass* findByNumber(PolicySetObj* ps, uint32_t number, const void* second) {
  psPolicySetData* d = chosen(ps, second);
  if (d == nullptr) return nullptr;
  if (d->defaultClass != nullptr && number == d->defaultClassNumber) return d->defaultClass;
  if (d->graceClass != nullptr && number == d->graceClassNumber) return d->graceClass;
  for (psMgmtClass* mc = d->classes; mc != nullptr; mc = mc->next)
    if (mc->number == number) return mc;
  return d->unknownClass;
}

const qsChar* nameByNumber(PolicySetObj* ps, uint32_t number, const void* second) {
  psPolicySetData* d = chosen(ps, second);
  // The grace number is tested ahead of the default one, the reverse of findByNumber: if both are
  // 5, this gives "<Grace Period>" while findByNumber returns the default record.
  if (d != nullptr && number == d->graceClassNumber) return PS_GRACE_CLASS_NAME;
  psMgmtClass* mc = findByNumber(ps, number, second);
  return mc != nullptr ? mc->name : nullptr;
}

psPolicySetData* policySetData(PolicySetObj* ps, const void* second) { return chosen(ps, second); }

// The caller owns the returned array and must free it, but not the names, which belong to the set
// and last only as long as it does. Null with a count of 0 means no set, no classes or no memory.
qsChar** sortedNames(PolicySetObj* ps, const void* second, size_t* count) {
  if (count != nullptr) *count = 0;
  psPolicySetData* d = chosen(ps, second);
  if (d == nullptr || d->classCount == 0) return nullptr;
  qsChar** names = static_cast<qsChar**>(MEM_CALLOC(d->classCount, sizeof(qsChar*)));
  if (names == nullptr) return nullptr;
  size_t n = 0;
  for (psMgmtClass* mc = d->classes; mc != nullptr && n < d->classCount; mc = mc->next)
    names[n++] = mc->name;
  std::sort(names, names + n, [](const qsChar* a, const qsChar* b) { return StrColl(a, b) < 0; });
  if (count != nullptr) *count = n;
  return names;
}

void enable(PolicySetObj* ps) { ps->priv->enabled = 1; }
void disable(PolicySetObj* ps) { ps->priv->enabled = 0; }

// Maps an option type to its field in the private part, so setter and getter share one table. For
// an unknown type the setter does nothing and the getter returns null.
psClassOption** classSlot(PolicySetObj* ps, int type) {
  switch (type) {
    case PS_MC_ARCHMC: return &ps->priv->archMc;
    case PS_MC_DIRMC: return &ps->priv->dirMc;
    case PS_MC_ARCHDIR: return &ps->priv->archDirMc;
    case PS_MC_BACKMC: return &ps->priv->backMc;
    default: return nullptr;
  }
}
void setClassOption(PolicySetObj* ps, int type, psClassOption* option) {
  if (psClassOption** at = classSlot(ps, type)) *at = option;
}
psClassOption* getClassOption(PolicySetObj* ps, int type) {
  psClassOption** at = classSlot(ps, type);
  return at != nullptr ? *at : nullptr;
}

// The private part stores the address of a list's head, not the head itself, hence the third level
// of pointer. A list that gets a new first entry after binding is therefore seen without binding
// again.
InclExclEntry*** fileSlot(PolicySetObj* ps, int type) {
  switch (type) {
    case PS_LIST_FILE: return &ps->priv->fileInExList;
    case PS_LIST_FS7_FILE: return &ps->priv->fs7FileList;
    default: return nullptr;
  }
}
void setFileList(PolicySetObj* ps, int type, InclExclEntry** head) {
  if (InclExclEntry*** at = fileSlot(ps, type)) *at = head;
}
InclExclEntry* getFileList(PolicySetObj* ps, int type) {
  InclExclEntry*** at = fileSlot(ps, type);
  return at != nullptr && *at != nullptr ? **at : nullptr;
}
DirExclEntry*** dirSlot(PolicySetObj* ps, int type) {
  switch (type) {
    case PS_LIST_DIR: return &ps->priv->dirExList;
    case PS_LIST_DIR2: return &ps->priv->dirExList2;
    case PS_LIST_FS7_DIR: return &ps->priv->fs7DirList;
    default: return nullptr;
  }
}
void setDirList(PolicySetObj* ps, int type, DirExclEntry** head) {
  if (DirExclEntry*** at = dirSlot(ps, type)) *at = head;
}
DirExclEntry* getDirList(PolicySetObj* ps, int type) {
  DirExclEntry*** at = dirSlot(ps, type);
  return at != nullptr && *at != nullptr ? **at : nullptr;
}
InclExclEntry* getSizeList(PolicySetObj* ps) {
  return ps->priv->sizeList != nullptr ? *ps->priv->sizeList : nullptr;
}
void setSizeList(PolicySetObj* ps, InclExclEntry** head) { ps->priv->sizeList = head; }
int32_t getAudit(PolicySetObj* ps) { return ps->priv->audit; }
void setAudit(PolicySetObj* ps, int32_t audit) { ps->priv->audit = audit; }

// Stores addresses inside the option block and its list set and copies no contents, so the block
// must outlive this object or be replaced by another bind. With a null block the lists and class
// options are empty and audit is 0. Binding again also discards what the list and class option
// setters stored.
void bind(PolicySetObj* ps, optStruct* opt) {
  psPrivate* p = ps->priv;
  ieListSet* set = opt != nullptr ? mxGetIEListSet(opt) : nullptr;
  p->ieSet = set;
  p->fileInExList = set != nullptr ? &set->fileInExList : nullptr;
  p->dirExList = set != nullptr ? &set->dirExList : nullptr;
  p->dirExList2 = set != nullptr ? &set->dirExList2 : nullptr;
  p->sizeList = set != nullptr ? &set->sizeList : nullptr;
  // No statement of this client fills the lists of file systems of type 7.
  p->fs7FileList = &p->emptyFileList;
  p->fs7DirList = &p->emptyDirList;
  p->archMcPair = psClassOption{opt != nullptr ? &opt->v.archmc : nullptr, nullptr};
  p->backMcPair = psClassOption{opt != nullptr ? &opt->v.backmc : nullptr, nullptr};
  p->dirMcPair = psClassOption{opt != nullptr ? &opt->v.dirmc : nullptr, nullptr};
  p->archDirPair = psClassOption{nullptr, nullptr};
  p->archMc = &p->archMcPair;
  p->backMc = &p->backMcPair;
  p->dirMc = &p->dirMcPair;
  p->archDirMc = &p->archDirPair;
  p->audit = opt != nullptr && optIsAuditLogging(opt) ? 1 : 0;
}

int setFromBuffer(PolicySetObj* ps, int codePageKind, const uint8_t* items, uint32_t length,
                  int append) {
  psPrivate* p = ps->priv;
  // Append continues the existing second set; without one, or with append 0, parsing starts on a
  // new set. For a reply in three buffers the calls pass 0, 1, 1. Starting over frees the old
  // second set, and with it the classes and names handed out from it.
  if (!(append && p->second != nullptr)) {
    psqFreeSet(&p->second);
    p->second = psqNewSet();
    if (p->second == nullptr) return RC_NO_MEMORY;
  }
  int rc = psqParseItems(p->second, codePageKind, psqEbcdicService(), items, length,
                         "psqSetObjectFromVerbPsDataBuf");
  if (rc == 0) rc = psqFinishSet(p->second);
  if (rc == 0) {
    TRACE(TR_POLICY, "psqSetObjectFromVerbPsDataBuf: Active policy set for node\n");
    DumpPS(p->second);
  }
  return rc;
}

int sendQuery(PolicySetObj* ps, Sess* sess, const qsChar* nodeName) {
  return psQueryPolicySet(ps, sess, nodeName);
}

}  // namespace

// Looks at the active set alone, even when a second set is present. Null means no object, no
// active set or no default record.
psMgmtClass* psDefaultClass(PolicySetObj* ps) {
  return ps != nullptr && ps->priv->active != nullptr ? ps->priv->active->defaultClass : nullptr;
}

PolicySetObj* new_PolicySetObj(optStruct* opt) {
  PolicySetObj* ps = static_cast<PolicySetObj*>(MEM_CALLOC(1, sizeof(PolicySetObj)));
  if (ps == nullptr) return nullptr;
  // The zeroed private part starts with no sets and with empty lists for file systems of type 7,
  // which bind then points at.
  ps->priv = static_cast<psPrivate*>(MEM_CALLOC(1, sizeof(psPrivate)));
  if (ps->priv == nullptr) {
    MEM_FREE(ps);
    return nullptr;
  }
  ps->psqSetObjectFromVerbPsDataBuf = setFromBuffer;
  ps->psqSendQuery = sendQuery;
  ps->enable = enable;
  ps->disable = disable;
  ps->findByName = findByName;
  ps->findByNumber = findByNumber;
  ps->nameByNumber = nameByNumber;
  ps->policySetData = policySetData;
  ps->sortedNames = sortedNames;
  ps->setClassOption = setClassOption;
  ps->getClassOption = getClassOption;
  ps->setFileList = setFileList;
  ps->getFileList = getFileList;
  ps->setDirList = setDirList;
  ps->getDirList = getDirList;
  ps->getSizeList = getSizeList;
  ps->setSizeList = setSizeList;
  ps->getAudit = getAudit;
  ps->setAudit = setAudit;
  ps->bind = bind;
  // The creator holds the first reference and gives it back through delete_PolicySetObj.
  ps->priv->refs = 1;
  ps->priv->enabled = 1;
  bind(ps, opt);
  return ps;
}

void psRetainPolicySet(PolicySetObj* ps) {
  // The count is a plain integer in zeroed memory, so atomic_ref makes the change atomic. The
  // caller must already hold a reference, or the object could be freed before the count goes up.
  if (ps != nullptr) std::atomic_ref<int32_t>(ps->priv->refs).fetch_add(1);
}

void delete_PolicySetObj(PolicySetObj* ps) {
  if (ps == nullptr) return;
  // fetch_sub returns the count before the subtraction. With two holders the first call gets 2 and
  // returns, and the second gets 1 and frees the object.
  if (std::atomic_ref<int32_t>(ps->priv->refs).fetch_sub(1) > 1) return;
  // The sets go first because their pointers are in the private part. Lists and option values
  // belong to the option block and are left alone.
  psqFreeSet(&ps->priv->active);
  psqFreeSet(&ps->priv->second);
  MEM_FREE(ps->priv);
  MEM_FREE(ps);
}

// ---- Dump ----

std::string psMbText(const qsChar* w, const char* nullText) {
  return w == nullptr ? std::string(nullText) : host::toUtf8(w);
}

namespace {

// Returns a temporary string. The c_str() calls in the dump are valid because the temporary lives
// until the end of the full line() statement.
std::string mb(const qsChar* w) { return psMbText(w, "<NULL>"); }

const char* trueFalse(int32_t v) { return v ? "True" : "False"; }

const char* technique(uint8_t t) {
  switch (t) {
    case PS_SPACEMGMT_AUTO: return "Auto";
    case PS_SPACEMGMT_SELECTIVE: return "Selective";
    case PS_SPACEMGMT_NONE: return "None";
    default: return "Not supported - old server";
  }
}
const char* serialization(uint8_t s) {
  switch (s) {
    case PS_SERIAL_STATIC: return "Static";
    case PS_SERIAL_SHARED_STATIC: return "Shared Static";
    case PS_SERIAL_SHARED_DYNAMIC: return "Shared Dynamic";
    // Every value without a case of its own prints as "Dynamic", and mode likewise prints anything
    // but modified as "Absolute".
    default: return "Dynamic";
  }
}
const char* mode(uint8_t m) { return m == PS_MODE_MODIFIED ? "Modified" : "Absolute"; }

void line(std::string* out, const char* fmt, ...) TR_PRINTF_FMT(2, 3);
void line(std::string* out, const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  // Text beyond 1023 characters is cut. The line break is appended separately, so even a cut line
  // ends with one, which DumpPS relies on when it splits the text.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  out->append(buf);
  out->push_back('\n');
}

}  // namespace

std::string psFormatDump(const psPolicySetData* d) {
  std::string out;
  if (d == nullptr) return out;
  line(&out, "DumpPS ---------  Active Policy Set Dump  ----------");
  line(&out, "Policy Domain Name       : %s", mb(d->domainName).c_str());
  line(&out, "Policy Set Name          : %s", mb(d->policySetName).c_str());
  // The stamp is a two-byte big-endian year and one byte each for month, day, hour, minute and
  // second: 07 E8 05 01 0D 1E 00 prints as 2024/05/01 13:30:00.
  line(&out, "Activation Date/Time     : %04u/%02u/%02u %02u:%02u:%02u",
       static_cast<unsigned>(getU16BE(d->activation)), d->activation[2], d->activation[3],
       d->activation[4], d->activation[5], d->activation[6]);
  line(&out, "Default Mgmt Class Name  : %s", mb(d->defaultClassName).c_str());
  line(&out, "Default Mgmt Class Num   : %u", d->defaultClassNumber);
  line(&out, "Grace Period Class Num   : %u", d->graceClassNumber);
  line(&out, "Grace Period Backup Ret  : %u", d->graceBackupRetention);
  line(&out, "Grace Period Archive Ret : %u", d->graceArchiveRetention);
  line(&out, "Number of Mgmt Classes   : %u", d->classCount);
  line(&out, "Longest Mgmt Class Name  : %u", d->longestName);
  line(&out, "Has Backup Copy Group    : %s", trueFalse(d->hasBackupCG));
  line(&out, "Has Archive Copy Group   : %s", trueFalse(d->hasArchiveCG));
  // Walks the class list only, so the default class appears under its real name, and classes come
  // out in reverse order of arrival.
  for (const psMgmtClass* mc = d->classes; mc != nullptr; mc = mc->next) {
    line(&out, "################## MANAGEMENT CLASS ################");
    line(&out, "Mgmt Class Name          : %s", mb(mc->name).c_str());
    line(&out, "Mgmt Class Number        : %u", mc->number);
    line(&out, "Description              : %s", mb(mc->description).c_str());
    line(&out, "Space Mgmt Technique     : %s", technique(mc->spaceMgmtTechnique));
    line(&out, "Auto Migrate Non-Use     : %u", mc->daysNonUsage);
    line(&out, "Backup Required Before   : %s", trueFalse(mc->backupRequired));
    line(&out, "Migration Destination    : %s", mb(mc->migrationDestination).c_str());
    if (const psBackupCG* cg = mc->backupCG) {
      line(&out, "    ---- BACKUP Copy Group ----");
      line(&out, "    Copy Group Name      : %s", mb(cg->name).c_str());
      line(&out, "    Copy Group Number    : %u", cg->number);
      line(&out, "    Frequency            : %u", cg->frequency);
      line(&out, "    Versions Data Exists : %u", cg->versionsExist);
      line(&out, "    Versions Data Deleted: %u", cg->versionsDeleted);
      line(&out, "    Retain Extra Versions: %u", cg->retainExtra);
      line(&out, "    Retain Only Version  : %u", cg->retainOnly);
      line(&out, "    Copy Serialization   : %s", serialization(cg->serialization));
      line(&out, "    Copy Mode            : %s", mode(cg->mode));
      line(&out, "    Copy Destination     : %s", mb(cg->destination).c_str());
    }
    if (const psArchiveCG* cg = mc->archiveCG) {
      line(&out, "    ---- ARCHIVE Copy Group ----");
      line(&out, "    Copy Group Name      : %s", mb(cg->name).c_str());
      line(&out, "    Copy Group Number    : %u", cg->number);
      line(&out, "    Frequency            : %u", cg->frequency);
      line(&out, "    Retain Versions      : %u", cg->retainVersions);
      line(&out, "    Copy Serialization   : %s", serialization(cg->serialization));
      line(&out, "    Copy Mode            : %s", mode(cg->mode));
      line(&out, "    Copy Destination     : %s", mb(cg->destination).c_str());
    }
  }
  return out;
}

void DumpPS(const psPolicySetData* d) {
  // The trace flag is tested first, so no text is built when policy tracing is off.
  if (!TR_POLICY || d == nullptr) return;
  const std::string text = psFormatDump(d);
  size_t start = 0;
  while (start < text.size()) {
    // The search always finds a line break, since psFormatDump ends each line with one. Each line
    // becomes its own trace record.
    const size_t nl = text.find('\n', start);
    trPrintf(__FILE__, __LINE__, "%.*s\n", static_cast<int>(nl - start), text.c_str() + start);
    start = nl + 1;
  }
}
