// The service wizards' options-file editor over arbitrary files: a file
// read and written unchanged comes back byte for byte (a last line without
// an end gains a line feed; a file holding a NUL byte is not read and not
// touched), and after the editor's operations on a user and a system file a
// second read and write changes nothing more.
//
// Input: the file's bytes; the same bytes are the user and the system file.
// Links: qel_wizard_options
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/trace/test_flags.h"
#include "common/trace/trace_file.h"
#include "common/trace/trace_flags.h"
#include "fuzz_support.h"
#include "gui/wizards/options/option_file.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "options/opt_block.h"
#include "options/opt_value.h"

namespace {

std::string readBack(const std::string& path) {
  std::string bytes;
  if (host::readFile(path, &bytes) != 0) qelfuzz::Fail("file gone");
  return bytes;
}

// Reads and writes a file unchanged; false when the editor refused it.
bool roundTrip(optionFileClass& f, const std::string& path, const std::string& input) {
  if (f.getFile("r+") == 0) {
    if (std::memchr(input.data(), '\0', input.size()) == nullptr) qelfuzz::Fail("read refused");
    if (readBack(path) != input) qelfuzz::Fail("refused file changed");
    return false;
  }
  std::string expected = input;
  if (!expected.empty() && expected.back() != '\n' && expected.back() != '\r') expected += '\n';
  if (f.bytes() != expected) qelfuzz::Fail("lines lost bytes");
  if (f.setFile() != 1) qelfuzz::Fail("write failed");
  if (readBack(path) != expected) qelfuzz::Fail("written bytes differ");
  return true;
}

// After a write every line has its end: reading and writing again is exact.
void stable(optionFileClass& f, const std::string& path) {
  const std::string written = readBack(path);
  if (f.getFile("r+") != 1) qelfuzz::Fail("written file unreadable");
  if (f.bytes() != written) qelfuzz::Fail("second read differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string user = qelfuzz::WriteFile("qel.opt", data, size);
  const std::string sys = qelfuzz::WriteFile("qel.sys", data, size);

  TF_SKIPSYSTEMEXCLUDE.set = 1;
  auto block = std::make_unique<optStruct>();
  optStruct* opt = optInitClient(block.get(), ctGUIBackup);
  if (opt == nullptr) qelfuzz::Fail("no option block");
  const std::u16string dir = host::toUtf16(qelfuzz::Dir());
  optStoreFixed(opt->optionsDir, OPT_PATH_CHARS, dir.c_str());

  {
    optionUserFileClass f(opt, host::toUtf16(user).c_str());
    if (roundTrip(f, user, input)) {
      f.getFile("r+");
      int known = 0;
      (void)f.locateOption("NODENAME", &known);
      (void)f.setOptionString("TCPPORT 1600");
      (void)f.setOptionString("ASNODENAME x");
      f.removeLines("VERBOSE");
      osListElement_t* fresh = newLineElement("EXCLUDE /tmp/x", 0);
      int found = 0;
      (void)f.insertInclExclStmt(f.removeInclExclStmt(nullptr, &found), fresh);
      listElementListDelete(fresh);
      (void)f.appendOptionString("QUIET");
      if (f.setFile() != 1) qelfuzz::Fail("edited write failed");
      stable(f, user);
    }
  }
  {
    optionSystemFileClass f(opt);
    if (roundTrip(f, sys, input)) {
      f.getFile("r+");
      osListElement_t* first = f.locateFirstServer();
      std::string server = "SRV1";
      if (first != nullptr && first->string != nullptr) {
        const char* p = first->string;
        while (*p == ' ' || *p == '\t') ++p;
        while (*p != 0 && *p != ' ' && *p != '\t') ++p;
        while (*p == ' ' || *p == '\t') ++p;
        size_t n = 0;
        while (p[n] != 0 && p[n] != ' ' && p[n] != '\t' && p[n] != '\r') ++n;
        if (n > 0) server.assign(p, n);
      }
      (void)f.setOptionString(server.c_str(), "TCPPORT 1600");
      (void)f.appendOptionString("NEWSRV", "NODENAME a");
      (void)f.appendOptionString("NEWSRV", "TCPPORT 1700");
      int found = 0;
      (void)f.removeInclExclStmt(server.c_str(), &found);
      f.removeOptionStmt(server.c_str(), OPT_ID_TCPWINDOWSIZE);
      f.removeTemporaryServer();
      if (f.setFile() != 1) qelfuzz::Fail("edited write failed");
      stable(f, sys);
    }
  }
  optDeleteOptions(opt);
  trTerm();
  trClearFlags();
  trClearTestFlags();
  return 0;
}
