/*
 * Arms and removes the diagnostic crash handler and reports a failure of either step. The
 * library's reason is put into one text, which is shown as a warning and then written to the crash
 * log.
 */
#include "gui/shell/crash_handler.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "common/nls/crash_diag.h"
#include "host/ui/application.h"
#include "host/utf.h"

namespace {

constexpr size_t kMessageChars = 65536 / sizeof(qsChar);

// The crash log's entry: 80 dashes, the local time, the text.
void logEntry(const std::u16string& text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  // The tm fields need shifting: years count from 1900 and months from 0, so month 0 prints as 01.
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d\r\n", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::u16string entry(80, u'-');
  entry += u"\r\n" + host::toUtf16(stamp) + text + u"\r\n\r\n";
  qsChar msg[512] = {};
  DiagWriteLogMessage(entry.c_str(), entry.size(), msg, 512);
}

void tell(const char* what, const qsChar* why, const char16_t* caption) {
  std::u16string text = host::toUtf16(what);
  text += u" unsuccessful:\r\n";
  text += why != nullptr ? why : u"";
  text += u"\r\n\r\n";
  // The box needs an application object; without one the failure still reaches the log.
  if (host::ui::Application* a = host::ui::app())
    a->messageBox(text, caption, host::ui::BoxKind::kWarning);
  logEntry(text);
}

}  // namespace

void psInitGuiCrashHandler() {
  // Static because 64 KB is a lot for the stack; it is emptied first so that no earlier reason is
  // shown.
  static qsChar msg[kMessageChars];
  msg[0] = 0;
  if (DiagInit(DiagDefaultCrashHandler, msg, kMessageChars) == DIAG_FAILED)
    tell("psInitGuiCrashHandler(): DiagInitCrashHandler()", msg,
         u"Quelline Crash Handler Initialization");
}

void psEndGuiCrashHandler() {
  static qsChar msg[kMessageChars];
  msg[0] = 0;
  if (DiagTerm(msg, kMessageChars) == DIAG_FAILED)
    tell("psEndGuiCrashHandler(): DiagEndCrashHandler()", msg,
         u"Quelline Crash Handler Initialization");
}
