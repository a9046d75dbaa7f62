// The snapshot layer's side of the backup engine's snapshot-difference
// services (backup/snapdiff_backup.h): the change database reached through
// them is a SnapdiffDB.
#pragma once

struct baSnapDiffServices;

// Fills the members this layer serves.
void snapdiffFillServices(baSnapDiffServices* services);
