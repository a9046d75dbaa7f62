// The parsers of user operands over arbitrary names: normalisation, the
// wildcard matcher, the UNC splitter and the backup, destination and
// fully-qualified parsers (drive C: over a private directory, a fixed
// mount table, no statistics).
//
// Input: an operand in UTF-16LE; after a zero unit, a pattern for the
// matcher.
// Links: qel_fileio
#include <cstdint>
#include <string>

#include "common/util/mem_pool.h"
#include "common/trace/trace.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/operand_parse.h"
#include "fuzz_support.h"
#include "host/mount_table.h"
#include "host/volumes.h"

namespace {

// Built once, on the first input, and kept for the whole process; each run only points the host
// layer at its table and path again.
struct Machine {
  Machine() {
    mpInit();
    // The empty file gives drive C a directory to stand on.
    qelfuzz::WriteFile("c/.keep", "", 0);
    const std::string mounts = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n";
    table_path = qelfuzz::WriteFile("mountinfo", mounts.data(), mounts.size());
    table.clear();
    table.setDrive(u'C', qelfuzz::Dir() + "/c");
  }
  std::string table_path;
  host::VolumeTable table;
};

// Tests only the colon, so "1:" passes as well as "C:".
bool startsWithDrive(const std::u16string& s) { return s.size() >= 2 && s[1] == u':'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Machine machine;
  host::setVolumes(&machine.table);
  host::setMountTablePath(machine.table_path);
  TF_CASESENSITIVE.set = 1;

  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::u16string operand = qelfuzz::Utf16(all);
  // Byte offset past the operand and its zero unit: for "ab" it is (2 + 1) * 2 = 6. With nothing
  // after that, the pattern is "*".
  const size_t patternAt = (operand.size() + 1) * 2;
  const std::u16string pattern =
      patternAt < all.size() ? qelfuzz::Utf16(all.substr(patternAt)) : std::u16string(u"*");

  const std::u16string norm = parseNormalisePath(operand, u'\\');
  if (norm.size() > operand.size() + 1) qelfuzz::Fail("normalising made the path longer");
  if (parseNormalisePath(norm, u'\\') != norm) qelfuzz::Fail("normalising twice changed it");
  // Only a backslash right after the colon counts: "C:\..\x" must keep "C:", while "C:x\y" has its
  // first one at 3 and is not checked.
  if (startsWithDrive(operand) && operand.find(u'\\') == 2 && norm.compare(0, 2, operand, 0, 2) != 0) {
    qelfuzz::Fail("'..' removed the drive");
  }

  // With 0xFFFF and 0xFFFE as the wildcards, a * or ? in the operand is compared as a plain
  // character.
  if (parseMatchPattern(operand.data(), operand.size(), operand.data(), operand.size(), 0xFFFF,
                        0xFFFE, 0) != 1) {
    qelfuzz::Fail("a name does not match itself");
  }
  parseMatchPattern(operand.data(), operand.size(), pattern.data(), pattern.size(), u'*', u'?', 1);

  std::u16string server, share;
  size_t rest = 0;
  parseSplitUncName(operand.c_str(), &server, &share, &rest);
  // An offset equal to the length is allowed and means nothing is left.
  if (rest > operand.size()) qelfuzz::Fail("the rest lies beyond the name");

  int rc = 0;
  // Null is an accepted answer for an operand that does not parse; a spec that is returned must be
  // freed here.
  if (fileSpec* spec = parseBackOperand(operand.c_str(), &rc, 1)) {
    if (spec->ll[0] == 0) qelfuzz::Fail("a backup operand without a low-level name");
    fmDeleteFileSpec(spec);
  }
  const parseDestDescription dest{0, 0};
  if (fileSpec* spec = parseDestOperandDefault(&dest, operand.c_str())) fmDeleteFileSpec(spec);
  if (fileSpec* spec = parseFullQName(operand.c_str())) fmDeleteFileSpec(spec);

  TF_CASESENSITIVE.set = 0;
  host::setMountTablePath("");
  host::setVolumes(nullptr);
  return 0;
}
