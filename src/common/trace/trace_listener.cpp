/*
 * Runs a thread through which a controller can enable, disable or query tracing in this process
 * over a pair of named pipes. psListenForTraceNotification starts the thread and waits until the
 * inbound pipe is made or has failed. The listener then serves one session at a time: a sign-on
 * verb and its reply, one command verb and its reply, then both pipes close. The command handlers
 * turn a verb into trace calls and report through a severity and a text. shutdownTraceListenThread
 * sets the stop flag, cuts short what the listener waits on, and waits until it has ended.
 */
#include "common/trace/trace_listener.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "common/nls/dates.h"
#include "common/nls/logs.h"
#include "common/nls/nl_message.h"
#include "common/nls/rc_map.h"
#include "common/trace/trace.h"
#include "common/trace/trace_state.h"
#include "common/util/global_rc.h"
#include "common/util/rc.h"
#include "host/error_text.h"
#include "host/file_system.h"
#include "host/named_pipe.h"
#include "host/threads.h"
#include "host/utf.h"
#include "platform/os_version.h"
#include "platform/pk_thread.h"
#include "platform/thread_manager.h"
#include "platform/thread_specific.h"

namespace {

constexpr const char* kSrc = "trace_listener.cpp";
// Also printed in the log lines about reopening; the wait itself uses gPauseMs, which tests can
// shorten.
constexpr uint32_t kPauseSeconds = 60;
// A controller has this long to send each verb once connected.
constexpr int64_t kVerbTimeoutMs = 30000;

std::atomic<uint32_t> gPauseMs{kPauseSeconds * 1000};
std::atomic<uint32_t> gLingerMs{2000};
std::atomic<tlNameLookup> gLookup{nullptr};
std::mutex gDirMutex;
std::string gLogDir;

std::atomic<bool> gRunning{false};
std::atomic<bool> gStopping{false};
// Set by the listener and reset to 0 by shutdown. Nonzero while gRunning is false means the thread
// has left its loop but has not been waited for yet.
std::atomic<uint32_t> gListenerTid{0};
// Created by the first start and kept for later ones.
host::EventHandle* gWake = nullptr;  // cuts a pause short
// Guards the three pointers below. They point at local objects of listenForTraceNotification, so
// they must be cleared under this lock before those objects go.
std::mutex gActiveMutex;
host::PipeConnection* gActiveIn = nullptr;
host::PipeConnection* gActiveOut = nullptr;
host::PipeServer* gServer = nullptr;
pkCond gStartCond;
pkCond gShutdownCond;
// True while gShutdownCond is initialized; a restart without a shutdown in between must not
// initialize it twice.
bool gShutdownCondReady = false;

__attribute__((format(printf, 2, 3))) void logError(int line, const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  trLogPrintf(kSrc, static_cast<unsigned>(line), TR_UTIL, "ZUB9999E %s(%d): %s", kSrc, line, text);
}

// The system's text of a pipe error, for the log lines.
std::string errText(uint32_t rc) { return host::toUtf8(host::win32ErrorText(rc)); }

// The formatter's return code is not looked at: a failure shows as an empty text, which rcText
// replaces with the bare number. Longer messages are cut to 2047 bytes.
std::string messageText(int msgNum, ...) {
  char text[2048] = {};
  va_list ap;
  va_start(ap, msgNum);
  trFormatMessageV(msgNum, ap, text, sizeof text);
  va_end(ap);
  return text;
}

// The text of the message that explains a return code (the codes used
// here have messages without inserts); the code itself when the message
// formats to nothing.
std::string rcText(int rc) {
  std::string text = messageText(DccRCMap::ccMap(rc));
  return !text.empty() ? text : "Return code " + std::to_string(rc) + ".\n";
}

// The severity only rises: 8 followed by 12 gives 12, and 12 followed by 8 stays 12.
void raise(uint8_t* severity, uint8_t at) {
  if (*severity < at) *severity = at;
}

// Appends; 102 and 151 end the handler with that code.
int append(std::string* text, const std::string& item) { return AppendText(text, item); }

// A pipe read may deliver less than asked for, so it repeats at the new offset: for 100 bytes, a
// read of 60 is followed by a request for 40. On an error the bytes read so far stay in buf, but
// the caller gets no count of them.
bool readExact(host::PipeConnection* conn, uint8_t* buf, size_t n, int64_t timeoutMs,
               uint32_t* err) {
  size_t have = 0;
  while (have < n) {
    size_t got = 0;
    uint32_t rc = conn->read(buf + have, n - have, &got, timeoutMs);
    if (rc != 0) {
      *err = rc;
      return false;
    }
    have += got;
  }
  return true;
}

// Reads one verb into buf. 0 with the header (a header with a bad magic or
// type is answered as read, without its body); else the read error, or -1
// for a length below the header or above the receive buffer (nothing of the
// body read: the connection is to be closed).
int getVerb(host::PipeConnection* conn, std::vector<uint8_t>* buf, tlHeader* h, int64_t timeoutMs) {
  // The buffer is reused for each verb; this drops the previous one, so a failed read cannot leave
  // old bytes that look like a header.
  buf->assign(TL_HEADER_LEN, 0);
  uint32_t err = 0;
  if (!readExact(conn, buf->data(), TL_HEADER_LEN, timeoutMs, &err)) {
    logError(__LINE__, "NpRead() errno %d.\n", static_cast<int>(err));
    return static_cast<int>(err);
  }
  int rc = tlReadHeader(buf->data(), buf->size(), h);
  if (rc == TL_BAD_HEADER) {
    char text[128];
    std::snprintf(text, sizeof text, "Invalid verb = 0x%02x, magic = 0x%02x received.\n", h->type,
                  h->magic);
    logError(__LINE__, "%s", text);
    return 0;
  }
  if (rc == TL_BAD_LENGTH) {
    logError(__LINE__, "Verb %#08x with total length %u refused; the connection is closed.\n",
             h->code, h->total);
    return -1;
  }
  // The length has passed tlReadHeader by now, so it bounds the allocation. Resizing keeps the
  // header at the front, and the handlers get the verb in one piece; data() is taken again
  // afterwards because the storage may have moved.
  buf->resize(h->total);
  if (h->total > TL_HEADER_LEN &&
      !readExact(conn, buf->data() + TL_HEADER_LEN, h->total - TL_HEADER_LEN, timeoutMs, &err)) {
    logError(__LINE__, "NpRead() errno %d.\n", static_cast<int>(err));
    return static_cast<int>(err);
  }
  return 0;
}

// A directory set through tlSetLogDirectory wins; otherwise it is the directory part of the error
// log's name, so "/logs/err.log" gives "/logs". A name without a slash gives an empty string,
// which confinedTracePath refuses.
std::string logDirectory() {
  {
    std::lock_guard<std::mutex> lock(gDirMutex);
    if (!gLogDir.empty()) return gLogDir;
  }
  std::string name = nlErrorLogRec()->fileName;
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// The path of a trace file named from outside: its name inside the log
// directory. False when the name has another directory part, or is empty,
// "." or "..".
bool confinedTracePath(const std::string& value, std::string* path) {
  // With the directory "/logs/", both "t.trc" and "\logs\t.trc" give "/logs/t.trc", while
  // "/logs/sub/t.trc" is refused. Directories are compared as text after backslashes and trailing
  // slashes are evened out, so another spelling of the same directory is refused too.
  std::string dir = logDirectory();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // Without this, an empty directory would turn "t.trc" into "/t.trc" in the root directory.
  if (dir.empty()) return false;
  std::string v = value;
  // The length check keeps a single quote character from being taken as both the opening and the
  // closing one.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  size_t cut = v.find_last_of("/\\");
  std::string base = cut == std::string::npos ? v : v.substr(cut + 1);
  if (cut != std::string::npos) {
    std::string given = v.substr(0, cut);
    for (char& c : given)
      if (c == '\\') c = '/';
    while (given.size() > 1 && given.back() == '/') given.pop_back();
    if (given != dir) return false;
  }
  if (base.empty() || base == "." || base == "..") return false;
  *path = dir + "/" + base;
  return true;
}

// Creates or opens the file without following a link, owner-only when new.
bool openableWithoutLink(const std::string& path) {
  std::unique_ptr<host::File> file;
  uint32_t rc = host::fileSystem().open(
      path, host::kOpenWrite | host::kOpenCreate | host::kOpenAppend | host::kOpenNoFollow, 0600,
      &file);
  if (rc != 0) return false;
  file->close();
  return true;
}

// Ends a failed session: either pipe may be null, and both are closed before the wait so the
// controller is not left hanging on them. Shutdown sets gStopping before it sets gWake, so the
// wait is either skipped or cut short.
void pause(host::PipeConnection* in, host::PipeConnection* out) {
  if (out != nullptr) out->close();
  if (in != nullptr) in->close();
  if (!gStopping.load() && gWake != nullptr) host::eventWait(gWake, gPauseMs.load());
}

// Logs the failure itself, so callers only decide whether to end the session.
uint32_t send(host::PipeConnection* out, const std::vector<uint8_t>& verb) {
  uint32_t rc = out->write(verb.data(), verb.size());
  if (rc != 0) logError(__LINE__, "NpWrite() failed, errno: %d \"%s\".\n", static_cast<int>(rc), errText(rc).c_str());
  return rc;
}

std::vector<uint8_t> signOnResp(uint8_t severity, const std::string& message) {
  qsDate now{};
  qsDateNow(&now);
  uint8_t date[kQsDateBytes];
  qsDateStore(&now, date);
  const char* platform = psGetPlatformName();
  return tlBuildSignOnResp(severity, platform ? platform : "Linux", message, date);
}

// Taking the lock means shutdown is either done with the old pointers or sees the new ones; it
// cannot call stop() on a connection that is already gone.
void setActive(host::PipeConnection* in, host::PipeConnection* out) {
  std::lock_guard<std::mutex> lock(gActiveMutex);
  gActiveIn = in;
  gActiveOut = out;
}

// The null base name selects the default one, so shutdownTraceListenThread must be given null as
// well to reach this listener.
unsigned listenerThread(void*) {
  pkTSD_SetDonotSignalSelf();
  listenForTraceNotification(nullptr, host::currentProcessId());
  return 0;
}

}  // namespace

int AppendText(std::string* text, const std::string& item) {
  TRACE(TR_UTIL, "bufLen=%lu, itemLen=%lu, maxLen=%lu\n", static_cast<unsigned long>(text->size()),
        static_cast<unsigned long>(item.size()), static_cast<unsigned long>(TL_MAX_RESPONSE_TEXT));
  if (item.empty()) return 0;
  // The extra 1 keeps room for a terminator, so the text reaches at most TL_MAX_RESPONSE_TEXT - 1
  // bytes. An item that does not fit is left out whole and the text stays as it was.
  if (text->size() + item.size() + 1 > TL_MAX_RESPONSE_TEXT) {
    logError(__LINE__, "Trace listener thread buffer overflow.\n");
    return RC_OUTPUT_TOO_LONG;
  }
  *text += item;
  return 0;
}

// The directions are the listener's: it reads from "In_" and writes to "Out_". With process id
// "4711" and no base name, the inbound pipe is TL_DEFAULT_BASE_NAME followed by "In_4711". On -1
// the output string is untouched.
int CreatePipeName(std::string* out, int outbound, const char* pidText, const char* baseName) {
  if (out == nullptr || pidText == nullptr || *pidText == '\0') return -1;
  *out = std::string(baseName != nullptr ? baseName : TL_DEFAULT_BASE_NAME) +
         (outbound ? "Out_" : "In_") + pidText;
  return 0;
}

void tlSetLogDirectory(const std::string& dir) {
  std::lock_guard<std::mutex> lock(gDirMutex);
  gLogDir = dir;
}
void tlSetNameLookup(tlNameLookup lookup) { gLookup.store(lookup); }
void tlSetDelaysForTest(uint32_t pauseMs, uint32_t lingerMs) {
  gPauseMs.store(pauseMs);
  gLingerMs.store(lingerMs);
}
bool tlListenerRunning() { return gRunning.load(); }

int processSignOn(const uint8_t* verb, size_t size, uint8_t* severity) {
  tlSignOn so;
  if (tlReadSignOn(verb, size, &so) != TL_OK) {
    raise(severity, 12);
    return RC_OPT_INVALID;
  }
  // The outer test saves decoding the date and dumping the map when the flag is off.
  if (TR_UTIL) {
    TRACE(TR_UTIL, "Verb is VB_ClientTraceSignOn.\n");
    TRACE(TR_UTIL, "requester charSet:      0x%02x\n", so.charSet);
    TRACE(TR_UTIL, "requester verb version: 0x%04x\n", so.verbVersion);
    qsDate d{};
    qsDateLoad(so.dateTime, &d);
    TRACE(TR_UTIL, "requester time:         %04u/%02u/%02u %02u:%02u:%02u\n", qsDateYear(&d),
          d.mon, d.day, d.hour, d.min, d.sec);
    TRACE(TR_UTIL, "requester type:         %s\n", so.requesterType.c_str());
    TRACE(TR_UTIL, "requester version:      %u.%u.%u.%u\n", so.ver, so.rel, so.lev, so.subLev);
    TRACE(TR_UTIL, "requester function map: ");
    trDumpData(so.funcMap, sizeof so.funcMap, 2);
  }
  // Read as a signed byte, 128 to 255 count as negative and become 0; 12 stays 12.
  if (static_cast<int8_t>(*severity) < 0) *severity = 0;
  return 0;
}

// The controller learns the outcome from severity and text. Of the return codes the listener acts
// only on RC_NO_MEMORY, which is why that code from append takes precedence over the error being
// reported.
int processEnableCmd(const uint8_t* verb, size_t size, std::string* text, uint8_t* severity) {
  std::vector<std::string> strings;
  if (tlReadFlagStrings(verb, size, &strings) != TL_OK || strings.empty()) {
    raise(severity, 12);
    TRACE(TR_UTIL, "flagsLen is 0, no trace options specified.\n");
    return append(text, rcText(RC_OPT_INVALID)) == RC_NO_MEMORY ? RC_NO_MEMORY : RC_OPT_INVALID;
  }
  for (const std::string& s : strings) TRACE(TR_UTIL, "flagString='%s'\n", s.c_str());
  tfFlags f;
  std::string failing;
  tlNameLookup lookup = gLookup.load();
  if (tlParseEnable(strings, lookup, &f, &failing) != 0) {
    raise(severity, 12);
    int rc = append(text, messageText(1107, failing.c_str()));
    return rc == RC_NO_MEMORY ? rc : RC_OPT_INVALID;
  }
  TRACE(TR_UTIL, "tfFlags.traceFileName='%s'\n", f.traceFileName.c_str());
  TRACE(TR_UTIL, "tfFlags.traceFlags   ='%s'\n", f.traceFlags.c_str());
  TRACE(TR_UTIL, "tfFlags.traceMax     =%lu\n", static_cast<unsigned long>(f.traceMax));
  TRACE(TR_UTIL, "tfFlags.traceSegSize =%lu\n", static_cast<unsigned long>(f.traceSegSize));
  TRACE(TR_UTIL, "Tracing is%srunning.\n", trIsOpen() ? " " : " not ");
  // The flag parser splits at white space only, so "API,TXN" has to become "API TXN" first.
  tlCommasToBlanks(&f.traceFlags);
  if (!trIsOpen()) {
    // Both limits are set before trOpen, so they are in place when the file is opened. They are
    // set even if the request named none, so the values in f replace earlier ones.
    trSetSegSize(f.traceSegSize);
    trSetMax(f.traceMax);
    if (f.hasFile) {
      std::string path;
      if (!confinedTracePath(f.traceFileName, &path)) {
        raise(severity, 12);
        int rc = append(text, messageText(1107, f.traceFileName.c_str()));
        return rc == RC_NO_MEMORY ? rc : RC_OPT_INVALID;
      }
      int rc = openableWithoutLink(path) ? trOpen(path.c_str(), 1) : RC_TRACE_OPEN;
      if (rc != 0) {
        raise(severity, 12);
        append(text, rcText(RC_TRACE_OPEN));
        return rc;
      }
    }
  } else if (f.hasFile || f.hasMax || f.hasSegSize) {
    raise(severity, 8);
    if (append(text, messageText(2804)) == RC_NO_MEMORY) return RC_NO_MEMORY;
  }
  // Flags named before an unknown one stay set although the reply reports severity 12. Not quiet,
  // so the bad name is also printed on standard output.
  if (f.hasFlags && trSetFlagString(f.traceFlags.c_str(), 0) != 0) {
    raise(severity, 12);
    int rc = append(text, messageText(1107, f.traceFlags.c_str()));
    return rc == RC_NO_MEMORY ? rc : RC_OPT_INVALID;
  }
  return 0;
}

// The unused parameters keep the signature in line with the other command handlers. After the
// reset, the next trSetFlags switches TIMESTAMP and PREFIX on again.
int processDisableCmd(const uint8_t*, size_t, std::string*, uint8_t*) {
  trReset(1);
  return 0;
}

int processQueryCmd(const uint8_t* verb, size_t size, std::string* text, uint8_t* severity) {
  std::vector<std::string> strings;
  // Unreadable strings count as none given, which leaves the mode at 'g', traced as "-ALL".
  if (tlReadFlagStrings(verb, size, &strings) != TL_OK) strings.clear();
  int mode = 'g';
  std::string failing;
  if (tlParseQueryMode(strings, &mode, &failing) != 0) {
    raise(severity, 12);
    int rc = append(text, messageText(1107, failing.c_str()));
    return rc == RC_NO_MEMORY ? rc : RC_OPT_INVALID;
  }
  TRACE(TR_UTIL, "Using flag %s.\n",
        mode == 'e' ? "-ON" : mode == 'f' ? "-OFF" : mode == 'b' ? "-BASIC" : "-ALL");
  // Zero-filled, so the append below finds a terminator even if trStatus writes nothing.
  std::vector<char> status(TL_MAX_RESPONSE_TEXT, '\0');
  int rc = trStatus(mode, status.data(), status.size());
  TRACE(TR_UTIL, "trStatus() returned %d.\n", rc);
  *text += status.data();
  return 0;
}

int listenForTraceNotification(const char* baseName, uint32_t pid) {
  std::string pidText = std::to_string(pid);
  std::string nameIn, nameOut;
  CreatePipeName(&nameIn, 0, pidText.c_str(), baseName);
  CreatePipeName(&nameOut, 1, pidText.c_str(), baseName);
  TRACE(TR_UTIL, "pipeNameIn = '%s'\n", nameIn.c_str());
  TRACE(TR_UTIL, "pipeNameOut = '%s'\n", nameOut.c_str());
  // Stored before gRunning, so whoever sees the listener running also finds its thread id.
  gListenerTid.store(host::currentThreadId());
  host::PipeServer server;
  int rc = 0;
  bool shutdown = false;
  uint32_t created = server.create(nameIn);
  {
    std::lock_guard<std::mutex> lock(gActiveMutex);
    gServer = created == 0 ? &server : nullptr;
  }
  // Must come before the signal: the starting thread reads gRunning as soon as it wakes to learn
  // whether the pipe was made.
  gRunning.store(created == 0);
  pkSignalCondition(&gStartCond);  // also when the pipe could not be made
  if (created != 0) {
    logError(__LINE__, "NpInitInbound() failed, errno: %d \"%s\".\n", static_cast<int>(created),
             errText(created).c_str());
    rc = static_cast<int>(created);
  }
  std::vector<uint8_t> buf;
  while (created == 0 && !gStopping.load()) {
    host::PipeConnection in, out;
    // Each end is published for shutdown to cut short once it is
    // connected (never while it is being made), and withdrawn under the
    // lock before the two go out of scope. Shutdown sets the stop flag
    // before it looks, so an end published later sees the flag.
    struct Withdraw {
      // Declared after in and out, so it is destroyed before them on each way out of the loop
      // body, continue and break included.
      ~Withdraw() { setActive(nullptr, nullptr); }
    } withdraw;
    uint32_t acc = server.accept(&in);
    if (acc == 0) {
      setActive(&in, nullptr);
      if (gStopping.load()) break;
    }
    // A failed accept ends the listener for good, unlike the session errors below, which pause and
    // try again. During shutdown the failure is expected and not logged.
    if (acc != 0) {
      if (!gStopping.load())
        logError(__LINE__, "NpAcceptInbound() failed, errno: %d \"%s\".\n", static_cast<int>(acc),
                 errText(acc).c_str());
      rc = static_cast<int>(acc);
      break;
    }
    uint8_t severity = 0;
    std::string text;
    tlHeader h;
    int got = getVerb(&in, &buf, &h, kVerbTimeoutMs);
    if (got != 0) {
      // A length error (-1) has already been logged by getVerb; only read errors get this second
      // line.
      if (got > 0)
        logError(__LINE__, "getVerb() returned %d. Pipes will be closed, then reopened in %lu seconds.\n",
                 got, static_cast<unsigned long>(kPauseSeconds));
      pause(&in, nullptr);
      continue;
    }
    // Tested before the outbound pipe is opened, because shutdownTraceListenThread connects to the
    // inbound pipe only and offers no pipe for an answer.
    if (h.code == ClientTraceShutdown) {
      shutdown = true;
      break;
    }
    // The listener is the client on this pipe: the controller has to create it before it sends its
    // first verb.
    uint32_t c = out.connect(nameOut);
    if (c == 0) {
      setActive(&in, &out);
      if (gStopping.load()) break;
    }
    if (c != 0) {
      logError(__LINE__, "errno %d \"%s\" creating outbound pipe. Inbound pipe will be closed, then "
                         "reopened in %lu seconds.\n", static_cast<int>(c), errText(c).c_str(),
               static_cast<unsigned long>(kPauseSeconds));
      pause(&in, nullptr);
      continue;
    }
    if (h.code != ClientTraceSignOn) {
      char line[200];
      std::snprintf(line, sizeof line,
                    "Trace listener thread expected ClientTraceSignOn verb, but instead received "
                    "verb %#08x.\n", h.code);
      logError(__LINE__, "%s", line);
      append(&text, rcText(RC_PROTOCOL_VIOLATION));
      send(&out, signOnResp(12, text));
      pause(&in, &out);
      continue;
    }
    // The return code is not needed, as a bad sign-on raises the severity that goes into the
    // reply.
    processSignOn(buf.data(), buf.size(), &severity);
    if (send(&out, signOnResp(severity, "")) != 0) {
      pause(&in, &out);
      continue;
    }
    got = getVerb(&in, &buf, &h, kVerbTimeoutMs);
    if (got != 0) {
      pause(&in, &out);
      continue;
    }
    int handled = 0;
    switch (h.code) {
      case ClientTraceEnableCmd:
        TRACE(TR_UTIL, "Verb is ClientTraceEnableCmd.\n");
        handled = processEnableCmd(buf.data(), buf.size(), &text, &severity);
        break;
      case ClientTraceDisableCmd:
        TRACE(TR_UTIL, "Verb is ClientTraceDisableCmd.\n");
        handled = processDisableCmd(buf.data(), buf.size(), &text, &severity);
        break;
      case ClientTraceQueryCmd:
        TRACE(TR_UTIL, "Verb is ClientTraceQueryCmd.\n");
        handled = processQueryCmd(buf.data(), buf.size(), &text, &severity);
        break;
      // An unknown verb still gets a reply, with severity 12 and an empty text, so the controller
      // does not wait in vain.
      default:
        raise(&severity, 12);
        TRACE(TR_UTIL, "Verb is unknown.\n");
        logError(__LINE__, "Invalid verb = %#08x received.\n", h.code);
        break;
    }
    uint32_t sent = send(&out, tlBuildCmdResp(severity, text));
    // Checked after the send, so the controller is sent a reply even when the handler ran out of
    // memory. The session then ends with a pause instead of the linger.
    if (handled == RC_NO_MEMORY || sent != 0) {
      pause(&in, &out);
      continue;
    }
    // Give the controller time to read before the pipes close: until it
    // closes its end, at most the linger time.
    if (!gStopping.load()) {
      uint8_t byte;
      size_t got = 0;
      // The result does not matter: data, an error, the controller closing its end and the timeout
      // all mean the pipes can close.
      in.read(&byte, 1, &got, gLingerMs.load());
    }
    out.close();
    in.close();
  }
  setActive(nullptr, nullptr);
  {
    // Withdrawn under the lock before the server is closed, so shutdown cannot stop a server that
    // is going away.
    std::lock_guard<std::mutex> lock(gActiveMutex);
    gServer = nullptr;
  }
  server.close();
  // Comes before the signal below, because the waiting shutdown tests gRunning and not the signal
  // itself.
  gRunning.store(false);
  (void)shutdown;
  TRACE(TR_UTIL, "Exiting listenForTraceNotification(), rc = %d.\n", rc);
  if (gShutdownCondReady) pkSignalCondition(&gShutdownCond);
  return rc;
}

// Answers 1 only when this call started a listener that has its inbound pipe. A null manager, a
// listener already running and each failure give 0.
int psListenForTraceNotification(thrdMgr* manager) {
  if (manager == nullptr || gRunning.load()) return 0;
  if (int rc = pkInitCondition(&gStartCond); rc != 0) {
    logError(__LINE__, "pkInitCb() for wait cb failed, rc = %d.\n", rc);
    return 0;
  }
  if (gWake == nullptr) {
    int err = 0;
    gWake = host::eventCreate(&err);
  }
  // Cleared before the thread is created; left over from an earlier shutdown, it would end the new
  // listener before its first accept.
  gStopping.store(false);
  if (!gShutdownCondReady) gShutdownCondReady = pkInitCondition(&gShutdownCond) == 0;
  int started = 0;
  if (int rc = pkAcquireMutexNoCount(gStartCond.mutex); rc != 0) {
    TRACE(TR_UTIL, "Unable to acquire qeltraceWaitCb mutex, rc = %d.\nlistenForTraceNotification "
                   "thread cannot start.\n", rc);
  } else {
    // Reset before the thread exists, so the new thread's signal cannot be wiped out.
    gStartCond.signalled = 0;
    int rc2 = manager->create(manager, listenerThread, nullptr, 0, u"psListenForTraceNotification", 0);
    if (rc2 != 0) {
      TRACE(TR_UTIL, "listenForTraceNotification thread did not start, rc = %d.\n", rc2);
    } else {
      // The signal comes on failure as well, so waking up proves nothing; gRunning tells whether
      // the pipe was made.
      pkWaitCondition(&gStartCond);
      started = gRunning.load() ? 1 : 0;
    }
    pkReleaseMutexNoCount(gStartCond.mutex);
  }
  // This condition serves one start only: the listener signals it once, before its loop, and the
  // next start initializes it again.
  pkDestroyCondition(&gStartCond);
  return started;
}

int shutdownTraceListenThread(const char* baseName, int reportThroughLog) {
  TRACE(TR_UTIL, "Entering shutdownTraceListenThread().\n");
  // A listener that ended by itself has gRunning false but still a thread id, and must go through
  // the wait and cleanup below. A second shutdown finds both cleared and returns 0.
  if (!gRunning.load() && gListenerTid.load() == 0) return 0;
  std::string pidText = std::to_string(host::currentProcessId());
  std::string nameIn;
  CreatePipeName(&nameIn, 0, pidText.c_str(), baseName);
  bool ok = false;
  if (gShutdownCondReady && pkAcquireMutexNoCount(gShutdownCond.mutex) == 0) {
    gShutdownCond.signalled = 0;
    // Set before the pointers are looked at under the lock: a pipe published after that look is
    // caught by the listener's own test of this flag.
    gStopping.store(true);
    host::PipeConnection pipe;
    uint32_t rc = pipe.connect(nameIn);
    // The temporary verb lives until the end of the full statement, so its data stays valid during
    // the write.
    if (rc == 0) rc = pipe.write(tlBuildShutdown().data(), TL_SHUTDOWN_LEN);
    // Not fatal: the failure is reported as message 1235, and the stop calls below end the
    // listener without the verb.
    if (rc != 0) {
      logError(__LINE__, "NpOpen() failed, errno: %d \"%s\".\n", static_cast<int>(rc), errText(rc).c_str());
      if (reportThroughLog) GlobalrC::instance()->set(1235);
      else nlprintf(1235);
    }
    // Whatever the listener waits on is cut short.
    {
      std::lock_guard<std::mutex> lock(gActiveMutex);
      if (gActiveIn != nullptr) gActiveIn->stop();
      if (gActiveOut != nullptr) gActiveOut->stop();
      if (gServer != nullptr) gServer->stop();
    }
    if (gWake != nullptr) host::eventSet(gWake);
    // The timed wait returns now and then even without a signal, so the loop tests gRunning again
    // and does not hang on a signal it missed.
    if (gRunning.load() || gListenerTid.load() != 0) {
      while (gRunning.load()) pkTimedWaitCondition(&gShutdownCond, 100);
    }
    pkReleaseMutexNoCount(gShutdownCond.mutex);
    pipe.close();
    ok = true;
  }
  // The thread's own records are released once its thread-specific slot is
  // free; wait (bounded) for that, so the thread manager may go next.
  uint32_t tid = gListenerTid.exchange(0);
  // Gives up after 5000 rounds, so a slot that is never freed delays shutdown but cannot block it.
  for (int i = 0; tid != 0 && i < 5000 && pkTSD_SlotOf(tid) >= 0; ++i) psThreadDelay(1);
  // Destroyed only once the listener has stopped; clearing the ready flag makes the next start
  // initialize it anew.
  if (ok && !gRunning.load()) {
    pkDestroyCondition(&gShutdownCond);
    gShutdownCondReady = false;
  }
  TRACE(TR_UTIL, "Exiting shutdownTraceListenThread() %s.\n", ok ? "successfully" : "with failure");
  return ok ? 1 : 0;
}
