/*
 * Supplies the name modules with case folding, tests of a name's form, bounded copying and
 * readings of the global option block. Both case-blind comparisons fold through lower(), so the
 * prefix test and the equality test agree. The option readers fetch the block anew on each call
 * and fall back to empty text or false when there is none.
 */
#include "fileio/names/fs_text.h"

#include <cstring>

#include "common/nls/logs.h"
#include "common/nls/nl_message.h"
#include "common/string/char_funcs.h"
#include "common/trace/trace.h"
#include "fileio/volume/fs_messages.h"
#include "options/opt_block.h"
#include "platform/os_util.h"

namespace fsText {

std::u16string lower(std::u16string s) {
  for (auto& c : s) c = CharToLower(c);
  return s;
}

std::u16string upper(std::u16string s) {
  for (auto& c : s) c = CharToUpper(c);
  return s;
}

bool equalNoCase(const std::u16string& a, const std::u16string& b) {
  // Folding maps one character to one, so unequal lengths settle the answer before two lower-case
  // copies are made.
  return a.size() == b.size() && lower(a) == lower(b);
}

bool startsWithNoCase(const std::u16string& s, const std::u16string& prefix) {
  return s.size() >= prefix.size() && equalNoCase(s.substr(0, prefix.size()), prefix);
}

static bool isLetter(qsChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool isDrivePath(const std::u16string& path) {
  return path.size() >= 2 && isLetter(path[0]) && path[1] == u':';
}

bool isUncPath(const std::u16string& path) {
  // The third character tells "\\server" from "\\?\C:" and "\\.\name"; a bare "\\" passes, as
  // there is no third one to test.
  return path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\' &&
         !(path.size() >= 3 && (path[2] == u'?' || path[2] == u'.'));
}

bool isDriveShare(const std::u16string& share) {
  return share.size() == 2 && isLetter(share[0]) && share[1] == u'$';
}

void copyOut(qsChar* out, size_t chars, const std::u16string& text) {
  if (out == nullptr || chars == 0) return;
  // One place is kept for the terminator: with chars 4, "abcdef" arrives as "abc" and a zero.
  size_t n = text.size() < chars - 1 ? text.size() : chars - 1;
  std::memcpy(out, text.data(), n * sizeof(qsChar));
  out[n] = 0;
}

std::u16string of(const qsChar* s) { return s ? std::u16string(s) : std::u16string(); }

std::u16string computer() {
  qsChar name[16];
  psGetComputerName(name);
  return lower(name);
}

std::u16string asNodeName() {
  const optStruct* opt = optGetGlobalOptions();
  return opt ? std::u16string(opt->v.asnodename) : std::u16string();
}

std::u16string optionComputerName() {
  const optStruct* opt = optGetGlobalOptions();
  return opt ? std::u16string(opt->v.computername) : std::u16string();
}

std::u16string optionNodeName() {
  const optStruct* opt = optGetGlobalOptions();
  return opt ? std::u16string(opt->v.nodename) : std::u16string();
}

bool optionUseUncNames() {
  const optStruct* opt = optGetGlobalOptions();
  return opt != nullptr && opt->v.useuncnames != 0;
}

bool optionAsrMode() {
  const optStruct* opt = optGetGlobalOptions();
  return opt != nullptr && opt->v.asrmode != 0;
}

bool clientType(int* type) {
  const optStruct* opt = optGetGlobalOptions();
  if (opt == nullptr) return false;
  return optGetClientType(opt, type) == 0;
}

void logFailure(const char* function, const std::string& text, int rc, const char* file,
                int line) {
  char* message = nullptr;
  nlMessage(&message, MSG_FUNCTION_FAILED, function, text.c_str(), rc, file, line);
  if (message != nullptr) {
    nlErrorLogWrite(message);
    TRACE(TR_ERROR, "%s", message);
    nlFree(message);
  } else {
    // When no message text could be built, the same facts go to the trace alone, without file and
    // line.
    TRACE(TR_ERROR, "%s(): %s, rc = %d\n", function, text.c_str(), rc);
  }
}

}  // namespace fsText
