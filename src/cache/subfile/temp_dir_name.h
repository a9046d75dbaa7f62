// The name of a restore's working directory on the file space it writes
// to: "\~qlntemp\", a check value of a name in eight hex digits, the low 32
// bits of the wall time in seconds in eight hex digits, and a kind of a
// few letters (the subfile restore list's: the restore mode's letter). The
// restore engine and the subfile restore list make and recognise it here.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

// The working directory name of name ("SUBFILE" when null or empty) and
// kind. 0, or 102 for a null buffer. The buffer holds at least 19
// characters more than kind.
int rcMakeTempDirName(qsChar* buffer, const qsChar* name, const qsChar* kind);
// The check value of that name: from 1, times each character, modulo
// 93,512,249, each step in unsigned 32 bits ("SUBFILE" gives 04c1f9e8).
uint32_t rcTempDirCheckValue(const qsChar* name);
// Whether a text has the form rcMakeTempDirName gives: the prefix, 16 hex
// digits, and at most eight letters (nothing that leaves the directory).
bool rcIsTempDirName(const qsChar* text);
// The name the subfile restore list gives its working directories:
// rcMakeTempDirName's, with the restore mode's letter as the kind. 0, or
// 102 for a null buffer.
int rcMakeSubfileDirName(qsChar* buffer, const qsChar* text, const qsChar* letter);
