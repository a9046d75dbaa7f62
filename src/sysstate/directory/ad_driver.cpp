// The directory object restore driver.
#include "sysstate/directory/ad_driver.h"

#include <memory>
#include <string>

#include "common/nls/nl_message.h"
#include "common/string/str_funcs.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "operation/progress/rest_status_record.h"
#include "restore/control/rest_obj.h"
#include "restore/list/restore_spec.h"
#include "sysstate/directory/ad_adaptor.h"
#include "sysstate/directory/ad_text.h"

namespace {

// Drives two kinds of directory restore, one that copies objects from a snapshot adaptor into the
// live directory and one that revives tombstones through the live adaptor alone. Both walk the
// request's names, give each name its own memory pool, let the adaptor list the matching objects
// into it and then handle them in list order. Object outcomes go through notify, and its answer
// decides whether an existing object is replaced, the list goes on or the work stops. Without a
// restore object or status info the answer is to go on, which leaves an existing object untouched.
int notify(RestObj* obj, int event, int rc, const qsChar* name) {
  if (obj == nullptr || obj->statusInfo == nullptr) return RS_ANSWER_GO_ON;
  RestStatusInfo* info = obj->statusInfo;
  if (name != nullptr) {
    info->fsName = u"";
    info->hlName = u"";
    info->llName = name;
    info->objectText = name;
  }
  return rsNotify(obj, event, rc);
}

// Records a standing answer in both places that can hold it, each of which may be absent. obj
// itself must not be null; the callers ensure this, since notify answers go on for a null obj and
// so never yields the two answers that lead here.
void setReplaceMode(RestObj* obj, uint8_t mode) {
  if (obj->statusInfo != nullptr) {
    obj->statusInfo->replaceAnswer = mode;
    obj->statusInfo->skipAll = mode == RS_REPLACE_NO ? 3 : 1;
  }
  if (obj->globalData != nullptr) obj->globalData->replaceFile = mode;
}

// An answer that lets the list go on.
bool goesOn(int answer) {
  return answer == RS_ANSWER_GO_ON || answer == RS_ANSWER_SKIP || answer == RS_ANSWER_NONE;
}

void enumerationFailed(RestObj* obj, const char* fn, int rc, const qsChar* name) {
  TRACE(TR_ACTIVEDIR, "%s(): EnumerateAD() returned rc=%d\n", fn, rc);
  // These two codes double as message numbers and are printed directly; other codes go to the
  // status callback together with the name.
  if (rc == RC_AD_NO_SUCH_OBJECT || rc == RC_AD_BAD_SYNTAX) {
    nlprintf(static_cast<unsigned>(rc));
  } else {
    notify(obj, RS_MSG_AD_FAILED, rc, name);
  }
}

// Owns one memory pool for the length of a loop pass, so that break, continue and return all
// release the list and its entries. A handle of zero or less means that creation failed, and then
// nothing is destroyed.
struct Pool {
  Pool() : handle(mpCreate(1, __FILE__, __LINE__)) {}
  ~Pool() {
    if (handle > 0) mpDestroy(handle, __FILE__, __LINE__);
  }
  int handle;
};

}  // namespace

int psADRestore(RestObj* obj, RestoreSpec* spec) {
  static const char* kFn = "psADRestore";
  const qsChar* dbPath = spec != nullptr ? spec->dirDbPath : nullptr;
  // Declared outside the block because dbPath may point into it until the snapshot adaptor has
  // been constructed.
  std::u16string flagPath;
  // A path given by the trace flag takes precedence over the one in the request.
  if (TF_ADLDAPNTDSPATH.set && TF_ADLDAPNTDSPATH.text != nullptr) {
    flagPath = host::toUtf16(TF_ADLDAPNTDSPATH.text);
    dbPath = flagPath.c_str();
  }
  int rc = 0;
  // The constructors report failure through rc, so it must be checked before the adaptor is used.
  // The live directory is not opened when the snapshot cannot be.
  auto snapshot = std::make_unique<ADAdaptor>(dbPath, &rc);
  if (rc != 0) return rc;
  auto live = std::make_unique<ADAdaptor>(&rc);
  if (rc != 0) return rc;
  qsLinkedList* names = spec != nullptr ? spec->dirNames : nullptr;
  int result = 0;
  bool cancelled = false;
  // getNext with a null node yields the first one. A missing name list means no passes and a
  // result of 0.
  for (qsListNode* n = names != nullptr ? names->getNext(names, nullptr) : nullptr; n != nullptr && !cancelled;
       n = names->getNext(names, n)) {
    const qsChar* name = static_cast<const qsChar*>(n->data);
    TRACE(TR_ACTIVEDIR, "%s(): Restoring '%s'.\n", kFn, adUtf8(name).c_str());
    Pool pool;
    // A failed pool and a failed list both end up as a null list, so the one test below covers
    // both.
    qsLinkedList* list = pool.handle > 0 ? qsListCreate(nullptr, pool.handle) : nullptr;
    if (list == nullptr) {
      result = RC_NO_MEMORY;
      break;
    }
    // Depth 2 lists the object and then, recursively, what lies below it. For a DN the container
    // is appended before its children, and the loop below restores in that order. Attributes are
    // not requested, because only the DNs are used here.
    int erc = snapshot->EnumerateAD(name, false, list, 2);
    result = 0;
    if (erc != 0) {
      enumerationFailed(obj, kFn, erc, name);
      result = erc;
    }
    // What was listed is restored even when part of the subtree could not
    // be listed; that failure was told for the name.
    for (qsListNode* e = list->getNext(list, nullptr); e != nullptr; e = list->getNext(list, e)) {
      auto* entry = static_cast<ADObjectEntry*>(e->data);
      const qsChar* dn = entry->distinguishedName;
      if (dn == nullptr) continue;
      int answer = RS_ANSWER_GO_ON;
      bool restore = true;
      // Must be asked before the restore, since afterwards the object would be found in either
      // case.
      const bool existed = live->ObjectExists(dn);
      if (existed) {
        answer = notify(obj, RS_MSG_AD_EXISTS, RC_AD_OBJECT_EXISTS, dn);
        // The loop keeps no standing answer of its own. It is stored on the restore object, and
        // the next existing object goes through notify again.
        if (answer == RS_ANSWER_ALL) setReplaceMode(obj, RS_REPLACE_YES);
        if (answer == RS_ANSWER_NONE) setReplaceMode(obj, RS_REPLACE_NO);
        // Only these two answers overwrite. Go on, skip and none leave the live object as it is
        // and move to the next entry.
        restore = answer == RS_ANSWER_REPLACE || answer == RS_ANSWER_ALL;
        if (answer == RS_ANSWER_STOP) {
          result = RC_ABORT_BY_CLIENT;
          cancelled = true;
          break;
        }
      }
      if (restore) {
        if (existed) TRACE(TR_ACTIVEDIR, "%s(): Object exists, user wants to overwrite.\n", kFn);
        int orc = live->RestoreObject(dn, snapshot.get(), obj != nullptr ? obj->rpNotify : nullptr,
                                      obj != nullptr ? obj->statusInfo : nullptr, obj != nullptr ? obj->tasklet : nullptr);
        // An object whose attributes were only partly restored is reported as restored with code 0
        // and does not change the result.
        if (orc == 0 || orc == RC_AD_ATTRS_FAILED) {
          answer = notify(obj, RS_MSG_AD_RESTORED, 0, dn);
        } else {
          answer = notify(obj, RS_MSG_AD_FAILED, orc, dn);
          result = orc;
        }
      }
      if (answer == RS_ANSWER_STOP) {
        result = RC_ABORT_BY_CLIENT;
        // Ends the outer loop as well, so the remaining names are not started.
        cancelled = true;
        break;
      }
      // Replace and all also let the list continue. A value outside the known answers is taken as
      // a return code and ends this name's list, while the next name still runs.
      if (!goesOn(answer) && answer != RS_ANSWER_REPLACE && answer != RS_ANSWER_ALL) {
        result = answer;
        break;
      }
    }
  }
  TRACE(TR_ACTIVEDIR, "%s(): Exit rc=%d\n", kFn, result);
  return result;
}

int psTombstoneRestore(RestObj* obj, RestoreSpec* spec) {
  static const char* kFn = "psTombstoneRestore";
  int rc = 0;
  // A named server with a login is not taken from the trace flags: its
  // password would have to come from them in the clear.
  if (TF_ADLDAPSERVER.set && TF_ADLDAPSERVER.text != nullptr) {
    TRACE(TR_ACTIVEDIR, "%s(): a named directory server is not supported; the own domain is used\n", kFn);
  }
  auto live = std::make_unique<ADAdaptor>(&rc);
  if (rc != 0) return rc;
  ADNotifyFn cb = obj != nullptr ? obj->rpNotify : nullptr;
  qsLinkedList* names = spec != nullptr ? spec->dirNames : nullptr;
  int result = 0;
  for (qsListNode* n = names != nullptr ? names->getNext(names, nullptr) : nullptr; n != nullptr;
       n = names->getNext(names, n)) {
    const qsChar* name = static_cast<const qsChar*>(n->data);
    TRACE(TR_ACTIVEDIR, "%s(): Reanimate '%s'.\n", kFn, adUtf8(name).c_str());
    Pool pool;
    if (pool.handle <= 0) {
      TRACE(TR_ACTIVEDIR, "%s(): No memory for a mempool.\n", kFn);
      return RC_NO_MEMORY;
    }
    qsLinkedList* list = qsListCreate(nullptr, pool.handle);
    if (list == nullptr) {
      TRACE(TR_ACTIVEDIR, "%s(): No memory for a linked list.\n", kFn);
      return RC_NO_MEMORY;
    }
    TRACE(TR_ACTIVEDIR, "%s(): EnumerateTombstoneSubtree().\n", kFn);
    // A DN names a subtree (its tombstones as pairs); anything else names
    // deleted objects (entries).
    const bool subtree = findUnescaped(name, u',') != nullptr;
    int erc = subtree ? live->EnumerateTombstoneSubtree(name, list) : live->EnumerateDeletedObjects(name, false, list, nullptr);
    result = 0;
    if (erc != 0) {
      TRACE(TR_ACTIVEDIR, "%s(): EnumerateTombstoneSubtree() rc=%d\n", kFn, erc);
      enumerationFailed(obj, kFn, erc, name);
      result = erc;
      // Unlike in psADRestore, a list that came back with an error is not worked through.
      continue;
    }
    const qsChar* previous = nullptr;
    for (qsListNode* e = list->getNext(list, nullptr); e != nullptr; e = list->getNext(list, e)) {
      const qsChar* tomb = nullptr;
      const qsChar* target = nullptr;
      // The type behind e->data depends on subtree, so the casts must match the enumeration chosen
      // above. A pair takes two nodes, tombstone DN then target DN, and e is left on the second so
      // that the loop step reaches the next pair.
      if (subtree) {
        tomb = static_cast<const qsChar*>(e->data);
        e = list->getNext(list, e);
        if (e == nullptr) {
          TRACE(TR_ACTIVEDIR, "%s(): Get next item in linked list failed. This should not happen.\n", kFn);
          notify(obj, RS_MSG_AD_FAILED, RC_SYSTEM_ERROR, name);
          break;
        }
        target = static_cast<const qsChar*>(e->data);
      } else {
        auto* entry = static_cast<ADObjectEntry*>(e->data);
        // Compares with the preceding entry only, so of several adjacent entries with the same
        // target the first is used.
        if (previous != nullptr && entry->objectName != nullptr && StrCmp(previous, entry->objectName) == 0) continue;
        previous = entry->objectName;
        tomb = entry->distinguishedName;
        target = entry->objectName;
      }
      if (tomb == nullptr || target == nullptr) continue;
      int answer = RS_ANSWER_GO_ON;
      int prc = 0;
      // MakeTombstonePath can report failure by return value or by a thrown int; both end in prc,
      // and a nonzero code skips the reanimation of this object.
      try {
        prc = live->MakeTombstonePath(tomb, cb, obj != nullptr ? obj->statusInfo : nullptr,
                                      obj != nullptr ? obj->tasklet : nullptr);
      } catch (int code) {
        prc = code;
      }
      if (prc != 0) {
        TRACE(TR_ACTIVEDIR, "%s(): MakeTombstonePath() '%s', rc=%d\n", kFn, adUtf8(tomb).c_str(), prc);
        answer = notify(obj, RS_MSG_AD_FAILED, prc, target);
        result = prc;
      } else {
        TRACE(TR_ACTIVEDIR, "%s(): ReanimateTombstone() '%s'.\n", kFn, adUtf8(tomb).c_str());
        // Tried without asking first; the question about an existing object comes up only when
        // this call reports that the target is taken.
        int rrc = live->ReanimateTombstone(tomb, target);
        if (rrc == 0) {
          answer = notify(obj, RS_MSG_AD_RESTORED, 0, target);
        } else if (rrc == RC_AD_OBJECT_EXISTS) {
          answer = notify(obj, RS_MSG_AD_EXISTS, RC_AD_OBJECT_EXISTS, target);
          if (answer == RS_ANSWER_ALL) setReplaceMode(obj, RS_REPLACE_YES);
          if (answer == RS_ANSWER_NONE) setReplaceMode(obj, RS_REPLACE_NO);
          if (answer == RS_ANSWER_REPLACE || answer == RS_ANSWER_ALL) {
            TRACE(TR_ACTIVEDIR, "%s(): Object exists, user wants to overwrite.\n", kFn);
            // The existing object has to go before the second attempt, which would otherwise meet
            // the same conflict. If the deletion fails, no second attempt is made.
            int drc = live->DeleteObject(target);
            if (drc != 0) {
              TRACE(TR_ACTIVEDIR, "%s(): DeleteObject() '%s' failed, rc=%d\n", kFn, adUtf8(target).c_str(), drc);
              answer = notify(obj, RS_MSG_AD_FAILED, drc, target);
              result = drc;
            } else if ((rrc = live->ReanimateTombstone(tomb, target)) == 0) {
              answer = notify(obj, RS_MSG_AD_RESTORED, 0, target);
            } else {
              TRACE(TR_ACTIVEDIR, "%s(): ReanimateTombstone() '%s' to '%s', rc=%d\n", kFn, adUtf8(tomb).c_str(),
                    adUtf8(target).c_str(), rrc);
              answer = notify(obj, RS_MSG_AD_FAILED, rrc, target);
              result = rrc;
            }
          }
        } else {
          TRACE(TR_ACTIVEDIR, "%s(): ReanimateTombstone() '%s' to '%s', rc=%d\n", kFn, adUtf8(tomb).c_str(),
                adUtf8(target).c_str(), rrc);
          answer = notify(obj, RS_MSG_AD_FAILED, rrc, target);
          result = rrc;
        }
      }
      // A cancel ends this name's list only.
      if (answer == RS_ANSWER_STOP) {
        result = RC_ABORT_BY_CLIENT;
        break;
      }
      // Same rule as in psADRestore: an unknown answer becomes the result and ends the list of
      // this name.
      if (!goesOn(answer) && answer != RS_ANSWER_REPLACE && answer != RS_ANSWER_ALL) {
        result = answer;
        break;
      }
    }
  }
  TRACE(TR_ACTIVEDIR, "%s(): Exit rc=%d\n", kFn, result);
  return result;
}

rsDirectoryServices adDirectoryServices() {
  rsDirectoryServices s;
  s.adRestore = psADRestore;
  s.tombstoneRestore = psTombstoneRestore;
  return s;
}
