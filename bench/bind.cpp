// Management-class binding (pbFileBind) of 100,000 names against 50
// include-exclude statements, beside the matcher alone walking the same 50
// compiled patterns in the same order to the first match (what bench_mxmatch
// measures per pattern), and glibc fnmatch(3) walking the equivalent POSIX
// patterns the same way. The binding's own cost is the ratio of its names
// per second to the matcher's (target: at least 0.50).
#include <fnmatch.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_names.h"
#include "common/trace/test_flags.h"
#include "common/util/mem_pool.h"
#include "options/ie_list.h"
#include "options/opt_block.h"
#include "options/opt_set.h"
#include "options/opt_struct.h"
#include "options/pb_bind.h"
#include "options/policy_set.h"

namespace {

using benchnames::Clock;
using benchnames::Seconds;
using benchnames::Wide;
using benchnames::WinForm;

// A policy set of two classes, served to the query without a server.
std::vector<uint8_t> Item(uint16_t code, const std::vector<uint8_t>& data) {
  // Four header bytes, high byte first: a 16-bit length that counts the header itself, then the
  // code. Item(4070, {0, 60}) gives 00 06 0F E6 00 3C. The data may hold at most 65,531 bytes, or
  // the length no longer fits its field.
  std::vector<uint8_t> b = {static_cast<uint8_t>((data.size() + 4) >> 8),
                            static_cast<uint8_t>(data.size() + 4), static_cast<uint8_t>(code >> 8),
                            static_cast<uint8_t>(code)};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
// The string goes in without a terminating zero; the item's length alone marks its end.
std::vector<uint8_t> Text(uint16_t code, const std::string& s) {
  return Item(code, std::vector<uint8_t>(s.begin(), s.end()));
}
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Nested items are built from the inside out, since each Item needs the finished bytes of its
// children for its length. The two inner numbers derive from the class number, so class 2 carries
// 20 and 21; they are cast to one byte, which limits number to 25.
std::vector<uint8_t> Class(const std::string& name, uint8_t number) {
  return Item(3000, Cat({Text(3010, name), Item(3020, {0, 0, 0, number}),
                         Item(4000, Cat({Item(4020, {0, 0, 0, static_cast<uint8_t>(number * 10)}),
                                         Item(4070, {0, 60})})),
                         Item(4001, Cat({Item(4020, {0, 0, 0, static_cast<uint8_t>(number * 10 + 1)}),
                                         Item(4080, {0, 30})}))}));
}
// The second class must keep the name MCX, which the INCLUDE statements in main refer to.
const std::vector<uint8_t> kReply =
    Cat({Text(2040, "STANDARD"), Item(2050, {0, 0, 0, 1}), Class("STANDARD", 1), Class("MCX", 2)});
// Shared by the next two functions: a query clears it, the first reply sets it, and the following
// call then reports the end.
bool gSent = false;
int SendQuery(Sess*, const qsChar*) {
  gSent = false;
  return 0;
}
int NextReply(Sess*, const uint8_t** items, uint32_t* length) {
  // The whole reply goes out in one piece. The caller gets a pointer into kReply, which lives as
  // long as the program, so nothing is handed over to be freed.
  if (gSent) return RC_FINISHED;
  gSent = true;
  *items = kReply.data();
  *length = static_cast<uint32_t>(kReply.size());
  return 0;
}
int CharSet(Sess*) { return 21; }
const qsChar* Node(Sess*) { return u"BENCH"; }
const qsChar* Platform(Sess*) { return u"Linux"; }
int Proxy(Sess*) { return 0; }
bool HasFunction(Sess*, int) { return false; }
void Ebcdic(uint8_t*, size_t) {}
const psqSessionServices kServices = {SendQuery, NextReply, CharSet,     Node,
                                      Platform,  Proxy,     HasFunction, Ebcdic};

}  // namespace

int main() {
  mpInit();
  TF_SKIPSYSTEMEXCLUDE.set = 1;
  const std::vector<std::string> posixNames = benchnames::PosixNames();
  // 50 pattern pairs (Windows form, POSIX form) as in bench_mxmatch, none of
  // which matches everything, so that many names walk the whole list.
  std::vector<std::pair<std::string, std::string>> patterns;
  for (const char* d : benchnames::kDirs)
    patterns.push_back({std::string("c:\\") + d + "\\*\\*.txt", std::string("/") + d + "/*/*.txt"});
  for (const char* e : benchnames::kExts) {
    // With an empty extension the patterns below would end in a bare star and take names of every
    // extension.
    if (*e == 0) continue;
    patterns.push_back({std::string("c:\\*\\*\\file1*") + e, std::string("/*/*/file1*") + e});
    patterns.push_back({std::string("c:\\usr\\*\\file?") + e, std::string("/usr/*/file?") + e});
    patterns.push_back({std::string("c:\\*\\*\\*\\file2*") + e, std::string("/*/*/*/file2*") + e});
  }
  patterns.push_back({"c:\\home\\Data\\[a-f]*", "/home/Data/[a-f]*"});
  patterns.push_back({"c:\\src\\*\\file[0-4]*.c", "/src/*/file[0-4]*.c"});
  patterns.push_back({"c:\\var\\cache\\*", "/var/cache/*"});
  patterns.push_back({"c:\\*\\*\\*\\*.o", "/*/*/*/*.o"});
  patterns.push_back({"c:\\lib\\lib\\lib\\*", "/lib/lib/lib/*"});
  // 12 directory patterns, 27 from the nine non-empty extensions and the 5 above make 44; six
  // copies of this pair fill up to 50. A name that reaches the second copy has already missed the
  // first, so the copies only lengthen the walk.
  patterns.resize(50, {"c:\\docs\\*.bak", "/docs/*.bak"});

  // The statements: alternately INCLUDE (class MCX) and EXCLUDE, read in
  // reverse so that the list, newest first, is in the order above.
  auto block = std::make_unique<optStruct>();
  optStruct* opt = optInitClient(block.get(), ctCLBackup);
  // The test comes before the decrement, so i runs from 49 down to 0 and the unsigned index never
  // wraps within the body.
  for (size_t i = patterns.size(); i-- > 0;) {
    const std::string stmt = (i % 2 == 0 ? "INCLUDE " : "EXCLUDE ") + patterns[i].first +
                             (i % 2 == 0 ? " MCX" : "");
    if (optProcessOptionString(opt, stmt.c_str(), 1, OPT_SRC_FILE) != 0) {
      std::fprintf(stderr, "statement %s refused\n", stmt.c_str());
      return 1;
    }
  }
  // Must precede the query, which is given no session of its own: the answer comes from these
  // callbacks.
  psqSetSessionServices(&kServices);
  PolicySetObj* ps = new_PolicySetObj(opt);
  if (ps == nullptr || psQueryPolicySet(ps, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "no policy set\n");
    return 1;
  }
  // These are the list's own pattern pointers, not copies, so opt must stay alive and unchanged
  // until the timing is over.
  std::vector<const uint16_t*> compiled;
  for (const InclExclEntry* e = mxGetIEListSet(opt)->fileInExList; e != nullptr; e = e->next)
    compiled.push_back(e->pattern);
  // Any other count would have the binding and the bare matcher walk different lists, and the
  // ratio would mean nothing.
  if (compiled.size() != 50) {
    std::fprintf(stderr, "%zu statements in the list\n", compiled.size());
    return 1;
  }
  mxMatchChars mc{};
  mxSetMatchChars(MX_KIND_LOCAL_WINDOWS, &mc);
  // Converted before the clock starts, so that no measured time includes it.
  std::vector<std::u16string> winNames;
  for (const std::string& n : posixNames) winNames.push_back(Wide(WinForm(n)));

  long bound = 0, matched = 0, fnMatched = 0;
  double bindS = 1e30, matchS = 1e30, fnS = 1e30;
  for (int round = 0; round < 5; ++round) {
    // Reset each round, so the printed counts are those of one pass over the names, not of five.
    bound = matched = fnMatched = 0;
    auto t0 = Clock::now();
    for (const auto& n : winNames) {
      // A fresh zeroed entry per name keeps one result from reaching the next.
      pbBindEntry e{};
      pbFileBind(ps, n.c_str(), &e, PB_OP_BACKUP, 0, 0);
      // Adds 1 when a statement decided the name, whether it included or excluded it.
      bound += pbState(e.state) != PB_IMPLICIT_INCLUDE;
    }
    auto t1 = Clock::now();
    for (const auto& n : winNames) {
      for (const uint16_t* c : compiled)
        if (mxMatch(c, n.c_str(), mc, 0)) {
          ++matched;
          break;
        }
    }
    auto t2 = Clock::now();
    for (const auto& n : posixNames) {
      // FNM_PATHNAME keeps a star from crossing a slash, and FNM_CASEFOLD ignores case.
      for (const auto& p : patterns)
        if (fnmatch(p.second.c_str(), n.c_str(), FNM_PATHNAME | FNM_CASEFOLD) == 0) {
          ++fnMatched;
          break;
        }
    }
    auto t3 = Clock::now();
    // The fastest of the five rounds counts, which drops rounds slowed by other load or cold
    // caches.
    bindS = std::min(bindS, Seconds(t0, t1));
    matchS = std::min(matchS, Seconds(t1, t2));
    fnS = std::min(fnS, Seconds(t2, t3));
  }
  const double names = static_cast<double>(winNames.size());
  std::printf("pbFileBind        : %8.3f M names/s  (%ld decided by a statement)\n",
              names / bindS / 1e6, bound);
  std::printf("mxMatch to first  : %8.3f M names/s  (%ld matched)\n", names / matchS / 1e6, matched);
  std::printf("fnmatch to first  : %8.3f M names/s  (%ld matched)\n", names / fnS / 1e6, fnMatched);
  // Both rates cover the same names, so their ratio reduces to the times swapped: 0.02 s matching
  // against 0.04 s binding gives 0.50.
  std::printf("ratio binding/matching alone: %.2f (target >= 0.50)\n", matchS / bindS);
  std::printf("ratio binding/fnmatch       : %.2f\n", fnS / bindS);
  // Each name adds at most 1 to either count, so equal totals are expected when both walks agree.
  // A difference is only printed; the exit code stays 0.
  if (bound != matched) std::printf("note: decided and matched counts differ (%ld vs %ld)\n", bound, matched);
  // The policy set was made from opt and so goes before it; the memory of block is released last,
  // on return.
  delete_PolicySetObj(ps);
  psqSetSessionServices(nullptr);
  optDeleteOptions(opt);
  return 0;
}
