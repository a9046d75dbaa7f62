// The snapshot provider of a volume and the volume-map file of a snapshot
// volume list, with its registration in the backup's file group.
#include <cstdio>
#include <memory>
#include <string>

#include "common/nls/msg_numbers.h"
#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/client_util.h"
#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "common/util/text_stream.h"
#include "diskmap/ctl_file.h"
#include "diskmap/ps_disk_mapper.h"
#include "diskmap/ps_restore_prep.h"
#include "host/utf.h"
#include "snapshot/snap_vol_list.h"

namespace {


std::string narrow(const qsChar* s) { return s != nullptr ? host::toUtf8(std::u16string(s)) : ""; }

void logFailure(const char* fn, const std::string& text, int rc) {
  trNlLogPrintf(__FILE__, __LINE__, TR_DISKMAP, MSG_FUNCTION_FAILED, fn, text.c_str(), rc, __FILE__,
                __LINE__);
}

// Same contract as its namesake for the restore steps, except that it takes the wide name and
// converts it itself; a null name prints as empty.
std::string withName(const char* fmt, const qsChar* name) {
  char text[1200];
  std::snprintf(text, sizeof text, fmt, narrow(name).c_str());
  return text;
}

// Element callback of the two LUN lists, matching the StrDup() in CopyDMDisk2VolInfo().
void freeLun(void* p) { StrFree(static_cast<qsChar*>(p)); }

// One side's volume collected by its mapper; 6051 after issuing the message.
int collect(PsDiskMapper* m, const qsChar* name, const char* side, dmVolumeInfo_t** info) {
  const char* fn = "GetVolumeMapToFile";
  char fmt[96];
  if (m->dmSetEntityName(name, 0) != 0) {
    // %s takes the side now and %%s stays as %s for withName(), so the source side gives
    // "dmSetEntityName() failed for source <%s>".
    std::snprintf(fmt, sizeof fmt, "dmSetEntityName() failed for %s <%%s>", side);
    logFailure(fn, withName(fmt, name), RC_SNAP_RESTORE_PREP);
    return RC_SNAP_RESTORE_PREP;
  }
  if (m->dmGetVolConfig(info, 0) != 0 || *info == nullptr) {
    std::snprintf(fmt, sizeof fmt, "dmGetVolConfig() failed for %s <%%s>", side);
    logFailure(fn, withName(fmt, name), RC_SNAP_RESTORE_PREP);
    return RC_SNAP_RESTORE_PREP;
  }
  return RC_OK;
}

}  // namespace

// Accepts null and an entry with null texts, which lets createVolMap() hand it an entry whose
// allocation stopped halfway.
void vssFreeFileEntry(void* entry) {
  auto* e = static_cast<vssFileEntry_t*>(entry);
  if (e == nullptr) return;
  StrFree(e->path);
  StrFree(e->file);
  MEM_FREE(e);
}

void vssFreeFileGroup(void* group) {
  auto* g = static_cast<vssFileGroup_t*>(group);
  if (g == nullptr) return;
  // The list was created with vssFreeFileEntry() as its callback, so destroying it frees the
  // entries too. A group not yet given a list has null here.
  if (g->files != nullptr) qsListDestroy(g->files);
  MEM_FREE(g);
}

int getOziProviderType(const qsChar* volName, uint8_t* provider) {
  const char* fn = "getOziProviderType";
  if (volName == nullptr || provider == nullptr) {
    logFailure(fn, "Invalid parameter passed to function.", RC_SNAP_RESTORE_PREP);
    return RC_SNAP_RESTORE_PREP;
  }
  ClientUtil cu;
  PsDiskMapper m(&cu);
  if (m.dmSetEntityName(volName, 0) != 0) {
    logFailure(fn, withName("dmSetEntityName() failed for source <%s>", volName), RC_SNAP_RESTORE_PREP);
    return RC_SNAP_RESTORE_PREP;
  }
  dmVolumeInfo_t* info = nullptr;
  if (m.dmGetVolConfig(&info, 0) != 0 || info == nullptr) {
    logFailure(fn, withName("dmGetVolConfig() failed for source <%s>", volName), RC_SNAP_RESTORE_PREP);
    return RC_SNAP_RESTORE_PREP;
  }
  // Judged by the first disk alone; the others on the volume are not looked at. A volume without
  // disks counts as DM_DISK_OTHER and gets provider 3.
  const uint16_t type = info->disks != nullptr ? info->disks->diskType : uint16_t{DM_DISK_OTHER};
  *provider = 3;
  // *provider is written from here on, so after an error return the caller's variable still has
  // its old value.
  if (type == DM_DISK_LODAR) *provider = 7;
  if (type == DM_DISK_PELLMARK || type == DM_DISK_HOLMARK) *provider = 10;
  TRACE(TR_DISKMAP, "%s(): volume <%s> disk type %u gives provider %u\n", fn, narrow(volName).c_str(),
        static_cast<unsigned>(type), static_cast<unsigned>(*provider));
  return RC_OK;
}

int CopyDMDisk2VolInfo(dmDiskInfo_t* disks, qsLinkedList* luns) {
  if (luns == nullptr) return RC_INVALID_PARM;
  // Inserting at the head turns disks D1, D2 into serials D2, D1. Both sides of a pair are copied
  // this way, so their serials keep matching positions. A null chain adds nothing and is RC_OK.
  for (dmDiskInfo_t* d = disks; d != nullptr; d = d->next) {
    qsChar* serial = StrDup(d->serial);
    if (serial == nullptr || luns->addFirst(luns, serial) == nullptr) {
      // This serial did not get into the list, so it is freed here. Those added earlier stay in
      // luns and go when the caller destroys it.
      StrFree(serial);
      logFailure("CopyDMDisk2VolInfo", "No memory to allocate volume map structure", RC_NO_MEMORY);
      return RC_NO_MEMORY;
    }
  }
  return RC_OK;
}

// Collects every pair in memory first and writes the file once at the end, so a failure at any
// pair returns before anything is written. Until the map is given to ctl, each error path must
// free both the current node, which is not in the map yet, and the map.
int GetVolumeMapToFile(qlnSnapVolumeList_t* list, const qsChar* fileName) {
  const char* fn = "GetVolumeMapToFile";
  ClientUtil cu;
  // One mapper per side, because the disks of src and tgt are read together after both have been
  // collected.
  PsDiskMapper srcMapper(&cu), tgtMapper(&cu);
  WinMDCtlFile ctl;
  qsLinkedList* map = nullptr;
  for (qlnSnapVolumeList_t* n = list; n != nullptr; n = n->next) {
    dmVolumeInfo_t* src = nullptr;
    dmVolumeInfo_t* tgt = nullptr;
    int rc = collect(&srcMapper, n->srcVolName, "source", &src);
    if (rc == RC_OK) rc = collect(&tgtMapper, n->tgtVolName, "target", &tgt);
    if (rc != RC_OK) {
      if (map != nullptr) qsListDestroy(map);
      return rc;
    }
    if (map == nullptr) {
      map = qsListCreate(ctlFreeVolMapNode, 0);
      if (map == nullptr) {
        logFailure(fn, "No memory to allocate volume map structure", RC_NO_MEMORY);
        return RC_NO_MEMORY;
      }
    }
    volMapNode_t* node = ctlNewVolMapNode();
    // The chain stops at the first failed allocation, so the node may be partly filled when
    // ctlFreeVolMapNode() receives it.
    if (node == nullptr || (node->srcVolume = StrDup(n->srcVolName)) == nullptr ||
        (node->tgtVolume = StrDup(n->tgtVolName)) == nullptr) {
      if (node != nullptr) ctlFreeVolMapNode(node);
      qsListDestroy(map);
      logFailure(fn, "No memory to allocate volume map structure", RC_NO_MEMORY);
      return RC_NO_MEMORY;
    }
    // When either side has no disks, neither LUN list is created and the count check is skipped;
    // the pair is still recorded with its two volume names.
    if (src->disks != nullptr && tgt->disks != nullptr) {
      node->srcLuns = qsListCreate(freeLun, 0);
      node->tgtLuns = qsListCreate(freeLun, 0);
      if (node->srcLuns == nullptr || node->tgtLuns == nullptr) {
        ctlFreeVolMapNode(node);
        qsListDestroy(map);
        logFailure(fn, "No memory to allocate volume map structure", RC_NO_MEMORY);
        return RC_NO_MEMORY;
      }
      // The table runs both sides through the same copy and error path, differing in the list
      // filled and the message text.
      const struct {
        dmDiskInfo_t* disks;
        qsLinkedList* luns;
        const char* fmt;
        const qsChar* name;
      } sides[] = {{src->disks, node->srcLuns, "CopyDMDisk2VolInfo() failed on source volume disks <%s>",
                    n->srcVolName},
                   {tgt->disks, node->tgtLuns, "CopyDMDisk2VolInfo() failed on target volume disks <%s>",
                    n->tgtVolName}};
      for (const auto& side : sides) {
        rc = CopyDMDisk2VolInfo(side.disks, side.luns);
        if (rc != RC_OK) {
          logFailure(fn, withName(side.fmt, side.name), rc);
          ctlFreeVolMapNode(node);
          qsListDestroy(map);
          return rc;
        }
      }
      const int srcCount = node->srcLuns->count(node->srcLuns);
      const int tgtCount = node->tgtLuns->count(node->tgtLuns);
      // The serials of a pair correspond by position, so unequal counts cannot be mapped. A source
      // on 3 LUNs and a target on 2 end the whole call with RC_SYSTEM_ERROR, not just this pair.
      if (srcCount != tgtCount) {
        char text[2400];
        std::snprintf(text, sizeof text, "Src volume <%s>, # of LUNS <%d>;tgt volume <%s>, # of LUNS <%d> are differnt",
                      narrow(n->srcVolName).c_str(), srcCount, narrow(n->tgtVolName).c_str(), tgtCount);
        logFailure(fn, text, RC_SYSTEM_ERROR);
        ctlFreeVolMapNode(node);
        qsListDestroy(map);
        return RC_SYSTEM_ERROR;
      }
    }
    // The head insertion reverses the pairs: P1, P2, P3 are written as P3, P2, P1. On success the
    // map owns the node.
    if (map->addFirst(map, node) == nullptr) {
      ctlFreeVolMapNode(node);
      qsListDestroy(map);
      logFailure(fn, "No memory to allocate volume map structure", RC_NO_MEMORY);
      return RC_NO_MEMORY;
    }
  }
  // An empty input list still gets a map, so the writer is called with no pairs.
  if (map == nullptr) map = qsListCreate(ctlFreeVolMapNode, 0);
  // From here the map stays with ctl and this function no longer destroys it, also when the write
  // fails.
  ctl.setVolMapList(map);
  const int rc = ctl.ctlWriteConfigToFile(fileName);
  if (rc != RC_OK)
    logFailure(fn, withName("ctlWriteConfigToFile() failed to write volume map to file <%s>", fileName), rc);
  return rc;
}

int createVolMap(qlnSnapVolumeList_t* list, const qsChar* fileName, uint32_t groupIdLow, uint32_t groupIdHigh,
                 qsLinkedList* fileGroups) {
  const char* fn = "createVolMap";
  if (list == nullptr || fileName == nullptr || fileName[0] == 0) {
    logFailure(fn, "Invalid parameter passed to function.", RC_INVALID_PARM);
    return RC_INVALID_PARM;
  }
  // Mode "w" creates the file or empties an existing one. GetVolumeMapToFile() appends, so without
  // this step the pairs of an earlier backup would remain in front. The handle is closed before
  // the writer opens the file by name.
  FILE* f = pkFopen(fileName, "w");
  if (f == nullptr) {
    logFailure(fn, withName("open of volume map file '%s' returned invalid file handle", fileName), RC_NO_MEMORY);
    return RC_NO_MEMORY;
  }
  std::fclose(f);
  int rc = GetVolumeMapToFile(list, fileName);
  if (rc != RC_OK) {
    logFailure(fn, withName("GetVolumeMapToFile()failed to get volume map to file <%s>", fileName), rc);
    return rc;
  }
  // Without a list to register in, the written file is the whole result.
  if (fileGroups == nullptr) return RC_OK;

  const std::u16string name(fileName);
  // Splits at the last backslash: "C:\maps\vol.map" gives "C:\maps" and "vol.map". A name without
  // a backslash gives an empty directory and the whole name as the file.
  const size_t slash = name.rfind(u'\\');
  const std::u16string dirPart = slash == std::u16string::npos ? u"" : name.substr(0, slash);
  const std::u16string filePart = slash == std::u16string::npos ? name : name.substr(slash + 1);
  auto* entry = static_cast<vssFileEntry_t*>(MEM_CALLOC(1, sizeof(vssFileEntry_t)));
  auto* group = static_cast<vssFileGroup_t*>(MEM_CALLOC(1, sizeof(vssFileGroup_t)));
  qsLinkedList* files = qsListCreate(vssFreeFileEntry, 0);
  // All allocations are tried before one common check, so a single cleanup block serves every
  // failure. The texts need the entry to exist first.
  if (entry != nullptr) {
    entry->path = StrDup(dirPart.c_str());
    entry->file = StrDup(filePart.c_str());
  }
  // addLast() is the last condition, so it runs when everything else succeeded, and the entry is
  // never in the list when the block below frees it.
  if (entry == nullptr || group == nullptr || files == nullptr || entry->path == nullptr ||
      entry->file == nullptr || files->addLast(files, entry) == nullptr) {
    vssFreeFileEntry(entry);
    // group->files is not set yet, so the group is freed plainly and the list separately.
    MEM_FREE(group);
    if (files != nullptr) qsListDestroy(files);
    logFailure(fn, "No memory to allocate file enumeration", RC_NO_MEMORY);
    return RC_NO_MEMORY;
  }
  group->groupIdLow = groupIdLow;
  group->groupIdHigh = groupIdHigh;
  // The group owns the list and its entry from now on, so the failure path below frees all three
  // through vssFreeFileGroup().
  group->files = files;
  group->isMetaData = 1;
  group->isRequired = 0;
  // Either half is enough: low 0 with high 5 gives 1, and just 0 with 0 gives 0.
  group->grouped = (groupIdLow != 0 || groupIdHigh != 0) ? 1 : 0;
  // On success the group belongs to fileGroups. On failure it is freed here, while the map file
  // already written stays on disk.
  if (fileGroups->addLast(fileGroups, group) == nullptr) {
    vssFreeFileGroup(group);
    logFailure(fn, "No memory to allocate file enumeration", RC_NO_MEMORY);
    return RC_NO_MEMORY;
  }
  return RC_OK;
}
