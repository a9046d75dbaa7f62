// DLinkedList: the editor's list of values with stable positions.
//
// A position names one element, or the end (one past the last). Inserting
// or removing never moves another element, so a position stays valid until
// its own element is removed. Advancing from the end stays at the end. The
// list owns copies of what it is given. Not thread-safe.
#pragma once

#include <cstddef>
#include <iterator>
#include <list>
#include <utility>

template <class T>
class DLinkedList {
 public:
  using Position = typename std::list<T>::iterator;
  using ConstPosition = typename std::list<T>::const_iterator;

  Position begin() { return items_.begin(); }
  Position end() { return items_.end(); }
  ConstPosition begin() const { return items_.begin(); }
  ConstPosition end() const { return items_.end(); }
  // The names the option values use: the first element and the end.
  Position first() { return begin(); }
  Position last() { return end(); }

  // The first position at or after start whose element matches value
  // (dlistMatches of the element type); end() when none does.
  Position find(Position start, const T& value) {
    for (Position p = start; p != items_.end(); ++p)
      if (dlistMatches(*p, value)) return p;
    return items_.end();
  }
  Position find(const T& value) { return find(begin(), value); }

  // A copy of value before pos (before end(): appended); its position.
  Position insertBefore(Position pos, const T& value) { return items_.insert(pos, value); }
  Position insertBefore(Position pos, T&& value) { return items_.insert(pos, std::move(value)); }
  void append(const T& value) { items_.push_back(value); }
  void append(T&& value) { items_.push_back(std::move(value)); }
  void prepend(const T& value) { items_.push_front(value); }

  // Removes the element at pos (not end()); pos moves to the following one.
  void remove(Position& pos) { pos = items_.erase(pos); }
  // The position after pos; end() stays end().
  Position next(Position pos) { return pos == items_.end() ? pos : std::next(pos); }

  void clear() { items_.clear(); }
  void appendAll(const DLinkedList& other) {
    for (const T& v : other.items_) items_.push_back(v);
  }
  void assign(const DLinkedList& other) {
    if (&other == this) return;
    clear();
    appendAll(other);
  }

  size_t size() const { return items_.size(); }
  bool isEmpty() const { return items_.empty(); }
  const std::list<T>& items() const { return items_; }

 private:
  std::list<T> items_;
};
