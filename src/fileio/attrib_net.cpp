// The attribute record filled from a decoded attribute block.
#include "fileio/attrib_net.h"

#include <cstring>

#include "common/nls/dates.h"
#include "fileio/attrib.h"
#include "fileio/attrib_format.h"
#include "fileio/attrib_wire.h"
#include "fileio/fs_state.h"
#include "session/obj_info.h"

namespace {

constexpr uint8_t kOsThisPlatform = 22;

void clear(Attrib* a) { std::memset(a, 0, sizeof *a); }

// Only the pointer mc is stored, so the management class must outlive the record. A null
// backupDate zeroes the date.
void setServerFields(Attrib* a, uint32_t mcNum, uint32_t cgNum, const psMgmtClass* mc,
                     const uint8_t* backupDate, uint32_t clearFlags, uint32_t setFlags) {
  a->mcNum = mcNum;
  a->cgNum = cgNum;
  a->mcEntry = mc;
  if (backupDate != nullptr) std::memcpy(&a->backupDate, backupDate, sizeof a->backupDate);
  else std::memset(&a->backupDate, 0, sizeof a->backupDate);
  // Clearing comes first, so a bit in both masks ends up set: flags 0x0F, clear 0x06 and set 0x02
  // give 0x0B.
  a->attrFlags = (a->attrFlags & ~clearFlags) | setFlags;
}

uint16_t typeWord(const Attrib* a) { return a->type; }

int fsIsCaseSensitive(uint8_t) { return fioFsIsCaseSensitive(); }

// Filled by position, so the order must follow the members of sessAttribServices.
const sessAttribServices kServices = {clear, fioAttribFromBlock, setServerFields, typeWord,
                                      fsIsCaseSensitive};

}  // namespace

int fioAttribFromBlock(Attrib* a, const objInfoHeader* h) {
  a->os = h->os;
  a->fs = h->fs;
  a->client = h->client;
  a->fileSize = h->size;
  a->type = h->type;
  // Only bits in flagMask change: flags 0xF0 with mask 0x3C and bits 0x0C become 0xCC.
  a->attrFlags = (a->attrFlags & ~h->flagMask) | (h->flagBits & h->flagMask);
  a->build = h->build;
  a->mod = h->mod;
  a->attrOnly = h->attrOnly;
  // Tested before zeroDep, so a newer block leaves the dependent part as it was.
  if (h->newer) return 0;
  if (h->zeroDep) {
    std::memset(&a->dep, 0, sizeof a->dep);
    return 0;
  }
  if (h->os == kOsThisPlatform) return transSrvAttribDep(nullptr, a, h->dep, h->depLength);
  // Converted into a local image first, so a failed conversion leaves a->dep unchanged, though the
  // header fields above are already written.
  uint8_t part[attribfmt::kDepBytes];
  const int rc = attribFromDosDateTime(part, sizeof part, h->dep, h->depLength, h->os, h->major);
  if (rc != 0) return rc;
  attribDepFromImage(part, &a->dep);
  return 0;
}

const sessAttribServices* fioSessionAttribServices() { return &kServices; }
