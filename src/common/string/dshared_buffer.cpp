/*
 * Keeps one text in a narrow and a wide form and converts between them on demand, with
 * copy-on-write sharing on top. current_ names the form that holds the truth and stale_ says the
 * other lags behind. Writers call makeWritable, edit through the locked pointer, then call
 * unlockWrite, and must go on with the buffer pointer returned, since it may be a copy. Readers
 * that share a buffer are serialised by convertMutex_ while one converts.
 */
#include "common/string/dshared_buffer.h"

#include <new>

#include "common/string/class_assert.h"
#include "common/string/str_funcs.h"

namespace {
constexpr char kSyncSource[] = "DSyncBuffer.cpp";
constexpr char kSharedSource[] = "DSharedBuffer.cpp";
}  // namespace

DSyncBuffer::DSyncBuffer(int minCapacity) {
  if (minCapacity > 0) wide_.ensureCapacity(minCapacity, false);
}

// The temporary guard lives until narrow_ is copied, keeping out a reader that is converting into
// it.
DSyncBuffer::DSyncBuffer(const DSyncBuffer& other)
    : narrow_((std::lock_guard<std::mutex>(other.convertMutex_), other.narrow_)),
      wide_(other.wide_) {}

DSyncBuffer::~DSyncBuffer() = default;

void DSyncBuffer::convertInto(Side side) {
  if (side == kNarrow) {
    narrow_.assign(wide_.data(), -1, false);
  } else {
    wide_.assign(narrow_.data(), -1, false);
  }
}

void DSyncBuffer::bringUpToDate(Side side) {
  if (current_ == side) return;
  // While locked, the text can change through the raw pointer without stale_ being set, so the
  // other form is converted anew on each request.
  if (lockCount_ == 0 && !stale_.load(std::memory_order_acquire)) return;
  // Readers sharing the buffer may ask at once: one converts.
  std::lock_guard<std::mutex> guard(convertMutex_);
  if (lockCount_ > 0 || stale_.load(std::memory_order_relaxed)) {
    convertInto(side);
    stale_.store(false, std::memory_order_release);
  }
}

const char* DSyncBuffer::narrowStr() {
  bringUpToDate(kNarrow);
  return narrow_.data();
}

const qsChar* DSyncBuffer::wideStr() {
  bringUpToDate(kWide);
  return wide_.data();
}

void DSyncBuffer::lock(Side side) {
  // Nested locks count up; the outermost one converts, and inner ones must name the same side.
  if (lockCount_++ == 0) {
    if (side != current_) convertInto(side);
    if (side == kNarrow) narrow_.ensureCapacity(wide_.capacity(), true);
    stale_.store(false, std::memory_order_release);
    current_ = side;
    return;
  }
  QSTR_CLASS_ASSERT(current_ == side, "current == type", kSyncSource, 175);
}

void DSyncBuffer::unlock() {
  if (lockCount_ > 0 && --lockCount_ == 0) {
    stale_.store(true, std::memory_order_release);
    // A narrow edit is carried to the wide form at once because current_ returns to wide; a wide
    // edit leaves the narrow form stale until narrowStr asks for it.
    if (current_ == kNarrow) {
      convertInto(kWide);
      stale_.store(false, std::memory_order_release);
    }
    current_ = kWide;
  }
}

char* DSyncBuffer::lockedNarrow() {
  QSTR_CLASS_ASSERT(isLocked() && current_ == kNarrow, "isLocked () && current == 0",
                    kSyncSource, 205);
  return narrow_.data();
}

qsChar* DSyncBuffer::lockedWide() {
  QSTR_CLASS_ASSERT(isLocked() && current_ == kWide, "isLocked () && current == 1",
                    kSyncSource, 212);
  return wide_.data();
}

DSharedBuffer::~DSharedBuffer() {
  QSTR_CLASS_ASSERT(refcount_.load() == 0, "refcount == 0", kSharedSource, 60);
}

DSharedBuffer* DSharedBuffer::create(int minCapacity) {
  QSTR_CLASS_ASSERT(minCapacity > 0, "minCapacity > 0", kSharedSource, 30);
  auto* b = new (std::nothrow) DSharedBuffer(minCapacity);
  if (b != nullptr && b->wide_.data() == nullptr) {
    b->release();
    return nullptr;
  }
  return b;
}

template <typename C>
DSharedBuffer* DSharedBuffer::createWith(const C* text, int count, int capacity) {
  auto* b = new (std::nothrow) DSharedBuffer(capacity);
  if (b == nullptr) return nullptr;
  b->wide_.assign(text, count, count >= 0);
  if (b->wide_.data() == nullptr) {
    b->release();
    return nullptr;
  }
  return b;
}

DSharedBuffer* DSharedBuffer::create(const char* text, int count, int capacity) {
  return createWith(text, count, (count > capacity ? count : capacity) + 1);
}

DSharedBuffer* DSharedBuffer::create(const qsChar* text, int count) {
  return createWith(text, count, 1);
}

DSharedBuffer* DSharedBuffer::share() {
  if (!isLocked()) {
    refcount_.fetch_add(1, std::memory_order_relaxed);
    return this;
  }
  // A locked buffer is being edited, so the caller gets a copy of its own, or null when memory
  // runs out.
  return new (std::nothrow) DSharedBuffer(*this);
}

void DSharedBuffer::release() {
  QSTR_CLASS_ASSERT(refcount_.load() >= 0, "refcount >= 0", kSharedSource, 95);
  if (refcount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

DSharedBuffer* DSharedBuffer::makeWritable(Side side) {
  if (refcount_.load(std::memory_order_acquire) == 1) {
    lock(side);
    return this;
  }
  // Copied before the reference is dropped: on failure the caller still holds this buffer, and
  // release() might otherwise delete the source.
  auto* copy = new (std::nothrow) DSharedBuffer(*this);
  if (copy == nullptr) return nullptr;
  release();
  copy->lock(side);
  return copy;
}

void DSharedBuffer::unlockWrite() {
  QSTR_CLASS_ASSERT(refcount_.load() == 1, "refcount == 1", kSharedSource, 130);
  unlock();
}

template <typename C>
DSharedBuffer* DSharedBuffer::assignText(const C* text) {
  if (refcount_.load(std::memory_order_acquire) == 1) {
    if (current_ == kNarrow) {
      narrow_.assign(text, -1, false);
    } else {
      wide_.assign(text, -1, false);
    }
    stale_.store(true, std::memory_order_release);
    return this;
  }
  DSharedBuffer* fresh = createWith(text, -1, 1);
  if (fresh == nullptr) return this;  // memory ran out: keep the old text
  // Comes after the copy because text may point into this buffer.
  release();
  return fresh;
}

DSharedBuffer* DSharedBuffer::assign(const qsChar* text) { return assignText(text); }
DSharedBuffer* DSharedBuffer::assign(const char* text) { return assignText(text); }

int DSharedBuffer::length() {
  return static_cast<int>(StrLen(wideStr()));
}

void DSharedBuffer::shift(int index, int offset, int count) {
  QSTR_CLASS_ASSERT(isLocked(), "isLocked ()", kSharedSource, 160);
  int len = static_cast<int>(StrLen(wide_.data()));
  // The default takes the tail with its terminator: "abcdef" from index 3 gives 6 - 3 + 1 = 4.
  if (count == -1) count = len - index + 1;
  QSTR_CLASS_ASSERT(count > 0 && index >= 0 && index + count - 1 <= len,
                    "count > 0 && index >= 0 && index + count - 1 <= getByteLen ()",
                    kSharedSource, 165);
  QSTR_CLASS_ASSERT(index + offset >= 0, "index + offset >= 0", kSharedSource, 167);
  if (offset < 0) {
    qsChar* d = wide_.data();
    // Ascending order keeps the overlap intact: offset -2 turns "abcdef" at index 3 into "adef".
    for (int i = 0; i < count; ++i) d[index + offset + i] = d[index + i];
  } else if (offset > 0) {
    // Offset 2 on the same text gives "abcdedef", copied in descending order for the overlap. The
    // gap keeps its old characters until the caller fills it, and pointers taken earlier may be
    // invalid after the growth.
    wide_.ensureCapacity(index + offset + count + 1, true);
    qsChar* d = wide_.data();
    for (int i = count - 1; i >= 0; --i) d[index + offset + i] = d[index + i];
  }
}
