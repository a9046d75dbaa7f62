// Inventory queries outside a restore: the newest version of a directory,
// of any object or of a group member; archive descriptions, object-set
// descriptions and backup sets into the caller's lists; the directory tree
// of a file space; the media record sent with a backup-set volume answer.
//
// Each query opens a transaction (cuBeginTxn), sends one query verb and
// reads the answers until the server ends them. The session comes first;
// the caller holds it (the GUI thread, or a backup thread under the session
// lock). Results: 0 (the readers' end of list, 121, counts as 0); 2
// (RC_NOT_FOUND) where a query says it found nothing; 906 (RC_NOT_SUPPORTED)
// when the server lacks the function; 102; 101 when the user stopped an
// object-set query; other codes of the verbs and readers as they come.
//
// While long answer lists arrive the GUI's messages are pumped
// (psPumpGuiMessages) every 50 answers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/nls/dates.h"
#include "common/string/qschar.h"
#include "fileio/attrib/attrib.h"
#include "session/verbs/cu_query_resp.h"

struct Sess;
struct fileSpec;
struct qsLinkedList;
class DccBStatusOutput;

// Query values of the verbs.
enum : uint8_t {
  HL_OBJ_FILE = 1,
  HL_OBJ_DIRECTORY = 2,
  HL_OBJ_ANY = 255,
  HL_STATE_ACTIVE = 1,
  HL_STATE_INACTIVE = 2,
  HL_STATE_ANY = 255,
};

// Repository kinds of hlQryOneObject, hlBuildDirTree and hlFillDirTree.
enum : int {
  HL_KIND_ARCHIVE = 10,
  HL_KIND_BACKUP = 11,
};

// Modes of hlQryOneObject.
enum : int {
  HL_MODE_PLAIN = 2,
  HL_MODE_IDENTITY = 31,  // an answer of another object id marks "found nothing"
  HL_MODE_GROUP = 32,     // all states; an answer in the mapped group gives 982
};

// Answers shown between two GUI pumps.
constexpr int kHlPumpEvery = 50;

// Server function bits the queries test.
enum : int {
  HL_FUNC_ARCH_DESCRIPTIONS = 6,
  HL_FUNC_OBJECT_SETS = 10,
};

// Object-set versions from this one on are a newer server's backup sets,
// which this client skips.
constexpr uint8_t kHlUplevelObjectSetVersion = 7;

// The group map of a group-mode query: the group id an object's full name
// belongs to. find answers 1 with *groupId when the name is mapped, else 0.
struct hlGroupMap {
  int (*find)(void* context, const qsChar* fullName, uint64_t* groupId);
  void* context;
};

// The backup engine's preloaded server list: entries by the CRC-32
// (most significant bit first, from 0) of the multibyte full name.
struct hlServerListEntry {
  std::u16string hl, ll;
  Attrib attrib;
  ServerAttrib objInfo;            // its groups are not used: see groups
  std::vector<GroupEntry> groups;
};
// (A struct, so that the headers that pass one along can declare it.)
struct hlServerList : std::multimap<uint32_t, hlServerListEntry> {};

// The key of a full name in the server list.
uint32_t hlServerListKey(const qsChar* hl, const qsChar* ll);

// One archive or object-set description, from the caller's pool.
struct ArchDescEntry {
  qsChar* description;
  qsChar* fsName;
  uint32_t fsID;
  qsChar* owner;
  qsDate insDate;
  uint8_t version;
  uint8_t flag;  // 1 when the description came as UCS-2
};

// One backup set, from the caller's pool.
struct BackupSetEntry {
  qsChar* node;
  qsChar* platform;
  qsChar* domainName;
  qsChar* objectSetName;
  uint8_t objectSetType;
  uint8_t tocExists;
  qsChar* fsNameList;
  qsChar* descr;
  qsChar* command;
  qsChar* langAttr;
  uint32_t retention;
  qsDate generationDate;
  uint64_t objId;
  qsChar* serverName;
  uint8_t version;
  uint8_t protocol;
  uint64_t baseObjId;
  qsChar* nodeNmList;
  uint8_t dataType;
  uint8_t baseDataType;
};

// The media record layout sent with a backup-set volume answer (four u32,
// big-endian on the wire); each 0 unless its test flag gives a value.
struct MediaRecSpec {
  uint32_t blockSizeTape;   // PVRBLOCKSIZET
  uint32_t blockSizeDisk;   // PVRBLOCKSIZED
  uint32_t buffersTape;     // PVRNUMBUFFST
  uint32_t buffersDisk;     // PVRNUMBUFFSD
};
constexpr uint16_t kMediaRecSpecBytes = 16;

// The newest backup (kind 11) or archive (10) directory object of the
// file spec's name; the file spec's hl and ll are set from every
// answer. The kept answer is replaced only by a strictly newer insertion
// date, so of equal dates the first answer sent stays. expectedId is the
// object id mode 31 compares with. 0, 2 (nothing found, or an answer of
// another id in mode 31), 982 (mode 32: an answer in the group the map
// gives for the name), or a code.
int hlQryOneObject(Sess* sess, int kind, fileSpec* spec, uint8_t objState, const qsChar* node,
                   const qsChar* owner, uint8_t ordering, Attrib* attrib, ServerAttrib* objInfo,
                   const qsChar* description, const hlGroupMap* groupMap, int mode,
                   uint64_t expectedId = 0);
// The newest backup version of an object of any type; as hlQryOneObject.
int hlQryNewestVersion(Sess* sess, fileSpec* spec, uint8_t objState, const qsChar* node,
                       const qsChar* owner, uint8_t ordering, Attrib* attrib,
                       ServerAttrib* objInfo);
// The active version of the name that belongs to the group: 0, 2 when none
// does, or a code.
int hlQryGroupMember(Sess* sess, fileSpec* spec, const qsChar* node, const qsChar* owner,
                     uint32_t groupIdLow, uint32_t groupIdHigh, Attrib* attrib,
                     ServerAttrib* objInfo);
// The same answer from the preloaded server list: 0 or 2.
int hlFindOneGroupObjInServerList(const qsChar* hl, const qsChar* ll, uint32_t groupIdLow,
                                  uint32_t groupIdHigh, Attrib* attrib, ServerAttrib* objInfo,
                                  const hlServerList* list);

// Every archive description matching the filter (null or "*" for all)
// into ArchDescEntry records of the pool, added to list. readerOption is
// the reader's confirm answer (1 go on). codeSetChoice 1 sends
// codeSetValue as the UTF-8 flag; otherwise a UTF-8 tagged session with a
// specific filter asks twice, first in the older code set, then in UTF-8.
int hlQryArchDescriptions(Sess* sess, qsLinkedList* list, int pool, const qsChar* filter,
                          const qsChar* node, const qsChar* owner, int readerOption,
                          int codeSetChoice, uint8_t codeSetValue);
// Object-set descriptions into ArchDescEntry records (description, an
// empty file-space name, file-space id 1, owner, date, version).
int hlQryUniqueObjDescr(Sess* sess, qsLinkedList* list, int pool, const qsChar* node,
                        const qsChar* owner, const qsChar* description, uint8_t objectSetType,
                        const qsChar* volumeName, uint8_t volumeType,
                        DccBStatusOutput* statusOutput);
// hlQryUniqueObjDescr for kind 8, else hlQryArchDescriptions.
int hlQryDescriptions(Sess* sess, int kind, qsLinkedList* list, int pool, const qsChar* filter,
                      const qsChar* node, const qsChar* owner, int readerOption,
                      int codeSetChoice, uint8_t codeSetValue, uint8_t objectSetType);
// *exactlyOne 1 when exactly one archive description matches the filter.
int hlHasOneArchDescription(Sess* sess, const qsChar* node, const qsChar* owner,
                            const qsChar* filter, int readerOption, int* exactlyOne);
// Every backup set below the uplevel version into BackupSetEntry records
// of the pool, added to list; dates null for open bounds.
int hlQryBackupSet(Sess* sess, qsLinkedList* list, int pool, const qsChar* owner,
                   const qsChar* node, const qsChar* description, uint8_t objectSetType,
                   const qsChar* name, const qsDate* insLower, const qsDate* insUpper,
                   const qsDate* expLower, const qsDate* expUpper, const qsChar* volumeName,
                   uint8_t volumeType, uint8_t dataType, uint8_t tocReqd,
                   DccBStatusOutput* statusOutput);
// The directory tree of a file space (operation/inventory/dir_tree.h).
// hlBuildDirTree builds the process-wide tree
// of the GUI thread from the server's inventory and gives its first entry
// and its entry count; hlGetNextDirEntry gives the next ones and frees the
// tree after the last (121; a further call has no tree and answers 121).
// A new build replaces the tree. 2 when the queries found nothing, 102
// without memory, or a query's code.
struct dirTree;
int hlBuildDirTree(Sess* sess, int kind, uint32_t fsID, uint8_t objState, const qsChar* startPath,
                   const qsChar** path, const Attrib** attrib, int* depth, uint32_t* count,
                   const qsChar* node, const qsChar* owner, const qsDate* date, uint8_t groupFlag);
int hlGetNextDirEntry(const qsChar* startPath, const qsChar** path, const Attrib** attrib,
                      int* depth);
// Fills the caller's tree: directory objects (backup), and by the slow
// method (another owner or node, or an archive) the directories of the
// files' (directories') high-level names.
int hlFillDirTree(dirTree* tree, Sess* sess, int kind, uint32_t fsID, const qsChar* startPath,
                  uint8_t objState, const qsChar* node, const qsChar* owner, const qsDate* date,
                  uint8_t groupFlag);

void hlSetMediaRecSpec(MediaRecSpec* out);
// The 16 wire bytes of the record.
void hlMediaRecSpecBytes(const MediaRecSpec* spec, uint8_t out[kMediaRecSpecBytes]);
