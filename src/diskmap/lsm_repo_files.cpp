// The container-definition file, the matching list and the target-set
// state file of the local snapshot repository.
#include "diskmap/lsm_repo_files.h"

#include <exception>
#include <string>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "diskmap/lsm_file_format.h"
#include "diskmap/lsm_message.h"
#include "host/utf.h"

namespace {

std::string u8(const LsmText& t) { return host::toUtf8(t); }

// Turns a missing name into the placeholder so that the record line still has a token at that
// position. Without it a null source name would shift the snapshot name from value 4 to value 3.
// valueOf undoes this when the line is read back.
LsmText orEmpty(const qsChar* s) {
  return (s != nullptr && s[0] != 0) ? LsmText(s) : LsmText(lsmfmt::kEmptyValue);
}

// A value as read: null for an unset one ("-"), an empty one or one that
// begins with NUL (which would be an empty name the list never frees).
const LsmText* valueOf(const LsmText* t) {
  if (t == nullptr || t->empty() || (*t)[0] == 0 || *t == lsmfmt::kEmptyValue) return nullptr;
  return t;
}

// Goes through valueOf first, so a stored placeholder comes back as a null pointer and not as a
// volume named "-". The result is a separate copy, which lets the chain outlive the records it was
// read from.
qsChar* dupOf(const LsmText* t) {
  t = valueOf(t);
  return t != nullptr ? StrDup(t->c_str()) : nullptr;
}

// Kept as a named object because FindTopic and SearchRecord are given its address.
const LsmText kStateTopicName = lsmfmt::kStateTopic;

}  // namespace

// --- Container definitions ---

int CLsmVtdFile::setDataContainerPrefix(const LsmText& prefix) {
  // getVtdDataContainers uses the length of this prefix to cut the topic names, so it has to be
  // set before that call. While it is unset, the whole topic name is taken as the container id.
  prefix_ = prefix;
  return 0;
}

int CLsmVtdFile::setTargetIdentifier(int identifier) {
  (void)identifier;
  targetKey_ = lsmfmt::kTargetVolumeKey;
  return 0;
}

// Loads the topics that getVtdDataContainers later turns into containers. Failures leave as return
// codes, with exceptions from the reading converted too, so a caller has one way to test for them.
int CLsmVtdFile::read() {
  try {
    // The topics are emptied here so that a later getVtdDataContainers adds nothing, rather than
    // containers left from an earlier read.
    if (name().empty()) {
      ClearTopicList();
      return 0;
    }
    if (!ReadData()) {
      lsmIssueMessage(3, RC_LSM_READ_FAILED, "CLsmVtdFile::read", LSM_MSG_VTD_UNREADABLE,
                      host::toUtf16(name()).c_str());
      return RC_LSM_READ_FAILED;
    }
    return 0;
  } catch (const std::exception& e) {
    lsmIssueMessage(3, RC_LSM_DEFINITION_EXCEPTION, "CLsmVtdFile::read", LSM_MSG_VTD_EXCEPTION, e.what());
    return RC_LSM_DEFINITION_EXCEPTION;
  }
}

// Builds a container per topic in three steps: the id is cut from the topic name, the records with
// the target key are selected, and their LUNs are handed over. With a prefix of three characters,
// the topic "ABC17" gives the container id "17". Containers are appended, so what the list held
// before stays in it.
int CLsmVtdFile::getVtdDataContainers(LsmContainerList* list) {
  const size_t cut = prefix_ ? prefix_->size() : 0;
  for (CLsmTopic& t : topics()) {
    const LsmText* name = t.GetName();
    // A topic name no longer than the prefix carries no container number:
    // it defines no container.
    if (name == nullptr || name->size() <= cut) {
      TRACE(TR_LSM, "getVtdDataContainers(): topic <%s> has no container id, skipped\n",
            name != nullptr ? u8(*name).c_str() : "");
      continue;
    }
    auto dc = std::make_unique<CLunGroup>();
    dc->initialize(name->substr(cut), 2, kClassLunGroup);
    // Selected before anything is added to the list: a topic without targets ends the call while
    // dc is still owned here, so the incomplete container is freed on return.
    std::vector<CIdsRecord> targets = t.SelectRecordsByKey(targetKey_);
    if (targets.empty()) {
      lsmIssueMessage(3, RC_LSM_NO_TARGET_LUN, "getVtdDataContainers", LSM_MSG_VTD_NO_TARGET,
                      dc->getId().c_str(), host::toUtf16(this->name()).c_str());
      return RC_LSM_NO_TARGET_LUN;
    }
    std::vector<CLun> luns;
    for (const CIdsRecord& r : targets) {
      // A record without a target LUN is passed over and does not count as an error. If no record
      // of the topic has one, the container is still added, with an empty LUN list.
      if (r.GetValue(1) == nullptr) continue;
      CLun lun(*r.GetValue(1));
      if (r.GetValue(2) != nullptr) lun.setPairLunID(r.GetValue(2));
      luns.push_back(std::move(lun));
    }
    dc->setLunList(&luns);
    list->push_back(std::move(dc));
  }
  return 0;
}

// --- Matching list ---

int CLsmMatchingList::read() {
  // A failure is traced but raises no message, since the list can be built anew with create.
  // CLsmVtdFile::read does issue one, because this code has no way to write that file.
  if (ReadData()) return 0;
  TRACE(TR_LSM, "Cannot read the repository file %s. The function create should follow.\n", name().c_str());
  return RC_LSM_READ_FAILED;
}

int CLsmMatchingList::getDataContainerIDs(std::vector<LsmText>* ids) {
  for (CLsmTopic& t : topics()) {
    if (t.GetName() != nullptr) ids->push_back(*t.GetName());
  }
  return 0;
}

// Writes one pair as a record that rebuildMatchingList can read back: value 1 is the target, 2 the
// source, 3 the size and 4 the snapshot. The order of these numbers is the file format, so both
// methods must change together.
CIdsRecord* CLsmMatchingList::insertMatchingLunPair(CLsmTopic* topic, CDataContainer* dc,
                                                    const qlnSnapVolumeList_t* node) {
  // Built value by value, so that a name with a blank is one quoted value
  // and the values after it keep their numbers.
  CIdsRecord r(lsmfmt::kTargetVolumeKey, 4);
  // Sizes are kept in the container by target volume name, not in the node. rebuildMatchingList
  // stores them under the same name, so a size read from the file is found again here.
  const LsmText* size = node->tgtVolName != nullptr ? dc->getDcUnitSize(node->tgtVolName) : nullptr;
  // A name the line cannot hold fails the pair rather than be written wrong.
  bool held = r.SetValue(1, orEmpty(node->tgtVolName)) && r.SetValue(2, orEmpty(node->srcVolName)) &&
              r.SetValue(3, size != nullptr && !size->empty() ? *size : LsmText(lsmfmt::kEmptyValue)) &&
              r.SetValue(4, orEmpty(node->snapshotName));
  // r serves to build and quote the text; the record that stays is the one InsertRecord makes in
  // the topic, and that one is returned. If a value was refused, nothing is inserted.
  CIdsRecord* inserted = held ? InsertRecord(topic, r.GetText()) : nullptr;
  if (inserted == nullptr) {
    const char* text =
        "Failed while inserting the matching list of source and target volumes of the data container %s "
        "in the repository file %s.\n";
    TRACE(TR_LSM, text, u8(dc->getId()).c_str(), name().c_str());
    lsmIssueMessage(3, RC_LSM_RECORD_FAILED, "insertMatchingLunPair", LSM_MSG_OP_FAILED, "insertMatchingList()",
                    text, RC_LSM_RECORD_FAILED, __FILE__, __LINE__);
  }
  return inserted;
}

// The returned pointer works as a success flag. An empty chain counts as success and leaves the
// topic without pairs. After a failure the pairs inserted so far remain in the topic, so callers
// report the error and do not go on with the content.
CLsmTopic* CLsmMatchingList::insertMatchingList(CLsmTopic* topic, CDataContainer* dc) {
  for (qlnSnapVolumeList_t* n = dc->getMatchingList(); n != nullptr; n = n->next) {
    if (insertMatchingLunPair(topic, dc, n) == nullptr) return nullptr;
  }
  return topic;
}

// Makes one node per stored pair, in file order, and gives the chain to the caller, who must free
// it with FreeSnapList. It also changes the container, since the unit sizes found on the way are
// set in it.
int CLsmMatchingList::rebuildMatchingList(CLsmTopic* topic, CDataContainer* dc, qlnSnapVolumeList_t** out) {
  *out = nullptr;
  std::vector<CIdsRecord> recs = topic->SelectRecordsByKey(lsmfmt::kTargetVolumeKey);
  if (recs.empty()) {
    TRACE(TR_LSM, "The matching list for dc %s were not found in the file %s, a new list will be initialized.\n",
          u8(dc->getId()).c_str(), name().c_str());
    return 0;
  }
  qlnSnapVolumeList_t* tail = nullptr;
  for (const CIdsRecord& r : recs) {
    // Zeroed memory matters here: the last node's next pointer is null without further work, so
    // the chain is well formed after each step and can be freed if a later allocation fails.
    auto* n = static_cast<qlnSnapVolumeList_t*>(MEM_CALLOC(1, sizeof(qlnSnapVolumeList_t)));
    if (n == nullptr) {
      FreeSnapList(*out, 1);
      *out = nullptr;
      lsmIssueMessage(3, RC_NO_MEMORY, "rebuildMatchingList", LSM_MSG_NO_MEMORY, __FILE__, __LINE__);
      return RC_NO_MEMORY;
    }
    n->tgtVolName = dupOf(r.GetValue(1));
    n->srcVolName = dupOf(r.GetValue(2));
    const LsmText* size = valueOf(r.GetValue(3));
    // The size is stored by target name, so a pair without a target has no place to put it. An
    // unset size is passed on as null.
    if (n->tgtVolName != nullptr) dc->setDcUnitSize(n->tgtVolName, size);
    uint64_t bytes = 0;
    if (size != nullptr) {
      for (char16_t c : *size) {
        // Stops at the first character that is no digit, so "512x" gives 512. The limit keeps the
        // next step within 64 bits: a value up to (UINT64_MAX - 9) / 10 can be multiplied by ten
        // and take a digit up to 9 without wrapping.
        if (c < u'0' || c > u'9' || bytes > (UINT64_MAX - 9) / 10) break;
        bytes = bytes * 10 + (c - u'0');
      }
    }
    // The size is split into two 32-bit halves. 5368709120 bytes, for example, become high 1 and
    // low 1073741824.
    n->volSizeLow = static_cast<uint32_t>(bytes);
    n->volSizeHigh = static_cast<uint32_t>(bytes >> 32);
    n->snapshotName = dupOf(r.GetValue(4));
    if (tail == nullptr) {
      *out = n;
    } else {
      tail->next = n;
    }
    tail = n;
  }
  return 0;
}

// Joins the stored list to a container: the topic is found by the container id, its records are
// made into a chain, and the chain is set. A missing topic is a normal case for a new container
// and returns 0. A topic without pairs sets an empty list.
int CLsmMatchingList::fillDCsMatchingList(CDataContainer* dc) {
  CLsmTopic* topic = FindTopic(&dc->getId());
  if (topic == nullptr) {
    TRACE(TR_LSM, "\tThe matching list for the target data container ID <%s> was not found in the local repository. \n",
          u8(dc->getId()).c_str());
    return 0;
  }
  qlnSnapVolumeList_t* list = nullptr;
  int rc = rebuildMatchingList(topic, dc, &list);
  if (rc != 0) return rc;
  rc = dc->setMatchingList(list);
  // Freed whether or not setMatchingList succeeded, so the container must not depend on these
  // nodes after that call.
  FreeSnapList(list, 1);
  return rc;
}

// Rebuilds the content in memory. If a container fails, the old topics are already gone and the
// new ones are incomplete, so after an error the content must not be written.
int CLsmMatchingList::create(const LsmContainerList& list) {
  ClearRecordList();
  ClearTopicList();
  const LsmText comment = lsmfmt::kMatchingComment;
  for (const auto& dc : list) {
    // Tested before the topic is added, because the id becomes the topic's name and has to be
    // found again by FindTopic after a reread.
    if (!lsmNameStorable(dc->getId())) return RC_LSM_RECORD_FAILED;
    AddTopic(CLsmTopic(dc->getId(), &comment));
    if (insertMatchingList(&topics().back(), dc.get()) == nullptr) return RC_LSM_RECORD_FAILED;
  }
  return 0;
}

// Replaces the pairs of one container and leaves the topics of the others alone. The id is tested
// first, so a refused name changes nothing.
int CLsmMatchingList::update(CDataContainer* dc) {
  if (!lsmNameStorable(dc->getId())) return RC_LSM_RECORD_FAILED;
  CLsmTopic* topic = FindTopic(&dc->getId());
  if (topic != nullptr) {
    // The old pairs go first; otherwise the new ones would be added behind them and the list would
    // grow with each update.
    topic->RemoveRecordsByKey(lsmfmt::kTargetVolumeKey);
    return insertMatchingList(topic, dc) != nullptr ? 0 : RC_LSM_RECORD_FAILED;
  }
  const LsmText comment = lsmfmt::kMatchingComment;
  AddTopic(CLsmTopic(dc->getId(), &comment));
  return insertMatchingList(&topics().back(), dc) != nullptr ? 0 : RC_LSM_RECORD_FAILED;
}

// --- Target-set state ---

int CLsmDcFile::read() {
  // state_ points into the topic list that ReadData fills again. Clearing it first means that no
  // return path leaves it pointing at a topic that no longer exists.
  state_ = nullptr;
  if (!ReadData()) {
    lsmIssueMessage(3, RC_LSM_READ_FAILED, "CLsmDcFile::read", LSM_MSG_STATE_UNREADABLE,
                    host::toUtf16(name()).c_str());
    // What was read before is gone from use: the caller rebuilds.
    ClearTopicList();
    return RC_LSM_READ_FAILED;
  }
  // The other methods reach the records through this pointer, so it has to be found again whenever
  // the topics are replaced, as create and adoptTopicsOf also do.
  state_ = FindTopic(&kStateTopicName);
  if (state_ == nullptr) {
    lsmIssueMessage(3, RC_LSM_RECORD_FAILED, "CLsmDcFile::read", LSM_MSG_STATE_NO_TOPIC,
                    host::toUtf16(name()).c_str());
    return RC_LSM_RECORD_FAILED;
  }
  return 0;
}

// Afterwards the two files share no topics. The state pointer is looked up after the last
// AddTopic, so it refers to this file's own copy and not to a topic of the other file.
int CLsmDcFile::adoptTopicsOf(CLsmFile& other) {
  ClearTopicList();
  for (CLsmTopic& t : other.topics()) AddTopic(t);
  state_ = FindTopic(&kStateTopicName);
  return state_ != nullptr ? 0 : RC_LSM_RECORD_FAILED;
}

int CLsmDcFile::create(const LsmContainerList& list) {
  ClearRecordList();
  ClearTopicList();
  const LsmText comment = lsmfmt::kStateComment;
  AddTopic(CLsmTopic(kStateTopicName, &comment));
  // Must be set before the loop, since insertTargetSetRecord adds to this topic and fails on a
  // null pointer. No further topic is added afterwards, so the pointer keeps referring to the last
  // one.
  state_ = &topics().back();
  for (const auto& dc : list) {
    TRACE(TR_LSM, "DC ID to be inserted = <%s>\n", u8(dc->getId()).c_str());
    if (insertTargetSetRecord(dc.get()) == nullptr) {
      lsmIssueMessage(3, RC_LSM_RECORD_FAILED, "CLsmDcFile::create", LSM_MSG_NO_RECORD, dc->getId().c_str());
      return RC_LSM_RECORD_FAILED;
    }
  }
  return 0;
}

// Starts from a full line of placeholders so that each property number already has a position;
// later updates then replace a value in place. The new record exists in memory until the file is
// written.
CIdsRecord* CLsmDcFile::insertTargetSetRecord(CDataContainer* dc) {
  // An id the file cannot hold would come back as another container.
  if (state_ == nullptr || !lsmNameStorable(dc->getId())) return nullptr;
  LsmText line = lsmfmt::kStateKey;
  for (int i = 0; i < lsmfmt::kPropertyCount; ++i) {
    line += u' ';
    line += lsmfmt::kEmptyValue;
  }
  CIdsRecord* r = InsertRecord(state_, line);
  if (r == nullptr) return nullptr;
  // The result is not tested because the id has already passed lsmNameStorable. Value 1 is what
  // SearchRecord compares when a container is looked up.
  r->SetValue(1, dc->getId());
  // Value 3 is the state that fillDCsProperties reads, so a new container starts in state 0.
  r->SetValue(3, u"0");
  TRACE(TR_LSM, "record inserted = <%s>\n", u8(r->GetText()).c_str());
  return r;
}

// Finds the container's record by its id and sets the given values by number. The pairs are
// applied in order, and those before a refused one stay changed in memory.
int CLsmDcFile::updateM(const LsmText& dcId, const std::vector<std::pair<int, const LsmText*>>& pairs) {
  CIdsRecord* r = state_ != nullptr ? SearchRecord(&kStateTopicName, 1, dcId) : nullptr;
  if (r == nullptr) {
    const char* text = "Failed while updating data container %s, property %d with the value %s\n";
    // Only for the trace: the first pair stands for the whole request, and -1 shows that there was
    // none.
    int first = pairs.empty() ? -1 : pairs.front().first;
    const LsmText* v = pairs.empty() ? nullptr : pairs.front().second;
    TRACE(TR_LSM, text, u8(dcId).c_str(), first, v != nullptr ? u8(*v).c_str() : "");
    lsmIssueMessage(3, RC_LSM_RECORD_FAILED, "CLsmDcFile::updateM", LSM_MSG_OP_FAILED, "SearchRecord()", text, 0,
                    __FILE__, __LINE__);
    return RC_LSM_RECORD_FAILED;
  }
  for (const auto& [id, value] : pairs) {
    // An id of -1 ends the pairs early; anything behind it is ignored.
    if (id == -1) break;
    if (value == nullptr) continue;
    TRACE(TR_LSM, "COMMITING propertyID = <%d> value = <%s>\n", id, u8(*value).c_str());
    if (!r->SetValue(id, *value)) {
      // A value the line cannot hold (a line end, a quote before a blank,
      // ...) would move the values after it: the update fails instead.
      const char* text = "Failed while updating data container %s, property %d: the value %s cannot be stored\n";
      TRACE(TR_LSM, text, u8(dcId).c_str(), id, u8(*value).c_str());
      lsmIssueMessage(3, RC_LSM_RECORD_FAILED, "CLsmDcFile::updateM", LSM_MSG_OP_FAILED, "SetValue()", text, 0,
                      __FILE__, __LINE__);
      return RC_LSM_RECORD_FAILED;
    }
  }
  return 0;
}

// Copies the stored values into the container. A container unknown to the file gets a fresh record
// first and is then filled from it, so both cases take the same path below.
int CLsmDcFile::fillDCsProperties(CDataContainer* dc) {
  CIdsRecord* r = state_ != nullptr ? SearchRecord(&kStateTopicName, 1, dc->getId()) : nullptr;
  if (r == nullptr) {
    TRACE(TR_LSM, "The dcID <%s> was not found in the local repository. A new entry will be initialized\n",
          u8(dc->getId()).c_str());
    r = insertTargetSetRecord(dc);
    if (r == nullptr) {
      lsmIssueMessage(3, RC_LSM_RECORD_FAILED, "fillDCsProperties", LSM_MSG_NO_RECORD, dc->getId().c_str());
      return RC_LSM_RECORD_FAILED;
    }
  }
  // The code is kept until the end, so the unique id and the state are set even when filling the
  // property list failed.
  int rc = dc->fillPropertyList(*r);
  dc->setGlobalUniqueID(valueOf(r->GetValue(2)));
  int state = 0;
  if (const LsmText* v = r->GetValue(3)) {
    for (char16_t c : *v) {
      // Stops at the first character that is no digit, so the placeholder gives state 0. The limit
      // keeps the int from overflowing: the largest result is 100000000 * 10 + 9.
      if (c < u'0' || c > u'9' || state > 100000000) break;
      state = state * 10 + (c - u'0');
    }
  }
  dc->setDcState(state);
  return rc;
}

void CLsmDcFile::getDataContainerIDs(std::vector<LsmText>* ids) {
  if (state_ == nullptr) return;
  for (CIdsRecord& r : state_->records()) {
    const LsmText* key = r.GetKey();
    const LsmText* id = r.GetValue(1);
    // The topic's records also include its opening, closing and comment lines, so the key has to
    // be compared before value 1 can be taken as an id.
    if (key != nullptr && *key == lsmfmt::kStateKey && id != nullptr) ids->push_back(*id);
  }
}

// Removes state records whose container is no longer defined. It does not add records for new
// containers; fillDCsProperties does that. An empty list removes the records of all containers.
int CLsmDcFile::syncVtdAndStateFiles(const LsmContainerList& list) {
  if (state_ == nullptr) return 0;
  auto& recs = state_->records();
  for (auto it = recs.begin(); it != recs.end();) {
    const LsmText* key = it->GetKey();
    // These lines form the topic itself. They carry no container id and would be erased below as
    // unknown.
    if (key != nullptr && (*key == lsmfmt::kTopicOpen || *key == lsmfmt::kTopicClose || *key == lsmfmt::kComment)) {
      ++it;
      continue;
    }
    const LsmText* id = it->GetValue(1);
    bool known = false;
    for (const auto& dc : list) {
      if (id != nullptr && dc->getId() == *id) known = true;
    }
    // erase returns the position after the removed record, so the loop must not step forward
    // again. A record without an id is never known and is dropped as well.
    it = known ? std::next(it) : recs.erase(it);
  }
  return 0;
}
