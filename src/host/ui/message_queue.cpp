/*
 * Keeps the live windows by handle and a queue of messages for them, shared between threads.
 * enqueue takes a message only for a registered handle and wakes the backend, takeQueued hands
 * over the whole queue, and finishSend gives a sender its outcome. g_lock is released before
 * waking the backend or taking a sender's lock.
 */
#include "host/ui/message_queue.h"

#include <atomic>
#include <thread>
#include <unordered_map>

#include "host/ui/backend.h"

namespace host::ui::detail {
namespace {

std::mutex g_lock;  // guards everything below
std::thread::id g_guiThread;
std::unordered_map<uint64_t, Window*> g_windows;
std::deque<QueuedMessage> g_queue;
uint64_t g_nextHandle = 1;

}  // namespace

void setGuiThread() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_guiThread = std::this_thread::get_id();
}

bool isGuiThread() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_guiThread == std::this_thread::get_id();
}

uint64_t registerWindow(Window* w) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Handles count up and are not reused, so an old handle cannot reach a newer window; 0 is not
  // given out.
  uint64_t h = g_nextHandle++;
  g_windows[h] = w;
  return h;
}

void unregisterWindow(uint64_t handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_windows.erase(handle);
}

Window* lookUpWindow(uint64_t handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_windows.find(handle);
  return it == g_windows.end() ? nullptr : it->second;
}

bool windowAlive(uint64_t handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_windows.count(handle) != 0;
}

bool enqueue(QueuedMessage m) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // Checked under the same lock as the push, so the window cannot be unregistered in between.
    if (g_windows.count(m.handle) == 0) return false;
    g_queue.push_back(std::move(m));
  }
  if (hasBackend()) backend().wake();
  return true;
}

std::deque<QueuedMessage> takeQueued() {
  std::lock_guard<std::mutex> guard(g_lock);
  std::deque<QueuedMessage> out;
  out.swap(g_queue);
  return out;
}

bool queueEmpty() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_queue.empty();
}

void finishSend(const std::shared_ptr<SendState>& s, bool delivered, intptr_t result) {
  if (!s) return;
  std::lock_guard<std::mutex> guard(s->lock);
  s->finished = true;
  s->delivered = delivered;
  s->result = result;
  // The outcome is set under the lock before this, so a woken sender reads it complete.
  s->done.notify_all();
}

// Other windows' messages keep their order. Unless the handle is unregistered first, enqueue can
// still accept messages for it after this pass.
void abandonSends(uint64_t handle) {
  std::deque<QueuedMessage> dropped;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    std::deque<QueuedMessage> kept;
    for (QueuedMessage& m : g_queue) {
      if (m.handle == handle) dropped.push_back(std::move(m));
      else kept.push_back(std::move(m));
    }
    g_queue.swap(kept);
  }
  for (QueuedMessage& m : dropped) finishSend(m.send, false, 0);
}

void abandonAll() {
  std::deque<QueuedMessage> dropped = takeQueued();
  for (QueuedMessage& m : dropped) finishSend(m.send, false, 0);
}

}  // namespace host::ui::detail
