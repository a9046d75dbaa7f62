// Lists and records of the client-to-client replies.
#include "session/c2c/ic_reply_records.h"

#include "common/util/mem.h"
#include "trace/verb_codes.h"

namespace {

void freeEntry(void* entry) { MEM_FREE(entry); }

void freeQryRlx(void* p) {
  auto* r = static_cast<icQryRlxReply*>(p);
  icFreeEntryList(r->partitions);
  MEM_FREE(r);
}

void freeQryCfgFS(void* p) {
  auto* r = static_cast<icQryCfgFSReply*>(p);
  icFreeEntryList(r->appFileSystems);
  MEM_FREE(r);
}

// The lists of records that a collection builds free each record with its
// own lists.
void freeRecordOfList(void* p, uint32_t code) {
  if (code == VB_icQryRlxResp) {
    freeQryRlx(p);
  } else if (code == VB_icQryCfgFSResp) {
    freeQryCfgFS(p);
  } else {
    MEM_FREE(p);
  }
}

}  // namespace

qsLinkedList* icNewEntryList() { return qsListCreate(freeEntry, 0); }

void icFreeEntryList(qsLinkedList* list) {
  if (list != nullptr) qsListDestroy(list);
}

void icFreeReplyRecord(uint32_t replyCode, void* replyData) {
  if (replyData == nullptr || replyCode == 0) return;
  if (replyCode == VB_icQryRlxResp || replyCode == VB_icQryCfgFSResp) {
    // A list of records: for the RLX query the icQryAppReply then the
    // icQryRlxReply, for the file-system query one icQryCfgFSReply.
    auto* list = static_cast<qsLinkedList*>(replyData);
    int32_t index = 0;
    for (qsListNode* n = list->getNext(list, nullptr); n != nullptr; n = list->getNext(list, n)) {
      void* record = list->getData(list, n);
      const bool isRlxRecord = replyCode == VB_icQryRlxResp && index == 1;
      freeRecordOfList(record, isRlxRecord || replyCode == VB_icQryCfgFSResp ? replyCode : 0);
      ++index;
    }
    list->freeFn = nullptr;
    qsListDestroy(list);
    return;
  }
  if (replyCode == VB_icPerformActionVmResp) {
    auto* r = static_cast<icActionVmReply*>(replyData);
    icFreeEntryList(r->changedLvs);
    icFreeEntryList(r->changedPvs);
    icFreeEntryList(r->logPaths);
  } else if (replyCode == VB_icPerformActionLunResp) {
    icFreeEntryList(static_cast<icActionLunReply*>(replyData)->sourceLuns);
  }
  MEM_FREE(replyData);
}
