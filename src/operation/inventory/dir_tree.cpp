/*
 * Keeps the directories and files of one file space as a tree in memory, with the children and
 * files of each directory in name order. Paths are split into components, and dtFindNode, which
 * finds or creates the node of a path, serves the adding, opening and walking functions. To make
 * runs of neighbouring paths cheap, each node remembers its last matched child and the tree its
 * last path. Nodes, names and buffers come from memory pools and are released only when dtDestroy
 * drops the pools. The dtGetNextEntry walk uses one cursor for the whole process under a mutex;
 * the tree itself has no lock.
 */
#include "operation/inventory/dir_tree.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_state.h"

// A file of one directory, in a singly linked list ordered by name under the tree's case rule.
struct dtFile {
  dtFile* next;
  Attrib attrib;
  uint32_t value1, value2;
  qsChar* name;
};

// A directory. Its name includes the leading delimiter, so joining the names from the root down
// gives the full path without adding separators. The root's name is empty.
struct dtNode {
  dtNode* next;
  dtNode* child;
  // The search hint of this node's children: the last child and the child
  // matched most recently.
  dtNode* hintLast;
  dtNode* hintMatched;
  dtFile* fileHead;
  // Lets files that arrive in ascending order be appended without a scan.
  dtFile* fileTail;
  Attrib attrib;
  ServerAttrib* info;
  // DT_FLAG_ATTRIB says that attrib holds real data. Nodes made only as steps of a longer path do
  // not have it.
  uint32_t flags;
  uint32_t value1, value2;
  qsChar* name;
};

// The record lives in its own node pool, so it disappears together with that pool.
struct dirTree {
  dtNode* root;
  // Source of the file records and their names; dtSetPool can point it at another pool. Nodes,
  // paths and buffers stay with nodePool.
  int allocPool;
  int nodePool;
  // Position of the directory opened by dtOpenDir. There is one pair per tree, so opening another
  // directory ends the listing of the first.
  dtNode* subCursor;
  dtFile* fileCursor;
  // The last path looked up with the hint (a buffer reused while it is long
  // enough), the node whose children held its last component, the node.
  qsChar* lastPath;
  size_t lastPathCapacity;
  bool hasLastPath;
  dtNode* lastParent;
  dtNode* lastNode;
  uint32_t fsID;
  qsChar* fsName;
  // 1 makes dtFindNode match short names as well and collect the full names in nameBuffer.
  int nameMode;
  qsChar* nameBuffer;
  size_t nameLength;
  // Character that keeps a following delimiter inside the component; 0 for none.
  qsChar escape;
  int caseSensitive;
  // The cursor's buffers, made on the first walk.
  dtNode** slots;
  // Entry l is the length of the path shared by the siblings at level l, used to cut cursorPath
  // when the walk climbs.
  int32_t* pathLengths;
  qsChar* cursorPath;
};

namespace {

const qsChar kRootFsName[] = u".[Root]";

// Compares n characters of a path with a whole name. For the component "\ab" (n = 3) and the name
// "\abc" the three characters match but the name goes on, so the result is -1 and the shorter one
// sorts first.
int cmpCounted(const qsChar* comp, size_t n, const qsChar* name, int cs) {
  if (name == nullptr) return 1;  // null sorts first
  const int r = cs ? StrnCmp(comp, name, n) : StrniCmp(comp, name, n);
  if (r != 0) return r;
  return name[n] == 0 ? 0 : -1;
}

int cmpNames(const qsChar* a, const qsChar* b, int cs) {
  // Null sorts before any name, and two nulls are equal.
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  return cs ? StrCmp(a, b) : StriCmp(a, b);
}

size_t wlen(const qsChar* s) {
  size_t n = 0;
  if (s != nullptr)
    while (s[n] != 0) ++n;
  return n;
}

// End of the component that starts at path[i] (a delimiter).
size_t componentEnd(const qsChar* path, size_t len, size_t i, qsChar esc) {
  // The path's first character serves as its delimiter, so no separator is fixed in the code.
  const qsChar delim = path[0];
  for (size_t j = i + 1; j < len; ++j) {
    if (path[j] != delim) continue;
    // A delimiter after one escape belongs to the component, but after two it does not, as the
    // first escapes the second. With "\" as escape, "/a\/b/c" has its first component end at index
    // 5, while that of "/a\\/b" ends at 4.
    const bool escaped = esc != 0 && path[j - 1] == esc && !(j >= 2 && path[j - 2] == esc);
    if (!escaped) return j;
  }
  return len;
}

// The source needs no terminator, so a component can be copied straight out of a longer path.
qsChar* poolCopy(int pool, const qsChar* s, size_t n) {
  auto* c = static_cast<qsChar*>(mpAlloc(pool, static_cast<int32_t>((n + 1) * sizeof(qsChar))));
  if (c == nullptr) return nullptr;
  if (n != 0) std::memcpy(c, s, n * sizeof(qsChar));
  c[n] = 0;
  return c;
}

dtNode* newNode(dirTree* t, const qsChar* name, size_t n) {
  auto* node = static_cast<dtNode*>(mpAlloc(t->nodePool, sizeof(dtNode)));
  if (node == nullptr) return nullptr;
  // Zeroing gives a node without children, files, attributes, server information or hints.
  std::memset(static_cast<void*>(node), 0, sizeof *node);
  node->name = poolCopy(t->nodePool, name, n);
  if (node->name == nullptr) return nullptr;
  return node;
}

// The alternate (short) name of a node's attribute record as wide text.
std::u16string altName(const dtNode* n) {
  std::u16string s;
  // A node without attributes yields an empty name, which dtFindNode skips in its short-name
  // search.
  if ((n->flags & DT_FLAG_ATTRIB) == 0) return s;
  for (char c : n->attrib.dep.cAlternateFileName) {
    if (c == 0) break;
    // The cast keeps bytes from 0x80 up from being widened as negative values.
    s.push_back(static_cast<unsigned char>(c));
  }
  return s;
}

void appendName(dirTree* t, const qsChar* s, size_t n) {
  if (t->nameBuffer == nullptr) return;
  // A name that would leave no room for the terminator is left out whole, not cut.
  if (t->nameLength + n >= static_cast<size_t>(DT_NAME_BUFFER_CHARS)) return;
  std::memcpy(t->nameBuffer + t->nameLength, s, n * sizeof(qsChar));
  t->nameLength += n;
  t->nameBuffer[t->nameLength] = 0;
}

// Links a new child of p after prev (null: first).
void linkChild(dtNode* p, dtNode* prev, dtNode* node) {
  if (prev == nullptr) {
    node->next = p->child;
    p->child = node;
  } else {
    node->next = prev->next;
    prev->next = node;
  }
  // Keeps hintLast at the end of the list. sortedFind relies on it being set whenever there is a
  // child.
  if (node->next == nullptr) p->hintLast = node;
}

// The child of p named comp (n characters) in the tree's order, through the
// hint; *prev the place a missing one goes after.
dtNode* sortedFind(dirTree* t, dtNode* p, const qsChar* comp, size_t n, dtNode** prev) {
  // Uses the hints to narrow the scan. With children \a \c \f \k and \c matched last, \d is
  // greater than \c and less than \k, so only \f is looked at; it is greater, and *prev stays \c,
  // the place to insert after.
  const int cs = t->caseSensitive;
  dtNode* start = p->child;
  dtNode* stop = nullptr;
  *prev = nullptr;
  if (dtNode* m = p->hintMatched; m != nullptr) {
    const int r = cmpCounted(comp, n, m->name, cs);
    if (r == 0) return m;
    if (r < 0) {
      // The name sorts before the hint, so only the children ahead of it can match.
      stop = m;
    } else if (m == p->hintLast) {
      *prev = m;
      return nullptr;
    } else {
      dtNode* last = p->hintLast;
      // One comparison with the last child settles names beyond the end, so components arriving in
      // ascending order are added without a scan.
      const int rl = cmpCounted(comp, n, last->name, cs);
      if (rl == 0) return last;
      if (rl > 0) {
        *prev = last;
        return nullptr;
      }
      *prev = m;
      start = m->next;
      stop = last;
    }
  }
  for (dtNode* c = start; c != stop; c = c->next) {
    const int r = cmpCounted(comp, n, c->name, cs);
    if (r == 0) return c;
    // The order proves the name is missing, and *prev already holds the last smaller child.
    if (r < 0) break;
    *prev = c;
  }
  return nullptr;
}

bool setLastPath(dirTree* t, const qsChar* path, size_t len) {
  if (t->lastPath == nullptr || t->lastPathCapacity < len + 1) {
    // Capacity starts at 64 and doubles: a path of 100 characters needs 101 and gets 128. Outgrown
    // buffers remain in the pool, so doubling keeps their number small.
    size_t cap = t->lastPathCapacity < 64 ? 64 : t->lastPathCapacity;
    while (cap < len + 1) cap *= 2;
    auto* b = static_cast<qsChar*>(mpAlloc(t->nodePool, static_cast<int32_t>(cap * sizeof(qsChar))));
    if (b == nullptr) {
      t->hasLastPath = false;
      return false;
    }
    t->lastPath = b;
    t->lastPathCapacity = cap;
  }
  std::memcpy(t->lastPath, path, len * sizeof(qsChar));
  t->lastPath[len] = 0;
  t->hasLastPath = true;
  return true;
}

// The path and both node pointers describe one lookup and have to be dropped together.
void clearLast(dirTree* t) {
  t->hasLastPath = false;
  t->lastParent = nullptr;
  t->lastNode = nullptr;
}

// The cursor of dtGetNextEntry, one per process.
struct Cursor {
  dirTree* tree = nullptr;
  int level = 0;
  bool active = false;
  dtNode* pending = nullptr;  // handed out last, its name not yet in the path
  int pendingLevel = 0;
  bool refused = false;  // the last entry's children do not fit
};
std::mutex gCursorMutex;
Cursor gCursor;

// Strictly later: equal dates answer false, so dtAddDir keeps what it has.
bool isoDateLater(const uint8_t* a, const uint8_t* b) {
  qsDate x, y;
  qsDateLoad(a, &x);
  qsDateLoad(b, &y);
  return qsDateCompare(&x, &y) > 0;
}

}  // namespace

dirTree* dtCreate(uint32_t fsID, const qsChar* fsName, int caseSensitive) {
  trNlPrintf(__FILE__, __LINE__, MSG_DT_CREATE, fsID);
  const int pool = mpCreate(DT_POOL_KB, __FILE__, __LINE__);
  if (pool <= 0) {
    trNlLogPrintf(__FILE__, __LINE__, TR_DIROPS, MSG_DT_NO_POOL);
    return nullptr;
  }
  auto* t = static_cast<dirTree*>(mpAlloc(pool, sizeof(dirTree)));
  if (t == nullptr) {
    trNlLogPrintf(__FILE__, __LINE__, TR_DIROPS, MSG_DT_NO_RECORD);
    mpDestroy(pool, __FILE__, __LINE__);
    return nullptr;
  }
  std::memset(static_cast<void*>(t), 0, sizeof *t);
  // The tree starts with one pool for everything, and any failure from here on is undone by
  // destroying that pool.
  t->allocPool = t->nodePool = pool;
  t->root = newNode(t, u"", 0);
  if (t->root == nullptr) {
    trNlLogPrintf(__FILE__, __LINE__, TR_DIROPS, MSG_DT_NO_ROOT);
    mpDestroy(pool, __FILE__, __LINE__);
    return nullptr;
  }
  t->fsID = fsID;
  if (fsName != nullptr) {
    t->fsName = poolCopy(pool, fsName, wlen(fsName));
    // A file space name that cannot be copied is only logged; the tree is still returned, without
    // the name.
    if (t->fsName == nullptr) trNlLogPrintf(__FILE__, __LINE__, TR_DIROPS, MSG_DT_NO_NAME);
  }
  // Only the file space named ".[Root]" uses an escape character. Elsewhere each delimiter ends a
  // component.
  t->escape = fsName != nullptr && StrCmp(fsName, kRootFsName) == 0 ? u'\\' : 0;
  // A negative value asks the file system for its rule. The result is stored as exactly 0 or 1
  // because the lookups compare it with their own 0 or 1.
  t->caseSensitive = caseSensitive < 0 ? (fioFsIsCaseSensitive() ? 1 : 0) : (caseSensitive ? 1 : 0);
  return t;
}

void dtDestroy(dirTree* t) {
  if (t == nullptr) return;
  trNlPrintf(__FILE__, __LINE__, MSG_DT_DESTROY, t->fsID);
  {
    std::lock_guard<std::mutex> lock(gCursorMutex);
    // A walk still open on this tree is ended, so a later dtGetNextEntry with a null tree does not
    // touch freed memory.
    if (gCursor.tree == t) gCursor = Cursor{};
  }
  // Both pool numbers are read first because t itself lies in the node pool. A separate pool set
  // by dtSetPool is destroyed as well.
  const int alloc = t->allocPool, nodes = t->nodePool;
  if (alloc != nodes && alloc > 0) mpDestroy(alloc, __FILE__, __LINE__);
  mpDestroy(nodes, __FILE__, __LINE__);
}

// Finds the node of path one component at a time. DT_LOOKUP answers 1 at the first missing
// component, while insert mode creates each one. useHint allows the shortcut through the last path
// and records this one after success.
int dtFindNode(dirTree* t, const qsChar* path, int mode, int useHint, int caseSensitive,
               dtNode** out) {
  *out = nullptr;
  if (t == nullptr) return RC_INVALID_PARM;
  const size_t len = wlen(path);
  // A null or empty path and a lone delimiter mean the root. The remembered path is dropped, as
  // the root has no parent to remember.
  if (len <= 1) {
    clearLast(t);
    t->nameLength = 0;
    if (t->nameBuffer != nullptr) t->nameBuffer[0] = 0;
    *out = t->root;
    return RC_OK;
  }
  const bool alt = t->nameMode == 1;
  if (alt) {
    if (t->nameBuffer == nullptr)
      t->nameBuffer = static_cast<qsChar*>(
          mpAlloc(t->nodePool, DT_NAME_BUFFER_CHARS * static_cast<int32_t>(sizeof(qsChar))));
    if (t->nameBuffer != nullptr) t->nameBuffer[0] = 0;
    t->nameLength = 0;
    // The collected name needs each component to be visited, so the shortcut is turned off.
    useHint = 0;
  }
  const int cs = caseSensitive ? 1 : 0;
  // The parent of the last path is known without a search.
  if (useHint && t->hasLastPath && t->lastParent != nullptr) {
    const size_t lastLen = wlen(t->lastPath);
    size_t cut = 0;
    // Finds where the last component starts. After "\a\b\c" the loop leaves cut at 4, so a request
    // for "\a\b" (length 4) is answered with the remembered parent.
    for (size_t i = 0; i < lastLen; i = componentEnd(t->lastPath, lastLen, i, t->escape)) cut = i;
    if (cut == len &&
        (cs ? StrnCmp(path, t->lastPath, len) : StrniCmp(path, t->lastPath, len)) == 0) {
      *out = t->lastParent;
      return RC_OK;
    }
  }
  // A lookup by a rule other than the tree's cannot rely on the order.
  const bool linear = mode == DT_LOOKUP && cs != t->caseSensitive;
  dtNode* node = t->root;
  dtNode* parent = nullptr;
  for (size_t i = 0; i < len;) {
    const size_t end = componentEnd(path, len, i, t->escape);
    const qsChar* comp = path + i;
    const size_t n = end - i;
    if (n == 1 && end == len) break;  // a trailing delimiter names no component
    dtNode* found = nullptr;
    dtNode* prev = nullptr;
    if (alt) {
      const std::u16string c(comp, n);
      // Short names are tried first, always ignoring case, and the long names only when none
      // matches.
      for (dtNode* ch = node->child; ch != nullptr && found == nullptr; ch = ch->next) {
        const std::u16string a = altName(ch);
        if (!a.empty() && cmpNames(a.c_str(), c.c_str(), 0) == 0) found = ch;
      }
      if (found == nullptr) found = sortedFind(t, node, comp, n, &prev);
    } else if (linear) {
      for (dtNode* ch = node->child; ch != nullptr && found == nullptr; ch = ch->next)
        if (cmpCounted(comp, n, ch->name, cs) == 0) found = ch;
    } else {
      found = sortedFind(t, node, comp, n, &prev);
    }
    if (found == nullptr) {
      if (mode == DT_LOOKUP) return 1;
      // The new node has no attributes yet. Insert mode always searches by the tree's own order,
      // so prev is the right place for it.
      found = newNode(t, comp, n);
      if (found == nullptr) return RC_NO_MEMORY;
      linkChild(node, prev, found);
    }
    if (!linear) node->hintMatched = found;
    // The long name is collected even if the short one matched, which turns a short path into its
    // full form.
    if (alt) appendName(t, found->name, wlen(found->name));
    parent = node;
    node = found;
    i = end;
  }
  // Reached only on success; a failed lookup leaves the earlier remembered path in place.
  if (useHint) {
    if (setLastPath(t, path, len)) {
      t->lastParent = parent;
      t->lastNode = node;
    } else {
      clearLast(t);
    }
  }
  *out = node;
  return RC_OK;
}

// Adds a directory or completes a node that so far was only a step of a path. Once a node has
// attributes, they and its values are kept, and only newer server information replaces the old.
int dtAddDir(dirTree* t, const qsChar* path, const Attrib* attrib, const ServerAttrib* info,
             uint32_t value1, uint32_t value2) {
  dtNode* node = nullptr;
  const int rc = dtFindNode(t, path, DT_INSERT, 1, t != nullptr ? t->caseSensitive : 0, &node);
  if (rc != RC_OK) return rc == 1 ? RC_NO_MEMORY : rc;
  auto copyInfo = [&]() -> ServerAttrib* {
    auto* c = static_cast<ServerAttrib*>(mpAlloc(t->nodePool, sizeof(ServerAttrib)));
    if (c == nullptr) return nullptr;
    *c = *info;
    c->groups = nullptr;  // the caller's; not kept
    c->groupCount = 0;
    return c;
  };
  // Without attrib the flag stays clear, so a later call can still fill in the node.
  if ((node->flags & DT_FLAG_ATTRIB) == 0) {
    if (attrib != nullptr) {
      node->attrib = *attrib;
      node->flags |= DT_FLAG_ATTRIB;
    } else {
      node->flags &= ~DT_FLAG_ATTRIB;
    }
    node->info = nullptr;
    if (info != nullptr) {
      node->info = copyInfo();
      if (node->info == nullptr) return -1;
    }
    node->value1 = value1;
    node->value2 = value2;
    return RC_OK;
  }
  if (info == nullptr) return RC_DT_NODE_KEPT;
  // Information is replaced only when there was none or the new insDate is later. The earlier copy
  // stays in the pool.
  if (node->info == nullptr || isoDateLater(info->insDate, node->info->insDate)) {
    ServerAttrib* c = copyInfo();
    if (c == nullptr) return -1;
    node->info = c;
  }
  return RC_OK;
}

int dtAddFile(dirTree* t, const qsChar* dirPath, const qsChar* name, const Attrib* attrib,
              uint32_t value1, uint32_t value2) {
  if (t == nullptr || name == nullptr || attrib == nullptr) return RC_INVALID_PARM;
  if (TR_ON(TR_DIROPS))
    trNlPrintf(__FILE__, __LINE__, MSG_DT_ADD_FILE, dirPath != nullptr ? dirPath : u"", name);
  const int cs = t->caseSensitive;
  dtNode* node = nullptr;
  // Files of one directory usually come in a row, and a repeated directory path takes the
  // remembered node without a search.
  if (t->hasLastPath && t->lastNode != nullptr && dirPath != nullptr &&
      cmpNames(dirPath, t->lastPath, cs) == 0) {
    node = t->lastNode;
  } else {
    clearLast(t);
    const int rc = dtFindNode(t, dirPath, DT_INSERT, 1, cs, &node);
    if (rc != RC_OK) return rc == 1 ? RC_NO_MEMORY : rc;
  }
  dtFile* prev = nullptr;
  dtFile* at = nullptr;
  // A name beyond the last file goes to the end at once; others are placed by a scan. Adding b to
  // a and c stops at c with prev at a, so b is linked between them.
  if (node->fileTail == nullptr || cmpNames(name, node->fileTail->name, cs) > 0) {
    prev = node->fileTail;
  } else {
    for (at = node->fileHead; at != nullptr; prev = at, at = at->next) {
      const int r = cmpNames(name, at->name, cs);
      if (r == 0) {
        // A file that is already there gets the new attributes only; its two values remain as they
        // were.
        at->attrib = *attrib;
        return RC_OK;
      }
      if (r < 0) break;
    }
  }
  auto* f = static_cast<dtFile*>(mpAlloc(t->allocPool, sizeof(dtFile)));
  if (f == nullptr) return -1;
  f->name = poolCopy(t->allocPool, name, wlen(name));
  if (f->name == nullptr) return -1;
  f->attrib = *attrib;
  f->value1 = value1;
  f->value2 = value2;
  f->next = prev != nullptr ? prev->next : node->fileHead;
  if (prev != nullptr) prev->next = f;
  else node->fileHead = f;
  if (f->next == nullptr) node->fileTail = f;
  return RC_OK;
}

int dtOpenDir(dirTree* t, const qsChar* path, int caseSensitive) {
  if (t == nullptr) return 0;
  if (TR_ON(TR_DIROPS)) trNlPrintf(__FILE__, __LINE__, MSG_DT_OPEN_DIR, path != nullptr ? path : u"Null");
  if (path == nullptr) {
    // With a null path the listing starts at the root itself, not its children: dtGetNextChild
    // returns the root once and then null.
    t->subCursor = t->root;
    t->fileCursor = nullptr;
    return 1;
  }
  dtNode* node = nullptr;
  if (dtFindNode(t, path, DT_LOOKUP, 1, caseSensitive, &node) != RC_OK) {
    t->subCursor = nullptr;
    t->fileCursor = nullptr;
    return 0;
  }
  // Both cursors are set, so directories and files can be read independently of each other.
  t->subCursor = node->child;
  t->fileCursor = node->fileHead;
  return 1;
}

namespace {

// The entry under a cursor of dtOpenDir, its values copied out; the cursor
// moves on.
template <class Entry>
const qsChar* takeEntry(Entry*& cursor, Attrib* attrib, uint32_t* value1, uint32_t* value2) {
  Entry* e = cursor;
  if (e == nullptr) return nullptr;
  if (attrib != nullptr) *attrib = e->attrib;
  if (value1 != nullptr) *value1 = e->value1;
  if (value2 != nullptr) *value2 = e->value2;
  cursor = e->next;
  return e->name;
}

}  // namespace

// Returns null at the end of the list. The name points into the tree and must not be freed; a
// directory without attributes gives a zeroed attribute record.
const qsChar* dtGetNextChild(dirTree* t, int kind, Attrib* attrib, uint32_t* value1,
                             uint32_t* value2) {
  if (t == nullptr) return nullptr;
  if (kind == DT_CHILD_DIR) return takeEntry(t->subCursor, attrib, value1, value2);
  if (kind == DT_CHILD_FILE) return takeEntry(t->fileCursor, attrib, value1, value2);
  trNlLogPrintf(__FILE__, __LINE__, TR_DIROPS, MSG_DT_BAD_KIND, kind);
  return nullptr;
}

// Walks the directories, each parent before its children. A tree starts a new walk and a null tree
// continues it; starting one abandons the walk in progress, whichever tree it was on.
int dtGetNextEntry(dirTree* tree, const qsChar** parentPath, const qsChar** name,
                   const Attrib** attrib, const ServerAttrib** info, int* depth,
                   int* lastSibling) {
  std::lock_guard<std::mutex> lock(gCursorMutex);
  Cursor& c = gCursor;
  if (tree != nullptr) {
    c = Cursor{};
    if (tree->slots == nullptr) {
      tree->slots = static_cast<dtNode**>(
          mpAlloc(tree->nodePool, DT_CURSOR_LEVELS * static_cast<int32_t>(sizeof(dtNode*))));
      tree->pathLengths = static_cast<int32_t*>(
          mpAlloc(tree->nodePool, DT_CURSOR_LEVELS * static_cast<int32_t>(sizeof(int32_t))));
      tree->cursorPath = static_cast<qsChar*>(
          mpAlloc(tree->nodePool, DT_CURSOR_PATH_CHARS * static_cast<int32_t>(sizeof(qsChar))));
      if (tree->slots == nullptr || tree->pathLengths == nullptr || tree->cursorPath == nullptr) {
        // slots marks the buffers as made, so clearing it lets the next walk try again.
        tree->slots = nullptr;
        trNlLogPrintf(__FILE__, __LINE__, TR_DIROPS, MSG_DT_NO_CURSOR);
        return RC_NO_MEMORY;
      }
    }
    c.tree = tree;
    c.level = 0;
    c.active = true;
    // Level 0 holds just the root, so the walk is over when that slot runs out.
    tree->slots[0] = tree->root;
    tree->pathLengths[0] = 0;
    tree->cursorPath[0] = 0;
  }
  if (!c.active || c.tree == nullptr) return RC_FINISHED;
  dirTree* t = c.tree;
  // The entry handed out last has children: its name joins the path now
  // (the previous answer's pointers were valid until this call).
  if (c.pending != nullptr) {
    const int l = c.pendingLevel;
    std::memcpy(t->cursorPath + t->pathLengths[l], c.pending->name,
                static_cast<size_t>(t->pathLengths[l + 1] - t->pathLengths[l]) * sizeof(qsChar));
    t->cursorPath[t->pathLengths[l + 1]] = 0;
    c.pending = nullptr;
  }
  if (c.refused) {
    // The entry too deep to descend into was still handed out; the error comes one call later and
    // ends the walk.
    trNlLogPrintf(__FILE__, __LINE__, TR_DIROPS, MSG_DT_TOO_DEEP, DT_CURSOR_LEVELS - 1);
    c.active = false;
    return RC_PATH_TOO_LONG;
  }
  // Climb while the current level is used up.
  while (t->slots[c.level] == nullptr) {
    if (c.level == 0) {
      c.active = false;
      return RC_FINISHED;
    }
    // Goes back to the parent, cuts its name off the path and moves to its next sibling. After
    // \a\b, with nothing following \b, the path "\a" is cut to "" and the sibling of \a is next.
    --c.level;
    t->cursorPath[t->pathLengths[c.level]] = 0;
    t->slots[c.level] = t->slots[c.level]->next;
  }
  dtNode* n = t->slots[c.level];
  const size_t parentLen = static_cast<size_t>(t->pathLengths[c.level]);
  const size_t nameLen = wlen(n->name);
  const bool has = (n->flags & DT_FLAG_ATTRIB) != 0;
  if (parentPath != nullptr) *parentPath = t->cursorPath;
  if (name != nullptr) *name = n->name;
  if (attrib != nullptr) *attrib = has ? &n->attrib : nullptr;
  if (info != nullptr) *info = has ? n->info : nullptr;
  if (depth != nullptr) *depth = c.level;
  if (lastSibling != nullptr) *lastSibling = n->next == nullptr ? 1 : 0;
  if (n->child == nullptr) {
    // An entry without children is passed at once. One with children keeps its slot until the
    // climb, which needs it to find the sibling.
    t->slots[c.level] = n->next;
  } else if (c.level + 1 >= DT_CURSOR_LEVELS ||
             parentLen + nameLen + 1 > static_cast<size_t>(DT_CURSOR_PATH_CHARS)) {
    // Its children would go past the stack or the path buffer: the walk
    // ends with the next call.
    c.refused = true;
  } else {
    c.pending = n;
    c.pendingLevel = c.level;
    t->pathLengths[c.level + 1] = static_cast<int32_t>(parentLen + nameLen);
    t->slots[c.level + 1] = n->child;
    ++c.level;
  }
  return RC_OK;
}

// Finds the first directory on the path that is missing or has no attributes and returns the path
// up to it. If \a is complete and \b is not, "\a\b\c" gives the prefix "\a\b". The tree is not
// changed.
int dtFindMissingdir(dirTree* t, const qsChar* path, qsChar* prefix, int prefixChars,
                     int caseSensitive) {
  if (prefix != nullptr && prefixChars > 0) prefix[0] = 0;
  if (t == nullptr) return RC_INVALID_PARM;
  const size_t len = wlen(path);
  const int cs = caseSensitive ? 1 : 0;
  const bool linear = cs != t->caseSensitive;
  dtNode* node = t->root;
  for (size_t i = 0; len > 1 && i < len;) {
    const size_t end = componentEnd(path, len, i, t->escape);
    const qsChar* comp = path + i;
    const size_t n = end - i;
    if (n == 1 && end == len) break;  // a trailing delimiter names no component
    dtNode* found = nullptr;
    for (dtNode* ch = node->child; ch != nullptr; ch = ch->next) {
      if (TR_ON(TR_DIROPS)) {
        const std::u16string c(comp, n);
        trNlPrintf(__FILE__, __LINE__, MSG_DT_MISSING_CMP, c.c_str(), ch->name);
      }
      const int r = cmpCounted(comp, n, ch->name, cs);
      if (r == 0) {
        found = ch;
        break;
      }
      // Stopping early is valid only under the tree's own case rule; under another one each child
      // has to be compared.
      if (r < 0 && !linear) break;
    }
    if (found == nullptr || (found->flags & DT_FLAG_ATTRIB) == 0) {
      // The terminator counts too: the prefix "\a\b" needs room for 5 characters.
      if (prefix == nullptr || end + 1 > static_cast<size_t>(prefixChars)) return RC_PATH_TOO_LONG;
      std::memcpy(prefix, path, end * sizeof(qsChar));
      prefix[end] = 0;
      return RC_PATH_NOT_FOUND;
    }
    node = found;
    i = end;
  }
  return RC_OK;
}

// Calls fn for the files of a directory, then for each subdirectory's contents, then for that
// subdirectory itself. The starting directory is not reported. A non-zero answer from fn stops the
// walk and is returned.
int dtWalkDir(dirTree* t, const fileSpec* spec, dtWalkFn fn, void* user, void* context) {
  if (t == nullptr || spec == nullptr || fn == nullptr) return RC_INVALID_PARM;
  if (TR_ON(TR_DIROPS)) trNlPrintf(__FILE__, __LINE__, MSG_DT_WALK_DIR, spec->hl, spec->ll);
  const std::u16string start = std::u16string(spec->hl) + spec->ll;
  dtNode* dir = nullptr;
  // A start that is not in the tree is no error: there is nothing to visit.
  if (dtFindNode(t, start.c_str(), DT_LOOKUP, 0, fmGetbIsCaseSensitive(spec) == 1 ? 1 : 0, &dir) !=
      RC_OK)
    return RC_OK;
  // One copy is rewritten for each call and deleted at the end, so fn must not keep the pointer.
  fileSpec* copy = fmFileSpecDup(spec);
  if (copy == nullptr) return RC_NO_MEMORY;
  // Each frame: a directory, its path, and the child to visit next.
  struct Frame {
    dtNode* node;
    std::u16string path;
    dtNode* next;
  };
  std::vector<Frame> stack;
  int rc = RC_OK;
  auto visit = [&](const std::u16string& hl, const qsChar* ll, Attrib* a) -> int {
    if (fmSetHl(copy, hl.c_str()) != RC_OK || fmSetLl(copy, ll) != RC_OK) return RC_NO_MEMORY;
    return fn(user, context, a, copy);
  };
  auto files = [&](dtNode* d, const std::u16string& path) {
    for (dtFile* f = d->fileHead; f != nullptr; f = f->next)
      if (int r = visit(path, f->name, &f->attrib); r != 0) return r;
    return 0;
  };
  rc = files(dir, start);
  if (rc == 0) stack.push_back(Frame{dir, start, dir->child});
  while (rc == 0 && !stack.empty()) {
    Frame& top = stack.back();
    if (top.next == nullptr) {
      stack.pop_back();
      if (stack.empty()) break;
      // The directory itself follows its subtree.
      Frame& parent = stack.back();
      // parent.next was left on the child when the walk went down, so it still names the finished
      // directory and is advanced only now.
      dtNode* done = parent.next;
      parent.next = done->next;
      // Directories known only as steps of a path are not reported, though their contents were.
      if ((done->flags & DT_FLAG_ATTRIB) != 0) rc = visit(parent.path, done->name, &done->attrib);
      continue;
    }
    dtNode* c = top.next;
    // The path is built before push_back, which may move the frames and make top invalid.
    std::u16string path = top.path + c->name;
    rc = files(c, path);
    if (rc == 0) stack.push_back(Frame{c, std::move(path), c->child});
  }
  fmDeleteFileSpec(copy);
  return rc;
}

// Counts the directories including the root, so an empty tree gives 1. Files are not counted.
uint32_t dtCountNodes(dirTree* t) {
  if (t == nullptr) return 0;
  uint32_t count = 0;
  std::vector<dtNode*> stack{t->root};
  while (!stack.empty()) {
    dtNode* n = stack.back();
    stack.pop_back();
    ++count;
    for (dtNode* c = n->child; c != nullptr; c = c->next) stack.push_back(c);
  }
  return count;
}

void dtTrace(dirTree* t) {
  if (t == nullptr || !TR_ON(TR_DIROPS)) return;
  struct Item {
    dtNode* node;
    int level;
  };
  std::vector<Item> stack{{t->root, 0}};
  while (!stack.empty()) {
    const Item it = stack.back();
    stack.pop_back();
    const std::u16string indent(static_cast<size_t>(it.level) * 3, u' ');
    TRACEW(TR_DIROPS, u"%s%s\n", indent.c_str(), it.node->name);
    std::vector<Item> kids;
    for (dtNode* c = it.node->child; c != nullptr; c = c->next) kids.push_back({c, it.level + 1});
    // Pushed in reverse, so the first child is popped first and the trace follows the tree's
    // order.
    for (auto k = kids.rbegin(); k != kids.rend(); ++k) stack.push_back(*k);
  }
}

// Changes the pool for files added from now on and returns the previous one. dtDestroy destroys
// the pool set at that time, so the caller must look after another one it swapped out.
int dtSetPool(dirTree* t, int pool) {
  const int previous = t->allocPool;
  t->allocPool = pool;
  return previous;
}

// In name mode 1 this is the full name collected by the last lookup, otherwise the remembered
// path. Both are buffers of the tree that the next lookup may overwrite.
const qsChar* dtGetCurrentName(dirTree* t) {
  if (t == nullptr) return nullptr;
  if (t->nameMode == 1) return t->nameBuffer;
  return t->hasLastPath ? t->lastPath : nullptr;
}

void dtSetNameMode(dirTree* t, int mode) { t->nameMode = mode == 1 ? 1 : 0; }
uint32_t dtGetFsID(const dirTree* t) { return t != nullptr ? t->fsID : 0; }
int dtIsCaseSensitive(const dirTree* t) { return t != nullptr ? t->caseSensitive : 0; }

const qsChar* dtNodeName(const dtNode* n) { return n != nullptr ? n->name : nullptr; }
// Null for a node that has no attributes yet, so callers never see the zeroed record.
const Attrib* dtNodeAttrib(const dtNode* n) {
  return n != nullptr && (n->flags & DT_FLAG_ATTRIB) != 0 ? &n->attrib : nullptr;
}
// Unlike dtGetNextEntry, this returns the information even if the node has no attributes.
const ServerAttrib* dtNodeInfo(const dtNode* n) { return n != nullptr ? n->info : nullptr; }
