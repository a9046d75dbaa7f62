// fslist [-l] [-r] [-n]: lists the file spaces the client finds on this
// machine, one a line: name, file-system type, kind and capacity. -l local
// drives (the default when no kind is given), -r removable drives, -n
// network drives, shares and connections.
//
// The drives are the volume table's (C: stands for "/" unless the host root
// says otherwise); volumes mounted on directories of a drive follow the
// drive letters.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/util/mem_pool.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_enum.h"
#include "fileio/volume/fs_stat.h"
#include "host/utf.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "tool_usage.h"

namespace {

std::string narrow(const qsChar* s) { return host::toUtf8(s ? std::u16string(s) : u""); }

std::string size(uint64_t bytes) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  double v = static_cast<double>(bytes);
  int u = 0;
  while (v >= 1024 && u < 5) {
    v /= 1024;
    ++u;
  }
  char text[32];
  std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", v, units[u]);
  return text;
}

const char* kindOf(const fileSpec* spec, const fsStatInfo* info) {
  if (spec->bMountPoint) return "mount point";
  if (info->fsRemote) return "network";
  if (info->fsRemovable) return "removable";
  return "local";
}

}  // namespace

constexpr char kUsage[] =
    "usage: fslist [-l] [-r] [-n]\n"
    "Lists the file spaces the client finds on this machine.\n"
    "  -l  local drives (the default when no kind is given)\n"
    "  -r  removable drives\n"
    "  -n  network drives, shares and connections\n";

int main(int argc, char** argv) {
  if (toolHelpAsked(argc, argv)) return toolUsage(kUsage, true);
  uint16_t flags = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-l") == 0) {
      flags |= FS_ENUM_LOCAL;
    } else if (std::strcmp(argv[i], "-r") == 0) {
      flags |= FS_ENUM_REMOVABLE;
    } else if (std::strcmp(argv[i], "-n") == 0) {
      flags |= FS_ENUM_NETWORK;
    } else {
      return toolUsage(kUsage, false);
    }
  }
  if (flags == 0) flags = FS_ENUM_LOCAL;
  mpInit();
  auto options = std::make_unique<optStruct>();
  optInitClient(options.get(), ctCLBackup);
  optSetGlobalOptions(options.get());

  FileSpaceEnum* e = fsNewFileSpaceEnum(flags);
  fileSpec* spec = fmNewFileSpec(u"", nullptr, nullptr);
  auto info = std::make_unique<fsStatInfo>();
  if (e == nullptr || spec == nullptr) return 1;
  std::printf("%-40s %-8s %-12s %12s %12s\n", "File space", "Type", "Kind", "Capacity", "Used");
  int rc = 0;
  while ((rc = e->next(e, info.get(), spec)) == 0) {
    std::printf("%-40s %-8s %-12s %12s %12s\n", narrow(spec->fs).c_str(),
                narrow(info->fsTypeName).c_str(), kindOf(spec, info.get()),
                size(info->fsCapacity).c_str(), size(info->fsOccupancy).c_str());
  }
  fmDeleteFileSpec(spec);
  fsDeleteFileSpaceEnum(e);
  optSetGlobalOptions(nullptr);
  optDeleteOptions(options.get());
  return rc == 121 ? 0 : 1;
}
