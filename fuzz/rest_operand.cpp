// The restore operand against the server's file-space table: an operand
// and a table of file-space names as the server holds them (any length,
// any case, with the drive letters it recorded), parsed as a restore names
// its objects (drive C: over a private directory, a fixed mount table).
//
// Input: the operand in UTF-16LE up to a zero unit; then entries of the
// table, each a drive-letter byte, a repeat count and a name in UTF-16LE up
// to a zero unit, which the count repeats (so that names longer than an
// input can hold reach the parse).
//
// Every name given back fits the buffer it was given, and a record names
// a file space.
// Links: qel_fileio
#include <cstdint>
#include <map>
#include <string>

#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/fs_name_parts.h"
#include "fileio/names/fs_rest_parse.h"
#include "fileio/names/operand_parse.h"
#include "fuzz_support.h"
#include "host/mount_table.h"
#include "host/volumes.h"

namespace {

struct Machine {
  Machine() {
    mpInit();
    qelfuzz::WriteFile("c/.keep", "", 0);
    const std::string mounts = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n";
    table_path = qelfuzz::WriteFile("mountinfo", mounts.data(), mounts.size());
    table.clear();
    table.setDrive(u'C', qelfuzz::Dir() + "/c");
  }
  std::string table_path;
  host::VolumeTable table;
};

// The node's file spaces: names as stored, looked up by case.
struct Spaces {
  std::map<std::u16string, char16_t> names;
  static int load(void*, const qsChar*, void*) { return 0; }
  static bool has(void* c) { return !static_cast<Spaces*>(c)->names.empty(); }
  static bool find(void* c, const std::u16string& name, std::u16string* stored, uint32_t* id,
                   uint8_t* group, qsChar* letter) {
    auto& s = static_cast<Spaces*>(c)->names;
    auto it = s.find(name);
    if (it == s.end()) return false;
    *stored = it->first;
    *id = static_cast<uint32_t>(it->first.size());
    *group = 0;
    *letter = it->second;
    return true;
  }
  static std::u16string longest(void* c, const std::u16string& lowerPath) {
    std::u16string best;
    for (const auto& e : static_cast<Spaces*>(c)->names) {
      std::u16string n = e.first;
      for (auto& ch : n) {
        if (ch >= u'A' && ch <= u'Z') ch += 32;
      }
      if (lowerPath.compare(0, n.size(), n) != 0 || n.size() <= best.size()) continue;
      if (lowerPath.size() == n.size() || lowerPath[n.size()] == u'\\' ||
          lowerPath[n.size()] == u'*') {
        best = n;
      }
    }
    return best;
  }
};

// A buffer of chars characters with a guard behind it.
struct Guarded {
  explicit Guarded(size_t chars) : chars(chars), text(chars + 16, u'#') { text[0] = 0; }
  void check(const char* what) const {
    size_t n = 0;
    while (n < chars && text[n] != 0) ++n;
    if (n == chars) qelfuzz::Fail(what);
    for (size_t i = chars; i < text.size(); ++i) {
      if (text[i] != u'#') qelfuzz::Fail(what);
    }
  }
  size_t chars;
  std::u16string text;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Machine machine;
  host::setVolumes(&machine.table);
  host::setMountTablePath(machine.table_path);

  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::u16string operand = qelfuzz::Utf16(all);
  Spaces spaces;
  for (size_t at = (operand.size() + 1) * 2; at + 2 <= all.size();) {
    const char16_t letter = static_cast<uint8_t>(all[at]);
    const size_t repeat = static_cast<uint8_t>(all[at + 1]);
    const std::u16string part = qelfuzz::Utf16(all.substr(at + 2));
    at += 2 + (part.size() + 1) * 2;
    std::u16string name;
    for (size_t i = 0; i < (repeat == 0 ? 1 : repeat) && name.size() < 20000; ++i) name += part;
    spaces.names[name] = letter;
  }
  psFsTable table{&spaces, Spaces::load, Spaces::has, Spaces::find, Spaces::longest};

  for (const char16_t* filter : {u"", u"*"}) {
    Guarded fsName(PARSE_COMPONENT_CHARS);
    int rc = 0;
    fileSpec* spec =
        parseRestOperand(operand.c_str(), filter, fsName.text.data(), &table, nullptr, -1, 1, &rc);
    fsName.check("the file-space name ran past its buffer");
    if (spec != nullptr) {
      if (spec->fs == nullptr) qelfuzz::Fail("a restore record without a file space");
      fmDeleteFileSpec(spec);
    }
  }
  {
    fsNameParts* parts = fmNewFsNameParts(nullptr);
    if (parts == nullptr) qelfuzz::Fail("no name parts");
    Guarded fsName(PARSE_COMPONENT_CHARS), canonical(FM_CANONICAL_CHARS),
        rest(FM_CANONICAL_CHARS);
    int loadFlag = 1;
    psParseRestFsName(parts, nullptr, &table, u"", operand.c_str(), fsName.text.data(),
                      canonical.text.data(), rest.text.data(), &loadFlag);
    fsName.check("the file-space name ran past its buffer");
    canonical.check("the canonical name ran past its buffer");
    rest.check("the rest ran past its buffer");
    fmDeleteFsNameParts(parts);
  }

  host::setMountTablePath("");
  host::setVolumes(nullptr);
  return 0;
}
