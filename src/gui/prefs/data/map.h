// src/gui/prefs/data: the preferences editor's data, no window code.
//
// One library, qel_gui_prefs_data: the option model the preference pages
// edit, the options-file text model and the writer that puts changed
// options back into the files line by line.
//
//   dlinked_list.h           DLinkedList, the list with stable positions
//   gui_opt_values.h/cpp     GUI option values (DOptBase and its family) and
//                            their state byte (guiGetOptionState)
//   gui_data.h/cpp           DGuiData, DLogOptions, DSchedCmdOptions and the
//                            loader from an option block
//   gui_data_lists.h/cpp     the file-space and management-class lists
//   option_file_format.h     the options-file text as the editor edits it
//   option_file.h/cpp        DLine, DOptionFile, DSystemFile and DStanza
//   option_line_editor.h/cpp DOptionLineEditor: lines found by option
//   gui_data_writer.h/cpp    DGuiDataWriter: open, read, write, check, restart
//   gui_data_rows.cpp        the writer's option table
//   prefs_app_state.h        what the data asks of the application
//   stubs.cpp                what waits for parts not built yet
//
// Prefixes: gui (free functions), D (classes). This header declares
// nothing; keep it current when a file is added, renamed or removed here.
#pragma once
