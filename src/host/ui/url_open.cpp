/*
 * Checks an address and hands it to xdg-open through a replaceable starter. openUrl logs the
 * address first, refuses it on its scheme or a control character, and for a file address also
 * looks the path up on disk, all before a program is started. The starter is the one piece of
 * shared state, and g_lock covers both setting and reading it.
 */
#include "host/ui/url_open.h"

#include <sys/stat.h>

#include <mutex>

#include "host/process.h"
#include "host/ui/call_log.h"
#include "host/utf.h"

namespace host::ui {
namespace {

std::mutex g_lock;
ProcessStarter g_starter;

char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool startsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// "%XX" decoded (the path of a file address); false for a bad escape.
bool percentDecode(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out->push_back(in[i]);
      continue;
    }
    // Both digits must be present: "%4" fails, since 0 + 2 >= 2, while "%41" passes and gives 4 *
    // 16 + 1 = 65, an 'A'.
    if (i + 2 >= in.size()) return false;
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

}  // namespace

bool urlAllowed(std::u16string_view url) {
  for (char16_t c : url) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return startsWithNoCase(url, u"http://") || startsWithNoCase(url, u"https://") ||
         startsWithNoCase(url, u"file://");
}

int openUrl(std::u16string_view url) {
  std::string text = host::toUtf8(url);
  if (callLogOn()) logCall("url " + text);
  if (!urlAllowed(url)) return -1;
  if (startsWithNoCase(url, u"file://")) {
    // file:///path or file://localhost/path; the page must be there.
    std::string rest = text.substr(7);
    if (rest.compare(0, 9, "localhost") == 0) rest = rest.substr(9);
    // Query and fragment are cut before decoding, so an escaped "%23" stays in the file name as
    // '#'.
    size_t cut = rest.find_first_of("#?");
    if (cut != std::string::npos) rest.resize(cut);
    std::string path;
    if (rest.empty() || rest[0] != '/' || !percentDecode(rest, &path)) return -1;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
  }
  // The copy is called after the lock is released, so a starter may call setProcessStarter without
  // deadlock.
  ProcessStarter starter;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    starter = g_starter;
  }
  std::vector<std::string> argv{"xdg-open", text};
  uint32_t rc = starter ? starter(argv) : host::startProcess(argv);
  return rc == 0 ? 0 : -1;
}

void setProcessStarter(ProcessStarter starter) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_starter = std::move(starter);
}

}  // namespace host::ui
