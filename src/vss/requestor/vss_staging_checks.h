// Checks of the staging directories whose names come from the server: a
// restore's staging root is the low-level name of its documents' group.
#pragma once

#include <string>
#include <string_view>

// A staging root a restore may use: a drive path ("X:\...") or this
// computer's administrative share ("\\<this computer>\x$\..."), with no
// ".." component and no NUL. 0, or 109 for anything else (another host's
// share, a relative or rooted path without a drive, a device form).
int vssCheckRestoredLocation(std::u16string_view location);

// The staging root as the requestor takes it: when it exists it must be a
// real directory (not a link) owned by the process's user. 0, 109.
int vssCheckStagingRoot(const std::u16string& location);

// Makes the directory owner-only (created when missing, its parent must
// exist), refusing a link or another user's directory. 0, or 109.
int vssMakePrivateDir(const std::u16string& dir);
