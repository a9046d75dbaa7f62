// The preferences editor's write of one changed option, on a generated
// options file of 50,000 lines (5,000 include-exclude statements, one line in
// a hundred a comment of 8 KB, one TCPPORT line in the middle):
//   edit  the options-file model read, the line editor's change of TCPPORT
//         (lines indexed by option once) and the write that replaces the
//         file at once (synced), against GNU sed -i on a copy; both must give
//         the same bytes. Target: at most 2 times sed.
//   OK    the whole write of the preferences sheet's OK (the file model
//         read, the old model through the client's reader, the change, the
//         write and the client's reading of what was written), against one
//         reading of the file by the client's reader. Target: at most 4
//         times that.
// Seven rounds each, the sides in turn; the medians count. The files go to
// a directory made below BENCH_DIR (else TMPDIR, else /tmp) and are removed.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/client_modules.h"
#include "common/trace/test_flags.h"
#include "gui/prefs/data/gui_data.h"
#include "gui/prefs/data/gui_data_writer.h"
#include "gui/prefs/data/option_file.h"
#include "gui/prefs/data/option_line_editor.h"
#include "host/utf.h"
#include "options/opt_block.h"
#include "options/opt_file.h"
#include "options/opt_process.h"
#include "options/opt_struct.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 7;
constexpr int kLines = 50000;
constexpr int kStatements = 5000;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string generate() {
  std::string f;
  int statements = 0;
  for (int i = 0; i < kLines; ++i) {
    if (i == kLines / 2) {
      f += "TCPPORT 1500\n";
    } else if (i % 100 == 50) {
      f += "* " + std::string(8190, static_cast<char>('a' + i % 26)) + "\n";
    } else if (i % 9 == 0 && statements < kStatements) {
      f += (statements % 2 == 0 ? "INCLUDE /data/dir" : "EXCLUDE /data/dir") + std::to_string(statements) +
           "/.../*.tmp\n";
      ++statements;
    } else if (i % 7 == 0) {
      f += "   * comment line " + std::to_string(i) + "\n";
    } else if (i % 7 == 1) {
      f += "\n";
    } else {
      f += "* settings of part " + std::to_string(i) + ": kept as they are\n";
    }
  }
  return f;
}

void setPath(optStruct* opt, const std::string& path) {
  std::u16string w = host::toUtf16(path);
  std::memset(opt->optionsFilePath, 0, sizeof opt->optionsFilePath);
  std::memcpy(opt->optionsFilePath, w.data(), w.size() * sizeof(qsChar));
}

}  // namespace

int main() {
  const char* base = std::getenv("BENCH_DIR");
  if (base == nullptr || *base == 0) base = std::getenv("TMPDIR");
  if (base == nullptr || *base == 0) base = "/tmp";
  std::string dir = std::string(base) + "/bench_prefs_edit.XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string ours = dir + "/qel.opt", sedCopy = dir + "/sed.opt";
  const std::string original = generate();
  std::printf("options file: %d lines, %d statements, %.1f MB\n", kLines, kStatements,
              original.size() / 1048576.0);

  qsRegisterServiceTables();
  TF_SKIPSYSTEMEXCLUDE.set = 1;
  auto block = std::make_unique<optStruct>();
  optStruct* live = optInitClient(block.get(), ctGUIBackup);
  optSetDefaultLogNames(live);
  optSetGlobalOptions(live);
  setPath(live, ours);

  // The one-option edit against sed -i.
  std::vector<double> editS, sedS;
  bool same = true;
  for (int round = 0; round < kRounds; ++round) {
    writeAll(ours, original);
    writeAll(sedCopy, original);
    auto t0 = Clock::now();
    {
      DOptionFile file(DString(ours.c_str()));
      if (file.read() != 1) return 1;
      DOptionLineEditor editor(live, &file, nullptr);
      DOptRange<long> port(OPT_ID_TCPPORT, 1, 32767, live);
      port = 1501;
      editor.writeOption(port);
      if (file.write() != 1) return 1;
    }
    auto t1 = Clock::now();
    const std::string cmd = "sed -i 's/^TCPPORT 1500$/TCPPORT\\t1501/' " + sedCopy;
    if (std::system(cmd.c_str()) != 0) return 1;
    auto t2 = Clock::now();
    editS.push_back(seconds(t0, t1));
    sedS.push_back(seconds(t1, t2));
    same = same && readAll(ours) == readAll(sedCopy);
  }
  const double edit = median(editS), sed = median(sedS);
  std::printf("edit one option: ours %.1f ms, sed -i %.1f ms, ours/sed %.2f (target <= 2), %s\n",
              edit * 1e3, sed * 1e3, edit / sed, same ? "same bytes" : "BYTES DIFFER");

  // The whole OK against one reading by the client.
  writeAll(ours, original);
  std::vector<double> okS, readS;
  DGuiDataWriter writer;
  if (writer.open(0, live, 1) != 1) return 1;
  DGuiData model(live);
  if (writer.readGuiData(&model) != 1) {
    std::fprintf(stderr, "the client refuses the file: %d\n", writer.errors()->rc);
    return 1;
  }
  for (int round = 0; round < kRounds; ++round) {
    model.TCPPORT = round % 2 == 0 ? 1502 : 1503;
    auto t0 = Clock::now();
    if (writer.write(&model) != 1) {
      std::fprintf(stderr, "the write failed: %d\n", writer.errors()->rc);
      return 1;
    }
    auto t1 = Clock::now();
    {
      auto scratch = std::make_unique<optStruct>();
      optStruct* opt = optInitClient(scratch.get(), ctGUIBackup);
      optErrObj* err = new_OptErrObj();
      std::vector<char> path(OPT_PATH_BYTES, '\0');
      std::snprintf(path.data(), path.size(), "%s", ours.c_str());
      if (optProcessOptionsWrapper(opt, OPT_KIND_OPTIONS_FILE, path.data(), OPT_SRC_EDITOR, err) != 0 ||
          optAddAutoExcludes(opt, err) != 0)
        return 1;
      err->destroy(err);
      optDeleteOptions(opt);
    }
    auto t2 = Clock::now();
    okS.push_back(seconds(t0, t1));
    readS.push_back(seconds(t1, t2));
  }
  writer.close();
  const double ok = median(okS), read = median(readS);
  std::printf("OK with one change: %.1f ms, one reading by the client %.1f ms, OK/reading %.2f (target <= 4)\n",
              ok * 1e3, read * 1e3, ok / read);

  optSetGlobalOptions(nullptr);
  optDeleteOptions(live);
  std::filesystem::remove_all(dir);
  return same ? 0 : 1;
}
