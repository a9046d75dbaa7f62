// The restore status callback of a worker's tasklet (restore_callbacks.h).
#include "operation/progress/restore_callbacks.h"

#include <cstring>
#include <new>

#include "common/nls/logs.h"
#include "common/nls/nl_message.h"
#include "common/nls/rc_map.h"
#include "common/string/str_funcs.h"
#include "common/string/strutils.h"
#include "common/trace/trace.h"
#include "common/util/global_rc.h"
#include "common/util/rc.h"
#include "common/util/u64.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "operation/progress/rc_log.h"
#include "operation/progress/status_block.h"
#include "operation/progress/task_status.h"
#include "operation/progress/tasklet_msg.h"
#include "operation/progress/tasklet_status.h"
#include "platform/pk_thread.h"

namespace {

const qsChar* orEmpty(const qsChar* s) { return s != nullptr ? s : u""; }

// Server event-log messages of the handlers.
enum : int {
  kEventDataUnavailable = 14035, kEventReadOnly = 14007, kEventSizeExceeded = 14025,
  kEventQuota = 14997, kEventDiskFull = 14009, kEventDataSkipped = 14988,
};
constexpr uint8_t kEventKindFailed = 13;
constexpr uint8_t kOutputModeConsole = 31;

// The restore kinds that call themselves "Restore" (else "Retrieve").
bool isRestoreKind(int32_t kind) { return kind == 5 || kind == 22; }

}  // namespace

// Every handler runs with the tasklet's mutex held; a handler that posts
// gives it up around the post (post, postAndWait).
struct DccTaskletStatus::Rest {
  // ccRestStatusCallbackRoutine() fills these members by position, so a member added or moved here
  // has to be matched in its initializer. The object lives for one callback; what must last longer
  // goes into the tasklet or its mini status.
  DccTaskletStatus& t;
  // May be null. Handlers test it before reading and fall back to empty names, zeros or defaults.
  RestStatusInfo* r;
  int codeArg;
  // The two halves of a 64-bit byte count: high 1 and low 5 make 4294967301.
  uint32_t low, high;
  double micros;
  // Read by wakeup(): 1 counts the bytes for the totals and for the object's percentage, 2 for the
  // percentage alone, 3 for the totals alone.
  int kind;

  DccMiniStat* mini() const { return t.miniStat_; }
  DccTaskletCounters& count() { return t.counters_; }
  // The object's names: the record's, else those of the destination the
  // engine is writing (the restore writers name only that one).
  const qsChar* fs() const { return name(r != nullptr ? r->fsName : nullptr, &fileSpec::fs); }
  const qsChar* hl() const { return name(r != nullptr ? r->hlName : nullptr, &fileSpec::hl); }
  const qsChar* ll() const { return name(r != nullptr ? r->llName : nullptr, &fileSpec::ll); }
  // The destination stands in only when the record names neither this part nor a file space. A
  // record with a file space but no low-level name gives "" for the latter, so names of two
  // objects are not mixed. The result is never null.
  const qsChar* name(const qsChar* own, qsChar* fileSpec::*part) const {
    if (r == nullptr) return u"";
    if (own != nullptr || r->fsName != nullptr || r->destSpec == nullptr) return orEmpty(own);
    return orEmpty(r->destSpec->*part);
  }
  const qsChar* text() const { return r != nullptr ? r->objectText : nullptr; }
  const qsChar* msgText() const { return r != nullptr ? r->reqMsgText : nullptr; }
  // The record's session wins over the tasklet's. When both are null, the event goes out without a
  // session.
  Sess* session() const { return r != nullptr && r->sess != nullptr ? r->sess : t.session_; }

  void setMask(uint32_t m) {
    if (mini() != nullptr) mini()->displayMask = m;
  }
  void miniNames() {
    if (mini() == nullptr) return;
    ccSetText(mini()->fsName, DCC_MINI_FS_CHARS, fs());
    ccSetText(mini()->hlName, DCC_MINI_HL_CHARS, hl());
    ccSetText(mini()->llName, DCC_MINI_LL_CHARS, ll());
    mini()->objectSize = r != nullptr ? r->attrib.fileSize : 0;
  }
  // The correspondence table's name of the record's file space, or null.
  const qsChar* tableFsName() const {
    // Null has two causes, no table and no entry for the file space; failed() tells them apart by
    // looking at fsNameContext.
    if (r == nullptr || r->fsNameOf == nullptr || r->fsNameContext == nullptr) return nullptr;
    return r->fsNameOf(r->fsNameContext, r->fsId);
  }
  void audit(unsigned msgNum, const qsChar* a, const qsChar* b, const qsChar* c) {
    // Without a record, or at an audit level of 0 or below, nothing is written. A message that
    // could not be built also leaves the audit log as it is.
    if (r == nullptr || r->auditLogging <= 0) return;
    qsChar* line = nullptr;
    nlMessageW(&line, msgNum, orEmpty(a), orEmpty(b), orEmpty(c));
    if (line != nullptr) nlAuditLogWriteW(line);
    nlFreeW(line);
  }
  void event(int msgNum, int rc) {
    // The last argument of 1 adds the event cache bit, so kind 13 is sent as flags 29 (13 | 0x10).
    DccRCLog::ccLog(session(), kEventKindFailed, msgNum, rc, fs(), hl(), ll(), 1);
  }

  int queue(DccTaskletMsg* m) {
    // The message takes the tasklet's state at this moment, while the mutex is still held. After
    // the post the handlers neither touch nor delete the message, in contrast to wait().
    m->kind = t.statusState_;
    return t.post(m);
  }
  // Posts, waits for the answer and deletes the message: the answer.
  template <class M>
  int wait(M* m) {
    m->kind = t.statusState_;
    // A failed post returns its own code in place of an answer, so callers see both through one
    // value. The answer has to be read before the delete.
    const int posted = t.postAndWait(m);
    const int answer = posted == RC_OK ? m->answer : posted;
    delete m;
    return answer;
  }
  template <class M>
  M* make(uint16_t id) {
    // Gives null instead of throwing, and each handler turns that into RC_NO_MEMORY.
    return new (std::nothrow) M(&t, id);
  }
  template <class M>
  M* named(uint16_t id) {
    M* m = make<M>(id);
    // Null stands for a failed allocation as well as for names that could not be copied; the
    // half-filled message is already deleted, so the caller has nothing to clean up.
    if (m != nullptr && m->fillName(fs(), hl(), ll()) != RC_OK) {
      delete m;
      return nullptr;
    }
    return m;
  }
  // A plain message to queue: 140, or 102.
  int plain(uint16_t id, int32_t value = 0) {
    auto* m = make<DccTaskletMsg>(id);
    if (m == nullptr) return RC_NO_MEMORY;
    m->value = value;
    // The result of the post is dropped: the restore goes on even if the message could not be
    // posted.
    queue(m);
    return RC_GO_ON;
  }
  // A prompt message without names: the answer.
  int prompt(uint16_t id) {
    auto* m = make<DccTaskletMsgPrompt>(id);
    if (m == nullptr) return RC_NO_MEMORY;
    return wait(m);
  }
  // A named message carrying the object's size.
  int sized(uint16_t id) {
    auto* m = named<DccTaskletMsgNamePrompt>(id);
    if (m == nullptr) return RC_NO_MEMORY;
    m->objectSize = r != nullptr ? r->attrib.fileSize : 0;
    queue(m);
    return RC_GO_ON;
  }
  // A failure message of a fixed code with names and the request's text.
  int failure(uint16_t id, int32_t value, int msgEvent) {
    // Counted before the message is made, so the failure shows in the totals even when memory runs
    // out. The inspected count is not raised here.
    ++count().failed;
    auto* m = named<DccTaskletMsgFailed>(id);
    if (m == nullptr) return RC_NO_MEMORY;
    m->value = value;
    m->failCode = value;
    if (ccFillString(&m->requestText, msgText()) != RC_OK) {
      delete m;
      return RC_NO_MEMORY;
    }
    if (msgEvent != 0) event(msgEvent, value);
    // Unlike plain() and sized(), a failed post is reported, and whatever its code it comes back
    // as RC_NO_MEMORY.
    return queue(m) == RC_OK ? RC_GO_ON : RC_NO_MEMORY;
  }

  int start() {
    setMask(0);
    TRACE(TR_GENERAL, "%s processing starting...\n",
          isRestoreKind(r != nullptr ? r->operationKind : 5) ? "Restore" : "Retrieve");
    // The state is set before the message is made, since queue() and plain() stamp messages with
    // the tasklet's current state.
    t.SetStatusMsg(5, 0, 0);
    return plain(TM_START_10);
  }

  int restoring() {
    TRACEW(TR_AUDIT, u"Restoring ==> %s%s%s\n", fs(), hl(), ll());
    if (mini() != nullptr) {
      miniNames();
      mini()->percentage = 0;
      const int32_t type = r != nullptr ? r->reqRestoreType : 0;
      // Types other than 1 to 3 are shown as 0.
      mini()->restoreType = type >= 1 && type <= 3 ? type : 0;
      // Decides whether wakeup() keeps a percentage for this object: only a size of at least
      // threshold_ turns it on. With a threshold of 1000, an object of 999 bytes gets none and one
      // of 1000 does.
      mini()->progress = r != nullptr && r->attrib.fileSize >= t.threshold_ ? 1 : 0;
      mini()->displayMask |= 0x13C0;
    }
    // wakeup() adds up the object's bytes here, so without the reset the next object's percentage
    // would start with the bytes of the one before.
    t.objectBytes_ = 0;
    // The wait flag can still be set at this point, because the callback routine leaves it alone
    // for RCB_RESTORING. The object is then shown as waiting until another callback clears the
    // flag.
    t.SetStatusMsg(t.waitPending_ != 0 ? TS_STATE_WAITING : TS_STATE_WORKING, 0, 0);
    return RC_GO_ON;
  }

  int restored(int code) {
    if (r != nullptr) {
      // Kinds 5 and 6 have audit messages of their own; other kinds, 22 among them, write no audit
      // line.
      if (r->operationKind == 5) audit(1655, fs(), hl(), ll());
      else if (r->operationKind == 6) audit(1656, fs(), hl(), ll());
    }
    TRACEW(TR_AUDIT, u"Restored ==> %s%s%s\n", fs(), hl(), ll());
    // The journal service is told of restored objects by the journal
    // client, which is not part of this build: nothing is sent.
    ++count().done;
    ++count().inspected;
    auto* m = named<DccTaskletMsgRestored>(TM_RESTORED);
    if (m == nullptr) return RC_NO_MEMORY;
    m->callbackCode = static_cast<uint16_t>(code);
    // For RCB_RESTORED_52 the message carries just the names and the code, without destination,
    // size or message text, and the request's buffer is left as it is.
    if (code != RCB_RESTORED_52 && r != nullptr) {
      // The file space shown for the destination is the object's text if there is one, else the
      // table's name, else "".
      const qsChar* destFs = r->objectText != nullptr ? r->objectText : tableFsName();
      const qsChar* shown = strDisplayFsName(orEmpty(destFs), orEmpty(r->text2));
      if (m->fillDestName(shown, r->text2, r->text3) != RC_OK ||
          ccFillString(&m->msgText, r->reqMsgBuffer) != RC_OK) {
        delete m;
        return RC_NO_MEMORY;
      }
      m->objectSize = r->attrib.fileSize;
      m->attrByte = static_cast<uint8_t>(r->attrib.dep.dwFileAttributes & 0xFF);
      m->restoreType = r->reqRestoreType;
      m->restoreOption = r->reqRestoreOption;
      // Emptied only after its text was copied into the message, so that the text does not appear
      // again with the next object.
      if (r->reqMsgBuffer != nullptr) r->reqMsgBuffer[0] = 0;
    }
    queue(m);
    return RC_GO_ON;
  }

  int failed() {
    setMask(0);
    // Skipped and excluded objects count as inspected but not as failed, and they set no return
    // code and send no event.
    ++count().inspected;
    const int code = codeArg;
    const qsChar* mfs = fs();
    const qsChar* mhl = hl();
    const qsChar* mll = ll();
    if (code == RC_SKIP_OBJECT) {
      TRACEW(TR_AUDIT || TR_GENERAL, u"Skipped ==> %s%s%s\n", mfs, mhl, mll);
    } else if (code == RC_EXCLUDED) {
      TRACEW(TR_AUDIT || TR_GENERAL, u"Excluded ==> %s%s%s\n", mfs, mhl, mll);
    } else {
      TRACEW(TR_GENERAL, u"Failed ==> %s%s%s\n", mfs, mhl, mll);
      // For these three codes the trace and the event name the source object. The message made
      // below still gets the destination's names from fs(), hl() and ll(), with the source's file
      // space in its object text.
      if ((code == 122 || code == 150 || code == 287) && r != nullptr) {
        mfs = orEmpty(r->srcFs);
        mhl = orEmpty(r->srcHl);
        mll = orEmpty(r->srcLl);
        // Without a source file space the table's name is used, and without a table or an entry
        // the destination's. The source's high-level and low-level names stay in either case.
        if (mfs[0] == 0) {
          const qsChar* name = tableFsName();
          if (r->fsNameContext == nullptr) {
            TRACEW(TR_GENERAL, u"server corrTable is NULL, setting fs to destination <%s>\n", fs());
            mfs = fs();
          } else if (name == nullptr) {
            TRACEW(TR_GENERAL, u"server corrEntry for fsID %d is NULL, setting fs to destination <%s>\n",
                   static_cast<int>(r->fsId), fs());
            mfs = fs();
          } else {
            TRACEW(TR_GENERAL, u"fsName for fsID %d is <%s>\n", static_cast<int>(r->fsId), name);
            mfs = name;
          }
        }
      }
      TRACEW(TR_GENERAL, u"fsP <%s>, hl <%s>,  ll <%s>.\n", mfs, mhl, mll);
      TRACE(TR_GENERAL, "     Failed rc = %d\n", code);
      ++count().failed;
      const uint8_t mode = t.owner_ != nullptr ? t.owner_->outputMode() : 28;
      if (mode == kOutputModeConsole) nlprintf(11122);
      // The code is replaced for the log and the return code only; the message below keeps
      // RC_NOT_FOUND. RC_CREATE_REFUSED is the other way round: logged as it is, replaced in the
      // message.
      const int logged = code == RC_NOT_FOUND ? RC_SHOWN_NOT_FOUND : code;
      const int msgNum = DccRCMap::ccMap(logged);
      GlobalrC::instance()->set(static_cast<unsigned>(msgNum));
      DccRCLog::ccLog(session(), mode, msgNum, logged, mfs, mhl, mll, 1);
    }
    auto* m = make<DccTaskletMsgFailed>(TM_FAILED_15);
    // On failure m may be null or partly filled; deleting a null pointer does nothing, so one
    // branch serves both.
    if (m == nullptr || m->fillName(fs(), hl(), ll()) != RC_OK ||
        ccFillString(&m->requestText, msgText()) != RC_OK ||
        ccFillString(&m->objectText, mfs) != RC_OK) {
      delete m;
      return RC_NO_MEMORY;
    }
    m->value = code == RC_CREATE_REFUSED ? RC_SHOWN_CREATE_REFUSED : code;
    m->failCode = m->value;
    m->statusArg = static_cast<uint32_t>(t.statusArg_);
    m->attrType = r != nullptr ? r->attrib.type : 0;
    queue(m);
    return RC_GO_ON;
  }

  int objFailed() {
    setMask(0);
    ++count().inspected;
    // Works like failed(), but the object is known by a single text instead of three names. A
    // skipped object again counts as inspected only.
    const int code = codeArg;
    const qsChar* objText = orEmpty(text());
    if (code == RC_SKIP_OBJECT) {
      TRACEW(TR_GENERAL, u"Skipped ==> %s\n", objText);
    } else {
      TRACEW(TR_GENERAL, u"Failed ==> %s\n", objText);
      TRACE(TR_GENERAL, "     Failed rc = %d\n", code);
      ++count().failed;
      const int msgNum = DccRCMap::ccMap(code);
      GlobalrC::instance()->set(static_cast<unsigned>(msgNum));
      const uint8_t mode = t.owner_ != nullptr ? t.owner_->outputMode() : 28;
      DccRCLog::ccLog(session(), mode, msgNum, code, objText,
                      code == RC_GW_OBJECT_FAILED && r != nullptr ? r->text2 : nullptr, nullptr, 1);
    }
    auto* m = make<DccTaskletMsgFailed>(TM_OBJ_FAILED);
    if (m == nullptr) return RC_NO_MEMORY;
    m->value = code == RC_CREATE_REFUSED ? RC_SHOWN_CREATE_REFUSED : code;
    m->failCode = m->value;
    int rc = RC_OK;
    // The three gateway codes also fill the message's names, with the object's text in the place
    // of the file space. Other codes leave them unset.
    if (code == RC_GW_OBJECT_FAILED || code == RC_GW_OBJECT_FAILED_2 || code == RC_GW_OBJECT_FAILED_3)
      rc = m->fillName(objText, fs(), ll());
    if (rc == RC_OK) rc = ccFillString(&m->objectText, text());
    if (rc != RC_OK) {
      delete m;
      return RC_NO_MEMORY;
    }
    queue(m);
    return RC_GO_ON;
  }

  int missingComponent() {
    ++count().failed;
    ++count().inspected;
    // A different code is only traced. The event, the return code and the message use
    // RC_DIFF_MISSING_COMPONENT whatever came in.
    if (codeArg != RC_DIFF_MISSING_COMPONENT)
      TRLOG(TR_GENERAL, "Assertion failed: rpRC == RC_DIFF_MISSING_COMPONENT (%d)\n", codeArg);
    TRACEW(TR_GENERAL, u"Failed ==> %s\n", orEmpty(text()));
    // A file that did not come back, as any other: in the error log by its
    // name, and in the process's return code.
    const int msgNum = DccRCMap::ccMap(RC_DIFF_MISSING_COMPONENT);
    GlobalrC::instance()->set(static_cast<unsigned>(msgNum));
    const uint8_t mode = t.owner_ != nullptr ? t.owner_->outputMode() : 28;
    DccRCLog::ccLog(session(), mode, msgNum, RC_DIFF_MISSING_COMPONENT, orEmpty(text()), nullptr, nullptr, 1);
    auto* m = make<DccTaskletMsgFailed>(TM_MISSING_COMPONENT);
    if (m == nullptr || ccFillString(&m->objectText, text()) != RC_OK) {
      delete m;
      return RC_NO_MEMORY;
    }
    m->value = RC_DIFF_MISSING_COMPONENT;
    m->failCode = RC_DIFF_MISSING_COMPONENT;
    queue(m);
    return RC_GO_ON;
  }

  // The object's date and size and those of the local file for a prompt.
  void fillFileFacts(DccTaskletMsgFileError* m) {
    if (r == nullptr) return;
    fioGetAttribDate(&r->attrib, &m->objectDate, ATTRIB_DATE_WRITE, 1);
    m->objectSize = r->attrib.fileSize;
    Attrib local{};
    // When the local file's attributes cannot be read, the prompt goes out without the existing
    // date and size; this is no failure.
    if (r->reqLocalSpec != nullptr && fioGetAttrib(r->reqLocalSpec, &local) == RC_OK) {
      fioGetAttribDate(&local, &m->existingDate, ATTRIB_DATE_WRITE, 1);
      m->existingSize = local.fileSize;
    }
  }
  // The full local path of a prompt: the table's file-space name and the
  // high-level text (that text alone for a table name of ":" or none).
  int fillLocalPath(DccTaskletMsgFileError* m, const qsChar* hlText) {
    const qsChar* name = tableFsName();
    std::u16string path;
    // With the table name "/home" the text "/a/b" becomes "/home/a/b"; with ":" or no name it
    // stays "/a/b".
    if (name != nullptr && StrCmp(name, u":") != 0) path = name;
    path += orEmpty(hlText);
    return ccFillString(&m->fullPath, path.c_str());
  }

  int fileExists(int code) {
    auto* m = make<DccTaskletMsgFileError>(TM_FILE_EXISTS);
    if (m == nullptr) return RC_NO_MEMORY;
    // The replace mode decides who answers: 1 asks the user, 2 and 4 replace, and other values
    // skip. Modes that do not ask still queue the message, so the decision can be shown.
    const uint8_t mode = r != nullptr ? r->replaceAnswer : 0;
    m->callbackCode = static_cast<uint16_t>(code);
    m->mode = mode;
    m->directory = r != nullptr ? r->reqDirectory : 0;
    m->applyToAll = r != nullptr ? r->reqAnswersAll : 0;
    m->attrType = r != nullptr ? r->attrib.type : 0;
    m->value = codeArg;
    if (m->fillName(fs(), hl(), ll()) != RC_OK) {
      delete m;
      ++count().inspected;
      return RC_NO_MEMORY;
    }
    if (mode == 1) {
      fillFileFacts(m);
      if (fillLocalPath(m, r != nullptr ? r->objectText : nullptr) != RC_OK) {
        delete m;
        ++count().inspected;
        return RC_NO_MEMORY;
      }
      const int answer = wait(m);
      if (answer == RC_ANSWER_SKIP || answer == RC_ANSWER_NONE) audit(1659, fs(), hl(), ll());
      // An object to be replaced is not counted yet, as restored() or failed() will count it as
      // inspected. Other answers, a failed post included, end the object here and are counted now.
      if (answer != RC_ANSWER_REPLACE && answer != RC_ANSWER_ALL) ++count().inspected;
      return answer;
    }
    queue(m);
    if (mode == 2 || mode == 4) return RC_ANSWER_REPLACE;
    audit(1659, fs(), hl(), ll());
    ++count().inspected;
    return RC_ANSWER_SKIP;
  }

  int diskFull() {
    setMask(0);
    const bool quota = codeArg == RC_QUOTA_FULL;
    TRACEW(TR_GENERAL, u"%s ==> %s%s%s\n", quota ? u"Quota reached" : u"Disk Full", fs(), hl(), ll());
    event(quota ? kEventQuota : kEventDiskFull, codeArg);
    auto* m = named<DccTaskletMsgFailedPrompt>(TM_DISK_FULL);
    if (m == nullptr || ccFillString(&m->requestText, msgText()) != RC_OK ||
        ccFillString(&m->objectText, text()) != RC_OK) {
      delete m;
      return RC_NO_MEMORY;
    }
    m->value = codeArg;
    m->failCode = codeArg;
    // wait() would delete the message before its handled mark could be read, so its steps are
    // repeated here.
    m->kind = t.statusState_;
    const int posted = t.postAndWait(m);
    const int answer = posted == RC_OK ? m->answer : posted;
    const bool handled = m->handled != 0;
    delete m;
    // A handled prompt leaves the counts alone; otherwise the object is counted as failed and
    // inspected, whatever the answer was.
    if (!handled) {
      ++count().failed;
      ++count().inspected;
    }
    return answer;
  }

  int accessDenied() {
    setMask(0);
    TRACEW(TR_GENERAL, u"Access Denied ==> %s%s%s\n", fs(), hl(), ll());
    // The request has already answered every prompt, so the object is skipped without a message, a
    // count or an event.
    if (r != nullptr && r->reqAnswersAll == 1) return RC_SKIPPED;
    auto* m = named<DccTaskletMsgFileError>(TM_ACCESS_DENIED);
    if (m == nullptr) return RC_NO_MEMORY;
    m->mode = r != nullptr ? r->replaceAnswer : 0;
    m->directory = r != nullptr ? r->reqDirectory : 0;
    m->applyToAll = r != nullptr ? r->reqAnswersAll : 0;
    m->value = codeArg;
    fillFileFacts(m);
    if (fillLocalPath(m, hl()) != RC_OK) {
      delete m;
      return RC_NO_MEMORY;
    }
    const int answer = wait(m);
    // These two answers return before the object is counted or logged. With other answers it
    // counts as inspected and the server gets the read-only event.
    if (answer == RC_RETRY || answer == RC_ANSWER_ALL) return answer;
    ++count().inspected;
    event(kEventReadOnly, codeArg);
    return answer;
  }

  int waitTape() {
    TRACEW(TR_GENERAL, u"Wait for Tape ==> %s%s%s\n", fs(), hl(), ll());
    auto* m = named<DccTaskletMsgWait>(TM_WAIT_21);
    if (m == nullptr) return RC_NO_MEMORY;
    // Volume and location are copied into the message before it is posted; if either copy fails,
    // no prompt is shown and the caller gets RC_NO_MEMORY.
    if (r != nullptr && (ccFillString(&m->volume, r->reqWaitVolume) != RC_OK ||
                         ccFillString(&m->location, r->reqWaitLocation) != RC_OK)) {
      delete m;
      return RC_NO_MEMORY;
    }
    m->mountWait = 1;
    m->waitKind = r != nullptr ? r->reqWaitKind : 0;
    return wait(m);
  }

  int wakeup(int code) {
    // The totals take part even without a mini status. Kind 2 is left out here, so its bytes move
    // the percentage but not the transfer figures.
    if (kind == 1 || kind == 3) {
      count().bytesTransferred += (uint64_t{high} << 32) | low;
      count().transferTime += micros;
    }
    if (mini() != nullptr) {
      // Cleared on every wakeup; the bit set below remains only when this call worked out a
      // percentage.
      mini()->displayMask = 0;
      const uint64_t bytes = (uint64_t{high} << 32) | low;
      if (mini()->progress == 1) {
        if (kind == 1 || kind == 2) {
          t.objectBytes_ += bytes;
          // The percentage comes from the sum for the object, not from this call's bytes: two
          // calls of 50 for a size of 200 are worked out from 50 and then 100. A size of 0 shows
          // 0.
          mini()->percentage = mini()->objectSize == 0
                                   ? 0
                                   : static_cast<int32_t>(u64Percent(t.objectBytes_, mini()->objectSize));
          mini()->displayMask |= 0x2000;
        } else if (code == RCB_WAKEUP_SET) {
          // A restart of the object's count: the percentage shown stays.
          count().bytesTransferred = bytes;
          t.objectBytes_ = bytes;
        }
      }
    }
    return RC_GO_ON;
  }

  int dataUnavailable() {
    // 14 is both the message's value and its failure code. As failure() does not raise the
    // inspected count, neither does this callback.
    const int rc = failure(TM_DATA_UNAVAILABLE, 14, kEventDataUnavailable);
    return rc == RC_NO_MEMORY ? rc : RC_GO_ON;
  }

  int fileReadonly() {
    // Counted here instead of through failure(), which would leave out the inspected count. The
    // answer is to skip the object, where sizeExceeded() lets the restore go on.
    ++count().failed;
    ++count().inspected;
    auto* m = named<DccTaskletMsgFailed>(TM_FILE_READONLY);
    if (m == nullptr) return RC_NO_MEMORY;
    m->value = RC_ACCESS_DENIED;
    m->failCode = RC_ACCESS_DENIED;
    m->attrType = r != nullptr ? r->attrib.type : 0;
    event(kEventReadOnly, RC_ACCESS_DENIED);
    return queue(m) == RC_OK ? RC_ANSWER_SKIP : RC_NO_MEMORY;
  }

  int sizeExceeded() {
    ++count().failed;
    ++count().inspected;
    auto* m = named<DccTaskletMsgFailed>(TM_SIZE_EXCEEDED);
    if (m == nullptr) return RC_NO_MEMORY;
    m->value = RC_FILE_TOO_LARGE;
    m->failCode = RC_FILE_TOO_LARGE;
    event(kEventSizeExceeded, RC_FILE_TOO_LARGE);
    return queue(m) == RC_OK ? RC_GO_ON : RC_NO_MEMORY;
  }

  int reopen(int code) {
    static const uint16_t kAction[] = {1, 5, 3, 2, 4};
    // The index has no range check: dispatch() must send only the five consecutive codes that
    // begin with RCB_REOPEN_FIRST. The second of them gives action 5, the one that carries the
    // reopen text.
    const uint16_t action = kAction[code - RCB_REOPEN_FIRST];
    setMask(0);
    t.SetStatusMsg(TS_STATE_REOPEN, 0, action);
    auto* m = make<DccTaskletMsgReopen>(TM_REOPEN_33);
    if (m == nullptr) return RC_NO_MEMORY;
    m->action = action;
    if (action == 5 && r != nullptr && ccFillString(&m->text, r->reqReopenText) != RC_OK) {
      delete m;
      return RC_NO_MEMORY;
    }
    queue(m);
    return RC_GO_ON;
  }

  int restartRsm(int code) {
    // 26 asks, 27 reports a failure and 28 the completion; all three wait for an answer.
    const uint16_t id = code == 26 ? TM_RESTART_RSM_PROMPT : code == 27 ? TM_RESTART_RSM_FAILED
                                                                        : TM_RESTART_RSM_COMPLETE;
    return prompt(id);
  }

  int backupSetGetVolume() {
    auto* m = make<DccTaskletMsgBackupset>(TM_BACKUPSET_GET_VOLUME);
    if (m == nullptr || !m->ok()) {
      delete m;
      return RC_NO_MEMORY;
    }
    uint8_t* buf = m->volumeBuffer;
    // One buffer serves both directions: 4 bytes of volume sequence, the volume's name, and the
    // position in the last 8 bytes. The record's position goes in with the prompt, and a new one
    // is read back from the same place.
    uint32_t* endWords = reinterpret_cast<uint32_t*>(buf + DCC_BACKUPSET_BUFFER_BYTES - 8);
    if (r != nullptr) std::memcpy(endWords, r->reqVolumePosition, 8);
    // The name starts out empty, so that a prompt which fills in nothing is recognised below.
    reinterpret_cast<qsChar*>(buf + 4)[0] = 0;
    m->kind = t.statusState_;
    const int posted = t.postAndWait(m);
    int answer = posted;
    if (posted == RC_OK && r != nullptr) {
      const qsChar* name = reinterpret_cast<const qsChar*>(buf + 4);
      if (name[0] == 0) {
        r->reqVolumeName[0] = 0;
        // An empty name ends the restore as aborted and clears the record's position, so nothing
        // of the earlier volume is left to go on with.
        r->reqVolumePosition[0] = r->reqVolumePosition[1] = 0;
        answer = RC_ABORT_BY_CLIENT;
      } else {
        std::memcpy(&r->reqVolumeSequence, buf, 4);
        // The 12 bytes taken off are the 4 of the sequence and the 8 of the position. The loop
        // also stops at 4223 characters, which leaves room for the terminator in the record.
        const size_t room = (DCC_BACKUPSET_BUFFER_BYTES - 12) / sizeof(qsChar);
        size_t n = 0;
        while (n < room && n + 1 < size_t(RS_VOLUME_NAME_CHARS) && name[n] != 0) {
          r->reqVolumeName[n] = name[n];
          ++n;
        }
        r->reqVolumeName[n] = 0;
        std::memcpy(r->reqVolumePosition, endWords, 8);
        answer = RC_GO_ON;
      }
    }
    // buf, endWords and the name point into the message's buffer, so the delete has to follow the
    // last copy into the record.
    delete m;
    return answer;
  }

  // Counts and a sized message for the deletes, expiries and events.
  int counted(uint16_t id, int32_t* extra, bool done, bool deleted) {
    // The flags pick the counts: an archive delete raises done, inspected and deleted, a group
    // delete inspected and deleted, and an expiry inspected and the counter passed in extra.
    if (mini() != nullptr) {
      miniNames();
      mini()->displayMask = 0x13C0;
    }
    if (done) ++count().done;
    ++count().inspected;
    if (deleted) ++count().deleted;
    if (extra != nullptr) ++*extra;
    return sized(id);
  }

  int destLarger() {
    auto* m = make<DccTaskletMsgNamePrompt>(TM_DEST_LARGER);
    if (m == nullptr || m->fillName(fs(), nullptr, nullptr) != RC_OK) {
      delete m;
      return RC_NO_MEMORY;
    }
    // The size comes with the callback's two halves here, not from the record's attributes as in
    // sized().
    m->objectSize = (uint64_t{high} << 32) | low;
    return wait(m);
  }

  int fbfWarning() {
    auto* m = make<DccTaskletMsgNamePrompt>(TM_FBF_REST_WARNING);
    if (m == nullptr || m->fillName(fs(), nullptr, nullptr) != RC_OK) {
      delete m;
      return RC_NO_MEMORY;
    }
    return wait(m);
  }

  int remoteOperation() {
    auto* m = make<DccTaskletMsgRemoteOperation>(TM_REMOTE_OPERATION);
    if (m == nullptr) return RC_NO_MEMORY;
    m->action = 7;
    int rc = RC_OK;
    if (r != nullptr) {
      // Each copy runs only while the ones before it succeeded, so rc keeps the first failure and
      // the message is dropped as a whole. Without a record the message goes out with just its
      // action.
      rc = m->fillPartyId(r->reqNodeId);
      if (const DccRemoteOpRecord* ro = r->remoteOp; ro != nullptr && rc == RC_OK) {
        m->operation = ro->operation;
        m->date = ro->date;
        m->byte1 = ro->byte1;
        m->byte2 = ro->byte2;
        for (int i = 0; i < 6 && rc == RC_OK; ++i) rc = ccFillString(&m->texts[i], ro->texts[i]);
        m->value1 = ro->value1;
        m->value2 = ro->value2;
        for (int i = 0; i < 2 && rc == RC_OK; ++i) rc = ccFillString(&m->moreTexts[i], ro->moreTexts[i]);
        m->byte3 = ro->byte3;
        m->byte4 = ro->byte4;
        m->byte5 = ro->byte5;
      }
    }
    if (rc != RC_OK) {
      delete m;
      return RC_NO_MEMORY;
    }
    queue(m);
    return RC_GO_ON;
  }

  int key() {
    if (r == nullptr) {
      TRLOG(TR_GENERAL, "Assertion failed: rCBData->encrKey != NULL\n");
      return RC_NO_MEMORY;
    }
    TRACEW(TR_GENERAL, u"Wait for Key ==> %s%s%s\n", fs(), hl(), ll());
    auto* m = make<DccTaskletMsgKey>(TM_KEY_RESTORE);
    if (m == nullptr) return RC_NO_MEMORY;
    // The key prompt writes the key where the restore reads it: the
    // record's key text, unless the engine named a record of its own.
    m->key = r->reqKeyRecord != nullptr ? r->reqKeyRecord : static_cast<void*>(r->keyText);
    m->keyFs = fs();
    m->keyHl = hl();
    m->keyLl = ll();
    // The message holds a pointer into the record, or to the engine's key record, and the prompt
    // writes the key there. Waiting keeps this callback from returning to the engine before the
    // key has been answered.
    return wait(m);
  }

  int encNotAuthorized() {
    TRACEW(TR_GENERAL, u"Not Authorized to use encryption ==> %s%s%s\n", fs(), hl(), ll());
    // Moves one object from done to failed: 5 done and 0 failed become 4 and 1. The inspected
    // count stays.
    ++count().failed;
    --count().done;
    auto* m = make<DccTaskletMsgEncNotAuthorized>(TM_ENC_NOT_AUTHORIZED);
    if (m == nullptr) return RC_NO_MEMORY;
    m->encFs = fs();
    m->encHl = hl();
    m->encLl = ll();
    m->waitFlag = 1;
    m->kind = t.statusState_;
    // The call waits until the message has been dealt with but ignores the answer; the restore
    // goes on either way.
    t.postAndWait(m);
    delete m;
    return RC_GO_ON;
  }

  int namedValue(uint16_t id) {
    auto* m = named<DccTaskletMsgName>(id);
    if (m == nullptr) return RC_NO_MEMORY;
    m->value = codeArg;
    queue(m);
    return RC_GO_ON;
  }

  int lanFreeStats() {
    auto* m = make<DccTaskletMsgLanFreeStats>(TM_LANFREE_STATS);
    if (m == nullptr) return RC_NO_MEMORY;
    // The length is that of the message's array, so the record's lanFree must be at least as long.
    if (r != nullptr) std::memcpy(m->bytes, r->lanFree, sizeof m->bytes);
    // Returns the post's own code, not RC_GO_ON as most queued messages do.
    return queue(m);
  }

  int statusMessage() {
    // The text is shown through the mini status, so without one nothing is posted and the caller
    // gets an error.
    if (mini() == nullptr) return RC_SYSTEM_ERROR;
    mini()->displayMask = 0;
    ccSetText(mini()->statusText, DCC_MINI_STATUS_CHARS, r != nullptr ? orEmpty(r->statusText) : u"");
    auto* m = make<DccTaskletMsgStatus>(TM_STATUS);
    if (m == nullptr || ccFillString(&m->statusText, r != nullptr ? r->statusText : nullptr) != RC_OK) {
      delete m;
      return RC_NO_MEMORY;
    }
    // Posted directly because queue() would overwrite this fixed kind with the tasklet's state.
    m->kind = 16;
    t.post(m);
    return RC_GO_ON;
  }

  int yesNo() {
    if (mini() == nullptr) return RC_SYSTEM_ERROR;
    // The prompt message has no text of its own; the question goes into the mini status before the
    // post. An empty or missing text leaves there what was set before.
    if (r != nullptr && r->reqMsgText != nullptr && r->reqMsgText[0] != 0) {
      ccSetText(mini()->statusText, DCC_MINI_STATUS_CHARS, r->reqMsgText);
      mini()->displayMask = 0;
    }
    return prompt(TM_YES_NO_PROMPT);
  }

  int filesProcessed() {
    auto* m = make<DccTaskletMsgFilesProcessed>(TM_FILES_PROCESSED);
    if (m == nullptr) return RC_NO_MEMORY;
    m->filesProcessed = r != nullptr ? r->filesProcessed : 0;
    queue(m);
    return RC_GO_ON;
  }

  int dispatch(int code) {
    // Runs with the mutex held and returns what the restore engine gets back, unless the operation
    // was cancelled. A new callback code needs a case here, else it is traced and the restore goes
    // on.
    switch (code) {
      case RCB_START: return start();
      case RCB_RESTORING: return restoring();
      case RCB_RESTORED: case RCB_RESTORED_52: return restored(code);
      case RCB_FAILED: return failed();
      case RCB_FILE_EXISTS: case RCB_FILE_EXISTS_51: return fileExists(code);
      case RCB_DISK_FULL: return diskFull();
      case RCB_ACCESS_DENIED: return accessDenied();
      case RCB_WAIT_TAPE: return waitTape();
      case RCB_FINISHED: return plain(TM_FINISHED, codeArg);
      case RCB_WAKEUP: case RCB_WAKEUP_SET: return wakeup(code);
      case RCB_DATA_UNAVAILABLE: return dataUnavailable();
      case RCB_FILE_READONLY: return fileReadonly();
      case RCB_DIR_RESTORED:
        // The escapes keep the question marks and the closing parenthesis from being read as the
        // trigraph for a closing bracket.
        TRACEW(TR_GENERAL, u"Directory Restored (\?\?\?) ==> %s%s%s\n", fs(), hl(), ll());
        return namedValue(TM_DIR_REST);
      case RCB_SIZE_EXCEEDED: return sizeExceeded();
      case RCB_WAIT_MSG:
        // Remembered for the callbacks that follow: restoring() shows the object as waiting while
        // it is set, and the next callback other than RCB_RESTORING clears it.
        t.waitPending_ = 1;
        return plain(TM_WAIT_MSG);
      case RCB_WAIT_FOR_FILES:
        t.SetStatusMsg(6, 0, 0);
        setMask(0x10000);
        TRACE(TR_GENERAL, "Waiting for restore files from the server...\n");
        return plain(TM_WAIT_FOR_FILES);
      case RCB_RESTART_NOT_POSSIBLE: return prompt(TM_RESTART_NOT_POSSIBLE);
      case RCB_FILES_PROCESSED: return filesProcessed();
      case RCB_WAIT_NULL_SYMLINK: {
        auto* m = named<DccTaskletMsgName>(TM_NULL_SYMLINK);
        if (m == nullptr) return RC_NO_MEMORY;
        queue(m);
        return RC_GO_ON;
      }
      case 20: case 21: case 22: case 23: case 24: return reopen(code);
      case 26: case 27: case 28: return restartRsm(code);
      case RCB_BACKUPSET_GET_VOLUME: return backupSetGetVolume();
      case RCB_ARCHIVE_DELETE: return counted(TM_ARCHIVE_DELETE, nullptr, true, true);
      case RCB_DATA_SKIPPED: {
        // Goes through failure() like dataUnavailable(), so the object counts as failed but not as
        // inspected.
        const int rc = failure(TM_DATA_SKIPPED, 40, kEventDataSkipped);
        return rc == RC_NO_MEMORY ? rc : RC_GO_ON;
      }
      case RCB_DEST_LARGER: return destLarger();
      case RCB_FBF_REST_WARNING: return fbfWarning();
      case RCB_REBOOT_WARNING: return prompt(TM_REBOOT_WARNING);
      case RCB_MISSING_COMPONENT: return missingComponent();
      case RCB_OBJ_FAILED: return objFailed();
      case RCB_BACKUP_EXPIRE:
        // Written before the expiry is counted and posted, so an audit line exists even if the
        // message cannot be made.
        audit(1657, fs(), hl(), ll());
        return counted(TM_BACKUP_EXPIRE, &count().committed5, false, false);
      case RCB_ARCHIVE_DELETE_CONFIRM: return prompt(TM_ARCHIVE_DELETE_CONFIRM);
      case RCB_REMOTE_OPERATION: return remoteOperation();
      case RCB_DELETE_GROUP: return counted(TM_DELETE_GROUP, nullptr, false, true);
      case RCB_RETENTION_EVENT: return counted(TM_RETENTION_EVENT, &count().committed8, false, false);
      case RCB_ENC_WRONG_KEY: return namedValue(TM_ENC_WRONG_KEY);
      case RCB_KEY: return key();
      case RCB_ENC_NOT_AUTHORIZED: return encNotAuthorized();
      case RCB_ENC_SKIP_CHECKSUM: return namedValue(TM_ENC_SKIP_CHECKSUM);
      case RCB_LANFREE_STATS: return lanFreeStats();
      case RCB_STATUS_MESSAGE: return statusMessage();
      case RCB_BACKUP_DELETE_CONFIRM: case RCB_IMAGE_DELETE_CONFIRM:
        return prompt(TM_BACKUP_DELETE_CONFIRM);
      case RCB_BACKUP_DELETE: case RCB_IMAGE_DELETE:
        audit(1658, fs(), hl(), ll());
        return counted(TM_BACKUP_DELETE, nullptr, true, true);
      case RCB_YES_NO: return yesNo();
      default:
        TRACE(TR_GENERAL, "Invalid msg type %d\n", code);
        return RC_GO_ON;
    }
  }
};

int DccTaskletStatus::post(DccTaskletMsg* msg) {
  // The caller must hold the mutex and holds it again on return. In between, other threads can
  // take it, so code after a post must not rely on tasklet members it read before.
  pkReleaseMutex(mutex_);
  const int rc = ccPost(msg);
  pkAcquireMutex(mutex_);
  return rc;
}

int DccTaskletStatus::ccRestStatusCallbackRoutine(int code, RestStatusInfo* record, int codeArg,
                                                  uint32_t low, uint32_t high, double micros,
                                                  int kind) {
  pkAcquireMutex(mutex_);
  // Done before the dispatch, so that a state set by the handler itself is the one that stays. An
  // RCB_WAIT_MSG that arrives while the flag is set clears it here and sets it again in its case.
  if (waitPending_ != 0 && code != RCB_RESTORING) {
    waitPending_ = 0;
    SetStatusMsg(TS_STATE_WORKING, 0, 0);
  }
  // Only the low byte is kept: a code of 300 would be stored as 44.
  if (miniStat_ != nullptr) miniStat_->lastCallbackCode = static_cast<uint8_t>(code & 0xFF);
  Rest rest{*this, record, codeArg, low, high, micros, kind};
  const int rc = rest.dispatch(code);
  // Still under the mutex, after the handler has queued its messages.
  drainIfWorkerDrains();
  pkReleaseMutex(mutex_);
  // A cancelled operation overrides the handler's result, a user's answer included. The handler
  // has run by then, so its counts and messages stand.
  return owner_ != nullptr && owner_->cancelled() != 0 ? RC_ABORT_BY_CLIENT : rc;
}

int ccRestStatusCallbackInterface(int code, RestStatusInfo* record, void* tasklet, int codeArg,
                                  uint32_t low, uint32_t high, double micros, int kind) {
  TRACE(TR_ENTER, "Enter ccRestStatusCallbackInterface: code %d\n", code);
  // The engine passes the tasklet back as an untyped pointer, which must have been a
  // DccTaskletStatus pointer when it was registered. With null the event is dropped and the
  // restore goes on.
  auto* t = static_cast<DccTaskletStatus*>(tasklet);
  const int rc = t != nullptr ? t->ccRestStatusCallbackRoutine(code, record, codeArg, low, high,
                                                               micros, kind)
                              : RC_GO_ON;
  TRACE(TR_ENTER, "Exit ccRestStatusCallbackInterface: rc %d\n", rc);
  return rc;
}
