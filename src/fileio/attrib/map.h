// src/fileio/attrib: the attribute record.
//
// The attribute record of one object (Attrib): its values, reading it
// from the disk and setting it back, its stored form, its wire blocks and
// what the open and close of objects ask of the extra-data modules.
//
// Prefixes of the file names:
//   attrib           the attribute record and its stored, wire and decoded forms
//   obj_info         the attribute block of stored objects, as the server returns it
//   legacy_security  the security summary in the legacy four-part form
//   parked_records   records a restore parks for an object's close
//   send_rules       what the include-exclude statements say of sending an object
//
// Files:
//   attrib.h/cpp           The attribute record of one file-system object (Attrib)
//   attrib_block.h/cpp     The attribute block of stored objects, both ways (layout in
//                          attrib_block_format.h)
//   attrib_block_format.h  The attribute block (object information) every stored object carries
//   attrib_extras.h        What the attribute read and the open and close of objects ask of the
//                          extra-data modules
//   attrib_fields.h/cpp    The fields of AttribDep as the byte layouts see them
//   attrib_fill.h          The steps of the attribute read that the directory scan shares with
//                          fioGetAttrib
//   attrib_format.h        The stored form of an Attrib
//   attrib_image.cpp       The stored 249-byte image of an Attrib, written and read
//                          (attrib_format.h)
//   attrib_query.h/cpp     The inventory replies with their attribute blocks decoded
//   attrib_read.cpp        fioGetAttrib: one object's attribute record from the disk, and the
//                          security summaries it takes
//   attrib_set.cpp         Putting an attribute record's bits and times back on an object
//   attrib_wire.h/cpp      The codec of the Windows-dependent attribute block (layouts in
//                          attrib_wire_format.h)
//   attrib_wire_format.h   The wire form of an object's attributes
//   legacy_security.cpp    getFileSecurityInfo: the security summary in the legacy form
//   parked_records.cpp     The records a restore parks for an object's close that this layer
//                          defines itself (attrib_extras.h)
//   send_rules.h/cpp       The include-exclude answers sending an object takes, matched once
//                          and carried in its record
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.
