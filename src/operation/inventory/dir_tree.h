// dirTree: what the server holds of one file space, in memory: a tree of
// directory nodes named by path component (each name keeps its leading
// delimiter, the root's is empty), each node optionally carrying the
// server's attribute record and query-result record of that directory,
// and under each node the sorted list of the files the server holds there.
// The incremental walk fills one tree per file space and looks directories
// up in it while it scans the disk; the comparison walks what remains; the
// restore engine's directory-tree query and the sparse-tree repair of a
// transaction list use the same type.
//
// Ordering: children and files of a node are sorted by name and unique
// under the tree's case rule, fixed at creation (the file space's rule; by
// default the file layer's process-wide one). Inserts always use that rule;
// a lookup that asks for another rule than the tree's scans the children
// one by one instead of relying on their order.
//
// Memory: the tree record, its nodes and the copies of the last path come
// from the node pool the tree creates (increment 31 KB); file entries,
// query-result copies and the cursor's buffers from the allocation pool,
// which is the node pool unless the caller swaps it (dtSetPool) and which
// dtDestroy frees. Nothing is ever removed from a tree.
//
// Thread-safety: one thread at a time per tree. The depth-first cursor of
// dtGetNextEntry is process-wide (one such walk at a time; a mutex keeps
// concurrent calls from corrupting it).
#pragma once

#include <cstdint>

#include "common/nls/msg_numbers.h"
#include "common/string/qschar.h"
#include "fileio/attrib/attrib.h"
#include "session/verbs/cu_query_resp.h"

struct fileSpec;
struct dirTree;
struct dtNode;

// dtFindNode modes.
enum : int { DT_LOOKUP = 0, DT_INSERT = 1 };
// dtGetNextChild kinds.
enum : int { DT_CHILD_DIR = 1, DT_CHILD_FILE = 2 };
// Node flag bits.
constexpr uint32_t DT_FLAG_ATTRIB = 0x1;
// The depth-first cursor holds the root and this many levels below it.
constexpr int DT_CURSOR_LEVELS = 512;
// Characters of the cursor's path buffer.
constexpr int DT_CURSOR_PATH_CHARS = 8448;
// Characters of the alternate-name buffer.
constexpr int DT_NAME_BUFFER_CHARS = 8193;
// The node pool's increment, in kilobytes.
constexpr int32_t DT_POOL_KB = 31;

// A new tree of the file space; null when the pool, the record or the root
// cannot be made (messages 20465 to 20467). A name that cannot be copied
// (20468) leaves the name empty and the tree usable. The escape character
// is a backslash for the file space ".[Root]", else none. caseSensitive
// -1 takes the file layer's process-wide rule.
dirTree* dtCreate(uint32_t fsID, const qsChar* fsName, int caseSensitive = -1);
// Frees the allocation pool and with it the whole tree (the caller has put
// back a pool it swapped out). Null: nothing.
void dtDestroy(dirTree* tree);

// The node of the path (components split before each unescaped delimiter,
// the path's first character): *node and 0; 1 when a component is missing
// in lookup mode; 102 when a node cannot be made. A null, empty or
// one-character path names the root (and forgets the last path). With
// useHint the last path looked up is kept and a path naming its parent
// is answered at once.
int dtFindNode(dirTree* tree, const qsChar* path, int mode, int useHint, int caseSensitive,
               dtNode** node);
// Finds or creates the directory's node. A node without attributes takes
// attrib (null: still none), a copy of info and the two values; a node with
// attributes keeps them and its values, and takes info only when info's
// backup date is later than the stored one's. 0; RC_DT_NODE_KEPT (1) when
// the node has attributes and info is null; -1 when the copy cannot be
// made; 102.
int dtAddDir(dirTree* tree, const qsChar* path, const Attrib* attrib, const ServerAttrib* info,
             uint32_t value1, uint32_t value2);
// A file of the directory (created as needed) in its sorted place; a file
// of that name already there takes the new attributes and keeps its
// values. 0, -1 when the entry cannot be made, or dtFindNode's code.
int dtAddFile(dirTree* tree, const qsChar* dirPath, const qsChar* name, const Attrib* attrib,
              uint32_t value1, uint32_t value2);
// Opens the listing of the directory: 1 when it is in the tree (cursors at
// its first child and first file), 0 when not (both cursors empty). A null
// path lists the root itself as the only subdirectory.
int dtOpenDir(dirTree* tree, const qsChar* path, int caseSensitive);
// The name under the cursor of the kind (copies of its attributes and
// values out; each pointer may be null), the cursor moved on; null at the
// end or for an unknown kind (message 20472).
const qsChar* dtGetNextChild(dirTree* tree, int kind, Attrib* attrib, uint32_t* value1,
                             uint32_t* value2);
// The depth-first walk, pre-order: a tree begins a walk (the root first,
// with an empty name), null continues it. 0 with the entry's parent path,
// name, attributes and query-result record (null unless present), depth
// (0 the root) and whether it is the last of its siblings; 121 at the end;
// 102 when the cursor's buffers cannot be made (message 20475); 206 when
// the walk reaches a node more than DT_CURSOR_LEVELS - 1 levels below the
// root or a path longer than the cursor's buffer (message 20476): the walk
// ends there, never past its buffers. Out pointers stay valid until the
// next call.
int dtGetNextEntry(dirTree* tree, const qsChar** parentPath, const qsChar** name,
                   const Attrib** attrib, const ServerAttrib** info, int* depth, int* lastSibling);
// 0 when every component of path is in the tree with attributes (prefix
// empty); 105 with prefix holding the path up to and including the first
// component that is missing or has none. prefix holds prefixChars
// characters; a longer prefix gives 206.
int dtFindMissingdir(dirTree* tree, const qsChar* path, qsChar* prefix, int prefixChars,
                     int caseSensitive);

// The callback of dtWalkDir: (user data, context, the object's attributes,
// a file spec naming it) -> 0 to go on.
using dtWalkFn = int (*)(void* user, void* context, Attrib* attrib, fileSpec* spec);
// Every object beneath the directory the spec names (hl followed by ll):
// first the directory's files, then each child's subtree followed by the
// child itself when it has attributes. 0 (also when the directory is not in
// the tree), 102, or the callback's first nonzero answer.
int dtWalkDir(dirTree* tree, const fileSpec* spec, dtWalkFn fn, void* user, void* context);

// Nodes, the root included.
uint32_t dtCountNodes(dirTree* tree);
// The tree to the trace, one node a line, three blanks per level.
void dtTrace(dirTree* tree);
// Swaps the allocation pool; the previous one.
int dtSetPool(dirTree* tree, int pool);
// In alternate-name mode the name buffer, else the last path (or null).
const qsChar* dtGetCurrentName(dirTree* tree);
void dtSetNameMode(dirTree* tree, int mode);
uint32_t dtGetFsID(const dirTree* tree);
int dtIsCaseSensitive(const dirTree* tree);

// Node accessors (for callers holding a node of dtFindNode).
const qsChar* dtNodeName(const dtNode* node);
// The attributes, or null while the node has none.
const Attrib* dtNodeAttrib(const dtNode* node);
const ServerAttrib* dtNodeInfo(const dtNode* node);

// ---- The view of the directory-tree query and the restore engine ----

// dtCreate.
dirTree* dtListCreate(uint32_t fsID, const qsChar* name, int caseSensitive);
// dtAddDir: 0, or -1 on failure.
int dtListAddDir(dirTree* tree, const qsChar* path, const Attrib* attrib, const ServerAttrib* info,
                 uint32_t value1, uint32_t value2);
// Gives the root the attributes: 0 or 102.
int dtListSetRootAttrib(dirTree* tree, const Attrib* attrib);
// The directories below the root in depth-first order, by full path: a
// tree begins a listing of the directories at or under startPath (null or
// empty: all), null continues it. 0 with the path, the attributes (null
// when the server holds no object of the directory itself) and the depth
// (components of the path); 121 after the last, or the cursor's failure.
int dtListNextEntry(dirTree* tree, const qsChar* startPath, const qsChar** path,
                    const Attrib** attrib, int* depth);
