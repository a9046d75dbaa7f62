// Single-object queries of the server's inventory that the comparison, the
// root and base handling and the sparse-tree repair ask. They belong to the
// restore and query engine, which lies above this library: the client
// registers them at start-up (src/client/client_modules.cpp). Unregistered,
// each answers RC_NOT_BUILT.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/service_table.h"

struct Attrib;
struct ServerAttrib;
struct qsDate;
struct fileSpec;
struct Sess;

// Repository kinds.
enum : int { BA_QRY_ARCHIVE = 10, BA_QRY_BACKUP = 11 };

struct baQueryServices {
  // The newest object of the spec's name in the repository of the kind
  // (backup 11, archive 10): 0 found (attrib and info filled), 2 not found,
  // 102, 982 when it exists as a member of a group (request type 32), or
  // the query's code. description: the archive description, or null.
  // requestType: the request the query serves.
  int (*qryOneObject)(Sess* sess, int kind, fileSpec* spec, const qsChar* node,
                      const qsChar* owner, Attrib* attrib, ServerAttrib* info,
                      const qsChar* description, int32_t requestType) = nullptr;
  // The group member of the name in a group's preloaded server list
  // (serverList): 0 found, 2 not found.
  int (*findGroupObject)(const qsChar* hl, const qsChar* ll, uint32_t groupIdLow,
                         uint32_t groupIdHigh, Attrib* attrib, ServerAttrib* info,
                         const void* serverList) = nullptr;
  // The session's file-space table's record of the spec's file space: 0
  // with its last-incremental date and its journal integrity (0 integral,
  // else the reason it is not); 133 when the server holds no such file
  // space; the load's code.
  int (*fsTableLookup)(Sess* sess, fileSpec* spec, qsDate* lastIncrDate,
                       int32_t* notIntegral) = nullptr;

  template <class F>
  static void forEachMember(F&& f) {
    f("qryOneObject", &baQueryServices::qryOneObject);
    f("findGroupObject", &baQueryServices::findGroupObject);
    f("fsTableLookup", &baQueryServices::fsTableLookup);
  }
};

// Takes the table's non-null members; null resets every member.
void baRegisterQueryServices(const baQueryServices* services);
// The members in force (unregistered ones answer RC_NOT_BUILT).
const baQueryServices& baQuerySvc();
// The not-built answers.
const baQueryServices& baNotBuiltQueryServices();
