// DInclExcl: the include-exclude statement dialog. It turns one file or
// directory of the object-information window's tree into an include or
// exclude statement (which file spaces, which directory, which files) and
// fills a request record for its caller, who hands it on; it never touches
// the options file. It ends with kInclExclConfirmed once a statement was
// composed (and, when asked, confirmed), with kInclExclCancelled on Cancel.
#pragma once

#include <cstdint>
#include <string>

#include "host/ui/dialog.h"

// The tree the dialog reads: the window's current node and the tree's
// operations (node 0: none). Kinds: 1 a file space, 4 and 6 the two kinds
// of node whose children are file spaces (6: file spaces without drive
// letters).
class PrefsObjectTree {
 public:
  virtual ~PrefsObjectTree() = default;
  virtual uintptr_t current() = 0;
  virtual int kind(uintptr_t node) = 0;
  virtual std::u16string name(uintptr_t node) = 0;
  virtual uintptr_t parent(uintptr_t node) = 0;
  virtual uintptr_t firstChild(uintptr_t node) = 0;
  virtual uintptr_t nextSibling(uintptr_t node) = 0;
  // The drive text of a file-space node (it begins with the drive letter).
  virtual std::u16string driveText(uintptr_t fileSpace) = 0;
};

// What the dialog hands its caller.
struct inclExclRequest {
  // The statement's pattern: what stands between its double quotes (at
  // most kInclExclPatternChars characters).
  std::u16string pattern;
  uint8_t ieType = 0;        // 1 include, 2 exclude
  uint8_t functionKind = 0;  // 2 archive, 3 backup, 6 EXCLUDE.DIR
  int32_t directoryWildcard = 0;
};

constexpr size_t kInclExclPatternChars = 16994;
constexpr int kInclExclConfirmed = 2845;
constexpr int kInclExclCancelled = 2846;
// The code the object-information window passes the record on with.
constexpr int kInclExclRequestCode = 3212;

class DInclExcl : public host::ui::Dialog {
 public:
  // mode: 1 include, 2 exclude. objectName begins with a backslash; path
  // is the window's path text. tree and request are not owned.
  DInclExcl(inclExclRequest* request, const std::u16string& path, const std::u16string& objectName,
            bool isDirectory, uint8_t mode, bool isArchive, PrefsObjectTree* tree, host::ui::Window* parent);

  // The statement composed from the dialog's controls into the request
  // (the statement's whole text in *statement): 0, or -1 when none can be
  // (a directory to include, not for archive; an empty file pattern; a
  // pattern longer than the request takes).
  int composeStatement(std::u16string* statement);
  const std::u16string& objectPath() const { return objectPath_; }
  bool driveLetterMode() const { return driveLetterMode_; }

 protected:
  bool onInitDialog() override;
  void onOK() override;
  void onCancel() override;
  bool onCommand(int id, int code) override;
  void onNotify(host::ui::Notification& n) override;
  bool onHelp(int controlId) override;

 private:
  std::u16string objectPathInFileSpace(const std::u16string& path);
  void fillFileSpaceList();
  void choose(std::initializer_list<int> group, int chosen);
  void fileSpaceSelectionChanged();
  void browse();
  bool selected(int index);
  void select(int index, bool on);

  inclExclRequest* request_;
  std::u16string objectPath_;
  std::u16string objectName_;
  bool isDirectory_;
  uint8_t mode_;
  bool isArchive_;
  PrefsObjectTree* tree_;
  bool driveLetterMode_ = true;
  int lastSelected_ = -1;
};
