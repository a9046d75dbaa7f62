/*
 * Keeps a text file as a singly linked list of separately allocated lines, which callers read and
 * change by index. Reading appends to whatever the list already holds, and writing builds the
 * whole file in memory before replacing it. A cursor remembers the last line reached, so forward
 * walks need not start again at the head; changes that could leave it pointing at the wrong line
 * or a freed one reset it.
 */
#include "common/util/line_file.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/string/mb_convert.h"
#include "common/util/text_stream.h"
#include "host/file_system.h"
#include "host/volumes.h"

namespace {

// Pieces of a line are read this many characters at a time.
constexpr int kLinePiece = 2047;

// Null gives an allocated empty string, which keeps every node's text non-null.
qsChar* copyText(const qsChar* text) {
  size_t n = 0;
  if (text) {
    while (text[n]) ++n;
  }
  auto* out = new qsChar[n + 1];
  if (n) std::memcpy(out, text, n * sizeof(qsChar));
  out[n] = 0;
  return out;
}

}  // namespace

TextLineList::TextLineList() = default;

TextLineList::TextLineList(const qsChar* fileName) { read(fileName); }

TextLineList::~TextLineList() { clear(); }

void TextLineList::append(const qsChar* text) {
  auto* node = new TextLineNode{copyText(text), nullptr};
  if (last_) {
    last_->next = node;
  } else {
    first_ = node;
  }
  last_ = node;
  ++count_;
  cursor_ = nullptr;
  cursorIndex_ = -1;
}

const qsChar* TextLineList::get(int32_t index) {
  if (index < 0 || index >= count_) return nullptr;
  // After get(5), get(7) takes two steps from the cursor, while get(3) starts again at the first
  // line.
  if (!cursor_ || cursorIndex_ > index) {
    cursor_ = first_;
    cursorIndex_ = 0;
  }
  while (cursorIndex_ < index) {
    cursor_ = cursor_->next;
    ++cursorIndex_;
  }
  return cursor_->text;
}

void TextLineList::replace(int32_t index, const qsChar* text) {
  // Besides checking the index, get leaves cursor_ on the line, and the next two statements rely
  // on that.
  if (!get(index)) return;
  delete[] cursor_->text;
  cursor_->text = copyText(text);
}

void TextLineList::remove(int32_t index) {
  if (index < 0 || index >= count_) return;
  TextLineNode* prev = nullptr;
  TextLineNode* node = first_;
  for (int32_t i = 0; i < index; ++i) {
    prev = node;
    node = node->next;
  }
  if (prev) {
    prev->next = node->next;
  } else {
    first_ = node->next;
  }
  // Removing the only line leaves prev null, so both ends become null.
  if (node == last_) last_ = prev;
  delete[] node->text;
  delete node;
  --count_;
  // The cursor may point to the freed node, or its index may now be one too high.
  cursor_ = nullptr;
  cursorIndex_ = -1;
}

int TextLineList::read(const qsChar* fileName) {
  if (!fileName) return -1;
  FILE* f = pkFopen(fileName, "r");
  if (!f) return -1;
  qsChar piece[kLinePiece + 1];
  std::u16string line;
  bool pending = false;
  while (pkFgetws(piece, kLinePiece + 1, f)) {
    // A long line arrives in pieces and is joined until one ends in a line feed: 5000 characters
    // and the line feed come as 2047, 2047 and 907.
    line += piece;
    pending = true;
    if (!line.empty() && line.back() == u'\n') {
      while (!line.empty() && (line.back() == u'\n' || line.back() == u'\r')) line.pop_back();
      append(line.c_str());
      line.clear();
      pending = false;
    }
  }
  // Catches a last line without a line feed; a file that ends in one adds no extra empty line.
  if (pending) {
    while (!line.empty() && (line.back() == u'\n' || line.back() == u'\r')) line.pop_back();
    append(line.c_str());
  }
  std::fclose(f);
  return 0;
}

int TextLineList::write(const qsChar* fileName) const {
  if (!fileName) return -1;
  size_t n = 0;
  while (fileName[n]) ++n;
  std::string path;
  if (host::volumes().toLinux(std::u16string_view(fileName, n), &path) != 0) return -1;
  std::string bytes;
  for (const TextLineNode* node = first_; node; node = node->next) {
    // The first call only measures. The buffer gets one byte more for the terminator, which the
    // resize then drops.
    long len = qstr::WideToMb(nullptr, node->text, 0);
    // Nothing has been written yet, so a line that cannot be converted leaves the file untouched.
    if (len < 0) return -1;
    std::string mb(static_cast<size_t>(len) + 1, '\0');
    qstr::WideToMb(mb.data(), node->text, mb.size());
    mb.resize(static_cast<size_t>(len));
    bytes += mb;
    bytes += '\n';
  }
  return host::replaceFileContents(path, bytes) == 0 ? 0 : -1;
}

void TextLineList::clear() {
  TextLineNode* node = first_;
  while (node) {
    TextLineNode* next = node->next;
    delete[] node->text;
    delete node;
    node = next;
  }
  first_ = last_ = cursor_ = nullptr;
  count_ = 0;
  cursorIndex_ = -1;
}
