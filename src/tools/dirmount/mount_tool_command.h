// The mount tool's command line inside dirmount's own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dirmount {

// The name that starts the mount tool's command line, matched case-sensitively.
inline constexpr std::string_view kMountToolName = "dsamain.exe";

// Joins dirmount's own arguments (its path first) into its command line,
// takes the text from the first occurrence of kMountToolName to the end and
// splits it into the tool's arguments, the tool's name first. Answers false,
// with no arguments, when the name does not occur.
bool mountToolArguments(const std::vector<std::string>& ownArgs,
                        std::vector<std::string>* toolArgs);

}  // namespace dirmount
