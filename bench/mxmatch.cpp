// mxMatch against glibc fnmatch(3) with FNM_PATHNAME | FNM_CASEFOLD: the
// same 100,000 names (Windows form for mxMatch, POSIX form for fnmatch) and
// 50 patterns of equivalent meaning, every pattern against every name, with
// each pattern as compiled and as prepared (mxPrepare) once. The pairs are
// taken pattern by pattern over all the names, and again name by name over
// all the patterns, as a backup walks its include-exclude list for each
// object: the name then stays in the processor's cache, and its length is
// measured once (StrLen, inside the timed loop) and given to every match.
// Then the pathological pattern *a*a*...*b against ever longer names, which
// must cost time linear in the name's length.
#include <fnmatch.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_names.h"
#include "common/string/str_funcs.h"
#include "options/mx_pattern.h"

using benchnames::Clock;
using benchnames::Seconds;
using benchnames::Wide;
using benchnames::WinForm;

int main() {
  const std::vector<std::string> posixNames = benchnames::PosixNames();
  // Pattern pairs: mx pattern (Windows form), fnmatch pattern.
  std::vector<std::pair<std::string, std::string>> patterns;
  for (const char* d : benchnames::kDirs) {
    patterns.push_back({std::string("c:\\") + d + "\\*", std::string("/") + d + "/*"});
    patterns.push_back({std::string("c:\\") + d + "\\*\\*.txt", std::string("/") + d + "/*/*.txt"});
  }
  for (const char* e : benchnames::kExts) {
    if (*e == 0) continue;
    patterns.push_back({std::string("c:\\*\\*\\file1*") + e, std::string("/*/*/file1*") + e});
    patterns.push_back({std::string("c:\\usr\\*\\file?") + e, std::string("/usr/*/file?") + e});
  }
  patterns.push_back({"c:\\home\\data\\[a-f]*", "/home/data/[a-f]*"});
  patterns.push_back({"c:\\src\\*\\file[0-4]*.c", "/src/*/file[0-4]*.c"});
  patterns.push_back({"c:\\tmp\\*", "/tmp/*"});
  patterns.push_back({"c:\\var\\cache\\*", "/var/cache/*"});
  patterns.push_back({"c:\\*\\*\\*\\*.o", "/*/*/*/*.o"});
  patterns.push_back({"c:\\lib\\lib\\lib\\*", "/lib/lib/lib/*"});
  patterns.resize(50, {"c:\\docs\\*.bak", "/docs/*.bak"});

  std::vector<std::u16string> winNames;
  for (const std::string& n : posixNames) winNames.push_back(Wide(WinForm(n)));
  mxMatchChars mc{};
  mxSetMatchChars(MX_KIND_LOCAL_WINDOWS, &mc);
  std::vector<std::vector<uint16_t>> compiled;
  for (auto& p : patterns) {
    std::u16string w = Wide(p.first);
    std::vector<uint16_t> out(MX_COMPILED_MAX / 2);
    size_t len = 0;
    if (mxCompile(w.data(), out.data(), MX_COMPILED_MAX, &len, mc, 0) != 0) {
      std::fprintf(stderr, "pattern %s does not compile\n", p.first.c_str());
      return 1;
    }
    out.resize(len / 2);
    compiled.push_back(out);
  }

  std::vector<mxPrepared> prepared(compiled.size());
  for (size_t i = 0; i < compiled.size(); ++i) mxPrepare(compiled[i].data(), mc, &prepared[i]);

  // Seven rounds, the three sides taken in turn so that a busy machine
  // hurts each alike; each side's median round counts.
  constexpr int kRounds = 7;
  long mxHits = 0, prepHits = 0, fnHits = 0, objPrepHits = 0, objFnHits = 0;
  std::vector<double> mxS, prepS, fnS, objPrepS, objFnS;
  for (int round = 0; round < kRounds; ++round) {
    mxHits = prepHits = fnHits = objPrepHits = objFnHits = 0;
    auto t0 = Clock::now();
    for (const auto& c : compiled)
      for (const auto& n : winNames) mxHits += mxMatch(c.data(), n.c_str(), mc, 0);
    auto t1 = Clock::now();
    for (const auto& p : prepared)
      for (const auto& n : winNames) prepHits += mxMatch(p, n.c_str(), mc, 0);
    auto t2 = Clock::now();
    for (const auto& p : patterns)
      for (const auto& n : posixNames)
        fnHits += fnmatch(p.second.c_str(), n.c_str(), FNM_PATHNAME | FNM_CASEFOLD) == 0;
    auto t3 = Clock::now();
    for (const auto& n : winNames) {
      const qsChar* name = n.c_str();
      const size_t length = StrLen(name);
      for (const auto& p : prepared) objPrepHits += mxMatch(p, name, length, mc, 0);
    }
    auto t4 = Clock::now();
    for (const auto& n : posixNames)
      for (const auto& p : patterns)
        objFnHits += fnmatch(p.second.c_str(), n.c_str(), FNM_PATHNAME | FNM_CASEFOLD) == 0;
    auto t5 = Clock::now();
    mxS.push_back(Seconds(t0, t1));
    prepS.push_back(Seconds(t1, t2));
    fnS.push_back(Seconds(t2, t3));
    objPrepS.push_back(Seconds(t3, t4));
    objFnS.push_back(Seconds(t4, t5));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double mx = median(mxS), prep = median(prepS), fn = median(fnS);
  const double objPrep = median(objPrepS), objFn = median(objFnS);

  const double calls = static_cast<double>(compiled.size() * winNames.size());
  std::printf("medians of %d rounds, %zu patterns x %zu names\n", kRounds, compiled.size(),
              winNames.size());
  std::printf("mxMatch (compiled) : %8.1f M matches/s  (%ld hits)\n", calls / mx / 1e6, mxHits);
  std::printf("mxMatch (prepared) : %8.1f M matches/s  (%ld hits)\n", calls / prep / 1e6, prepHits);
  std::printf("fnmatch            : %8.1f M matches/s  (%ld hits)\n", calls / fn / 1e6, fnHits);
  std::printf("ratio compiled/fnmatch throughput: %.2fx\n", fn / mx);
  std::printf("ratio prepared/fnmatch throughput: %.2fx (target >= 3.00x)\n", fn / prep);
  std::printf("name by name over the patterns, as a backup's list walk:\n");
  std::printf("mxMatch (prepared) : %8.1f M matches/s  (%ld hits)\n", calls / objPrep / 1e6,
              objPrepHits);
  std::printf("fnmatch            : %8.1f M matches/s  (%ld hits)\n", calls / objFn / 1e6, objFnHits);
  std::printf("ratio prepared/fnmatch throughput: %.2fx (target >= 3.00x)\n", objFn / objPrep);
  if (mxHits != fnHits || prepHits != fnHits || objPrepHits != fnHits || objFnHits != fnHits)
    std::printf("note: hit counts differ (%ld, %ld, %ld, %ld vs %ld)\n", mxHits, prepHits,
                objPrepHits, objFnHits, fnHits);

  std::printf("\npathological c:\\*a*a*a*a*a*a*a*a*b against c:\\aaa...a:\n");
  std::u16string pat = u"c:\\*a*a*a*a*a*a*a*a*b";
  std::vector<uint16_t> out(MX_COMPILED_MAX / 2);
  size_t len = 0;
  mxCompile(pat.data(), out.data(), MX_COMPILED_MAX, &len, mc, 0);
  for (int n = 1000; n <= 8000; n *= 2) {
    std::u16string name = u"c:\\" + std::u16string(static_cast<size_t>(n), u'a');
    const int reps = 20;
    auto a = Clock::now();
    int r = 0;
    for (int i = 0; i < reps; ++i) r += mxMatch(out.data(), name.c_str(), mc, 0);
    auto b = Clock::now();
    std::printf("  length %5d: %9.1f us per match, %6.2f ns per character (result %d)\n", n,
                Seconds(a, b) / reps * 1e6, Seconds(a, b) / reps / n * 1e9, r);
  }
  return 0;
}
