/*
 * Turns an argument vector into one command line and a line back into arguments. joinCommandLine
 * passes each argument through quoteArgument; splitCommandLine reads the program name first, where
 * backslashes are plain characters, and then the rest under the full backslash and quote rules.
 */
#include "tools/dirmount/command_line.h"

namespace dirmount {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string quoteArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string out = "\"";
  // Backslashes are held back until the next character shows whether to double them. For a\"b the
  // one backslash becomes 2 * 1 + 1 = 3 before the quote, giving "a\\\"b".
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled.
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

std::string joinCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    line += quoteArgument(args[i]);
  }
  return line;
}

std::vector<std::string> splitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  size_t p = 0;
  const size_t n = line.size();
  if (n == 0) return args;

  // The program name.
  std::string name;
  bool inQuotes = false;
  for (; p < n; ++p) {
    char c = line[p];
    if (c == '"') {
      inQuotes = !inQuotes;
    } else if (!inQuotes && isBlank(c)) {
      break;
    } else {
      name += c;
    }
  }
  args.push_back(std::move(name));

  // The arguments.
  inQuotes = false;
  for (;;) {
    while (p < n && isBlank(line[p])) ++p;
    if (p >= n) break;
    std::string arg;
    while (p < n) {
      size_t backslashes = 0;
      while (p < n && line[p] == '\\') {
        ++backslashes;
        ++p;
      }
      if (p < n && line[p] == '"') {
        // Three backslashes and a quote give one backslash and a literal quote; two give one
        // backslash, and the quote opens or closes a quoted part.
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else if (inQuotes && p + 1 < n && line[p + 1] == '"') {
          arg += '"';
          ++p;
        } else {
          inQuotes = !inQuotes;
        }
        ++p;
        continue;
      }
      arg.append(backslashes, '\\');
      if (p >= n || (!inQuotes && isBlank(line[p]))) break;
      arg += line[p++];
    }
    // Added even when empty, so that "" on the line stays an argument.
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace dirmount
