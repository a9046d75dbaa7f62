#include "server_transaction.h"

namespace qelserver {

void Transaction::doom(uint8_t reason) {
  if (reason_ == 0) reason_ = reason != 0 ? reason : static_cast<uint8_t>(kReasonStoreFailed);
  if (data_ != nullptr) {
    data_->close();
    data_.reset();
  }
}

void Transaction::addInsert(TxnInsert insert) {
  finishData();
  ops_.push_back(std::move(insert));
}

bool Transaction::addData(const std::string& bytes) {
  if (doomed()) return true;  // dropped
  TxnInsert* last = ops_.empty() ? nullptr : std::get_if<TxnInsert>(&ops_.back());
  if (last == nullptr) return false;
  host::FileSystem& fs = host::fileSystem();
  if (last->tempPath.empty()) {
    last->tempPath = contentDir_ + "/.txn-" + std::to_string(connection_) + "-" +
                     std::to_string(nextTemp_++);
    if (fs.open(last->tempPath, host::kOpenWrite | host::kOpenCreate | host::kOpenTruncate, 0600,
                &data_) != 0) {
      data_.reset();
      doom(kReasonStoreFailed);
      return true;
    }
  }
  if (data_ == nullptr || data_->writeAll(bytes) != 0) {
    doom(kReasonStoreFailed);
    return true;
  }
  last->size += bytes.size();
  return true;
}

uint32_t Transaction::finishData() {
  if (data_ == nullptr) return 0;
  uint32_t rc = data_->sync();
  const uint32_t closed = data_->close();
  if (rc == 0) rc = closed;
  data_.reset();
  if (rc != 0) doom(kReasonStoreFailed);
  return rc;
}

bool Transaction::addsFileSpace(const std::u16string& name) const {
  for (const TxnOp& op : ops_) {
    const auto* add = std::get_if<vscuFSAdd>(&op);
    if (add != nullptr && add->fsName == name) return true;
  }
  return false;
}

void Transaction::discard() {
  if (data_ != nullptr) {
    data_->close();
    data_.reset();
  }
  for (const TxnOp& op : ops_) {
    const auto* ins = std::get_if<TxnInsert>(&op);
    if (ins != nullptr && !ins->tempPath.empty()) host::fileSystem().remove(ins->tempPath);
  }
  ops_.clear();
  reason_ = 0;
}

}  // namespace qelserver
