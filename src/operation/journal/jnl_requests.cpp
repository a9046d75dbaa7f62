/*
 * Carries out the journal requests on a signed-on session: file-space state, queries for changed
 * objects, notifications, locks and the QueryIncNeeded count or list. A request that expects an
 * answer puts a response pipe's name into the verb, sends it with jnlWrite, waits in jnlAccept and
 * reads with jnlRead; JnlNotify only writes. A query has many answers, which JnlNextQueryResp
 * takes either straight from the pipe or from a queue that JnlQueryResponseThread fills. That
 * thread is started after JnlQuery has succeeded and must be stopped before its session, pipe,
 * queue or record goes away, because it uses all four.
 */
#include "operation/journal/jnl_requests.h"

#include <new>
#include <string>
#include <thread>
#include <vector>

#include "comm/core/comm_obj.h"
#include "common/string/char_funcs.h"
#include "common/trace/trace.h"
#include "common/util/fifo_queue.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/operand_parse.h"
#include "host/byte_order.h"
#include "host/clock.h"
#include "host/utf.h"

using namespace jnlfmt;

namespace {

std::string narrow(std::u16string_view s) { return host::toUtf8(s); }
// Turns a null pointer into an empty text, so server, node and object names may be null in the
// requests; building a string_view from null directly is undefined.
std::u16string_view view(const qsChar* s) { return s != nullptr ? std::u16string_view(s) : std::u16string_view(); }

int64_t nowSeconds() {
  const int64_t us = host::wallMicros();
  // Rounds towards minus infinity for times before 1970 as well: -1 microsecond becomes second -1
  // and -1000001 becomes -2, where plain division would give 0 and -1.
  return us >= 0 ? us / 1'000'000 : -((-us + 999'999) / 1'000'000);
}

// Reads one answer and insists on its verb code.
int readAnswer(jnlConn* session, jnlConn* pipe, uint8_t expected, std::vector<uint8_t>* buf) {
  // The buffer keeps its full size and is zero behind the answer, so a field read at a fixed
  // offset beyond a short answer yields 0 and stays inside the buffer.
  buf->assign(kReadBuffer, 0);
  uint32_t count = 0;
  const int rc = jnlRead(session, pipe, buf->data(), static_cast<uint32_t>(buf->size()), &count);
  if (rc != 0) return rc;
  if (jnlVerbCode(buf->data()) != expected) {
    TRLOG(TR_JOURNAL, "jnlRead(): protocol violation, expected verb %s, received %s.\n", jnlVerbName(expected),
          jnlVerbName(jnlVerbCode(buf->data())));
    return RC_PROTOCOL_VIOLATION;
  }
  return 0;
}

const char* stateText(uint32_t s) {
  switch (s) {
    case journalValid: return "valid";
    case journalInvalidActive: return "Invalid but active";
    case journalInActive: return "inactive";
    // Covers FSNotJournaled (3) and any number outside the known states.
    default: return "Not Journaled";
  }
}

}  // namespace

std::u16string jnlFsDriveName(fileSpec* spec) {
  if (spec == nullptr) return {};
  const qsChar* d = fmGetFsDriveName(spec);
  // The drive name from the record is taken as it stands; only the fallback below changes case.
  if (d != nullptr && *d != 0) return std::u16string(d);
  // A record without its drive facts: its file-space name, upper-cased.
  std::u16string fs(view(spec->fs));
  for (qsChar& c : fs) c = CharToUpper(c);
  return fs;
}

int jnlContact(jnlConn* session, const qsChar* server, const qsChar* node, fileSpec* spec, int32_t entireFs,
               int32_t* state) {
  jnlConn* p = jnlInitInbound(u"jnlFsIdResp");
  if (p == nullptr) {
    TRACE(TR_JOURNAL, "jnlContact(): jnlInitComm(): error creating client inbound connection pipe .\n");
    return RC_JNL_NO_ANSWER;
  }
  const std::u16string drive = jnlFsDriveName(spec);
  // Only entireFs equal to 1 asks with scope 5 (the entire file space); other values ask with
  // scope 4.
  const jnlVerb v = jnlBuildNamed(JVB_FileSpaceID, p->pipeName,
                                  entireFs == 1 ? uint32_t(isEntireFilespaceIncr) : uint32_t(isNotEntireFilespace),
                                  drive, view(server), view(node));
  std::vector<uint8_t> buf;
  int rc = jnlWrite(session, v, JNL_WRITE_SYNC);
  if (rc != 0) {
    TRLOG(TR_JOURNAL, "jnlContact(): Error sending verb, jnlWrite(): rc=%d .\n", rc);
  } else if ((rc = jnlAccept(session, p)) != 0) {
    TRLOG(TR_JOURNAL, "jnlContact(): Error accepting connection, commAcceptInbound(): rc=%d .\n", rc);
  } else if ((rc = readAnswer(session, p, JVB_FileSpaceIDResp, &buf)) != 0) {
    TRLOG(TR_JOURNAL, "jnlContact(): Error reading verb, jnlRead(): rc=%d .\n", rc);
  } else {
    const uint32_t s = getU32LE(buf.data() + kStateAt);
    // The state is stored only after a complete, correct answer. On failure *state keeps its old
    // value, so callers must look at the return code first.
    if (state != nullptr) *state = static_cast<int32_t>(s);
    TRACE(TR_JOURNAL, "jnlContact(): journal state of '%s' is %s .\n", narrow(drive).c_str(), stateText(s));
  }
  // Success and failures alike pass through here, so the response pipe made above lasts for this
  // one request only.
  jnlClosePipe(session, p);
  return rc;
}

// Sends the query and returns without waiting, so the caller still has to accept the service's
// connection on the pipe it named.
int JnlQueryName(std::u16string_view pipeName, const qsChar* node, std::u16string_view objectName,
                 jnlConn* session, const qsChar* server, uint32_t mode) {
  std::u16string name(objectName);
  for (qsChar& c : name) {
    // Wildcards travel as control characters: in a*.t?t the star leaves as 0x18 and the question
    // mark as 0x19. The change is made on a copy, so the caller's text keeps its own characters.
    if (c == u'*') c = 0x18;
    else if (c == u'?') c = 0x19;
  }
  return jnlWrite(session, jnlBuildNamed(JVB_QueryObj, pipeName, mode, name, view(server), view(node)),
                  JNL_WRITE_SYNC);
}

// Once *pipe is set it belongs to the caller, who must end it with jnlClosePipe even when the
// write or the accept failed. Only a failed creation leaves it null.
int JnlQuery(jnlConn* session, jnlConn** pipe, const qsChar* server, const qsChar* node, fileSpec* spec,
             int32_t subdirs) {
  *pipe = jnlInitInbound(u"jnlQryResp");
  if (*pipe == nullptr) {
    TRLOG(TR_JOURNAL, "jnlQuery(): Error creating query response pipe .\n");
    return RC_JNL_QUERY_PIPE;
  }
  std::u16string name;
  if (view(spec->hl).empty() && view(spec->ll).empty()) {
    name = jnlFsDriveName(spec);
    name += name.size() > 1 ? u"\\*" : u"*";
  } else {
    name = view(fmGetAccessFullName(spec));
  }
  int rc = JnlQueryName((*pipe)->pipeName, node, name, session, server,
                        subdirs == 1 ? uint32_t(JWA_SubDirsYes) : uint32_t(JWA_SubDirsNo));
  // The reason for a failed accept is replaced by RC_JNL_QUERY_PIPE, while a failed write keeps
  // its own code.
  if (rc == 0 && jnlAccept(session, *pipe) != 0) {
    TRLOG(TR_JOURNAL, "jnlQuery(): Error Accepting Connection on pipe '%s' .\n", narrow((*pipe)->pipeName).c_str());
    rc = RC_JNL_QUERY_PIPE;
  }
  return rc;
}

// Turns each answer, and also a read error, into one queue entry, so that a consumer blocked on
// the queue learns how the query ended. It stops after the end marker, an error or a reported
// query failure.
unsigned JnlQueryResponseThread(void* arg) {
  auto* rec = static_cast<jnlQueryThreadRecord*>(arg);
  rec->running.store(1);
  std::vector<uint8_t> buf(kReadBuffer);
  int32_t endRc = 0;
  for (;;) {
    std::fill(buf.begin(), buf.end(), 0);
    uint32_t length = 0;
    const int rc = jnlRead(rec->session, rec->pipe, buf.data(), static_cast<uint32_t>(buf.size()), &length);
    // An ordinary answer keeps ignoreEvent. The consumer works out the real event from the verb
    // copied into the entry.
    int32_t code = ignoreEvent;
    int32_t entryRc = 0;
    if (rc != 0) {
      code = journalReadError;
      entryRc = rc;
    } else if (jnlVerbCode(buf.data()) != JVB_QueryObjResp) {
      // Checked before the action: another verb's field at offset 5 is no
      // end of the entries.
      TRLOG(TR_JOURNAL,
            "jnlQueryResponseThread(tid %d): protocol violation - expected QueryRespVerb, received verb id=%d.\n",
            static_cast<int>(psThreadSelf()), static_cast<int>(jnlVerbCode(buf.data())));
      code = journalReadError;
      entryRc = RC_PROTOCOL_VIOLATION;
    } else if (getU32LE(buf.data() + kQoActionAt) == JWA_None) {
      code = noMoreEntries;
    } else if (getU32LE(buf.data() + kQoActionAt) == JWA_QueryFailed) {
      code = journalQueryFailure;
      entryRc = RC_JNL_NO_ANSWER;
    }
    auto* e = new (std::nothrow) jnlQueueEntry;
    // After a read error the entry carries only its codes, since the buffer then holds no checked
    // verb.
    if (e != nullptr && rc == 0) {
      e->verb = new (std::nothrow) uint8_t[length + 1];
      if (e->verb == nullptr) {
        delete e;
        e = nullptr;
      } else {
        std::copy(buf.begin(), buf.begin() + length, e->verb);
        e->verb[length] = 0;
        e->length = length;
      }
    }
    if (e == nullptr) {
      TRLOG(TR_JOURNAL, "JnlQueryResponseThread(tid %d): No memory to allocate queue entry.\n",
            static_cast<int>(psThreadSelf()));
      endRc = RC_NO_MEMORY;
      break;
    }
    e->code = code;
    e->rc = entryRc;
    // Once inserted, the entry belongs to the consumer, which may already have deleted it. The
    // tests below therefore use the local code and not e->code. If the insert fails, the entry is
    // still this thread's to delete.
    if (const int qrc = fifoQinsert(rec->queue, e); qrc != 0) {
      TRLOG(TR_JOURNAL, "JnlQueryResponseThread(tid %d): fifoQinsert: error %d .\n", static_cast<int>(psThreadSelf()),
            qrc);
      delete e;
      endRc = qrc;
      break;
    }
    // This is the normal end and leaves endRc at 0.
    if (code == noMoreEntries) break;
    if (code == journalReadError || code == journalQueryFailure) {
      endRc = RC_JNL_NO_ANSWER;
      break;
    }
  }
  // The end code is stored before running is cleared, so whoever sees running at 0 can read the
  // final endRc. The record is not touched after that, because its owner may then release it.
  rec->endRc.store(endRc);
  rec->running.store(0);
  return 0;
}

int JnlStartQueryResponseThread(jnlConn* session, jnlConn* pipe, fifoQueue* queue, jnlQueryThreadRecord* rec) {
  // The record is filled before the thread is created, because the thread may read it at once. It
  // must outlive the thread.
  rec->session = session;
  rec->queue = queue;
  rec->pipe = pipe;
  rec->running.store(1);  // until the thread says otherwise
  psThreadParms parms{};
  parms.threadId = &rec->threadId;
  parms.routine = JnlQueryResponseThread;
  parms.handle = &rec->handle;
  parms.argument = rec;
  const int rc = psThreadCreate(&parms);
  if (rc != 0) {
    // Without this reset JnlStopQueryResponseThread would wait forever for a thread that was not
    // created.
    rec->running.store(0);
    TRLOG(TR_JOURNAL, "JnlStartQueryResponseThread(): psThreadCreate(): rc=%d.\n", rc);
  }
  psThreadDelay(kJnlThreadStartPauseMs);
  return rc;
}

void JnlStopQueryResponseThread(jnlQueryThreadRecord* rec) {
  if (rec == nullptr) return;
  // The abort is there to end a read the thread may be blocked in. The thread then sees an error,
  // leaves its loop and clears running, which the next line waits for.
  if (rec->running.load() != 0 && rec->pipe != nullptr) commAbort(rec->pipe->comm);
  while (rec->running.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Answers the consumer did not take are the caller's to free.
  if (rec->queue != nullptr) {
    void* e = nullptr;
    // Emptying the queue has to follow the wait above; a running thread could still add entries
    // behind it.
    while (fifoQFlushing(rec->queue, &e) == 0 && e != nullptr) {
      delete static_cast<jnlQueueEntry*>(e);
      e = nullptr;
    }
  }
  if (rec->handle != nullptr) {
    psThreadCloseHandle(rec->handle);
    // Clearing the handle keeps a second stop from closing it again.
    rec->handle = nullptr;
  }
}

// Returns an object only for change entries. Null stands for everything else, and *code tells
// which: end, progress, results, heartbeat or failure. It starts as journalReadError, so a null
// return that sets no other code counts as an error.
fileSpec* JnlNextQueryResp(jnlConn* session, jnlConn* pipe, int64_t* objTime, int32_t* objType, uint32_t* count,
                           int32_t* code, fifoQueue* queue) {
  *code = journalReadError;
  if (count != nullptr) *count = 0;
  std::vector<uint8_t> buf;
  if (queue != nullptr) {
    void* got = nullptr;
    TRACE(TR_JOURNAL, "JnlNextQueryResp(): fifoQget\n");
    if (const int rc = fifoQgetNextWait(queue, &got); rc != 0 || got == nullptr) {
      TRLOG(TR_JOURNAL, "JnlNextQueryResp(): fifoQget: rc=%d.\n", rc);
      return nullptr;
    }
    auto* e = static_cast<jnlQueueEntry*>(got);
    const int32_t c = e->code;
    // The verb is copied out before the entry is deleted, so one delete serves all the paths
    // below.
    if (c != journalReadError && c != journalQueryFailure && e->verb != nullptr)
      buf.assign(e->verb, e->verb + e->length);
    delete e;
    if (c == journalQueryFailure) {
      TRLOG(TR_JOURNAL, "JnlNextQueryResp(): received journalQueryFailure Query Response.\n");
      *code = journalQueryFailure;
      return nullptr;
    }
    // The fixed fields read below reach up to offset 33, so a shorter verb is rejected here. An
    // end marker from the queue passes this test and is recognised by its action in the switch.
    if (c == journalReadError || buf.size() < kQoNameAt) return nullptr;
  } else {
    buf.assign(kReadBuffer, 0);
    uint32_t length = 0;
    if (const int rc = jnlRead(session, pipe, buf.data(), static_cast<uint32_t>(buf.size()), &length); rc != 0) {
      TRLOG(TR_JOURNAL, "JnlNextQueryResp(): Error reading query response, jnlRead() rc=%d.\n", rc);
      return nullptr;
    }
    buf.resize(length);
    if (jnlVerbCode(buf.data()) != JVB_QueryObjResp) {
      TRLOG(TR_JOURNAL, "JnlNextQueryResp(): protocol violation - expected QueryRespVerb, received verb id=%d.\n",
            static_cast<int>(jnlVerbCode(buf.data())));
      return nullptr;
    }
  }
  const uint8_t* v = buf.data();
  const uint32_t action = getU32LE(v + kQoActionAt);
  const uint32_t entryType = getU32LE(v + kQoEntryTypeAt);
  const uint32_t hits = getU32LE(v + kQoHitsAt);
  int32_t c = journalReadError;
  bool object = false;
  bool rename = false;
  switch (action) {
    case JWA_None:
      *code = noMoreEntries;
      // In an end marker the hit count field is handed out as the count.
      if (count != nullptr) *count = hits;
      return nullptr;
    case JWA_RenameDirOld: c = renameDirOldName; object = rename = true; break;
    case JWA_RenameDirNew: c = renameDirNewName; object = rename = true; break;
    case JWA_Del: c = expireObject; object = true; break;
    // Both actions become the same client code, so the caller cannot tell a new object from a
    // changed one.
    case JWA_Add:
    case JWA_FileChange: c = backupFileorDir; object = true; break;
    case JWA_Attrib: c = attribChange; object = true; break;
    case JWA_QueryInProgress: *code = journalQueryInProgress; return nullptr;
    case JWA_QueryResults:
      *code = journalQueryResults;
      if (count != nullptr) *count = hits;
      return nullptr;
    case JWA_QueryHeartbeat: *code = journalQueryHeartbeat; return nullptr;
    case JWA_QueryFailed: *code = journalQueryFailure; return nullptr;
    default:
      TRLOG(TR_JOURNAL, "JnlNextQueryResp(): Unknown Response action: action type = %d.\n", static_cast<int>(action));
      *code = journalReadError;
      return nullptr;
  }
  (void)object;
  std::u16string name = jnlAnswerName(v, kQoNameAt);
  if (name.empty()) {
    TRLOG(TR_JOURNAL, "JnlNextQueryResp(): %s entry without a name.\n", jnlEventName(c));
    // The event code in c has not been given out yet, so the caller still sees journalReadError.
    return nullptr;
  }
  // A renamed directory is parsed with a closing backslash: C:\old becomes C:\old\.
  if (rename) name.push_back(u'\\');
  if (objType != nullptr) *objType = entryType == JNL_ENTRY_DIR ? 2 : 1;
  // For a rename *objTime is left as it was, so the caller must not read it for those two codes.
  if (!rename && objTime != nullptr) *objTime = static_cast<int64_t>(getU64LE(v + kQoObjTimeAt));
  fileSpec* spec = parseFullQName(name.c_str());
  if (spec == nullptr) {
    TRLOG(TR_JOURNAL, "JnlNextQueryResp(): '%s' is no object name.\n", narrow(name).c_str());
    return nullptr;
  }
  *code = c;
  return spec;
}

// Client codes and wire actions are numbered differently and must pass through here:
// addJournalEntry is 7 but travels as 9, and a 7 on the wire means JWA_FullIncr. A code without a
// mapping becomes JWA_None.
uint32_t jnlNotifyAction(int32_t code) {
  switch (code) {
    case successfulFilespaceIncr: return JWA_FullIncr;
    case addJournalEntry: return JWA_AddEntry;
    case deleteJournalEntry: return JWA_DelEntry;
    case deleteRestoreEntry: return JWA_DelRestoreEntry;
    case resetJournal: return JWA_ResetJournal;
    case addExpireDirEntry: return JWA_AddIncNeeded;
    case deleteExpireDirEntry: return JWA_DelIncNeeded;
    case deleteAllExpireDir: return JWA_RestartIncDB;
    case startingInitialBackup: return JWA_StartingBackup;
    default: return JWA_None;
  }
}

// No answer follows, so the return value speaks only for the write and not for what the service
// did with the notification.
int JnlNotify(jnlConn* session, const qsChar* server, const qsChar* node, const qsChar* objectName,
              uint32_t objTimeLow, uint32_t objTimeHigh, uint32_t objKind, int32_t code, int mode) {
  // The option overrides the mode the caller asked for.
  if (TF_JNLENABLEASYNCNOTIFY.set) mode = JNL_WRITE_ASYNC;
  std::u16string_view name = view(objectName);
  if (name.size() > 1 && name.back() == u'\\') name.remove_suffix(1);
  // Only the low three bits hold the kind: 9 & 7 is 1, a file. Kinds other than 1 and 2 are sent
  // as type 0.
  const uint32_t kind = objKind & 7u;
  const uint32_t type = kind == 1 ? 1u : kind == 2 ? 2u : 0u;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  const int64_t objTime = static_cast<int64_t>((uint64_t{objTimeHigh} << 32) | objTimeLow);
  const int64_t insertTime = nowSeconds();
  TRACE(TR_JOURNAL, "JnlNotify(): %s for '%s', insert time %lld, object time %lld.\n", jnlEventName(code),
        narrow(name).c_str(), static_cast<long long>(insertTime), static_cast<long long>(objTime));
  return jnlWrite(session,
                  jnlBuildNotify(jnlNotifyAction(code), type, insertTime, objTime, name, view(server), view(node)),
                  mode);
}

int jnlLock(jnlConn* session, jnlConn* pipe, uint16_t duration, fileSpec* spec, const qsChar* fsName) {
  if (pipe == nullptr) return RC_JNL_NO_ANSWER;
  if (TF_JNLLOCKDURATION.set) duration = static_cast<uint16_t>(TF_JNLLOCKDURATION.value);
  // A given fsName wins; spec is consulted only when fsName is null.
  const std::u16string fs = fsName != nullptr ? std::u16string(fsName) : jnlFsDriveName(spec);
  std::vector<uint8_t> buf;
  int rc = jnlWrite(session, jnlBuildLockJournal(pipe->pipeName, nowSeconds(), duration, fs), JNL_WRITE_SYNC);
  // The pipe is the caller's and stays open after the lock. Each request still waits for a new
  // connection on it.
  if (rc == 0) rc = jnlAccept(session, pipe);
  if (rc == 0) rc = readAnswer(session, pipe, JVB_LockJournalResp, &buf);
  if (rc != 0) {
    TRLOG(TR_JOURNAL, "jnlLock(): journal lock of '%s' failed, rc=%d.\n", narrow(fs).c_str(), rc);
    return rc;
  }
  // After a completed exchange the return value is the service's own lock result, from 0 to 65535.
  return getU16LE(buf.data() + kLockResultAt);
}

// Only starts the request; the answers are fetched with JnlNextExpireResp on the same pipe.
int jnlQueryExpireDirs(jnlConn* session, jnlConn* pipe, const qsChar* server, const qsChar* node,
                       const qsChar* fsName, int32_t code) {
  if (pipe == nullptr) return RC_JNL_NO_ANSWER;
  // Any code other than expireDirEntryList asks for the count. The reader must match: a count
  // request needs a count pointer in JnlNextExpireResp, a list request needs null there.
  const uint32_t want = code == expireDirEntryList ? JNL_WANT_LIST : JNL_WANT_COUNT;
  int rc = jnlWrite(session, jnlBuildQueryIncNeeded(pipe->pipeName, view(fsName), view(server), view(node), want),
                    JNL_WRITE_SYNC);
  if (rc == 0) rc = jnlAccept(session, pipe);
  return rc;
}

// With count given, one answer supplies the number and the result is null even on success. Without
// it each call returns one name until an answer has none. After a null return, a *pipe that is not
// null is still open and remains the caller's to end.
fileSpec* JnlNextExpireResp(jnlConn* session, jnlConn** pipe, uint32_t* count) {
  std::vector<uint8_t> buf;
  if (pipe == nullptr || *pipe == nullptr || readAnswer(session, *pipe, JVB_QueryIncNeededResp, &buf) != 0)
    return nullptr;
  if (count != nullptr) {
    *count = getU32LE(buf.data() + kIncCountAt);
    // The connection is freed here, so the pointer is cleared next; a further call then stops at
    // the first test and does not touch freed memory.
    jnlClosePipe(session, *pipe);
    *pipe = nullptr;
    return nullptr;
  }
  if (jnlVerbLength(buf.data()) <= kIncNameAt) return nullptr;
  std::u16string name = jnlAnswerName(buf.data(), kIncNameAt);
  if (name.empty()) {
    TRACE(TR_JOURNAL, "JnlNextExpireResp(): No Data in Response, returning NULL.\n");
    jnlClosePipe(session, *pipe);
    *pipe = nullptr;
    return nullptr;
  }
  // As with renames above, the name is parsed with a closing backslash: C:\data becomes C:\data\.
  name.push_back(u'\\');
  return parseFullQName(name.c_str());
}
