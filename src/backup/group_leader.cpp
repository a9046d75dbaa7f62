// Group leader objects.
#include "backup/group_leader.h"

#include "common/trace/trace.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_block.h"
#include "fileio/attrib/attrib_block_format.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/file_spec_names.h"
#include "options/policy_set.h"
#include "session/core/sess.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_txn.h"

namespace {

// The vote decides, not the reason: a commit gives 0 whatever the reason holds, and an abort
// without a reason still gives a nonzero code, so the callers' test for 0 can't take it for
// success.
int outcome(uint8_t vote, uint16_t reason) {
  if (vote == TXN_VOTE_COMMIT) return 0;
  return reason != 0 ? static_cast<int>(reason) : static_cast<int>(RC_TXN_ABORT_NO_REASON);
}

}  // namespace

int baCreateGroupLeader(Sess* sess, fileSpec* spec, const Attrib* attrib, uint32_t parentHi,
                        uint32_t parentLo, uint64_t* leaderId, uint8_t objType) {
  if (sess == nullptr || spec == nullptr || attrib == nullptr || leaderId == nullptr) return RC_INVALID_PARM;
  *leaderId = 0;
  uint32_t mgmtClass = attrib->mcNum;
  uint32_t copyGroup = attrib->cgNum;
  // One missing number replaces both, so that the class and the copy group come from the same
  // management class.
  if (mgmtClass == 0 || copyGroup == 0) {
    psMgmtClass* mc = sess->policySet != nullptr ? psDefaultClass(sess->policySet) : nullptr;
    if (mc == nullptr || mc->backupCG == nullptr) {
      TRACE(TR_GROUPS, "baCreateGroupLeader(): no class to bind the leader to\n");
      return RC_INVALID_PARM;
    }
    mgmtClass = mc->number;
    copyGroup = mc->backupCG->number;
  }
  uint8_t block[attribblock::kMaxBlockThis];
  size_t length = 0;
  // Encoded before the transaction opens, so a failure here leaves nothing to end on the server.
  int rc = attribBlockEncode(attrib, block, sizeof block, &length);
  if (rc != 0) return rc;
  cuNameSpec view;
  fmGetNameSpec(spec, &view);

  rc = cuBeginTxn(sess);
  // The group must begin before the insert, since the object inserted into it becomes its leader.
  // Each verb is sent only if the one before it gave 0.
  if (rc == 0) rc = cuGroupHandler(sess, GROUP_ACTION_BEGIN, GROUP_TYPE_PEER, 0, nullptr);
  if (rc == 0)
    rc = cuBackInsBasic(sess, &view, objType, mgmtClass, copyGroup, u"", block, static_cast<uint16_t>(length), 0, 0);
  if (rc != 0) return rc;
  uint8_t vote = TXN_VOTE_COMMIT;
  uint16_t reason = 0;
  uint64_t leader = 0;
  rc = cuEndTxnEnhanced(sess, &vote, &reason, nullptr, nullptr, &leader);
  // Two separate failures: rc says that the verb itself failed, the vote that the server refused
  // the transaction.
  if (rc != 0) return rc;
  if ((rc = outcome(vote, reason)) != 0) {
    TRACE(TR_GROUPS, "baCreateGroupLeader(): the server aborted the leader: vote %d reason %d\n", vote, reason);
    return rc;
  }
  if (leader == 0) return RC_PROTOCOL_VIOLATION;
  *leaderId = leader;

  // From here on *leaderId is set and the leader is committed, so an error from the join leaves a
  // leader that exists outside the parent group. Halves 1 and 2 combine to 0x100000002; 0 means no
  // parent.
  const uint64_t parent = (static_cast<uint64_t>(parentHi) << 32) | parentLo;
  if (parent == 0) return 0;
  qsLinkedList* members = qsListCreate(nullptr, 0);
  if (members == nullptr) return RC_NO_MEMORY;
  uint64_t member = leader;
  members->addLast(members, &member);
  rc = cuBeginTxn(sess);
  if (rc == 0) rc = cuGroupHandler(sess, GROUP_ACTION_ASSIGNTO, GROUP_TYPE_PEER, parent, members);
  // Released before rc is tested, so that the failing path frees the list too.
  qsListDestroy(members);
  if (rc != 0) return rc;
  uint8_t vote1 = TXN_VOTE_COMMIT, reason1 = 0;
  rc = cuEndTxn(sess, &vote1, &reason1);
  if (rc != 0) return rc;
  return outcome(vote1, reason1);
}
