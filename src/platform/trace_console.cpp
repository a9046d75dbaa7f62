/*
 * Feeds trace text to an external viewer process. The program path is kept until a start is
 * requested; the pipe descriptor and process id are then held in file-wide state, where a negative
 * descriptor means no console. Starting, writing and closing all test that mark, so a repeated
 * start or close does nothing.
 */
#include "platform/trace_console.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/string/code_pages.h"
#include "host/byte_order.h"
#include "host/console_pipe.h"

namespace {

std::string g_program;
int g_fd = -1;
int g_pid = -1;

bool writeWide(const qsChar* text, size_t length) {
  std::vector<unsigned char> bytes(2 * length);
  for (size_t i = 0; i < length; ++i) putU16LE(&bytes[2 * i], text[i]);
  return host::writeViewer(g_fd, bytes.data(), bytes.size()) == 0;
}

void closeConsole() {
  if (g_fd < 0) return;
  host::closeViewer(g_fd, g_pid);
  g_fd = -1;
  g_pid = -1;
}

}  // namespace

void psSetTraceConsoleProgram(const char* path) {
  g_program = path != nullptr ? path : "";
}

int psStartTraceConsole() {
  if (g_fd >= 0) return 1;
  if (host::startViewer(g_program, &g_fd, &g_pid) != 0) return 0;
  const char16_t banner[] = u"QELM Trace Started\r\n";
  // The array size includes the terminating zero, hence the minus 1: 20 characters go out as 40
  // bytes.
  if (!writeWide(banner, sizeof banner / sizeof banner[0] - 1)) {
    closeConsole();
    return 0;
  }
  return 1;
}

int psTraceConsoleHook(int operation, const char* text) {
  switch (operation) {
    case 0:
      return psStartTraceConsole() == 1 ? 0 : -1;
    case 1: {
      if (text == nullptr || g_fd < 0) return -1;
      std::vector<qsChar> wide(std::strlen(text) + 1);
      const long n =
          CodePageToWide(psGetAnsiCodePage(), text, wide.data(), wide.size());
      if (n < 0) return -1;
      return writeWide(wide.data(), static_cast<size_t>(n)) ? 0 : -1;
    }
    case 2:
      closeConsole();
      return 0;
    default:
      return -1;
  }
}
