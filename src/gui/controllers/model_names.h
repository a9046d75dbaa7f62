// The names the GUI's models go by, in one place for the windows and
// controllers that use them:
//  - the tree model: DcgBaseTree and its node record DcgNodeRecord, with
//    the windows' second names of its operations and flags (base_tree.h);
//    DcgTreeNode is the node record, the visible and found flags are its
//    second and third flags, and its reserved word is the group token;
//  - the filter engine: DcgFilterEngine with cgFilterTree, cgSearchTree,
//    cgIsFilterEmpty and cgIsInFilterScope (filter_engine.h);
//  - the estimator: DcgTransferEstimate with cgEstimate,
//    cgStoreEstimateFromStatus and cgClearEstimateData (transfer_estimate.h);
//  - the prompt runners: runFileExistsDialog, runEncryptKeyDialog,
//    runMountPromptDialog, runBackupSetLocationDialog,
//    runAsrDisketteDialog, runFsRenameDialog and runRestartableDialog
//    (gui/shell/operation_prompts.h).
#pragma once

#include "gui/controllers/base_tree.h"
#include "gui/controllers/filter_engine.h"
#include "gui/controllers/transfer_estimate.h"
#include "gui/shell/operation_prompts.h"

using DcgTreeNode = DcgNodeRecord;

// The group token under the name the windows read it by.
inline int32_t cgGetReservedWord(const DcgNodeRecord* record) {
  return record != nullptr ? record->groupToken : 0;
}
