// The hard links of files the incremental backup meets.
#pragma once

#include "common/util/linked_list.h"

struct fileSpec;

// Whether the fileSpec record's file has further links, noting them in the
// list of paths (qsChar* texts) already dealt with. 0, or a client code.
int psIsHardLink(fileSpec* spec, qsLinkedList* hardLinks);
