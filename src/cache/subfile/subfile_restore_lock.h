// Inside the subfile restore list (subfile_restore_list.cpp and
// subfile_restore_paths.cpp): the list's mutex for a scope, traced as the
// list's operations trace it, and the UTF-8 form of a path for the traces.
#pragma once

#include <string>

#include "cache/subfile/subfile_restore_list.h"
#include "common/trace/trace.h"
#include "host/utf.h"
#include "platform/pk_thread.h"

namespace dclist {

// The list mutex for a scope, traced under DELTA in the name of who.
class ListLock {
 public:
  ListLock(dcListObj* obj, const char* who) : m_(obj->mutex) {
    pkAcquireMutex(m_);
    TRACE(TR_DELTA, "%s: mutexId[%p] holder[%u] locks[%d]\n", who, static_cast<void*>(m_),
          static_cast<unsigned>(m_->owner.load()), static_cast<int>(m_->count));
  }
  ~ListLock() { pkReleaseMutex(m_); }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

 private:
  pkMutex* m_;
};

inline std::string utf8(const qsChar* s) { return s != nullptr ? host::toUtf8(s) : std::string("NULL"); }

// The object with both lists and its mutex.
inline bool usable(const dcListObj* obj) {
  return obj != nullptr && obj->itemList != nullptr && obj->dirList != nullptr &&
         obj->mutex != nullptr;
}

}  // namespace dclist
