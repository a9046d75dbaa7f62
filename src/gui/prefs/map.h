// src/gui/prefs: the preferences editor.
//
// Two libraries: qel_gui_prefs (the files of this folder and pages/: the
// entry, the sheet, its pages and dialogs, on the window layer src/host/ui) and
// qel_gui_prefs_data (data/, no window code; see data/map.h).
//
//   run_preferences.h/cpp    runPreferences, as the GUI's controllers call it
//   prefs_entry.h/cpp        the entry: open, check, repair, run the sheet, write
//   prefs_sheet.h/cpp        DPreferencesDialog: the tabs, Apply, OK, Cancel
//   prefs_ui.h/cpp           captions, the range message, number fields, the
//                            page base DPrefsPage and the pages still to come
//   prefs_general_page.h/cpp DPrefsGeneralPage
//   prefs_log_dialog.h/cpp   DPrefsLogDialog and runPrefsLogDialog
//   prefs_error_dialog.h/cpp DPreferencesError, runPreferencesErrorDialog,
//                            showOptionErrorDialog
//   prefs_field_check.h/cpp  DPrefsFieldChecks: the pages' common field check,
//                            the range, length and drive-path checks
//   pages/backup_page.h/cpp  DPrefsBackupPage, prefsDomainEntry
//   pages/comm_pages.h/cpp   the five communication pages (DPrefsCommPage)
//   pages/diagnostic_page.h/cpp DPrefsDiagnosticPage (tracing, the crash dump
//                            directory in the registry)
//   pages/image_snapshot_page.h/cpp DPrefsImageSnapshotPage
//   pages/incl_excl_types.h  the statement types of the Include-Exclude page
//   pages/incl_excl_page.h/cpp DPrefsInclExclPage, the system objects and
//                            services
//   pages/incl_excl_dialog.h/cpp DInclExcl, the include-exclude statement
//                            dialog, and PrefsObjectTree, the tree it reads
//   pages/option_pages.h/cpp the Restore, Authorization, Command Line and
//                            Web Client, Regional Settings, VM Backup and HSM
//                            pages
//   pages/scheduler_page.h/cpp DPrefsSchedulerPage, DPrefsScheduleCmdDialog,
//                            prefsQuoteCommand
//   stubs.cpp                the directory lookup, until it is built
//   prefs_resource_ids.h     the templates of the language bundle and their
//                            control ids (resources/bundle/qsc30enu/dialogs)
//
// Prefixes: prefs (free functions), DPrefs and DPreferences (classes). This
// header declares nothing; keep it current when a file is added, renamed or
// removed here.
#pragma once
