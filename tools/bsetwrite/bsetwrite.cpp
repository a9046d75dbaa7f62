// bsetwrite --out FILE [--node NODE] [--set NAME] [--data-type N]
//           [--ascii] [--volume-bytes N] [--tape-block N [--uhl1]] PATH...
//
// Writes one backup set of the trees PATH (each a local directory, named
// as the client names it: "C:\..." for "/...") to FILE, or, with
// --volume-bytes, to the volumes FILE.1, FILE.2, ... of at most N bytes
// each (cut anywhere, inside verbs too). --ascii writes the members' names
// in ASCII instead of UTF-8. --tape-block writes each volume as a tape
// image (host/tape_image.h: the labels VOL1 "QEL001", "QEL002", ...,
// HDR1, HDR2 with the block length, UHL1 with --uhl1, a tape mark, the
// volume in blocks of N bytes, a tape mark), which the host's tape-drive
// stand-in reads as the tape of the device named as the file (FILE
// "<hostroot>/tapes/nst0" is "/dev/nst0"). Exit 0, or 2 for bad
// arguments, 8 when a tree or a volume could not be written.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fileio/names/file_spec.h"
#include "fileio/names/operand_parse.h"
#include "host/file_system.h"
#include "host/name_mapping.h"
#include "host/tape_image.h"
#include "support/bset/backup_set_writer.h"

namespace {

const char kUsage[] =
    "usage: bsetwrite --out FILE [--node NODE] [--set NAME] [--data-type N] [--ascii]\n"
    "                 [--volume-bytes N] [--tape-block N [--uhl1]] PATH...\n"
    "Writes one backup set of the local directories PATH to FILE, or to the volumes\n"
    "FILE.1, FILE.2, ... of at most N bytes each with --volume-bytes; --tape-block\n"
    "writes each as a tape image of blocks of N bytes (1 to 16,777,216).\n";

int writeFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 8;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok ? 0 : 8;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  qeltest::BackupSetWriter::SetOptions o;
  size_t volumeBytes = 0, tapeBlock = 0;
  bool uhl1 = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--out" && more) out = argv[++i];
    else if (a == "--node" && more) o.node = argv[++i];
    else if (a == "--set" && more) o.name = argv[++i];
    else if (a == "--data-type" && more) o.dataType = static_cast<uint8_t>(std::atoi(argv[++i]));
    else if (a == "--volume-bytes" && more) volumeBytes = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--tape-block" && more) tapeBlock = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--uhl1") uhl1 = true;
    else if (a == "--ascii") o.utf8 = false;
    else if (a == "--help" || a == "-h") return std::printf("%s", kUsage), 0;
    else if (!a.empty() && a[0] != '-') paths.push_back(a);
    else return std::printf("%s", kUsage), 2;
  }
  if (out.empty() || paths.empty()) return std::printf("%s", kUsage), 2;
  if ((tapeBlock == 0 && uhl1) || tapeBlock > host::kTapeImageMaxBlock) return std::printf("%s", kUsage), 2;
  qeltest::BackupSetWriter w;
  w.beginSet(o);
  // Each tree under the file space the client names it by ("C:" is the
  // volume table's default for "/"): its file spaces first, then the trees.
  struct Tree {
    std::string local;
    std::u16string fs, hl;
  };
  std::vector<Tree> trees;
  std::vector<std::u16string> spaces;
  for (const std::string& p : paths) {
    std::string full = p;
    while (full.size() > 1 && full.back() == '/') full.pop_back();
    if (full.empty() || full[0] != '/') {
      std::printf("%s: give the tree as an absolute path.\n", p.c_str());
      return 2;
    }
    const std::u16string name = u"C:" + host::linuxToClientName(full);
    int rc = 0;
    fileSpec* spec = parseBackOperand(name.c_str(), &rc, 1);
    if (spec == nullptr) {
      std::printf("%s cannot be named (%d).\n", p.c_str(), rc);
      return 2;
    }
    Tree t{full, spec->fs != nullptr ? spec->fs : u"C:",
           std::u16string(spec->hl != nullptr ? spec->hl : u"") + (spec->ll != nullptr ? spec->ll : u"")};
    fmDeleteFileSpec(spec);
    if (std::find(spaces.begin(), spaces.end(), t.fs) == spaces.end()) {
      spaces.push_back(t.fs);
      w.addFileSpace(t.fs);
    }
    trees.push_back(t);
  }
  for (const Tree& t : trees) {
    const int rc = w.addTree(t.local, t.fs, t.hl);
    if (rc != 0) {
      std::printf("%s could not be read (%d).\n", t.local.c_str(), rc);
      return 8;
    }
  }
  const std::string stream = w.finish();
  std::vector<size_t> cuts;
  for (size_t at = volumeBytes; volumeBytes != 0 && at < stream.size(); at += volumeBytes) cuts.push_back(at);
  const auto vols = qeltest::BackupSetWriter::split(stream, cuts);
  for (size_t i = 0; i < vols.size(); ++i) {
    char label[8];
    std::snprintf(label, sizeof label, "QEL%03u", static_cast<unsigned>((i + 1) % 1000));
    const std::string bytes =
        tapeBlock == 0 ? vols[i]
                       : qeltest::BackupSetWriter::tapeImageFile(qeltest::BackupSetWriter::tapeImage(
                             label, vols[i], static_cast<uint32_t>(tapeBlock), uhl1));
    if (writeFile(volumeBytes == 0 ? out : out + "." + std::to_string(i + 1), bytes) != 0) return 8;
  }
  if (volumeBytes == 0) return 0;
  std::printf("%zu volumes written.\n", vols.size());
  return 0;
}
