/*
 * Gives a directory read its include-exclude answers by passing each entry to the policy binding.
 * Every bind method follows one path: entryOf copies the facts the rules need out of the attribute
 * record, the binding fills in the result, and take writes it back. The policy set is borrowed, so
 * it must outlive the binder.
 */
#include "backup/walk/walk_binder.h"

#include "fileio/attrib/attrib.h"
#include "fileio/attrib/send_rules.h"
#include "options/ie_list.h"
#include "options/opt_block.h"
#include "options/pb_bind.h"

namespace {

pbBindEntry entryOf(const Attrib& a) {
  pbBindEntry e{};
  e.fsType = a.fs;
  e.attr.size = a.fileSize;
  e.attr.attrFlags = a.type;
  return e;
}

// Replaces only the state bits of attrFlags, so flags the read has already set are kept.
void take(const pbBindEntry& e, Attrib* a) {
  a->mcEntry = e.attr.mc;
  a->mcNum = e.attr.mcNum;
  a->cgNum = e.attr.cgNum;
  a->attrFlags = (a->attrFlags & ~uint32_t{PB_STATE_MASK}) | pbState(e.state);
}

}  // namespace

baWalkBinder::baWalkBinder(PolicySetObj* policySet) : policySet_(policySet) {}

// Asks for the active options at each call instead of keeping them; with none in force the answer
// is null.
ieListSet* baWalkBinder::statements() {
  optStruct* o = optGetActiveOptions();
  return o != nullptr ? mxGetIEListSet(o) : nullptr;
}

void baWalkBinder::bindDir(const qsChar* path, Attrib* attrib, int32_t operationKind,
                           int32_t systemObjectType) {
  pbBindEntry e = entryOf(*attrib);
  pbBindDirObject(policySet_, path, &e, operationKind, static_cast<uint32_t>(systemObjectType));
  take(e, attrib);
}

void baWalkBinder::bindFile(const qsChar* path, Attrib* attrib, int32_t operationKind,
                            int32_t systemObjectType) {
  pbBindEntry e = entryOf(*attrib);
  pbFileBind(policySet_, path, &e, operationKind, static_cast<uint32_t>(systemObjectType), 0);
  take(e, attrib);
}

void baWalkBinder::bindFileOfDir(const qsChar* path, int caseFlag, Attrib* attrib, int32_t operationKind,
                                 int32_t systemObjectType) {
  pbBindEntry e = entryOf(*attrib);
  // Unlike bindFile, tells the binding the case rule in advance: a caseFlag of 0 becomes 1, any
  // other value 2.
  e.caseKnown = caseFlag != 0 ? 2 : 1;
  pbFileBind(policySet_, path, &e, operationKind, static_cast<uint32_t>(systemObjectType), 0);
  take(e, attrib);
}

void baWalkBinder::decideSend(const qsChar* name, int caseFlag, Attrib* attrib) {
  if (name != nullptr) fioDecideSendRules(name, caseFlag, attrib);
}
