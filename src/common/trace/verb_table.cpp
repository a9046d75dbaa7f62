// The generated verb catalogue and its look-ups.
#include "common/trace/verb_table.h"

#include "trace/verb_table.inc"

// Gives the width of a field in a verb's fixed part and looks up catalogue rows by verb code.
// Descriptor kinds count 4 bytes however long their data is, so adding these widths steps through
// a field list.
uint32_t trVerbFieldSize(const verbField& field) {
  switch (field.type) {
    case VF_BYTE: return 1;
    case VF_U16: return 2;
    case VF_U32: return 4;
    case VF_8BYTES: return 8;
    case VF_DATE: return 7;
    case VF_TEXT:
    case VF_BINARY:
    case VF_UCS2:
    case VF_HEX: return 4;
    case VF_16BYTES: return 16;
    case VF_FIXED: return field.length;
    default: return 0;
  }
}

const verbTableEntry* trFindVerb(uint32_t code) {
  for (const verbTableEntry& e : verbTable)
    if (e.code == code) return &e;
  return nullptr;
}

const qsChar* trVerbName(uint32_t code) {
  const verbTableEntry* e = trFindVerb(code);
  // An unlisted code still yields a printable name, so callers need no null test.
  return e != nullptr ? e->name : u"Unknown";
}

const char* trVerbNameMb(uint32_t code) {
  const verbTableEntry* e = trFindVerb(code);
  return e != nullptr ? e->nameMb : "Unknown";
}
