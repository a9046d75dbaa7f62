// Creating every missing directory of a path: fioMkDirPath for the object a
// fileSpec record names (the restore, fioOpen of the data stream),
// fioBuildPath for a plain path (the hard-link restore and others).
//
// Existing names on the way are looked at without following links: a link
// (or a file) where a directory is needed stops the creation with 126
// rather than create anything behind it. Re-entrant.
#pragma once

#include <cstddef>

#include "common/string/qschar.h"

struct fileSpec;

// The longest path created, and the errorPath buffer's characters.
constexpr size_t FIO_MKDIR_PATH_MAX = 8192;

// Creates the directory of the fileSpec record's full name (file space,
// hl and ll) and every missing one above it, secure (owner only) for the
// system object types that ask for it. 0 (also for the root of the file
// space and for a path that exists); 119 a component longer than 255
// characters (the component in errorPath); 124 no delimiter left; 126 an
// existing ancestor that is no directory; 128 a path longer than 8,192
// characters; 167 a directory the system refused to create; otherwise the
// code of the look-up or of the creation. errorPath (FIO_MKDIR_PATH_MAX + 1
// characters, may be null) receives the path or name concerned.
int fioMkDirPath(fileSpec* spec, qsChar* errorPath);
// Creates a plain path and its missing parents with default security. 0
// (also when it exists as a directory); -1 for a null, empty or too long
// path or one with no backslash left to cut; otherwise the creation's code.
int fioBuildPath(const qsChar* path);
