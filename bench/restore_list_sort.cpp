// bench_restore_list_sort: the restore list's introsort (rpSortEntries)
// against std::sort with the same comparison, on 1,000,000 entries in three
// shapes: the server's order with a few entries out of place (what a
// restore query answers), random restore orders, and a list of
// directories and files by name and version. Processor time, the median of
// 5 rounds, each round on a fresh copy of the same input. The ratio is
// std::sort's time divided by ours (above 1: ours is faster). Target 0.9.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "restore/list/rest_list.h"
#include "restore/list/rest_list_order.h"

namespace {

constexpr uint32_t kEntries = 1000000;
constexpr int kRounds = 5;

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Shape {
  const char* name;
  rpEntryCmp cmp;
};

std::vector<RestListEntry> makeEntries(int shape, std::vector<std::u16string>* names) {
  std::mt19937 rng(7);
  std::vector<RestListEntry> v(kEntries);
  names->resize(2000);
  for (size_t i = 0; i < names->size(); ++i) (*names)[i] = u"\\DATA\\DIR" + std::u16string(1, char16_t(u'A' + i % 26)) +
                                                          std::u16string(1, char16_t(u'A' + (i / 26) % 26)) + u"\\";
  static const std::u16string lls[] = {u"REPORT.DOC", u"IMAGE.JPG", u"NOTES.TXT", u"DATA.BIN"};
  for (uint32_t i = 0; i < kEntries; ++i) {
    RestListEntry& e = v[i];
    std::memset(static_cast<void*>(&e), 0, sizeof e);
    e.attrib.type = rng() % 20 == 0 ? ATTRIB_TYPE_DIR : ATTRIB_TYPE_FILE;
    e.fsID = 1;
    e.hl = (*names)[rng() % names->size()].c_str();
    e.ll = lls[rng() % 4].c_str();
    e.attrib.backupDate.year[1] = static_cast<uint8_t>(rng() % 30);
    e.attrib.backupDate.day = static_cast<uint8_t>(1 + rng() % 28);
    e.restoreOrder[2] = shape == 1 ? static_cast<uint32_t>(rng()) : i / 65536;
    e.restoreOrder[4] = shape == 1 ? static_cast<uint32_t>(rng()) : i;
  }
  if (shape == 0)  // nearly sorted: one entry in a hundred moved
    for (uint32_t k = 0; k < kEntries / 100; ++k) std::swap(v[rng() % kEntries], v[rng() % kEntries]);
  return v;
}

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main() {
  const Shape shapes[] = {{"server order, 1% out of place", rpCmpRestoreOrder},
                          {"random restore order", rpCmpRestoreOrder},
                          {"by name and version", rpCmpNameAndVersion}};
  std::printf("restore-list sort, %u entries (processor time, median of %d)\n", kEntries, kRounds);
  bool met = true;
  for (int s = 0; s < 3; ++s) {
    std::vector<std::u16string> names;
    std::vector<RestListEntry> entries = makeEntries(s, &names);
    std::vector<RestListEntry*> base(kEntries);
    for (uint32_t i = 0; i < kEntries; ++i) base[i] = &entries[i];
    std::vector<double> ours, theirs;
    const rpEntryCmp cmp = shapes[s].cmp;
    for (int r = 0; r < kRounds; ++r) {
      std::vector<RestListEntry*> a = base;
      double t0 = cpuSeconds();
      rpSortEntries(a.data(), kEntries, cmp);
      ours.push_back(cpuSeconds() - t0);
      std::vector<RestListEntry*> b = base;
      t0 = cpuSeconds();
      std::sort(b.begin(), b.end(), [cmp](const RestListEntry* x, const RestListEntry* y) { return cmp(x, y) < 0; });
      theirs.push_back(cpuSeconds() - t0);
      for (uint32_t i = 0; i < kEntries; ++i)
        if (cmp(a[i], b[i]) != 0) {
          std::printf("  %s: the orders differ at %u\n", shapes[s].name, i);
          return 1;
        }
    }
    const double mo = median(ours), mt = median(theirs);
    const double ratio = mt / mo;
    met = met && ratio >= 0.9;
    std::printf("  %-32s ours %.3f s  std::sort %.3f s  ratio %.2f (target 0.9)\n", shapes[s].name, mo, mt, ratio);
  }
  std::printf("%s\n", met ? "target met" : "target NOT met");
  return 0;
}
