/*
 * Routes the raw encrypted-file calls to a replaceable RawEncryption, whose built-in default
 * refuses open, read and write with kErrEncryptionUnavailable.
 */
#include "host/raw_encryption.h"

namespace host {

namespace {

class Absent : public RawEncryption {
 public:
  uint32_t open(const std::string&, bool, void** context) override {
    *context = nullptr;
    return kErrEncryptionUnavailable;
  }
  uint32_t readRaw(RawExportCallback, void*, void*) override { return kErrEncryptionUnavailable; }
  uint32_t writeRaw(RawImportCallback, void*, void*) override { return kErrEncryptionUnavailable; }
  void close(void*) override {}
};

Absent gAbsent;
// Not owned; null selects gAbsent, so rawEncryption() has an answer before anything is set.
RawEncryption* gCurrent = nullptr;

}  // namespace

RawEncryption& rawEncryption() { return gCurrent != nullptr ? *gCurrent : gAbsent; }

void setRawEncryption(RawEncryption* replacement) { gCurrent = replacement; }

}  // namespace host
