// DcgTransferEstimate: how long an operation will take. cgEstimate walks
// the selection of an operation's tree, counts the selected objects and
// adds their sizes, and turns the totals into a duration from the rates
// that earlier operations measured. After every operation that ended
// without an error, cgStoreEstimateFromStatus folds its measured rates
// into the stored ones.
//
// The rates live in the GUI's settings file ("qel.ini"), four keys behind
// the session's server address: "<server>.transferRate" (KB/s over the
// network; none: no estimate), "<server>.readWriteRate" (KB/s of the disk;
// 1024), "<server>.dataBaseTime" (seconds per object; 0.03) and
// "<server>.compressionRatio" (percent saved; 0). A stored rate moves
// halfway to each new measurement.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/string/qschar.h"

class DcgBaseTree;
struct DcgTreeLink;
class DccStatusBlock;
class TextProfile;

// Where the rates are kept and what the estimate depends on.
struct DcgEstimateSettings {
  TextProfile* profile = nullptr;  // the settings file; none: no estimate, nothing stored
  std::u16string prefix;           // the keys' prefix: the session's string attribute 9
  bool compression = false;        // the COMPRESSION option
};
// The running GUI's: its settings file, the session's server address and
// options.
DcgEstimateSettings cgEstimateSettingsOfApp();

class DcgTransferEstimate {
 public:
  // Called as (objects, bytes low half, bytes high half, data, system
  // state met); non-zero stops the walk and is cgEstimate's answer.
  using CountFn = int (*)(int32_t count, uint32_t bytesLo, uint32_t bytesHi, intptr_t data,
                          int32_t systemState);

  DcgTransferEstimate(DcgBaseTree* tree, DcgEstimateSettings settings);
  ~DcgTransferEstimate() = default;

  // 0 with "hh:mm:ss" in text (at least 9 characters); -1 when no
  // estimate can be made (a delete, no settings file, no transfer rate);
  // or the callback's non-zero answer.
  int cgEstimate(qsChar* text, CountFn callback, intptr_t data);
  // Stores the rates of a finished operation. 0; the length of the block's
  // error text, storing nothing, when it has one.
  int cgStoreEstimateFromStatus(const DccStatusBlock* block);
  // The store itself; times in microseconds, percent -999 or less for no
  // compression figure.
  void cgStoreEstimateData(int32_t objectsSent, int32_t objectsProcessed, uint32_t bytesLo,
                           uint32_t bytesHi, double elapsed, double transfer, int32_t compressPercent);
  // Removes the four keys of the current server.
  void cgClearEstimateData();

  int32_t selectedCount() const { return count_; }
  uint64_t selectedBytes() const { return bytes_; }
  int32_t systemState() const { return systemState_; }

  // The walk's steps.
  int cgCountSelected(DcgTreeLink* node);
  int cgAddObject(DcgTreeLink* node);
  int cgCountSystemObjects(DcgTreeLink* node);
  int cgCountSystemState(DcgTreeLink* node);

 private:
  int countParts(DcgTreeLink* node, int excludedKind);
  bool passesKindTest(DcgTreeLink* node);
  std::u16string key(const char16_t* suffix) const;

  DcgBaseTree* tree_;
  DcgEstimateSettings settings_;
  int32_t count_ = 0;
  uint64_t bytes_ = 0;
  int32_t systemState_ = 0;
  CountFn callback_ = nullptr;
  intptr_t data_ = 0;
};
