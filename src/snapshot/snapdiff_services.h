// The snapshot layer's side of the backup engine's snapshot-difference
// services (backup/walk/snapdiff_backup.h): the snapshot difference taken of a
// filer volume (snapdiff_nas.h), and the change database it makes, a
// SnapdiffDB.
#pragma once

struct baSnapDiffServices;

// Fills the members this layer serves.
void snapdiffFillServices(baSnapDiffServices* services);
