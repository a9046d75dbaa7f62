/*
 * Bounds-checks the header and dependent part of an attribute block without looking at the
 * attributes themselves.
 */
#include "server_objinfo.h"

#include <cstddef>
#include <cstdint>

#include "fileio/attrib/attrib_block_format.h"

namespace qelserver {

bool objInfoWellFormed(const std::string& block) {
  using namespace attribblock;
  if (block.empty()) return true;
  const auto* b = reinterpret_cast<const uint8_t*>(block.data());
  const size_t length = block.size();
  const uint8_t major = b[kMajor];
  if (major < kMajorFirst || major > kMajorLast) return true;
  const size_t header = major >= kMajorWithBuild ? kHeader78 : kHeader56;
  if (length < header) return false;
  const size_t depOffset = b[kDepOffset];
  const size_t depLength = static_cast<size_t>(b[kDepLength]) << 8 | b[kDepLength + 1];
  // The offset is held to the length first, so the unsigned subtraction cannot wrap: in a 100-byte
  // block, offset 90 leaves room for at most 10 bytes.
  return depOffset >= header && depOffset <= length && depLength <= length - depOffset;
}

}  // namespace qelserver
