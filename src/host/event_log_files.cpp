/*
 * Maps a log's name to its file and copies that file for a backup. backupEventLog checks the name,
 * then the privileges, and only then opens the log; the copy goes through AtomicReplace, whose
 * commit comes last, after the whole log is written.
 */
#include "host/event_log_files.h"

#include <memory>
#include <vector>

#include "host/file_system.h"
#include "host/host_root.h"
#include "host/system_facts.h"
#include "host/utf.h"
#include "host/win_error.h"

namespace host {

namespace {

char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + 32 : c; }

bool isSecurityLog(std::u16string_view name) {
  constexpr std::u16string_view kSecurity = u"security";
  // Equal lengths are needed before the loop, which indexes both texts with one counter.
  if (name.size() != kSecurity.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (fold(name[i]) != kSecurity[i]) return false;
  }
  return true;
}

}  // namespace

std::string eventLogFile(std::u16string_view logName) {
  if (logName.empty() || logName == u"." || logName == u"..") return "";
  std::u16string folded;
  for (char16_t c : logName) {
    // A separator would let the name reach another directory, and a NUL would cut the path short.
    if (c == u'/' || c == u'\\' || c == 0) return "";
    folded.push_back(fold(c));
  }
  return hostRoot() + "/" + kEventLogDir + "/" + toUtf8(folded) + ".evt";
}

uint32_t backupEventLog(std::u16string_view logName, const std::string& file) {
  const std::string source = eventLogFile(logName);
  if (source.empty()) return kErrInvalidParameter;
  if (!privilegeHeld(Privilege::kBackup)) return kErrPrivilegeNotHeld;
  if (isSecurityLog(logName) && !privilegeHeld(Privilege::kSecurity)) return kErrPrivilegeNotHeld;
  std::unique_ptr<File> in;
  if (uint32_t rc = fileSystem().open(source, kOpenRead, 0, &in)) {
    // A missing log directory also means that the log does not exist.
    return rc == kErrPathNotFound ? kErrFileNotFound : rc;
  }
  AtomicReplace out(file);
  if (uint32_t rc = out.begin()) return rc;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    size_t got = 0;
    if (uint32_t rc = in->read(buffer.data(), buffer.size(), &got)) return rc;
    if (got == 0) break;
    size_t done = 0;
    // A write may take less than asked: after 40000 of 65536 bytes the next starts at offset 40000
    // with 25536 left.
    while (done < got) {
      size_t written = 0;
      if (uint32_t rc = out.file()->write(buffer.data() + done, got - done, &written)) return rc;
      // Without this a write that makes no progress would loop for ever.
      if (written == 0) return kErrIoDevice;
      done += written;
    }
  }
  return out.commit();
}

}  // namespace host
