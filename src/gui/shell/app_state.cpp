/*
 * Holds private copies of a node and an owner name, replaced as a pair and copied out on request,
 * plus option blocks that live until the destructor frees them.
 */
#include "gui/shell/app_state.h"

#include "common/string/str_funcs.h"
#include "common/util/mem.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"

DcgAppState::~DcgAppState() {
  if (node_ != nullptr) MEM_FREE(node_);
  if (owner_ != nullptr) MEM_FREE(owner_);
  for (optStruct* block : adopted_) {
    optDeleteOptions(block);
    MEM_FREE(block);
  }
}

// The old copies are freed first, so neither argument may point at the kept names, such as a
// result of nodeName().
void DcgAppState::setNodeOwner(const qsChar* node, const qsChar* owner) {
  if (node_ != nullptr) MEM_FREE(node_);
  if (owner_ != nullptr) MEM_FREE(owner_);
  node_ = node != nullptr ? StrDup(node) : nullptr;
  owner_ = owner != nullptr ? StrDup(owner) : nullptr;
}

void DcgAppState::getNodeOwner(qsChar* node, qsChar* owner) const {
  if (node != nullptr) {
    node[0] = 0;
    if (node_ != nullptr) StrCpy(node, node_);
  }
  if (owner != nullptr) {
    owner[0] = 0;
    if (owner_ != nullptr) StrCpy(owner, owner_);
  }
}

void DcgAppState::adoptOptions(optStruct* block) {
  if (block != nullptr) adopted_.push_back(block);
}
