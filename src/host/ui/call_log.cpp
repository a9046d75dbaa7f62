/*
 * Keeps a log of UI calls in memory, in a stdio stream, or in both. Callers test callLogOn, a
 * lock-free read, before they build a line; logCall then checks the real state again under g_lock,
 * so a stale answer costs at most one unused or missed line.
 */
#include "host/ui/call_log.h"

#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <mutex>

namespace host::ui {
namespace {

std::mutex g_lock;
std::atomic<bool> g_on{false};
bool g_recording = false;
FILE* g_sink = nullptr;
std::vector<std::string> g_lines;

// Call with g_lock held: it combines two plain variables into the flag that callLogOn reads
// without the lock.
void refresh() { g_on.store(g_recording || g_sink != nullptr); }

}  // namespace

void recordCalls(bool on) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_recording = on;
  if (!on) g_lines.clear();
  refresh();
}

void setCallSink(FILE* sink) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_sink = sink;
  refresh();
}

bool setCallLogFile(const std::string& path) {
  static FILE* file = nullptr;
  FILE* old = nullptr;
  FILE* opened = nullptr;
  if (!path.empty()) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    // When fdopen fails the descriptor is still ours to close, and the current log stays in place.
    if (fd < 0 || (opened = ::fdopen(fd, "w")) == nullptr) {
      if (fd >= 0) ::close(fd);
      return false;
    }
  }
  {
    std::lock_guard<std::mutex> guard(g_lock);
    old = file;
    file = opened;
    g_sink = opened;
    refresh();
  }
  // Closed only after g_sink has moved on under the lock, so no logCall can still be writing to
  // it.
  if (old != nullptr) std::fclose(old);
  return true;
}

bool callLogOn() { return g_on.load(); }

void logCall(const std::string& line) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_recording) g_lines.push_back(line);
  if (g_sink != nullptr) {
    std::fputs(line.c_str(), g_sink);
    std::fputc('\n', g_sink);
    std::fflush(g_sink);
  }
}

std::vector<std::string> calls() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_lines;
}

void clearCalls() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_lines.clear();
}

}  // namespace host::ui
