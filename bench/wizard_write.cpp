// The service wizards' option writer (setCommonGuiData) making five changes
// in a generated 50,000-line options file, against five `sed -i` runs that
// make the same changes on a copy. Both must give the same bytes. Prints
// the median times of the rounds and the ratio ours / sed (target at most
// 2).
//
// The file: comments, blank lines, 5,000 include-exclude statements, 200
// comment lines of 8 KB and the options the five changes find once each.
// The holder does not keep a client block, so nothing is read again after
// the write (the options files are read before each round, untimed).
//
// Usage: bench_wizard_write [rounds, default 9] [directory, default $TMPDIR]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/util/mem_pool.h"
#include "gui/wizards/options/option_common.h"
#include "host/utf.h"
#include "options/opt_block.h"
#include "options/opt_file.h"
#include "options/opt_value.h"

namespace {

double seconds(const std::chrono::steady_clock::time_point& from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

std::string makeFile() {
  std::string out;
  const char* options[] = {"NODENAME oldnode", "TCPPORT 1500", "HTTPPORT 1581",
                           "COMPRESSION NO", "COMPRESSALWAYS YES", "QUERYSCHEDPERIOD 12"};
  int line = 0;
  for (; line < 50000; ++line) {
    if (line % 8000 == 100 && line / 8000 < 6) {
      out += options[line / 8000];
    } else if (line % 250 == 7) {
      out += "* " + std::string(8190, 'x');
    } else if (line % 10 == 3) {
      out += "EXCLUDE /data/dir" + std::to_string(line) + "/.../*.tmp";
    } else if (line % 17 == 0) {
      out += "";
    } else {
      out += "* filler line " + std::to_string(line) + " of the generated options file";
    }
    out += '\n';
  }
  return out;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = std::string(argc > 2 ? argv[2] : (tmp && *tmp ? tmp : "/tmp")) +
                           "/bench_wizard_write." + std::to_string(getpid());
  std::filesystem::create_directories(base);
  const std::string ours = base + "/qel.opt", theirs = base + "/sed.opt";
  const std::string original = makeFile();

  mpInit();
  auto block = std::make_unique<optStruct>();
  optStruct* opt = optInitClient(block.get(), ctGUIBackup);
  std::u16string name = host::toUtf16(ours);
  optStoreFixed(opt->optionsFilePath, OPT_PATH_CHARS, name.c_str());

  const char* sedScripts[] = {
      "s/^NODENAME oldnode$/NODENAME NEWNODE/", "s/^TCPPORT 1500$/TCPPORT 1600/",
      "s/^HTTPPORT 1581$/HTTPPORT 1585/", "s/^COMPRESSION NO$/COMPRESSION YES/",
      "s/^QUERYSCHEDPERIOD 12$/QUERYSCHEDPERIOD 24/"};

  std::vector<double> oursTimes, sedTimes;
  std::string oursBytes, sedBytes;
  int failures = 0;
  for (int round = 0; round < rounds; ++round) {
    writeFile(ours, original);
    optErrObj* err = new_OptErrObj();
    optionCommonClass holder(0, opt, 0);
    auto r = holder.getCommonGuiData(err);
    if (r == nullptr) {
      std::fprintf(stderr, "the generated file was refused: %d\n", err->rc);
      return 1;
    }
    r->nodeName.value = u"NEWNODE";
    r->tcpPort.value = 1600;
    r->httpPort.value = 1585;
    r->compress.value = 1;
    r->queryHours.value = 24;
    auto t0 = std::chrono::steady_clock::now();
    if (holder.setCommonGuiData(r.get()) != 1) ++failures;
    oursTimes.push_back(seconds(t0));
    delete_OptErrObj(err);
    oursBytes = readFile(ours);

    writeFile(theirs, original);
    t0 = std::chrono::steady_clock::now();
    for (const char* script : sedScripts) {
      std::string cmd = std::string("sed -i '") + script + "' '" + theirs + "'";
      if (std::system(cmd.c_str()) != 0) ++failures;
    }
    sedTimes.push_back(seconds(t0));
    sedBytes = readFile(theirs);
  }
  const bool same = oursBytes == sedBytes;
  const double o = median(oursTimes), s = median(sedTimes);
  std::printf("file: 50,000 lines, %zu bytes; five changes; %d rounds\n", original.size(), rounds);
  std::printf("setCommonGuiData:  %.4f s (median)\n", o);
  std::printf("5 x sed -i:        %.4f s (median)\n", s);
  std::printf("ratio ours/sed:    %.2f (target <= 2)\n", o / s);
  std::printf("same bytes:        %s\n", same ? "yes" : "NO");
  if (!same) {
    size_t at = 0;
    while (at < oursBytes.size() && at < sedBytes.size() && oursBytes[at] == sedBytes[at]) ++at;
    size_t from = oursBytes.rfind('\n', at == 0 ? 0 : at - 1);
    from = from == std::string::npos ? 0 : from + 1;
    std::printf("first difference at byte %zu:\n  ours: %.80s\n  sed:  %.80s\n", at,
                oursBytes.substr(from, oursBytes.find('\n', at) - from).c_str(),
                sedBytes.substr(from, sedBytes.find('\n', at) - from).c_str());
  }
  optDeleteOptions(opt);
  std::filesystem::remove_all(base);
  return same && failures == 0 ? 0 : 1;
}
