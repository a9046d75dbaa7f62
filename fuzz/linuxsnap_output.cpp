// What the snapshot plug-in reads of the system (its mount table, the
// device-mapper names of logical volumes, the output and error text of the
// tools it runs and the command texts it is given), over arbitrary bytes.
//
// A mount table gives no more mounts than lines, and a mount written as
// the kernel writes it (its point and source escaped) reads back whole.
// A device-mapper name that splits is the two names with their dashes
// doubled. A tool's output trimmed is a part of it without blanks around,
// its reason one line. A command's words, each quoted again, split to the
// same words.
//
// Input: byte 0 chooses the reader (mount table, mount line made from
// fields, device-mapper name, tool output, command text); the rest is its
// text (for a mount line: its point, source and type, each up to a byte
// 0x0A).
//
// Sources: src/plugins/linuxsnap/mount_table.cpp src/plugins/linuxsnap/tool_run.cpp src/plugins/linuxsnap/tool_text.cpp
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "plugins/linuxsnap/mount_table.h"
#include "plugins/linuxsnap/tool_run.h"
#include "plugins/linuxsnap/tool_text.h"

namespace {

using namespace linuxsnap;

// The kernel's escapes of a mount table field: space, tab, newline and
// backslash as three octal digits.
std::string escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      const unsigned char u = static_cast<unsigned char>(c);
      out += '\\';
      out += static_cast<char>('0' + (u >> 6));
      out += static_cast<char>('0' + ((u >> 3) & 7));
      out += static_cast<char>('0' + (u & 7));
    } else {
      out += c;
    }
  }
  return out;
}

void mountTable(const std::string& text) {
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  const std::vector<MountEntry> mounts = parseMounts(text);
  if (mounts.size() > lines) qelfuzz::Fail("more mounts than lines");
  for (const MountEntry& m : mounts) {
    if (m.mountPoint.empty() || m.fsType.empty() || m.source.empty()) qelfuzz::Fail("a mount with a field missing");
    if (m.fsType.find_first_of(" \n") != std::string::npos) qelfuzz::Fail("a mount type with a space");
    const MountEntry* at = mountAt(mounts, m.mountPoint);
    if (at == nullptr || at->mountPoint != m.mountPoint) qelfuzz::Fail("a mount point that holds no mount");
  }
}

void mountLine(const std::string& text) {
  std::vector<std::string> f;
  for (size_t at = 0; at <= text.size() && f.size() < 3;) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    f.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  f.resize(3);
  // The type is one word, as the kernel names file systems.
  std::string type;
  for (char c : f[2])
    if (c > ' ' && c != '\\' && c != 0x7F) type += c;
  if (f[0].empty() || f[1].empty() || type.empty()) return;
  const std::string line = "36 35 253:7 / " + escaped(f[0]) + " rw,relatime shared:1 - " + type + " " +
                           escaped(f[1]) + " rw,seclabel\n";
  const std::vector<MountEntry> mounts = parseMounts("garbage line\n" + line);
  if (mounts.size() != 1) qelfuzz::Fail("a mount line the kernel writes is not read");
  const MountEntry& m = mounts[0];
  if (m.major != 253 || m.minor != 7 || m.mountPoint != f[0] || m.source != f[1] || m.fsType != type)
    qelfuzz::Fail("a mount line reads back to another mount");
}

void dmName(const std::string& text) {
  std::string vg, lv;
  if (!splitDmName(text, &vg, &lv)) return;
  if (vg.empty() || lv.empty()) qelfuzz::Fail("a split with an empty name");
  if (doubleDashes(vg) + "-" + doubleDashes(lv) != text) qelfuzz::Fail("the names split do not make the name");
}

void toolOutput(const std::string& text) {
  const std::string t = trimBlanks(text);
  if (!t.empty()) {
    if (text.find(t) == std::string::npos) qelfuzz::Fail("a trimmed output that is not part of it");
    const std::string blanks = " \t\r\n";
    if (blanks.find(t.front()) != std::string::npos || blanks.find(t.back()) != std::string::npos)
      qelfuzz::Fail("a trimmed output with blanks around it");
  } else if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
    qelfuzz::Fail("an output with text trimmed to nothing");
  }
  for (int kind = 0; kind < 2; ++kind) {
    ToolRun run;
    run.started = true;
    run.exitStatus = 3;
    (kind == 0 ? run.err : run.out) = text;
    const std::string reason = run.reason();
    if (reason.empty() || reason.find('\n') != std::string::npos) qelfuzz::Fail("a reason not of one line");
  }
}

void command(const std::string& text) {
  const std::vector<std::string> words = splitCommand(text);
  std::string again;
  for (const std::string& w : words) {
    if (w.find('"') != std::string::npos) qelfuzz::Fail("a word keeps a quote");
    again += (again.empty() ? "\"" : " \"") + w + "\"";
  }
  if (splitCommand(again) != words) qelfuzz::Fail("the words quoted again split otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: mountTable(text); break;
    case 1: mountLine(text); break;
    case 2: dmName(text); break;
    case 3: toolOutput(text); break;
    case 4: command(text); break;
  }
  return 0;
}
