// The file layer's side of the include-exclude preview (options/ie_preview.h):
// the services the preview calls upward, backed by this layer's directory
// reading (dir_read.h), its path case and directory-exclude test, the
// policy set's binding (options/pb_bind.h) and the session's function map.
//
// The preview's scan reads one directory with fioGetDirEntries as a backup
// does: excluded directories are kept in the list (bound excluded), both
// lists come back sorted by name. Entries are bound through an
// include-exclude object of this file that binds with pbFileBind and
// pbBindDirObject and keeps, for the preview alone, the class each entry
// was bound to; the backup's own reading pays nothing for it.
//
// The names the preview hands over ("c:\dir", "\\host\share\dir") become
// fileSpec records of file space and directory; any other form is 109.
#pragma once

// The file layer's preview services (options/ie_preview.h,
// prevRegisterServices); client start-up registers them.
struct prevServices;
const prevServices& fioPreviewServices();
