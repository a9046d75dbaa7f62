// The raw form of encrypted files (OpenEncryptedFileRaw, ReadEncryptedFileRaw,
// WriteEncryptedFileRaw, CloseEncryptedFileRaw): export hands a file's
// still-encrypted form to a callback piece by piece, import asks a callback
// for it piece by piece and makes the encrypted file.
//
// Linux has no encrypting file system of that kind: the process's default
// answers every open with 1717 (kErrEncryptionUnavailable, the encryption
// service is not there), so the callers take their "encryption not
// supported" paths. Tests put a fake in its place (files marked by the
// user.qel.efs extended attribute).
//
// setRawEncryption is meant for start-up and tests; one context is used by
// one thread at a time.
#pragma once

#include <cstdint>
#include <string>

namespace host {

constexpr uint32_t kErrEncryptionUnavailable = 1717;

// Export: a piece of length bytes (0 is allowed); answers 0 or a system
// error, which ends the export with it.
using RawExportCallback = uint32_t (*)(const uint8_t* data, void* callbackContext,
                                       uint32_t length);
// Import: fills data with up to *length bytes and sets *length to the
// bytes given (0 ends the import); answers 0 or a system error.
using RawImportCallback = uint32_t (*)(uint8_t* data, void* callbackContext, uint32_t* length);

class RawEncryption {
 public:
  virtual ~RawEncryption() = default;
  // path: the Linux path. forImport creates the file for an import. 0 with
  // *context, or a system error.
  virtual uint32_t open(const std::string& path, bool forImport, void** context) = 0;
  virtual uint32_t readRaw(RawExportCallback callback, void* callbackContext, void* context) = 0;
  virtual uint32_t writeRaw(RawImportCallback callback, void* callbackContext, void* context) = 0;
  virtual void close(void* context) = 0;
};

RawEncryption& rawEncryption();
// null returns to the default; the caller keeps ownership.
void setRawEncryption(RawEncryption* replacement);

}  // namespace host
