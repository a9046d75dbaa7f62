// Session checks, reopening and the proxy node.
#include "session/signon/sc_check.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/nls/msg_numbers.h"
#include "common/nls/nl_message.h"
#include "common/trace/trace.h"
#include "common/util/global_rc.h"
#include "common/util/rc.h"
#include "common/util/timers.h"
#include "host/clock.h"
#include "options/ie_list.h"
#include "options/opt_server_set.h"
#include "options/opt_shadow.h"
#include "options/opt_struct.h"
#include "session/verbs/cu_auth_rules.h"
#include "session/core/func_map.h"
#include "session/signon/sc_signon.h"
#include "session/core/sess.h"
#include "session/signon/sess_login.h"
#include "session/verbs/cu_event_log.h"
#include "session/core/session_services.h"

namespace {

// Keeps a session usable. It signs a dead one on again, restores the proxy for the as-node, and
// retries at intervals when the server cannot be reached. checkSession does one attempt and then
// runs AsNodeCheck; CheckSession2 repeats checkSession, while scReopenSession repeats OpenSess and
// begins the proxy itself. CheckAndSwitchSession moves a direct session back to the LAN-free path,
// and fallBackToDirect goes the other way. State passes between them in proxyActive,
// asNodeCheckPending, sessMode and lanFreeFailedLogged. Negative codes lead to a retry or another
// path, while positive ones end the work and go to the caller.
constexpr int kClientViewNimbra = 1;
constexpr int kDurationForever = 9999;
constexpr int kCommMethodLanFree = 5;

bool hasAsNode(Sess* s) { return s->asNode[0] != 0; }

// For trace text: each unit of 0x80 or above becomes one '?', and a null pointer gives an empty
// string.
std::string mb(const qsChar* w) {
  std::string out;
  for (; w != nullptr && *w != 0; ++w) out.push_back(*w < 0x80 ? static_cast<char>(*w) : '?');
  return out;
}

void traceProxySuccess(Sess* s) {
  TRACE(TR_PROXY, "Proxy success:\nProxyState:    %s \nNode:     %s \nFromNode: %s \nAsNode:   %s\n",
        s->proxyActive ? "yes" : "no", mb(s->nodeNamePtr).c_str(), mb(s->fromNode).c_str(),
        mb(s->asNode).c_str());
}

void proxyNotice(Sess* s, const qsChar* name, int rc) {
  sessLoginRequest r{};
  // Copies at most LOGIN_NAME_CHARS - 1 characters. The zeroed request supplies the terminator, so
  // a longer name is cut, not left open.
  for (size_t i = 0; name != nullptr && name[i] != 0 && i + 1 < LOGIN_NAME_CHARS; ++i) r.nodeName[i] = name[i];
  r.rc = rc;
  sessLogin(s, LOGIN_PROXY_NOTICE, &r);
}

// Begins the proxy for the as-node: 0 with proxyActive set, else the code.
int beginProxy(Sess* s, const char* beginFail, const char* respFail) {
  int rc = cuProxyNodeBegin(s, s->asNode);
  if (rc != RC_OK) {
    TRACE(TR_PROXY, beginFail, rc);
    return rc;
  }
  rc = cuProxyNodeOpResp(s);
  if (rc != RC_OK) {
    TRACE(TR_PROXY, respFail, rc);
    return rc;
  }
  // Set after both the begin and its response succeeded. A failure leaves the flag as it was, so
  // callers come here with the old proxy ended or its flag cleared.
  s->proxyActive = 1;
  traceProxySuccess(s);
  return RC_OK;
}

// A message shown to the user (the console of a command-line client, the
// GUI's message output), without a copy in the logs.
void show(unsigned msgNum, ...) {
  if (nlsGetOutputMode() == NLS_OUTPUT_QUIET) return;
  va_list ap;
  va_start(ap, msgNum);
  int severity = 0;
  char* text = nlvMessage(msgNum, nullptr, ap, &severity);
  va_end(ap);
  if (text == nullptr) return;
  nlsOutput(severity, text);
  nlFree(text);
}

// What the user is told while a lost server is tried again: that it is,
// once at the start, then each minute how long it has been; the outcome at
// the end. Nobody may watch a scheduled run, so the error log has the
// start and the outcome too (logged by the loops).
class ReopenNotices {
 public:
  explicit ReopenNotices(int durationMinutes) : duration_(durationMinutes), startMs_(host::steadyMs()) {
    show(MSG_REOPEN_START);
  }
  void tick() {
    const uint64_t minutes = (host::steadyMs() - startMs_) / 60000;
    // Whole minutes are compared, so 59,999 ms tells nothing and 125,000 ms gives 2. When a
    // sign-on attempt blocks for several minutes, the next tick shows one notice with the latest
    // count, not one for each minute missed.
    if (minutes <= told_) return;
    told_ = minutes;
    if (duration_ == kDurationForever)
      show(MSG_REOPEN_STILL_NO_LIMIT, static_cast<int>(minutes));
    else
      show(MSG_REOPEN_STILL, static_cast<int>(minutes), duration_);
  }
  void end(bool reconnected) { show(reconnected ? MSG_REOPEN_DONE : MSG_REOPEN_GAVE_UP); }

 private:
  int duration_;
  uint64_t startMs_;
  uint64_t told_ = 0;
};

// The waiting of one interval: the callback once a second with the time
// left. 140 to go on, else the callback's answer.
int waitInterval(Sess* s, sessProgressFn progress, void* word, int seconds, ReopenNotices* notices) {
  for (int left = seconds; left > 0; --left) {
    if (progress != nullptr) {
      char text[32];
      // With 3725 seconds left this gives 01:02:05. The text is digits and colons, so the plain
      // cast below is enough to widen it.
      std::snprintf(text, sizeof text, "%02d:%02d:%02d", left / 3600, (left / 60) % 60, left % 60);
      qsChar wide[32];
      size_t i = 0;
      for (; text[i] != 0; ++i) wide[i] = static_cast<qsChar>(text[i]);
      wide[i] = 0;
      const int rc = progress(s, REOPEN_PHASE_WAITING, word, wide);
      // An answer other than go-on ends the wait before the next sleep, so a cancel takes effect
      // within about a second.
      if (rc != RC_GO_ON) return rc;
    }
    host::sleepMs(1000);
    notices->tick();
  }
  return RC_GO_ON;
}

int callback(Sess* s, sessProgressFn progress, void* word, int phase) {
  return progress != nullptr ? progress(s, phase, word, u"") : RC_GO_ON;
}

// After a successful sign-on: when the server ended the session instead
// (result code 19), phase 3, the session closed and true.
bool serverEnded(Sess* s, sessProgressFn progress, void* word) {
  if (!s->resultCode19) return false;
  // Cleared before the close, so that the next sign-on is not judged by this one's result.
  s->resultCode19 = 0;
  callback(s, progress, word, REOPEN_PHASE_ENDED);
  scCloseSession(s);
  return true;
}

// A LAN-free session that cannot reach its agent goes on directly.
void fallBackToDirect(Sess* s) {
  // Close and terminate run while the session still carries its LAN-free mode and method; the
  // direct values are set afterwards. The caller must then sign on or initialise the session
  // again.
  scCloseSession(s);
  sessTerminate(s);
  s->sessMode = SESS_MODE_DIRECT;
  s->commMethod = s->options != nullptr ? static_cast<uint16_t>(s->options->v.commmethod) : 1;
}

}  // namespace

int AsNodeCheck(Sess* s) {
  TRACE(TR_ENTER, "---------> Entering AsNodeCheck()\n");
  // Work is done when a change of as-node is pending, so calling this on each session check costs
  // little. A backup set session leaves the flag as it is.
  if (s->asNodeCheckPending != 1 || s->sessMode == SESS_MODE_BACKUPSET) {
    TRACE(TR_ENTER, "---------> Exiting AsNodeCheck()\n");
    return RC_OK;
  }
  int rc = RC_OK;
  if (!sessTestFuncMap(s, FUNC_PROXY_NODE)) {
    rc = sessReportDownlevel(s, s->downlevelKind, FUNC_PROXY_NODE);
    proxyNotice(s, s->nodeNamePtr, rc);
  } else if (s->options != nullptr && s->options->v.clusternode) {
    rc = RC_PROXY_CLUSTERNODE;
  } else {
    // A running proxy is ended before another begins: going from A to B ends A, then begins B.
    // With an empty as-node, just the end happens and the session goes on as its own node.
    if (s->proxyActive == 1) {
      rc = cuProxyNodeEnd(s);
      if (rc == RC_OK) {
        TRACE(TR_PROXY, "AsNodeCheck: Ended proxy session as: %s. returning to node %s\n",
              mb(s->asNode).c_str(), mb(s->nodeNamePtr).c_str());
        // The return to the own node is announced only when no other as-node follows, since the
        // begin below sends its own notice. Child sessions stay silent.
        if (!s->childSession && !hasAsNode(s)) proxyNotice(s, s->nodeNamePtr, 0);
        if (s->asNodeOptions != nullptr) {
          ouResetOptions(s->options, s->asNodeOptions);
          ouDeleteShadowOpts(&s->asNodeOptions);
        }
        s->proxyActive = 0;
        sessSetString(s, sessAttrId::fromNode, s->nodeNamePtr);
        rc = cuProxyNodeOpResp(s);
      } else {
        TRACE(TR_PROXY, "ProxyNodeEnd returned %d.\n", rc);
      }
    }
    if (rc == RC_OK && hasAsNode(s)) {
      rc = beginProxy(s, "ProxyBegin failed.  Returned %d.\n", "ProxyResponse failed.  Returned %d.\n");
      if (rc == RC_OK) {
        if (!s->childSession) proxyNotice(s, s->asNode, 0);
        // The copy is taken when none is held. After a lost session the proxy begins again without
        // an end, and the first copy must survive that, because it is what the options are reset
        // from when the proxy ends.
        if (s->asNodeOptions == nullptr && s->options != nullptr) ouCloneOptions(s->options, &s->asNodeOptions);
      }
    }
  }
  // Cleared on failure too. The session is closed and terminated below, and the proxy is not tried
  // again until something sets the flag anew.
  s->asNodeCheckPending = 0;
  if (rc != RC_OK) {
    scCloseSession(s);
    sessTerminate(s);
    trNlLogPrintf(__FILE__, __LINE__, TR_PROXY, MSG_PROXY_FAILED, s->nodeNamePtr, s->asNode);
    TRACE(TR_PROXY, "asnode check failure, returning %d.\n", rc);
  }
  TRACE(TR_ENTER, "---------> Exiting AsNodeCheck()\n");
  return rc;
}

int checkSession(Sess* s, int requery) {
  if (!scIsSessionAlive(s)) {
    const bool proxyWas = s->proxyActive != 0;
    // The proxy went with the lost session. Left set, the flag would make AsNodeCheck end a proxy
    // that the new session never began.
    s->proxyActive = 0;
    int rc = scSignOnWithPrompt(s);
    // Only a negative code sends a LAN-free session to the direct path; a positive one is returned
    // with the mode unchanged.
    if (rc < 0 && s->sessMode == SESS_MODE_LANFREE) {
      trNlLogPrintf(__FILE__, __LINE__, TR_SESSION, MSG_LANFREE_FAILED);
      GlobalrC::instance()->set(MSG_LANFREE_FAILED);
      fallBackToDirect(s);
      rc = scSignOnWithPrompt(s);
      if (rc == RC_OK && !s->lanFreeFailedLogged) {
        cuLogEvent(8, s, MSG_EVENT_LANFREE_FAILED);
        s->lanFreeFailedLogged = 1;
      }
    }
    if (rc != RC_OK) {
      // Needed on failure as well: proxyActive is already 0, so the next call could not tell that
      // a proxy has to be restored.
      if (proxyWas) s->asNodeCheckPending = 1;
      return rc;
    }
    if (proxyWas) s->asNodeCheckPending = 1;
  }
  int rc = AsNodeCheck(s);
  if (rc != RC_OK) return rc;
  if (s->options != nullptr && s->options->v.clientview == kClientViewNimbra &&
      !funcMapTest(s->serverFuncMap, FUNC_NIMBRA_SERVER) && !funcMapTest(s->serverFuncMap, FUNC_NIMBRA_UPGRADED)) {
    trNlLogPrintf(__FILE__, __LINE__, TR_SESSION, MSG_NIMBRA_SERVER);
  }
  if (s->options != nullptr && s->options->v.localbackupset) return RC_OK;
  if (requery == 1 && sessTestFuncMap(s, FUNC_ENHANCED_SIGNON) && s->sessType <= 5) {
    if (ieListSet* set = mxGetIEListSet(s->options)) {
      // Entries that came from the server are removed before the query, so that the fresh answer
      // replaces them instead of adding to them.
      mxRemoveIEEntries(set, OPT_SRC_SERVER | OPT_SRC_SERVER_FORCED, -1);
    }
    rc = optSenQuery(s);
    // No match means the server has no options for this client, which counts as success. Another
    // error closes the session.
    if (rc == RC_NOT_FOUND) {
      TRACE(TR_SESSION, "checkSession(): optSendQuery(): RC_ABORT_NO_MATCH\n");
      rc = RC_OK;
    } else if (rc != RC_OK) {
      TRACE(TR_SESSION, "checkSession(): optSendQuery(): reasoncode = %d \n", rc);
      scCloseSession(s);
      return rc;
    }
  }
  if (TR_ON(TR_CONFIG)) sessDumpOptionsOnce(s, s->options);
  if (requery == 1 && s->sessMode != SESS_MODE_BACKUPSET && s->policySet != nullptr) {
    rc = psQueryPolicySet(s->policySet, s, s->fromNode);
    if (rc != RC_OK) scCloseSession(s);
  }
  return rc;
}

int CheckSession2(Sess* s, void*, sessProgressFn progress, void* word) {
  TRACE(TR_SESSION, "CheckSession2(): ENTERING...\n");
  int rc = checkSession(s, 0);
  // Positive codes go back at once along with success; only a negative code starts the retries.
  if (rc >= 0) {
    TRACE(TR_SESSION, "CheckSession2(): EXITING with RC: <%d>\n", rc);
    return rc;
  }
  TRACE(TR_SESSION, "CheckSession2(): rc: <%d>\n", rc);
  const int duration = s->options != nullptr ? s->options->v.commrestartduration : 0;
  const int interval = s->options != nullptr ? s->options->v.commrestartinterval : 15;
  if (duration == 0) {
    TRACE(TR_SESSION, "CheckSession2(): COMMRESTART: <%d> IsPersistent: <%d>\n", duration, 0);
    return RC_SESS_REOPEN_FAILED;
  }
  int cb = callback(s, progress, word, REOPEN_PHASE_START);
  if (cb != RC_GO_ON) return cb;
  trNlLogPrintf(__FILE__, __LINE__, TR_SESSION, MSG_REOPEN_START);
  ReopenNotices notices(duration);
  qsDurationTimer* overall = qsDurationTimerCreate();
  if (overall != nullptr) qsDurationTimerStart(overall, duration * 60.0);
  for (;;) {
    // The wait comes before the attempt, and the limit is tested after a failed attempt, so at
    // least one is made and the limit can be overrun. With a duration of 1 minute and an interval
    // of 45 seconds, attempts fall at about 45 and 90 seconds, and the second is the last.
    cb = waitInterval(s, progress, word, interval, &notices);
    if (cb != RC_GO_ON) {
      qsDurationTimerDelete(overall);
      // A cancel returns the callback's own code, without the outcome phase, log entry or notice.
      return cb;
    }
    rc = checkSession(s, 0);
    notices.tick();
    TRACE(TR_SESSION, "Returning from CheckSession() rc:<%d>\n", rc);
    if (rc == RC_OK && serverEnded(s, progress, word)) {
      rc = RC_SERVER_ENDED;
      break;
    }
    if (rc == RC_OK) {
      ++s->reopenCount;
      break;
    }
    if (rc >= 0) break;
    // Without a timer a limited duration cannot be measured, so the loop gives up after this
    // attempt. The unlimited duration never looks at the timer.
    if (duration != kDurationForever && (overall == nullptr || qsDurationTimerRemaining(overall) <= 0)) break;
  }
  qsDurationTimerDelete(overall);
  callback(s, progress, word, rc == RC_OK ? REOPEN_PHASE_RECONNECTED : REOPEN_PHASE_GAVE_UP);
  trNlLogPrintf(__FILE__, __LINE__, TR_SESSION, rc == RC_OK ? MSG_REOPEN_DONE : MSG_REOPEN_GAVE_UP);
  notices.end(rc == RC_OK);
  if (rc < 0 || rc == RC_SESS_REOPEN_FAILED) rc = RC_SESS_REOPEN_FAILED;
  TRACE(TR_SESSION, "CheckSession2(): EXITING with RC: <%d>\n", rc);
  return rc;
}

int scReopenSession(Sess* s, sessProgressFn progress, void* word) {
  const int duration = s->options != nullptr ? s->options->v.commrestartduration : 0;
  const int interval = s->options != nullptr ? s->options->v.commrestartinterval : 15;
  if (duration == 0) return RC_SESS_REOPEN_FAILED;
  int cb = callback(s, progress, word, REOPEN_PHASE_START);
  if (cb != RC_GO_ON) return cb;
  trNlLogPrintf(__FILE__, __LINE__, TR_SESSION, MSG_REOPEN_START);
  ReopenNotices notices(duration);
  qsDurationTimer* overall = qsDurationTimerCreate();
  if (overall != nullptr) qsDurationTimerStart(overall, duration * 60.0);
  // Remembered because the new session starts without a proxy; it is begun again once OpenSess
  // succeeds.
  const bool proxyWas = s->proxyActive != 0;
  s->proxyActive = 0;
  int rc = -1;
  bool cancelled = false;
  for (;;) {
    cb = waitInterval(s, progress, word, interval, &notices);
    if (cb != RC_GO_ON) {
      rc = cb;
      cancelled = true;
      break;
    }
    // An earlier attempt may have left the session partly open; it is closed before being opened
    // again.
    if (s->state != sInit) scCloseSession(s);
    rc = OpenSess(s);
    notices.tick();
    if (rc == RC_OK && serverEnded(s, progress, word)) {
      rc = RC_SERVER_ENDED;
      break;
    }
    if (rc == RC_OK) {
      if (proxyWas) {
        rc = beginProxy(s, "Reopen failed, ProxyNodeBegin returned %d.\n",
                        "Reopen failed, ProxyNodeResponse returned %d.\n");
      }
      // Runs after the proxy is back, and its result becomes the outcome of the reopening. A
      // failure here or in the proxy ends the loop without another attempt.
      if (rc == RC_OK && s->sessType == 5 && s->reconnectHook != nullptr) rc = s->reconnectHook(s);
      ++s->reopenCount;
      break;
    }
    if (rc >= 0) break;
    if (duration != kDurationForever && (overall == nullptr || qsDurationTimerRemaining(overall) <= 0)) {
      // When the time is up, a LAN-free session gets the full duration once more on the direct
      // path: with 60 minutes, about 120 in all. The mode is direct from then on, so the next
      // expiry ends the loop.
      if (s->sessMode == SESS_MODE_LANFREE) {
        TRACE(TR_SESSION, "Error connecting through VS; Trying direct connection.\n");
        fallBackToDirect(s);
        const optStruct* o = s->options;
        sessFillSCBstartUp(s, o->v.tcpserveraddress, o->v.tcpport, o->v.nodename,
                           static_cast<uint16_t>(o->v.commmethod), o->v.largecommbuffers,
                           o->v.language, o->v.namedpipename);
        if (sessInit(s) == RC_OK) {
          qsDurationTimerStart(overall, duration * 60.0);
          continue;
        }
      }
      break;
    }
  }
  qsDurationTimerDelete(overall);
  if (!cancelled) {
    callback(s, progress, word, rc == RC_OK ? REOPEN_PHASE_RECONNECTED : REOPEN_PHASE_GAVE_UP);
    trNlLogPrintf(__FILE__, __LINE__, TR_SESSION, rc == RC_OK ? MSG_REOPEN_DONE : MSG_REOPEN_GAVE_UP);
    notices.end(rc == RC_OK);
  }
  return rc < 0 ? static_cast<int>(RC_SESS_REOPEN_FAILED) : rc;
}

int CheckAndSwitchSession(Sess* s, int requery, int force) {
  const bool lanFree = s->options != nullptr && s->options->v.enablelanfree;
  TRACE(TR_SESSION,
        "Entering CheckAndSwitchSession() for session %p: enableLANFree is %s, session mode is %d, "
        "forceCheckSession is %s, session is %s.\n",
        static_cast<void*>(s), lanFree ? "TRUE" : "FALSE", s->sessMode, force ? "TRUE" : "FALSE",
        s->childSession ? "child" : "parent");
  // Tried even without force, so each call on a parent session that had fallen back gives the
  // LAN-free path another chance.
  if (lanFree && s->sessMode == SESS_MODE_DIRECT && !s->childSession) {
    TRACE(TR_SESSION, "CheckAndSwitchSession(): Re-trying LAN-Free path\n");
    if (s->state == sSignedOn) scCloseSession(s);
    s->serverAffinityID = 0;
    sessTerminate(s);
    s->sessMode = SESS_MODE_LANFREE;
    s->commMethod = kCommMethodLanFree;
  } else {
    if (!force) return RC_OK;
    // Direct and child sessions need just the check. A forced LAN-free parent goes on below, where
    // a fallback or a recovery is also logged.
    if (s->sessMode != SESS_MODE_LANFREE || s->childSession) return checkSession(s, requery);
  }
  const int rc = checkSession(s, requery);
  if (rc != RC_OK) return rc;
  // checkSession may itself have fallen back to direct, so the mode after the call, not its return
  // code, tells which path was reached.
  if (s->sessMode != SESS_MODE_DIRECT) {
    if (s->lanFreeFailedLogged) {
      TRACE(TR_SESSION, "CheckAndSwitchSession(): Re-established LAN-Free connection\n");
      cuLogEvent(8, s, MSG_EVENT_LANFREE_BACK);
    }
    s->lanFreeFailedLogged = 0;
    return RC_OK;
  }
  TRACE(TR_SESSION, "CheckAndSwitchSession: LAN-Free path failed.\n");
  // checkSession may have logged this failure already; the flag keeps it to one event until
  // LAN-free works again. The result is still success, as the direct session is usable.
  if (!s->lanFreeFailedLogged) {
    cuLogEvent(8, s, MSG_EVENT_LANFREE_FAILED);
    s->lanFreeFailedLogged = 1;
  }
  return RC_OK;
}
