// The journal service's settings file read from arbitrary bytes: every
// setting alone (also for a file system), and the whole file into the
// wizard's record.
//
// Input: the file.
//
// Links: qel_backup
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "operation/journal/jnl_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qelfuzz::WriteFile("journal_settings/qlnjbbd.ini", data, size);
  for (int32_t id = 0; id <= kJbbMaxSettingId + 1; ++id) {
    jbbSettingResult r;
    const int found = GetConfigSetting(path, id, &r, nullptr);
    if (found != 0 && found != 1) qelfuzz::Fail("a read answers neither found nor missing");
    if (r.list.size() > static_cast<size_t>(kJbbMaxExcludes)) qelfuzz::Fail("too many exclude patterns");
    std::u16string fs = u"c:";
    GetConfigSetting(path, id, &r, &fs);
    if (fs != u"C:") qelfuzz::Fail("the file-system name is not upper-cased");
  }
  jbbSettings s;
  if (jbbReadSettings(path, &s) != 1) qelfuzz::Fail("the whole read failed");
  if (s.excludeList.size() > static_cast<size_t>(kJbbMaxExcludes)) qelfuzz::Fail("too many exclude patterns");
  if (s.fileSystems.size() > s.fileSystemCount) qelfuzz::Fail("more file-system entries than names");
  for (const auto& f : s.fileSystems)
    if (f.name.empty() || f.name.back() != u'\\') qelfuzz::Fail("a file-system name without its backslash");
  return 0;
}
