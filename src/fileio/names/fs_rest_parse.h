// The parse of a restore operand against the file spaces the server holds
// for the node (the correspondence table the restore engine supplies).
#pragma once

#include "common/string/qschar.h"

struct fsNameParts;
struct psFsTable;

// Resolves operand: "SYSTEM OBJECT" and system-state names stand for
// themselves (rest "\*"); a braced "{name}rest" names the file space
// directly (a quoted name keeps its case, an unquoted non-UNC one is
// upper-cased) and must be in the table; otherwise the longest registered
// file space that leads the operand's UNC form, else the share or drive as
// the local parse names it. fsName and canonical receive names
// (PARSE_COMPONENT_CHARS and FM_CANONICAL_CHARS), rest the path behind.
// *loadFlag 1 loads the table before the look-up (then cleared). 0; -1
// when the operand names no known file space; 102; or the code of a failing
// lower call (the table's load, the UNC name). A null table holds nothing.
int psParseRestFsName(fsNameParts* parts, void* loadArg, psFsTable* table, const qsChar* filter,
                      const qsChar* operand, qsChar* fsName, qsChar* canonical, qsChar* rest,
                      int* loadFlag);
