// The name steps of the inventory verbs.
#include "session/verbs/cu_name_spec.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/string/mb_convert.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/byte_order.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "session/signon/sc_auth.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/wire/verb_strings.h"

namespace {

// The longest name a fileSpec record keeps, with its terminator.
constexpr size_t kNameChars = 8960;

}  // namespace

std::u16string cuText(const qsChar* text) {
  return text != nullptr ? std::u16string(text) : std::u16string();
}

void cuFoldForServer(Sess* sess, std::u16string* text, int32_t caseSensitive) {
  const int flag = caseSensitive;
  cuUpperCaseForServer(text->data(), sessGetClientType(sess), &flag);
}

int cuWireNames(Sess* sess, const qsChar* hl, const qsChar* ll, qsChar delimiter, bool fold,
                int32_t caseSensitive, std::u16string* wireHl, std::u16string* wireLl) {
  const std::u16string h = cuText(hl), l = cuText(ll);
  // The spare places are for the delimiter that InsertSlashHack may append to hl and for each
  // text's terminator, so both buffers get their full size before the move.
  if (h.size() + 2 > kNameChars || l.size() + 1 > kNameChars) return RC_NAME_TOO_LONG;
  std::vector<qsChar> hb(h.size() + 2, 0), lb(l.size() + 1, 0);
  h.copy(hb.data(), h.size());
  l.copy(lb.data(), l.size());
  qsChar* llp = lb.data();
  const int rc = InsertSlashHack(hb.data(), hb.size(), &llp, delimiter, sessGetClientType(sess));
  if (rc != RC_OK) return rc;
  *wireHl = std::u16string(hb.data());
  *wireLl = std::u16string(llp);
  if (fold) {
    cuFoldForServer(sess, wireHl, caseSensitive);
    cuFoldForServer(sess, wireLl, caseSensitive);
  }
  return RC_OK;
}

void cuPutU64(uint8_t* at, uint64_t value) {
  // For example 0x140000000 travels as 0x00000001, then 0x40000000.
  putU32BE(at, static_cast<uint32_t>(value >> 32));
  putU32BE(at + 4, static_cast<uint32_t>(value));
}

uint64_t cuGetU64(const uint8_t* at) { return (uint64_t{getU32BE(at)} << 32) | getU32BE(at + 4); }

void cuPutIdList(uint8_t* at, const uint64_t* ids, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) cuPutU64(at + 8 * i, ids[i]);
}

std::string cuMbText(const qsChar* text) {
  if (cuIsEmpty(text)) return std::string();
  // The first call only measures. The second fills a buffer with one byte more for the terminator,
  // which the resize then cuts off.
  const long n = qstr::WideToMb(nullptr, text, 0);
  if (n <= 0) return std::string();
  std::string s(static_cast<size_t>(n) + 1, '\0');
  qstr::WideToMb(s.data(), text, s.size());
  s.resize(static_cast<size_t>(n));
  return s;
}

int cuMakeKeyField(Sess* sess, const qsChar* keyText, std::vector<uint8_t>* field) {
  field->clear();
  if (sessGetUint8(sess, sessAttrId::authEncrypted) != 1) {
    TRACE(TR_ENCRYPT, "The file's key would travel unenciphered: the insert is refused.\n");
    return RC_KEY_IN_CLEAR;
  }
  std::string text = cuMbText(keyText);
  std::vector<uint8_t> block(CU_KEY_CHECK_LEN, CU_KEY_CHECK_BYTE);
  block.insert(block.end(), text.begin(), text.end());
  // The key text now also lies in block, so this copy is cleared at once; block itself is wiped
  // after the cipher has read it.
  std::fill(text.begin(), text.end(), '\0');
  // The 64 bytes above the plain length leave room for output longer than the input; len then
  // tells the real size.
  field->resize(block.size() + 64);
  uint32_t len = 0;
  const int rc = sessPswdEncrypt(sess, block.data(), static_cast<uint32_t>(block.size()),
                                 field->data(), &len);
  cuWipe(&block);
  if (rc != RC_OK || len > field->size()) {
    // A failed call leaves no field bytes behind: they are wiped and the vector is empty.
    cuWipe(field);
    return rc != RC_OK ? rc : RC_NAME_TOO_LONG;
  }
  field->resize(len);
  return RC_OK;
}

void cuWipe(std::vector<uint8_t>* bytes) {
  // Zeroing comes first, since clear alone drops the size and leaves the old bytes in memory.
  std::fill(bytes->begin(), bytes->end(), uint8_t{0});
  bytes->clear();
}

bool cuAllZero(const uint8_t* p, size_t n) {
  // An empty range counts as all zero.
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

bool cuNoDate(const qsDate* d) {
  return d == nullptr || cuAllZero(reinterpret_cast<const uint8_t*>(d), kQsDateBytes);
}

void cuPutDate(uint8_t* at, const qsDate* d) {
  if (d != nullptr) std::memcpy(at, d, kQsDateBytes);
}

// This only reports: the program goes on, so the caller must act on a false result.
bool cuInvariant(bool holds, const char* text) {
  if (!holds) TRACE(TR_GENERAL, "Assertion failed: %s\n", text);
  return holds;
}

int cuSendLogged(Sess* sess, uint8_t* v, int failMsg) {
  const int rc = sessSendVerb(sess, v);
  if (rc != RC_OK) trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, failMsg, rc);
  return rc;
}
