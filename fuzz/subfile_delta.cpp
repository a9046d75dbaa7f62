// The checking delta reader over any bytes: the first four bytes are the
// base's size (little-endian), the rest the delta. The delta is read from
// memory and from a file; both must agree record for record, every ADD
// must lie inside the input, every COPY inside the base, and the reader
// must end (END or a code) within one record per input byte.
//
// Links: qel_cache
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cache/subfile/delta_reader.h"
#include "fuzz_support.h"
#include "host/file_system.h"

namespace {

struct Seen {
  uint32_t rc = 0;
  std::vector<DeltaRecord> records;
  std::string added;
};

Seen readAll(DeltaReader& r, const uint8_t* lo, const uint8_t* hi, uint64_t base, size_t size) {
  Seen s;
  s.rc = r.begin();
  for (size_t steps = 0; s.rc == 0; ++steps) {
    if (steps > size) qelfuzz::Fail("more records than bytes");
    DeltaRecord rec;
    s.rc = r.next(&rec);
    if (s.rc != 0) break;
    if (rec.kind == DeltaRecord::kAdd) {
      if (rec.length == 0 || rec.length > 127) qelfuzz::Fail("an ADD of a bad count");
      if (lo != nullptr && (rec.data < lo || rec.data + rec.length > hi))
        qelfuzz::Fail("an ADD outside the input");
      s.added.append(reinterpret_cast<const char*>(rec.data), rec.length);
    } else if (rec.kind == DeltaRecord::kCopy) {
      if (rec.length == 0 || uint64_t{rec.offset} + rec.length > base)
        qelfuzz::Fail("a COPY outside the base");
    }
    rec.data = nullptr;
    s.records.push_back(rec);
    if (rec.kind == DeltaRecord::kEnd) break;
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint64_t base = uint64_t{data[0]} | uint64_t{data[1]} << 8 | uint64_t{data[2]} << 16 |
                  uint64_t{data[3]} << 24;
  // A copy of exactly the delta's bytes, so that the sanitizer sees any
  // read past them.
  std::vector<uint8_t> delta(data + 4, data + size);
  std::unique_ptr<uint8_t[]> exact(new uint8_t[delta.size() + 1]);
  if (!delta.empty()) std::memcpy(exact.get(), delta.data(), delta.size());
  DeltaReader m(exact.get(), delta.size(), base);
  Seen a = readAll(m, exact.get(), exact.get() + delta.size(), base, delta.size());

  std::string path = qelfuzz::WriteFile("delta", delta.data(), delta.size());
  std::unique_ptr<host::File> f;
  if (host::fileSystem().open(path, host::kOpenRead, 0, &f) != 0) qelfuzz::Fail("cannot open the file");
  DeltaReader fr(f.get(), delta.size(), base);
  Seen b = readAll(fr, nullptr, nullptr, base, delta.size());
  if (a.rc != b.rc || a.records.size() != b.records.size() || a.added != b.added)
    qelfuzz::Fail("the memory and the file reader disagree");
  for (size_t i = 0; i < a.records.size(); ++i) {
    if (a.records[i].kind != b.records[i].kind || a.records[i].offset != b.records[i].offset ||
        a.records[i].length != b.records[i].length)
      qelfuzz::Fail("the memory and the file reader disagree on a record");
  }
  return 0;
}
