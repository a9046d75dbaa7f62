/*
 * Drives the groupware plug-in through one backup or restore call and turns the messages it sends
 * meanwhile into the engine's callbacks. A context must first get its plug-in entries and its
 * callbacks; talvOperationSend sets the backup side and the direction before each send. During the
 * call the plug-in runs talvCallback, which picks the backup or restore translation by the
 * message's direction and writes a go-on or stop answer. The context carries the state between
 * messages: the bytes already reported, and the records and wide texts that the callbacks are
 * given pointers to.
 */
#include "backup/txn/talv_driver.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "backup/txn/txn_operation.h"
#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "host/utf.h"
#include "operation/progress/rest_status_record.h"
#include "operation/progress/restore_callbacks.h"
#include "platform/pi_registry.h"

namespace {

// The status sub-event that shows a text.
constexpr int32_t kStatusText = 11;
// The committed record of the finish message.
constexpr int32_t kKindFinished = 49;
// Transfer kinds of the restore callback.
constexpr int kNoTransfer = 0, kTransfer = 1;

// The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// With hi 1 and lo 2 the result is 4294967298; lowOf and highOf take it apart again.
uint64_t join(uint32_t hi, uint32_t lo) { return (uint64_t{hi} << 32) | lo; }
uint32_t lowOf(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t highOf(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }
bool hasText(const char* s) { return s != nullptr && s[0] != 0; }

// Three seconds per message, in microseconds, plus the time between two
// clock readings.
double elapsedMicros() {
  const auto a = std::chrono::steady_clock::now();
  const auto b = std::chrono::steady_clock::now();
  return 3000000.0 + static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(b - a).count());
}

// The plug-in's text into the caller's buffer, at most chars characters
// with the terminator.
void copyOut(const char* text, qsChar* out, size_t chars) {
  if (out == nullptr || chars == 0) return;
  const std::u16string wide = host::toUtf16(orEmpty(text));
  // One place is kept for the terminator, so with chars 5 an eight-unit text is cut to its first
  // four units and out[4] is the zero. The cut counts UTF-16 units and can fall inside a surrogate
  // pair.
  const size_t n = wide.size() < chars - 1 ? wide.size() : chars - 1;
  std::memcpy(out, wide.data(), n * sizeof(qsChar));
  out[n] = 0;
}

void showPluginText(const char* text) {
  trNlLogPrintf(__FILE__, __LINE__, TR_TALV, TALV_MSG_PLUGIN_TEXT, orEmpty(text));
}

// The low-level name of an object: its name after the last backslash (the
// whole name when it has none).
std::u16string lowLevelOf(const char* objName) {
  const std::string name = orEmpty(objName);
  // For "a\b\c" the cut is at the second backslash and the result is "c"; a name that ends in a
  // backslash gives an empty one.
  const size_t cut = name.rfind('\\');
  return host::toUtf16(cut == std::string::npos ? name : name.substr(cut + 1));
}

// The transaction item of the backup callbacks, zeroed, of the given kind
// and naming the current fileSpec renamed after the object.
TBTxn* itemFor(talvContext* c, int32_t kind, const talvMessage* m) {
  // The item lives in the context and is overwritten by the next call, so a callback that needs it
  // later must copy it. A null m leaves the fileSpec under the name it already has, as the finish
  // message wants. Otherwise the rename changes the caller's own fileSpec, not a copy.
  c->item = TBTxn{};
  c->item.type = kind;
  if (c->current != nullptr && m != nullptr) {
    c->nameW = lowLevelOf(m->objName);
    fmSetLl(c->current, c->nameW.c_str());
  }
  c->item.objName = c->current;
  return &c->item;
}

DccStatusRecord* statusFor(talvContext* c, const char* text) {
  c->status = DccStatusRecord{};
  c->status.head[0] = TXN_GROUPWARE;
  c->status.subEvent = kStatusText;
  // The text is held in the context because the record stores just a pointer to its characters; a
  // local string would be gone by the time the callback reads it. The next text message
  // invalidates the pointer.
  c->textW = host::toUtf16(orEmpty(text));
  c->status.statusText = c->textW.c_str();
  return &c->status;
}

int backCall(talvContext* c, int code, void* record) {
  // With no callback set the answer is RC_GO_ON, so the plug-in's work runs on unwatched instead
  // of being stopped.
  return c->backCallback != nullptr ? c->backCallback(code, record, c->tasklet) : RC_GO_ON;
}

int restCall(talvContext* c, int code, int codeArg, uint64_t bytes, double micros, int kind) {
  if (c->restCallback == nullptr) return RC_GO_ON;
  // The byte count goes out as two words, the low one before the high one, the reverse of the
  // order in which the plug-in's messages declare theirs.
  return c->restCallback(code, c->restRecord, c->tasklet, codeArg, lowOf(bytes), highOf(bytes), micros,
                         kind);
}

void abortCheck(int rc, talvAnswer* answer) {
  // Both RC_OK and RC_GO_ON let the plug-in continue; another code asks it to stop. The flag is
  // set here but not cleared, so talvCallback has to zero it before a message is handled.
  if (rc != RC_OK && rc != RC_GO_ON) {
    answer->abort = 1;
    TRACE(TR_TALV, "Action Aborted because or rc = %d from user\n", rc);
  }
}

void traceFinished(const talvMessage* m) {
  TRACE(TR_TALV, "Finished: inspected %d, attemped %d, bytes hi: %ld lo: %ld final RC %d\n", m->inspected,
        m->attempted, static_cast<long>(m->totalHi), static_cast<long>(m->totalLo), m->result);
}

void backupMessage(talvContext* c, const talvMessage* m, talvAnswer* answer) {
  const uint64_t processed = join(m->processedHi, m->processedLo);
  const uint64_t total = join(m->totalHi, m->totalLo);
  switch (m->code) {
    case TALV_MSG_PROGRESS: {
      TRACE(TR_TALV, "hi: %ld lo: %ld of total hi: %ld lo: %ld bytes processed\n",
            static_cast<long>(m->processedHi), static_cast<long>(m->processedLo),
            static_cast<long>(m->totalHi), static_cast<long>(m->totalLo));
      c->timer = DccTimerRecord{};
      c->timer.kind = 16;
      // The plug-in sends running totals while the callback takes increments. Totals of 1000 and
      // then 1500 are reported as 1000 and 500. A total lower than the last one gives 0 instead of
      // wrapping around to a huge unsigned number, and becomes the new base.
      c->timer.bytes = processed >= c->reported ? processed - c->reported : 0;
      c->reported = processed;
      c->timer.micros = elapsedMicros();
      c->timer.objectFlag = 1;
      abortCheck(backCall(c, BCB_TIMER, &c->timer), answer);
      break;
    }
    case TALV_MSG_FINISHED: {
      traceFinished(m);
      TBTxn* item = itemFor(c, kKindFinished, nullptr);
      // The finish record has no count field of its own in use here, so the number of objects
      // handled travels in retries.
      item->retries = m->inspected;
      abortCheck(backCall(c, BCB_COMMITTED, item), answer);
      break;
    }
    case TALV_MSG_TEXT:
      TRACE(TR_TALV, "Get message\n %s\n", orEmpty(m->text));
      abortCheck(backCall(c, BCB_STATUS, statusFor(c, m->text)), answer);
      break;
    case TALV_MSG_OBJECT_BEGINS: {
      TRACE(TR_TALV, "Beginning %s processing %d of %d\n", orEmpty(m->objName), m->inspected, m->attempted);
      // The processed bytes are counted per object, so the base goes back to zero here; otherwise
      // the first progress of a new object would be measured against the previous one.
      c->reported = 0;
      TBTxn* item = itemFor(c, TXN_GROUPWARE, m);
      item->attrib.fileSize = join(m->sizeHi, m->sizeLo);
      backCall(c, BCB_START, item);
      break;
    }
    case TALV_MSG_STARTING:
      TRACE(TR_TALV, "Starting............\n");
      break;
    case TALV_MSG_OBJECT_ENDS: {
      TRACE(TR_TALV, "end processing for %s. Rc %d, bytes hi: %ld lo: %ld\n", orEmpty(m->objName), m->result,
            static_cast<long>(m->totalHi), static_cast<long>(m->totalLo));
      TBTxn* item = itemFor(c, TXN_GROUPWARE, m);
      item->rc = m->result;
      item->attrib.fileSize = total;
      if (m->result == RC_OK) {
        // The answer to the processed callback is kept and checked last, so the sent and committed
        // callbacks still run for a finished object even when the user asks to stop. Their own
        // answers do not count.
        const int rc = backCall(c, BCB_PROCESSED, item);
        backCall(c, BCB_SENT, item);
        backCall(c, BCB_COMMITTED, item);
        abortCheck(rc, answer);
      } else if (m->result == TALV_RESULT_EXPIRED) {
        // An expired object is not a failure: the same record is turned into an expiry and
        // reported as committed, without the processed and sent steps.
        item->type = TXN_EXPIRE;
        backCall(c, BCB_COMMITTED, item);
      } else if (hasText(m->text)) {
        // The failure is reported before its text, and neither answer stops the plug-in, so one
        // failed database does not end the run from here.
        backCall(c, BCB_FAILED, item);
        TRACE(TR_TALV, "Error msg \n %s\n", m->text);
        showPluginText(m->text);
        backCall(c, BCB_STATUS, statusFor(c, m->text));
      }
      break;
    }
    default:
      TRACE(TR_TALV, "Don't understand callback msg %d\n", m->code);
      break;
  }
}

void restoreMessage(talvContext* c, const talvMessage* m, talvAnswer* answer) {
  const uint64_t processed = join(m->processedHi, m->processedLo);
  const uint64_t total = join(m->totalHi, m->totalLo);
  // The record belongs to the caller and may be null. Each case then skips filling it but still
  // makes its callback, with the null passed on.
  RestStatusInfo* r = c->restRecord;
  int rc = RC_GO_ON;
  switch (m->code) {
    case TALV_MSG_PROGRESS: {
      const uint64_t diff = processed >= c->reported ? processed - c->reported : 0;
      c->reported = processed;
      rc = restCall(c, RCB_WAKEUP, 0, diff, elapsedMicros(), kTransfer);
      break;
    }
    case TALV_MSG_FINISHED:
      traceFinished(m);
      rc = restCall(c, RCB_FINISHED, 0, total, 0, kTransfer);
      break;
    case TALV_MSG_TEXT:
      c->textW = host::toUtf16(orEmpty(m->text));
      if (r != nullptr) r->statusText = c->textW.c_str();
      rc = restCall(c, RCB_STATUS_MESSAGE, 0, 0, 0, kNoTransfer);
      break;
    case TALV_MSG_OBJECT_BEGINS: {
      c->reported = 0;
      const uint64_t size = join(m->sizeHi, m->sizeLo);
      // Unlike the backup side, which keeps the part after the last backslash, a restore shows the
      // object's whole name and leaves the file space and high-level names empty.
      c->nameW = host::toUtf16(orEmpty(m->objName));
      if (r != nullptr) {
        r->fsName = u"";
        r->hlName = u"";
        r->llName = c->nameW.c_str();
        r->attrib.fileSize = size;
      }
      rc = restCall(c, RCB_RESTORING, 0, size, 0, kTransfer);
      break;
    }
    case TALV_MSG_STARTING:
      rc = restCall(c, RCB_START, 0, 0, 0, kNoTransfer);
      break;
    case TALV_MSG_OBJECT_ENDS:
      c->nameW = host::toUtf16(orEmpty(m->objName));
      if (r != nullptr) {
        r->llName = c->nameW.c_str();
        // The size announced at the start is replaced by the bytes the plug-in says it moved.
        r->attrib.fileSize = total;
      }
      if (m->result == RC_OK) {
        rc = restCall(c, RCB_RESTORED, 0, total, 0, kTransfer);
      } else {
        if (hasText(m->text)) {
          TRACE(TR_TALV, "Error msg \n %s\n", m->text);
          showPluginText(m->text);
          c->textW = host::toUtf16(m->text);
          if (r != nullptr) r->statusText = c->textW.c_str();
        }
        // The failure callback's answer is dropped; the status message that follows it decides
        // whether the plug-in goes on.
        restCall(c, RCB_FAILED, m->result, total, 0, kTransfer);
        rc = restCall(c, RCB_STATUS_MESSAGE, 0, 0, 0, kNoTransfer);
      }
      break;
    default:
      TRACE(TR_TALV, "Don't understand talvMsg code %d\n", m->code);
      // An unknown code leaves the answer at go on, as talvCallback preset it.
      return;
  }
  abortCheck(rc, answer);
}

// The zeroed message buffer of one call.
std::unique_ptr<char[]> messageBuffer() {
  // The trailing parentheses zero the buffer, which is how the callers tell that the plug-in left
  // no text: the first byte is still 0. An allocation failure gives null instead of an exception,
  // and both callers answer it with RC_NO_MEMORY.
  return std::unique_ptr<char[]>(new (std::nothrow) char[TALV_MESSAGE_BYTES]());
}

}  // namespace

void talvCallback(const talvMessage* message, talvAnswer* answer) {
  if (answer == nullptr) return;
  // The answer is filled in before the message is looked at, so a message that cannot be handled
  // still gets a valid go-on answer.
  answer->version = 1;
  answer->abort = 0;
  if (message == nullptr || message->context == nullptr) return;
  if (message->direction == TALV_BACKUP) backupMessage(message->context, message, answer);
  else restoreMessage(message->context, message, answer);
}

talvContext* talvUsePlugin(talvContext* ctx, const PiObj* plugin) {
  if (ctx == nullptr || plugin == nullptr) return nullptr;
  constexpr int kSendSlot = 7, kRecvSlot = 8;
  // Both entries are checked before either is stored, so a refused plug-in leaves the context's
  // earlier entries untouched.
  if (plugin->functions[kSendSlot] == nullptr || plugin->functions[kRecvSlot] == nullptr) {
    TRACE(TR_TALV, "talvUsePlugin(): the plug-in has no send or receive entry\n");
    return nullptr;
  }
  ctx->piTalvSend = reinterpret_cast<piTalvSendFn>(plugin->functions[kSendSlot]);
  ctx->piTalvRecv = reinterpret_cast<piTalvRecvFn>(plugin->functions[kRecvSlot]);
  return ctx;
}

talvContext* talvSetCallbacks(talvContext* ctx, talvRestCallbackFn callback, void* tasklet,
                              RestStatusInfo* record) {
  if (ctx == nullptr) return nullptr;
  ctx->restCallback = callback;
  // The tasklet field is shared with the backup side: whichever setter ran last decides what both
  // callbacks receive. The direction is not set here and has to be set separately for a restore,
  // since the context starts out as a backup.
  ctx->tasklet = tasklet;
  ctx->restRecord = record;
  ctx->callback = talvCallback;
  return ctx;
}

talvContext* talvSetBackCallbacks(talvContext* ctx, talvBackCallbackFn callback, void* tasklet,
                                  fileSpec* current) {
  if (ctx == nullptr) return nullptr;
  ctx->backCallback = callback;
  ctx->tasklet = tasklet;
  ctx->current = current;
  ctx->callback = talvCallback;
  return ctx;
}

int talvSend(talvContext* ctx, int32_t value1, const qsChar* name, int32_t value2, size_t messageChars,
             qsChar* message, int32_t last) {
  TRACE(TR_TALV, "talvSend() Entry.\n");
  // The caller's text is emptied before the arguments are checked, so after an early return it
  // does not hold the text of a previous call.
  if (message != nullptr && messageChars > 0) message[0] = 0;
  if (ctx == nullptr || ctx->piTalvSend == nullptr) return RC_INVALID_PARM;
  ctx->reported = 0;
  // The request carries a bare pointer into this string, so the string must live until the plug-in
  // returns. A null name is sent as an empty one.
  const std::string nameMb = host::toUtf8(name != nullptr ? name : u"");
  std::unique_ptr<char[]> buffer = messageBuffer();
  if (buffer == nullptr) {
    TRACE(TR_TALV, "talvSend() Exit.  qsCalloc() failed.  No memory\n");
    return RC_NO_MEMORY;
  }
  talvSendRequest request{};
  request.version = 1;
  request.direction = ctx->direction;
  request.value1 = value1;
  request.name = nameMb.c_str();
  request.value2 = value2;
  request.last = last;
  request.message = buffer.get();
  talvReply reply{};
  reply.version = 1;
  const int rc = ctx->piTalvSend(&request, &reply, talvCallback);
  // A plug-in that fills the whole buffer would leave its text without an end. Forcing the last
  // byte, index 25852, to zero bounds the reads below.
  buffer[TALV_MESSAGE_BYTES - 1] = 0;
  if (buffer[0] != 0) {
    // A text is handed back after a success too; the trace and the shown message are for failures.
    copyOut(buffer.get(), message, messageChars);
    if (rc != RC_OK) {
      TRACE(TR_TALV, "talvSend() failed with message \n%s\n", buffer.get());
      showPluginText(buffer.get());
    }
  }
  TRACE(TR_TALV, "talvSend() Exit.  rc = %d\n", rc);
  return rc;
}

int talvRecv(talvContext* ctx, const talvRecvArgs& args, size_t messageChars, qsChar* message) {
  TRACE(TR_TALV, "talvRecv() Entry.\n");
  if (message != nullptr && messageChars > 0) message[0] = 0;
  if (ctx == nullptr || ctx->piTalvRecv == nullptr) return RC_INVALID_PARM;
  ctx->reported = 0;
  auto mb = [](const qsChar* s) { return host::toUtf8(s != nullptr ? s : u""); };
  const std::string nameMb = mb(args.name), name2Mb = mb(args.name2);
  std::string namesMb[4];
  // The converted names stay in this array for the whole call because the request points into
  // them. Null names are converted to empty strings here, and the request is given null for them
  // further down.
  for (int i = 0; i < 4; ++i) namesMb[i] = mb(args.names[i]);
  std::unique_ptr<char[]> buffer = messageBuffer();
  if (buffer == nullptr) {
    TRACE(TR_TALV, "talvRecv() Exit.  qsCalloc() failed.  No memory\n");
    return RC_NO_MEMORY;
  }
  talvRecvRequest request;
  // Clearing the whole record leaves the date as zeros when the caller passes none.
  std::memset(&request, 0, sizeof request);
  request.version = 3;
  request.direction = ctx->direction;
  request.kind = args.kind;
  for (int i = 0; i < 4; ++i) request.values[i] = args.values[i];
  request.name = nameMb.c_str();
  request.name2 = args.name2 != nullptr ? name2Mb.c_str() : nullptr;
  request.work = args.work;
  request.last = args.last;
  request.message = buffer.get();
  if (args.date != nullptr) {
    // The year arrives as two bytes, high byte first: 7 and 232 give 7 * 256 + 232 = 2024.
    request.date.year = static_cast<uint16_t>((args.date->year[0] << 8) | args.date->year[1]);
    request.date.mon = args.date->mon;
    request.date.day = args.date->day;
    request.date.hour = args.date->hour;
    request.date.min = args.date->min;
    request.date.sec = args.date->sec;
  }
  for (int i = 0; i < 4; ++i) request.names[i] = args.names[i] != nullptr ? namesMb[i].c_str() : nullptr;
  // The seven caller values are split over two fields: indexes 0 to 3 went into values, and 4 to 6
  // go here.
  for (int i = 0; i < 3; ++i) request.values2[i] = args.values[4 + i];
  const bool reported = args.kind == TALV_RESTORE_KIND_REPORTED;
  // For this kind the start, the per-object and the finish callbacks are made here around the
  // plug-in's call. The answer to the start does not hold the call back.
  if (reported) restCall(ctx, RCB_START, 0, 0, 0, kNoTransfer);
  talvReply reply{};
  reply.version = 1;
  int rc = ctx->piTalvRecv(&request, &reply, talvCallback);
  buffer[TALV_MESSAGE_BYTES - 1] = 0;
  if (buffer[0] != 0) copyOut(buffer.get(), message, messageChars);
  if (rc != RC_OK) {
    if (buffer[0] != 0) {
      TRACE(TR_TALV, "talvRecv() failed with message \n%s\n", buffer.get());
      showPluginText(buffer.get());
    }
    if (reported) {
      if (buffer[0] != 0 && ctx->restRecord != nullptr) {
        ctx->textW = host::toUtf16(buffer.get());
        ctx->restRecord->statusText = ctx->textW.c_str();
      }
      // The callback's answer replaces the plug-in's code as the return value, so the caller of
      // this kind does not see the original failure code.
      rc = restCall(ctx, RCB_STATUS_MESSAGE, 0, 0, 0, kNoTransfer);
    }
  } else if (reported) {
    // The objects are reported after the fact from the plug-in's count, without names or sizes. A
    // count of 3 makes three restoring and restored pairs, and a count of 0 goes straight to the
    // finish.
    for (int32_t i = 0; i < reply.count; ++i) {
      restCall(ctx, RCB_RESTORING, 0, 0, 0, kTransfer);
      restCall(ctx, RCB_RESTORED, 0, 0, 0, kTransfer);
    }
    restCall(ctx, RCB_FINISHED, 0, 0, 0, kTransfer);
  }
  TRACE(TR_TALV, "talvRecv() Exit.  rc = %d\n", rc);
  return rc;
}

int talvOperationSend(void* talv, const baOperationRun* run, const qsChar* name, int32_t value1,
                      int32_t value2, qsChar* message, size_t messageChars, int32_t last) {
  auto* ctx = static_cast<talvContext*>(talv);
  if (ctx == nullptr || run == nullptr) return RC_INVALID_PARM;
  // The callbacks are set anew for each send, because the current fileSpec changes with the run's
  // item. Without an item the run's file space takes its place.
  talvSetBackCallbacks(ctx, run->callback, run->userData,
                       run->item != nullptr ? run->item->objName : run->fileSpace);
  ctx->direction = TALV_BACKUP;
  // talvSend takes the text's length before its buffer, the reverse of this function's own order.
  return talvSend(ctx, value1, name, value2, messageChars, message, last);
}
