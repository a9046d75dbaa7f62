// Opening an address in the user's browser: "xdg-open" started with an
// argument vector (never a shell), for http, https and file addresses
// only. Tests replace the starter to record what would run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace host::ui {

// True for an address of the schemes allowed (http, https, file; the
// scheme without regard to case) with no control characters in it.
bool urlAllowed(std::u16string_view url);

// Starts xdg-open with the address. 0, or -1 when the address is not
// allowed, names a file that does not exist (file:) or the program could
// not be started.
int openUrl(std::u16string_view url);

// What starts a program: argv, answering 0 or an error number. Null
// restores the real one (host::startProcess).
using ProcessStarter = std::function<uint32_t(const std::vector<std::string>& argv)>;
void setProcessStarter(ProcessStarter starter);

}  // namespace host::ui
