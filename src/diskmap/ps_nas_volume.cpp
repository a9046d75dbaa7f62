// The network share behind an entity: its host, share name and the share's
// path on the host.
#include <cstring>
#include <string>

#include "common/util/mem.h"
#include "common/util/rc.h"
#include "diskmap/ps_disk_mapper.h"
#include "fileio/names/fs_names.h"
#include "host/net_shares.h"

namespace {

// Describes the network share behind an entity in a record of separately allocated strings.
// dmMapNasVolume() takes a UNC entity as it is or looks up the share behind a drive letter, splits
// the name into host and share, and asks the host for the share's path. The caller releases the
// strings with dmFreeNasVolumeInfo(), which the function also uses itself when an allocation
// fails.
qsChar* dupText(const std::u16string& s) {
  auto* p = static_cast<qsChar*>(MEM_CALLOC(s.size() + 1, sizeof(qsChar)));
  if (p != nullptr) std::memcpy(p, s.data(), s.size() * sizeof(qsChar));
  return p;
}

// Folds only A to Z; other letters keep their case.
std::u16string lower(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

// "\\host\share\rest": host and share, lower case.
void dmSplitUncName(const std::u16string& unc, std::u16string* host, std::u16string* share) {
  size_t p = 0;
  while (p < unc.size() && p < 2 && unc[p] == u'\\') ++p;
  // "\\Srv\Data$\x" gives the host "srv" and the share "data$". A name with no backslash after the
  // host has an empty share.
  size_t h = unc.find(u'\\', p);
  *host = lower(unc.substr(p, h == std::u16string::npos ? std::u16string::npos : h - p));
  if (h == std::u16string::npos) {
    share->clear();
    return;
  }
  size_t s = unc.find(u'\\', h + 1);
  *share = lower(unc.substr(h + 1, s == std::u16string::npos ? std::u16string::npos : s - h - 1));
}

}  // namespace

void dmFreeNasVolumeInfo(dmNasVolumeInfo_t* info) {
  if (info == nullptr) return;
  // Frees the strings but not the record, which belongs to the caller. Clearing each pointer makes
  // a second call harmless.
  for (qsChar** p : {&info->firstText, &info->exportPath, &info->entityName, &info->mountOptions,
                     &info->filerName, &info->remoteSharePath}) {
    if (*p != nullptr) MEM_FREE(*p);
    *p = nullptr;
  }
}

int PsDiskMapper::dmTerminate() { return RC_OK; }

int PsDiskMapper::dmMapNasVolume(dmNasVolumeInfo_t* out) {
  if (entityName_[0] == 0 || out == nullptr) {
    setLastErrorText("ANS13411E dmMapNasVolume: invalid parameter");
    return RC_DM_NO_ENTITY;
  }
  // Zeroing lets the cleanup below run on a half-filled record. It also drops old pointers, so a
  // reused record must be freed first.
  std::memset(out, 0, sizeof *out);
  std::u16string entity(entityName_);
  std::u16string unc;
  if (entity.size() >= 2 && entity[0] == u'\\' && entity[1] == u'\\') {
    unc = entity;
  } else {
    auto* buf = static_cast<qsChar*>(MEM_CALLOC(PS_UNC_NAME_CHARS, sizeof(qsChar)));
    if (buf == nullptr) return RC_DM_NO_MEMORY;
    // If this finds no name, unc stays empty, and so do host and share.
    if (GetUniversalName(buf, entity[0], PS_SCOPE_CONNECTED)) unc = buf;
    MEM_FREE(buf);
  }
  std::u16string host, share;
  dmSplitUncName(unc, &host, &share);
  out->volumeType = DM_VOLUME_NETWORK_SHARE;
  out->entityName = dupText(entity);
  out->exportPath = dupText(share);
  out->filerName = dupText(host);
  host::ShareInfo502 info;
  uint32_t e = host::netShares().getInfo(host, share, &info);
  if (e == 0) {
    out->remoteSharePath = dupText(info.path);
  } else {
    // A failed lookup is not fatal: its code is recorded and the share name stands in for the
    // path.
    out->shareLookupError = e;
    out->remoteSharePath = dupText(share);
  }
  if (out->entityName == nullptr || out->exportPath == nullptr || out->filerName == nullptr ||
      out->remoteSharePath == nullptr) {
    dmFreeNasVolumeInfo(out);
    setLastErrorText("ANS13410E out of memory");
    return RC_DM_NO_MEMORY;
  }
  return RC_OK;
}
