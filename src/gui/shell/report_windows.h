// The report windows of a running operation and its failed-objects list.
//
// One report per task (one status block of the core): the backup report
// (form 141) for backups and archives, the restore report (form 203) for
// restores, retrieves and the deletes. Each shows the block's running
// totals; its failed-objects button, disabled until the block counts a
// failure, asks the listener (inform 3501) to open the list of the failed
// objects (DFailedListView). The report's close box tells the listener
// (inform 3500); the list's end tells it 3900.
//
// DProgressBar is the progress bar of the tasklet panes: a position 0 to
// 100, or a step of 5 points that wraps past 100 for work without a
// measure.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/string/qschar.h"
#include "gui/shell/base_windows.h"
#include "gui/shell/context_help.h"
#include "host/ui/image_list.h"
#include "host/ui/list_ctrl.h"

#include <functional>

class DcgBaseController;
class DccStatusBlock;

namespace host::ui {
class Control;
}

enum : int {
  IDD_BACKUP_REPORT = 141,
  IDD_RESTORE_REPORT = 203,
  // Backup report values.
  IDC_BR_INSPECTED = 1262,
  IDC_BR_EXPIRED = 1267,
  IDC_BR_PROCESSED = 1263,
  IDC_BR_FAILED = 1265,
  IDC_BR_REBOUND = 1861,
  IDC_BR_DELETED = 1863,
  IDC_BR_SUBFILES = 3323,
  IDC_BR_LAST_MESSAGE = 1552,
  IDC_BR_ELAPSED = 1249,
  IDC_BR_NETWORK_RATE = 1254,
  IDC_BR_AGGREGATE_RATE = 1591,
  IDC_BR_BYTES = 1256,
  IDC_BR_LANFREE_BYTES = 1270,
  IDC_BR_LANFREE_LABEL = 1268,
  IDC_BR_COMPRESSION = 1258,
  IDC_BR_COMPRESSION_GAUGE = 2444,
  IDC_BR_REDUCTION = 3321,
  IDC_BR_REDUCTION_GAUGE = 3324,
  IDC_BR_NETWORK_GAUGE = 1216,
  IDC_BR_AGGREGATE_GAUGE = 1276,
  IDC_BR_CONDITION_LABEL = 1592,
  IDC_BR_CONDITION = 1593,
  IDC_BR_PROCESSED_LABEL = 1261,
  IDC_BR_HEADING = 2344,
  IDC_BR_FAILED_BUTTON = 1269,
  IDC_BR_HELP = 1838,
  // Restore report values.
  IDC_RR_INSPECTED = 1418,
  IDC_RR_PROCESSED = 1420,
  IDC_RR_FAILED = 1422,
  IDC_RR_LAST_MESSAGE = 1554,
  IDC_RR_ELAPSED = 1407,
  IDC_RR_SECOND_MESSAGE = 1596,
  IDC_RR_NETWORK_RATE = 1414,
  IDC_RR_AGGREGATE_RATE = 1598,
  IDC_RR_NETWORK_GAUGE = 2357,
  IDC_RR_AGGREGATE_GAUGE = 2359,
  IDC_RR_BYTES = 1416,
  IDC_RR_LANFREE_BYTES = 1402,
  IDC_RR_LANFREE_LABEL = 1401,
  IDC_RR_PROCESSED_LABEL = 1419,
  IDC_RR_HEADING = 2355,
  IDC_RR_FAILED_BUTTON = 1423,
  IDC_RR_HELP = 1844,
  // The failed-objects list.
  IDC_FAILED_LIST = 3900,
  IDB_FAILED_IMAGES = 173,
};

// Informs of the report windows and the list to their listener.
constexpr uint32_t INFORM_REPORT_CLOSED = 3500;
constexpr uint32_t INFORM_SHOW_FAILED = 3501;
constexpr uint32_t INFORM_FAILED_LIST_GONE = 3900;

// One failed object of a task, as the activity controller keeps it.
struct DcgFailureEntry {
  int32_t msgNumber = 0;
  std::u16string text;        // the formatted message
  std::u16string objectName;
};

class DProgressBar {
 public:
  explicit DProgressBar(host::ui::Control* control = nullptr) : control_(control) {}
  void attach(host::ui::Control* control) { control_ = control; }
  // The position, at most 100.
  void setPercent(int percent);
  // 5 more points, past 100 from 5 again.
  void step();
  void reset();
  int counter() const { return counter_; }

 private:
  host::ui::Control* control_;
  uint16_t counter_ = 0;
};

class DReportWindow : public DBaseWindow {
 public:
  explicit DReportWindow(int templateId);
  void onInitialUpdate() override;

  void setListener(DcgBaseController* listener) { listener_ = listener; }
  DcgBaseController* listener() const { return listener_; }
  void setOwner(host::ui::Window* owner) { owner_ = owner; }
  int operationKind() const { return kind_; }

  virtual void destroyWindowFrame();
  // Shows the block's values; 140.
  virtual int updateStatistics(const DccStatusBlock* block) = 0;
  // The kind's title and label; lanFreeShown: the second byte total shows.
  virtual void setOperationKind(int kind, int lanFreeShown) = 0;
  virtual void setLabels() = 0;
  // Inform 3501 with this window to the listener.
  virtual void showFailedObjects();
  bool failedButtonEnabled() const { return failedEnabled_; }

 protected:
  void onDestroy() override;
  bool onHelp(int controlId) override;
  void label(int id, unsigned msg);
  void value(int id, const std::u16string& text);
  void enableFailed(bool on);
  virtual int failedButton() const = 0;
  virtual int headingControl() const = 0;
  virtual unsigned helpTopic() const = 0;

  DcgBaseController* listener_ = nullptr;
  host::ui::Window* owner_ = nullptr;
  int kind_ = -1;
  bool failedEnabled_ = false;
  DIfcContextHelp help_;
};

class DReportBackup : public DReportWindow {
 public:
  DReportBackup();
  int updateStatistics(const DccStatusBlock* block) override;
  void setOperationKind(int kind, int lanFreeShown) override;
  void setLabels() override;

 protected:
  int failedButton() const override { return IDC_BR_FAILED_BUTTON; }
  int headingControl() const override { return IDC_BR_HEADING; }
  unsigned helpTopic() const override;

 private:
  void updateCondition(const DccStatusBlock* block);
  int examineState_ = 0;
  int addState_ = 0;
};

class DReportRestore : public DReportWindow {
 public:
  DReportRestore();
  int updateStatistics(const DccStatusBlock* block) override;
  void setOperationKind(int kind, int lanFreeShown) override;
  void setLabels() override;

 protected:
  int failedButton() const override { return IDC_RR_FAILED_BUTTON; }
  int headingControl() const override { return IDC_RR_HEADING; }
  unsigned helpTopic() const override;
};

class DFailedListView : public host::ui::View {
 public:
  DFailedListView();
  bool create(host::ui::Window& parent, host::ui::Document* doc) override;
  void setListener(DcgBaseController* listener) { listener_ = listener; }
  DcgBaseController* listener() const { return listener_; }
  // Destroys the frame; whether it went.
  virtual bool destroyWindowFrame();
  // The columns and image list, then every entry.
  virtual void fillList(const std::vector<DcgFailureEntry>& entries);
  // One row: the text (line feeds as blanks) and the object's name.
  virtual void addFailure(const DcgFailureEntry& entry);
  virtual void bringToTop();
  host::ui::ListCtrl& list() { return list_; }

 protected:
  void onDestroy() override;
  void onSize(host::ui::Size size) override;

 private:
  void makeColumns();
  DcgBaseController* listener_ = nullptr;
  host::ui::ListCtrl list_;
  host::ui::ImageList images_;
  bool columns_ = false;
};

// Opens a report for a task (a new one, or one no task has taken yet),
// owned by owner; its menu's first two popups are greyed while it is open.
// Null when it cannot be made.
DReportBackup* openBackupReport(host::ui::Window* owner);
DReportRestore* openRestoreReport(host::ui::Window* owner);
// The failed-objects list, its title set; null when it cannot be made.
DFailedListView* showFailedList();

// Where the activity windows open: the running application's templates.
// Tests put their own opener in its place (null: the application's again).
using GuiWindowOpener =
    std::function<host::ui::View*(int templateIndex, const std::function<bool(host::ui::View&)>& isKind)>;
void setGuiWindowOpener(GuiWindowOpener opener);
host::ui::View* guiOpenWindow(int templateIndex, const std::function<bool(host::ui::View&)>& isKind);
