// The data containers of the local snapshot repository: one per snapshot
// backup kept on this machine, a numbered target set with 38 properties (1
// its id, 2 its global unique id, 3 its state), and its matching list of
// source and target volumes. CSnapShotDC is the kind of a software-snapshot
// repository, CLunGroup of a hardware one, whose target set is a group of
// LUNs (CLun).
//
// Values are wide strings; a stored "-" is an empty property. A container
// belongs to one thread at a time.
#pragma once

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diskmap/lsm_record.h"
#include "snapshot/snap_vol_list.h"

struct HdwObject;  // the hardware snapshot object (not built here)

// Container states (property 3).
enum : int { LSM_DC_AVAILABLE = 0, LSM_DC_IN_USE = 2 };

// Property ids the repository itself gives meaning to.
enum : int { LM_DC_NUMBER = 1, LM_DC_ID = 2, LM_DC_STATE = 3 };

struct LsmProperty {
  int id;
  LsmToken value;  // absent, or the stored text ("-" for an empty one)
};

class CLun {
 public:
  explicit CLun(LsmText id) : id_(std::move(id)) {}
  virtual ~CLun() = default;
  // None (null) leaves the field empty. Always 0.
  int setSize(const LsmText* text);
  int setHostName(const LsmText* text);
  int setPairLunID(const LsmText* text);
  const LsmText& getId() const { return id_; }
  const LsmText* getSize() const { return size_ ? &*size_ : nullptr; }
  const LsmText* getHostName() const { return host_ ? &*host_ : nullptr; }
  const LsmText* getPairLunID() const { return pair_ ? &*pair_ : nullptr; }

 private:
  LsmText id_;
  LsmToken size_, host_, pair_;
};

class CDataContainer {
 public:
  CDataContainer() = default;
  virtual ~CDataContainer();
  CDataContainer(const CDataContainer&) = delete;
  CDataContainer& operator=(const CDataContainer&) = delete;

  // Stores the id, kind and class name. 0.
  virtual int initialize(const LsmText& id, int kind, const LsmText& className);
  // Makes this fresh container a copy of source: id, kind, class name,
  // properties in order, state, global unique id, LUNs, matching list.
  // 0; RC_LSM_NO_SOURCE (message 2072) without a source.
  virtual int copyDataContainer(const CDataContainer* source) = 0;
  // *value: the value of the first entry with the id, null when it is "-"
  // or no entry has the id; the container's own string. 0.
  virtual int getProperty(int id, const LsmText** value) const;
  // The first entry with the id takes value (null or empty: "-"). An
  // unknown id is traced and changes nothing. 0.
  virtual int setProperty(int id, const LsmText* value);
  // setProperty for each pair in order, stopping at the first failure.
  virtual int setPropertyM(const std::vector<std::pair<int, const LsmText*>>& pairs);
  virtual int setGlobalUniqueID(const LsmText* value) { return setProperty(LM_DC_ID, value); }
  // Property 3 as decimal text. 0.
  virtual int setDcState(int state);
  virtual std::vector<CLun>* getLunList() = 0;
  virtual int setLunList(const std::vector<CLun>* luns) = 0;
  // The container's own chain (null when none).
  virtual qlnSnapVolumeList_t* getMatchingList() const { return matching_; }
  // Frees the current chain and keeps a copy of list (null: none). 0 or
  // RC_NO_MEMORY.
  virtual int setMatchingList(qlnSnapVolumeList_t* list);
  virtual int resetMatchingList();
  virtual const LsmText* getDcUnitSize(const LsmText& lunId) const = 0;
  virtual int setDcUnitSize(const LsmText& lunId, const LsmText* size) = 0;
  // Withdraws a copy relationship: nothing to do for either kind. 0.
  virtual int release(HdwObject* hdw) {
    (void)hdw;
    return 0;
  }

  const LsmText& getId() const { return id_; }
  int getKind() const { return kind_; }
  const LsmText& getClassName() const { return className_; }
  std::vector<LsmProperty>& getPropertyList() { return props_; }
  const std::vector<LsmProperty>& getPropertyList() const { return props_; }
  const LsmText* getGlobalUniqueID() const;
  // Property 3 as a decimal integer; -1 when it cannot be read.
  int getDcState() const;
  // The target of the first pair with this source (exactly), or null.
  const qsChar* getTargetMatchingLun(const LsmText& source) const;
  const qsChar* getSourceMatchingLun(const LsmText& target) const;
  // Appends entry i with a copy of value i for every value of the record.
  int fillPropertyList(const CIdsRecord& record);
  // Appends entries 1 to count with no values (a new container).
  void addEmptyProperties(int count);

 protected:
  // The common part of copyDataContainer.
  int copyCommon(const CDataContainer* source);

 private:
  LsmText id_;
  int kind_ = 0;
  LsmText className_;
  std::vector<LsmProperty> props_;
  qlnSnapVolumeList_t* matching_ = nullptr;
};

class CSnapShotDC : public CDataContainer {
 public:
  int copyDataContainer(const CDataContainer* source) override { return copyCommon(source); }
  std::vector<CLun>* getLunList() override { return nullptr; }
  int setLunList(const std::vector<CLun>* luns) override;
  const LsmText* getDcUnitSize(const LsmText& lunId) const override {
    (void)lunId;
    return nullptr;
  }
  int setDcUnitSize(const LsmText& lunId, const LsmText* size) override;
};

class CLunGroup : public CDataContainer {
 public:
  int copyDataContainer(const CDataContainer* source) override;
  std::vector<CLun>* getLunList() override { return luns_ ? &*luns_ : nullptr; }
  // Replaces the LUNs by copies of luns (null: an empty list). 0.
  int setLunList(const std::vector<CLun>* luns) override;
  const LsmText* getDcUnitSize(const LsmText& lunId) const override;
  // 0; RC_LSM_LUN_NOT_IN_CONTAINER when no LUN has the id.
  int setDcUnitSize(const LsmText& lunId, const LsmText* size) override;

 private:
  std::optional<std::vector<CLun>> luns_;
};

inline constexpr char16_t kClassSnapShotDC[] = u"CSnapShotDC";
inline constexpr char16_t kClassLunGroup[] = u"CLunGroup";

// The repository's list of containers, in order, owned.
using LsmContainerList = std::list<std::unique_ptr<CDataContainer>>;

// A new empty container of the kind the class name names ("CLunGroup" or
// any other: CSnapShotDC).
std::unique_ptr<CDataContainer> lsmNewContainer(const LsmText& className);
