// The preferences editor's options-file model over arbitrary text: a file
// read and written back unchanged is the same bytes (but that the user file
// ends its last line and the system file has no end after its last), and an
// option written through the line editor changes that option's lines only.
//
// Input: byte 0 bit 0 picks the system file (else the user file), bit 1
// writes TCPPORT through the line editor; the rest is the file.
// Links: qel_gui_prefs_data
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "gui/prefs/data/gui_opt_values.h"
#include "gui/prefs/data/option_file.h"
#include "gui/prefs/data/option_line_editor.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"

namespace {

std::string readBack(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) qelfuzz::Fail("the written file is gone");
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// The end the editor gives a line that has none: the first line's.
std::string builtEnd(const std::string& in) {
  size_t lf = in.find('\n');
  if (lf == std::string::npos) return "\n";
  return lf > 0 && in[lf - 1] == '\r' ? "\r\n" : "\n";
}

std::string expectedUser(const std::string& in) {
  if (in.empty() || in.back() == '\n' || in.back() == '\r') return in;
  return in + builtEnd(in);
}

std::string expectedSystem(const std::string& in) {
  if (in.size() >= 2 && in.compare(in.size() - 2, 2, "\r\n") == 0) return in.substr(0, in.size() - 2);
  if (!in.empty() && (in.back() == '\n' || in.back() == '\r')) return in.substr(0, in.size() - 1);
  return in;
}

// The texts of the lines that are not TCPPORT's, in order.
std::vector<std::string> othersOf(DLineList* lines, const DOptionLineEditor& ed) {
  std::vector<std::string> out;
  for (const DLine& l : lines->items())
    if (l.isComment || ed.optionIdOf(l.name) != OPT_ID_TCPPORT) out.push_back(l.print(0));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool system = (data[0] & 1) != 0;
  const bool edit = (data[0] & 2) != 0;
  const std::string in(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string path = qelfuzz::WriteFile(system ? "qel.sys" : "qel.opt", data + 1, size - 1);
  const bool utf16 = in.size() >= 2 && ((in[0] == '\xFF' && in[1] == '\xFE') || (in[0] == '\xFE' && in[1] == '\xFF'));

  std::unique_ptr<DOptionFile> file;
  if (system)
    file = std::make_unique<DSystemFile>(DString(path.c_str()));
  else
    file = std::make_unique<DOptionFile>(DString(path.c_str()));
  const int read = file->read();
  if (utf16) {
    if (read != 0 || file->canWrite() != 0) qelfuzz::Fail("a UTF-16 file was taken for editing");
    return 0;
  }
  if (read != 1) qelfuzz::Fail("the file was not read");

  if (!edit) {
    if (file->write() != 1) qelfuzz::Fail("the file was not written");
    const std::string out = readBack(path);
    if (out != (system ? expectedSystem(in) : expectedUser(in)))
      qelfuzz::Fail("the file came back with other bytes");
    return 0;
  }

  auto block = std::make_unique<optStruct>();
  optStruct* opt = optInitClient(block.get(), ctGUIBackup);
  if (opt == nullptr || opt->initialised != 1) qelfuzz::Fail("no option block");
  DSystemFile* sys = system ? static_cast<DSystemFile*>(file.get()) : nullptr;
  {
    DOptionLineEditor ed(opt, system ? nullptr : file.get(), sys);
    DLineList* lines = file->lines();
    const std::vector<std::string> before = lines != nullptr ? othersOf(lines, ed) : std::vector<std::string>();
    DOptRange<long> port(OPT_ID_TCPPORT, 1, 32767, opt);
    port = 1500;
    ed.writeOption(port);
    if (lines != nullptr) {
      if (othersOf(lines, ed) != before) qelfuzz::Fail("a line of another option changed");
      int ports = 0;
      for (const DLine& l : lines->items())
        if (!l.isComment && ed.optionIdOf(l.name) == OPT_ID_TCPPORT) ++ports;
      if (ports != 1) qelfuzz::Fail("TCPPORT is not one line");
    }
  }
  optDeleteOptions(opt);
  return 0;
}
