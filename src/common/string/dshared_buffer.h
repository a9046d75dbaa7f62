// DSyncBuffer keeps a narrow and a wide copy of one text in step;
// DSharedBuffer is the reference-counted DSyncBuffer that DString copies
// share (copy on write).
//
// Threads: a buffer shared by several DString objects may be used by as
// many threads, one per DString: the reference count is atomic and the
// on-demand conversion of the other side is serialised. A buffer with more
// than one reference is never written; writing needs the only reference.
// Misuse of the classes (a broken invariant) stops the program with an
// assertion report.
#pragma once

#include <atomic>
#include <mutex>

#include "common/string/dbuffer.h"
#include "common/string/qschar.h"

class DSyncBuffer {
 public:
  enum Side : int { kNarrow = 0, kWide = 1 };

  // Wide current, unlocked, stale; the wide side gets minCapacity when
  // above 0.
  explicit DSyncBuffer(int minCapacity = 0);
  // Copies both sides; wide current, unlocked, stale.
  DSyncBuffer(const DSyncBuffer& other);
  DSyncBuffer& operator=(const DSyncBuffer&) = delete;
  virtual ~DSyncBuffer();

  // The side's array, converted from the current side first when that side
  // is not current and the buffer is locked or stale. Never changes the
  // current side. May be null when memory ran out.
  const char* narrowStr();
  const qsChar* wideStr();

  // Raises the lock count; the first lock makes side current (converting).
  // A narrow lock gives a narrow array of at least the wide capacity.
  // Locking the other side while locked is an assertion failure.
  void lock(Side side);
  // Lowers the lock count; at 0 the narrow text (when current) is converted
  // to the wide side, and wide becomes current.
  void unlock();
  bool isLocked() const { return lockCount_ > 0; }
  Side currentSide() const { return current_; }

  // The locked arrays (assertion failure unless locked on that side).
  char* lockedNarrow();
  qsChar* lockedWide();
  DCharBuffer& narrowBuffer() { return narrow_; }
  DWCharBuffer& wideBuffer() { return wide_; }

 protected:
  void convertInto(Side side);
  // Converts the current side into side when that one may differ.
  void bringUpToDate(Side side);

  Side current_ = kWide;
  DCharBuffer narrow_;
  DWCharBuffer wide_;
  int lockCount_ = 0;
  std::atomic<bool> stale_{true};
  mutable std::mutex convertMutex_;
};

class DSharedBuffer : public DSyncBuffer {
 public:
  // An empty text in a wide side of minCapacity (above 0) characters.
  static DSharedBuffer* create(int minCapacity);
  // count characters (bytes) of text, -1 for all; the wide capacity is at
  // least max(count, capacity) + 1.
  static DSharedBuffer* create(const char* text, int count, int capacity);
  static DSharedBuffer* create(const qsChar* text, int count);

  // Another reference to this buffer, or a private copy with one reference
  // when it is locked (null when memory runs out).
  DSharedBuffer* share();
  // Drops one reference; deletes the buffer at 0.
  void release();
  // The buffer a writer may change, locked on side: this one when it has
  // the only reference, else a private copy (one reference of this buffer
  // is released). Null when memory runs out (the reference is kept then).
  DSharedBuffer* makeWritable(Side side);
  // Unlocks a buffer made writable (requires the only reference).
  void unlockWrite();
  // Assigns text: in place with the only reference, else a new buffer
  // holding it is returned (one reference of this one released).
  DSharedBuffer* assign(const qsChar* text);
  DSharedBuffer* assign(const char* text);

  // Characters of the wide side.
  int length();
  // Moves count characters at index by offset within the locked wide side
  // (count -1: through the terminator); grows the buffer for a move right.
  void shift(int index, int offset, int count);

  int refcount() const { return refcount_.load(); }

 private:
  explicit DSharedBuffer(int minCapacity) : DSyncBuffer(minCapacity) {}
  DSharedBuffer(const DSharedBuffer& other) : DSyncBuffer(other) {}
  ~DSharedBuffer() override;
  template <typename C>
  static DSharedBuffer* createWith(const C* text, int count, int capacity);
  template <typename C>
  DSharedBuffer* assignText(const C* text);

  std::atomic<int> refcount_{1};
};
