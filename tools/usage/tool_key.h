// The encryption key prompts of the backup and restore drivers. A key is
// read from the console without echo (a line of standard input when it is
// not a terminal), never taken from the command line, and wiped from the
// driver's memory once handed on. With ENCRYPTKEY SAVE the client's key
// ring stores the key enciphered, so that a later run is not asked.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/console_input.h"
#include "host/utf.h"
#include "tool_login.h"

// The longest key text the key ring keeps.
constexpr size_t TOOL_KEY_CHARS = 64;
// Tries before a prompt gives up: a key the checks refuse, or two that
// do not agree.
constexpr int TOOL_KEY_TRIES = 3;

// One line typed for the prompt: false when the input ended.
inline bool toolReadKeyLine(const char* prompt, std::u16string* key) {
  std::printf("%s", prompt);
  std::fflush(stdout);
  std::string typed;
  typed.reserve(256);  // read in place: no copy of the key is left behind
  const bool got = host::consoleReadSecretLine(&typed);
  if (got && !isatty(STDIN_FILENO)) std::printf("(read from standard input)\n");
  if (!got) std::printf("\n");
  *key = got ? host::toUtf16(typed) : std::u16string();
  toolWipe(typed.data(), typed.size());
  return got;
}

// Whether key can be a key: told when it cannot.
inline bool toolKeyTakes(const std::u16string& key) {
  if (key.empty()) {
    std::printf("An empty key is no key.\n");
    return false;
  }
  if (key.size() > TOOL_KEY_CHARS) {
    std::printf("A key has at most %zu characters.\n", TOOL_KEY_CHARS);
    return false;
  }
  return true;
}

// Writes key with its terminator into out (outChars characters, at least
// TOOL_KEY_CHARS + 1) and wipes key.
inline void toolHandKey(std::u16string* key, qsChar* out, size_t outChars) {
  const size_t n = key->size() < outChars - 1 ? key->size() : outChars - 1;
  for (size_t i = 0; i < n; ++i) out[i] = (*key)[i];
  out[n] = 0;
  toolWipe(key->data(), key->size() * sizeof(char16_t));
  key->clear();
}

// Asks for a key that data is to be enciphered with: typed twice, the two
// must agree. True with the key in out; false when the input ended or no
// key was agreed in TOOL_KEY_TRIES tries.
inline bool toolAskNewKey(const std::string& forWhat, qsChar* out, size_t outChars) {
  std::printf("An encryption key is needed for %s.\n", forWhat.c_str());
  for (int attempt = 0; attempt < TOOL_KEY_TRIES; ++attempt) {
    std::u16string first, second;
    if (!toolReadKeyLine("Encryption key: ", &first)) return false;
    if (!toolKeyTakes(first)) {
      toolWipe(first.data(), first.size() * sizeof(char16_t));
      continue;
    }
    const bool got = toolReadKeyLine("The key again: ", &second);
    const bool agree = got && first == second;
    toolWipe(second.data(), second.size() * sizeof(char16_t));
    if (!got) {
      toolWipe(first.data(), first.size() * sizeof(char16_t));
      return false;
    }
    if (agree) {
      toolHandKey(&first, out, outChars);
      return true;
    }
    toolWipe(first.data(), first.size() * sizeof(char16_t));
    std::printf("The two keys do not agree.\n");
  }
  return false;
}

// Asks for the key of enciphered data (the restore checks it against the
// data and asks again when it does not fit). True with the key in out;
// false when the input ended or no key was typed in TOOL_KEY_TRIES tries.
inline bool toolAskKey(const std::string& forWhat, qsChar* out, size_t outChars) {
  std::printf("%s is enciphered with a key this client does not hold.\n", forWhat.c_str());
  for (int attempt = 0; attempt < TOOL_KEY_TRIES; ++attempt) {
    std::u16string key;
    if (!toolReadKeyLine("Encryption key: ", &key)) return false;
    if (toolKeyTakes(key)) {
      toolHandKey(&key, out, outChars);
      return true;
    }
    toolWipe(key.data(), key.size() * sizeof(char16_t));
  }
  return false;
}
