// The file-space services of the query engine behind fsPrepareFilespace,
// fsGetFsRenameId and fsUpdFilespace (operation/inventory/fs_update.h): registering the
// request's file space through the correspondence tables (the session's
// own unless given) and the rename steps of a file space the server holds
// under a multibyte name. The tables lie above
// this library (operation/inventory/sess_fs_tables.h); the client registers the
// members at start-up (src/client/client_modules.cpp). Unregistered, each
// answers RC_NOT_BUILT.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/service_table.h"

struct fileSpec;
struct Sess;

struct baFsServices {
  // fsPrepareFilespace: the spec gets the server's id of its file space,
  // registered first when the server lacks it. table is the local file
  // systems' table, checkAddTable the server's; null ones are the
  // session's own. nameOut (may be null) gets the server's name of it. 0,
  // or the cluster, usability, table or registration code.
  int (*prepareFilespace)(Sess* sess, void* table, void* checkAddTable, fileSpec* spec,
                          qsChar* nameOut, int value) = nullptr;
  // fsGetFsRenameId: *found, *fsID and the server's state of the file
  // space (9, 10, 11). 0 or the table's code.
  int (*getFsRenameId)(Sess* sess, fileSpec* spec, uint32_t* fsID, void* table, int* found,
                       int* serverState) = nullptr;
  // fsUpdFilespace with the rename state. 0 or the update's code.
  int (*updFilespace)(Sess* sess, fileSpec* spec, uint32_t fsID, void* table, int state) = nullptr;

  template <class F>
  static void forEachMember(F&& f) {
    f("prepareFilespace", &baFsServices::prepareFilespace);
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
