// The message and error-log hooks of the tests.
#include "support/peers/message_capture.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "common/trace/trace.h"

namespace qeltest {

namespace {

// Servers' threads issue and log while the test reads: every record is
// touched under the mutex. A deque keeps what find() answers in place.
std::mutex gMutex;
std::deque<IssuedMessage> gIssued;
// Holds two kinds of line: logged messages with their ZUB prefix, and plain text exactly as the
// writer hook received it.
std::vector<std::string> gErrorLog;

// Message number -> printf text, read once from the message source.
const std::map<int, std::string>& messageTexts() {
  // The static is filled once, even when several threads issue their first message together, and
  // is only read afterwards, so lookups need no gMutex. If the source cannot be opened, the test
  // fails an expectation and the map stays empty.
  static const std::map<int, std::string> texts = [] {
    std::map<int, std::string> m;
    std::ifstream in(QEL_MESSAGE_SOURCE);
    EXPECT_TRUE(in.good()) << "message source " << QEL_MESSAGE_SOURCE;
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#' || line[0] == '@' || line[0] == '+') continue;
      std::istringstream ls(line);
      int num = 0;
      std::string sev, text;
      // A line counts only if it starts with a number and a second word; the rest of it is the
      // text.
      if (!(ls >> num >> sev)) continue;
      std::getline(ls, text);
      // Drops just the one space that separates the text from the second word; further leading
      // spaces belong to the message.
      if (!text.empty() && text[0] == ' ') text.erase(0, 1);
      std::string out;
      for (size_t i = 0; i < text.size(); ++i) {
        // A backslash followed by n or t becomes a newline or tab, and before any other character
        // it yields that character. A lone backslash at the end of the text is kept.
        if (text[i] == '\\' && i + 1 < text.size()) {
          const char c = text[++i];
          out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
          out += text[i];
        }
      }
      // When a number occurs twice, the later line wins.
      m[num] = out;
    }
    return m;
  }();
  return texts;
}

// Formats a message text as the repository does: printf conversions,
// where %ls (and %lc) take the client's UTF-16 text, not wchar_t.
std::string formatText(const std::string& fmt, va_list ap) {
  std::string out;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out += fmt[i];
      continue;
    }
    // The conversion is split into flags and width, length letters and the final letter. "%-8ls"
    // gives length "l", conv 's' and the whole as spec. The argument type read below must match
    // what the caller passed, or later inserts come out wrong.
    const size_t start = i++;
    while (i < fmt.size() && std::strchr("-+ #0123456789.*", fmt[i]) != nullptr) ++i;
    std::string length;
    while (i < fmt.size() && std::strchr("hlLzjt", fmt[i]) != nullptr) length += fmt[i++];
    // A conversion cut off by the end of the text is dropped.
    if (i >= fmt.size()) break;
    const char conv = fmt[i];
    std::string spec = fmt.substr(start, i - start + 1);
    if (spec.find('*') != std::string::npos) {  // widths the test texts do not use
      out += spec;
      continue;
    }
    // Each conversion is formatted by itself and is cut at 511 characters.
    char buf[512];
    buf[0] = '\0';
    if (conv == '%') {
      std::snprintf(buf, sizeof buf, "%%");
    } else if (conv == 's' && length == "l") {
      const auto* w = va_arg(ap, const char16_t*);
      std::string narrow;
      // A null pointer gives an empty string. Each UTF-16 unit outside ASCII becomes one '?', so a
      // surrogate pair shows as two.
      for (const char16_t* p = w; p != nullptr && *p != 0; ++p) narrow += *p < 0x80 ? static_cast<char>(*p) : '?';
      // The text is narrow now, so the l is removed while flags and width stay: "%-8ls" becomes
      // "%-8s".
      spec.replace(spec.size() - 2, 2, "s");
      std::snprintf(buf, sizeof buf, spec.c_str(), narrow.c_str());
    } else if (conv == 'c' && length == "l") {
      // A char16_t passed through variable arguments arrives promoted to int.
      const int c = va_arg(ap, int);
      std::snprintf(buf, sizeof buf, "%c", c < 0x80 ? c : '?');
    } else if (conv == 's') {
      std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(ap, const char*));
    } else if (std::strchr("fFeEgG", conv) != nullptr) {
      std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(ap, double));
    } else if (conv == 'p') {
      std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(ap, void*));
    } else if (length == "ll" || length == "j" || length == "z" || length == "l") {
      std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(ap, long long));
    } else {
      std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(ap, int));
    }
    out += buf;
  }
  return out;
}

// Shared by both hooks: it looks the text up, fills in the inserts, writes the line to the
// caller's buffer and records it. The lock is taken only for the recording.
int format(int msgNum, va_list inserts, char* out, size_t outSize, bool toErrorLog) {
  const auto& texts = messageTexts();
  const auto it = texts.find(msgNum);
  char body[4096];
  if (it != texts.end()) {
    va_list copy;
    // Reading the inserts uses up a va_list, so a copy is read and the caller's list stays usable.
    va_copy(copy, inserts);
    std::snprintf(body, sizeof body, "%s", formatText(it->second, copy).c_str());
    va_end(copy);
  } else {
    std::snprintf(body, sizeof body, "(message %d has no text)\n", msgNum);
  }
  // Number 42 gives "ZUB0042 " and then the text, cut to outSize if need be.
  std::snprintf(out, outSize, "ZUB%04d %s", msgNum, body);
  std::lock_guard<std::mutex> lock(gMutex);
  // The issued record holds the text without its prefix, while the error log gets the whole line
  // as the caller sees it.
  gIssued.push_back({msgNum, body});
  if (toErrorLog) gErrorLog.push_back(out);
  return 0;
}

int formatter(int msgNum, va_list inserts, char* out, size_t outSize) {
  return format(msgNum, inserts, out, outSize, false);
}

int logger(int msgNum, va_list inserts, char* out, size_t outSize) {
  return format(msgNum, inserts, out, outSize, true);
}

int errorLogWriter(const char* text) {
  std::lock_guard<std::mutex> lock(gMutex);
  gErrorLog.push_back(text);
  return 0;
}

}  // namespace

MessageCapture::MessageCapture() {
  // Cleared before the hooks go in, so records left by earlier code do not count for this capture.
  clear();
  trSetMessageFormatter(formatter);
  trSetMessageLogger(logger);
  trSetErrorLogWriter(errorLogWriter);
}

MessageCapture::~MessageCapture() {
  // The hooks are taken out before the final clear, so messages issued after that no longer reach
  // these records. The records are global to the process, not held by the object.
  trSetMessageFormatter(nullptr);
  trSetMessageLogger(nullptr);
  trSetErrorLogWriter(nullptr);
  clear();
}

void MessageCapture::clear() {
  std::lock_guard<std::mutex> lock(gMutex);
  gIssued.clear();
  gErrorLog.clear();
}

std::vector<IssuedMessage> MessageCapture::issued() const {
  std::lock_guard<std::mutex> lock(gMutex);
  return std::vector<IssuedMessage>(gIssued.begin(), gIssued.end());
}

std::vector<std::string> MessageCapture::errorLog() const {
  std::lock_guard<std::mutex> lock(gMutex);
  return gErrorLog;
}

const IssuedMessage* MessageCapture::find(int number) const {
  std::lock_guard<std::mutex> lock(gMutex);
  for (const IssuedMessage& m : gIssued)
    if (m.number == number) return &m;
  return nullptr;
}

bool MessageCapture::logged(int number) const {
  char tag[16];
  std::snprintf(tag, sizeof tag, "ZUB%04d", number);
  // gMutex is not recursive, so it is left to loggedText() to take it.
  return loggedText(tag);
}

bool MessageCapture::loggedText(const std::string& text) const {
  std::lock_guard<std::mutex> lock(gMutex);
  for (const std::string& l : gErrorLog)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace qeltest
