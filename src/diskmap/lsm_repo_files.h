// The three files of the local snapshot repository, all topic files
// (diskmap/lsm_file.h, the grammar in diskmap/lsm_file_format.h):
//  - CLsmVtdFile, the container-definition file of a hardware repository:
//    one topic per container (prefix + id) with "TARGET_VOLUME" records
//    (target LUN, partner LUN); only read;
//  - CLsmMatchingList, "MatchingList": one topic per container, named by
//    its id, one "TARGET_VOLUME" record per source and target pair;
//  - CLsmDcFile, "TargetSetsState": one topic "TARGET_SETS_STATE" with a
//    "TARGET_SET:" record of 38 values per container (its properties).
// Nothing is written here but by CLsmFile::WriteData, which the
// repository's commit calls. No locking: the repository lock is held.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "diskmap/lsm_container.h"
#include "diskmap/lsm_file.h"

class CLsmVtdFile : public CLsmFile {
 public:
  // An empty name: a repository without hardware snapshots (reads empty).
  explicit CLsmVtdFile(std::string name) : CLsmFile(std::move(name)) {}
  int setDataContainerPrefix(const LsmText& prefix);
  // Sets the target key "TARGET_VOLUME" (the identifier is not used).
  int setTargetIdentifier(int identifier);
  // 0; RC_LSM_READ_FAILED (message 2066) when a named file cannot be read;
  // RC_LSM_DEFINITION_EXCEPTION (2067) when reading raised an exception.
  int read();
  // Appends one CLunGroup per topic. 0; RC_LSM_NO_TARGET_LUN (2068) at a
  // topic without target records (the containers before it stay).
  int getVtdDataContainers(LsmContainerList* list);

 private:
  LsmToken prefix_;
  LsmText targetKey_ = u"TARGET_VOLUME";
};

class CLsmMatchingList : public CLsmFile {
 public:
  explicit CLsmMatchingList(std::string name) : CLsmFile(std::move(name)) {}
  // 0, or RC_LSM_READ_FAILED (traced) with the topics as they were.
  int read();
  // Appends the topics' names in order. 0.
  int getDataContainerIDs(std::vector<LsmText>* ids);
  // One pair record in topic: target, source, the container's unit size
  // for the target, snapshot; "-" for what is missing. Null on failure.
  CIdsRecord* insertMatchingLunPair(CLsmTopic* topic, CDataContainer* dc, const qlnSnapVolumeList_t* node);
  CLsmTopic* insertMatchingList(CLsmTopic* topic, CDataContainer* dc);
  // The pairs of topic as a new chain in *out (null when none). 0.
  int rebuildMatchingList(CLsmTopic* topic, CDataContainer* dc, qlnSnapVolumeList_t** out);
  // Gives the container the pairs stored for it (none stored: unchanged).
  int fillDCsMatchingList(CDataContainer* dc);
  int lsmFile2MatchingList(CDataContainer* dc) { return fillDCsMatchingList(dc); }
  // The content replaced by one new topic per container. 0 or
  // RC_LSM_RECORD_FAILED.
  int create(const LsmContainerList& list);
  // The container's topic given its current pairs (made when missing).
  int update(CDataContainer* dc);
};

class CLsmDcFile : public CLsmFile {
 public:
  explicit CLsmDcFile(std::string name) : CLsmFile(std::move(name)) {}
  // 0; RC_LSM_READ_FAILED (2069, traced) when the file cannot be read;
  // RC_LSM_RECORD_FAILED (2070) without the state topic.
  int read();
  // The content replaced by a state topic with one new record per
  // container. 0 or RC_LSM_RECORD_FAILED (2071).
  int create(const LsmContainerList& list);
  // A new record: the id, "-", "0" and 35 "-". Null when none can be made.
  CIdsRecord* insertTargetSetRecord(CDataContainer* dc);
  // Sets values of the container's record (a null value leaves one as it
  // is). 0, or RC_LSM_RECORD_FAILED (2072) when it has no record or a value
  // cannot be stored in a line.
  int updateM(const LsmText& dcId, const std::vector<std::pair<int, const LsmText*>>& pairs);
  int update(const LsmText& dcId, int propertyId, const LsmText* value) {
    return updateM(dcId, {{propertyId, value}});
  }
  // The container's properties, global unique id and state from its record
  // (a new record made when it has none).
  int fillDCsProperties(CDataContainer* dc);
  // Drops the records of containers not in the list. 0.
  int syncVtdAndStateFiles(const LsmContainerList& list);
  // The container ids of the state records, in file order.
  void getDataContainerIDs(std::vector<LsmText>* ids);
  bool hasStateTopic() const { return state_ != nullptr; }
  // Takes copies of other's topics as this file's content (a saved copy
  // read in its place). 0, or RC_LSM_RECORD_FAILED without the state topic.
  int adoptTopicsOf(CLsmFile& other);

 private:
  CLsmTopic* state_ = nullptr;
};
