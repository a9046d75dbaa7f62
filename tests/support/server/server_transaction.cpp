/*
 * Collects the operations of one transaction in arrival order and works out which inserts join
 * which version group. Group verbs move a small state machine, and each backup insert is linked
 * according to the state it finds. Object data goes to a leased pack, where an insert keeps only
 * its offset and size. A first failure sticks as the reason, after which data and markers are
 * swallowed. The end is keepData or discard.
 */
#include "server_transaction.h"

#include "host/win_error.h"

namespace qelserver {

void Transaction::doom(uint8_t reason) {
  // doomed() tests for a nonzero reason, so a 0 passed in becomes kReasonStoreFailed; otherwise
  // the transaction would still count as healthy.
  if (reason_ == 0) reason_ = reason != 0 ? reason : static_cast<uint8_t>(kReasonStoreFailed);
}

void Transaction::addInsert(TxnInsert insert) {
  // Links hold positions, not pointers, since ops_ may reallocate as it grows; this is the index
  // the push_back at the end fills.
  const int at = static_cast<int>(ops_.size());
  if (!insert.archive) {
    TxnGroupLink link;
    link.memberOp = at;
    link.groupType = groupType_;
    switch (group_) {
      case Group::none:
        break;
      case Group::begun:
        if (leaderOp_ < 0) {
          insert.leads = true;
          insert.groupType = groupType_;
          leaderOp_ = at;
        } else {
          link.leaderOp = leaderOp_;
          links_.push_back(link);
        }
        break;
      case Group::opened:
        members_.push_back(at);
        break;
      // Members could not be linked before their leader had a position. With OPEN, inserts 0 and
      // 1, CLOSE, insert 2, the links made here are 0 to 2 and 1 to 2. leaderOp_ stays set, so a
      // later BEGIN or OPEN is refused.
      case Group::closed:
        insert.leads = true;
        insert.groupType = groupType_;
        leaderOp_ = at;
        for (int m : members_) {
          link.memberOp = m;
          link.leaderOp = at;
          links_.push_back(link);
        }
        members_.clear();
        group_ = Group::none;
        break;
      case Group::adding:
        link.leader = addLeader_;
        links_.push_back(link);
        break;
    }
  }
  ops_.push_back(std::move(insert));
}

uint8_t Transaction::group(uint16_t action, uint8_t groupType, uint64_t leaderId,
                           const std::vector<uint64_t>& ids) {
  if (action < kGroupBegin || action > kGroupRemove || !groupTypeKnown(groupType))
    return kReasonProtocol;
  // One group is made per transaction; a stored leader is named by its id.
  const bool fresh = group_ == Group::none && leaderOp_ < 0;
  switch (action) {
    case kGroupBegin:
    case kGroupOpen:
      if (!fresh) return kReasonProtocol;
      group_ = action == kGroupBegin ? Group::begun : Group::opened;
      groupType_ = groupType;
      return 0;
    case kGroupClose:
      if (group_ != Group::opened || groupType != groupType_) return kReasonProtocol;
      group_ = Group::closed;
      return 0;
    case kGroupAdd:
      // ADD may be repeated with another leader; inserts follow the latest one.
      if (leaderId == 0 || (group_ != Group::none && group_ != Group::adding)) return kReasonProtocol;
      group_ = Group::adding;
      groupType_ = groupType;
      addLeader_ = leaderId;
      return 0;
    // Both sides are stored ids, so the links are complete at once and the group state is left
    // alone.
    default:  // ASSIGNTO, REMOVE
      if (leaderId == 0) return kReasonProtocol;
      for (uint64_t id : ids) {
        TxnGroupLink link;
        link.leader = leaderId;
        link.member = id;
        link.groupType = groupType;
        link.remove = action == kGroupRemove;
        links_.push_back(link);
      }
      return 0;
  }
}

bool Transaction::awaitsLeader() const {
  return (group_ == Group::begun && leaderOp_ < 0) || group_ == Group::opened ||
         group_ == Group::closed;
}

bool Transaction::addData(const std::string& bytes) {
  // True here means the verb was in order, not that its bytes were kept.
  if (doomed()) return true;  // dropped
  TxnInsert* last = ops_.empty() ? nullptr : std::get_if<TxnInsert>(&ops_.back());
  if (last == nullptr) return false;
  if (pack_ == nullptr && store_->lend(&pack_) != 0) {
    doom(kReasonStoreFailed);
    return true;
  }
  // The offset is taken before the first append. If the pack ends at 4096 and 100 then 50 bytes
  // arrive, the insert has offset 4096 and size 150. Only the last operation can grow, which keeps
  // its range contiguous.
  if (!last->hasData) {
    last->hasData = true;
    last->offset = pack_->end();
  }
  if (const uint32_t rc = pack_->append(bytes); rc != 0) {
    doom(rc == host::kErrDiskFull ? kReasonNoSpace : kReasonStoreFailed);
    return true;
  }
  last->size += bytes.size();
  return true;
}

bool Transaction::addMarker() {
  if (doomed()) return true;
  return !ops_.empty() && std::get_if<TxnInsert>(&ops_.back()) != nullptr;
}

std::vector<std::u16string> Transaction::objectNames() const {
  std::vector<std::u16string> out;
  auto add = [&](const std::u16string& hl, const std::u16string& ll) {
    out.push_back(ll);
    out.push_back(hl + ll);
  };
  // Operations that carry only ids, such as TxnObjectDel, contribute no names.
  for (const TxnOp& op : ops_) {
    if (const auto* i = std::get_if<TxnInsert>(&op)) add(i->hl, i->ll);
    else if (const auto* u = std::get_if<vscuBackUpd>(&op)) add(u->hl, u->ll);
    else if (const auto* r = std::get_if<vscuBackRebind>(&op)) add(r->hl, r->ll);
    else if (const auto* d = std::get_if<vscuBackDel>(&op)) add(d->hl, d->ll);
    else if (const auto* n = std::get_if<vscuBackRename>(&op)) {
      add(n->hl, n->ll);
      add(n->newHl, n->newLl);
    }
  }
  return out;
}

bool Transaction::hasData() const {
  for (const TxnOp& op : ops_) {
    const auto* ins = std::get_if<TxnInsert>(&op);
    if (ins != nullptr && ins->hasData) return true;
  }
  return false;
}

std::string Transaction::contentOf(const TxnInsert& insert) const {
  if (!insert.hasData || pack_ == nullptr) return "";
  // The qualification is needed because this member hides the namespace function of the same name.
  return qelserver::contentOf(ContentExtent{pack_->pack(), insert.offset, insert.size});
}

uint32_t Transaction::syncData() { return pack_ != nullptr && pack_->written() ? pack_->sync() : 0; }

void Transaction::keepData() { store_->keep(std::move(pack_)); }

bool Transaction::addsFileSpace(const std::u16string& name) const {
  for (const TxnOp& op : ops_) {
    const auto* add = std::get_if<vscuFSAdd>(&op);
    if (add != nullptr && add->fsName == name) return true;
  }
  return false;
}

// groupType_ and addLeader_ may stay stale, as group() sets them again before an insert uses them.
void Transaction::discard() {
  store_->drop(std::move(pack_));
  ops_.clear();
  links_.clear();
  members_.clear();
  group_ = Group::none;
  leaderOp_ = -1;
  reason_ = 0;
}

}  // namespace qelserver
