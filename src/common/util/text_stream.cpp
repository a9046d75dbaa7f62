/*
 * Reads, writes and copies text and binary files on C streams. File names pass through the host's
 * volume table before a stream is opened, and wide names are converted to UTF-16 views or
 * multibyte text on the way. Line reads and writes go to the platform layer, except the wide read,
 * which decodes UTF-8 from the stream itself. The copy functions are built on these pieces and
 * close both streams on each path after opening them.
 */
#include "common/util/text_stream.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/string/mb_convert.h"
#include "common/util/rc.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "platform/gui_hooks.h"
#include "platform/ps_text_stream.h"
#include "host/file_system.h"

namespace {

constexpr qsChar kReplacement = 0xFFFD;

// The multibyte form of a wide name, or false when it does not convert
// within maxBytes (terminator included).
bool nameToMb(const qsChar* name, size_t maxBytes, std::string* out) {
  if (name == nullptr) return false;
  // A null destination asks only for the length. The terminator is counted on top, so with a limit
  // of 1,280 a name of 1,279 bytes still passes.
  long need = qstr::WideToMb(nullptr, name, 0);
  if (need < 0 || static_cast<size_t>(need) + 1 > maxBytes) return false;
  out->assign(static_cast<size_t>(need) + 1, '\0');
  qstr::WideToMb(out->data(), name, out->size());
  out->resize(static_cast<size_t>(need));
  return true;
}

// Opens the file of a client name (Windows form, mapped through the volume
// table; a Linux path under the default table stands for itself).
FILE* openByName(std::u16string_view name, const char* mode) {
  std::string path;
  if (host::volumes().toLinux(name, &path) != 0) return nullptr;
  return host::openFileStream(path, mode);
}

FILE* openByName(const char* name, const char* mode) {
  return openByName(host::toUtf16(name), mode);
}

// Bytes of a UTF-8 sequence by its lead byte; 1 for bytes that lead none.
int sequenceLength(unsigned char lead) {
  // C0, C1 and F5 to FF cannot begin valid UTF-8, so they count as 1 like ASCII and stray
  // continuation bytes, and the reader takes nothing further for them.
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  return 1;
}

}  // namespace

int pkFputs(const char* text, FILE* stream) {
  if (text == nullptr || stream == nullptr) return EOF;
  return psFputs(text, stream);
}

int pkFputws(const qsChar* text, FILE* stream) {
  if (text == nullptr || stream == nullptr) return EOF;
  return psFputws(text, stream);
}

char* pkFgets(char* buf, int size, FILE* stream) {
  if (buf == nullptr || size <= 0 || stream == nullptr) return nullptr;
  return psFgets(buf, size, stream);
}

qsChar* pkFgetws(qsChar* buf, int size, FILE* stream) {
  if (buf == nullptr || size <= 0 || stream == nullptr) return nullptr;
  // One unit is kept back for the terminator. A size of 1 leaves no room, so the loop reads
  // nothing and the result is null.
  size_t room = static_cast<size_t>(size) - 1;
  size_t n = 0;
  bool readAny = false;
  while (n < room) {
    int c = std::fgetc(stream);
    if (c == EOF) break;
    unsigned char bytes[4] = {static_cast<unsigned char>(c), 0, 0, 0};
    int want = sequenceLength(bytes[0]);
    // Only four-byte sequences become surrogate pairs. Deciding this from the lead byte, before
    // more is read, means a single ungetc is enough to undo the read.
    bool pairFits = want < 4 || room - n >= 2;
    if (!pairFits && n > 0) {
      // The surrogate pair no longer fits: the character starts the next read.
      std::ungetc(c, stream);
      break;
    }
    readAny = true;
    int have = 1;
    while (have < want) {
      int next = std::fgetc(stream);
      if (next == EOF) break;
      // A byte that does not continue the sequence belongs to the next character and goes back.
      // After E2 82 followed by "A", the two bytes are decoded alone and "A" is read next.
      if ((next & 0xC0) != 0x80) {
        std::ungetc(next, stream);
        break;
      }
      bytes[have++] = static_cast<unsigned char>(next);
    }
    char32_t cp = 0;
    int used = qstr::DecodeMbChar(reinterpret_cast<const char*>(bytes), static_cast<size_t>(have), &cp);
    // A group the decoder does not take whole becomes one U+FFFD. So does a pair that cannot fit
    // even an empty buffer; its bytes are consumed, otherwise a caller with size 2 would never
    // advance.
    if (used != have || !pairFits) cp = kReplacement;
    if (cp >= 0x10000) {
      // For U+1F600 the offset is F600 hex, which gives the units D83D and DE00.
      buf[n++] = static_cast<qsChar>(0xD800 + ((cp - 0x10000) >> 10));
      buf[n++] = static_cast<qsChar>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      continue;
    }
    buf[n++] = static_cast<qsChar>(cp);
    if (cp == u'\n') break;
  }
  if (!readAny) return nullptr;
  buf[n] = 0;
  return buf;
}

FILE* pkFopen(const qsChar* name, const char* mode) {
  if (name == nullptr || mode == nullptr) return nullptr;
  return openByName(std::u16string_view(name), mode);
}

int pkCopyFile(const char* source, const char* target, size_t pieceSize) {
  if (source == nullptr || target == nullptr || pieceSize == 0) return RC_INVALID_PARM;
  if (pieceSize > kPkCopyPieceMax) pieceSize = kPkCopyPieceMax;
  FILE* in = openByName(source, "rb");
  if (in == nullptr) return RC_FILE_OPEN_FAILED;
  // Opening for writing empties an existing target, so a later failure leaves it empty or partly
  // written.
  FILE* out = openByName(target, "wb");
  if (out == nullptr) {
    std::fclose(in);
    return RC_FILE_OPEN_FAILED;
  }
  int rc = RC_OK;
  // Stays -1 when the seek fails, so that failure and a failing ftell both end as RC_READ_FAILED
  // with nothing copied.
  long total = -1;
  if (std::fseek(in, 0, SEEK_END) == 0) total = std::ftell(in);
  if (total < 0 || std::fseek(in, 0, SEEK_SET) != 0) rc = RC_READ_FAILED;
  std::vector<unsigned char> piece(pieceSize);
  size_t remaining = total < 0 ? 0 : static_cast<size_t>(total);
  while (rc == RC_OK && remaining > 0) {
    // The length was measured once, so the last piece is asked for exactly and a short read means
    // an error. 150,000 bytes at the largest piece size go as 65,536, 65,536 and 18,928.
    size_t want = remaining < pieceSize ? remaining : pieceSize;
    size_t got = std::fread(piece.data(), 1, want, in);
    if (got != want) {
      rc = RC_READ_FAILED;
      break;
    }
    if (std::fwrite(piece.data(), 1, got, out) != got) rc = RC_WRITE_FAILED;
    remaining -= got;
  }
  std::fclose(in);
  // Buffered bytes may reach the file only at the close, so its result counts, but it does not
  // replace an earlier error.
  if (std::fclose(out) != 0 && rc == RC_OK) rc = RC_WRITE_FAILED;
  return rc;
}

int pkCopyFileW(const qsChar* source, const qsChar* target, size_t pieceSize) {
  std::string src, dst;
  if (!nameToMb(source, kPkCopyNameBytes, &src) || !nameToMb(target, kPkCopyNameBytes, &dst)) {
    // A null name is a parameter error; one that does not convert or is too long is reported as a
    // file that cannot be opened.
    return source == nullptr || target == nullptr ? RC_INVALID_PARM : RC_FILE_OPEN_FAILED;
  }
  return pkCopyFile(src.c_str(), dst.c_str(), pieceSize);
}

// Success is 1 here, whereas pkCopyFile answers 0 for success.
int pkCopyTextFile(const char* source, const char* target) {
  if (source == nullptr || target == nullptr) return 0;
  FILE* in = openByName(source, "r");
  if (in == nullptr) return 0;
  FILE* out = openByName(target, "w");
  if (out == nullptr) {
    std::fclose(in);
    return 0;
  }
  char piece[kPkCopyTextPiece];
  bool ok = true;
  while (ok && pkFgets(piece, static_cast<int>(sizeof piece), in) != nullptr) {
    ok = pkFputs(piece, out) >= 0;
    psPumpGuiMessages(0);
  }
  std::fclose(in);
  if (std::fclose(out) != 0) ok = false;
  return ok ? 1 : 0;
}

int pkCopyTextFileW(const qsChar* source, const qsChar* target) {
  FILE* in = pkFopen(source, "r");
  if (in == nullptr) return 0;
  FILE* out = pkFopen(target, "w");
  if (out == nullptr) {
    std::fclose(in);
    return 0;
  }
  qsChar piece[kPkCopyTextPiece];
  bool ok = true;
  // The size is given in UTF-16 units; sizeof piece would be twice that and overrun the array.
  while (ok && pkFgetws(piece, static_cast<int>(kPkCopyTextPiece), in) != nullptr) {
    ok = pkFputws(piece, out) >= 0;
    psPumpGuiMessages(0);
  }
  std::fclose(in);
  if (std::fclose(out) != 0) ok = false;
  return ok ? 1 : 0;
}
