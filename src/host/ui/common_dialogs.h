// The window system's own dialogs: opening or saving a file, choosing a
// folder.
#pragma once

#include <string>
#include <string_view>

namespace host::ui {

struct FileDialogRequest {
  bool open = true;             // false: save
  std::u16string title;
  std::u16string initialDir;
  bool mustExist = true;        // open: the file and its folder must exist
  bool overwritePrompt = true;  // save: an existing file is asked about
};

// True with the chosen path (a Linux path); false when cancelled.
bool fileDialog(const FileDialogRequest& request, std::u16string* path);
bool folderDialog(std::u16string_view title, std::u16string* path);

}  // namespace host::ui
