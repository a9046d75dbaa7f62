// The line lists of the wizards' options-file editor: one element per line
// of a file (multibyte) and one per wide text handed between the wizard
// option data and the editor, and the copies between the two kinds.
//
// Every element and every text comes from the tracked allocator and
// belongs to its list. Nothing here is thread-safe on one list.
#pragma once

#include <cstddef>

#include "common/string/qschar.h"

struct optNameEntry;

// One line of a file.
struct osListElement_t {
  osListElement_t* next;
  // The line's text without its line end; null for a blanked line, which
  // stays in the list as a placeholder and is not written.
  char* string;
  // '\n' or '\r' when that byte ended the line as read; 0 for a line
  // without an end (it is written with a line feed).
  char terminator;
  // The editor's note of the option the line states (its name row), so a
  // line is looked up once however often it is searched; `looked` 0 until
  // then. Changing `string` through the editor clears it.
  bool looked;
  const optNameEntry* row;
};

// One wide text of a list.
struct listElement_t {
  listElement_t* next;
  qsChar* string;
  qsChar terminator;  // never set or read
};

// Bytes and characters a copy converts at most.
constexpr size_t kWizListCopyChars = 8959;

// A new list holding copies of the texts of `source`, in order, as list
// kind To: multibyte as they are, wide as they are, or converted (UTF-8 and
// UTF-16, at most kWizListCopyChars bytes or characters each). A copy's
// terminator is not set. An element without text, or one whose copy cannot
// be allocated, is left out. An empty result is null. The plain form copies
// a wide list.
template <class To>
To* listElementListDuplicate(const osListElement_t* source);
template <class To>
To* listElementListDuplicate(const listElement_t* source);
listElement_t* listElementListDuplicate(const listElement_t* source);

// Frees every element from first on and its text; null frees nothing.
void listElementListDelete(osListElement_t* first);
void listElementListDelete(listElement_t* first);

// One new, unlinked element holding a tracked copy of text; null when
// memory is short.
osListElement_t* newLineElement(const char* text, char terminator);
listElement_t* newWideElement(const qsChar* text);
