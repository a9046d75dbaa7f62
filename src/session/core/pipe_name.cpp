// The address of a session over the named-pipe method: NAMEDPIPENAME made
// into the full pipe path the method connects to.
#include <string>

#include "common/string/char_funcs.h"
#include "common/util/rc.h"
#include "platform/os_util.h"
#include "session/core/session_services.h"

namespace {

constexpr char16_t kLocalPrefix[] = u"\\\\.\\pipe\\";

bool equalNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (CharToUpper(a[i]) != CharToUpper(b[i])) return false;
  }
  return true;
}

// The pipe's own name: not empty, ".", "..", nor holding a delimiter.
bool validPipeName(const std::u16string& n) {
  return !n.empty() && n != u"." && n != u".." && n.find_first_of(u"\\/") == std::u16string::npos;
}

}  // namespace

int psParsePipeName(const qsChar* name, qsChar* out, size_t outChars) {
  if (name == nullptr || out == nullptr || outChars == 0) return RC_INVALID_PARM;
  const std::u16string given = name;
  std::u16string pipe;
  if (given.rfind(u"\\\\", 0) == 0) {
    // \\server\pipe\NAME: this machine's pipes only ("." or its name).
    const size_t serverEnd = given.find(u'\\', 2);
    if (serverEnd == std::u16string::npos) return RC_INVALID_PARM;
    const std::u16string server = given.substr(2, serverEnd - 2);
    qsChar computer[16] = {};
    psGetComputerName(computer);
    if (server != u"." && !equalNoCase(server, computer)) return RC_INVALID_PARM;
    const std::u16string rest = given.substr(serverEnd + 1);
    if (!equalNoCase(rest.substr(0, 5), u"pipe\\")) return RC_INVALID_PARM;
    pipe = rest.substr(5);
  } else {
    pipe = given;  // a bare name
  }
  if (!validPipeName(pipe)) return RC_INVALID_PARM;
  const std::u16string full = std::u16string(kLocalPrefix) + pipe;
  if (full.size() >= outChars) return RC_NAME_TOO_LONG;
  full.copy(out, full.size());
  out[full.size()] = 0;
  return RC_OK;
}
