// DFccBuffer: a sized byte buffer through which a session manager holds the
// verb it is working on, and in which the codec hands raw fields (the
// authentication messages, the session key, policy data) to its callers.
//
// A buffer either owns storage it allocated (capacity > 0) or borrows
// memory (capacity 0): a user that stores a foreign pointer in `data`
// clears `data` again before the object is destroyed. The destructor frees
// only what the constructor allocated, never a lent pointer. One thread at
// a time.
#pragma once

#include <cstdint>

class DFccBuffer {
 public:
  // size 0: no storage. Otherwise `size` bytes from the tracked allocator;
  // when that fails "new_BufferObj: Error: Insufficient memory to allocate
  // %d byte buffer.\n" is logged and the object stays without storage.
  explicit DFccBuffer(int size);
  virtual ~DFccBuffer();
  DFccBuffer(const DFccBuffer&) = delete;
  DFccBuffer& operator=(const DFccBuffer&) = delete;

  // data + length - cursor.
  virtual int getDataRemaining() const;
  // data + capacity - cursor.
  virtual int getSpaceRemaining() const;
  virtual int isMarked() const { return mark; }
  virtual void setMark() { mark = 1; }
  virtual void clearMark() { mark = 0; }
  // cursor = data, length = 0.
  virtual void reset();

  uint8_t* data = nullptr;
  uint8_t* cursor = nullptr;
  int length = 0;
  int capacity = 0;
  int mark = 0;

 private:
  uint8_t* owned_ = nullptr;  // what the constructor allocated, freed by the destructor
};

// The constructor's form by its old name: a new buffer object (null only
// when the object itself cannot be made).
DFccBuffer* new_BufferObj(int size);
