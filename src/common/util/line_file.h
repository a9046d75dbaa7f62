// TextLineList: the lines of a small text file in memory, changed by index
// and written back whole.
//
// Files are multibyte (UTF-8) text named by the client's wide names
// (through the host's volume table). A write replaces the file at once
// (temporary file, sync, rename; the file's mode kept), so a crash or a full
// disk leaves the old content. Not thread-safe: one list, one thread.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

struct TextLineNode {
  qsChar* text;  // owned; never null
  TextLineNode* next;
};

class TextLineList {
 public:
  TextLineList();
  // Empty, then read(fileName).
  explicit TextLineList(const qsChar* fileName);
  ~TextLineList();
  TextLineList(const TextLineList&) = delete;
  TextLineList& operator=(const TextLineList&) = delete;

  // Adds a copy of text (null: an empty line) after the last line.
  void append(const qsChar* text);
  // The line's text, or null for an index outside 0 to count() - 1. Walking
  // forward by increasing indexes continues from the last line reached.
  const qsChar* get(int32_t index);
  // Replaces the line's text with a copy; indexes outside are ignored.
  void replace(int32_t index, const qsChar* text);
  // Removes the line; indexes outside are ignored.
  void remove(int32_t index);
  // Appends the file's lines (carriage returns and line feeds at their end
  // removed; a last line without line feed reads the same). 0, or -1 for
  // no name or a file that cannot be opened for reading.
  int read(const qsChar* fileName);
  // Writes every line with a line feed. 0, or -1 when the file cannot be
  // written (the old content then stays).
  int write(const qsChar* fileName) const;
  // Frees every line.
  void clear();

  int32_t count() const { return count_; }

 private:
  TextLineNode* first_ = nullptr;
  TextLineNode* last_ = nullptr;
  TextLineNode* cursor_ = nullptr;
  int32_t count_ = 0;
  int32_t cursorIndex_ = -1;
};
