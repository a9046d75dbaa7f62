// Character arrays with a capacity: DBuffer and its narrow (bytes) and
// wide (qsChar) forms. Capacities grow in powers of two from 16. When
// memory runs out the array stays as it was (or null) and the capacity
// unchanged. Not thread-safe.
#pragma once

#include "common/string/qschar.h"

class DBuffer {
 public:
  virtual ~DBuffer();
  // True for DCharBuffer, false for DWCharBuffer.
  virtual bool isNarrow() const = 0;
  // Grows the array to at least n characters; keep copies the old contents.
  virtual void ensureCapacity(int n, bool keep) = 0;
  // Assigns wide text: count -1 is the whole text. For text of the other
  // width the text is converted (see the .cpp for the exact/limit rules).
  virtual void assign(const qsChar* text, int count, bool exact) = 0;
  // Assigns multibyte text, the same way.
  virtual void assign(const char* text, int count, bool exact) = 0;

  int capacity() const { return capacity_; }
  // New capacity for a request of n: the smallest of 16, 32, 64, ... >= n.
  static int grownCapacity(int n);

 protected:
  DBuffer() = default;

  int capacity_ = 0;
};

class DCharBuffer : public DBuffer {
 public:
  DCharBuffer() = default;
  DCharBuffer(const DCharBuffer& other);
  DCharBuffer& operator=(const DCharBuffer&) = delete;
  ~DCharBuffer() override;

  bool isNarrow() const override { return true; }
  void ensureCapacity(int n, bool keep) override;
  void assign(const qsChar* text, int count, bool exact) override;
  void assign(const char* text, int count, bool exact) override;

  char* data() { return data_; }
  const char* data() const { return data_; }

 private:
  char* data_ = nullptr;
};

class DWCharBuffer : public DBuffer {
 public:
  DWCharBuffer() = default;
  DWCharBuffer(const DWCharBuffer& other);
  DWCharBuffer& operator=(const DWCharBuffer&) = delete;
  ~DWCharBuffer() override;

  bool isNarrow() const override { return false; }
  void ensureCapacity(int n, bool keep) override;
  void assign(const qsChar* text, int count, bool exact) override;
  void assign(const char* text, int count, bool exact) override;

  qsChar* data() { return data_; }
  const qsChar* data() const { return data_; }

 private:
  qsChar* data_ = nullptr;
};
