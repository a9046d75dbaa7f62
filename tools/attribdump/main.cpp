// attribdump PATH...: reads each path's attribute record the way a backup
// does and prints its fields, then the wire form the server would be sent
// (the common block and the dependent block) in hexadecimal.
//
// A Linux path is read through drive C:, which stands for "/". While the
// file-system statistics are not built, the volume counts as NTFS (type 27)
// so that the security summary is read as on the client's home platform.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/util/mem_pool.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_wire.h"
#include "fileio/attrib/attrib_wire_format.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_stat.h"
#include "fileio/volume/fs_type_cache.h"
#include "host/utf.h"
#include "tool_usage.h"

namespace {

// A new line starts before every index divisible by 16, the first included, so 20 bytes print as a
// row of 16 and a row of 4. With n at 0 only the title appears.
void hex(const char* title, const uint8_t* bytes, int n) {
  std::printf("%s (%d bytes):", title, n);
  for (int i = 0; i < n; ++i) std::printf("%s%02X", i % 16 == 0 ? "\n  " : " ", bytes[i]);
  std::printf("\n");
}

// Returns 0 when the record was printed, 1 when the file spec or the attributes could not be had,
// and 2 when the path is not absolute.
int dump(const std::string& path) {
  // Trailing slashes are dropped, as they would leave the last name empty; the size test keeps "/"
  // itself.
  std::string rel = path;
  while (rel.size() > 1 && rel.back() == '/') rel.pop_back();
  if (rel.empty() || rel[0] != '/') {
    std::fprintf(stderr, "attribdump: %s: give an absolute path\n", path.c_str());
    return 2;
  }
  // The last slash goes with the lower name: "/home/a.txt" splits into "/home" and "/a.txt", which
  // become "\home" and "\a.txt". A slash is always found, because the path was just checked to
  // begin with one.
  const size_t slash = rel.find_last_of('/');
  std::u16string hl = host::toUtf16(rel.substr(0, slash));
  std::u16string ll = host::toUtf16(rel.substr(slash));
  for (auto& c : hl) c = c == u'/' ? u'\\' : c;
  for (auto& c : ll) c = c == u'/' ? u'\\' : c;
  fileSpec* spec = fmNewFileSpec(u"C:", hl.c_str(), ll.c_str());
  if (spec == nullptr) return 1;
  // For "/" the upper name is empty and the lower one a lone separator, so the root is marked
  // explicitly.
  if (rel == "/") fmSetRootFlag(spec, 1);
  int16_t type = 0;
  uint32_t flags = 0;
  if (FioGetFsType(spec, &type, &flags) != 0) FioSetFsType(spec, FS_TYPE_NTFS, 0x48);

  Attrib a{};
  int rc = fioGetAttrib(spec, &a);
  std::printf("%s: fioGetAttrib rc=%d\n", path.c_str(), rc);
  if (rc == 0) {
    const AttribDep& d = a.dep;
    char bits[25];
    fioAttribString(bits, d.dwFileAttributes);
    std::printf("  os %u fs %u client %u type %#x fileSize %llu attrFlags %#x build %u mod %u\n",
                a.os, a.fs, a.client, a.type, static_cast<unsigned long long>(a.fileSize),
                a.attrFlags, a.build, a.mod);
    std::printf("  attribVersion %u dwFileAttributes %#x [%s]\n", d.attribVersion,
                d.dwFileAttributes, bits);
    std::printf("  ftCreationTime %llu ftLastAccessTime %llu ftLastWriteTime %llu\n",
                static_cast<unsigned long long>(d.ftCreationTime),
                static_cast<unsigned long long>(d.ftLastAccessTime),
                static_cast<unsigned long long>(d.ftLastWriteTime));
    std::printf("  DOW_wr_date %#06x DOW_wr_time %#06x\n", d.DOW_wr_date, d.DOW_wr_time);
    std::printf("  dwSDSize %u securityCRC %#010x bContainsSecurity %u\n", d.dwSDSize,
                d.securityCRC, d.bContainsSecurity);
    std::printf("  sparseSDBSize %u repasrseSDBSize %u MSDfsSDBSize %u streams %u/%llu\n",
                d.sparseSDBSize, d.repasrseSDBSize, d.MSDfsSDBSize, d.numberOfNamedStreams,
                static_cast<unsigned long long>(d.totalNamedStreamSize));
    // The precision stops the name at 14 bytes, so it prints correctly even without a terminator.
    // A zero drive letter is shown as a blank to keep a NUL out of the output.
    std::printf("  objDrive '%c' cAlternateFileName '%.14s' object size %llu\n",
                d.objDrive ? d.objDrive : ' ', d.cAlternateFileName,
                static_cast<unsigned long long>(fioGetObjectSize(&a)));
    uint8_t common[attribwire::kCommonBytes];
    attribToCommon(&a, common);
    uint8_t block[attribwire::kBlockBytes];
    // The call returns the length it wrote, and only that much of the buffer is printed.
    int n = transCliAttribDep(block, &d);
    hex("common block", common, static_cast<int>(sizeof common));
    hex("dependent block", block, n);
  }
  // Reached whether or not the attributes could be read, so the spec is released on both ways.
  fmDeleteFileSpec(spec);
  return rc == 0 ? 0 : 1;
}

}  // namespace

constexpr char kUsage[] =
    "usage: attribdump PATH...\n"
    "Prints the object attribute record of each PATH as a backup reads it,\n"
    "and its wire block.\n";

int main(int argc, char** argv) {
  if (argc < 2 || toolHelpAsked(argc, argv)) return toolUsage(kUsage, toolHelpAsked(argc, argv));
  mpInit();
  // A path that fails does not stop the others; the highest code wins, so results of 0, 2 and 1
  // exit with 2.
  int worst = 0;
  for (int i = 1; i < argc; ++i) {
    int rc = dump(argv[i]);
    if (rc > worst) worst = rc;
  }
  return worst;
}
