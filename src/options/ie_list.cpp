// Include-exclude lists: nodes, insertion, removal and the look-ups.
#include "options/ie_list.h"

#include <cstring>
#include <string>

#include "common/nls/nl_message.h"
#include "common/string/mb_convert.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "options/ie_linux_pattern.h"
#include "options/ie_opt_values.h"
#include "options/opt_struct.h"
#include "options/opt_value.h"

namespace {

// One unit is kept for the terminator, so the longest pattern that compiles has 8,192 characters.
constexpr size_t kPatternCopyChars = IE_PATTERN_COPY_BYTES / sizeof(qsChar);  // 8,193

// A row applies when kind, statement type and name all agree, so one name can be valid for one
// type and refused for the other.
struct SystemObjectRow {
  uint8_t kind;
  uint16_t type;
  const char* name;
  uint32_t id;
};

// Only ALL has an include row; the single components can just be excluded. No row is of kind
// FUNC_IE_SYSTEMSERVICE, so service names are handled after the table look-up in fillSystemObject.
const SystemObjectRow kSystemObjects[] = {
    {FUNC_IE_SYSTEMOBJECT, IE_INCLUDE, "ALL", IE_SYSOBJ_ALL},
    {FUNC_IE_SYSTEMOBJECT, IE_EXCLUDE, "ACTIVEDIRECTORY", 0x200},
    {FUNC_IE_SYSTEMOBJECT, IE_EXCLUDE, "CERTSERVERDB", 0x10000},
    {FUNC_IE_SYSTEMOBJECT, IE_EXCLUDE, "CLUSTERDB", 0x100},
    {FUNC_IE_SYSTEMOBJECT, IE_EXCLUDE, "COMPLUSDB", 0x8000},
    {FUNC_IE_SYSTEMOBJECT, IE_EXCLUDE, "EVENTLOG", 0x40000},
    {FUNC_IE_SYSTEMOBJECT, IE_EXCLUDE, "FRS", 0x1000},
    {FUNC_IE_SYSTEMOBJECT, IE_EXCLUDE, "REGISTRY", 0x20000},
    {FUNC_IE_SYSTEMOBJECT, IE_EXCLUDE, "RSM", 0x80},
    {FUNC_IE_SYSTEMOBJECT, IE_EXCLUDE, "SYSFILES", 0x4000},
    {FUNC_IE_SYSTEMOBJECT, IE_EXCLUDE, "SYSVOL", 0x2000},
    {FUNC_IE_SYSTEMOBJECT, IE_EXCLUDE, "WMI", 0x200000},
    {FUNC_IE_SYSTEMSTATE, IE_INCLUDE, "ALL", IE_SYSSTATE_ALL},
};

// Indexed by the FUNC_IE value, so the order must follow that enum: slot 16 is "NAS" because
// FUNC_IE_NAS is 16. Slot 0 is null and is kept from being read by the range check in
// mxIEFuncName.
const char* const kFuncNames[] = {
    nullptr,     "All",     "Archive",      "Backup", "HSM",      "HSM Impl",
    "Dir",       "File",    "File.Backup",  "File.Spacemgmt",     "FS",
    "Image",     "Encrypt", "Compress",     "Subfile",            "SystemObject",
    "NAS",       "Restore", "SystemState",  "SystemService",      "Symlink",
    "Size",      "DistDedup",
};

// Entries of these kinds carry an object id or a service name instead of a file pattern to match.
// A kind added here takes the fillSystemObject path when it is added and is seen by
// mxIsSystemObjectIncluded.
bool isSystemKind(uint8_t kind) {
  return kind == FUNC_IE_SYSTEMOBJECT || kind == FUNC_IE_SYSTEMSTATE ||
         kind == FUNC_IE_SYSTEMSERVICE;
}

// Multibyte form of wide text for traces and message inserts (cut to fit).
struct MbText {
  // A null source or a failed conversion gives an empty string. The buffer lives inside the
  // object, so the text of a temporary MbText ends with the full expression that uses it. It takes
  // 8,448 * 3 = 25,344 bytes of stack, which is why several callers test the trace flag before
  // they build one.
  explicit MbText(const qsChar* s) {
    buf[0] = '\0';
    if (s != nullptr && qstr::WideToMb(buf, s, sizeof buf - 1) < 0) buf[0] = '\0';
    buf[sizeof buf - 1] = '\0';
  }
  char buf[IE_PATTERN_TEXT_CHARS * 3];
};

// Reduces the compiler's codes to those the callers report: three pass unchanged, the others
// become the buffer or the syntax code. An unknown code is traced and reported as the buffer code.
// compileOwned also calls this for a pattern it refuses by length, before mxCompile has run.
int mapCompileRc(int rc, const char* who) {
  TRACE(TR_INCLEXCL, "%sPattern compilation failed, mxCompile rc= %d\n", who, rc);
  switch (rc) {
    case RC_MX_BAD_DRIVE:
    case RC_MX_DIRS_NOT_FOLLOWED:
    case RC_MX_DIRS_NOT_PRECEDED:
      return rc;
    case RC_BUFFER_TOO_SMALL:
      return RC_IE_COMPILE_BUFFER;
    case RC_MX_SYNTAX_END:
      return RC_IE_COMPILE_SYNTAX;
    default:
      TRACE(TR_INCLEXCL, "Unknown error from mxCompile, rc = %d\n", rc);
      return RC_IE_COMPILE_BUFFER;
  }
}

// Compiles pattern into a new owned copy of exactly the compiled length.
// A pattern written as a Linux path is compiled in the client's form
// (ie_linux_pattern.h); a NAS pattern stands as written.
int compileOwned(const qsChar* pattern, const mxMatchChars& chars, int mode, const char* who,
                 uint16_t** out, size_t* outLength) {
  // Must stay declared at function level: once a Linux path is turned, pattern points into this
  // string until the copy below is made.
  std::u16string client;
  if (mode != MX_MODE_NAS && mxLinuxPatternToClient(pattern, &client)) {
    if (TR_INCLEXCL)
      TRACE(TR_INCLEXCL, "%sthe Linux path '%s' is compiled as '%s'.\n", who, MbText(pattern).buf,
            MbText(client.c_str()).buf);
    pattern = client.c_str();
  }
  // The length is taken after the conversion, because the client's form can differ in length from
  // the text given. With 8,192 characters the copy with its terminator is 8,193 * 2 = 16,386
  // bytes, which fills IE_PATTERN_COPY_BYTES exactly; one more is refused here.
  size_t n = 0;
  while (pattern[n] != 0) ++n;
  if (n >= kPatternCopyChars) return mapCompileRc(RC_BUFFER_TOO_SMALL, who);
  qsChar* copy = static_cast<qsChar*>(MEM_ALLOC(IE_PATTERN_COPY_BYTES));
  uint16_t* work = static_cast<uint16_t*>(MEM_ALLOC(MX_COMPILED_MAX));
  int rc = RC_OK;
  // Both buffers are tested together so that every way out of this block passes the two frees at
  // the end, which skip a null.
  if (copy == nullptr || work == nullptr) {
    rc = RC_NO_MEMORY;
  } else {
    std::memcpy(copy, pattern, (n + 1) * sizeof(qsChar));
    size_t length = 0;
    // The compiled size is known only afterwards, so the work buffer has the maximum size and the
    // result is copied into a block of length bytes. The caller receives that block and must free
    // it. On failure *outLength is not set, and *out is untouched or null, so callers start with a
    // null pointer.
    rc = mxCompile(copy, work, MX_COMPILED_MAX, &length, chars, mode);
    if (rc != RC_OK) {
      rc = mapCompileRc(rc, who);
    } else {
      *out = static_cast<uint16_t*>(MEM_ALLOC(length));
      if (*out == nullptr) {
        rc = RC_NO_MEMORY;
      } else {
        std::memcpy(*out, work, length);
        *outLength = length;
      }
    }
  }
  IE_FREE(copy);
  IE_FREE(work);
  return rc;
}

// Works on a half-built entry too, because AddIncludeExcludeEntry allocates entries zeroed and
// null fields are skipped. The next link is not followed or repaired: the node must already be out
// of its list. mxFreeIEOptValues needs the node itself, so it runs before the node is freed.
void freeEntry(InclExclEntry* e) {
  if (e == nullptr) return;
  IE_FREE(e->mcName);
  if (e->rawTextFlag) IE_FREE(e->rawText);
  mxFreeIEOptValues(e);
  IE_FREE(e->pattern);
  IE_FREE(e);
}

// Unlike freeEntry this takes no null node; its callers pass nodes they have just unlinked.
void freeDirEntry(DirExclEntry* d) {
  IE_FREE(d->text);
  IE_FREE(d->pattern);
  IE_FREE(d);
}

// head walks along the links themselves, not the nodes, so the first node needs no special case.
// With A, B, C and a match on B, head is the address of A's next field, which is set to C; the
// walk then tests C without advancing, so neighbouring matches are all removed.
template <typename Node, typename Pred, typename Free>
void removeIf(Node** head, Pred pred, Free freeNode) {
  while (*head != nullptr) {
    Node* n = *head;
    if (pred(n)) {
      *head = n->next;
      // The link has to be moved past n before this call, since n->next is gone once the node is
      // freed.
      freeNode(n);
    } else {
      head = &n->next;
    }
  }
}

// Removing every node also leaves *head null, so the list can be filled again at once.
template <typename Node, typename Free>
void freeAll(Node** head, Free freeNode) {
  removeIf(head, [](Node*) { return true; }, freeNode);
}

// Entries without an owned raw text, such as table-defined system objects, never count as equal to
// anything. Size is part of the comparison: the caller passes 0, so an entry with a threshold is
// no duplicate of a new one.
bool sameStatement(const InclExclEntry* a, uint16_t type, uint8_t kind, const qsChar* raw,
                   uint64_t size, int exact) {
  if (a->modeIE != type || a->funcIE != kind || a->size != size || !a->rawTextFlag ||
      a->rawText == nullptr)
    return false;
  if (exact == 1) {
    const qsChar* p = a->rawText;
    const qsChar* q = raw;
    while (*p != 0 && *p == *q) ++p, ++q;
    // The loop stops at the first difference or at the end of the stored text; the texts are equal
    // only if both stand at their terminator. "ab" against "abc" stops at 0 and 'c', which differ.
    return *p == *q;
  }
  return StriCmp(a->rawText, raw) == 0;
}

// Places e: head of the current list, or for the GUI's edits behind the
// leading run of server, system and generated statements.
void insertEntry(ieListSet* set, InclExclEntry* e, int position, uint32_t sourceIndex) {
  // The list was chosen by AddIncludeExcludeEntry through currentList, which must be set before
  // this runs.
  InclExclEntry** head = set->currentList;
  if (position != 1 || *head == nullptr) {
    TRACE(TR_INCLEXCL, "AddIncludeExcludeEntry: Inserted iestatement at top of list...\n");
    e->next = *head;
    *head = e;
    return;
  }
  TRACE(TR_INCLEXCL, "AddIncludeExcludeEntry: Updating fileInExList.\n");
  e->sourceIndex = sourceIndex;
  InclExclEntry** at = head;
  // Look-ups take the first match, so entries left in front of the new one keep precedence over
  // it. With source indexes 3, 2, 0, 0 the new entry goes before the first 0. An entry of an
  // include-exclude file, index 4 or more, ends the run as well.
  while (*at != nullptr && (*at)->sourceIndex >= IE_SRC_SERVER &&
         (*at)->sourceIndex <= IE_SRC_GENERATED)
    at = &(*at)->next;
  TRACE(TR_INCLEXCL, *at == nullptr
                         ? "AddIncludeExcludeEntry: Inserting iestatement at top of OPTFILE list.\n"
                         : "AddIncludeExcludeEntry: Inserting iestatement into OPTFILE list.\n");
  e->next = *at;
  *at = e;
}

// Kinds 15, 18, 19: the table decides the id (or keeps a service name).
int fillSystemObject(InclExclEntry* e, const qsChar* pattern) {
  if (e->funcIE == FUNC_IE_SYSTEMOBJECT)
    TRACE(TR_INCLEXCL, "AddIncludeExcludeEntry: Adding an SYSTEMOBJECT iePattern...\n");
  else if (e->funcIE == FUNC_IE_SYSTEMSTATE)
    TRACE(TR_INCLEXCL, "AddIncludeExcludeEntry: Adding an SYSTEMSTATE iePattern...\n");
  else
    TRACE(TR_INCLEXCL, "AddIncludeExcludeEntry: Adding an SYSTEMSERVICE iePattern...\n");
  // modeIE and funcIE must already be set in the entry, as both select the row.
  for (const SystemObjectRow& row : kSystemObjects) {
    if (row.kind == e->funcIE && row.type == e->modeIE &&
        StriCmp(pattern, row.name) == 0) {
      e->objectId = row.id;
      return RC_OK;
    }
  }
  // A service is accepted by name only as an exclude, and neither empty nor as ALL. The raw-text
  // flag tells such an entry from one that is identified by its object id.
  if (e->funcIE == FUNC_IE_SYSTEMSERVICE && e->modeIE == IE_EXCLUDE && pattern[0] != 0 &&
      StriCmp(pattern, "ALL") != 0) {
    e->rawText = StrDup(pattern);
    if (e->rawText == nullptr) return RC_NO_MEMORY;
    e->rawTextFlag = 1;
    return RC_OK;
  }
  // Reached for example by an include of REGISTRY, which has only an exclude row, or by any
  // include of a service.
  return RC_INVALID_PARM;
}

// Entries must be prepared and matched with the same characters, so both AddIncludeExcludeEntry
// and mxMatchIEEntry ask here. The set must not be null.
mxMatchChars charsForKind(const ieListSet* set, int kind) {
  if (kind != FUNC_IE_NAS) return set->matchChars;
  mxMatchChars nas{};
  mxSetMatchChars(MX_KIND_NAS, &nas);
  return nas;
}

}  // namespace

void mxFreeIEEntry(InclExclEntry* entry) { freeEntry(entry); }

ieListSet* mxNewIEListSet() {
  ieListSet* set = static_cast<ieListSet*>(MEM_CALLOC(1, sizeof(ieListSet)));
  if (set == nullptr) return nullptr;
  mxSetMatchChars(MX_KIND_LOCAL_WINDOWS, &set->matchChars);
  // This points into the set itself, so a set must not be copied or moved as plain bytes: the copy
  // would still insert into the first one.
  set->currentList = &set->fileInExList;
  return set;
}

// The source tag, the source name and the match characters survive, so the emptied set can take
// new statements without being set up again.
void mxFreeIELists(ieListSet* set) {
  if (set == nullptr) return;
  freeAll(&set->fileInExList, freeEntry);
  freeAll(&set->sizeList, freeEntry);
  freeAll(&set->dirExList, freeDirEntry);
  freeAll(&set->dirExList2, freeDirEntry);
  freeAll(&set->stmtTextList, [](ieStmtText* t) {
    IE_FREE(t->text);
    IE_FREE(t);
  });
  freeAll(&set->fileNames, [](ieFileName* f) {
    IE_FREE(f->name);
    IE_FREE(f);
  });
  set->fileNameCount = 0;
  IE_FREE(set->buffer);
  set->buffer = nullptr;
  // The last add may have left this on the size list.
  set->currentList = &set->fileInExList;
  set->ieFileTextOnce = 0;
  set->restoreExclude = 0;
}

void mxDeleteIEListSet(ieListSet* set) {
  if (set == nullptr) return;
  mxFreeIELists(set);
  IE_FREE(set);
}

ieListSet* mxGetIEListSet(optStruct* opt) { return opt != nullptr ? opt->v.inclexcl : nullptr; }

void mxSetIESourceTag(ieListSet* set, uint32_t tag) {
  if (set != nullptr) set->sourceTag = tag;
}

// Without a set the answer is 0, the same value as IE_SRC_OPTFILE.
uint32_t mxGetIESourceTag(const ieListSet* set) { return set != nullptr ? set->sourceTag : 0; }

// The pattern is compiled first, for system kinds too, so a syntax error is reported before any
// name is looked up. Then an entry is built, filled by its kind and linked in as the last step; a
// failure before that frees the entry and leaves the lists alone.
int AddIncludeExcludeEntry(optStruct* opt, int add, const qsChar* pattern, uint16_t type,
                           uint8_t kind, uint8_t sourceByte, int position,
                           uint32_t sourceIndex, int exactCompare) {
  ieListSet* set = mxGetIEListSet(opt);
  if (set == nullptr || pattern == nullptr) return RC_INVALID_PARM;
  // Set on every call, even when add is 0 or the compile fails, and it stays that way for whoever
  // reads currentList next.
  set->currentList = kind == FUNC_IE_SIZE ? &set->sizeList : &set->fileInExList;
  if (TR_INCLEXCL)
    TRACE(TR_INCLEXCL, "AddIncludeExcludeEntry: pattern to compile '%s'.\n", MbText(pattern).buf);

  uint16_t* compiled = nullptr;
  size_t length = 0;
  int rc = compileOwned(pattern, set->matchChars, kind == FUNC_IE_NAS ? MX_MODE_NAS : MX_MODE_DEFAULT,
                        "AddIncludeExcludeEntry: ", &compiled, &length);
  // With add 0 the call is a pure syntax check: the compiled form is dropped and the compiler's
  // answer returned.
  if (rc != RC_OK || add == 0) {
    IE_FREE(compiled);
    return rc;
  }

  InclExclEntry* e = static_cast<InclExclEntry*>(MEM_CALLOC(1, sizeof(InclExclEntry)));
  if (e == nullptr) {
    IE_FREE(compiled);
    return RC_NO_MEMORY;
  }
  // Only the low byte of type is kept, and the later comparisons use this reduced value.
  e->modeIE = type & 0xFF;
  e->funcIE = kind;
  e->sourceByte = sourceByte;
  e->sourceIndex = sourceIndex;
  // From here the entry owns the compiled words, so the failures below free them through freeEntry
  // and must not free compiled again.
  e->pattern = compiled;
  e->patternLength = length;
  // The prepared form remembers which compiled words it was made from; ieMatchOne uses it only
  // while that pointer equals the entry's pattern. Replacing the pattern means preparing again.
  mxPrepare(compiled, charsForKind(set, kind), &e->prepared);

  // System kinds go straight to the head of fileInExList: position is ignored and no duplicate
  // message is issued.
  if (isSystemKind(kind)) {
    rc = fillSystemObject(e, pattern);
    if (rc != RC_OK) {
      freeEntry(e);
      return rc;
    }
    e->next = set->fileInExList;
    set->fileInExList = e;
    return RC_OK;
  }

  TRACE(TR_INCLEXCL, "AddIncludeExcludeEntry: Adding a raw iePattern...\n");
  // The text is kept as the caller wrote it, before compileOwned turns a Linux path. Duplicates
  // are therefore found by spelling: "/home/ann/" and "/home/ann" compile to the same client name
  // but are not reported as equal.
  e->rawText = StrDup(pattern);
  if (e->rawText == nullptr) {
    freeEntry(e);
    return RC_NO_MEMORY;
  }
  e->rawTextFlag = 1;

  TRACE(TR_INCLEXCL, "AddIncludeExcludeEntry: Using fileInExList...\n");
  // Runs before the insertion, as the new entry would otherwise find itself. The first equal
  // statement ends the search, so at most one message is issued, and the new entry is added in
  // either case.
  for (const InclExclEntry* p = *set->currentList; p != nullptr; p = p->next) {
    if (!sameStatement(p, e->modeIE, kind, e->rawText, 0, exactCompare)) continue;
    if (opt->clientClass != ctClassCLAPI) {
      unsigned msg = (sourceByte & (OPT_SRC_SERVER | OPT_SRC_SERVER_FORCED)) != 0
                         ? MSG_IE_DUPLICATE_SERVER
                         : MSG_IE_DUPLICATE;
      nlprintf(msg, e->modeIE == IE_INCLUDE ? "INCLUDE " : "EXCLUDE ", MbText(p->rawText).buf);
    }
    break;
  }
  insertEntry(set, e, position, sourceIndex);
  return RC_OK;
}

// The converted text is temporary and can be freed after the call because the entry keeps its own
// duplicate.
int AddIncludeExcludeEntry(optStruct* opt, int add, const char* pattern, uint16_t type,
                           uint8_t kind, uint8_t sourceByte, int position,
                           uint32_t sourceIndex, int exactCompare) {
  if (pattern == nullptr) return RC_INVALID_PARM;
  int rc = RC_OK;
  qsChar* w = optDupWide(pattern, &rc);
  if (w == nullptr) return rc;
  rc = AddIncludeExcludeEntry(opt, add, w, type, kind, sourceByte, position, sourceIndex,
                              exactCompare);
  IE_FREE(w);
  return rc;
}

int mxAddDirExclEntry(const qsChar* pattern, optStruct* opt, int list) {
  ieListSet* set = mxGetIEListSet(opt);
  if (set == nullptr || pattern == nullptr || list != 1) return RC_INVALID_PARM;
  uint16_t* compiled = nullptr;
  size_t length = 0;
  int rc = compileOwned(pattern, set->matchChars, MX_MODE_DEFAULT, "", &compiled, &length);
  if (rc != RC_OK) {
    // Other compile errors are left to the caller to report from the return code.
    if (rc == RC_NO_MEMORY && TR_MEMORY) nlprintf(MSG_IE_COMPILE_NO_MEMORY);
    return rc;
  }
  DirExclEntry* d = static_cast<DirExclEntry*>(MEM_CALLOC(1, sizeof(DirExclEntry)));
  // The text is duplicated only when the node exists, so in the failure branch there is never a
  // text left to free.
  qsChar* text = d != nullptr ? StrDup(pattern) : nullptr;
  if (d == nullptr || text == nullptr) {
    if (TR_MEMORY) nlprintf(MSG_IE_COMPILE_NO_MEMORY);
    IE_FREE(d);
    IE_FREE(compiled);
    return RC_NO_MEMORY;
  }
  d->text = text;
  d->pattern = compiled;
  d->patternLength = length;
  mxPrepare(compiled, set->matchChars, &d->prepared);
  // Pushing onto the head is also what lets mxAddDirExclude find the new node afterwards. Until a
  // caller fills them in, its source index and source byte are 0.
  d->next = set->dirExList;
  set->dirExList = d;
  return RC_OK;
}

int mxAddDirExclEntry(const char* pattern, optStruct* opt, int list) {
  if (pattern == nullptr) return RC_INVALID_PARM;
  int rc = RC_OK;
  qsChar* w = optDupWide(pattern, &rc);
  if (w == nullptr) return rc;
  rc = mxAddDirExclEntry(w, opt, list);
  IE_FREE(w);
  return rc;
}

// The comparison uses text printed back from the compiled words, not the stored text field. For a
// pattern given as a Linux path those words were made from the client's form. Any list other than
// 1 removes nothing and still returns RC_OK.
int mxRemoveExcludeEntry(uint32_t* idOut, optStruct* opt, const qsChar* text, int list) {
  ieListSet* set = mxGetIEListSet(opt);
  if (set == nullptr || text == nullptr || idOut == nullptr) return RC_INVALID_PARM;
  TRACE(TR_INCLEXCL, "Entering mxRemoveExcludeEntry():\n");
  if (list == 1) {
    TRACE(TR_INCLEXCL, "mxRemoveExcludeEntry():  using dirExList.\n");
    // Room for IE_PATTERN_TEXT_CHARS characters of two bytes: 8,448 * 2 = 16,896.
    constexpr size_t kTextBytes = 16896;
    qsChar* printed = static_cast<qsChar*>(MEM_ALLOC(kTextBytes));
    if (printed == nullptr) return RC_NO_MEMORY;
    DirExclEntry** at = &set->dirExList;
    while (*at != nullptr) {
      DirExclEntry* d = *at;
      // A pattern that cannot be printed is treated as no match and stays in the list.
      if (mxPatternToText(d->pattern, printed, kTextBytes) == RC_OK &&
          StriCmp(printed, text) == 0) {
        if (TR_INCLEXCL)
          TRACE(TR_INCLEXCL, at == &set->dirExList
                                 ? "mxRemoveExcludeEntry():  match found for %s. Case 1.\n"
                                 : "mxRemoveExcludeEntry():  match found for %s. Case 2.\n",
                MbText(printed).buf);
        *idOut = d->sourceIndex;
        *at = d->next;
        freeDirEntry(d);
      } else {
        at = &d->next;
      }
    }
    IE_FREE(printed);
  }
  TRACE(TR_INCLEXCL, "Exiting mxRemoveExcludeEntry():\n");
  return RC_OK;
}

int mxAddDirExclude(optStruct* opt, const qsChar* text, uint32_t sourceIndex) {
  int rc = mxAddDirExclEntry(text, opt, 1);
  if (rc == RC_OK) {
    // The node just added is the head of the list. The set needs no null test here, since the add
    // fails without one.
    DirExclEntry* d = opt->v.inclexcl->dirExList;
    d->sourceIndex = sourceIndex;
    d->sourceByte = OPT_SRC_APPL;
  }
  return rc;
}

int mxRemoveDirExclude(optStruct* opt, const qsChar* text, uint32_t* idOut) {
  return mxRemoveExcludeEntry(idOut, opt, text, 1);
}

// List order decides: the walk returns at the first match, so a later entry that also matches is
// never consulted.
const InclExclEntry* mxMatchIEEntry(ieListSet* set, const InclExclEntry* head,
                                    const qsChar* name, int kind, int caseFlag) {
  if (set == nullptr || name == nullptr) return nullptr;
  const mxMatchChars chars = charsForKind(set, kind);
  const size_t length = StrLen(name);
  for (const InclExclEntry* e = head; e != nullptr; e = e->next) {
    // The kind must be equal; an entry of FUNC_IE_ALL is not found by a look-up for
    // FUNC_IE_BACKUP.
    if (e->funcIE != kind || e->pattern == nullptr) continue;
    if (ieMatchPattern(e->pattern, e->prepared, name, length, chars, caseFlag) == 1) return e;
  }
  return nullptr;
}

int mxMatchIEList(ieListSet* set, const InclExclEntry* head, const qsChar* name, int kind,
                  int caseFlag) {
  const InclExclEntry* e = mxMatchIEEntry(set, head, name, kind, caseFlag);
  // 0 cannot be mistaken for a statement type, as these start at 1.
  return e != nullptr ? e->modeIE : 0;
}

// Keeps one bit for each kind: encryption 1, compression 2, subfile 4. If the first matching entry
// is for encryption, answered becomes 1 and later encryption entries are skipped unmatched; once
// the other two are found it is 1 | 2 | 4 = 7 and the walk ends. None of these kinds is NAS, so
// the set's own characters apply.
mxSendAnswers mxMatchSendKinds(ieListSet* set, const InclExclEntry* head, const qsChar* name,
                               int caseFlag) {
  mxSendAnswers out;
  if (set == nullptr || name == nullptr) return out;
  const size_t length = StrLen(name);
  constexpr unsigned kAll = 7;
  unsigned answered = 0;  // a bit a kind
  for (const InclExclEntry* e = head; e != nullptr && answered != kAll; e = e->next) {
    const unsigned bit = e->funcIE == FUNC_IE_ENCRYPT    ? 1
                         : e->funcIE == FUNC_IE_COMPRESS ? 2
                         : e->funcIE == FUNC_IE_SUBFILE  ? 4
                                                         : 0;
    if (bit == 0 || (answered & bit) != 0 || e->pattern == nullptr) continue;
    if (ieMatchPattern(e->pattern, e->prepared, name, length, set->matchChars, caseFlag) != 1)
      continue;
    answered |= bit;
    const auto mode = static_cast<uint8_t>(e->modeIE);
    (bit == 1 ? out.encrypt : bit == 2 ? out.compress : out.subfile) = mode;
  }
  return out;
}

ieOptValues* mxGetIEEntryOptValues(ieListSet* set, const InclExclEntry* head,
                                   const qsChar* name, int kind, int caseFlag, int* found) {
  const InclExclEntry* e = mxMatchIEEntry(set, head, name, kind, caseFlag);
  // Needed because a matching entry may hold no option values: a null result with *found 1 is a
  // match without options.
  if (found != nullptr) *found = e != nullptr ? 1 : 0;
  return e != nullptr ? e->optValues : nullptr;
}

const DirExclEntry* mxMatchDirExclEntry(ieListSet* set, const qsChar* name, int caseFlag) {
  if (set == nullptr || name == nullptr) return nullptr;
  const size_t length = StrLen(name);
  for (const DirExclEntry* d = set->dirExList; d != nullptr; d = d->next)
    if (ieMatchPattern(d->pattern, d->prepared, name, length, set->matchChars, caseFlag) == 1)
      return d;
  return nullptr;
}

int mxMatchDirList(ieListSet* set, const qsChar* name, int caseFlag) {
  // Missing arguments give the same answer as a name no pattern matches.
  if (set == nullptr || name == nullptr) return 3;
  const size_t length = StrLen(name);
  for (const DirExclEntry* d = set->dirExList2; d != nullptr; d = d->next)
    if (ieMatchPattern(d->pattern, d->prepared, name, length, set->matchChars, caseFlag) == 1)
      return 0;
  return 3;
}

int mxIsSystemObjectIncluded(const InclExclEntry* head, uint32_t objectId) {
  for (const InclExclEntry* e = head; e != nullptr; e = e->next) {
    // Entries with raw text are named services whose object id was never set and is still 0;
    // without this test a look-up of id 0 would stop at one of them. The kind itself is not
    // compared, only the id.
    if (isSystemKind(e->funcIE) && !e->rawTextFlag && e->objectId == objectId)
      return e->modeIE == IE_EXCLUDE ? 0 : 3;
  }
  return 3;
}

int mxIsSystemServiceIncluded(const InclExclEntry* head, const qsChar* name) {
  if (name == nullptr) return 3;
  for (const InclExclEntry* e = head; e != nullptr; e = e->next) {
    if (e->funcIE == FUNC_IE_SYSTEMSERVICE && e->rawTextFlag && e->rawText != nullptr &&
        StriCmp(e->rawText, name) == 0)
      return e->modeIE == IE_EXCLUDE ? 0 : 3;
  }
  return 3;
}

// The first system-state entry decides even when it has no class: the walk stops there and out
// stays empty.
void mxGetSystemStateMC(const InclExclEntry* head, qsChar* out, size_t outChars) {
  if (out == nullptr || outChars == 0) return;
  out[0] = 0;
  for (const InclExclEntry* e = head; e != nullptr; e = e->next) {
    if (e->funcIE != FUNC_IE_SYSTEMSTATE) continue;
    if (e->mcName != nullptr) {
      size_t i = 0;
      // Leaves one place for the terminator: with outChars 4, "STANDARD" becomes "STA".
      for (; i + 1 < outChars && e->mcName[i] != 0; ++i) out[i] = e->mcName[i];
      out[i] = 0;
    }
    return;
  }
}

// Kinds 3 and 5 each accept a single function kind, so FUNC_IE_ALL does not apply to them. Every
// other operation kind gets the group on the last lines.
int mxFuncAppliesToOp(int operationKind, int functionKind) {
  if (operationKind == 3) return functionKind == FUNC_IE_ARCHIVE;
  if (operationKind == 5) return functionKind == FUNC_IE_RESTORE;
  return functionKind == FUNC_IE_ALL || functionKind == FUNC_IE_BACKUP ||
         functionKind == FUNC_IE_DIR || functionKind == FUNC_IE_FILE ||
         functionKind == FUNC_IE_FILE_BACKUP;
}

// The two forms exclude each other. An index other than -1 with a mask other than 4095 removes
// nothing and still returns RC_OK.
int mxRemoveIEEntries(ieListSet* set, uint32_t sourceMask, int32_t sourceIndex) {
  if (set == nullptr) return RC_OK;
  if (sourceIndex == -1) {
    // Generic because file and directory nodes are different types that share the field name. With
    // mask 6, a node of source byte 2 goes and one of source byte 1 stays.
    auto bySource = [sourceMask](auto* n) { return (n->sourceByte & sourceMask) != 0; };
    removeIf(&set->fileInExList, bySource, freeEntry);
    removeIf(&set->dirExList, bySource, freeDirEntry);
    removeIf(&set->dirExList2, bySource, freeDirEntry);
  } else if (sourceMask == 4095) {
    const uint32_t index = static_cast<uint32_t>(sourceIndex);
    auto byIndex = [index](auto* n) { return n->sourceIndex == index; };
    removeIf(&set->fileInExList, byIndex, freeEntry);
    removeIf(&set->dirExList, byIndex, freeDirEntry);
  }
  return RC_OK;
}

// Cuts a name that does not fit and always terminates it: with outBytes 5, "Include" becomes
// "Incl". A null or zero-sized buffer is returned unwritten.
static char* copyName(const char* name, char* out, size_t outBytes) {
  if (out == nullptr || outBytes == 0) return out;
  size_t n = std::strlen(name);
  if (n >= outBytes) n = outBytes - 1;
  std::memcpy(out, name, n);
  out[n] = '\0';
  return out;
}

char* mxIETypeName(int value, char* out, size_t outBytes) {
  return copyName(value == IE_INCLUDE ? "Include" : value == IE_EXCLUDE ? "Exclude" : "????",
                  out, outBytes);
}

char* mxIEFuncName(int value, char* out, size_t outBytes) {
  // The table has 23 slots, so values 1 to 22 have a name; a new function kind needs a new slot at
  // its own index.
  const int count = static_cast<int>(sizeof kFuncNames / sizeof kFuncNames[0]);
  return copyName(value >= 1 && value < count ? kFuncNames[value] : "unknown", out, outBytes);
}
