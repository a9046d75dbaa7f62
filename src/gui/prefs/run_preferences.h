// The preferences editor as the GUI's controllers run it.
#pragma once

struct optStruct;
class DPrefsAppState;

namespace host::ui {
class Window;
}  // namespace host::ui

// Edits the options of options (with the system options file when
// useSystemFile) in the preferences sheet, owned by parent (may be null);
// app gives the application's session (may be null). 0 after OK with the
// options written, 400 when that write failed, 101 after Cancel, 102
// without memory, 984 after an options-file error was told, 985 when the
// options files cannot be opened or written (prefs_entry.h).
int runPreferences(int useSystemFile, optStruct* options, host::ui::Window* parent = nullptr,
                   DPrefsAppState* app = nullptr);
