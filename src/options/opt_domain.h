// Domain options: the lists of DOMAIN, DOMAIN.IMAGE, DOMAIN.SNAPSHOT and
// DOMAIN.NAS and the helpers beneath their handlers (the handlers are
// declared in options/opt_handlers.h).
//
// Names in the lists are compared ignoring case. Not thread-safe on one
// block.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/string/qschar.h"
#include "options/opt_struct.h"

// Longest token of a domain statement, in characters.
constexpr size_t OPT_DOMAIN_TOKEN_CHARS = 8192;

// Domain keyword bits of the block.
enum : uint32_t {
  OPT_DOM_ALL_LOCAL = 1,
  OPT_DOM_ALL_NFS = 2,
  OPT_DOM_ALL_AUTO_NFS = 4,
  OPT_DOM_ALL_LOFS = 8,
  OPT_DOM_ALL_AUTO_LOFS = 16,
  OPT_DOM_ALL_NAS = 32,
};

// Adds text to the list unless an equal name is there (answer 1 either
// way). With the block's insert-at-marker flag up the node goes right after
// the DOMAIN insertion marker (at the head without one) and becomes the
// marker; otherwise it is appended. The flag is cleared. 0 when memory
// fails. `opt` may be null for lists without a marker.
int optAddDomainEntry(optStruct* opt, const qsChar* text,
                      optListNode** head);
// Removes and frees every entry of the list that equals an exclusion.
void optRemoveDomainExclusions(optStruct* opt, const optListNode* exclusions,
                               optListNode** head);
// Commas outside quotes become blanks (quotes of either kind toggle).
void optCommasToBlanks(char* text);
// DOMAIN mode (imageMode 0): drops the entries after the insertion marker
// and appends every local file space; image mode: replaces DOMAIN.IMAGE by
// the local file spaces without the system objects. 0, or 1 when an entry
// could not be added. No local file-space table: 0 with nothing added.
int optAddLocalFileSpaces(optStruct* opt, int imageMode);

// The local file spaces (name and type text; type "VSS" stands for the
// system state). Without a source installed (the client's start-up
// installs the client table's, client/local_file_spaces.h) nothing is
// listed.
struct optLocalFileSpace {
  std::u16string name;
  std::u16string type;
};
using optLocalFileSpaceSource = bool (*)(std::vector<optLocalFileSpace>* out);
void optSetLocalFileSpaceSource(optLocalFileSpaceSource source);
// The source in force (null: the default, not built).
optLocalFileSpaceSource optLocalFileSpaceSourceInForce();

// The universal form of a file-space name (psGetUniversalPath of the drive
// names) into dest of OPT_UNIVERSAL_PATH_BYTES: 0, or 400 for a malformed
// path. Replaceable for tests; null restores the default.
constexpr size_t OPT_UNIVERSAL_PATH_BYTES = OPT_DOMAIN_TOKEN_CHARS * 4 + 1;
using optUniversalPathFn = int (*)(const char* path, char* dest);
void optSetUniversalPathFn(optUniversalPathFn fn);
