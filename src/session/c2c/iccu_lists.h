// Parsers of the lists that client-to-client replies carry in byte fields
// (forms in c2c_verb_format.h): changed volumes, database log paths and
// source LUNs of the perform-action replies, partitions and application
// file systems of the query replies, and the text item they are made of.
//
// Each takes the raw list as the reply parser copied it (rawLength bytes)
// and appends the parsed entries, in list order, at the tail of the
// caller's list (icNewEntryList), which owns them from then on. A count
// from the verb is checked against the bytes of the list before anything
// is allocated, and every item against the list's end and its entry's
// room: a list whose count, items or names do not fit is refused with 113
// (RC_PROTOCOL_VIOLATION). On 113 or 102 (out of memory) the entries appended so far
// stay in the caller's list, which the caller destroys.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/linked_list.h"

// Reads the text item at item (available bytes left in the list) into
// dest (destChars with the terminator) and sets *consumed to the item's
// length plus 2. 0, or 113 when the item runs past the list or its text
// does not fit dest (dest and *consumed untouched).
int iccuUnpackItemText(const uint8_t* item, size_t available, size_t* consumed, qsChar* dest,
                       size_t destChars);

// Version 1, then count entries of two text items (group, volume; each at
// most 255 characters).
int iccuUnPackChgedVolList(const uint8_t* raw, size_t rawLength, uint32_t count,
                           qsLinkedList* list);
// Version 1, then count entries of 16,390 bytes (a zero-terminated path).
int iccuUnpackDbLogPathList(const uint8_t* raw, size_t rawLength, uint32_t count,
                            qsLinkedList* list);
// Text items (each at most 99 characters) up to rawLength.
int iccuUnpackSourceLunList(const uint8_t* raw, size_t rawLength, qsLinkedList* list);
// Version 1, then count entries of a u32 partition number and a host name.
int iccuUnpackDbPartitionList(const uint8_t* raw, size_t rawLength, uint32_t count,
                              qsLinkedList* list);
// Version 1, then count entries of a u64 size and a file-system name.
int iccuUnpackAppFsList(const uint8_t* raw, size_t rawLength, uint32_t count,
                        qsLinkedList* list);
