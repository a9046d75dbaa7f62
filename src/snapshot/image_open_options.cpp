/*
 * Builds one line of option text from the caller's arguments and node names. Each argument is cut
 * at its first '=' and its name checked against a fixed table; what passes is joined by append,
 * which quotes the value, and the session's names go last. The text grows in a local string and is
 * handed over only once its length is accepted, so a refused call leaves the caller's string as it
 * was.
 */
#include "snapshot/image_open_options.h"

#include <cctype>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/utf.h"
#include "platform/pi_image_format.h"

// The null entry ends the search in known, so a new name goes before it. Names must be in upper
// case, because only the argument's letters are raised before the comparison.
const char* const kImgOpenArguments[] = {
    "IMAGETYPE",         "SNAPSHOTPROVIDERIMAGE", "IMAGEGAPSIZE",         "SNAPSHOTCACHESIZE",
    "SNAPSHOTCACHELOCATION", "SNAPSHOTFSIDLERETRIES", "SNAPSHOTFSIDLEWAIT", "PRESNAPSHOTCMD",
    "POSTSNAPSHOTCMD",   "IMAGETOFILE",           "VERIFYIMAGE",          nullptr,
};

namespace {

bool known(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  for (const char* const* k = kImgOpenArguments; *k != nullptr; ++k) {
    const std::string want = *k;
    if (want.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < want.size() && same; ++i)
      same = std::toupper(static_cast<unsigned char>(name[i])) == want[i];
    if (same) return true;
  }
  return false;
}

void append(std::u16string* text, const std::u16string& name, const std::u16string& value) {
  *text += u" -";
  *text += name;
  *text += u'=';
  *text += piImgQuoteValue(value);
}

}  // namespace

int imgBuildOpenOptions(const std::vector<std::string>& args, const imgOpenNames& names,
                        std::u16string* text) {
  std::u16string out = u"-IGNOREFAIL=YES ";
  for (const std::string& a : args) {
    if (a.size() < 2 || a[0] != '-') continue;
    const size_t eq = a.find('=');
    if (eq == std::string::npos) continue;
    // For "-VERIFYIMAGE=yes" eq is 12, so the name is the 11 characters from index 1. The value
    // starts after the first '=' and keeps any later one.
    const std::string name = a.substr(1, eq - 1);
    if (!known(name)) continue;
    append(&out, host::toUtf16(name), host::toUtf16(a.substr(eq + 1)));
  }
  out += u" -TAPEPROMPT=NO";
  auto set = [](const qsChar* s) { return s != nullptr && s[0] != 0; };
  if (set(names.asNode)) {
    append(&out, u"ASNODE", names.asNode);
    TRACE(TR_IMAGE, "asNode : %s\n", host::toUtf8(names.asNode).c_str());
  } else {
    if (set(names.fromNode)) {
      append(&out, u"FROMNODE", names.fromNode);
      TRACE(TR_IMAGE, "fromnode : %s\n", host::toUtf8(names.fromNode).c_str());
    }
    if (set(names.fromOwner)) {
      append(&out, u"FROMOWNER", names.fromOwner);
      TRACE(TR_IMAGE, "fromowner : %s\n", host::toUtf8(names.fromOwner).c_str());
    }
  }
  // A length equal to the limit is refused too, so an accepted text is at least one character
  // shorter.
  if (out.size() >= kPiImgOptionChars) return RC_INVALID_PARM;
  *text = std::move(out);
  return RC_OK;
}
