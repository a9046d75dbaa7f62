// dmtool [-m] ENTITY...: prints the volume configuration the disk mapper
// finds for each entity: the volume with its file system, size and
// mappability, its extents in order and the disks beneath it with their
// partition tables, serials and LUNs. -m adds the entity's block map.
//
// An entity is a Windows name as the client takes it ("C:", "C:\dir\f",
// "\\?\Volume{<uuid>}", "\\host\c$\dir") or a Linux path, which stands for
// the Windows name of the drive holding it (C: is "/" unless the host root
// maps others). One "key: value" a line; a blank line between entities.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/util/client_util.h"
#include "diskmap/ps_disk_mapper.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "tool_usage.h"

namespace {

// A null string becomes an empty one, so a field the mapper left unset prints as its key with
// nothing after it.
std::string narrow(const qsChar* s) { return s != nullptr ? host::toUtf8(std::u16string(s)) : ""; }

const char* entityKind(uint32_t t) {
  switch (t) {
    case DM_ENTITY_FILE: return "file";
    case DM_ENTITY_DIRECTORY: return "directory";
    case DM_ENTITY_RAW_VOLUME: return "volume without a file system";
    case DM_ENTITY_VOLUME: return "volume";
    default: return "unknown";
  }
}

// Prints one disk of the volume's list. Everything but the device comes from the mapper's record;
// the device is looked up in the host's block layer by disk number, and a lookup that returns
// non-zero leaves that value empty while the rest still prints.
void printDisk(const dmDiskInfo_t* d) {
  host::DiskFacts facts;
  std::string device = host::blockLayer().diskFacts(static_cast<uint32_t>(d->diskNumber),
                                                    &facts) == 0
                           ? facts.device
                           : "";
  std::printf("disk: %s\n", narrow(d->name).c_str());
  std::printf("  device: %s\n", device.c_str());
  std::printf("  partition style: %u\n", d->partitionStyle);
  // The bytes are printed from the last to the first, so a signature held low byte first reads as
  // one number: 78 56 34 12 prints as 12345678.
  std::printf("  signature: %02x%02x%02x%02x\n", d->signature[3], d->signature[2],
              d->signature[1], d->signature[0]);
  std::printf("  disk id: %s\n", narrow(d->diskId).c_str());
  std::printf("  serial: %s\n", narrow(d->serial).c_str());
  std::printf("  disk type: %u\n", d->diskType);
  std::printf("  lun: %u\n", d->lun);
  std::printf("  bytes per sector: %u\n", d->bytesPerSector);
}

// Returns 0, or the code of the first step that failed. The configuration is asked for only once
// the name has been accepted, and a block-map failure is reported after the whole configuration
// has been printed.
int show(const std::u16string& entity, bool blockMap) {
  ClientUtil cu;
  PsDiskMapper m(&cu);
  int rc = m.dmSetEntityName(entity.c_str(), 0);
  dmVolumeInfo_t* v = nullptr;
  if (rc == 0) rc = m.dmGetVolConfig(&v, 0);
  // Printed before the result is checked, so an error line also stands under the name of its
  // entity.
  std::printf("entity: %s\n", host::toUtf8(entity).c_str());
  // The return is needed: v is still null when the name was refused, and all the lines below read
  // through it or rely on the entity being set.
  if (rc != 0) {
    std::printf("error: %d %s\n", rc, narrow(m.dmGetLastError()->text).c_str());
    return rc;
  }
  std::printf("entity type: %u (%s)\n", m.entityType(), entityKind(m.entityType()));
  // Other kinds of entity get no size line at all, rather than a size of 0.
  if (m.entityType() == DM_ENTITY_FILE)
    std::printf("file size: %llu\n", static_cast<unsigned long long>(m.fileSize()));
  std::printf("unique volume name: %s\n", narrow(v->uniqueVolumeName).c_str());
  std::printf("kernel device: %s\n", narrow(v->kernelDeviceName).c_str());
  std::printf("path name: %s\n", narrow(v->pathName).c_str());
  std::printf("file-system type: %d\n", v->fsType);
  std::printf("file-system size: %llu\n", static_cast<unsigned long long>(v->fsSize));
  std::printf("cluster size: %u\n", v->clusterSize);
  std::printf("volume blocks: %llu\n", static_cast<unsigned long long>(v->volumeBlocks));
  std::printf("no file system: %u\n", v->noFileSystem);
  std::printf("mirrors: %u\n", v->mirrors);
  std::printf("striped: %u\n", v->striped);
  std::printf("stripes: %u\n", v->stripes);
  std::printf("stripe blocks: %u\n", v->stripeBlocks);
  std::printf("mappable: %u\n", v->mappable);
  std::printf("disk count: %u\n", v->diskCount);
  // Extents are numbered from 1 in the mapper's order; the two numbers after the disk are offset
  // and length.
  int i = 1;
  for (const host::DiskExtent& x : m.extents())
    std::printf("extent %d: Harddisk%u %llu %llu\n", i++, x.diskNumber,
                static_cast<unsigned long long>(x.offset),
                static_cast<unsigned long long>(x.length));
  for (const dmDiskInfo_t* d = v->disks; d != nullptr; d = d->next) printDisk(d);
  if (blockMap) {
    dmExtentMap_t* map = nullptr;
    // The code is kept aside until the list has been printed and freed, so entries handed back
    // along with an error are still shown, and both outcomes pass through the one release below.
    int mrc = m.dmGenerateBlockMap(1, &map);
    for (const dmExtentMap_t* n = map; n != nullptr; n = n->next)
      std::printf("map: %llu %s %llu %llu\n", static_cast<unsigned long long>(n->logicalStart),
                  narrow(n->disk->name).c_str(), static_cast<unsigned long long>(n->physicalStart),
                  static_cast<unsigned long long>(n->blockCount));
    dmFreeExtentMap(map);
    if (mrc != 0) {
      std::printf("map error: %d %s\n", mrc, narrow(m.dmGetLastError()->text).c_str());
      return mrc;
    }
  }
  return 0;
}

}  // namespace

constexpr char kUsage[] =
    "usage: dmtool [-m] ENTITY...\n"
    "Prints the volume configuration the disk mapper finds for each entity:\n"
    "a Windows name (C:, C:\\dir\\file, \\\\?\\Volume{uuid}, \\\\host\\c$\\dir) or a\n"
    "Linux path, which stands for the drive holding it.\n"
    "  -m  also print the entity's block map (logical block, disk, physical\n"
    "      block, block count; 512-byte blocks)\n";

int main(int argc, char** argv) {
  if (toolHelpAsked(argc, argv)) return toolUsage(kUsage, true);
  bool blockMap = false;
  int first = 1;
  // The option counts only as the first argument: in "dmtool C: -m" the "-m" is taken as an entity
  // name. With "-m" alone, first is 2 and equals argc, which leads to the usage text.
  if (argc > 1 && std::strcmp(argv[1], "-m") == 0) {
    blockMap = true;
    first = 2;
  }
  if (first >= argc) return toolUsage(kUsage, false);
  int result = 0;
  for (int i = first; i < argc; ++i) {
    if (i > first) std::printf("\n");
    std::u16string entity;
    // Only a leading slash marks a Linux path; names such as "\\?\Volume{...}" start with a
    // backslash and go to the mapper as given.
    if (argv[i][0] == '/') {
      entity = host::volumes().toWindows(argv[i]);
      if (entity.empty()) {
        std::printf("entity: %s\nerror: no drive holds this path\n", argv[i]);
        result = 1;
        // One entity that fails does not stop the others; the failure is remembered in the exit
        // status.
        continue;
      }
    } else {
      entity = host::toUtf16(argv[i]);
    }
    // Any error code is reduced to 1, since an exit status keeps only its low 8 bits and a code of
    // 256 would read as success.
    if (show(entity, blockMap) != 0) result = 1;
  }
  return result;
}
