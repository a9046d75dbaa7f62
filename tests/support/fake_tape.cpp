/*
 * Plays tape drives from memory. Tests append blocks and marks to a list of records per path, and
 * the object stands in as the host's drives while it lives. Each opened device keeps only its own
 * position and reads the shared records, errors and counters of its owner under the owner's mutex,
 * so the owner must outlive its open devices.
 */
#include "support/fake_tape.h"

#include <cstdio>
#include <cstring>

#include "host/tape_image.h"
#include "host/win_error.h"

namespace qeltest {

namespace {

// ASCII to EBCDIC for the characters of labels (letters, digits, space).
uint8_t fakeTapeEbcdic(char c) {
  // EBCDIC letters lie in three separate runs, so each has its own base: 'V' is 0xE2 + 3 = 0xE5.
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(0xF0 + (c - '0'));
  if (c >= 'A' && c <= 'I') return static_cast<uint8_t>(0xC1 + (c - 'A'));
  if (c >= 'J' && c <= 'R') return static_cast<uint8_t>(0xD1 + (c - 'J'));
  if (c >= 'S' && c <= 'Z') return static_cast<uint8_t>(0xE2 + (c - 'S'));
  return 0x40;  // space
}

}  // namespace

class FakeTapeDevice : public host::TapeDevice {
 public:
  FakeTapeDevice(FakeTape* owner, std::string path) : owner_(owner), path_(std::move(path)) {}
  ~FakeTapeDevice() override { close(); }

  uint32_t setVariableBlockSize() override { return 0; }
  uint32_t rewind() override {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    if (owner_->rewindError_ != 0) return owner_->rewindError_;
    pos_ = 0;
    return 0;
  }
  uint32_t readBlock(void* buffer, size_t size, size_t* got) override {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    *got = 0;
    owner_->readSizes_.push_back(size);
    // The count runs over all drives of the owner. A scripted failure leaves the position alone,
    // so the next read gets the same record.
    if (++owner_->reads_ == owner_->failReadAt_) return owner_->readError_;
    const auto& records = owner_->tapes_[path_];
    if (pos_ >= records.size()) return host::kErrNoData;  // past the recorded end
    const auto& r = records[pos_++];
    // A mark reads as success with zero bytes, and the position is already past it.
    if (r.mark) return 0;
    // The block that does not fit is skipped too: nothing is copied, and the next read gets the
    // record after it.
    if (r.bytes.size() > size) return host::kErrMoreData;
    std::memcpy(buffer, r.bytes.data(), r.bytes.size());
    *got = r.bytes.size();
    return 0;
  }
  uint32_t maxBlockSize(uint32_t* bytes) override {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    *bytes = owner_->maxBlock_;
    return 0;
  }
  uint32_t close() override {
    // The destructor closes again, so a null owner keeps the open count from dropping twice.
    if (owner_ == nullptr) return 0;
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    --owner_->openDrives_;
    owner_ = nullptr;
    return 0;
  }

 private:
  FakeTape* owner_;
  std::string path_;
  size_t pos_ = 0;
};

FakeTape::FakeTape() { host::setTapeDrives(this); }
FakeTape::~FakeTape() { host::setTapeDrives(nullptr); }

void FakeTape::block(const std::string& path, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  tapes_[path].push_back({false, bytes});
}

void FakeTape::mark(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  tapes_[path].push_back({true, std::string()});
}

std::string FakeTape::ebcdicLabel(const std::string& ascii) {
  std::string out(80, static_cast<char>(0x40));
  for (size_t i = 0; i < ascii.size() && i < 80; ++i) out[i] = static_cast<char>(fakeTapeEbcdic(ascii[i]));
  return out;
}

void FakeTape::labels(const std::string& path, uint32_t blockLength, bool withUhl1) {
  char hdr2[32];
  // The remainder keeps the length to five digits: 32768 gives "HDR2F32768", 262144 gives
  // "HDR2F62144".
  std::snprintf(hdr2, sizeof hdr2, "HDR2F%05u", static_cast<unsigned>(blockLength % 100000));
  // block and mark take the mutex themselves, so it must not be held here.
  block(path, ebcdicLabel("VOL1QEL001"));
  block(path, ebcdicLabel("HDR1BACKUPSET"));
  block(path, ebcdicLabel(hdr2));
  if (withUhl1) block(path, ebcdicLabel("UHL1QEL"));
  mark(path);
}

void FakeTape::data(const std::string& path, const std::string& bytes, size_t blockSize) {
  // The last block may be short: 10 bytes in blocks of 4 give 4, 4 and 2. A block size of 0 would
  // never end.
  for (size_t at = 0; at < bytes.size(); at += blockSize) block(path, bytes.substr(at, blockSize));
}

uint32_t FakeTape::open(const std::string& path, std::unique_ptr<host::TapeDevice>* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (openError_ != 0) return openError_;
  // A path exists once a block or mark was added to it.
  if (tapes_.find(path) == tapes_.end()) return host::kErrFileNotFound;
  ++openDrives_;
  *out = std::make_unique<FakeTapeDevice>(this, path);
  return 0;
}

std::string FakeTape::image(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out = host::tapeImageStart();
  const auto it = tapes_.find(path);
  if (it == tapes_.end()) return out;
  for (const Record& r : it->second) {
    if (r.mark) host::tapeImageAppendMark(&out);
    else host::tapeImageAppendBlock(&out, r.bytes);
  }
  return out;
}

std::vector<size_t> FakeTape::readSizes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return readSizes_;
}

}  // namespace qeltest
