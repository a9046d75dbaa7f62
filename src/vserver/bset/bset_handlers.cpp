// The request handlers of the backup-set mode: the object-set queries and
// the no-query restore, answered from the set's stream of verbs.
#include <string>
#include <vector>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "host/utf.h"
#include "session/verbs/objset_media_format.h"
#include "trace/verb_codes.h"
#include "vserver/bset/bset_filter.h"
#include "vserver/bset/bset_locate.h"
#include "vserver/bset/bset_session_manager.h"
#include "vserver/media/pvr_session.h"
#include "vserver/vs_cu_fields.h"
#include "vserver/vs_session.h"

namespace {

constexpr uint8_t kDataTypeFile = 0;
// The highest protocol level of a set this reader takes.
constexpr uint8_t kBsetMaxProtocol = 6;
// A header's protocol bytes of a set whose names may be Unicode.
constexpr uint8_t kBsetUnicodeMinProtocol = 2, kBsetUnicodeNoProtocol = 255;

// Passed to TRACE as the format string itself, so it must not contain a percent sign.
const char kInvalidSet[] = "Error: Invalid backupset file or device name entered.\n";

std::string handlerText(const DString& d) { return host::toUtf8(std::u16string(d.wideStr())); }
std::u16string wideOf(const DString& d) { return std::u16string(d.wideStr()); }

// Used for tracing alone; no handler branches on the answer. The version must be nonzero and the
// protocol between 2 and 254: protocol 1 gives "No", 6 gives "Yes", and 255 gives "No" although it
// is above the minimum.
const char* unicodeReady(const vsBsObjectSetHeader& h) {
  return h.version != 0 && h.protocol != kBsetUnicodeNoProtocol && h.protocol >= kBsetUnicodeMinProtocol
             ? "Yes"
             : "No";
}

// The buffer object holds a verb buffer: the one it holds, or a fresh one
// (136 when none can be had).
int holdBuffer(DccVirtualServerSession* s) {
  // A buffer already held is kept, contents and all, so this can be called before each read or
  // reply. It matters after sendHeld, which leaves the session holding no buffer.
  if (vscu::heldVerb(s) != nullptr) return 0;
  return s->holdFreshBuffer();
}

// The next verb of the set into the buffer object's verb buffer.
int readNext(DccVirtualServerSession* s, DccPvrSession* media) {
  int rc = holdBuffer(s);
  if (rc != 0) return rc;
  DFccBuffer* held = s->getBufferObject();
  // The view lends the held buffer's storage to the media reader, so the verb lands where
  // vscu::heldVerb finds it and nothing is copied here. Only the length has to be carried back by
  // hand; the cursor is put at the start for the next parser.
  DFccBuffer view(0);
  view.data = held->data;
  view.capacity = static_cast<int>(VERB_BUFFER_LEN);
  view.reset();
  rc = media->readVerb(&view);
  held->length = view.length;
  held->cursor = held->data;
  // The storage belongs to the session's buffer object. Both pointers are cleared before the view
  // goes out of scope, so that two objects do not claim the same memory.
  view.data = view.cursor = nullptr;
  return rc;
}

// LocateObjectSet over the buffer object's verb buffer.
int locate(DccVirtualServerSession* s, DccPvrSession* media, const DString& node, uint8_t dataType) {
  // Same borrowing of the held buffer as in readNext. On success the matching ObjectSetInsNorm is
  // left in it, which is why the handlers parse vscu::heldVerb(s) straight after this call. The
  // length is copied back on failure too.
  int rc = holdBuffer(s);
  if (rc != 0) return rc;
  DFccBuffer* held = s->getBufferObject();
  DFccBuffer view(0);
  view.data = held->data;
  view.capacity = static_cast<int>(VERB_BUFFER_LEN);
  view.reset();
  rc = LocateObjectSet(&view, media, node, dataType);
  held->length = view.length;
  held->cursor = held->data;
  view.data = view.cursor = nullptr;
  return rc;
}

// The verb in the buffer object goes to the client as it is.
int sendHeld(DccVirtualServerSession* s) {
  uint8_t* v = vscu::heldVerb(s);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  // The session lets go of the verb before it is sent, so afterwards nothing is held and pointers
  // taken from heldVerb earlier must not be used again. The next readNext obtains a new buffer
  // through holdBuffer.
  vscu::release(s);
  return s->sessSendVerb(v);
}

vsBlock* filterList(DccVirtualServerSession* s) {
  return static_cast<vsBlock*>(s->sessGetPointer(vsAttr::blockList));
}

}  // namespace

// ---- The two endings --------------------------------------------------------

namespace {

// End A: EndTxn with the reason of rc, then a flush. The send's result.
int endTxn(DccVirtualServerCU& codec, DccVirtualServerSession* s, int rc) {
  // The handler's rc reaches the client as the reason in EndTxn and is not returned. A handler
  // that ends with this call therefore returns 0 when the failure was reported successfully. The
  // flush runs even after a failed send, and the send's error takes precedence over the flush's.
  int r = holdBuffer(s);
  if (r != 0) return r;
  r = codec.vscuSendEndTxnResp(s, BsetSessionManager::vsMapRcToReason(rc));
  const int f = s->sessFlush();
  return r != 0 ? r : f;
}

// End B: EndTxn, the client's answer to it, EndObjectNoQueryRestore with
// the same reason, a flush.
int endRestore(DccVirtualServerCU& codec, DccVirtualServerSession* s, int rc) {
  // The reason is worked out once because both closing verbs must carry the same one.
  const int reason = BsetSessionManager::vsMapRcToReason(rc);
  int r = holdBuffer(s);
  if (r != 0) return r;
  r = codec.vscuSendEndTxnResp(s, reason);
  // The flush has to come before the receive: the client cannot answer an EndTxn that is still
  // waiting in the send buffer, and both sides would wait for each other.
  if (r == 0) r = s->sessFlush();
  if (r != 0) return r;
  uint8_t* v = nullptr;
  r = s->sessRecvVerb(&v);
  if (r != 0) {
    TRACE(TR_VERBINFO, "Rc from sessRecv() = %d\n", r);
    s->returnSessionBuffer(v);
    return r;
  }
  // The received verb becomes the held one and the session's current-receive pointer is cleared,
  // so the buffer has a single owner. The verb's code and content are not examined: whatever
  // arrives without an error counts as the client's answer.
  s->holdVerb(v);
  s->clearCurRecvBufferP(v);
  r = codec.vscuSendEndObjectNoQueryResp(s, static_cast<uint8_t>(reason));
  const int f = s->sessFlush();
  return r != 0 ? r : f;
}

}  // namespace

// ---- Queries ----------------------------------------------------------------

int BsetSessionManager::DoObjectDescQuery(DccVirtualServerSession* s) {
  // Finds the set for the node and answers with the description taken from its header. Once the
  // request is parsed, failures to open the media or find the set are reported through endTxn, so
  // the client still gets its closing verb.
  DString node;
  uint8_t type = 0;
  int rc = codec_.vscuGetObjectDescQryRequest(s, &node, &type);
  if (rc != 0) return rc;
  DccPvrSession* media = nullptr;
  rc = vsOpenMedia(s, &media);
  if (rc != 0) return endTxn(codec_, s, rc);
  rc = locate(s, media, node, kDataTypeFile);
  if (rc != 0) {
    // The client is told first and the volume dismounted afterwards; the result of the reply is
    // kept in sent because it is what the caller gets, not the search error.
    const int sent = endTxn(codec_, s, rc);
    media->dismountVolume();
    TRACE(TR_VERBINFO, kInvalidSet);
    return sent;
  }
  // LocateObjectSet returns 0 just when it stops at an ObjectSetInsNorm, so this check guards the
  // parser below should that contract change.
  if (verbCode(vscu::heldVerb(s)) != VB_ObjectSetInsNorm) {
    const int sent = endTxn(codec_, s, RC_MEDIA_DEVICE_ERROR);
    media->dismountVolume();
    return sent;
  }
  vsBsObjectSetHeader header;
  rc = codec_.vscuGetObjectSetInsNorm(vscu::heldVerb(s), &header);
  if (rc == 0) rc = codec_.vscuSendObjectDescQryResp(s, header.descr);
  // endTxn would accept a buffer that is still held, so a fresh one is requested explicitly after
  // the answer. rc still carries the result of the parse or of the send and becomes the reason.
  // Without a buffer the handler leaves with no EndTxn sent.
  if (s->holdFreshBuffer() != 0) return RC_UNEXPECTED_VERB;
  return endTxn(codec_, s, rc);
}

// Works like the description query up to the located header, then lets the codec build the answer
// from the session alone. The located verb should therefore stay held until that call.
int BsetSessionManager::DoObjectSetQuery(DccVirtualServerSession* s) {
  DString node, owner, name, descr;
  uint8_t type = 0, dataType = 0, toc = 0;
  int rc = codec_.vscuGetObjectSetQueryRequest(s, &node, &owner, &name, &descr, &type, &dataType, &toc);
  if (rc != 0) return rc;
  DccPvrSession* media = nullptr;
  rc = vsOpenMedia(s, &media);
  if (rc != 0) return endTxn(codec_, s, rc);
  rc = locate(s, media, node, kDataTypeFile);
  // An unexpected verb is turned into "not found" here so that it takes the same exit as a failed
  // search: reply, dismount, trace.
  if (rc == 0 && verbCode(vscu::heldVerb(s)) != VB_ObjectSetInsNorm) rc = RC_BACKUPSET_NOT_FOUND;
  if (rc != 0) {
    const int sent = endTxn(codec_, s, rc);
    media->dismountVolume();
    TRACE(TR_VERBINFO, kInvalidSet);
    return sent;
  }
  const int sendRc = codec_.vscuSendObjectSetQueryResp(s);
  if (s->holdFreshBuffer() != 0) return RC_UNEXPECTED_VERB;
  const int sent = endTxn(codec_, s, sendRc);
  // A failed answer is both reported to the client as the reason and returned to the caller, ahead
  // of the result of EndTxn itself.
  return sendRc != 0 ? sendRc : sent;
}

// Streams the set's contents to the client: the verbs after the header are read one at a time,
// members are forwarded unchanged, and table-of-contents entries are rebuilt as responses. Reading
// runs on until the table's index, an error or the end of the media.
int BsetSessionManager::DoObjectSetContentsQuery(DccVirtualServerSession* s) {
  DString setNode, setOwner, name, node, owner, fs, hl, ll;
  uint8_t setType = 0, objType = 0;
  int rc = codec_.vscuGetObjectSetContentsQueryRequest(s, &setNode, &setOwner, &name, &setType, &node,
                                                       &owner, &objType, &fs, &hl, &ll);
  if (rc != 0) return rc;
  DccPvrSession* media = nullptr;
  rc = vsOpenMedia(s, &media);
  if (rc != 0) return endTxn(codec_, s, rc);
  rc = locate(s, media, node, kDataTypeFile);
  if (rc != 0) {
    const int sent = endTxn(codec_, s, rc);
    media->dismountVolume();
    TRACE(TR_VERBINFO, kInvalidSet);
    return sent;
  }
  vsBsObjectSetHeader header;
  rc = codec_.vscuGetObjectSetInsNorm(vscu::heldVerb(s), &header);
  if (rc == 0 && (TR_VERBINFO || TR_UNICODE)) {
    trPrintf(__FILE__, __LINE__, "DoObjectSetContentsQuery BackupSet: Received      = %s verb\n", "ObjectSetInsNorm");
    trPrintf(__FILE__, __LINE__, "DoObjectSetContentsQuery BackupSet: Version       = %u\n", unsigned{header.version});
    trPrintf(__FILE__, __LINE__, "DoObjectSetContentsQuery BackupSet: Unicode Ready = %s\n", unicodeReady(header));
  }
  while (rc == 0) {
    rc = readNext(s, media);
    if (rc != 0) break;
    // Points into the held buffer, so it is good just for this round: sendHeld gives the buffer
    // away, and the next readNext overwrites it or takes another.
    const uint8_t* v = vscu::heldVerb(s);
    const uint32_t code = verbCode(v);
    if (TR_VERBINFO)
      TRACE(TR_VERBINFO, "BackupSet: Received %s verb\n",
            host::toUtf8(std::u16string(DccVirtualServerCU::vscuVerbName(code))).c_str());
    if (code == VB_ObjectInsNorm) {
      vsBsObjectEntry e;
      // The parse result is held back on purpose. A member with names is forwarded first, and a
      // parse error then ends the loop; for an entry without names the result is dropped together
      // with the entry.
      const int prc = codec_.vscuGetObjectInsNorm(v, &e);
      if (e.objType != vsObjectInsNorm::typeWithoutNames) {
        rc = sendHeld(s);
        if (rc == 0) rc = prc;
      }
    } else if (code == VB_ObjectSetTOC) {
      vsBsTocEntry e;
      rc = codec_.vscuGetObjectSetTOC(v, &e);
      if (rc == 0 && e.objType != vsObjectInsNorm::typeWithoutNames) {
        rc = codec_.vscuSendObjectSetTOCResp(s, &e.fsName, &e.hl, &e.ll, e.utf8 != 0);
        TRACE(TR_VERBINFO, "BackupSet Member: %s%s%s\n", handlerText(e.fsName).c_str(), handlerText(e.hl).c_str(),
              handlerText(e.ll).c_str());
        TRACE(TR_VERBINFO, "FSCSType        : %u\n", unsigned{e.utf8});
        TRACE(TR_VERBINFO, "Sent To Client  : %s\n", "Yes");
      }
    } else if (code == VB_ObjectSetTOCIndex) {
      // RC_FINISHED serves as the loop's marker for a normal end. It is turned into 0 below, so
      // the client does not see it as a reason; the same happens if readNext itself returns it.
      rc = RC_FINISHED;
    }
  }
  if (rc == RC_FINISHED) rc = 0;
  // The last forwarded member may have left the session without a buffer, and EndTxn needs one.
  if (holdBuffer(s) != 0) return RC_UNEXPECTED_VERB;
  return endTxn(codec_, s, rc);
}

// Answers with the file spaces of a set that match the requested name. The request becomes one
// include pattern: for "C:" it is "C:\...\*". The pattern lives in the session's block list while
// the stream is read, and each way out after the list is stored frees it, except when no buffer
// can be had.
int BsetSessionManager::DoObjectSetFsQuery(DccVirtualServerSession* s) {
  DString node, fsName, setName;
  uint8_t volType = 0, dataType = 0, tagged = 0;
  int rc = codec_.vscuGetObjectSetFsQueryRequest(s, &node, &fsName, &setName, &volType, &dataType, &tagged);
  if (rc != 0) return rc;
  DccPvrSession* media = nullptr;
  rc = vsOpenMedia(s, &media);
  if (rc != 0) {
    TRACE(TR_PVR, "DoObjectSetFsQuery: Error initializing PVR.\n");
    return endTxn(codec_, s, rc);
  }
  // Every member below the file space, at any depth.
  const std::u16string pattern = bsetFullName(wideOf(fsName), u"\\...\\*", u"");
  // The items of an earlier request must go before the pointer is replaced below; otherwise
  // nothing would refer to them any more.
  s->sessFreeBlockList();
  vsBlock* list = nullptr;
  rc = pattern.size() > BSET_PATTERN_CHARS ? RC_IE_COMPILE_BUFFER
                                           : AddFilterItem(&list, pattern.c_str(), BSET_FILTER_INCLUDE);
  // Stored whether or not the pattern was accepted, so that the error exit can free the list
  // through the session. After a failure the pointer may be null, which stands for an empty list.
  s->sessSetPointer(vsAttr::blockList, list);
  if (rc == 0) rc = locate(s, media, node, dataType);
  if (rc != 0) {
    const int sent = endTxn(codec_, s, rc);
    media->dismountVolume();
    TRACE(TR_VERBINFO, kInvalidSet);
    s->sessFreeBlockList();
    return sent;
  }
  vsBsObjectSetHeader header;
  codec_.vscuGetObjectSetInsNorm(vscu::heldVerb(s), &header);
  if (TR_VERBINFO || TR_UNICODE) {
    trPrintf(__FILE__, __LINE__, "FSObjectSetQry BackupSet: Received      = %s verb\n", "ObjectSetInsNorm");
    trPrintf(__FILE__, __LINE__, "FSObjectSetQry BackupSet: Version       = %u\n", unsigned{header.version});
    trPrintf(__FILE__, __LINE__, "FSObjectSetQry BackupSet: Unicode Ready = %s\n", unicodeReady(header));
  }
  // No answer goes before the first file space is read: an answer with
  // none of its fields filled would tell the client of a file space
  // without a name.
  int answered = 0;
  while (rc == 0) {
    rc = readNext(s, media);
    if (rc != 0) break;
    const uint8_t* v = vscu::heldVerb(s);
    const uint32_t code = verbCode(v);
    if (TR_VERBINFO)
      TRACE(TR_VERBINFO, "BackupSet: Received %s verb\n",
            host::toUtf8(std::u16string(DccVirtualServerCU::vscuVerbName(code))).c_str());
    // Reaching the table of contents means the member section is over, and file spaces are looked
    // for in that section alone.
    if (code == VB_ObjectSetTOC || code == VB_ObjectSetTOCIndex) {
      rc = RC_FINISHED;
      break;
    }
    if (code != VB_ObjectInsNorm) continue;
    vsBsObjectEntry e;
    rc = codec_.vscuGetObjectInsNorm(v, &e);
    if (rc != 0) break;
    // A client whose request was not tagged is not shown file spaces marked as UTF-8. They do not
    // count as answered either, so a set holding nothing else ends in RC_NOT_FOUND.
    if (e.utf8 != 0 && tagged == 0) continue;
    if (e.objType != vsObjectInsNorm::typeWithoutNames) {
      // The file spaces stand before every other member.
      rc = RC_FINISHED;
      break;
    }
    // Builds the name in the shape the pattern expects: file space, separator, backslash. "C:"
    // becomes "C:\", "DATA" becomes "DATA:\", and "\\srv\c$" becomes "\\srv\c$\" with no colon. An
    // empty name becomes ":\". These rules must stay in step with bsetFullName, which made the
    // pattern.
    std::u16string match = wideOf(e.fsName);
    const bool unc = match.size() >= 2 && match[0] == u'\\' && match[1] == u'\\';
    if (!unc && (match.empty() || match.back() != u':')) match.push_back(u':');
    match.push_back(u'\\');
    const bool want = WantObject(filterList(s), match.c_str()) == 1;
    if (TR_VERBINFO || TR_UNICODE) {
      trPrintf(__FILE__, __LINE__, "BackupSet Member: %s\n", handlerText(e.fsName).c_str());
      trPrintf(__FILE__, __LINE__, "FSCSType        : %u\n", unsigned{e.utf8});
      trPrintf(__FILE__, __LINE__, "Sent To Client  : %s\n", want ? "Yes" : "No");
    }
    if (!want) continue;
    // The answer's fields are copied out of the verb before the answer
    // is built over its buffer.
    const std::vector<uint8_t> info(e.objInfo, e.objInfo + e.objInfoLength);
    // The answer structure takes pointers to these values, so they are named locals that live
    // until the send below has returned.
    const uint32_t fsID = 0;
    const uint8_t delim = e.dirDelim, renameState = 0;
    // Entries older than utf8MinVersion have no code page to offer, so 0 is sent for them.
    const uint16_t codePage = e.version >= vsObjectInsNorm::utf8MinVersion ? e.codepage : 0;
    const qsDate zero{};
    vsBsFsAnswer a;
    a.fsName = &e.fsName;
    a.fsID = &fsID;
    a.fsType = &e.fsType;
    a.fsInfo = info.empty() ? nullptr : info.data();
    a.fsInfoLength = static_cast<uint16_t>(info.size());
    a.dirDelimiter = &delim;
    a.codePage = &codePage;
    a.backStartDate = a.backCompleteDate = a.incrImageDate = &zero;
    a.fsRenameState = &renameState;
    a.utf8 = e.utf8 != 0;
    ++answered;
    rc = codec_.vscuSendObjectSetFsQueryResp(s, a);
  }
  if (rc == RC_FINISHED) rc = 0;
  // An empty result is an error to the client. The test applies after a normal end alone, so a
  // read or send error keeps its own reason.
  if (rc == 0 && answered == 0) rc = RC_NOT_FOUND;
  if (holdBuffer(s) != 0) return RC_UNEXPECTED_VERB;
  const int sent = endTxn(codec_, s, rc);
  // Freed and then cleared, so that the next request on this session starts without a filter and
  // without a stale pointer.
  s->sessFreeBlockList();
  s->sessSetPointer(vsAttr::blockList, nullptr);
  return sent;
}

// ---- The no-query restore ---------------------------------------------------

namespace {

// The pattern of one request: the file space, its separator, the
// high-level name (a final "*" standing for any depth below it), the
// low-level name.
std::u16string restorePattern(const vsBsRestoreRequest& q) {
  // With file space "C:", high-level name "\dir\*" and low-level name "*.txt", the first step
  // gives "C:\dir\*". The final "*" is replaced by "...\" and the result is "C:\dir\...\*.txt". A
  // high-level name without a final "*" is left alone, so it selects that one directory.
  std::u16string p = bsetFullName(wideOf(q.fsName), wideOf(q.hl), u"");
  if (!p.empty() && p.back() == u'*') {
    p.pop_back();
    p += u"...\\";
  }
  return p + wideOf(q.ll);
}

}  // namespace

// Collects all requests of the restore, turns each into an include pattern, and then passes
// through the stream once, sending each member that some pattern selects together with the data
// verbs behind it. The client thus gets the members in the order of the set, not of its requests,
// and a member matched by two requests goes once.
int BsetSessionManager::DoObjectNoQueryRestore(DccVirtualServerSession* s) {
  std::vector<vsBsRestoreRequest> asked(1);
  int rc = codec_.vscuGetObjectNoQueryRestoreRequest(s, &asked.back());
  // The requests of one restore come until the last says so.
  while (rc == 0 && asked.back().lastRequested == 0) {
    uint8_t* next = nullptr;
    rc = s->sessRecvVerb(&next);
    if (rc != 0) {
      s->returnSessionBuffer(next);
      return rc;
    }
    // The new verb is put in place before the old one is returned, so the session holds a verb
    // throughout and the earlier buffer still goes back instead of being lost.
    uint8_t* before = vscu::heldVerb(s);
    s->holdVerb(next);
    s->clearCurRecvBufferP(next);
    if (before != nullptr) s->returnSessionBuffer(before);
    asked.emplace_back();
    rc = codec_.vscuGetObjectNoQueryRestoreRequest(s, &asked.back());
  }
  if (rc != 0) return rc;
  // Taken after the loop, since emplace_back may move the vector's elements and would leave an
  // earlier reference dangling. The node and data type of this first request choose the set for
  // the whole restore.
  const vsBsRestoreRequest& first = asked.front();
  DccPvrSession* media = nullptr;
  rc = vsOpenMedia(s, &media);
  if (rc != 0) return endRestore(codec_, s, rc);

  s->sessFreeBlockList();
  vsBlock* list = nullptr;
  // utf8 stays true just while every request is tagged; one untagged request turns it off for the
  // whole restore. anyType becomes true when a request asks for every type or when two requests
  // differ: with types 1 and 2 asked for, the type test is dropped and names alone decide.
  bool utf8 = true, anyType = false;
  for (const vsBsRestoreRequest& q : asked) {
    if (TR_VERBINFO || TR_UNICODE)
      trPrintf(__FILE__, __LINE__,
               "DoObjectNoQueryRestore BackupSet: retore request data is\nobjectSetName:%s\nnode         :%s\nowner        "
               ":%s\nobjType      :%d\nfsName       :%s\nhl           :%s\nll           :%s\nlastRequested:%d\nbAreTagged "
               "  :%s\n",
               handlerText(q.objectSetName).c_str(), handlerText(q.node).c_str(), handlerText(q.owner).c_str(), int{q.objType},
               handlerText(q.fsName).c_str(), handlerText(q.hl).c_str(), handlerText(q.ll).c_str(), int{q.lastRequested},
               q.utf8 ? "True" : "False");
    const std::u16string pattern = restorePattern(q);
    TRACE(TR_VERBINFO, "DoObjectNoQueryRestore BackupSet adding filter %s\n", host::toUtf8(pattern).c_str());
    // The first error is kept and later patterns are not added, but the loop goes on so that each
    // request still appears in the trace.
    if (rc == 0)
      rc = pattern.size() > BSET_PATTERN_CHARS ? RC_IE_COMPILE_BUFFER
                                               : AddFilterItem(&list, pattern.c_str(), BSET_FILTER_INCLUDE);
    utf8 = utf8 && q.utf8 != 0;
    anyType = anyType || q.objType == vsObjectNoQueryRestore::typeEvery || q.objType != first.objType;
  }
  s->sessSetPointer(vsAttr::blockList, list);
  if (rc == 0) rc = locate(s, media, first.node, first.dataType);
  if (rc != 0) {
    const int sent = endRestore(codec_, s, rc);
    media->dismountVolume();
    TRACE(TR_VERBINFO, kInvalidSet);
    s->sessFreeBlockList();
    s->sessSetPointer(vsAttr::blockList, nullptr);
    return sent;
  }
  vsBsObjectSetHeader header;
  codec_.vscuGetObjectSetInsNorm(vscu::heldVerb(s), &header);
  // Protocol 6 is still accepted, 7 is not. The error does not leave at once: the header is sent
  // as usual, the member loop is skipped because rc is nonzero, and endRestore delivers the
  // reason.
  if (header.protocol > kBsetMaxProtocol) {
    TRACE(TR_VERBINFO, "BackupSet: Cannot process backupset generated by an uplevel server.\n");
    rc = RC_BSET_UPLEVEL;
  }
  if (TR_VERBINFO || TR_UNICODE) {
    trPrintf(__FILE__, __LINE__, "BackupSet: Received      = %s verb\n", "ObjectSetInsNorm");
    trPrintf(__FILE__, __LINE__, "BackupSet: Version       = %u\n", unsigned{header.version});
    trPrintf(__FILE__, __LINE__, "BackupSet: Unicode Ready = %s\n", unicodeReady(header));
  }
  const int sendRc = sendHeld(s);
  if (sendRc != 0) return sendRc;

  // Members sent, not counting the file spaces, which go whatever the
  // requests select.
  int selected = 0;
  bool sending = false;  // the last member's decision, which its data verbs follow
  while (rc == 0) {
    rc = readNext(s, media);
    if (rc != 0) break;
    const uint8_t* v = vscu::heldVerb(s);
    const uint32_t code = verbCode(v);
    if (TR_VERBINFO)
      TRACE(TR_VERBINFO, "BackupSet: Received %s verb\n",
            host::toUtf8(std::u16string(DccVirtualServerCU::vscuVerbName(code))).c_str());
    // The table of contents repeats entries for lookup and is not part of a restore, so it ends
    // the loop and is not forwarded.
    if (code == VB_ObjectSetTOC || code == VB_ObjectSetTOCIndex) {
      rc = RC_FINISHED;
      break;
    }
    if (code == VB_ObjectInsNorm) {
      vsBsObjectEntry e;
      rc = codec_.vscuGetObjectInsNorm(v, &e);
      if (rc != 0) break;
      // Clearing sending, rather than just skipping this verb, also drops the data verbs that
      // follow the member.
      if (e.utf8 != 0 && !utf8) {
        sending = false;
      } else if (e.objType == vsObjectInsNorm::typeWithoutNames) {
        sending = true;
      } else {
        const std::u16string full = bsetFullName(wideOf(e.fsName), wideOf(e.hl), wideOf(e.ll));
        // The type is compared with the first request's, which is enough because anyType is
        // already set when the requests differ. An empty type match spares the filter lookup.
        sending = (anyType || first.objType == e.objType) && WantObject(filterList(s), full.c_str()) == 1;
        if (sending) ++selected;
        if (TR_VERBINFO || TR_UNICODE) {
          trPrintf(__FILE__, __LINE__, "BackupSet Member: %s\n", host::toUtf8(full).c_str());
          trPrintf(__FILE__, __LINE__, "FSCSType        : %u\n", unsigned{e.utf8});
          trPrintf(__FILE__, __LINE__, "Sent To Client  : %s\n", sending ? "Yes" : "No");
        }
      }
    }
    // A dropped verb's buffer takes the next verb.
    if (sending) rc = sendHeld(s);
  }
  if (rc == RC_FINISHED) rc = 0;
  // Tested after a normal end alone, so RC_BSET_UPLEVEL or a media error is not replaced by "not
  // found".
  if (rc == 0 && selected == 0) rc = RC_NOT_FOUND;
  // Matching is over, so the list is released before the closing exchange; the early returns
  // inside endRestore then leave no filter behind.
  s->sessFreeBlockList();
  s->sessSetPointer(vsAttr::blockList, nullptr);
  if (holdBuffer(s) != 0) return RC_UNEXPECTED_VERB;
  return endRestore(codec_, s, rc);
}
