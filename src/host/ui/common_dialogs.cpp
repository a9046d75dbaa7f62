/*
 * Passes the file and folder dialogs to the backend and, when the log is on, records the outcome;
 * the path is converted to UTF-8 only after success, so a cancelled dialog's path is never read.
 */
#include "host/ui/common_dialogs.h"

#include "host/ui/backend.h"
#include "host/ui/call_log.h"
#include "host/utf.h"

namespace host::ui {

bool fileDialog(const FileDialogRequest& request, std::u16string* path) {
  bool ok = backend().fileDialog(request, path);
  if (callLogOn())
    logCall(std::string(request.open ? "file.open " : "file.save ") +
            (ok ? host::toUtf8(*path) : std::string("(cancelled)")));
  return ok;
}

bool folderDialog(std::u16string_view title, std::u16string* path) {
  bool ok = backend().folderDialog(title, path);
  if (callLogOn()) logCall("folder " + (ok ? host::toUtf8(*path) : std::string("(cancelled)")));
  return ok;
}

}  // namespace host::ui
