// src/session/wire: the bytes of a verb.
//
// Building a verb in a buffer, its variable-field descriptors and string
// fields, and the character sets and conversions of verb text. No state
// of its own beyond the session record it writes into.
//
// Prefixes of the file names:
//   verb  building blocks of verbs: the builder, field descriptors, string fields
//   wire  character sets of verb text (ASCII, EBCDIC) and their conversions
//
// Files:
//   verb_builder.h           Building a verb in a buffer
//   verb_fields.h/cpp        Variable fields of a verb
//   verb_strings.h/cpp       String fields of verbs and the name helpers of the verb builders
//   wire_charset.h/cpp       Character sets of verb text
//   wire_charset_tables.cpp  The ASCII-to-EBCDIC table of the wire
//   wire_convert.h/cpp       Conversions the protocol code applies to bytes already in a verb or
//                            about to go into one
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.
