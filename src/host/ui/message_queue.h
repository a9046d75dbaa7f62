// The layer's queue of messages posted and sent to windows from any
// thread, and the register of live windows by handle. Private to the
// layer and its backends.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace host::ui {

class Window;

namespace detail {

// A send waiting for its answer.
struct SendState {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  bool delivered = false;
  intptr_t result = 0;
};

struct QueuedMessage {
  uint64_t handle = 0;
  uint32_t msg = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  std::shared_ptr<SendState> send;  // null for a post
};

// Marks the calling thread as the GUI thread; isGuiThread answers for it.
void setGuiThread();
bool isGuiThread();

// Handles of live windows. register answers the new handle.
uint64_t registerWindow(Window* w);
void unregisterWindow(uint64_t handle);
Window* lookUpWindow(uint64_t handle);
bool windowAlive(uint64_t handle);

// Queues a message (any thread): false when no live window has the handle.
bool enqueue(QueuedMessage m);
// Takes what is queued (GUI thread).
std::deque<QueuedMessage> takeQueued();
bool queueEmpty();
// Ends every send waiting for a message to the handle (the window died).
void abandonSends(uint64_t handle);
// Ends every waiting send and empties the queue (the program ends).
void abandonAll();
// Ends a send with its answer.
void finishSend(const std::shared_ptr<SendState>& s, bool delivered, intptr_t result);

}  // namespace detail
}  // namespace host::ui
