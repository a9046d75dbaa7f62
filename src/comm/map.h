// src/comm: the communications layer.
//
// One library, qel_comm: the communication object beneath every session,
// its methods (transports), data encryption, the key ring and the stored
// passwords. Its folders include one another freely; all of them rank as
// one library (above options, below session). Headers are included by
// their full path ("comm/core/comm_obj.h").
//
// Folders (each has a map.h with its files and the prefixes of their names):
//   core/     the communication object
//   methods/  the communication methods
//   crypt/    encryption, keys and stored passwords
//
// Files at the library's root (its stubs and the faces the engines use):
//   stubs.cpp  The built-in methods
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.
