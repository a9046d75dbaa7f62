// What the stand-in's conversation and streams share about names and
// dates: the wire's query patterns, node names, and dates of the server's
// clock in their wire form.
#pragma once

#include <cstdint>
#include <string>

namespace qelserver {

// Whether the name matches the pattern of the wire's wildcards (0x18 any
// run, 0x19 any one character).
bool matches(const std::u16string& pattern, const std::u16string& name);
// The same, with the many-wildcard never taking the delimiter: the pattern
// stays within the levels it names.
bool matchesWithin(const std::u16string& pattern, const std::u16string& name, char16_t delimiter);
// Whether the pattern has no wildcard: it matches that one name only.
bool plainPattern(const std::u16string& pattern);

// ASCII letters upper-cased; other characters become '?'.
std::string upperAscii(const std::u16string& t);

// The wire form of a time of the server's clock (microseconds, UTC).
void wireDate(int64_t micros, uint8_t out[7]);

// A wire date as microseconds of the server's clock; the upper end of a
// range takes the whole second. 0 for all zeros (no bound).
int64_t boundMicros(const uint8_t date[7], bool upper);

}  // namespace qelserver
