/*
 * Keeps the one pointer to the backend in force; setBackend must install it before backend() is
 * called, which otherwise prints a message and aborts.
 */
#include "host/ui/backend.h"

#include <cstdio>
#include <cstdlib>

#include "host/ui/message_queue.h"

namespace host::ui {
namespace {

Backend* g_backend = nullptr;

}  // namespace

Backend& backend() {
  if (g_backend == nullptr) {
    std::fputs("the window layer has no backend\n", stderr);
    std::abort();
  }
  return *g_backend;
}

bool hasBackend() { return g_backend != nullptr; }

void setBackend(Backend* b) {
  g_backend = b;
  if (b != nullptr) detail::setGuiThread();
}

}  // namespace host::ui
