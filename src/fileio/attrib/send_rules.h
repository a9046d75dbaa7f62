// The include-exclude answers that sending an object takes: whether it is
// encrypted (INCLUDE.ENCRYPTION, EXCLUDE.ENCRYPTION), compressed
// (INCLUDE.COMPRESSION, EXCLUDE.COMPRESSION) and sent as a subfile delta
// (INCLUDE.SUBFILE, EXCLUDE.SUBFILE). They are matched once for each
// object, in one walk of the statements, and carry in its attribute record
// (Attrib::sendRules) from where the object entered the backup - the
// directory read, with the name the read built - to the transaction item's
// set-up and the senders. An object that came another way (a file-list
// operand, a single file, the journal, an image) is matched when its item
// is set up.
//
// The statements are the file list of the active option block, matched
// with the file space's case rule, as mxMatchIEList matches each kind.
#pragma once

#include "common/string/qschar.h"
#include "fileio/attrib/attrib.h"

struct fileSpec;

// Matches the object's full name (the form the server knows it by, the
// access name under a volume alias) with caseFlag (1 exact, else ignoring
// case) and records the answers in attrib, decided. Without statements in
// force every answer is 0.
void fioDecideSendRules(const qsChar* name, int caseFlag, Attrib* attrib);
// The record's answers; when none are recorded yet they are matched for the
// spec's name (psGetFileSpecName) and its file space's case rule first,
// and recorded.
const AttribSendRules& fioSendRules(fileSpec* spec, Attrib* attrib);
