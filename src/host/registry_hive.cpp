/*
 * Turns a registry key and its subtree into one flat run of bytes and back, and saves that run to
 * a file. Saving goes from the registry's export through the encoder to a whole-file replacement.
 * Decoding walks the bytes with a bounds-checked cursor and fills a local image, which reaches the
 * caller only once the last byte is accounted for. Records carry no tags, so encoder and decoder
 * must keep the same fields in the same order.
 */
#include "host/registry_hive.h"

#include <cstring>

#include "host/byte_order.h"
#include "host/file_system.h"
#include "host/registry_hive_format.h"
#include "host/system_facts.h"
#include "host/win_error.h"

namespace host {

namespace {

// The length counts UTF-16 units, not bytes: "ab" becomes 02 00 61 00 62 00.
void appendText(std::string* out, std::u16string_view text) {
  appendU16LE(out, static_cast<uint32_t>(text.size()));
  for (char16_t c : text) appendU16LE(out, c);
}

// A cursor over borrowed bytes. Each read compares its need with left() first, so pos_ never
// passes size_ and the subtraction cannot wrap. A failed text() may already have consumed its
// length, so the caller must stop there.
class HiveReader {
 public:
  HiveReader(const unsigned char* p, size_t size) : p_(p), size_(size) {}
  size_t left() const { return size_ - pos_; }
  bool u16(uint32_t* v) {
    if (left() < 2) return false;
    *v = getU16LE(p_ + pos_);
    pos_ += 2;
    return true;
  }
  bool u32(uint32_t* v) {
    if (left() < 4) return false;
    *v = getU32LE(p_ + pos_);
    pos_ += 4;
    return true;
  }
  bool text(std::u16string* out) {
    uint32_t n = 0;
    // Dividing what is left avoids doubling n and ignores an odd byte: with 5 bytes left, n may be
    // 2 but not 3.
    if (!u16(&n) || left() / 2 < n) return false;
    out->resize(n);
    for (uint32_t i = 0; i < n; ++i) (*out)[i] = static_cast<char16_t>(getU16LE(p_ + pos_ + 2 * i));
    pos_ += 2 * size_t{n};
    return true;
  }
  bool data(uint32_t n, std::vector<uint8_t>* out) {
    if (left() < n) return false;
    out->assign(p_ + pos_, p_ + pos_ + n);
    pos_ += n;
    return true;
  }

 private:
  const unsigned char* p_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

std::string regEncodeHive(const RegKeyImage& image) {
  std::string out(kRegHiveMagic, kRegHiveMagicSize);
  appendU32LE(&out, static_cast<uint32_t>(image.size()));
  for (const auto& key : image) {
    appendText(&out, key.path);
    appendU32LE(&out, static_cast<uint32_t>(key.values.size()));
    for (const auto& [name, value] : key.values) {
      appendText(&out, name);
      appendU32LE(&out, value.type);
      appendU32LE(&out, static_cast<uint32_t>(value.data.size()));
      out.append(reinterpret_cast<const char*>(value.data.data()), value.data.size());
    }
  }
  return out;
}

uint32_t regDecodeHive(const void* bytes, size_t size, RegKeyImage* out) {
  // Null with size 0 passes as empty input and fails the header test below, before memcmp runs.
  if (!out || (!bytes && size)) return kErrInvalidParameter;
  const auto* p = static_cast<const unsigned char*>(bytes);
  if (size < kRegHiveHeaderSize || std::memcmp(p, kRegHiveMagic, kRegHiveMagicSize) != 0) {
    return kErrBadDatabase;
  }
  HiveReader r(p + kRegHiveMagicSize, size - kRegHiveMagicSize);
  uint32_t count = 0;
  // Cannot fail: the header check left at least four bytes after the magic.
  r.u32(&count);
  // Counts from the file are checked against the bytes that came before
  // anything is reserved for them.
  if (count == 0 || r.left() / kRegHiveMinKeyRecord < count) return kErrBadDatabase;
  RegKeyImage image;
  image.reserve(count);
  for (uint32_t k = 0; k < count; ++k) {
    RegKeyRecord key;
    uint32_t values = 0;
    if (!r.text(&key.path) || !r.u32(&values)) return kErrBadDatabase;
    if ((k == 0) != key.path.empty()) return kErrBadDatabase;
    // With 35 bytes left, a count of 4 fails here (35 / 10 is 3), before reserve sees it.
    if (r.left() / kRegHiveMinValueRecord < values) return kErrBadDatabase;
    key.values.reserve(values);
    for (uint32_t v = 0; v < values; ++v) {
      std::u16string name;
      RegValue value;
      uint32_t length = 0;
      if (!r.text(&name) || !r.u32(&value.type) || !r.u32(&length) || !r.data(length, &value.data)) {
        return kErrBadDatabase;
      }
      key.values.emplace_back(std::move(name), std::move(value));
    }
    image.push_back(std::move(key));
  }
  if (r.left() != 0) return kErrBadDatabase;
  *out = std::move(image);
  return kErrSuccess;
}

uint32_t regSaveKey(RegHive hive, std::u16string_view key, const std::string& file) {
  RegKeyImage image;
  // A failed export returns before the file is touched, so an earlier save stays.
  if (uint32_t rc = registry().exportKey(hive, key, privilegeHeld(Privilege::kBackup), &image)) {
    return rc;
  }
  return replaceFileContents(file, regEncodeHive(image));
}

}  // namespace host
