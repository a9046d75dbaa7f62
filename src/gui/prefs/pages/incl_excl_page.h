// DPrefsInclExclPage: the include-exclude statements of the options file as
// a list in the order the client evaluates them, and a statement composed
// from its parts (category, type, object, management class and, for the
// image and file-system includes, the snapshot and image option pairs) to
// add, to replace a listed one with, or taken apart from a listed one.
//
// The page has no store step: every change of its list goes into the
// model's includeExcludeList at once, and it reloads the list whenever it
// becomes the active page (the Performance page edits it too).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gui/prefs/data/gui_data.h"
#include "gui/prefs/prefs_ui.h"

struct ieOptValues;

// The system services the snapshot service reports (their keywords): 0, or
// the query's error (the list then empty). Until that query is built it
// answers 131; tests set their own.
using PrefsSystemWriterQuery = std::function<int(std::vector<std::u16string>* keywords)>;
void prefsSetSystemWriterQuery(PrefsSystemWriterQuery query);
int prefsQuerySystemWriters(std::vector<std::u16string>* keywords);

// The message of a known system service's keyword (DHCP, EVENTLOG, ...), 0
// for another.
unsigned prefsLookupSystemService(const std::u16string& keyword);
// A system object's statement keyword for its display text (exact), and
// its display text for a keyword (any case); other texts pass unchanged.
std::u16string prefsSystemObjectKeyword(const std::u16string& display);
std::u16string prefsSystemObjectDisplayText(const std::u16string& keyword);

class DPrefsInclExclPage : public DPrefsPage {
 public:
  explicit DPrefsInclExclPage(DGuiData* model);
  ~DPrefsInclExclPage() override;

  // The statement the controls compose now (what Add would append); false
  // when it cannot be, with the message shown.
  bool buildStatement(std::u16string* out);
  // The statements as the list shows them.
  const std::vector<std::u16string>& statements() const { return lines_; }

 protected:
  void initPage() override;
  bool onSetActive() override;
  bool onCommand(int id, int code) override;

 private:
  unsigned chosenType() const;
  int category() const;
  bool isOptionType(unsigned type) const;
  bool takesClass(unsigned type) const;
  void fillTypeList(int category);
  void fillSystemObjects();
  void fillProviders(unsigned type);
  void fillStatementList();
  void storeStatementList();
  void showStatementList(int select);

  void categoryUpdate();
  void typeUpdate();
  void showStatementControls(unsigned type);
  void providerUpdate();
  void patternUpdate();
  void classUpdate();
  void statementListUpdate();
  void parseStatement(const std::u16string& line);
  void showRecord(unsigned type);
  void clearOptionControls();

  bool applyPair(const char* name, const std::string& value, unsigned type);
  void applyField(int id);
  bool checkField(int id);
  bool checkWait(bool minimum);

  void add();
  void replace();
  void remove();
  void move(int by);
  void browse();

  ieOptValues* record_;
  bool version52_;
  int managementClassCount_ = 0;
  bool managementClassEnabled_ = false;
  bool optionControlsShown_ = false;
  std::vector<unsigned> types_;  // the type list's entries
  std::vector<std::u16string> lines_;
  std::map<int, std::u16string> good_;  // the option fields' last good texts
  std::map<int, int> goodUnit_;         // the unit lists' last good choices
};
