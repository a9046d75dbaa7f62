// src/restore/write: writing restored objects.
//
// The restore writer: one object's data verb by verb into its destination,
// the stream header, the writer's prompts and the writer threads beside the
// receiving one.
//
// Prefixes of the file names:
//   rc          the restore writer ("restore core")
//   rp_writers  the writer threads
//
// Files:
//   rc_prompts.cpp             The restore writer's prompts: access denied, in use, exists, disk
//                              full
//   rc_stream_header_format.h  The stream header at the start of an object's restored data
//   rc_subfile.h/cpp           The two parts of a file saved by subfile backup: written to
//                              working files, the file rebuilt and put at its name
//   rc_write.h/cpp             Writing restored objects, verb by verb, into their destination
//   rp_writers.h/cpp           The writer threads of one restore
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.
