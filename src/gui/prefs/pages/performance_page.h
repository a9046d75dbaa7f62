// DPrefsPerformancePage: how incremental backup uses memory
// (MEMORYEFFICIENTBACKUP and DISKCACHELOCATION) for all file systems, or for
// one through an INCLUDE.FS statement with those pairs. It lists the
// INCLUDE.FS statements of the model's include-exclude list and adds,
// updates and removes them there at once; the other pairs a statement
// carries are written back as they were.
#pragma once

#include <string>
#include <vector>

#include "gui/prefs/data/gui_data.h"
#include "gui/prefs/prefs_ui.h"

struct ieOptValues;

class DPrefsPerformancePage : public DPrefsPage {
 public:
  explicit DPrefsPerformancePage(DGuiData* model);
  ~DPrefsPerformancePage() override;

  const std::vector<std::u16string>& statements() const { return lines_; }
  // Whether Apply stores the global settings now.
  bool storeOnApply() const { return storeOnApply_; }

  void storeValues() override;

 protected:
  void initPage() override;
  bool onSetActive() override;
  bool onKillActive() override;
  bool onApply() override;
  bool onCommand(int id, int code) override;

 private:
  void fillList();
  void showList(int select);
  void scopeRule();
  void memoryRule();
  void selectionRule();
  void showStatement(const std::u16string& line);
  bool checkInput();
  bool buildStatement(std::u16string* out);
  int findSameFileSystem(const std::u16string& statement);
  // Index in the model's list of the line (-1: none).
  void replaceInModel(const std::u16string& oldLine, const std::u16string& newLine);
  void add();
  void update();
  void remove();
  void browse(int field);

  ieOptValues* record_;
  std::vector<std::u16string> lines_;
  std::u16string goodCache_, goodFs_;
  bool perFileSystem_ = false;
  bool storeOnApply_ = true;
};
