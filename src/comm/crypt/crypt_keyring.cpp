// The encryption key ring.
//
// Reference counts keep pruned entries alive for the cursors resting on
// them: the ring's link counts one, each cursor one, and an unlinked entry
// holds one on the entry that followed it, so a cursor can always walk on.
// A term unlinks every entry the same way, so objects that outlive the ring
// still hold theirs and free them when deleted.

#include "comm/crypt/crypt_keyring.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "comm/crypt/crypt_sess_services.h"
#include "comm/crypt/pswd_store.h"
#include "common/string/mb_convert.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/random_bytes.h"
#include "host/secure_memory.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/pk_thread.h"

namespace {

// Both fields are set before gRing points here, so a published ring has its mutex. Entries join
// only at the tail, and the list order is therefore the order in which the keys were learned.
struct KeyRing {
  pkMutex* lock;
  keyNode* first;
};

// A plain pointer tested without a lock, so init and term must run while no other thread is inside
// a ring operation.
KeyRing* gRing = nullptr;
std::atomic<bool> gMigrated{false};
// Guards every reference count, also of entries a term left to the cursors
// resting on them when no ring lock exists any more. Taken inside the ring
// lock where both are held.
std::mutex gRefs;

// Both constructor and destructor go through gRing, so callers test it for null first and the ring
// must not end while a RingLock is in scope.
class RingLock {
 public:
  RingLock() { pkAcquireMutex(gRing->lock); }
  ~RingLock() { pkReleaseMutex(gRing->lock); }
  RingLock(const RingLock&) = delete;
  RingLock& operator=(const RingLock&) = delete;
};

void wipeText(qsChar* text) { host::secureWipe(text, KEY_TEXT_BYTES); }

// Compares all 130 bytes, also those behind the terminator. Equal texts match only when their
// buffers were cleared before being filled, which is why the writers of keyText wipe it first.
bool sameText(const qsChar* a, const qsChar* b) {
  return std::memcmp(a, b, KEY_TEXT_BYTES) == 0;
}

// Key texts, and the store's key, live in memory no core dump holds.
qsChar* newText() { return static_cast<qsChar*>(host::secureAlloc(KEY_TEXT_BYTES)); }
void freeText(qsChar* text) { host::secureFree(text, KEY_TEXT_BYTES); }

void freeNode(keyNode* node) {
  freeText(node->keyText);
  MEM_FREE(node);
}

// Drops one reference; frees unlinked entries that nothing holds any more,
// with the chain of references they held.
void releaseNode(keyNode* node) {
  // The caller holds gRefs. Example: one cursor rests on pruned entry 1, and entry 2 on the ring
  // has refs 2 (its link and entry 1's hold). When the cursor leaves, entry 1 is freed, entry 2
  // drops to 1 and the loop ends.
  while (node != nullptr && --node->refs == 0) {
    keyNode* next = node->removed ? node->next : nullptr;
    freeNode(node);
    node = next;
  }
}

void moveCursor(keyRingState* st, keyNode* to) {
  std::lock_guard<std::mutex> refs(gRefs);
  // The target is counted before the old entry is released. A pruned target may be held only by
  // the old entry, and releasing that first would free both; it also makes a move to the same
  // entry harmless.
  if (to) ++to->refs;
  keyNode* from = st->cursor;
  st->cursor = to;
  releaseNode(from);
}

keyNode* lastNode() {
  keyNode* n = gRing->first;
  while (n && n->next) n = n->next;
  return n;
}

// Appends a copy of text at the tail; the caller holds the ring lock. Duplicates are not looked
// for, so the same text can stand on the ring under two numbers.
keyNode* PutKeyOnRing(const qsChar* text) {
  auto* node = static_cast<keyNode*>(MEM_CALLOC(1, sizeof(keyNode)));
  if (node == nullptr) return nullptr;
  node->keyText = newText();
  if (node->keyText == nullptr) {
    MEM_FREE(node);
    return nullptr;
  }
  std::memcpy(node->keyText, text, KEY_TEXT_BYTES);
  node->keyText[KEY_TEXT_CHARS] = 0;
  node->refs = 1;
  keyNode* last = lastNode();
  // Prune keeps the last entry, so numbers keep rising: with 1, 2, 3 pruned down to 3, the next
  // key is number 4.
  node->keyNum = last ? last->keyNum + 1 : 1;
  if (last)
    last->next = node;
  else
    gRing->first = node;
  TRACE(TR_ENCRYPT, "PutKeyOnRing(): placed key(%d) on encrypt key ring.\n", node->keyNum);
  return node;
}

void DelKeyFromRing(keyNode* node) {
  TRACE(TR_ENCRYPT, "DelKeyFromRing(): removing key(%d) from ring.\n", node->keyNum);
  if (gRing->first == node) {
    gRing->first = node->next;
  } else {
    keyNode* prev = gRing->first;
    while (prev && prev->next != node) prev = prev->next;
    if (prev) prev->next = node->next;
  }
  std::lock_guard<std::mutex> refs(gRefs);
  node->removed = 1;
  // The follower gains its hold before the node is released. If no cursor rests on the node,
  // releaseNode frees it at once and takes this count back, leaving the follower as it was.
  if (node->next) ++node->next->refs;
  releaseNode(node);
}

const commSessServices* services() { return commGetSessServices(); }

}  // namespace

void keyInitGlobalKeyRing() {
  if (gRing != nullptr) return;
  auto* ring = static_cast<KeyRing*>(MEM_CALLOC(1, sizeof(KeyRing)));
  if (ring == nullptr) return;
  ring->lock = pkCreateMutex();
  if (ring->lock == nullptr) {
    TRACE(TR_ENCRYPT, "keyInitGlobalKeyRing(): can't create mutex.\n");
    MEM_FREE(ring);
    return;
  }
  gRing = ring;
}

void keyTermGlobalKeyRing() {
  if (gRing == nullptr) return;
  {
    // Every entry leaves the ring as a prune would take it: an entry's link
    // from the one before becomes that entry's hold on its follower, and
    // only the first entry's link is given up. Entries no cursor holds are
    // freed now, the others when their objects let go; their key texts are
    // wiped at once.
    std::lock_guard<std::mutex> refs(gRefs);
    for (keyNode* n = gRing->first; n; n = n->next) {
      n->removed = 1;
      wipeText(n->keyText);
    }
    // The walk stops at the first entry a cursor still holds. With a cursor on 2 of 1, 2, 3, entry
    // 1 is freed, entry 2 drops from 2 to 1, and entry 3 lives on through entry 2's hold.
    releaseNode(gRing->first);
    gRing->first = nullptr;
  }
  pkDestroyMutex(gRing->lock);
  MEM_FREE(gRing);
  gRing = nullptr;
}

bool keyRingExists() { return gRing != nullptr; }

int keyRingCount() {
  if (gRing == nullptr) return 0;
  RingLock lock;
  int count = 0;
  for (keyNode* n = gRing->first; n; n = n->next) ++count;
  return count;
}

KeyRingObj* keyNewKeyRingObj(Sess* sess, int localStorage, int runAsService, int* rc) {
  int dummy;
  if (rc == nullptr) rc = &dummy;
  auto* obj = static_cast<KeyRingObj*>(MEM_CALLOC(1, sizeof(KeyRingObj)));
  qsChar* text = newText();
  auto* st = host::secureNew<keyRingState>();
  // All three allocations are tried before this one check, so a single path undoes whichever of
  // them succeeded.
  if (obj == nullptr || text == nullptr || st == nullptr) {
    if (obj) MEM_FREE(obj);
    freeText(text);
    host::secureDelete(st);
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  obj->addKey = keyAddKeyToRing;
  obj->getKey = keyGetKeyFromRing;
  obj->prune = keyPruneKeyRing;
  obj->setKeyValid = keySetKeyValid;
  obj->copy = keyCopyKeyRingObj;
  obj->promptAllowed = runAsService ? 0 : 1;
  obj->localStorage = localStorage ? 1 : 0;
  obj->keyText = text;
  obj->state = st;
  st->sess = sess;
  const commSessServices* sv = services();
  const qsChar* node = (sess && sv) ? sv->getString(sess, SESS_ATTR_PSWD_NODE_NAME) : nullptr;
  size_t i = 0;
  // Copies at most 64 characters, leaving the 65th place for the terminator. Name and store key
  // are fixed here; a later change of the session's node name does not reach this object.
  for (; node && node[i] && i < 64; ++i) st->nodeName[i] = node[i];
  st->nodeName[i] = 0;
  psMakePswdKey(st->storeKey, st->nodeName);
  *rc = RC_OK;
  return obj;
}

void keyDeleteKeyRingObj(KeyRingObj* obj) {
  if (obj == nullptr) return;
  if (obj->state) {
    // The cursor may rest on an entry of an earlier ring even when gRing is set. That works
    // because gRefs, not the ring lock, guards the counts.
    if (obj->state->cursor && gRing) {
      RingLock lock;
      moveCursor(obj->state, nullptr);
    } else if (obj->state->cursor) {
      moveCursor(obj->state, nullptr);  // the ring has ended: only its leftovers
    }
    host::secureDelete(obj->state);
  }
  freeText(obj->keyText);
  MEM_FREE(obj);
}

void keySetKeyText(KeyRingObj* obj, const qsChar* text) {
  if (obj == nullptr) return;
  wipeText(obj->keyText);
  // No terminator is written: it comes from the wipe, as does the cleared tail that sameText
  // needs. Of a 70-character text the first 64 are kept and place 64 stays zero.
  for (size_t i = 0; text && text[i] && i < KEY_TEXT_CHARS; ++i) obj->keyText[i] = text[i];
}

// On success the cursor rests on the new entry and the object's keyText is wiped. On failure
// keyText is kept, so the caller can try again.
qsChar* keyAddKeyToRing(KeyRingObj* obj) {
  if (obj == nullptr || gRing == nullptr) return nullptr;
  RingLock lock;
  keyNode* node = PutKeyOnRing(obj->keyText);
  if (node == nullptr) {
    TRACE(TR_ENCRYPT, "keyAddKeyToRing(): PutKeyOnRing failed.\n");
    return nullptr;
  }
  moveCursor(obj->state, node);
  // Must come before the wipe, since the write takes its text from obj->keyText. The result is
  // ignored: a key that could not be stored is still usable from the ring. An object that has
  // loaded from the store writes nothing back.
  if (obj->localStorage && !obj->state->readFromStore) WriteLocalEncryptKey(obj);
  wipeText(obj->keyText);
  return node->keyText;
}

qsChar* keyGetKeyFromRing(KeyRingObj* obj) {
  if (obj == nullptr || gRing == nullptr) return nullptr;
  // Loading from the store below calls keyAddKeyToRing and keySetKeyValid, which take this lock
  // again on the same thread, so the mutex must let its holder re-enter.
  RingLock lock;
  keyRingState* st = obj->state;
  if (st->cursor) {
    // The cursor may rest on a pruned entry whose followers were pruned later; their links still
    // lead to the ring, and the removed ones are passed over.
    keyNode* next = st->cursor->next;
    while (next && next->removed) next = next->next;
    if (next == nullptr) return nullptr;  // the cursor stays at the end
    moveCursor(st, next);
    TRACE(TR_ENCRYPT, "keyGetKeyFromRing(): obtained encrypt key(%d) from key ring.\n", next->keyNum);
    return next->keyText;
  }
  if (gRing->first) {
    moveCursor(st, gRing->first);
    TRACE(TR_ENCRYPT, "keyGetKeyFromRing(): obtained encrypt key(%d) from key ring.\n",
          st->cursor->keyNum);
    return st->cursor->keyText;
  }
  // The store is consulted only when the ring is empty and this object has no cursor.
  if (!obj->localStorage) return nullptr;
  char stored[PSWD_KEYRING_BUFFER] = {};
  qsChar* result = nullptr;
  if (ReadLocalEncryptKey(stored, obj) == 0 && stored[0] != '\0') {
    // Set before the adds below, so that keyAddKeyToRing does not write the texts just read back
    // to the store.
    st->readFromStore = 1;
    for (int slot = 0; slot < 3; ++slot) {
      // Slots start at bytes 0, 64 and 128. Each is closed at its own byte 63, so a full slot
      // cannot run into the next one.
      char* text = stored + 64 * slot;
      text[63] = '\0';
      if (text[0] == '\0') continue;
      wipeText(obj->keyText);
      if (qstr::MbToWide(obj->keyText, text, KEY_TEXT_CHARS) < 0) continue;
      obj->keyText[KEY_TEXT_CHARS] = 0;
      // The add leaves the cursor on the new entry, which is the one keySetKeyValid goes by.
      // Marked valid, stored keys survive a later prune.
      if (keyAddKeyToRing(obj)) keySetKeyValid(obj);
    }
    // The adds left the cursor on the last loaded key; going back to the first lets the following
    // calls walk through all of them.
    moveCursor(st, gRing->first);
    result = st->cursor ? st->cursor->keyText : nullptr;
  }
  host::secureWipe(stored, sizeof stored);
  return result;
}

void keySetKeyValid(KeyRingObj* obj) {
  if (obj == nullptr || gRing == nullptr) return;
  RingLock lock;
  keyNode* at = obj->state->cursor;
  // Finds the first entry with the cursor's text, which can be an earlier duplicate. If 1 and 3
  // hold the same text and the cursor is on 3, entry 1 is marked and 3 stays unmarked. Without a
  // cursor nothing matches.
  keyNode* n = gRing->first;
  while (n && !(at && sameText(n->keyText, at->keyText))) n = n->next;
  if (n == nullptr) {
    TRACE(TR_ENCRYPT, "keySetKeyValid(): can't find input key.\n");
    return;
  }
  if (!n->valid) {
    n->valid = 1;
    TRACE(TR_ENCRYPT, "keySetKeyValid(): mark key(%d) valid.\n", n->keyNum);
  }
}

keyNode* keyPruneKeyRing(KeyRingObj* obj) {
  if (obj == nullptr || gRing == nullptr) return nullptr;
  RingLock lock;
  // Given up first, so that this object's own place does not keep an entry alive that the loop
  // unlinks.
  moveCursor(obj->state, nullptr);
  keyNode* n = gRing->first;
  while (n) {
    // Read before the removal, which may free n. An entry without a follower is kept whatever its
    // mark: of 1 (not valid), 2 (valid), 3 (not valid), entries 2 and 3 remain.
    keyNode* next = n->next;
    if (!n->valid && next) DelKeyFromRing(n);
    n = next;
  }
  return lastNode();
}

KeyRingObj* keyCopyKeyRingObj(KeyRingObj* obj, Sess* sess) {
  if (obj == nullptr) return nullptr;
  int rc = 0;
  // promptAllowed is turned back into the runAsService it came from. Cursor, key text and migrate
  // flag are not carried over, so the copy starts at the head of the ring.
  return keyNewKeyRingObj(sess, obj->localStorage, obj->promptAllowed ? 0 : 1, &rc);
}

int ReadLocalEncryptKey(char* buffer, KeyRingObj* obj) {
  const commSessServices* sv = services();
  Sess* sess = obj->state->sess;
  if (sv == nullptr || sess == nullptr) return RC_NOT_BUILT;
  const qsChar* server = psMapPswdServerName(sv->getString(sess, SESS_ATTR_SERVER_NAME));
  const int rc = psReadPswdFile(PSWD_KIND_ENCRYPT, buffer, obj->state->storeKey, nullptr, nullptr,
                                obj->state->nodeName, server, sv->pswdInfo(sess), obj->migrate);
  if (rc == 0) TRACE(TR_ENCRYPT, "ReadLocalEncryptKey(): read an encrypt key from local storage.\n");
  return rc;
}

int WriteLocalEncryptKey(KeyRingObj* obj) {
  const commSessServices* sv = services();
  Sess* sess = obj->state->sess;
  if (sv == nullptr || sess == nullptr) return RC_NOT_BUILT;
  char text[PSWD_MAX_CHARS + 1] = {};
  // Stays -1 when the text cannot be converted; the store is then left untouched.
  int rc = -1;
  if (qstr::WideToMb(text, obj->keyText, PSWD_MAX_CHARS - 1) >= 0) {
    text[PSWD_MAX_CHARS - 1] = '\0';
    const qsChar* server = psMapPswdServerName(sv->getString(sess, SESS_ATTR_SERVER_NAME));
    rc = psWritePswdFile(PSWD_KIND_ENCRYPT, text, obj->state->storeKey, nullptr,
                         obj->state->nodeName, server, sv->pswdInfo(sess));
  }
  TRACE(TR_ENCRYPT, "WriteLocalEncryptKey(): wrote encrypt key to local storage; rc=%d\n", rc);
  host::secureWipe(text, sizeof text);
  return rc;
}

void migrateEncryptKey(Sess* sess) {
  // The exchange lets one caller through even when several threads arrive together. The flag stays
  // set if the work below fails, so there is no second try.
  if (gMigrated.exchange(true)) return;
  const commSessServices* sv = services();
  optStruct* opt = (sv && sess) ? sv->options(sess) : nullptr;
  // The session's options come first, then the active ones; without either, local storage is on
  // and the client does not count as a service.
  if (opt == nullptr) opt = optGetActiveOptions();
  const int localStorage = opt ? static_cast<int>(opt->v.encryptkey) : 1;
  const int runAsService = opt ? static_cast<int>(opt->v.runasservice) : 0;
  int rc = 0;
  KeyRingObj* obj = keyNewKeyRingObj(sess, localStorage, runAsService, &rc);
  if (obj == nullptr) {
    TRACE(TR_ENCRYPT, "migrateEncryptKey: error %d creating key ring object.\n", rc);
    return;
  }
  obj->migrate = 1;
  // Called for its effect: on an empty ring with local storage on it reads the store with migrate
  // set. Keys it loads stay on the ring after the object is deleted.
  obj->getKey(obj);
  keyDeleteKeyRingObj(obj);
}

void keyResetMigration() { gMigrated = false; }
