// src/fileio/names: names of objects and file spaces.
//
// The fileSpec record that names every object (file space, high-level
// and low-level name), the parse of operands and local paths into it, and
// the forms of file-space names and the translations between them.
//
// Prefixes of the file names:
//   file_spec  the fileSpec record (fm... functions)
//   fs         file space; here the names and parses of file spaces
//   operand    the names users, schedules and the GUI hand to the client
//
// Files:
//   file_spec.h/cpp        fileSpec: the record that names every object the client backs up,
//                          restores, archives, queries or scans
//   file_spec_names.h/cpp  The view of a fileSpec record that the server's inventory verbs read
//                          (session/verbs/cu_name_spec.h)
//   fs_name_parse.cpp      The parse of a local path into its canonical file-space name
//   fs_name_parts.h        The parse of a file-space name
//   fs_names.h/cpp         The forms in which a file space can be named, and the translations
//                          between them
//   fs_rest_parse.h/cpp    The parse of a restore operand against the file spaces the server holds
//                          for the node
//   fs_services.h/cpp      Services of higher layers that the file-space name modules call
//   fs_text.h/cpp          Small text helpers the file-space name modules share
//   operand_parse.h/cpp    Operands: the names users, schedules, the GUI, the journal and the
//                          backup cache hand to the client
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.
