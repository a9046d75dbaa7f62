// An option block with its include-exclude set, the built message
// repository and a recorder of issued messages, for the include-exclude
// statement tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/nls/nl_message.h"
#include "common/string/mb_convert.h"
#include "common/util/global_rc.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "opt_fixture.h"
#include "options/ie_list.h"
#include "options/ie_opt_values.h"
#include "options/ie_statement.h"
#include "options/opt_set.h"

namespace ietest {

// A static local of an inline function is one object for the whole program, so the recorder and
// the tests see the same vector.
inline std::vector<std::string>& Messages() {
  static std::vector<std::string> texts;
  return texts;
}

// The conversion may use all but the last byte, which is kept for the terminator. A text that
// cannot be converted is recorded as an empty string, so the message still counts.
inline int RecordMessage(const qsChar* text) {
  char buf[4096];
  if (qstr::WideToMb(buf, text, sizeof buf - 1) < 0) buf[0] = '\0';
  buf[sizeof buf - 1] = '\0';
  Messages().push_back(buf);
  return 0;
}

// One unit per byte plus the terminator is enough, since no UTF-8 character needs more UTF-16
// units than it has bytes. A failed conversion gives an empty string.
inline std::u16string W(const std::string& s) {
  std::u16string w(s.size() + 1, u'\0');
  long n = qstr::MbToWide(w.data(), s.c_str(), w.size());
  w.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return w;
}

inline std::string Mb(const qsChar* s) {
  if (s == nullptr) return "<null>";
  std::string out(16384, '\0');
  long n = qstr::WideToMb(out.data(), s, out.size() - 1);
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

class IeTest : public opttest::OptBlock {
 protected:
  // The message object must exist before the repository is opened. The global return code and the
  // recorded messages are cleared last, so nothing issued during the set-up is counted for a test.
  void SetUp() override {
    mpInit();
    opttest::OptBlock::SetUp();
    const nlsOutputCallback table[kNlsCallbackCount] = {
        RecordMessage, RecordMessage, RecordMessage, RecordMessage, RecordMessage,
        RecordMessage, RecordMessage, RecordMessage, RecordMessage};
    nlsCreateObject(table, 0);
    const char* b = std::getenv("QEL_BUILD_DIR");
    std::string dir = std::string(b != nullptr ? b : ".") + "/generated";
    ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", kNlsDefaultCacheLimit, dir.c_str(),
                               nullptr),
              0);
    GlobalrC::destroy();
    Messages().clear();
    // The set belongs to the option block; this pointer is only good until the base class tears
    // the block down.
    set = opt->v.inclexcl;
    ASSERT_NE(set, nullptr);
  }
  void TearDown() override {
    opttest::OptBlock::TearDown();
    nlsTerm();
    nlsFreeObject();
    nlsCreateObject(nullptr, 0);
    GlobalrC::destroy();
    Messages().clear();
  }

  // One statement "NAME value" as the options file gives it.
  int Stmt(const std::string& text, uint8_t sourceByte = OPT_SRC_FILE, int line = 1) {
    // Only the first space splits: "INCLUDE.FS c: TOC=yes" gives the name INCLUDE.FS and the value
    // "c: TOC=yes". A text without a space has an empty value.
    size_t sp = text.find(' ');
    std::string name = text.substr(0, sp);
    std::string value = sp == std::string::npos ? "" : text.substr(sp + 1);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return optSetOptionByName(opt, value.c_str(), name.c_str(), line, 1, sourceByte);
  }
  // Statements of a server option set: source tag 1, server source byte.
  int ServerStmt(const std::string& text, uint8_t sourceByte = OPT_SRC_SERVER) {
    // The tag is state of the set, so it is put back afterwards. Otherwise later statements would
    // count as the server's too.
    uint32_t saved = mxGetIESourceTag(set);
    mxSetIESourceTag(set, IE_SRC_SERVER);
    int rc = optProcessOptionString(opt, text.c_str(), 1, sourceByte);
    mxSetIESourceTag(set, saved);
    return rc;
  }

  bool Issued(const std::string& fragment) const {
    for (const std::string& m : Messages())
      if (m.find(fragment) != std::string::npos) return true;
    return false;
  }

  static size_t Count(const InclExclEntry* e) {
    size_t n = 0;
    for (; e != nullptr; e = e->next) ++n;
    return n;
  }
  static size_t Count(const DirExclEntry* e) {
    size_t n = 0;
    for (; e != nullptr; e = e->next) ++n;
    return n;
  }

  ieListSet* set = nullptr;
};

}  // namespace ietest
