// Named shared memory, mutexes and events for cooperating processes.
//
// Both are POSIX shared-memory objects ("/dev/shm"), created owner-only
// (0600). Their names are the given names behind the process's object
// namespace (setObjectNamespace; "" by default), so tests keep their
// objects apart. Thread-safe; every call answers 0 or a Win32 error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

void setObjectNamespace(const std::string& prefix);
std::string objectNamespace();

enum class OpenMode {
  kCreateNew,      // fails with 183 when the object exists
  kCreateOrOpen,   // *created tells which happened
  kOpenExisting,   // fails with 2 when the object is missing
};

// A mapping of a named shared-memory object. A new object is zero-filled.
class SharedMemory {
 public:
  SharedMemory() = default;
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  uint32_t open(const std::string& name, size_t size, OpenMode mode, bool* created = nullptr);
  // Unmaps (the object stays for other users).
  void close();
  // Unmaps and removes the name.
  void remove();

  uint8_t* data() const { return static_cast<uint8_t*>(addr_); }
  size_t size() const { return size_; }

 private:
  void* addr_ = nullptr;
  size_t size_ = 0;
  std::string name_;
};

// A named mutex that another process may take too. An owner that ends
// holding it leaves it abandoned: the next lock answers kErrAbandoned and
// holds it.
class NamedMutex {
 public:
  enum : uint32_t { kWaitTimeout = 258, kErrAbandoned = 0x80 };

  NamedMutex() = default;
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  uint32_t open(const std::string& name, OpenMode mode);
  // 0 held, kErrAbandoned held after a dead owner, kWaitTimeout.
  uint32_t lock(uint32_t timeoutMs);
  uint32_t unlock();
  // True when the process that created the mutex has ended (a peer that
  // crashed leaves its objects behind). False while it runs, and whenever
  // that cannot be told (no mutex open, a creator in another process
  // namespace).
  bool creatorEnded() const;
  void close();
  // Closes and removes the name.
  void remove();

 private:
  SharedMemory shm_;
};

// A named auto-reset event that another process may signal or wait on: a
// signal releases one waiter, or stays pending for the next wait when none
// waits. Created owner-only like the others; a process that dies inside a
// signal or a wait leaves it usable.
class NamedEvent {
 public:
  enum : uint32_t { kWaitTimeout = 258, kInfinite = 0xFFFFFFFF };

  NamedEvent() = default;
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  uint32_t open(const std::string& name, OpenMode mode);
  uint32_t signal();
  // 0 signalled (the signal is taken), kWaitTimeout; kInfinite: no limit.
  uint32_t wait(uint32_t timeoutMs);
  void close();
  // Closes and removes the name.
  void remove();
  bool isOpen() const { return shm_.data() != nullptr; }

 private:
  SharedMemory shm_;
};

}  // namespace host
