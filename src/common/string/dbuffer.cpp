#include "common/string/dbuffer.h"

#include <cstring>
#include <new>

#include "common/string/mb_convert.h"
#include "common/string/str_funcs.h"

DBuffer::~DBuffer() = default;

int DBuffer::grownCapacity(int n) {
  int cap = 16;
  while (cap < n && cap < (1 << 30)) cap *= 2;
  return cap < n ? n : cap;
}

namespace {

template <typename C>
bool growArray(C*& data, int& capacity, int n, bool keep) {
  if (capacity >= n) return true;
  int cap = DBuffer::grownCapacity(n);
  C* fresh = new (std::nothrow) C[cap];
  if (fresh == nullptr) return false;
  if (keep && data != nullptr) {
    std::memcpy(fresh, data, static_cast<size_t>(capacity) * sizeof(C));
  } else {
    fresh[0] = 0;
  }
  delete[] data;
  data = fresh;
  capacity = cap;
  return true;
}

template <typename C>
bool within(const void* p, const C* data, int capacity) {
  auto* b = static_cast<const C*>(p);
  return data != nullptr && b >= data && b < data + capacity;
}

// Same-width assignment. count -1 is the whole text; without exact the whole
// text is copied (the capacity is sized for it).
template <typename C>
void assignSame(C*& data, int& capacity, const C* text, int count, bool exact) {
  if (text == nullptr) {
    if (growArray(data, capacity, 1, false)) data[0] = 0;
    return;
  }
  int len = static_cast<int>(StrLen(text));
  if (count < 0 || (!exact && count < len)) count = len;
  int copy = exact && count < len ? count : len;
  if (within(text, data, capacity)) {
    // The text lies in this array: move it in place.
    std::memmove(data, text, static_cast<size_t>(copy) * sizeof(C));
    data[copy] = 0;
    return;
  }
  if (!growArray(data, capacity, count + 1, false)) return;
  std::memcpy(data, text, static_cast<size_t>(copy) * sizeof(C));
  data[copy] = 0;
}

// Assignment of text of the other width. Unless exact with a count, count is
// raised to the converted length of the whole text; without exact the
// capacity is the limit, with exact count + 1, and a filled result is
// terminated at the last position (at count).
template <typename To, typename From>
void assignConverted(To*& data, int& capacity, const From* text, int count, bool exact,
                     long (*convert)(To*, const From*, size_t)) {
  long whole = convert(nullptr, text, 0);
  if (whole < 0) whole = 0;  // does not convert: empty text
  if (count < 0 || (!exact && count < whole)) count = static_cast<int>(whole);
  if (!growArray(data, capacity, count + 1, false)) return;
  if (text == nullptr || whole == 0) {
    data[0] = 0;
    return;
  }
  size_t limit = exact ? static_cast<size_t>(count) + 1 : static_cast<size_t>(capacity);
  long n = convert(data, text, limit);
  if (n < 0) {
    data[0] = 0;
  } else if (static_cast<size_t>(n) >= limit) {
    data[exact ? count : capacity - 1] = 0;
  }
}

}  // namespace

DCharBuffer::DCharBuffer(const DCharBuffer& other) : DBuffer() {
  if (other.data_ != nullptr) assign(other.data_, other.capacity_ - 1, false);
}

DCharBuffer::~DCharBuffer() { delete[] data_; }

void DCharBuffer::ensureCapacity(int n, bool keep) {
  growArray(data_, capacity_, n, keep);
}

void DCharBuffer::assign(const char* text, int count, bool exact) {
  assignSame(data_, capacity_, text, count, exact);
}

void DCharBuffer::assign(const qsChar* text, int count, bool exact) {
  assignConverted(data_, capacity_, text, count, exact, qstr::WideToMb);
}

DWCharBuffer::DWCharBuffer(const DWCharBuffer& other) : DBuffer() {
  if (other.data_ != nullptr) assign(other.data_, other.capacity_ - 1, false);
}

DWCharBuffer::~DWCharBuffer() { delete[] data_; }

void DWCharBuffer::ensureCapacity(int n, bool keep) {
  growArray(data_, capacity_, n, keep);
}

void DWCharBuffer::assign(const qsChar* text, int count, bool exact) {
  assignSame(data_, capacity_, text, count, exact);
}

void DWCharBuffer::assign(const char* text, int count, bool exact) {
  assignConverted(data_, capacity_, text, count, exact, qstr::MbToWide);
}
