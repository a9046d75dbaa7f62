// Memory for secrets: passwords, keys, key rings and the records that
// hold them. Each block is whole pages of its own, left out of core dumps
// (madvise MADV_DONTDUMP: neither the kernel's core of a crash nor gcore's
// holds it), zeroed when it is handed out and wiped when it is given back.
// A block given back may be handed out again (still out of dumps), so that
// records made often cost no system call. Thread-safe.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace host {

// bytes (at least one) rounded up to whole pages, page-aligned and zeroed;
// null when no memory is left or the pages cannot be kept out of dumps.
void* secureAlloc(size_t bytes);
// Wipes and gives back a block of secureAlloc (bytes as asked for); null
// is accepted.
void secureFree(void* block, size_t bytes);
// Whether every page of [p, p + bytes) is left out of core dumps (read from
// the process's memory map; for tests).
bool excludedFromDumps(const void* p, size_t bytes);

// An object made in secure memory (value-initialised): null when there is
// no memory; secureDelete destroys and wipes it (null accepted).
template <class T, class... Args>
T* secureNew(Args&&... args) {
  void* p = secureAlloc(sizeof(T));
  return p != nullptr ? new (p) T(std::forward<Args>(args)...) : nullptr;
}
template <class T>
void secureDelete(T* object) {
  if (object == nullptr) return;
  object->~T();
  secureFree(object, sizeof(T));
}

// One object of T in secure memory for as long as the holder lives, for
// the records that hold a secret on the way (a login request, a key typed
// at a prompt). get() is null when there was no memory.
template <class T>
class Secure {
 public:
  Secure() : object_(secureNew<T>()) {}
  ~Secure() { secureDelete(object_); }
  Secure(const Secure&) = delete;
  Secure& operator=(const Secure&) = delete;
  T* get() const { return object_; }
  T& operator*() const { return *object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_;
};

}  // namespace host
