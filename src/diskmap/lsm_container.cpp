// Data containers, LUN groups and LUNs.
#include "diskmap/lsm_container.h"

#include <string>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "diskmap/lsm_file_format.h"
#include "diskmap/lsm_message.h"
#include "host/utf.h"

namespace {

// Keeps one repository container in memory: a list of numbered properties, a chain of source and
// target volume pairs and, for a LUN group, its LUNs. A new container has no entries;
// fillPropertyList or addEmptyProperties must add them first, because setProperty, and with it the
// state and id setters, only overwrites entries that exist. Empty text is stored as the marker
// value and read back as null, just like an entry without a value. The chain belongs to the
// container, which copies what it is given and frees it on replacement or destruction.
LsmToken tokenOf(const LsmText* text) {
  if (text == nullptr) return std::nullopt;
  return *text;
}

std::string u8(const LsmText* t) { return t != nullptr ? host::toUtf8(*t) : std::string(); }

// Null and empty count alike as unset, so a pair that lacks a name is never matched, not even by
// an empty search text.
bool isSet(const qsChar* s) { return s != nullptr && s[0] != 0; }

}  // namespace

// Unlike a container property, an empty text is kept as it is here and not turned into the marker.
int CLun::setSize(const LsmText* text) {
  size_ = tokenOf(text);
  return 0;
}
int CLun::setHostName(const LsmText* text) {
  host_ = tokenOf(text);
  return 0;
}
int CLun::setPairLunID(const LsmText* text) {
  pair_ = tokenOf(text);
  TRACE(TR_LSM, "m_pairLunID=<%s>\n", u8(text).c_str());
  return 0;
}

CDataContainer::~CDataContainer() { FreeSnapList(matching_, 1); }

int CDataContainer::initialize(const LsmText& id, int kind, const LsmText& className) {
  id_ = id;
  kind_ = kind;
  className_ = className;
  TRACE(TR_LSM, "DC ID = <%s>\n", host::toUtf8(id).c_str());
  return 0;
}

int CDataContainer::getProperty(int id, const LsmText** value) const {
  *value = nullptr;
  for (const LsmProperty& p : props_) {
    if (p.id != id) continue;
    // The result points into the property list, so it holds only until that property is set again
    // or the list changes.
    if (p.value && *p.value != lsmfmt::kEmptyValue) *value = &*p.value;
    TRACE(TR_LSM, "DC propertyID=<%d>, Value=<%s>\n", id, u8(*value).c_str());
    break;
  }
  return 0;
}

int CDataContainer::setProperty(int id, const LsmText* value) {
  // The text is copied before any entry is touched, so value may point at a property of this same
  // container.
  LsmText v = (value == nullptr || value->empty()) ? LsmText(lsmfmt::kEmptyValue) : *value;
  TRACE(TR_LSM, "updating field=<%d> value=<%s>\n", id, host::toUtf8(v).c_str());
  for (LsmProperty& p : props_) {
    if (p.id == id) {
      p.value = std::move(v);
      return 0;
    }
  }
  TRACE(TR_LSM, "%s(): failed to update the property\n", "setProperty");
  return 0;
}

int CDataContainer::setPropertyM(const std::vector<std::pair<int, const LsmText*>>& pairs) {
  for (const auto& [id, value] : pairs) {
    // An id of -1 ends the list early; the pairs after it are not applied.
    if (id == -1) break;
    int rc = setProperty(id, value);
    if (rc != 0) return rc;
  }
  return 0;
}

int CDataContainer::setDcState(int state) {
  LsmText v = host::toUtf16(std::to_string(state));
  setProperty(LM_DC_STATE, &v);
  return 0;
}

const LsmText* CDataContainer::getGlobalUniqueID() const {
  const LsmText* v = nullptr;
  getProperty(LM_DC_ID, &v);
  return v;
}

// Reads an optional sign and then digits up to the first other character: "+2" gives 2 and "12x"
// gives 12. A stored "-1" cannot be told from an unreadable state.
int CDataContainer::getDcState() const {
  const LsmText* v = nullptr;
  getProperty(LM_DC_STATE, &v);
  if (v == nullptr || v->empty()) return -1;
  int state = 0;
  bool negative = false;
  size_t i = 0;
  if ((*v)[0] == u'-' || (*v)[0] == u'+') {
    negative = (*v)[0] == u'-';
    i = 1;
  }
  if (i >= v->size() || (*v)[i] < u'0' || (*v)[i] > u'9') return -1;
  // The bound is tested before each step, so the largest result is 99999999 * 10 + 9 = 999999999,
  // which fits an int. Further digits are ignored: "12345678901" gives 123456789.
  for (; i < v->size() && (*v)[i] >= u'0' && (*v)[i] <= u'9' && state < 100000000; ++i) {
    state = state * 10 + ((*v)[i] - u'0');
  }
  return negative ? -state : state;
}

int CDataContainer::setMatchingList(qlnSnapVolumeList_t* list) {
  // The old chain goes before the new one is copied, so list must not be this container's own
  // chain.
  FreeSnapList(matching_, 1);
  matching_ = nullptr;
  if (list == nullptr) return 0;
  int rc = CopySnapList(list, &matching_, 0);
  if (rc != 0) {
    // After a failed copy the container has no chain at all; the old one is already freed.
    matching_ = nullptr;
    lsmIssueMessage(3, RC_NO_MEMORY, "setMatchingList", LSM_MSG_NO_MEMORY, __FILE__, __LINE__);
    return RC_NO_MEMORY;
  }
  for (qlnSnapVolumeList_t* n = matching_; n != nullptr; n = n->next) {
    TRACEW(TR_LSM, u"Matching pair src: <%s> tgt: <%s> size: <%s> snap:<%s>\n",
           n->srcVolName ? n->srcVolName : u"", n->tgtVolName ? n->tgtVolName : u"", u"",
           n->snapshotName ? n->snapshotName : u"");
  }
  return 0;
}

int CDataContainer::resetMatchingList() {
  FreeSnapList(matching_, 1);
  matching_ = nullptr;
  return 0;
}

// The name returned lives in the chain and is valid until the chain is replaced or reset. Null can
// also mean that the pair was found but has no target name.
const qsChar* CDataContainer::getTargetMatchingLun(const LsmText& source) const {
  for (qlnSnapVolumeList_t* n = matching_; n != nullptr; n = n->next) {
    if (isSet(n->srcVolName) && source == n->srcVolName) return n->tgtVolName;
  }
  return nullptr;
}

const qsChar* CDataContainer::getSourceMatchingLun(const LsmText& target) const {
  for (qlnSnapVolumeList_t* n = matching_; n != nullptr; n = n->next) {
    if (isSet(n->tgtVolName) && target == n->tgtVolName) return n->srcVolName;
  }
  return nullptr;
}

// Appends without clearing. On a container that already has entries the new ones would stay
// hidden, since getProperty and setProperty stop at the first entry with an id.
int CDataContainer::fillPropertyList(const CIdsRecord& record) {
  for (int i = 1; i <= record.GetValueCount(); ++i) props_.push_back({i, tokenOf(record.GetValue(i))});
  return 0;
}

void CDataContainer::addEmptyProperties(int count) {
  for (int i = 1; i <= count; ++i) props_.push_back({i, std::nullopt});
}

int CDataContainer::copyCommon(const CDataContainer* source) {
  if (source == nullptr) {
    lsmIssueMessage(3, RC_LSM_NO_SOURCE, "copyDataContainer", LSM_MSG_OP_FAILED, "copyDataContainer()",
                    "Data container could not be copied due to missing arguments\n", 0, __FILE__, __LINE__);
    return RC_LSM_NO_SOURCE;
  }
  initialize(source->id_, source->kind_, source->className_);
  TRACE(TR_LSM, "numbersOfItems=<%d>\n", static_cast<int>(source->props_.size()));
  // Must come before the state and id are set: it brings the entries those setters look for.
  props_ = source->props_;
  // An unreadable state keeps the text just copied instead of becoming "-1"; a readable one is
  // rewritten in plain form, so "+2" becomes "2".
  if (source->getDcState() != -1) setDcState(source->getDcState());
  setGlobalUniqueID(source->getGlobalUniqueID());
  return setMatchingList(source->matching_);
}

// This kind holds no LUNs, so both this and setDcUnitSize refuse with the wrong-kind code and
// change nothing.
int CSnapShotDC::setLunList(const std::vector<CLun>* luns) {
  (void)luns;
  return RC_LSM_WRONG_KIND;
}

int CSnapShotDC::setDcUnitSize(const LsmText& lunId, const LsmText* size) {
  (void)lunId;
  (void)size;
  return RC_LSM_WRONG_KIND;
}

int CLunGroup::copyDataContainer(const CDataContainer* source) {
  // Without a source copyCommon issues the message and gives the code, before anything here is
  // dereferenced.
  if (source == nullptr) return copyCommon(source);
  CDataContainer* src = const_cast<CDataContainer*>(source);
  // The LUNs before the matching list, as the list's unit sizes live in them.
  int rc = setLunList(src->getLunList());
  if (rc != 0) return rc;
  return copyCommon(source);
}

int CLunGroup::setLunList(const std::vector<CLun>* luns) {
  // The old LUNs are destroyed before luns is read, so luns must not be this group's own list.
  // From here on getLunList answers a list, if an empty one, where a fresh group answers null.
  luns_.emplace();
  if (luns == nullptr) return 0;
  for (const CLun& l : *luns) {
    TRACE(TR_LSM, "LUN-ID=<%s>\n", host::toUtf8(l.getId()).c_str());
    CLun copy(l.getId());
    copy.setHostName(l.getHostName());
    copy.setSize(l.getSize());
    copy.setPairLunID(l.getPairLunID());
    luns_->push_back(std::move(copy));
  }
  return 0;
}

// Null has three causes: no LUN list yet, no LUN with that id, or a LUN whose size is not set.
const LsmText* CLunGroup::getDcUnitSize(const LsmText& lunId) const {
  if (!luns_) return nullptr;
  for (const CLun& l : *luns_) {
    if (l.getId() == lunId) return l.getSize();
  }
  return nullptr;
}

int CLunGroup::setDcUnitSize(const LsmText& lunId, const LsmText* size) {
  if (luns_) {
    for (CLun& l : *luns_) {
      if (l.getId() == lunId) {
        l.setSize(size);
        return 0;
      }
    }
  }
  TRACE(TR_LSM, "The volume <%s> was not found in the list of LUNs for the target data container <%s>.\n",
        host::toUtf8(lunId).c_str(), host::toUtf8(getId()).c_str());
  return RC_LSM_LUN_NOT_IN_CONTAINER;
}

// The name only selects the type. The container does not record it, nor has it any properties,
// until the caller initializes and fills it.
std::unique_ptr<CDataContainer> lsmNewContainer(const LsmText& className) {
  if (className == kClassLunGroup) return std::make_unique<CLunGroup>();
  return std::make_unique<CSnapShotDC>();
}
