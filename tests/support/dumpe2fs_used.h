// The used blocks of an ext2/3/4 file system as dumpe2fs prints them, for
// tests that check the client's reading of the block bitmap against it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qeltest {

// Runs dumpe2fs on device (an image or a block device): (*used)[b] says
// whether block b is in use, for every block of the file system (those
// before the first data block count as used). False when dumpe2fs fails.
//
// dumpe2fs prints per group "Group 3: (Blocks 98304-131071) ..." and
// "  Free blocks: 98304-98500, 98600"; used is what a group holds and is
// not free.
bool dumpe2fsUsedBlocks(const std::string& device, std::vector<bool>* used);

}  // namespace qeltest
