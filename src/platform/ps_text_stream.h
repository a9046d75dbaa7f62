// Writing and reading text streams with the console and log code-page
// conversions. Three settings of the message module decide (test flags):
//   console output in the OEM code page (OEMDISPLAY),
//   log files in the OEM code page (OEMLOGMSGS),
//   console input taken as OEM text (on unless ANSIINPUT).
// Thread-safe as the streams are.
#pragma once

#include <cstdio>

#include "common/string/qschar.h"

// As fputs. The text goes out converted to the OEM code page when the
// stream is standard output or standard error and the console setting is
// on, or whenever the log setting is on; else as it is.
int psFputs(const char* text, std::FILE* stream);

// Writes wide text as fputs does. Standard output and standard error follow
// the console setting, other streams the log setting: when on the text goes
// out as OEM bytes, else as the process's multibyte text.
int psFputws(const qsChar* text, std::FILE* stream);

// Reads a line as fgets; the buffer, or null at the end. Standard input
// follows the console-input setting, other streams the log setting: when on
// and the line is valid multibyte text, its final line feed is removed and
// it is converted from the OEM to the Windows code page in place.
char* psFgets(char* buffer, int size, std::FILE* stream);
