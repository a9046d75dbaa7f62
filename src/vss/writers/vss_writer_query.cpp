/*
 * Gives callers without a requestor access to the writer-component list. vssQueryComponents
 * creates a requestor, initialises it and lets it fill the caller's list; the requestor is
 * destroyed on return, while the entries stay with the list. vssGetVssRequestStr builds a
 * temporary list that way, has the entry marked by name and copies out its request string.
 */
#include "vss/writers/vss_writer_query.h"

#include <memory>
#include <new>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "vss/requestor/vss_report.h"
#include "vss/requestor/vss_requestor.h"
#include "vss/writers/vss_writer_components.h"

int vssQueryComponents(qsLinkedList* list, int flag) {
  static const char kMethod[] = "vssQueryComponents";
  if (list == nullptr) return RC_INVALID_PARM;
  std::unique_ptr<VssRequestor> req(new (std::nothrow) VssRequestor());
  if (!req) return RC_NO_MEMORY;
  int rc = req->initializeForQuery();
  if (rc != 0) {
    VSS_REPORT(kMethod, rc, "initializeForQuery() returned '%d'", rc);
    return rc;
  }
  rc = req->queryWriters(list, flag);
  if (rc != 0) VSS_REPORT(kMethod, rc, "queryWriters() returned '%d'", rc);
  return rc;
}

int vssGetVssRequestStr(const qsChar* name, std::u16string* request) {
  static const char kFn[] = "vssGetVssRequestStr";
  if (name == nullptr || request == nullptr) return RC_INVALID_PARM;
  qsLinkedList* list = qsListCreate(vssFreeWriterComponent, 0);
  if (list == nullptr) {
    TRACE(TR_VSS, "%s(): no memory to create component list\n", kFn);
    return RC_NO_MEMORY;
  }
  // With flag 0 the exclude option is tested during the query, so a writer it excludes is not
  // listed and cannot be found by name.
  int rc = vssQueryComponents(list, 0);
  if (rc != 0) {
    TRACE(TR_VSS, "%s(): vssQueryComponents() returned rc = %d\n", kFn, rc);
  } else if ((rc = psSelectVssComponent(list, name)) == 0) {
    for (qsListNode* n = list->getNext(list, nullptr); n != nullptr; n = list->getNext(list, n)) {
      const auto* e = static_cast<const vssWriterComponent_t*>(list->getData(list, n));
      if (e->selected) {
        *request = e->requestString;
        break;
      }
    }
  }
  // The string was copied into *request, so destroying the list and its entries does not affect
  // it.
  qsListDestroy(list);
  return rc;
}
