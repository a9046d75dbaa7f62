// Dumps of bytes and memory, the list of flags on, and the status report.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/string/byte_dump.h"
#include "common/trace/trace_file.h"
#include "common/trace/trace_file_format.h"
#include "common/trace/trace_flags.h"
#include "common/trace/trace_print.h"
#include "common/trace/trace_state.h"

namespace {

// Renders bytes, memory and trace settings as text: the dumps and the flag list go to the trace,
// the status report to a caller's buffer or standard output. The dumps build their text in a
// string first, then pass it to the raw output, so no line header gets between the pieces. The
// flag list and the report walk trFlagTable up to its entry with a null name and read the flag
// bytes through it. In memory dumps a blank is not graphic and shows as a dot.
bool isGraphic(unsigned char c) { return c > 0x20 && c < 0x7F; }

}  // namespace

void trDumpData(const void* data, size_t length, int mode) {
  // The test for zero length also keeps length - 1 below from wrapping round.
  if (!trIsActive() || length == 0 || data == nullptr) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string text;
  // Sized for mode 3: 33 bytes need 66 digits, 8 blanks and 1 line feed, 75 in all.
  text.reserve(2 * length + (length - 1) / 4 + (length - 1) / 32);
  char cell[5];
  // qsDumpByte fills cell and answers its length before append reads it; it takes the index
  // because the separators depend on the position.
  for (size_t i = 0; i < length; ++i) text.append(cell, qsDumpByte(bytes, i, mode, cell));
  // A character rendering may hold a zero byte; the output takes C texts.
  text.resize(std::strlen(text.c_str()));
  trWrite(text.c_str());
}

void trDumpMemory(const void* data, size_t length, int bytesPerRow) {
  if (!trIsActive() || data == nullptr) return;
  // Just the low byte of bytesPerRow counts: 272 gives rows of 16, while 256 gives 0 and ends the
  // dump before the modulus below could divide by zero.
  const size_t perRow = static_cast<size_t>(bytesPerRow) % 256;
  if (perRow == 0) return;
  const auto* p = static_cast<const unsigned char*>(data);
  const uintptr_t start = reinterpret_cast<uintptr_t>(data);
  trPrintfRaw("\nDumping Memory Range %08" PRIXPTR " - %08" PRIXPTR " (%d Bytes)\n\n", start,
              start + length, static_cast<int>(length));
  std::string out;
  char cell[32];
  std::snprintf(cell, sizeof cell, "\n\n%08" PRIXPTR ": ", start);
  out += cell;
  auto chars = [&](size_t from, size_t to) {
    out += "    ";
    for (size_t j = from; j < to; ++j) out.push_back(isGraphic(p[j]) ? static_cast<char>(p[j]) : '.');
  };
  size_t rowStart = 0;
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(cell, sizeof cell, "%02X ", p[i]);
    out += cell;
    if ((i + 1) % perRow == 0) {
      chars(rowStart, i + 1);
      rowStart = i + 1;
      // A new address is written only when bytes remain, so a length that is a multiple of perRow
      // leaves no empty row.
      if (i + 1 < length) {
        std::snprintf(cell, sizeof cell, "\n%08" PRIXPTR ": ", start + i + 1);
        out += cell;
      }
    }
  }
  // Pads a short last row by three columns per missing byte to line up its characters: 20 bytes at
  // 16 per row leave 4, so 36 blanks.
  if (rowStart < length) {
    out.append(3 * (perRow - (length - rowStart)), ' ');
    chars(rowStart, length);
  }
  out += "\n\n";
  // Long dumps go out in pieces below the line buffer.
  for (size_t off = 0; off < out.size(); off += TR_LINE_BUFFER_SIZE / 2)
    trPrintfRaw("%s", out.substr(off, TR_LINE_BUFFER_SIZE / 2).c_str());
}

void trPrintClasses() {
  if (!trIsActive()) return;
  trWriteLine("Current trace classes enabled: ");
  bool any = false;
  for (const trFlagEntry* f = trFlagTable; f->name != nullptr; ++f) {
    // Lists flags whose byte is exactly 1, whereas trStatus counts any nonzero byte as on.
    if (*f->flag != 1) continue;
    trPrintfRaw("%s %s", any ? "," : "\n", f->name);
    any = true;
  }
  if (any) {
    trPrintfRaw("\n\n");
    trState* st = trGetState();
    const trOutput out = st != nullptr ? st->output.load() : trOutput::kNone;
    if (out == trOutput::kStderr) {
      trPrintfRaw("Tracing is active to standard error.\n");
    } else if (out == trOutput::kStdout) {
      trPrintfRaw("Tracing is active to standard output.\n");
    } else {
      trPrintfRaw("Tracing is active to file '%s'.\n", trGetFileName());
    }
  } else {
    trPrintfRaw("\nNone\n\nTracing not active.\n");
  }
}

int trStatus(int mode, char* buffer, size_t bufferSize) {
  trState* st = trGetState();
  if (buffer == nullptr && !trIsActive()) return 0;
  std::string out;
  char line[8600];
  std::snprintf(line, sizeof line, "  TRACEFILE:    %s\n",
                st != nullptr ? st->configuredName.c_str() : "");
  out += line;
  std::snprintf(line, sizeof line, "  TRACEMAX :    %u\n", st != nullptr ? st->maxMb : 0u);
  out += line;
  std::snprintf(line, sizeof line, "  TRACESEGSIZE: %u\n", st != nullptr ? st->segSizeMb : 0u);
  out += line;
  std::snprintf(line, sizeof line, "  TRACE STATUS: %s\n\n",
                st != nullptr && st->opened ? "Enabled" : "Disabled");
  out += line;
  auto message = [&](int num) {
    char text[1024];
    trFormatMessage(num, text, sizeof text);
    out += text;
  };
  // Mode 'e' lists the flags that are on, 'f' those that are off and 'g' both with their state;
  // another mode gives just the settings above.
  if (mode == 'e' || mode == 'f') {
    message(mode == 'e' ? 11230 : 11231);
    const uint8_t want = mode == 'e' ? 1 : 0;
    for (const trFlagEntry* f = trFlagTable; f->name != nullptr; ++f)
      if ((*f->flag != 0) == (want != 0)) {
        std::snprintf(line, sizeof line, "  %s\n", f->name);
        out += line;
      }
  } else if (mode == 'g') {
    message(11232);
    for (int i = 0; trFlagTable[i].name != nullptr; ++i) {
      std::snprintf(line, sizeof line, *trFlagTable[i].flag ? "  %-23sON " : "  %-23sOFF",
                    trFlagTable[i].name);
      out += line;
      // Two flags share a row: an even index is followed by blanks, an odd one by a line feed.
      out += (i % 2 == 0) ? "     " : "\n";
    }
    out += "\n";
  }
  if (buffer != nullptr) {
    if (bufferSize > 0) {
      // Keeps one byte for the terminator: a 50-character report in a 10-byte buffer is cut to 9.
      size_t n = out.size() < bufferSize ? out.size() : bufferSize - 1;
      std::memcpy(buffer, out.data(), n);
      buffer[n] = '\0';
    }
  } else {
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
  }
  return 0;
}
