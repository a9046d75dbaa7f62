// String fields of verbs and the name helpers of the verb builders.
//
// Every string field of a verb has a field kind that decides its character
// set (fieldClassTable: high nibble the class, low nibble 4 when the field
// may travel as tagged UTF-8, 2 when not):
//
//   kind  byte  set                     UTF-8 taggable
//    0    0x14  the server's (charSet)  yes   file space of an archive description
//    1    0x44  CS_ASCII                yes   hl
//    2    0x44  CS_ASCII                yes   ll
//    3    0x44  CS_ASCII                yes   description
//    4    0x14  the server's            yes
//    5    0x44  CS_ASCII                yes   file-space name
//    6,7  0x44  CS_ASCII                yes
//    8    0x12  the server's            no    owner
//    9    0x12  the server's            no    node and node-like names
//   10    0x22  CS_ASCII                no    node-like name after kind 9
//   11    0x42  CS_ASCII                no
// Class nibbles: 0x10 the server's set, 0x20 and 0x40 CS_ASCII, 0x80
// EBCDIC, others no conversion.
//
// A taggable field sent as UTF-8 carries UTF8_FIELD_TAG behind its UTF-8
// bytes, counted in its length. Otherwise text travels in the client's code
// page, converted to the field's target set (wire_charset.h).
//
// The helpers keep no state; those taking a session read attributes of a
// session the calling thread holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"

struct Sess;

enum : int {
  FK_ARCH_FSNAME = 0,
  FK_HL = 1,
  FK_LL = 2,
  FK_DESCRIPTION = 3,
  FK_FSNAME = 5,
  FK_OWNER = 8,
  FK_NODE = 9,
  FK_NODE_AFTER = 10,
  FK_KINDS = 12,
};

extern const uint8_t fieldClassTable[FK_KINDS];
constexpr size_t UTF8_FIELD_TAG_LEN = 8;
extern const uint8_t UTF8_FIELD_TAG[UTF8_FIELD_TAG_LEN];  // 01 FF FE 11 FF FF FF FE
// The most bytes one converted text field may take.
constexpr size_t CU_MAX_FIELD_BYTES = 16386;

// Wildcard modes of the insert helpers.
enum : int {
  CU_WILDCARDS_ENCODE = 0,     // every '*' and '?' travels as 0x18 / 0x19
  CU_WILDCARDS_LITERAL = 1,
  CU_WILDCARDS_SELECTIVE = 2,  // cuSelectiveEncodePattern
};

// The class of a kind: the session's charSet, 21, 22 or 0 (kinds outside
// the table: 0).
int cuFieldCharSet(int kind, const Sess* sess);
// The set a field travels in: the class, except hl and ll (always 21) and
// kind 10, which follows kind 9 while the session's idType is 1.
int cuTargetCharSet(int kind, const Sess* sess);

// Inserting text into a verb. Each writes the field's bytes at dest (room
// for destCapacity bytes) and its length in *outLength; an empty source (or
// the owner of a proxy session) writes nothing. A text that cannot be
// converted leaves the field empty (0). A text whose converted form does
// not fit destCapacity, CU_MAX_FIELD_BYTES or a 16-bit length is refused
// with 119 (field empty); otherwise 0. The wildcard step changes the
// source in place.
int cuInsertSessStringField(int kind, int wildcardMode, qsChar* source, uint8_t* dest,
                            size_t destCapacity, uint16_t* outLength, const Sess* sess,
                            int utf8Flag, int clientType);
// Without a session: wildcardFlag 0 encodes, other values leave wildcards;
// kind10Switch plays idType 1, serverCharSet the session's charSet.
int cuInsertStringField(int kind, int wildcardFlag, qsChar* source, uint8_t* dest,
                        size_t destCapacity, uint16_t* outLength, int kind10Switch,
                        int serverCharSet, int utf8Flag);
// A multibyte source (no UTF-8 form).
int cuInsertSessMBStringField(int kind, int wildcardMode, char* source, uint8_t* dest,
                              size_t destCapacity, uint16_t* outLength, const Sess* sess);

// Reading a received field of length bytes into a terminated destination of
// destChars characters (destBytes bytes). 0; 136 when the text does not
// fit the destination; 102 without memory for the temporary copy. The
// session forms convert the field's bytes in place in the received verb;
// the others work on a copy.
int cuExtractSessStringField(int kind, qsChar* dest, size_t destChars, uint8_t* field,
                             uint16_t length, const Sess* sess, int utf8Flag, int clientType);
int cuExtractStringField(int kind, qsChar* dest, size_t destChars, const uint8_t* field,
                         uint16_t length, int kind10Switch, int serverCharSet, int utf8Flag);
int cuExtractSessMBStringField(int kind, char* dest, size_t destBytes, uint8_t* field,
                               uint16_t length, const Sess* sess);
int cuExtractMBStringField(int kind, char* dest, size_t destBytes, const uint8_t* field,
                           uint16_t length, int kind10Switch, int serverCharSet);

// Wildcards: '*' <-> 0x18, '?' <-> 0x19 (null text ignored).
void cuEncodeWildcards(qsChar* text);
void cuEncodeWildcardsMB(char* text);
void cuDecodeWildcards(qsChar* text);
// Encodes only a final component of all-wildcard form: a last '*' that is
// the only character or follows '\', or the '*' of a final "\*\".
void cuSelectiveEncodePattern(qsChar* text, int n);
void cuSelectiveEncodePattern(char* text, int n);

// The wire puts the directory delimiter at the end of hl, the client at the
// start of ll. InsertSlashHack moves it from ll (advancing *ll) to hl
// (which holds hlChars characters); ExtractSlashHack moves it back (ll
// holds llChars). Client type 4 always appends / inserts. 0, or 119 when
// the name does not fit (names unchanged); empty names are traced and
// left alone (0).
int InsertSlashHack(qsChar* hl, size_t hlChars, qsChar** ll, qsChar delimiter, int clientType);
int ExtractSlashHack(qsChar* hl, qsChar* ll, size_t llChars, qsChar delimiter, int clientType);

// Upper-casing for the server: characters whose case round-trips, and both
// small sigmas (to capital sigma); others stay.
void cuUpperCaseChar(qsChar* ch);
void cuUpperCaseName(qsChar* text);
// Nothing for client type 4; with a file system's case flag (not null)
// only when it is 0; never for empty text.
void cuUpperCaseForServer(qsChar* text, int clientType, const int* fsIsCaseSensitive);

// Display names: object types ("FILE" ... "UNKNOWN") into a wide buffer of
// chars characters; repositories of the retrieve traces ("ALL", "ARCHIVE",
// "BACKUP", "ANYMATCH", "DISASTERBACKUP", "???"); of the object-delete verb
// ("REPOS_BACKUP" for 11, else "REPOS_ARCHIVE"); of the access rules
// ("Archive" for 10, else "Backup").
void cuObjectTypeName(qsChar* buffer, size_t chars, int type);
const char* cuCopyTypeName(int code);
const char* cuObjectDelReposName(int code);
const char* cuAccessRuleReposName(int code);
