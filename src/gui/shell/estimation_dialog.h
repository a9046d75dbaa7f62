// The estimation dialog (template 3000): how long the transfer of an
// operation window's selection would take. It counts the selection through
// the transfer estimate (DcgTransferEstimate), showing the count and the
// bytes every ten objects while the GUI stays responsive, then the
// estimated time, or "Unknown" (message 15662) when no stored statistics
// exist, the count was stopped or the estimate failed. Stop ends the count
// (the count reached stays shown) and then closes the dialog; the reset
// button removes the stored statistics of the current server.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "gui/controllers/transfer_estimate.h"
#include "gui/shell/dialog_base.h"

class DcgBaseTree;

enum : int {
  IDD_ESTIMATION = 3000,
  IDC_EST_TIME = 1563,
  IDC_EST_BYTES = 1561,
  IDC_EST_COUNT = 1559,
  IDC_EST_STOP = 1584,
  IDC_EST_RESET = 1557,
  IDC_EST_HELP = 1556,
  IDC_EST_TIME_LABEL = 1562,
  IDC_EST_BYTES_LABEL = 1560,
  IDC_EST_COUNT_LABEL = 1558,
};

class DEstimationDialog : public DDialog {
 public:
  DEstimationDialog(host::ui::Window* parent, DcgBaseTree* tree, DcgEstimateSettings settings);
  // Counts and shows the estimate.
  void compute();
  bool usable() const { return !invalid_; }
  bool finished() const { return finished_; }
  int32_t count() const { return count_; }
  // Runs the modal loop until Stop closes the dialog; its code.
  int run();

  // Called at every step of the count, after the dialog showed it (tests
  // act there as a user would during the count).
  static void setProgressObserver(std::function<void(DEstimationDialog&)> observer);

 protected:
  bool onInitDialog() override;
  void onCancel() override;

 private:
  static int progress(int32_t count, uint32_t lo, uint32_t hi, intptr_t data, int32_t systemState);
  void onStop();
  void onReset();
  void showText(int id, const std::u16string& text);

  DcgBaseTree* tree_;
  DcgEstimateSettings settings_;
  bool stop_ = false;
  bool finished_ = false;
  bool invalid_ = true;
  bool looping_ = false;
  int32_t count_ = 0;
  uint64_t bytes_ = 0;
};

// Runs the dialog over the tree's selection (settings unset: the running
// GUI's); 0.
int runEstimationDialog(host::ui::Window* parent, DcgBaseTree* tree,
                        std::optional<DcgEstimateSettings> settings = std::nullopt);
