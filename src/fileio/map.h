// src/fileio: the file layer.
//
// One library, qel_fileio: the objects of the local file systems as the
// client names, reads, scans, streams and restores them. Its folders
// include one another freely; all of them rank as one library (above
// session). Headers are included by their full path
// ("fileio/attrib/attrib.h").
//
// Folders (each has a map.h with its files and the prefixes of their names):
//   attrib/  the attribute record
//   names/   names of objects and file spaces
//   scan/    walking directories
//   stream/  the object data stream
//   links/   objects that point elsewhere
//   ops/     operations on single files
//   volume/  volumes, file spaces and the layer's state
//
// Files at the library's root (its stubs and the faces the engines use):
//   object_sink.h/cpp    The restore side's face of the file layer
//   object_source.h      The backup side's face of the file layer
//   stubs.cpp            Calls of the file layer that later parts of it build
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.
