#include "common/string/text_file.h"

#include <cstdint>
#include <cstring>

#include "common/string/char_funcs.h"
#include "host/file_system.h"

FILE* qsOpenTextFile(const char* path, const char* mode, int* unicode, int* swap) {
  if (unicode != nullptr) *unicode = 0;
  if (swap != nullptr) *swap = 0;
  if (path == nullptr || mode == nullptr) return nullptr;
  FILE* f = host::openFileStream(path, "rb");
  if (f == nullptr) return nullptr;
  unsigned char mark[2];
  if (std::fread(mark, 1, 2, f) == 2) {
    bool le = mark[0] == 0xFF && mark[1] == 0xFE;
    bool be = mark[0] == 0xFE && mark[1] == 0xFF;
    if (le || be) {
      if (unicode != nullptr) *unicode = 1;
      if (swap != nullptr) *swap = be ? 1 : 0;
      return f;
    }
  }
  std::fclose(f);
  return host::openFileStream(path, mode);
}

namespace {

// One unit of a UTF-16 file: little-endian, big-endian with swap. -1 at the
// end of the file.
long readUnit(FILE* f, int swap) {
  int b0 = std::fgetc(f);
  if (b0 == EOF) return -1;
  int b1 = std::fgetc(f);
  if (b1 == EOF) return -1;  // a lone last byte is no unit
  return swap ? (b0 << 8) | b1 : (b1 << 8) | b0;
}

// Reads one raw line of a UTF-16 file into buf (cap units). A line longer
// than the buffer is cut and the rest of it skipped. False at the end of
// the file with nothing read.
bool readUnicodeLine(qsChar* buf, size_t cap, FILE* f, int swap) {
  size_t n = 0;
  bool any = false;
  long u;
  while ((u = readUnit(f, swap)) >= 0) {
    any = true;
    if (u == 0x000A) break;
    if (n + 1 < cap) buf[n++] = static_cast<qsChar>(u);
  }
  if (n > 0 && buf[n - 1] == 0x000D) --n;
  buf[n] = 0;
  return any;
}

bool readMbLine(char* buf, size_t cap, FILE* f) {
  size_t n = 0;
  bool any = false;
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (n + 1 < cap) buf[n++] = static_cast<char>(c);
  }
  if (n > 0 && buf[n - 1] == '\r') --n;
  buf[n] = 0;
  return any;
}

template <typename C>
bool isWhite(C ch) {
  if constexpr (sizeof(C) == 1) {
    return CharIsSpace(ch);
  } else {
    return WCharIsSpace(ch);
  }
}

// Removes leading white space in place; true when the line is a comment or
// empty.
template <typename C>
bool stripAndTestComment(C* line) {
  size_t skip = 0;
  while (line[skip] != 0 && isWhite(line[skip])) ++skip;
  if (skip > 0) {
    size_t i = 0;
    do {
      line[i] = line[i + skip];
    } while (line[i++] != 0);
  }
  return line[0] == 0 || line[0] == static_cast<C>('*');
}

}  // namespace

void* qsReadTextLine(void* buf, size_t bufBytes, FILE* file, int* lineCount,
                     int unicode, int swap) {
  if (buf == nullptr || file == nullptr) return nullptr;
  if (unicode) {
    size_t cap = bufBytes / sizeof(qsChar);
    if (cap == 0) return nullptr;
    auto* line = static_cast<qsChar*>(buf);
    while (readUnicodeLine(line, cap, file, swap)) {
      if (lineCount != nullptr) ++*lineCount;
      if (!stripAndTestComment(line)) return buf;
    }
    line[0] = 0;
    return nullptr;
  }
  if (bufBytes == 0) return nullptr;
  auto* line = static_cast<char*>(buf);
  while (readMbLine(line, bufBytes, file)) {
    if (lineCount != nullptr) ++*lineCount;
    if (!stripAndTestComment(line)) return buf;
  }
  line[0] = 0;
  return nullptr;
}
