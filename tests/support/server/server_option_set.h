// The node's server option set from the configuration's option lines: the
// optData of each OptQryResp to send, in order. One record an entry
// (integers big-endian): u16 record length (the 5 header bytes included),
// u16 option id, u8 force flag (1 forced), the text without a terminator.
// A record never spans two answers; an answer carries at most
// kOptionDataPerVerb bytes. With the bad-option-record fault the last
// answer ends in a record whose length runs 10 bytes past the data.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "server_config.h"

namespace qelserver {

constexpr size_t kOptionDataPerVerb = 32000;

// Empty: the node has no option set.
std::vector<std::string> optionSetReplies(const Config& config);

}  // namespace qelserver
