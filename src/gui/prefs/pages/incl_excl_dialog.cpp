/*
 * Turns the object shown in the window's tree, together with the choices made in the dialog, into
 * one include or exclude statement. The constructor cuts the object's path down to the part inside
 * its file space, and onInitDialog sets captions, fields and the file-space list from it. Clicks
 * then pass through onCommand and onNotify, which keep the radio groups, the enabled fields and
 * the list selection consistent. OK runs composeStatement, which reads the controls directly and
 * writes the caller's request, so the request may change before the user has confirmed anything.
 */
#include "gui/prefs/pages/incl_excl_dialog.h"

#include "common/nls/msg_box.h"
#include "gui/prefs/prefs_field_check.h"
#include "gui/prefs/prefs_resource_ids.h"
#include "gui/prefs/prefs_ui.h"
#include "host/ui/application.h"
#include "host/ui/common_dialogs.h"
#include "host/ui/list_ctrl.h"

using namespace prefsres;

namespace {

constexpr unsigned kMsgTitleIncludeDir = 12898;
constexpr unsigned kMsgTitleIncludeFile = 12903;
constexpr unsigned kMsgTitleExcludeDir = 12899;
constexpr unsigned kMsgTitleExcludeFile = 12907;
constexpr unsigned kMsgFilesIncludeArchive = 12676;
constexpr unsigned kMsgFilesInclude = 12905;
constexpr unsigned kMsgFilesExcludeArchive = 12679;
constexpr unsigned kMsgFilesExclude = 12909;
constexpr unsigned kMsgDirInclude = 12896;
constexpr unsigned kMsgDirExclude = 12897;
constexpr unsigned kMsgDirFile = 12919;
constexpr unsigned kMsgFileSpaces = 12929;
constexpr unsigned kMsgThisFile = 12915;
constexpr unsigned kMsgSameExt = 12916;
constexpr unsigned kMsgPatternChoice = 12917;
constexpr unsigned kMsgFilePattern = 12918;
constexpr unsigned kMsgObjectDir = 12925;
constexpr unsigned kMsgTypedDir = 12926;
constexpr unsigned kMsgAnyDir = 12927;
constexpr unsigned kMsgDirBrowse = 24278;
constexpr unsigned kMsgSubdirsInclude = 12906;
constexpr unsigned kMsgSubdirsExclude = 12910;
constexpr unsigned kMsgSelectedFs = 12931;
constexpr unsigned kMsgAllFs = 12930;
constexpr unsigned kMsgShowStatement = 12902;
constexpr unsigned kMsgOk = 15472;
constexpr unsigned kMsgCancel = 15473;
constexpr unsigned kMsgHelp = 15820;
constexpr unsigned kMsgBrowseTitle = 24114;
constexpr unsigned kMsgNoDirectory = 15718;
constexpr unsigned kMsgCannotCompose = 7505;
constexpr unsigned kMsgCannotComposeCaption = 15360;
constexpr unsigned kMsgConfirm = 12901;

// The longest directory and file pattern a field gives.
constexpr size_t kFieldChars = 8193;

// The dialog's help topics: include, exclude of a directory, of a file.
constexpr unsigned kTopicInclude = helpTopic(kDieTitle);
constexpr unsigned kTopicExcludeDir = helpTopic(kDieDirLabel);
constexpr unsigned kTopicExcludeFile = helpTopic(kDieFileLabel);

// The search runs from the left, so the result starts at the first dot: \a.tar.gz gives .tar.gz,
// not .gz. A name without a dot gives an empty string, and onInitDialog then turns the
// same-extension choice off.
std::u16string extensionOf(const std::u16string& name) {
  const size_t dot = name.find(u'.');
  return dot == std::u16string::npos ? std::u16string() : name.substr(dot);
}

char16_t upperCase(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// Text that is too long is cut here, not refused. The finished pattern still has to pass the
// length check in composeStatement.
std::u16string limited(std::u16string s) {
  if (s.size() > kFieldChars) s.resize(kFieldChars);
  return s;
}

}  // namespace

DInclExcl::DInclExcl(inclExclRequest* request, const std::u16string& path, const std::u16string& objectName,
                     bool isDirectory, uint8_t mode, bool isArchive, PrefsObjectTree* tree,
                     host::ui::Window* parent)
    : Dialog(kInclExclDialog, parent),
      request_(request),
      objectName_(objectName.substr(0, 255)),
      isDirectory_(isDirectory),
      mode_(mode),
      isArchive_(isArchive),
      tree_(tree) {
  // Computed in the body because objectPathInFileSpace reads tree_. Members are initialized in
  // declaration order and tree_ is declared after objectPath_, so in the initializer list it would
  // still be unset.
  objectPath_ = objectPathInFileSpace(path);
}

// Gives the part of path behind the file space. A $ with text after it settles it at once:
// \\srv\c$\docs gives \docs. Otherwise the nearest node of kind 1, counted from the current node
// upwards, names the file space, and what follows that name in path is returned. If the name is
// unknown or not in path, the result is a lone backslash; if path ends with the name, it is empty.
std::u16string DInclExcl::objectPathInFileSpace(const std::u16string& path) {
  const size_t dollar = path.find(u'$');
  if (dollar != std::u16string::npos && path.size() - dollar > 1) return path.substr(dollar + 1, 8192);
  std::u16string fileSpace;
  for (uintptr_t n = tree_ != nullptr ? tree_->current() : 0; n != 0; n = tree_->parent(n)) {
    const int k = tree_->kind(n);
    if (k == 4 || k == 6) break;
    if (k == 1 && fileSpace.empty()) fileSpace = tree_->name(n);
  }
  const size_t at = fileSpace.empty() ? std::u16string::npos : path.find(fileSpace);
  if (at == std::u16string::npos) return u"\\";
  return path.substr(at + fileSpace.size(), 8192);
}

bool DInclExcl::selected(int index) {
  host::ui::ListCtrl* l = list(kDieFsList);
  return l != nullptr && (l->itemState(index, host::ui::kItemSelected) & host::ui::kItemSelected) != 0;
}

void DInclExcl::select(int index, bool on) {
  if (host::ui::ListCtrl* l = list(kDieFsList)) l->setItemState(index, on ? host::ui::kItemSelected : 0, host::ui::kItemSelected);
}

// Climbs from the current node to the node of kind 4 or 6 and lists its children. If the climb
// ends at node 0, the list is left as it was and driveLetterMode_ stays true.
void DInclExcl::fillFileSpaceList() {
  driveLetterMode_ = true;
  std::u16string fileSpace;
  uintptr_t n = tree_ != nullptr ? tree_->current() : 0;
  for (; n != 0; n = tree_->parent(n)) {
    const int k = tree_->kind(n);
    if (k == 4 || k == 6) break;
    if (k == 1 && fileSpace.empty()) fileSpace = tree_->name(n);
  }
  host::ui::ListCtrl* l = list(kDieFsList);
  if (n == 0 || l == nullptr) return;
  if (tree_->kind(n) == 6) driveLetterMode_ = false;
  l->deleteAllItems();
  if (l->columnCount() == 0) l->insertColumn(0, host::ui::ListColumn{u"", 260, 0});
  for (uintptr_t c = tree_->firstChild(n); c != 0; c = tree_->nextSibling(c)) {
    std::u16string entry = tree_->name(c);
    if (driveLetterMode_) entry += u" (" + tree_->driveText(c) + u")";
    l->insertItem(l->itemCount(), entry);
  }
  lastSelected_ = -1;
  for (int i = 0; i < l->itemCount(); ++i) {
    const std::u16string text = l->itemText(i, 0);
    // Takes off the drive text that the loop above appended, so DATA (d:) is compared as DATA. The
    // first match wins.
    const std::u16string name = driveLetterMode_ ? text.substr(0, text.rfind(u" (")) : text;
    if (lastSelected_ < 0 && name == fileSpace) lastSelected_ = i;
  }
  if (lastSelected_ >= 0) select(lastSelected_, true);
}

bool DInclExcl::onInitDialog() {
  Dialog::onInitDialog();
  const bool include = mode_ == 1;
  prefsSetCaption(*this, kDieTitle,
                  include ? (isDirectory_ ? kMsgTitleIncludeDir : kMsgTitleIncludeFile)
                          : (isDirectory_ ? kMsgTitleExcludeDir : kMsgTitleExcludeFile));
  setText(prefsText(include ? (isDirectory_ ? kMsgTitleIncludeDir : kMsgTitleIncludeFile)
                            : (isDirectory_ ? kMsgTitleExcludeDir : kMsgTitleExcludeFile)));
  prefsSetCaption(*this, kDieFileLabel,
                  include ? (isArchive_ ? kMsgFilesIncludeArchive : kMsgFilesInclude)
                          : (isArchive_ ? kMsgFilesExcludeArchive : kMsgFilesExclude));
  prefsSetCaption(*this, kDieDirLabel, isDirectory_ ? (include ? kMsgDirInclude : kMsgDirExclude) : kMsgDirFile);
  prefsSetCaption(*this, kDieFsLabel, kMsgFileSpaces);
  prefsSetCaption(*this, kDieThisFile, kMsgThisFile);
  prefsSetCaption(*this, kDieSameExt, kMsgSameExt);
  prefsSetCaption(*this, kDiePatternChoice, kMsgPatternChoice);
  prefsSetCaption(*this, kDieFilePatternLabel, kMsgFilePattern);
  prefsSetCaption(*this, kDieObjectDir, kMsgObjectDir);
  prefsSetCaption(*this, kDieTypedDir, kMsgTypedDir);
  prefsSetCaption(*this, kDieAnyDir, kMsgAnyDir);
  prefsSetCaption(*this, kDieDirBrowse, kMsgDirBrowse);
  prefsSetCaption(*this, kDieSubdirs, include ? kMsgSubdirsInclude : kMsgSubdirsExclude);
  prefsSetCaption(*this, kDieSelectedFs, kMsgSelectedFs);
  prefsSetCaption(*this, kDieAllFs, kMsgAllFs);
  prefsSetCaption(*this, kDieShowStatement, kMsgShowStatement);
  prefsSetCaption(*this, kOk, kMsgOk);
  prefsSetCaption(*this, kCancel, kMsgCancel);
  prefsSetCaption(*this, kDieHelp, kMsgHelp);
  if (!isDirectory_) {
    // objectName_ keeps its leading backslash because composeStatement appends it as it is; just
    // the fields show the bare name. The empty case is tested first, since substr(1) on an empty
    // string throws.
    const std::u16string bare = objectName_.empty() ? objectName_ : objectName_.substr(1);
    prefsSetText(*this, kDieFileName, bare);
    prefsSetText(*this, kDieFilePattern, bare);
    const std::u16string ext = extensionOf(objectName_);
    prefsSetText(*this, kDieExtension, ext);
    if (ext.empty()) prefsEnable(*this, {kDieSameExt, kDieExtension}, false);
  }
  prefsSetText(*this, kDieDirDisplay, objectPath_);
  prefsSetText(*this, kDieDirField, objectPath_);
  fillFileSpaceList();
  choose({kDieThisFile, kDieSameExt, kDiePatternChoice}, kDieThisFile);
  choose({kDieObjectDir, kDieTypedDir, kDieAnyDir}, kDieObjectDir);
  choose({kDieSelectedFs, kDieAllFs}, kDieSelectedFs);
  // Matches the initial choices above: neither the file pattern nor the typed directory is chosen,
  // so their fields stay off until onCommand turns them on.
  prefsEnable(*this, {kDieFilePattern, kDieFilePatternLabel, kDieDirField, kDieDirBrowse}, false);
  if (isDirectory_)
    prefsEnable(*this, {kDieFileLabel, kDieThisFile, kDieSameExt, kDiePatternChoice, kDieFilePattern, kDieFileName,
                        kDieExtension, kDieFilePatternLabel, kDieSubdirs},
                false);
  return true;
}

// Checks one button and clears the others by hand. composeStatement tests the buttons of a group
// in turn and takes the last choice when the others are clear, so a group must not be left with
// two checked.
void DInclExcl::choose(std::initializer_list<int> group, int chosen) {
  for (int id : group) prefsSetCheck(*this, id, id == chosen);
}

// Goes back to lastSelected_ when the selection becomes empty, if there is one. With drive letters
// several file spaces may stay selected, because composeStatement joins their letters, and
// lastSelected_ follows single selections. Without drive letters one has to remain, because
// composeStatement would run two names together.
void DInclExcl::fileSpaceSelectionChanged() {
  host::ui::ListCtrl* l = list(kDieFsList);
  if (l == nullptr) return;
  int count = 0, first = -1;
  for (int i = 0; i < l->itemCount(); ++i)
    if (selected(i)) {
      if (first < 0) first = i;
      ++count;
    }
  if (driveLetterMode_) {
    if (count == 0 && lastSelected_ >= 0) select(lastSelected_, true);
    if (count == 1) lastSelected_ = first;
    return;
  }
  if (count == 0) {
    if (lastSelected_ >= 0) select(lastSelected_, true);
    return;
  }
  // One file space at a time: the one chosen before makes way.
  if (count > 1 && lastSelected_ >= 0) select(lastSelected_, false);
  // With the old item deselected, the first one still selected is remembered: if item 2 was chosen
  // and 5 is added, 2 is dropped and 5 becomes lastSelected_.
  for (int i = 0; i < l->itemCount(); ++i)
    if (selected(i)) {
      lastSelected_ = i;
      break;
    }
}

void DInclExcl::onNotify(host::ui::Notification& n) {
  if (n.controlId == kDieFsList && (n.code == host::ui::Notify::kSelChanged || n.code == host::ui::Notify::kClick)) {
    fileSpaceSelectionChanged();
    return;
  }
  Dialog::onNotify(n);
}

// Appends keyword, opening quote, file spaces, directory, files and closing quote in that order.
// Excluding \a.txt from \docs and its subdirectories on drive D gives EXCLUDE "D:\docs\...\a.txt".
// The request is filled on the way, so -1 can leave it partly changed: a pattern that is too long
// leaves the new ieType and functionKind beside the old pattern.
int DInclExcl::composeStatement(std::u16string* statement) {
  inclExclRequest& r = *request_;
  r.directoryWildcard = 0;
  int result = 0;
  std::u16string s;
  uint8_t type = 0, kind = 0;
  if (isDirectory_ && !isArchive_) {
    if (mode_ == 1) return -1;
    s = u"EXCLUDE.DIR";
    type = 2;
    kind = 6;
  } else if (mode_ == 1) {
    s = isArchive_ ? u"INCLUDE.ARCHIVE" : u"INCLUDE";
    type = 1;
    kind = isArchive_ ? 2 : 3;
  } else {
    s = isArchive_ ? u"EXCLUDE.ARCHIVE" : u"EXCLUDE";
    type = 2;
    kind = isArchive_ ? 2 : 3;
  }
  s += u" \"";
  // Marks the place behind the opening quote, so that the length check and r.pattern leave out the
  // keyword and the quotes.
  const size_t patternStart = s.size();
  if (prefsIsChecked(*this, kDieSelectedFs)) {
    host::ui::ListCtrl* l = list(kDieFsList);
    std::u16string letters;
    int count = 0;
    for (int i = 0; l != nullptr && i < l->itemCount(); ++i) {
      if (!selected(i)) continue;
      ++count;
      const std::u16string entry = l->itemText(i, 0);
      if (!driveLetterMode_) {
        s += entry;
        continue;
      }
      const size_t open = entry.find(u'(');
      const size_t dollar = entry.find(u'$');
      if (open != std::u16string::npos && open + 1 < entry.size())
        letters += upperCase(entry[open + 1]);
      else if (dollar != std::u16string::npos && dollar > 0)
        letters += upperCase(entry[dollar - 1]);
    }
    // Several drives form a set in brackets, so c and d become [CD]: while c alone becomes C:.
    if (driveLetterMode_) s += count > 1 ? u"[" + letters + u"]:" : letters + u":";
  } else {
    s += u"*:";
  }
  const bool subdirs = prefsIsChecked(*this, kDieSubdirs);
  if (prefsIsChecked(*this, kDieObjectDir)) {
    // An empty path or the root's lone backslash is left out, because the parts that follow bring
    // their own: the root of C with \a.txt gives C:\a.txt with a single backslash.
    if (objectPath_.size() > 1) s += objectPath_;
    if (subdirs) s += u"\\...";
  } else if (prefsIsChecked(*this, kDieTypedDir)) {
    const std::u16string dir = limited(prefsFieldText(*this, kDieDirField));
    if (dir.size() > 1) s += dir;
    if (subdirs) s += u"\\...";
  } else {
    // This choice spans directories at every depth, so the subdirectory box is not read. For a
    // directory object a final \* is added, and directoryWildcard tells the caller about it.
    s += u"\\...";
    if (isDirectory_) {
      s += u"\\*";
      r.directoryWildcard = 1;
    }
  }
  if (!isDirectory_) {
    if (prefsIsChecked(*this, kDieThisFile)) {
      s += objectName_;
    } else if (prefsIsChecked(*this, kDieSameExt)) {
      s += u"\\*" + extensionOf(objectName_);
    } else {
      const std::u16string files = limited(prefsFieldText(*this, kDieFilePattern));
      s += u"\\" + files;
      // Only noted here, so the request and *statement are still written although the call returns
      // -1.
      if (files.empty()) result = -1;
    }
  }
  r.ieType = type;
  r.functionKind = kind;
  // The record holds at most its field: a longer pattern is no statement.
  if (s.size() - patternStart > kInclExclPatternChars) return -1;
  r.pattern = s.substr(patternStart);
  s += u"\"";
  *statement = s;
  return result;
}

// A failed composition, or a No to the question, leaves the dialog open with its choices intact,
// and the next OK composes afresh.
void DInclExcl::onOK() {
  std::u16string statement;
  if (composeStatement(&statement) != 0) {
    const std::u16string caption = prefsText(kMsgCannotComposeCaption);
    prefsBox(QS_BOX_ERROR, prefsFormat(kMsgCannotCompose), caption.c_str());
    return;
  }
  if (prefsIsChecked(*this, kDieShowStatement)) {
    const std::u16string caption = prefsText(kMsgShowStatement);
    if (!prefsBox(QS_BOX_YES_NO, prefsFormat(kMsgConfirm, statement.c_str()), caption.c_str())) return;
  }
  endDialog(kInclExclConfirmed);
}

// The request is not restored: an earlier OK answered with No may have filled it, so the end code
// is what tells the caller whether to use it.
void DInclExcl::onCancel() { endDialog(kInclExclCancelled); }

// Puts the chosen folder into the directory field without its drive, since the file space comes
// from the list: C:\docs gives \docs. A path with nothing behind its first backslash, such as C:\,
// is not taken and ends at the message.
void DInclExcl::browse() {
  std::u16string chosen;
  if (host::ui::folderDialog(prefsText(kMsgBrowseTitle), &chosen)) {
    const std::u16string path = prefsClientPath(chosen);
    const size_t slash = path.find(u'\\');
    if (slash != std::u16string::npos && slash + 1 < path.size()) {
      prefsSetText(*this, kDieDirField, path.substr(slash));
      return;
    }
  }
  prefsBox(QS_BOX_ERROR, prefsFormat(kMsgNoDirectory));
}

bool DInclExcl::onCommand(int id, int code) {
  if (code != host::ui::kBnClicked) return Dialog::onCommand(id, code);
  switch (id) {
    case kDieThisFile:
    case kDieSameExt:
    case kDiePatternChoice:
      choose({kDieThisFile, kDieSameExt, kDiePatternChoice}, id);
      prefsEnable(*this, {kDieFilePattern, kDieFilePatternLabel}, id == kDiePatternChoice);
      return true;
    case kDieObjectDir:
    case kDieTypedDir:
    case kDieAnyDir:
      choose({kDieObjectDir, kDieTypedDir, kDieAnyDir}, id);
      prefsEnable(*this, {kDieDirField, kDieDirBrowse}, id == kDieTypedDir);
      // The choice of any directory already covers subdirectories, so the box goes off with it.
      // For a directory object it stays off whatever is chosen.
      prefsEnable(*this, {kDieSubdirs}, id != kDieAnyDir && !isDirectory_);
      return true;
    case kDieSelectedFs:
    case kDieAllFs:
      choose({kDieSelectedFs, kDieAllFs}, id);
      prefsEnable(*this, {kDieFsList}, id == kDieSelectedFs);
      return true;
    case kDieDirBrowse:
      browse();
      return true;
    case kDieHelp:
      if (host::ui::app() != nullptr)
        host::ui::app()->winHelp(mode_ == 1 ? kTopicInclude : isDirectory_ ? kTopicExcludeDir : kTopicExcludeFile,
                                 host::ui::kHelpContext);
      return true;
    default:
      return Dialog::onCommand(id, code);
  }
}

bool DInclExcl::onHelp(int controlId) {
  switch (controlId) {
    case kDieDirField:
    case kDieFileName:
    case kDieExtension:
    case kDieDirDisplay:
    case kDieFileLabel:
    case kDieDirLabel:
    case kDieFsLabel:
    case kDieFilePatternLabel:
    case kDieTitle:
      return false;
    default:
      if (host::ui::app() != nullptr) host::ui::app()->winHelp(helpTopic(controlId), host::ui::kHelpContext);
      return true;
  }
}
