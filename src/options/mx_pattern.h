// Include-exclude patterns: the character sets of the name kinds, the
// compiled form, the compiler and the matcher.
//
// A pattern is compiled once, when its statement is read, into a flat array
// of 16-bit words (native byte order; it never leaves the process):
//
//   word 0   minimum name length: characters every matching name must hold
//   word 1   number of variable items (STAR, DIRS, DRIVE): the matcher sizes
//            its backtracking stack from it
//   word 2.. opcodes with their operands, ending with MX_OP_END
//
//   MX_OP_LITERAL  n, then n characters          exactly those characters
//   MX_OP_ONE                                    one character but the separator
//   MX_OP_STAR                                   a run inside one name component
//   MX_OP_CLASS    filler 0x6F6F until the next word's byte offset is a
//                  multiple of 4, count n, a 32-bit range-mark word (one native
//                  32-bit value over two words), n members: bit
//                  0x80000000 >> ((i-1) mod 32) set means member i closes a
//                  range opened by member i-1
//   MX_OP_DIRS                                   zero or more whole directory levels
//   MX_OP_DRIVE                                  any drive (x:) or UNC server and share
//   MX_OP_END                                    the end of the name
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/rc.h"

// The wildcard and delimiter characters of one name kind. A zero character
// means the kind has no such item.
struct mxMatchChars {
  qsChar oneWild;      // single-character wildcard
  qsChar strWild;      // string wildcard
  qsChar dirSep;       // directory separator
  qsChar driveSep;     // drive separator
  qsChar classOpen;    // class opener
  qsChar rangeMark;    // range mark inside a class
  qsChar classClose;   // class closer
  qsChar escape;       // escape character inside a class
  qsChar dirWild;      // written three times, the directory wildcard
  qsChar unc1;         // first UNC lead character
  qsChar unc2;         // second UNC lead character
  qsChar driveWild;    // drive-wildcard character
  int32_t rooted;      // 1: full names always begin with a drive or UNC share
  int32_t kind;        // name kind code
};

enum : uint16_t {
  MX_OP_END = 0,
  MX_OP_DIRS = 4,
  MX_OP_STAR = 8,
  MX_OP_DRIVE = 16,
  MX_OP_ONE = 32,
  MX_OP_CLASS = 64,
  MX_OP_LITERAL = 128,
};

// Name kinds with a character set.
enum : int {
  MX_KIND_LOCAL_WINDOWS = 22,  // local Windows names: every list set uses it
  MX_KIND_NAS = 24,            // names of NAS file systems
};

// Compile modes.
enum : int {
  MX_MODE_DEFAULT = 0,
  MX_MODE_DEFAULT_ALT = 27,    // same as 0
  MX_MODE_KEEP_BARE_DRIVE = 29,  // "c:dir" stays as written
  MX_MODE_NAS = 45,            // compile with the NAS set
  MX_MODE_LATE_DRIVE = 56,     // a drive separator after a separator ends the drive part
};

// Buffer sizes in bytes that callers use for the compiled form.
inline constexpr size_t MX_COMPILED_MAX = 16384;

// Fills *out with the set of name kind `kind`. For kinds without directories
// (11, 21) the rooted flag is left as the caller had it. Returns 0, or 109 for
// a kind without a set.
int mxSetMatchChars(int kind, mxMatchChars* out);

// Compiles the wide pattern into out (outSize bytes of capacity) and stores
// the compiled byte length in *outLength. The character set is chosen by mode
// (45: NAS, any other: local Windows); matchChars is accepted for the
// callers' sake and not used. The pattern may be rewritten in place by the
// drive-syntax check ("*:" becomes "?:", a share of a local disk its drive
// form). Returns 0, 135, 146, 147, 148 or 149. Reentrant.
int mxCompile(qsChar* pattern, uint16_t* out, size_t outSize, size_t* outLength,
              mxMatchChars matchChars, int mode);
// The same for a multibyte (UTF-8) pattern; the rewrite stays in a private
// copy. Returns 102 when that copy cannot be made.
int mxCompile(const char* pattern, uint16_t* out, size_t outSize, size_t* outLength,
              mxMatchChars matchChars, int mode);

// Writes the text form of a compiled pattern into outText (outSize bytes,
// terminator included): literals as written, "?" for ONE, "*" for STAR and
// DRIVE, "..." for DIRS, a class with every range written out. Returns 0,
// 146 when outText is too small, 109 on an unknown opcode.
int mxPatternToText(const uint16_t* compiled, qsChar* outText, size_t outSize);

// 1 when the whole of name matches the compiled pattern, else 0. caseFlag 1
// compares exactly; any other value compares after upper-casing each
// character. Only the separators, the UNC lead characters and the kind are
// read from matchChars. Reentrant; allocates only for patterns with more
// variable items than fit its stack, or to bound the backtracking.
int mxMatch(const uint16_t* compiled, const qsChar* name, const mxMatchChars& matchChars,
            int caseFlag);
// The same for a multibyte (UTF-8) name of at most 8,447 characters; a longer
// or invalid name does not match.
int mxMatch(const uint16_t* compiled, const char* name, const mxMatchChars& matchChars,
            int caseFlag);

// A compiled pattern made ready for matching many names: the checks that
// turn most names away (the leading literal, the least length, the
// trailing literal) and the patterns whose whole test they are ("c:\dir\*",
// "c:\dir\*.ext", a bare literal) are worked out once, not on every call.
// It points into the compiled words, which must stay as they are while it
// is used; it owns nothing and may be copied. One all zero (never
// prepared) matches nothing.
struct mxPrepared {
  static constexpr int kHeadKept = 64;  // leading-literal characters kept below
  const uint16_t* compiled;
  uint16_t minLength;  // word 0
  uint16_t headLen;    // characters of the leading literal (0: none)
  uint16_t headLanes;  // mask bits (two a character) of its first 8 characters
  uint16_t headWide;   // the same of those beyond ASCII
  uint16_t walkFrom;   // word index after the leading literal
  uint16_t tail;       // word index of the trailing literal (0: none)
  uint16_t tailLen;
  uint16_t tailLanes;  // mask bits (two a character) of its last 8 characters, as they end a block of 8
  uint8_t shape;       // what is left to check after them (mx_match.cpp)
  qsChar dirSep;       // the separator of the name kind prepared for
  // Separators the rest of a matching name (after the leading literal)
  // holds, for patterns that fix that number (no "...", drive or class):
  // -1 when the pattern does not fix it.
  int16_t restSeps;
  // The first kHeadKept characters of the leading literal as written and
  // folded: an ASCII letter in lower case with its case bit (0x20), to be
  // set in the name's character before the compare; any other character as
  // it is, with 0. Zero past the literal.
  uint16_t headLit[kHeadKept];
  uint16_t headFold[kHeadKept];
  uint16_t headCaseBit[kHeadKept];
  // The same for the last 8 characters of the trailing literal (a shorter
  // one ends at the last element).
  uint16_t tailLit[8];
  uint16_t tailFold[8];
  uint16_t tailCaseBit[8];
  // For a pattern whose leading literal ends in a separator and whose
  // further components but the last are single string wildcards
  // ("c:\*\*\file1*.txt"), with the separators fixed: the last
  // component, made of at most 16 literal characters and single-character
  // wildcards, with at most one string wildcard among them. Its items
  // before the string wildcard are kept as the first lanes of partHead,
  // those after it as the last lanes of partTail (without one: its last 8
  // items in partTail, those before them in partHead), in the three forms
  // above; a single-character wildcard's lane is left out of the lane
  // masks. A name matches when it holds restSeps
  // separators after the leading literal and its last component holds
  // partMin characters (at least partMin when partStar) that agree with
  // those lanes.
  uint16_t partMin;
  uint16_t partHeadLanes;  // mask bits (two a character) of the compared lanes
  uint16_t partTailLanes;
  uint16_t partHeadWide;   // the compared lanes whose character is beyond ASCII
  uint16_t partTailWide;
  uint8_t partHeadLen;     // characters kept in partHead (lanes 0 .. partHeadLen-1)
  uint8_t partTailLen;     // characters kept in partTail (lanes 8-partTailLen .. 7)
  bool partStar;
  uint16_t partHeadLit[8];
  uint16_t partHeadFold[8];
  uint16_t partHeadCaseBit[8];
  uint16_t partTailLit[8];
  uint16_t partTailFold[8];
  uint16_t partTailCaseBit[8];
};

// Prepares the compiled pattern for the mxMatch below, for names of the kind
// whose characters matchChars holds (its separator is all that is read).
// Returns 0, or 109 (RC_INVALID_PARM) for a null pointer or words that are
// not a compiled pattern (*out then matches nothing).
int mxPrepare(const uint16_t* compiled, const mxMatchChars& matchChars, mxPrepared* out);

// The same answer as mxMatch(prepared.compiled, name, matchChars, caseFlag),
// for the matchChars it was prepared with or any other. Reentrant; the
// prepared form is only read.
int mxMatch(const mxPrepared& prepared, const qsChar* name, const mxMatchChars& matchChars,
            int caseFlag);
// The same for a name whose length the caller knows: length is the number
// of characters before its terminator (name[length] is the first zero
// character). A caller that matches one name against many patterns
// measures it once and passes it to each; the answer is that of the form
// above.
int mxMatch(const mxPrepared& prepared, const qsChar* name, size_t length,
            const mxMatchChars& matchChars, int caseFlag);

// mxMatch without the pruning that keeps backtracking linear: the plain
// walk, exponential on some patterns. For tests that check the pruning
// changes no result.
int mxMatchUnpruned(const uint16_t* compiled, const qsChar* name,
                    const mxMatchChars& matchChars, int caseFlag);

// The span, in characters counted from start, that the variable item with
// opcode `opcode` takes when it starts at start with `skipped` characters
// already given to it; nextOpcode points at the opcode after the item.
// Returns -1 when it cannot match from there.
int matchto(int caseFlag, const mxMatchChars& matchChars, int skipped, const qsChar* start,
            const uint16_t* nextOpcode, uint16_t opcode);
