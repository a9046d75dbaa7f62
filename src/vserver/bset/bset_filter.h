// The include filter of the backup-set handlers: a list of compiled name
// patterns that decides which members of an object set a request wants.
// The list is the session's block list (vsAttr::blockList): each item is
// a vsBlock whose data holds the item, so that sessFreeBlockList frees it
// whole. Names and patterns are matched with the characters of name kind
// 22 (local Windows names), exactly as written (case kept: the names of a
// Linux file space differ by case alone).
#pragma once

#include <cstdint>
#include <string>

#include "common/string/qschar.h"
#include "vserver/vs_session.h"

enum : int { BSET_FILTER_INCLUDE = 1, BSET_FILTER_EXCLUDE = 2 };

// The longest pattern a handler builds, in characters.
constexpr size_t BSET_PATTERN_CHARS = 8959;

// One item of the list (the data of its vsBlock; rawForm and compiled
// point into the same allocation).
struct BsetFilterItem {
  int32_t mode;          // BSET_FILTER_INCLUDE or BSET_FILTER_EXCLUDE
  uint8_t source;        // 0
  qsChar* rawForm;       // the pattern as given
  uint16_t* compiled;    // the compiled pattern (options/mx_pattern.h)
  size_t compiledLength; // its bytes, at most 2,048
};

// Compiles pattern and puts the item at the head of *head, unless an item
// of the same mode and text is there already (then nothing changes). 0;
// 102 without memory; 411 for a pattern that does not compile or is longer
// than 8,192 characters (412 for the compiler's 147), 148, 149.
int AddFilterItem(vsBlock** head, const qsChar* pattern, int mode);

// 1 when the first item from the head whose pattern matches the full name
// is an include; 0 when it is an exclude, no item matches, or the list is
// empty.
int WantObject(const vsBlock* head, const qsChar* name);

// The full name of a member: the file-space name, ":" unless the name
// begins with "\\" (and does not end with "*") or already ends with the
// drive separator ":", then the high- and low-level names.
std::u16string bsetFullName(const std::u16string& fs, const std::u16string& hl,
                            const std::u16string& ll);
