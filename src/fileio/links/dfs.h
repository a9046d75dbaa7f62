// Distributed file system (DFS) roots and links: the DFS data a backup of
// a link's directory records (dfs_format.h), its restore, and the
// discovery of this machine's DFS roots and links as file spaces.
//
// Every network call goes through one fioDfsNet. Linux has no DFS: the
// process's default answers as a Windows machine without DFS does (the
// server service stopped, no DFS volume, the DFS service unreachable), so
// a link's directory records no DFS data, a restored DFS block only
// reports that its root does not exist, and discovery finds no root.
// Tests put a scripted one in its place.
//
// Statuses are the network functions' (0, 259 no more items, 1168 not
// found, 1722 the service unreachable, 2310 no such share, 2662 no such
// DFS volume, 2663/2676/80 link exists, 183/2674 root exists). Messages of
// a restore go to standard output as the text says. Not thread-safe
// against setDfsNet; the calls themselves keep no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/string/qschar.h"

struct fileSpec;

struct fioDfsStorage {
  uint32_t state = 0;  // 1 offline
  std::u16string server, share;
};

// One DFS volume (a root or a link) as the level-4 queries give it.
struct fioDfsInfo {
  std::u16string entryPath;  // "\\server\root\link"
  std::u16string comment;
  uint32_t state = 0;
  std::vector<fioDfsStorage> storages;
};

class fioDfsNet {
 public:
  virtual ~fioDfsNet() = default;
  virtual bool serverServiceRunning() = 0;
  // NetShareGetInfo level 1005: the share's flags.
  virtual uint32_t shareFlags(const std::u16string& server, const std::u16string& share,
                              uint32_t* flags) = 0;
  // NetDfsEnum at level 300 (roots: entry paths only) or 4.
  virtual uint32_t dfsEnum(const std::u16string& server, uint32_t level,
                           std::vector<fioDfsInfo>* out) = 0;
  // NetDfsGetInfo level 4.
  virtual uint32_t dfsGetInfo(const std::u16string& entryPath, const std::u16string& server,
                              const std::u16string& share, fioDfsInfo* out) = 0;
  virtual uint32_t dfsAdd(const std::u16string& entryPath, const std::u16string& server,
                          const std::u16string& share, const std::u16string& comment,
                          uint32_t flags) = 0;
  virtual uint32_t dfsAddStdRoot(const std::u16string& server, const std::u16string& share,
                                 const std::u16string& comment, uint32_t flags) = 0;
  virtual uint32_t dfsAddFtRoot(const std::u16string& server, const std::u16string& rootShare,
                                const std::u16string& ftDfsName, const std::u16string& comment,
                                uint32_t flags) = 0;
};

// The net the file layer uses; setDfsNet(nullptr) returns to the default.
fioDfsNet& dfsNet();
void setDfsNet(fioDfsNet* net);

// 0 when the share is a DFS root, -1 otherwise.
int IsMSDfsRoot(const std::u16string& server, const std::u16string& share);
int GetDfsEnum(const std::u16string& server, uint32_t level, std::vector<fioDfsInfo>* out);
int GetDfsInfo(const std::u16string& server, fioDfsInfo* info, const std::u16string& entryPath,
               const std::u16string& share);
// The size the attribute read records for a link: 48 a storage; -1 for a
// path that is no DFS link.
int getDfsSDBSize(const qsChar* path, uint32_t* size);

// The DFS data of the link at path (version 2, at most seven storages):
// 0, -1 for no link, or the query's status.
int buildDfsData(const qsChar* path, std::string* data);
// Creates the link (and roots) the data describes. The status of the last
// creation (0 for the conflicts that only report); -1 for data whose
// counts do not match its length (nothing is created).
int restoreDfsData(const qsChar* objectName, const uint8_t* data, size_t length, uint16_t version);
int AddDfsJunction(const std::u16string& comment, const std::u16string& share,
                   const std::u16string& server, const std::u16string& entryPath, bool first,
                   uint16_t version, bool rootFlag, uint32_t state);

// The DFS block of data (version 2), and a whole block of either version
// parsed: 0 with version and data; 122 an unknown version; 197 lengths
// that do not match the block.
std::string fioBuildDfsBlock(const std::string& data);
int fioParseDfsBlock(const uint8_t* block, size_t length, uint16_t* version, std::string* data);

// ---- Discovery ----

// One DFS root of this machine in the discovery list.
struct dfsRootEntry {
  uint16_t state = 1;  // 1: the root not offered yet; 3: its links are offered
  uint16_t index = 0;
  std::u16string server, share;
  struct Link {
    std::u16string entryPath;
    std::vector<fioDfsStorage> storages;
  };
  std::vector<Link> links;
};

// The roots of this machine (computerName) in discovery order: the status
// of the last query (the list empty when the first failed).
int QueryMSDfs(const std::u16string& computerName, std::vector<dfsRootEntry>* list);
// Appends the entry of the root rootName ("\\server\share").
int QueryJunctions(std::vector<dfsRootEntry>* list, const std::u16string& rootName);
// The next file-space name of a root entry: 140 with *name and *kind (1
// the root, 2 a link), 121 when the entry has no more.
int nextDfsFileSpaceName(dfsRootEntry* entry, const std::u16string& computerName,
                         std::u16string* name, int* kind);
