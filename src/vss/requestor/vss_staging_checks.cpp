/*
 * Decides whether directory names given as UTF-16 client paths may serve for staging, and answers
 * 0 or RC_INVALID_PARM. The first check judges the text alone and touches no directory. The other
 * two convert the name to a local path and let the host layer inspect or create the directory;
 * they do not run the text check themselves.
 */
#include "vss/requestor/vss_staging_checks.h"

#include <unicode/uchar.h>

#include "common/util/rc.h"
#include "host/private_dir.h"
#include "host/system_facts.h"
#include "host/volumes.h"
#include "host/win_error.h"

namespace {

bool sameNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (u_foldCase(a[i], U_FOLD_CASE_DEFAULT) != u_foldCase(b[i], U_FOLD_CASE_DEFAULT)) return false;
  }
  return true;
}

bool isLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool climbs(std::u16string_view path) {
  size_t start = 0;
  // A trailing separator leaves start equal to the size, where substr is still valid and gives an
  // empty component; end + 1 then ends the loop. Whole components are compared, so "a\..\b" climbs
  // and "a..b" does not.
  while (start <= path.size()) {
    size_t end = path.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = path.size();
    if (path.substr(start, end - start) == u"..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

int vssCheckRestoredLocation(std::u16string_view loc) {
  if (loc.empty() || loc.find(u'\0') != std::u16string_view::npos || climbs(loc)) {
    return RC_INVALID_PARM;
  }
  if (loc.size() >= 3 && isLetter(loc[0]) && loc[1] == u':' && loc[2] == u'\\') return 0;
  if (loc.size() > 2 && loc[0] == u'\\' && loc[1] == u'\\') {
    // \\host\x$\...: this computer's administrative share of a drive.
    const size_t hostEnd = loc.find(u'\\', 2);
    if (hostEnd == std::u16string_view::npos) return RC_INVALID_PARM;
    const std::u16string_view host = loc.substr(2, hostEnd - 2);
    const size_t shareEnd = loc.find(u'\\', hostEnd + 1);
    // For "\\PC1\c$\x" hostEnd is 5 and shareEnd 8, so the share is the 8 - 5 - 1 = 2 characters
    // "c$". Without a tail the size takes the place of shareEnd.
    const std::u16string_view share =
        loc.substr(hostEnd + 1, (shareEnd == std::u16string_view::npos ? loc.size() : shareEnd) - hostEnd - 1);
    const bool thisHost = sameNoCase(host, host::computerName()) || sameNoCase(host, u"localhost");
    if (!thisHost || share.size() != 2 || !isLetter(share[0]) || share[1] != u'$') return RC_INVALID_PARM;
    return 0;
  }
  return RC_INVALID_PARM;
}

int vssCheckStagingRoot(const std::u16string& location) {
  std::string path;
  if (host::clientPathToLinux(location, &path) != 0) return RC_INVALID_PARM;
  return host::checkOwnDir(path) == 0 ? 0 : RC_INVALID_PARM;
}

int vssMakePrivateDir(const std::u16string& dir) {
  std::string path;
  if (host::clientPathToLinux(dir, &path) != 0) return RC_INVALID_PARM;
  return host::ensurePrivateDir(path) == 0 ? 0 : RC_INVALID_PARM;
}
