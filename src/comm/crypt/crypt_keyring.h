// The encryption key ring: every key text the process has learned, in one
// process-wide list, so that a restore can try each known key and a backup
// can reuse the current one. Each operation looks at the ring through its
// own KeyRingObj, which carries its cursor and its settings.
//
// The ring's lock guards the list; each KeyRingObj is used by one thread at
// a time. A key text returned by add or get stays valid while the object's
// cursor rests on it, even when another thread prunes the ring meanwhile
// (a pruned entry is freed when the last cursor leaves it). Key texts are
// wiped before their memory is freed and are never traced.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"

struct Sess;
struct keyNode;
struct KeyRingObj;

constexpr size_t KEY_TEXT_CHARS = 64;                          // without terminator
constexpr size_t KEY_TEXT_BYTES = (KEY_TEXT_CHARS + 1) * 2;    // 130

struct keyRingState {
  qsChar nodeName[65];   // the session's node name at creation
  Sess* sess;
  keyNode* cursor;       // this object's place on the ring, or null
  int32_t readFromStore; // 1 once this object loaded the stored key texts
  char storeKey[17];     // key text of the stored records (from the node name)
};

struct KeyRingObj {
  // Places keyText on the ring; the node's key text, or null.
  qsChar* (*addKey)(KeyRingObj* obj);
  // The first key text on the first call, then each next one; null at the end.
  qsChar* (*getKey)(KeyRingObj* obj);
  // Resets the cursor, removes every key not marked valid except the last
  // one; the last node.
  keyNode* (*prune)(KeyRingObj* obj);
  // Marks valid the ring's key equal to the one at the cursor.
  void (*setKeyValid)(KeyRingObj* obj);
  // A new object for a session with the same settings.
  KeyRingObj* (*copy)(KeyRingObj* obj, Sess* sess);
  int32_t promptAllowed;  // 1 unless the client runs as a service
  int32_t localStorage;   // 1: key texts are read from and written to the store
  qsChar* keyText;        // KEY_TEXT_BYTES: the text the caller wants added
  int32_t migrate;        // 1 only in migrateEncryptKey's object
  keyRingState* state;
};

// The ring's node, as prune answers it.
struct keyNode {
  qsChar* keyText;  // KEY_TEXT_BYTES
  int32_t keyNum;   // 1 on an empty ring, else the last node's number + 1
  int32_t valid;    // 1 once the key proved to fit data
  keyNode* next;
  int32_t refs;     // the ring's link and the cursors resting here
  int32_t removed;  // unlinked by prune, kept while a cursor rests here
};

// Client start-up and termination. Init does nothing when the ring exists;
// without a ring (its lock could not be made) no ring operation may be used.
// Term wipes every key text and frees the entries no object's cursor rests
// on; objects still alive may be deleted afterwards (also after a new
// init), and free what they held. Their other operations then find no key.
void keyInitGlobalKeyRing();
void keyTermGlobalKeyRing();
bool keyRingExists();

// A new object: localStorage and runAsService as the options ENCRYPTKEY and
// RUNASSERVICE give them. *rc 0, or 102 with null.
KeyRingObj* keyNewKeyRingObj(Sess* sess, int localStorage, int runAsService, int* rc);
void keyDeleteKeyRingObj(KeyRingObj* obj);

qsChar* keyAddKeyToRing(KeyRingObj* obj);
qsChar* keyGetKeyFromRing(KeyRingObj* obj);
keyNode* keyPruneKeyRing(KeyRingObj* obj);
void keySetKeyValid(KeyRingObj* obj);
KeyRingObj* keyCopyKeyRingObj(KeyRingObj* obj, Sess* sess);

// Sets the text the next add places (cut at 64 characters).
void keySetKeyText(KeyRingObj* obj, const qsChar* text);

// The stored key texts into 192 bytes (slot 1 current, slot 2 previous);
// the store's code (168 when nothing is stored).
int ReadLocalEncryptKey(char* buffer, KeyRingObj* obj);
// Stores the object's key text as the current key text.
int WriteLocalEncryptKey(KeyRingObj* obj);
// Once per process: reads the stored key text with migration enabled.
void migrateEncryptKey(Sess* sess);
// Lets tests run the migration again.
void keyResetMigration();

// The number of nodes on the ring (tests and diagnostics).
int keyRingCount();
