/*
 * Counts the ticked objects of a tree and their bytes, and turns the totals into a time with rates
 * read from a profile. After an operation the measured figures are averaged into the same profile
 * entries, so later estimates draw on earlier runs. Entries are keyed by the settings' prefix,
 * which for the application is the server address of its session. cgEstimate clears the totals and
 * sets the callback before the walk; a nonzero callback answer travels up through the recursion
 * and ends the estimate.
 */
#include "gui/controllers/transfer_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/num_text.h"
#include "common/util/profile.h"
#include "fileio/attrib/attrib.h"
#include "gui/controllers/base_tree.h"
#include "gui/shell/app_state.h"
#include "gui/shell/gui_messages.h"
#include "gui/shell/gui_pointers.h"
#include "gui/shell/gui_util.h"
#include "gui/shell/qel_application.h"
#include "operation/progress/status_block.h"
#include "options/opt_struct.h"
#include "session/core/sess.h"

namespace {

// The labels of the system-state node (systems of version 5.2 on, which is
// what this client reports).
constexpr unsigned kMsgSystemStateLabel = 13031;

constexpr const char16_t* kTransferRate = u".transferRate";
constexpr const char16_t* kReadWriteRate = u".readWriteRate";
constexpr const char16_t* kDataBaseTime = u".dataBaseTime";
constexpr const char16_t* kCompressionRatio = u".compressionRatio";

constexpr int32_t kDefaultReadWriteRate = 1024;
// Seconds per object: 100 objects add 3 seconds.
constexpr double kDefaultDataBaseTime = 0.03;
// Percents below this say that the operation has no compression figure.
constexpr int32_t kNoCompressionFigure = -998;

bool isObjectKind(int kind) { return kind == 2 || kind == 3 || kind == 22; }

}  // namespace

// Each setting is taken on its own, so a missing application object, state or session leaves just
// its part at the default. Without a profile cgEstimate still counts but gives no time.
DcgEstimateSettings cgEstimateSettingsOfApp() {
  DcgEstimateSettings s;
  GuiPointers& p = guiPointers();
  if (p.app != nullptr) s.profile = p.app->settings();
  Sess* sess = p.appState != nullptr ? p.appState->getSession() : nullptr;
  if (sess != nullptr) {
    if (const qsChar* address = sessGetString(sess, sessAttrId::commAddress)) s.prefix = address;
    if (optStruct* opt = sessGetOptions(sess)) s.compression = opt->v.compression != 0;
  }
  return s;
}

DcgTransferEstimate::DcgTransferEstimate(DcgBaseTree* tree, DcgEstimateSettings settings)
    : tree_(tree), settings_(std::move(settings)) {}

std::u16string DcgTransferEstimate::key(const char16_t* suffix) const { return settings_.prefix + suffix; }

// Fails only a node without a record, or an object kind whose attribute type has no kind bits set.
// An object without attributes passes.
bool DcgTransferEstimate::passesKindTest(DcgTreeLink* node) {
  DcgNodeRecord* r = tree_->cgGetNodeData(node);
  if (r == nullptr) return false;
  if (isObjectKind(r->kind) && r->attrib != nullptr && (r->attrib->type & ATTRIB_KIND_MASK) == 0) return false;
  return true;
}

// An object without an attribute record counts but adds no bytes. The callback gets the byte total
// as low and high halves.
int DcgTransferEstimate::cgAddObject(DcgTreeLink* node) {
  DcgNodeRecord* r = tree_->cgGetNodeData(node);
  if (r == nullptr || !isObjectKind(r->kind)) return 0;
  ++count_;
  if (r->attrib != nullptr) bytes_ += r->attrib->fileSize;
  if (callback_ == nullptr) return 0;
  return callback_(count_, static_cast<uint32_t>(bytes_), static_cast<uint32_t>(bytes_ >> 32), data_, systemState_);
}

// Covers a list of siblings and recurses into their container children. State 0 skips a node with
// all below it; only state 3 counts a node itself, and other states are just walked through.
int DcgTransferEstimate::cgCountSelected(DcgTreeLink* first) {
  const std::u16string systemState = guiGetMessage(kMsgSystemStateLabel);
  for (DcgTreeLink* n = first; n != nullptr; n = tree_->cgGetNextSibling(n)) {
    int state = tree_->cgGetSelection(n);
    if (state == 0) continue;
    const qsChar* label = tree_->cgGetNodeLabel(n);
    // The system-state node is known by its label, not its kind. The test for an empty message
    // keeps an unlabelled node from matching.
    if (!systemState.empty() && label != nullptr && systemState == label && tree_->cgIsSecondFlag(n) != 0 &&
        passesKindTest(n)) {
      systemState_ = 1;
      int rc = cgCountSystemState(n);
      if (rc != 0) return rc;
      rc = cgCountSelected(tree_->cgGetFirstChild(n));
      if (rc != 0) return rc;
      continue;
    }
    // A node whose second flag is off is not counted, but its children are still walked.
    if (state == 3 && tree_->cgIsSecondFlag(n) != 0 && passesKindTest(n)) {
      int rc = cgAddObject(n);
      if (rc != 0) return rc;
    }
    // Children must be loaded before either list is read, so an estimate can read directories the
    // user has not opened.
    if (tree_->cgIsChildrenLoaded(n) == 0) tree_->cgLoadChildren(n, 1, 0);
    // Leaf children have a list of their own and are counted here; container children follow in
    // the recursion below.
    for (DcgTreeLink* f = tree_->cgGetFirstLeafChild(n); f != nullptr; f = tree_->cgGetNextSibling(f)) {
      if (tree_->cgGetSelection(f) != 3 || tree_->cgIsSecondFlag(f) == 0 || !passesKindTest(f)) continue;
      int rc = cgAddObject(f);
      if (rc != 0) return rc;
    }
    int rc = cgCountSelected(tree_->cgGetFirstChild(n));
    if (rc != 0) return rc;
  }
  return 0;
}

// Raises only the object count. Bytes stay as they are and the callback is not called for each
// object; the callers report once after the walk.
int DcgTransferEstimate::countParts(DcgTreeLink* first, int excludedKind) {
  (void)excludedKind;  // only systems before version 5 count the node itself
  for (DcgTreeLink* n = first; n != nullptr; n = tree_->cgGetNextSibling(n)) {
    int state = tree_->cgGetSelection(n);
    if (state < 1 || state > 3) continue;
    if (tree_->cgIsChildrenLoaded(n) == 0) tree_->cgLoadChildren(n, 1, 0);
    for (DcgTreeLink* f = tree_->cgGetFirstLeafChild(n); f != nullptr; f = tree_->cgGetNextSibling(f))
      if (tree_->cgGetSelection(f) == 3 && tree_->cgIsSecondFlag(f) != 0 && passesKindTest(f)) ++count_;
    countParts(tree_->cgGetFirstChild(n), excludedKind);
  }
  return 0;
}

// The callback gets the running totals of the whole estimate, not those of this node.
int DcgTransferEstimate::cgCountSystemObjects(DcgTreeLink* node) {
  countParts(node, 13);
  return callback_ != nullptr ? callback_(count_, static_cast<uint32_t>(bytes_),
                                          static_cast<uint32_t>(bytes_ >> 32), data_, systemState_)
                              : 0;
}

int DcgTransferEstimate::cgCountSystemState(DcgTreeLink* node) {
  countParts(node, 39);
  return callback_ != nullptr ? callback_(count_, static_cast<uint32_t>(bytes_),
                                          static_cast<uint32_t>(bytes_ >> 32), data_, systemState_)
                              : 0;
}

// Answers 0 with the time in text, the callback's nonzero code when it stopped the walk, or -1
// when no time can be given. The text is emptied first, so it stays empty unless the answer is 0.
int DcgTransferEstimate::cgEstimate(qsChar* text, CountFn callback, intptr_t data) {
  count_ = 0;
  bytes_ = 0;
  callback_ = callback;
  data_ = data;
  if (text != nullptr) text[0] = 0;
  if (tree_ == nullptr) return -1;
  int rc = cgCountSelected(tree_->cgGetRoot());
  if (rc != 0) return rc;
  int funcType = tree_->cgGetFuncType();
  TextProfile* profile = settings_.profile;
  // Tested after the walk, so the callback has had the totals even where no time is worked out.
  if (funcType == CG_FUNC_ARCHIVE_DELETE || funcType == CG_FUNC_BACKUP_DELETE || profile == nullptr) return -1;

  int32_t transferRate = 0, readRate = kDefaultReadWriteRate, percent = 0;
  double dbTime = kDefaultDataBaseTime;
  profile->getInt(key(kTransferRate).c_str(), &transferRate);
  profile->getInt(key(kReadWriteRate).c_str(), &readRate);
  profile->getDouble(key(kDataBaseTime).c_str(), &dbTime);
  profile->getInt(key(kCompressionRatio).c_str(), &percent);
  if (!settings_.compression) percent = 0;
  if (transferRate <= 0) return -1;

  uint64_t kb = bytes_ >> 10;
  TRACE(TR_TXN, "(calc) totalKB:        %d\n", static_cast<int>(kb));
  TRACE(TR_TXN, "(calc) totalSelected:  %d\n", count_);
  TRACE(TR_TXN, "(calc) transRate:      %d\n", transferRate);
  TRACE(TR_TXN, "(calc) readRate:       %d\n", readRate);
  TRACE(TR_TXN, "(calc) dbTime:         %g\n", dbTime);
  // Example: 10240 kB at 2048 kB/s take 5 s, reading at 1024 kB/s adds 10 s and 100 objects at
  // 0.03 s add 3 s, 18 s in all. A compression of 50 percent makes that 00:00:09.
  uint64_t seconds = kb / static_cast<uint64_t>(transferRate);
  // The stored rate can be 0, as cgStoreEstimateData writes 0 when a first run's reading time
  // rounds to no seconds.
  if (readRate > 0) seconds += kb / static_cast<uint64_t>(readRate);
  double perObjects = count_ * dbTime;
  if (perObjects > 0) seconds += static_cast<uint64_t>(perObjects);
  // Scales the whole sum, not just the transfer. A negative percent lengthens the time, and one
  // above 100 gives 0.
  if (percent != 0) seconds = static_cast<uint64_t>(std::max(0, 100 - percent)) * seconds / 100;

  char out[32];
  std::snprintf(out, sizeof out, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds % 3600 / 60), static_cast<int>(seconds % 60));
  if (text != nullptr) StrCpy(text, out);
  return 0;
}

int DcgTransferEstimate::cgStoreEstimateFromStatus(const DccStatusBlock* block) {
  if (block == nullptr) return 0;
  size_t errorChars = StrLen(block->displayText1);
  // A block with text in displayText1 stores nothing. The answer is then the length of that text,
  // not a return code.
  if (errorChars != 0) return static_cast<int>(errorChars);
  cgStoreEstimateData(block->done, block->inspected, static_cast<uint32_t>(block->bytesTransferred),
                      static_cast<uint32_t>(block->bytesTransferred >> 32), block->activeElapsed,
                      block->transferTime, block->compressionPercent);
  return 0;
}

// Both times are in microseconds; the stored database time is in seconds.
void DcgTransferEstimate::cgStoreEstimateData(int32_t objectsSent, int32_t objectsProcessed, uint32_t bytesLo,
                                              uint32_t bytesHi, double elapsed, double transfer,
                                              int32_t compressPercent) {
  uint64_t bytes = (static_cast<uint64_t>(bytesHi) << 32) | bytesLo;
  TextProfile* profile = settings_.profile;
  // A run that moved no bytes leaves the stored figures alone.
  if (bytes == 0 || profile == nullptr) return;
  uint64_t kb = bytes >> 10;
  auto rate = static_cast<uint32_t>(std::lround(numThroughputKBps(bytes, transfer)));
  uint64_t averageKb = objectsSent > 0 ? kb / static_cast<uint64_t>(objectsSent) : 0;

  int32_t stored = 0;
  if (rate != 0) {
    const std::u16string k = key(kTransferRate);
    // A first figure is stored as measured; later ones are averaged with the stored one, so the
    // newest run weighs half: 1000 stored and 3000 measured give 2000.
    if (profile->getInt(k.c_str(), &stored) != 0) rate = (rate + static_cast<uint32_t>(stored)) >> 1;
    profile->setInt(k.c_str(), static_cast<int32_t>(rate));
  }

  // Splits the time outside the transfer by average object size. At 256 kB a quarter goes to
  // reading, so 40 s give 10 s of reading and 30 s of database time. The cap leaves the database
  // at least 5 percent for large objects.
  double share = std::min(0.95, static_cast<double>(averageKb) / 1024.0);
  // A transfer longer than the whole (clocks of two threads) leaves no time
  // for reading or for the database rather than a negative one.
  double overTime = std::max(0.0, elapsed - transfer);
  double readTime = overTime * share;
  auto readSeconds = static_cast<uint64_t>(std::llround(readTime / 1e6));
  // Reading time is rounded to whole seconds, and the test avoids a division by zero.
  auto readRate = static_cast<uint32_t>(readSeconds != 0 ? kb / readSeconds : 0);
  {
    const std::u16string k = key(kReadWriteRate);
    if (profile->getInt(k.c_str(), &stored) != 0) readRate = (readRate + static_cast<uint32_t>(stored)) >> 1;
    profile->setInt(k.c_str(), static_cast<int32_t>(readRate));
  }

  // Keeps the division below defined when no object was processed.
  if (objectsProcessed == 0) objectsProcessed = 1;
  // With 30 s left over and 1000 objects processed this is 0.03 s for each.
  double dbTime = (overTime - readTime) / (objectsProcessed * 1e6);
  {
    const std::u16string k = key(kDataBaseTime);
    double storedTime = 0;
    if (profile->getDouble(k.c_str(), &storedTime) != 0) dbTime = (dbTime + storedTime) / 2;
    profile->setDouble(k.c_str(), dbTime);
  }
  TRACE(TR_TXN, "(store) averageKB: %d kB\n", static_cast<int>(averageKb));
  TRACE(TR_TXN, "(store) transRate: %d kB/s\n", static_cast<int>(rate));
  TRACE(TR_TXN, "(store) avgKBdivByOneMB: %g\n", share);
  TRACE(TR_TXN, "(store) overTime: %g\n", overTime);
  TRACE(TR_TXN, "(store) readTime: %g\n", readTime);
  TRACE(TR_TXN, "(store) readRate: %d kB/s\n", static_cast<int>(readRate));
  TRACE(TR_TXN, "(store) dbTime: %g s\n", dbTime);
  TRACE(TR_TXN, "(store) compRatio: %d\n", compressPercent);

  // Without a figure the stored ratio stays. Otherwise 40 stored and 21 new give 30, as the half
  // is cut off.
  if (compressPercent >= kNoCompressionFigure) {
    const std::u16string k = key(kCompressionRatio);
    int32_t percent = compressPercent;
    if (profile->getInt(k.c_str(), &stored) != 0) percent = (percent + stored) / 2;
    profile->setInt(k.c_str(), percent);
  }
}

// Removes the four entries under this prefix only, so figures kept for other addresses stay.
void DcgTransferEstimate::cgClearEstimateData() {
  if (settings_.profile == nullptr) return;
  for (const char16_t* suffix : {kTransferRate, kReadWriteRate, kDataBaseTime, kCompressionRatio})
    settings_.profile->remove(key(suffix).c_str());
}
