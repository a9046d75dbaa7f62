// The prompts of a running operation: when a backup, restore or query
// needs a decision, the GUI's status output and the restore controller run
// one of these. Each runner makes its modal dialog (no parent window),
// fills it, runs it and turns the way the user closed it into a client
// return code or an output value, which goes back to the engine as the
// prompt's answer. Texts are messages of the repository; the dialogs'
// templates come from the language bundle.
//
// Closing a prompt by Esc or its close box is a cancel everywhere: 101
// (the backup-set location dialog, the restartable-restore list and the
// key prompt as well as the mount and file-space rename prompts, whose
// Esc does not stand for one of their choices).
//
// Secrets: the key prompt's fields are masked; the texts the dialog held
// are wiped when it ends, whichever way it ends.
//
// GUI thread only; each runner returns when its dialog has closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/nls/dates.h"
#include "common/string/qschar.h"

struct qsLinkedList;

// The file-exists question (kind 0, sub-kind 0: restore found the object
// already there) or the access-denied question (kind 1 with the sub-kind
// the engine reports). The dates arrive as multibyte text, the rest wide.
// Replace: 904 with "apply to all" checked, else 141; skip: 905 or 142;
// the cancel button and every other way of closing: 101.
int runFileExistsDialog(const qsChar* objectName, const qsChar* directory, const char* firstDate,
                        const qsChar* firstSize, const qsChar* secondPath, const char* secondDate,
                        const qsChar* secondSize, int kind, int subKind);

// The buffers of the key prompt hold this many wide characters (a key has
// at most one less).
constexpr int ENCRYPT_KEY_CHARS = 64;

// The data-encryption key. key and repetition are buffers of
// ENCRYPT_KEY_CHARS; OK copies both entries into them and answers 0; the
// skip button answers 962 with "for all" checked, else 159 (both only
// offered when offerSkip is not 0); cancel 101, the buffers then empty.
// objectText is shown as given (the caller shortens it). Comparing the two
// entries and asking again is the caller's loop.
int runEncryptKeyDialog(qsChar* key, qsChar* repetition, const qsChar* objectText, int offerSkip);

// A volume that must be mounted: the object path and two further texts
// (volume and device), and whether the third and fourth choices are
// allowed. The chosen button gives 908 (the first, also when nothing was
// changed), 909, 910, 911, 912, or 101 (the sixth); Esc and the close box
// 101.
int runMountPromptDialog(const qsChar* objectPath, const qsChar* volumeText, const qsChar* deviceText,
                         int allowThird, int allowFourth);

// The backup-set location: its kind (1 tape, anything else a file), the
// location (at most BS_LOCATION_MAX characters) and why it is asked
// (reasons 1 to 4; 4 comes with a value).
constexpr int BS_LOCATION_MAX = 8447;
enum : int32_t { BS_LOCATION_FILE = 0, BS_LOCATION_TAPE = 1 };
struct DcgBSLocation {
  int32_t kind = 0;
  qsChar path[BS_LOCATION_MAX + 1] = {};
  int32_t reason = 0;
  int32_t reasonValue = 0;
};
// 0 with kind and path stored (a file must exist and not be a directory:
// otherwise the dialog shows 104 or 935 and stays open); 101 with the path
// emptied.
int runBackupSetLocationDialog(DcgBSLocation* request);
// The check of a backup-set file: 0 for a file that is there (also one
// locked or refused to us), 104 for an empty path, 935 for a directory or
// a path where nothing is.
int cgCheckBackupSetFile(const qsChar* path);

// The drive for an automated-recovery diskette: writes the chosen
// removable drive ("A:\") into drive (at least 4 characters), or an empty
// text when there is none or the user declined.
void runAsrDisketteDialog(qsChar* drive);

// A file space whose name changed on the server: the five choices give
// 952, 953, 954, 955 and 101; Esc and the close box 101.
int runFsRenameDialog(const qsChar* fsName);

// One restartable restore as the list shows it.
struct DcgRestartItem {
  int32_t index = 0;                   // of the entry in the server's restart list
  const qsChar* description = nullptr;
  int32_t replaceMsg = 0;              // message of its replace mode
  int32_t pathMsg = 0;                 // message of its path preservation
  int32_t subdirMsg = 0;               // message of its subdirectory flag
  const qsChar* source = nullptr;
  const qsChar* destination = nullptr;
  qsDate date = {};
};
// The list of restartable restores (a qsLinkedList of DcgRestartItem):
// restart the selected one (0) or cancel it on the server (923), each with
// its index written to *index; 101 without a selection or on cancel.
int runRestartableDialog(qsLinkedList* items, int32_t* index);
// A row's description as the list shows it in a text of maxChars: one
// that does not fit is cut to maxChars - 7 characters and "..." follows.
std::u16string restartRowText(const qsChar* description, size_t maxChars);
