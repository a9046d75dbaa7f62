// The encryption key prompts of the backup and restore drivers. A key is
// read from the console without echo (a line of standard input when it is
// not a terminal), never taken from the command line, and wiped from the
// driver's memory once handed on. With ENCRYPTKEY SAVE the client's key
// ring stores the key enciphered, so that a later run is not asked.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "host/console_input.h"
#include "host/secure_memory.h"
#include "host/utf.h"
#include "tool_login.h"

// The longest key text the key ring keeps.
constexpr size_t TOOL_KEY_CHARS = 64;
// Tries before a prompt gives up: a key the checks refuse, or two that
// do not agree.
constexpr int TOOL_KEY_TRIES = 3;

// A key typed at a prompt, in memory no core dump holds.
struct ToolKeyText {
  qsChar text[TOOL_KEY_CHARS + 1];
  size_t chars;  // the whole key's (above TOOL_KEY_CHARS: too long)
  bool operator==(const ToolKeyText& other) const {
    return chars == other.chars && std::memcmp(text, other.text, sizeof text) == 0;
  }
};

// One line typed for the prompt: false when the input ended (or there is
// no memory to read it into).
inline bool toolReadKeyLine(const char* prompt, ToolKeyText* key) {
  std::printf("%s", prompt);
  std::fflush(stdout);
  toolWipe(key, sizeof *key);
  // Read in place into memory of its own: no copy of the key is left behind.
  host::Secure<ToolSecretLine> line;
  const bool got = line && host::consoleReadSecretLine(line->text, sizeof line->text, &line->length);
  if (got && !isatty(STDIN_FILENO)) std::printf("(read from standard input)\n");
  if (!got) {
    std::printf("\n");
    return false;
  }
  const size_t kept = line->length < sizeof line->text - 1 ? line->length : sizeof line->text - 1;
  key->chars = host::toUtf16(std::string_view(line->text, kept), key->text, TOOL_KEY_CHARS + 1);
  if (line->length > kept) key->chars = TOOL_KEY_CHARS + 1;
  if (key->chars > TOOL_KEY_CHARS) toolWipe(key->text, sizeof key->text);
  return true;
}

// Whether key can be a key: told when it cannot.
inline bool toolKeyTakes(const ToolKeyText& key) {
  if (key.chars == 0) {
    std::printf("An empty key is no key.\n");
    return false;
  }
  if (key.chars > TOOL_KEY_CHARS) {
    std::printf("A key has at most %zu characters.\n", TOOL_KEY_CHARS);
    return false;
  }
  return true;
}

// Writes key with its terminator into out (outChars characters, at least
// TOOL_KEY_CHARS + 1).
inline void toolHandKey(const ToolKeyText& key, qsChar* out, size_t outChars) {
  const size_t n = key.chars < outChars - 1 ? key.chars : outChars - 1;
  for (size_t i = 0; i < n; ++i) out[i] = key.text[i];
  out[n] = 0;
}

// Asks for a key that data is to be enciphered with: typed twice, the two
// must agree. True with the key in out; false when the input ended or no
// key was agreed in TOOL_KEY_TRIES tries.
inline bool toolAskNewKey(const std::string& forWhat, qsChar* out, size_t outChars) {
  std::printf("An encryption key is needed for %s.\n", forWhat.c_str());
  host::Secure<ToolKeyText> first, second;
  if (!first || !second) return false;
  for (int attempt = 0; attempt < TOOL_KEY_TRIES; ++attempt) {
    if (!toolReadKeyLine("Encryption key: ", first.get())) return false;
    if (!toolKeyTakes(*first)) continue;
    if (!toolReadKeyLine("The key again: ", second.get())) return false;
    if (*first == *second) {
      toolHandKey(*first, out, outChars);
      return true;
    }
    std::printf("The two keys do not agree.\n");
  }
  return false;
}

// Asks for the key of enciphered data (the restore checks it against the
// data and asks again when it does not fit). True with the key in out;
// false when the input ended or no key was typed in TOOL_KEY_TRIES tries.
inline bool toolAskKey(const std::string& forWhat, qsChar* out, size_t outChars) {
  std::printf("%s is enciphered with a key this client does not hold.\n", forWhat.c_str());
  host::Secure<ToolKeyText> key;
  if (!key) return false;
  for (int attempt = 0; attempt < TOOL_KEY_TRIES; ++attempt) {
    if (!toolReadKeyLine("Encryption key: ", key.get())) return false;
    if (toolKeyTakes(*key)) {
      toolHandKey(*key, out, outChars);
      return true;
    }
  }
  return false;
}
