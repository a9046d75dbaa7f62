// Linux names and the client's names. A Linux name is any bytes but "/"
// and NUL, UTF-8 as a rule; a client name is UTF-16 in which "\" parts the
// path and ":" ends a drive or leads a stream. A Linux name may hold both:
// on the way into the client each becomes the private-use character U+F000
// plus itself ("\" U+F05C, ":" U+F03A), the convention of the tools that
// keep Windows names on Linux, and back on the way out. "*" and "?" stay as
// they are (the client's patterns take them as wildcards, its names as
// themselves).
//
// A Linux name that holds one of the three characters U+F000, U+F03A or
// U+F05C itself gets U+F000 before it, so it comes back as it was instead
// of as another name. Names without any of these five characters read the
// same in both forms (bytes that are no UTF-8 aside, which become U+FFFD).
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace host {

// The client form of a Linux name or path, "/" becoming "\", into *out
// (its buffer reused).
void linuxToClientName(std::string_view linuxName, std::u16string* out);
std::u16string linuxToClientName(std::string_view linuxName);

// The Linux form of a client name or path appended to *out: "\" and "/"
// become "/", the mapped characters what they stand for. U+F000 before
// anything but the three it guards stays itself.
void appendLinuxName(std::u16string_view clientName, std::string* out);
std::string clientToLinuxName(std::u16string_view clientName);

}  // namespace host
