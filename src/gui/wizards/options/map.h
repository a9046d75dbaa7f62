// src/gui/wizards/options: the service wizards' options-file editor, the
// wizard option data and their writer, no window code.
//
// One library, qel_wizard_options. It is apart from the preferences
// editor's data (src/gui/prefs/data): the two edit the same files by
// different rules (which line of an option is replaced, how a built line
// and a stanza look) and share no code.
//
//   line_lists.h/cpp       osListElement_t and listElement_t, the line
//                          lists, and the copies between them
//   option_file.h/cpp      optionFileClass, optionUserFileClass and
//                          optionSystemFileClass: the options-file editor
//   gui_data.h             commonGuiData, the wizard option data record,
//                          and the walk over its slots and masks
//   option_common.h/cpp    optionCommonClass, the holder: reading the
//                          files, deriving the record, the masks, the dump
//   option_writer.cpp      optionCommonClass::setCommonGuiData and its
//                          steps: the changed options written back
//
// Prefixes: wiz (free functions and types of our own); the classes and
// records keep the names the wizards know them by. This header declares
// nothing; keep it current when a file is added, renamed or removed here.
#pragma once
