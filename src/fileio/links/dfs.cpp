/*
 * Records DFS links for a backup, creates them again on a restore and lists a machine's DFS roots
 * and links as file spaces. For a backup, buildDfsData packs a queried link into fixed-width
 * fields and fioBuildDfsBlock puts a versioned header before them. A restore goes the other way:
 * fioParseDfsBlock yields the version and data that restoreDfsData needs, and that calls
 * AddDfsJunction for each storage. Discovery fills a list with QueryMSDfs, then calls
 * nextDfsFileSpaceName on an entry until it reports the end. The network is reached through
 * dfsNet(), whose replaceable target is the state these functions share.
 */
#include "fileio/links/dfs.h"

#include <cstdio>
#include <cstring>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/links/dfs_format.h"
#include "fileio/ops/fio_ops.h"
#include "host/byte_order.h"
#include "host/utf.h"

namespace {

enum : uint32_t {
  kNerrSuccess = 0,
  kErrFileExists = 80,
  kErrAlreadyExists = 183,
  kErrNoMoreItems = 259,
  kErrNotFound = 1168,
  kRpcUnavailable = 1722,
  kNerrNetNameNotFound = 2310,
  kNerrDfsNoSuchVolume = 2662,
  kNerrDfsVolumeAlreadyExists = 2663,
  kNerrDfsAlreadyShared = 2674,
  kNerrDfsDuplicateService = 2676,
};

// A machine without DFS.
class NoDfs : public fioDfsNet {
 public:
  bool serverServiceRunning() override { return false; }
  uint32_t shareFlags(const std::u16string&, const std::u16string&, uint32_t* flags) override {
    *flags = 0;
    return kNerrNetNameNotFound;
  }
  uint32_t dfsEnum(const std::u16string&, uint32_t, std::vector<fioDfsInfo>* out) override {
    out->clear();
    // GetDfsEnum passes this status on without logging it, so discovery on a machine without DFS
    // ends quietly with an empty list.
    return kRpcUnavailable;
  }
  uint32_t dfsGetInfo(const std::u16string&, const std::u16string&, const std::u16string&,
                      fioDfsInfo*) override {
    // getDfsSDBSize and buildDfsData turn this status into -1, their answer for a path that is no
    // link.
    return kNerrDfsNoSuchVolume;
  }
  uint32_t dfsAdd(const std::u16string&, const std::u16string&, const std::u16string&,
                  const std::u16string&, uint32_t) override {
    // AddDfsJunction answers this status with a printed notice and 0, so a restore is not failed
    // by it.
    return kNerrDfsNoSuchVolume;
  }
  uint32_t dfsAddStdRoot(const std::u16string&, const std::u16string&, const std::u16string&,
                         uint32_t) override {
    return kNerrDfsNoSuchVolume;
  }
  uint32_t dfsAddFtRoot(const std::u16string&, const std::u16string&, const std::u16string&,
                        const std::u16string&, uint32_t) override {
    return kNerrDfsNoSuchVolume;
  }
};

NoDfs gNoDfs;
// Not owned: whoever sets it keeps the object alive until another one, or null, is set.
fioDfsNet* gNet = nullptr;

std::string utf8(const std::u16string& s) { return host::toUtf8(s); }

// Text into a fixed field: at most width - 1 bytes of UTF-8, cut at a
// character's start, NUL-padded.
void putField(std::string* out, size_t at, size_t width, const std::u16string& text) {
  std::string u = utf8(text);
  if (u.size() > width - 1) {
    // Steps back over UTF-8 continuation bytes so that no character is split. With width 8, six
    // ASCII letters and a two-byte character make 8 bytes; the cut starts at 7, finds the second
    // byte of the pair there and moves to 6.
    size_t cut = width - 1;
    while (cut > 0 && (static_cast<uint8_t>(u[cut]) & 0xC0) == 0x80) --cut;
    u.resize(cut);
  }
  // No terminator is written, so the field must already be zeroed, as buildDfsData's fresh buffer
  // is.
  std::memcpy(out->data() + at, u.data(), u.size());
}

// A field's text up to its NUL (or its end).
std::u16string getField(const uint8_t* p, size_t width) {
  const void* nul = std::memchr(p, 0, width);
  // A field filled to its last byte has no NUL and is taken at full width, so the read never
  // leaves the field.
  const size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : width;
  return host::toUtf16(std::string(reinterpret_cast<const char*>(p), n));
}

// The path "\\server\root\link" gives "link"; text without a backslash comes back whole.
std::u16string lastComponent(const std::u16string& path) {
  const size_t cut = path.find_last_of(u'\\');
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

bool equalNoCase(const std::u16string& a, const std::u16string& b) {
  return StriCmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

fioDfsNet& dfsNet() { return gNet != nullptr ? *gNet : gNoDfs; }
void setDfsNet(fioDfsNet* net) { gNet = net; }

int IsMSDfsRoot(const std::u16string& server, const std::u16string& share) {
  // A stopped server service counts as "not a root", and the share is not queried at all.
  if (!dfsNet().serverServiceRunning()) return -1;
  uint32_t flags = 0;
  const uint32_t rc = dfsNet().shareFlags(server, share, &flags);
  // The flags are compared as whole values, not tested bit by bit, so a share with any value other
  // than 2 or 3 is no root here.
  if (rc == 0 && (flags == 2 || flags == 3)) return 0;
  TRACE(TR_FS, "IsMSDfsRoot(): Server=%s, Share=%s, NetShareGetInfo() returns RC=%d.\n",
        utf8(server).c_str(), utf8(share).c_str(), static_cast<int>(rc));
  return -1;
}

int GetDfsEnum(const std::u16string& server, uint32_t level, std::vector<fioDfsInfo>* out) {
  const uint32_t rc = dfsNet().dfsEnum(server, level, out);
  // The statuses 259 and 1722 are left out of the log, but the caller still receives them as
  // non-zero results.
  if (rc != 0 && rc != kErrNoMoreItems && rc != kRpcUnavailable) {
    TRLOG(TR_FS, "GetDfsEnum(): Server=%s, NetDfsEnum() returns RC=%d.\n", utf8(server).c_str(),
          static_cast<int>(rc));
  }
  // Whatever the query filled in before it failed is dropped, so a non-zero status comes with an
  // empty list.
  if (rc != 0) out->clear();
  return static_cast<int>(rc);
}

int GetDfsInfo(const std::u16string& server, fioDfsInfo* info, const std::u16string& entryPath,
               const std::u16string& share) {
  const uint32_t rc = dfsNet().dfsGetInfo(entryPath, server, share, info);
  if (rc == 0) {
    for (const fioDfsStorage& s : info->storages) {
      TRACE(TR_FS, "GetDfsInfo(): %s points to \\\\%s\\%s %s\n", utf8(entryPath).c_str(),
            utf8(s.server).c_str(), utf8(s.share).c_str(), s.state == 1 ? "Offline" : "Online");
    }
  } else if (rc != kErrNotFound && rc != kNerrDfsNoSuchVolume) {
    // The two statuses that say there is no such link are expected for ordinary directories and
    // are not traced.
    TRACE(TR_FS, "GetDfsInfo(): EntryPath=%s, Server=%s, Share=%s\nNetDfsGetInfo() returns RC=%d.\n",
          utf8(entryPath).c_str(), utf8(server).c_str(), utf8(share).c_str(), static_cast<int>(rc));
  }
  return static_cast<int>(rc);
}

int getDfsSDBSize(const qsChar* path, uint32_t* size) {
  *size = 0;
  fioDfsInfo info;
  // Only the path identifies the link; server and share are passed empty.
  const int rc = GetDfsInfo(u"", &info, path != nullptr ? path : u"", u"");
  // This must come before the general test below, which would return 2662 in place of -1.
  if (rc == static_cast<int>(kNerrDfsNoSuchVolume)) return -1;
  if (rc != 0) return rc;
  *size = 48 * static_cast<uint32_t>(info.storages.size());
  return RC_OK;
}

// Builds the full name of the object and asks for that path. A null argument and a name that
// cannot be built both give RC_NO_MEMORY. The built name belongs to this function, which frees it
// whatever the query returned.
int getDfsSDBSize(fileSpec* spec, uint32_t* size) {
  if (size != nullptr) *size = 0;
  qsChar* name = nullptr;
  if (spec == nullptr || size == nullptr || fioBuildFullName(spec, &name) != 0) return RC_NO_MEMORY;
  const int rc = getDfsSDBSize(name, size);
  MEM_FREE(name);
  return rc;
}

int buildDfsData(const qsChar* path, std::string* data) {
  data->clear();
  fioDfsInfo info;
  const int rc = GetDfsInfo(u"", &info, path != nullptr ? path : u"", u"");
  if (rc == static_cast<int>(kNerrDfsNoSuchVolume)) return -1;
  if (rc != 0) return rc;
  size_t n = info.storages.size();
  // Cut before the buffer is sized and the count is written, so the count, the length and the
  // records agree, as restoreDfsData demands.
  if (n > DFS_MAX_STORAGES) {
    TRLOG(TR_FS, "buildDfsData(): link %s has %u storages; the first %u are recorded\n",
          utf8(info.entryPath).c_str(), static_cast<unsigned>(n), DFS_MAX_STORAGES);
    n = DFS_MAX_STORAGES;
  }
  // The zero fill matters: it pads the fields and supplies the NULs that putField does not write.
  std::string d(DFS_DATA_FIXED + DFS_STORAGE_SIZE * n, '\0');
  // The fixed part holds the storage count at byte 0, the state at 4, the root flag at 8 and the
  // entry path from 9 on. The numbers are big-endian, and restoreDfsData reads the same offsets.
  putU32BE(d.data(), static_cast<uint32_t>(n));
  putU32BE(d.data() + 4, info.state);
  // The first storage alone decides whether the link is marked as a root; the count is tested
  // first because a link without storages has no element 0.
  d[8] = n > 0 && IsMSDfsRoot(info.storages[0].server, info.storages[0].share) == 0 ? 1 : 0;
  putField(&d, 9, DFS_ENTRY_PATH_FIELD, info.entryPath);
  for (size_t i = 0; i < n; ++i) {
    const size_t at = DFS_DATA_FIXED + DFS_STORAGE_SIZE * i;
    putField(&d, at, DFS_NAME_FIELD, info.storages[i].server);
    putField(&d, at + DFS_NAME_FIELD, DFS_NAME_FIELD, info.storages[i].share);
    // The link's one comment is repeated in each storage record, because the restore takes the
    // comment from the record it is working on.
    if (!info.comment.empty()) putField(&d, at + 2 * DFS_NAME_FIELD, DFS_COMMENT_FIELD, info.comment);
  }
  *data = std::move(d);
  return RC_OK;
}

// Creates one storage of a link, or a root, and turns the network status into the restore's
// result. Conflicts and missing targets are reported on standard output and count as 0; other
// failures are logged and returned. For a link with several storages, first must be true for the
// first one alone, since it selects the flag given to dfsAdd.
int AddDfsJunction(const std::u16string& comment, const std::u16string& share,
                   const std::u16string& server, const std::u16string& entryPath, bool first,
                   uint16_t version, bool rootFlag, uint32_t state) {
  uint32_t rc;
  if (version == 1) {
    // Version 1 data carries neither a root flag nor a state, so the share itself is asked whether
    // it is a root. Later versions rely on the recorded rootFlag and state.
    rc = IsMSDfsRoot(server, share) == 0 ? dfsNet().dfsAddStdRoot(server, share, comment, 0)
                                         : dfsNet().dfsAdd(entryPath, server, share, comment, first ? 1 : 0);
  } else if (rootFlag) {
    // The masked state separates a domain root from a standalone one. For the domain root, the
    // share name also serves as the DFS name.
    rc = (state & DFS_STATE_FLAVOUR_MASK) == DFS_STATE_DOMAIN_ROOT
             ? dfsNet().dfsAddFtRoot(server, share, share, comment, 0)
             : dfsNet().dfsAddStdRoot(server, share, comment, 0);
  } else {
    rc = dfsNet().dfsAdd(entryPath, server, share, comment, first ? 1 : 0);
  }
  const std::string e = utf8(entryPath);
  switch (rc) {
    case kNerrSuccess:
      TRACE(TR_FS, "AddDfsJunction(): junction %-30s added which points to \\\\%s\\%s\n", e.c_str(),
            utf8(server).c_str(), utf8(share).c_str());
      return 0;
    case kErrFileExists:
    case kNerrDfsVolumeAlreadyExists:
    case kNerrDfsDuplicateService:
      std::printf("\n Junction %s exists, metadata not restored  ", e.c_str());
      // The notice does not end in a newline, so it is flushed to appear at once.
      std::fflush(stdout);
      return 0;
    case kErrAlreadyExists:
    case kNerrDfsAlreadyShared:
      std::printf("\n  Dfs Root %s exists, metadata not restored  ", e.c_str());
      std::fflush(stdout);
      return 0;
    case kNerrNetNameNotFound:
      std::printf("\n Shared resource %s on server %s does not exist, Junction %s can not be restored ",
                  utf8(share).c_str(), utf8(server).c_str(), e.c_str());
      std::fflush(stdout);
      return 0;
    case kNerrDfsNoSuchVolume:
      std::printf("\n  DfsRoot does not exist, Junction %s can not be restored ", e.c_str());
      std::fflush(stdout);
      return 0;
    default:
      TRLOG(TR_FS,
            "AddDfsJunction(): EntryPath=%s, Server=%s, Share=%s\nNetDfsAdd/NetDfsAddStdRoot/"
            "NetDfsAddFtRoot() returns RC=%d.\n",
            e.c_str(), utf8(server).c_str(), utf8(share).c_str(), static_cast<int>(rc));
      return static_cast<int>(rc);
  }
}

// Checks the whole length before creating anything, then adds the storages in stored order. A
// failed storage does not stop the loop, and only the last status is returned: statuses 5 and then
// 0 give 0. Data with a count of 0 creates nothing and also gives 0. objectName is used for
// version 1 only, because later data holds its own entry path.
int restoreDfsData(const qsChar* objectName, const uint8_t* data, size_t length, uint16_t version) {
  if (data == nullptr) return -1;
  int last = 0;
  if (version == 1) {
    if (length < 4) return -1;
    // Held in 64 bits so that a huge count cannot wrap in the product below and match the length
    // by chance.
    const uint64_t n = getU32LE(data);
    if (n * DFS_V1_ENTRY != length - 4) {
      TRLOG(TR_FS, "restoreDfsData(): %llu entries do not fill DFS data of %lu bytes\n",
            static_cast<unsigned long long>(n), static_cast<unsigned long>(length));
      return -1;
    }
    const std::u16string entryPath = objectName != nullptr ? objectName : u"";
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t* e = data + 4 + DFS_V1_ENTRY * i;
      last = AddDfsJunction(getField(e + 2 * DFS_V1_FIELD, DFS_V1_FIELD), getField(e + DFS_V1_FIELD, 255),
                            getField(e, 255), entryPath, i == 0, 1, false, 0);
    }
    return last;
  }
  // This guards the fixed-offset reads below and keeps the subtraction in the length test from
  // going below zero.
  if (length < DFS_DATA_FIXED) return -1;
  const uint64_t n = getU32BE(data);
  if (n * DFS_STORAGE_SIZE != length - DFS_DATA_FIXED) {
    TRLOG(TR_FS, "restoreDfsData(): %llu storages do not fill DFS data of %lu bytes\n",
          static_cast<unsigned long long>(n), static_cast<unsigned long>(length));
    return -1;
  }
  const uint32_t state = getU32BE(data + 4);
  const bool rootFlag = data[8] != 0;
  const std::u16string entryPath = getField(data + 9, DFS_ENTRY_PATH_FIELD);
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t* s = data + DFS_DATA_FIXED + DFS_STORAGE_SIZE * i;
    last = AddDfsJunction(getField(s + 2 * DFS_NAME_FIELD, DFS_COMMENT_FIELD),
                          getField(s + DFS_NAME_FIELD, DFS_NAME_FIELD), getField(s, DFS_NAME_FIELD),
                          entryPath, i == 0, version, rootFlag, state);
  }
  return last;
}

std::string fioBuildDfsBlock(const std::string& data) {
  std::string block(DFS_BLOCK_HEADER_V2, '\0');
  block[0] = static_cast<char>(DFS_BLOCK_VERSION);
  // The length field has 16 bits and counts the data alone, without the header.
  putU16BE(block.data() + 1, static_cast<uint32_t>(data.size()));
  return block + data;
}

int fioParseDfsBlock(const uint8_t* block, size_t length, uint16_t* version, std::string* data) {
  data->clear();
  *version = 0;
  if (block == nullptr || length == 0) return RC_CORRUPT_BLOCK;
  size_t header = 0, l = 0;
  // The first byte alone tells the layouts apart: version 1 starts with a little-endian 16-bit
  // version, whose low byte comes first, while version 2 has a single version byte.
  if (block[0] == 1) {
    if (length < DFS_BLOCK_HEADER_V1) return RC_CORRUPT_BLOCK;
    // The first byte is known to be 1, so this refuses a block whose second byte is not 0.
    if (getU16LE(block) != 1) return RC_BAD_VERSION;
    header = DFS_BLOCK_HEADER_V1;
    l = getU16LE(block + 2);
  } else if (block[0] == DFS_BLOCK_VERSION) {
    if (length < DFS_BLOCK_HEADER_V2) return RC_CORRUPT_BLOCK;
    header = DFS_BLOCK_HEADER_V2;
    l = getU16BE(block + 1);
  } else {
    return RC_BAD_VERSION;
  }
  // The match must be exact: trailing bytes are refused just like a block cut short. The outputs
  // are filled only after this test, so a refused block leaves version 0 and no data.
  if (header + l != length) return RC_CORRUPT_BLOCK;
  *version = block[0];
  data->assign(reinterpret_cast<const char*>(block + header), l);
  return RC_OK;
}

// ---- Discovery ----

int QueryJunctions(std::vector<dfsRootEntry>* list, const std::u16string& rootName) {
  std::vector<fioDfsInfo> entries;
  const int rc = GetDfsEnum(rootName, 4, &entries);
  if (rc != 0) return rc;
  if (entries.empty()) return RC_OK;
  dfsRootEntry root;
  // The first entry is taken as the root itself and those after it as its links. If it has no
  // storage, the root is still listed, with an empty server and share.
  if (!entries[0].storages.empty()) {
    root.server = entries[0].storages[0].server;
    root.share = entries[0].storages[0].share;
  }
  for (size_t i = 1; i < entries.size(); ++i) {
    root.links.push_back({entries[i].entryPath, entries[i].storages});
    TRACE(TR_FS, "Query Junctions(): Junction = %s has %d Storages\n",
          utf8(entries[i].entryPath).c_str(), static_cast<int>(entries[i].storages.size()));
  }
  TRACE(TR_FS, "Query Junctions(); DfsRoot = %s on server = %s has %d junctions\n",
        utf8(root.share).c_str(), utf8(root.server).c_str(), static_cast<int>(root.links.size()));
  list->push_back(std::move(root));
  return RC_OK;
}

int QueryMSDfs(const std::u16string& computerName, std::vector<dfsRootEntry>* list) {
  list->clear();
  // The name is cut to 510 characters, and only the letters A to Z are lowered; other characters
  // stay as they are.
  std::u16string lower = computerName.substr(0, 510);
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  const std::u16string server = u"\\\\" + lower;
  std::vector<fioDfsInfo> roots;
  int rc = GetDfsEnum(server, 300, &roots);
  if (rc != 0) return rc;
  TRACE(TR_FS, "Query MSDfs(); Server %s has %d Dfs roots\n", utf8(server).c_str(),
        static_cast<int>(roots.size()));
  // Each root's entry path becomes the name for its own level 4 query. A root that fails is left
  // out while the others are still added, and rc keeps the last root's status only.
  for (const fioDfsInfo& r : roots) rc = QueryJunctions(list, r.entryPath);
  return rc;
}

// Steps through an entry, one name a call: the root first, then its links. With two links, the
// calls give the root, links[0], links[1] and then RC_FINISHED. An entry on another server gives
// no names.
int nextDfsFileSpaceName(dfsRootEntry* entry, const std::u16string& computerName,
                         std::u16string* name, int* kind) {
  if (entry != nullptr && equalNoCase(entry->server, computerName)) {
    if (entry->state == 1) {
      *name = entry->share;
      // The index runs one ahead of the links: it is 1 once the root is given out, and links[index
      // - 1] is the next to offer.
      entry->index++;
      entry->state = 3;
      *kind = 1;
      return RC_MORE_DATA;
    }
    if (entry->state == 3 && entry->index >= 1 && entry->index <= entry->links.size()) {
      *name = entry->share + u"\\" + lastComponent(entry->links[entry->index - 1].entryPath);
      *kind = 2;
      entry->index++;
      return RC_MORE_DATA;
    }
  }
  // With state 3 an index of 0 fails the range test above, so a finished entry stays finished when
  // it is asked again.
  if (entry != nullptr) entry->index = 0;
  return RC_FINISHED;
}
