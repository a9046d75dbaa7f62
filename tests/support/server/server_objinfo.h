// What the stand-in checks of the attribute block an insert carries
// (layout in fileio/attrib/attrib_block_format.h). The server keeps the block as
// it came and returns it unchanged; a block of this client's form (majors
// 5 to 8) must hold its header and its dependent part, as the client that
// reads it back requires. Blocks of other forms are kept unchecked.
#pragma once

#include <string>

namespace qelserver {

// True for an empty block, a block of another form, and a block of majors
// 5 to 8 whose dependent part (offset at 2, length at 3) lies inside it.
bool objInfoWellFormed(const std::string& block);

}  // namespace qelserver
