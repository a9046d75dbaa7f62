// src/host/ui: the window layer, the platform's windows as the GUI's code
// expects them (an application, MDI frames, document templates, views,
// dialogs, bars, sheets and wizards, trees and lists, menus), over a
// backend. No header here names a wx type.
//
// Two libraries: qel_host_ui (this folder and recording/, no window
// system) and qel_host_ui_wx (wx/, the only code that includes wxWidgets).
//
// The faces:
//   ui_types.h         geometry, show commands, styles, ids, keys, notifications, item states
//   window.h           Window: every window's operations, command maps, messages by handle
//   application.h      Application: the run, the pump, the wait cursor, help, templates
//   frame.h            FrameWindow, MdiFrame, MdiChildFrame
//   doc_view.h         Document, View, FormView, DocTemplate, openView
//   dialog.h           Dialog (modal and modeless), DialogBar
//   property_sheet.h   PropertySheet, PropertyPage, wizards
//   controls.h         Control, ToolBar, StatusBar, Splitter
//   tree_ctrl.h        TreeCtrl
//   list_ctrl.h        ListCtrl
//   image_list.h       ImageList (pure green transparent, overlays)
//   menu.h             Menu (by command and by position), popup menus
//   common_dialogs.h   the file and folder dialogs
//   bundle.h           Bundle: the language bundle "qsc30<lang>", labels by message number
//   url_open.h         opening addresses with xdg-open
//   call_log.h         the log of what windows were made and shown
//   driver.h           Driver: the user's actions and scripted answers (tests, screenshots)
//   backend.h          Backend: the face a window system implements
//
// Their helpers:
//   message_queue.*    messages posted and sent across threads; live windows by handle
//   template_controls.*  XRC classes as control kinds, the walk over a template
//   xml_reader.*       the XML reader of the bundle's files
//   png_image.*        PNG images (libpng)
//
// Backends:
//   recording/recording_backend.*  headless records that tests drive and read back
//   wx/wx_backend.h    the wx backend's face (no wx type); wx_peer.h its private header;
//                      wx_backend.cpp (loops, windows, modal runs, boxes, driver),
//                      wx_windows.cpp (frames, menus, bars, dialogs, panels, sheets,
//                      controls), wx_items.cpp (trees, lists), wx_check.cpp (pictures,
//                      layout check)
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.
