// The file-space services of the query engine that the request
// preparation asks: registering the request's file space through the
// session's correspondence tables, what those tables know of it (the last
// backup's start, the journal integrity), and the rename steps of a file
// space the server holds under a multibyte name. The tables lie above
// this library (restore/sess_fs_tables.h); the client registers the
// members at start-up (src/client/client_modules.cpp). Unregistered, each
// answers RC_NOT_BUILT.
#pragma once

#include <cstdint>

#include "common/nls/dates.h"
#include "common/string/qschar.h"
#include "common/util/service_table.h"

struct fileSpec;
struct Sess;

struct baFsServices {
  // fsPrepareFilespace over the session's tables: the spec gets the
  // server's id of its file space, registered first when the server lacks
  // it. 0, or the cluster, usability, table or registration code.
  int (*prepareFilespace)(Sess* sess, fileSpec* spec, int32_t value) = nullptr;
  // The session's entry of the file space: *lastIncrDate the last
  // backup's start, *integrity 0 when its journal record is integral (1 to
  // 4 why not). 0; 133 when the server has no such file space.
  int (*fileSpaceFacts)(Sess* sess, const qsChar* fsName, qsDate* lastIncrDate,
                        int* integrity) = nullptr;
  // fsGetFsRenameId: *found, *fsID and the server's state of the file
  // space (9, 10, 11). 0 or the table's code.
  int (*getFsRenameId)(Sess* sess, fileSpec* spec, uint32_t* fsID, int* found,
                       int* serverState) = nullptr;
  // fsUpdFilespace with the rename state. 0 or the update's code.
  int (*updFilespace)(Sess* sess, fileSpec* spec, uint32_t fsID, int state) = nullptr;

  template <class F>
  static void forEachMember(F&& f) {
    f("prepareFilespace", &baFsServices::prepareFilespace);
    f("fileSpaceFacts", &baFsServices::fileSpaceFacts);
    f("getFsRenameId", &baFsServices::getFsRenameId);
    f("updFilespace", &baFsServices::updFilespace);
  }
};

// Takes the table's non-null members; null resets every member.
void baRegisterFsServices(const baFsServices* services);
// The members in force (unregistered ones answer RC_NOT_BUILT).
const baFsServices& baFsSvc();
// The not-built answers.
const baFsServices& baNotBuiltFsServices();
