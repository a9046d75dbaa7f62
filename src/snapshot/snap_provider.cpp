// The snapshot provider of a feature and the hardware provider's settings.
#include "common/nls/msg_numbers.h"
#include "snapshot/snap_provider.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/rc.h"
#include "host/crypto_evp.h"
#include "host/random_bytes.h"
#include "host/registry.h"
#include "host/utf.h"
#include "host/win_error.h"
#include "platform/os_util.h"
#include "platform/os_version.h"

namespace {

constexpr size_t kProviderValueBytes = 20;  // "LVSAProvider", "OFS", "Image"
// Limit in bytes, not characters: 1024 bytes are 512 UTF-16 units, the size of a psOmbrantInfo
// text field.
constexpr size_t kSettingBytes = 1024;
// What the key-set open answers for a key set that does not exist.
constexpr uint32_t kBadKeySet = 0x80090016;

void logFailure(const char* fn, const char* text, int rc) {
  trNlLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, MSG_FUNCTION_FAILED, fn, text, rc, __FILE__, __LINE__);
}

std::string u8(const std::u16string& s) { return host::toUtf8(s); }

// One value read into a buffer of limit bytes, as the product's utility
// library reads it: 0 with the value, 2 when missing, 234 when it does not
// fit, or the registry's error.
uint32_t readValue(const char16_t* key, const char16_t* name, size_t limit, host::RegValue* out) {
  uint32_t rc = host::registry().getValue(host::RegHive::LocalMachine, key, name, out);
  // The size is checked after the read, so out still holds the oversized data when this error is
  // returned. Callers reading secrets therefore wipe the value on failure too.
  if (rc == 0 && out->data.size() > limit) rc = host::kErrMoreData;
  return rc;
}

// Compares the whole text, so "LVSA2" or an empty value is refused by its length. Only a to z are
// folded to upper case: 'l' (108) becomes 'L' (76).
bool isLvsa(const host::RegValue& v) {
  const std::u16string text = host::regDecodeString(v);
  if (text.size() != 4) return false;
  const char* want = "LVSA";
  for (size_t i = 0; i < 4; ++i) {
    char16_t c = text[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if (c != static_cast<char16_t>(want[i])) return false;
  }
  return true;
}

// Copies text into a field of PS_OMBRANT_TEXT_CHARS, cut to fit.
void putText(qsChar* field, const std::u16string& text) {
  // One place is kept for the terminator: a text of 600 characters is cut to 511 and the zero goes
  // to field[511].
  const size_t n = text.size() < PS_OMBRANT_TEXT_CHARS - 1 ? text.size() : PS_OMBRANT_TEXT_CHARS - 1;
  std::memcpy(field, text.data(), n * sizeof(qsChar));
  field[n] = 0;
}

}  // namespace

int psIsServiceInstalled(const char16_t* serviceName) {
  if (serviceName == nullptr || serviceName[0] == 0) return 0;
  std::u16string key = std::u16string(kServicesKey) + u"\\" + serviceName;
  // Only the presence of the key counts, not whether the service runs. An open that fails for any
  // reason, not just a missing key, answers 0.
  return host::registry().openKey(host::RegHive::LocalMachine, key, false) == 0 ? 1 : 0;
}

// The requested provider decides how much is looked up. SNAP_PROVIDER_UNCHECKED is echoed, VSS is
// checked against the system version and the service key, and NONE and LVSA both go on to the
// registry values below. There the stored settings, not the request, determine the answer, so a
// request for NONE can come back as LVSA.
int psQuerySnapshotProviderForFeature(int feature, int provider, int* providerOut, void* reserved,
                                      int* legacyOut) {
  (void)reserved;
  int scratchProvider = 0, scratchLegacy = 0;
  if (providerOut == nullptr) providerOut = &scratchProvider;
  if (legacyOut == nullptr) legacyOut = &scratchLegacy;
  *providerOut = 0;
  *legacyOut = 0;
  switch (provider) {
    case SNAP_PROVIDER_UNCHECKED:
      *providerOut = SNAP_PROVIDER_UNCHECKED;
      return 0;
    case SNAP_PROVIDER_VSS: {
      if (!psIsDotNETOrLater()) {
        TRACE(TR_SNAPSHOT,
              "psQuerySnapshotProviderForFeature(): VSS is not supported for OFS and On-line Image operations "
              "on Windows XP.\n");
        return RC_SNAP_VSS_UNSUPPORTED;
      }
      if (!psIsServiceInstalled(u"VSS")) {
        qsChar machine[16];
        psGetComputerName(machine);
        TRACE(TR_SNAPSHOT, "psQuerySnapshotProviderForFeature(): Service '%s' on machine '%s' is not started. error is '%s'\n",
              "VSS", u8(machine).c_str(), "not installed");
        return RC_SNAP_SERVICE_MISSING;
      }
      *providerOut = SNAP_PROVIDER_VSS;
      return 0;
    }
    case SNAP_PROVIDER_NONE:
    case SNAP_PROVIDER_LVSA:
      break;
    default:
      TRACE(TR_SNAPSHOT, "psQuerySnapshotProviderForFeature(): Invalid provider %d requested.\n", provider);
      return RC_SNAP_HELPER_FAILED;
  }

  host::Registry& reg = host::registry();
  uint32_t open = reg.openKey(host::RegHive::LocalMachine, kSnapshotProviderKey, false);
  // No key means no provider is configured, which is a valid answer: both outputs stay 0. Any
  // other failure to open the key is an error.
  if (open == host::kErrFileNotFound) {
    TRACE(TR_SNAPSHOT, "No providers registered.\n");
    return 0;
  }
  if (open != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, "psQuerySnapshotProviderForFeature(): RegOpenPathEx(): Win32 RC=%d .\n",
                static_cast<int>(open));
    return RC_SNAP_HELPER_FAILED;
  }
  int rc = 0;
  host::RegValue v;
  uint32_t got = readValue(kSnapshotProviderKey, u"LVSAProvider", kProviderValueBytes, &v);
  // Kept apart from got, which the legacy read overwrites. Only a missing value lets the legacy
  // one choose the provider; a value that is present but different, or unreadable, does not.
  const bool providerMissing = got == host::kErrFileNotFound;
  if (got == 0) {
    if (isLvsa(v)) {
      *providerOut = SNAP_PROVIDER_LVSA;
      TRACE(TR_SNAPSHOT, "LVSAProvider value found.\n");
    } else {
      TRACE(TR_SNAPSHOT, "LVSAProvider value found, but not set to LVSA.\n");
    }
  } else if (providerMissing) {
    TRACE(TR_SNAPSHOT, "LVSAProvider not set.\n");
  } else {
    trLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, "psQuerySnapshotProviderForFeature(): getRegValue(): Win32 RC=%d .\n",
                static_cast<int>(got));
    // The error is remembered rather than returned, so that *legacyOut is still filled in from the
    // second value.
    rc = RC_SNAP_HELPER_FAILED;
  }

  // Every feature other than SNAP_FEATURE_IMAGE reads the "OFS" value.
  const char16_t* legacyName = feature == SNAP_FEATURE_IMAGE ? u"Image" : u"OFS";
  got = readValue(kSnapshotProviderKey, legacyName, kProviderValueBytes, &v);
  if (got == 0) {
    if (isLvsa(v)) {
      *legacyOut = 1;
      // With "LVSAProvider" missing and the legacy value "lvsa", the outputs are provider 1 and
      // legacy 1. With "LVSAProvider" set to another text, they are provider 0 and legacy 1.
      if (providerMissing) *providerOut = SNAP_PROVIDER_LVSA;
      TRACE(TR_SNAPSHOT, "Legacy value found; Set to LVSA.\n");
    } else {
      *legacyOut = 0;
      TRACE(TR_SNAPSHOT, "Legacy value found; Not set to LVSA.\n");
    }
  } else if (got == host::kErrFileNotFound) {
    TRACE(TR_SNAPSHOT, "Legacy value not found.\n");
  } else {
    trLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, "psQuerySnapshotProviderForFeature(): getRegValue(): Win32 RC=%d .\n",
                static_cast<int>(got));
    return RC_SNAP_HELPER_FAILED;
  }
  return rc;
}

int DecryptICATPass(const qsChar* cipherText, size_t cipherChars, qsChar* plainOut, size_t plainRoom,
                    uint32_t* length) {
  // Both outputs are reset before the parameters are judged, so a caller that ignores the return
  // code finds an empty text rather than old buffer content.
  if (length != nullptr) *length = 0;
  if (plainOut != nullptr && plainRoom > 0) plainOut[0] = 0;
  // The plain text has as many units as the cipher text, plus a terminator. A room of 512
  // therefore takes at most 511 cipher units; 512 units are refused here before anything is
  // written.
  if (cipherText == nullptr || plainOut == nullptr || length == nullptr || plainRoom <= cipherChars) {
    logFailure("DecryptICATPass", "Invalid parameter passed.", RC_INVALID_PARM);
    return RC_SNAP_HELPER_FAILED;
  }
  host::Registry& reg = host::registry();
  // The key set must exist: a missing one is never made up here, since
  // nothing could be deciphered under a new key.
  uint32_t open = reg.openKey(host::RegHive::LocalMachine, kVssKeySetKey, false);
  if (open != 0) {
    // A missing registry key is logged with the code a key-set open would give; other errors are
    // logged unchanged.
    trNlLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, MSG_FUNCTION_FAILED, "DecryptICATPass",
                  "CryptAcquireContext() failed with return code '%d'",
                  static_cast<int>(open == host::kErrFileNotFound ? kBadKeySet : open), __FILE__, __LINE__);
    return RC_SNAP_HELPER_FAILED;
  }
  std::u16string phrase;
  uint32_t got = host::regGetString(host::RegHive::LocalMachine, kVssKeySetKey, kVssKeySetPassPhraseValue, &phrase);
  // Only a missing value selects the default phrase. A read error or a value that exists but is
  // empty fails instead, because a key from the wrong phrase would yield garbage without any
  // error.
  if (got == host::kErrFileNotFound) {
    phrase = kVssKeySetDefaultPassPhrase;
  } else if (got != 0 || phrase.empty()) {
    host::secureWipe(phrase.data(), phrase.size() * sizeof(char16_t));
    logFailure("DecryptICATPass", "CryptHashData() failed with return code '%d'", static_cast<int>(got));
    return RC_SNAP_HELPER_FAILED;
  }
  // The digest is taken over the low byte first, then the high byte of each unit, whatever the
  // byte order of the machine. 'A' (0x0041) gives the bytes 41 00, so a phrase of n units gives 2n
  // bytes.
  std::vector<uint8_t> phraseBytes(phrase.size() * 2);
  for (size_t i = 0; i < phrase.size(); ++i) {
    phraseBytes[2 * i] = static_cast<uint8_t>(phrase[i] & 0xFF);
    phraseBytes[2 * i + 1] = static_cast<uint8_t>(phrase[i] >> 8);
  }
  // The phrase now lives on in phraseBytes only. Each secret is wiped as soon as its successor
  // exists, and before the result of the step is tested, so the error returns leave no copy
  // behind.
  host::secureWipe(phrase.data(), phrase.size() * sizeof(char16_t));
  uint8_t key[host::kMd5Length];
  const bool hashed = host::md5Digest(phraseBytes.data(), phraseBytes.size(), key);
  host::secureWipe(phraseBytes.data(), phraseBytes.size());
  if (!hashed) {
    logFailure("DecryptICATPass", "CryptCreateHash() failed with return code '%d'", RC_CRYPTO_FAILED);
    return RC_SNAP_HELPER_FAILED;
  }
  std::vector<uint8_t> bytes(cipherChars * 2);
  for (size_t i = 0; i < cipherChars; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(cipherText[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(cipherText[i] >> 8);
  }
  // RC4 works in place, so bytes holds the plain text afterwards. An empty cipher text skips the
  // call and ends as an empty password of length 0. The key is wiped before the result is looked
  // at.
  const bool deciphered = bytes.empty() || host::rc4Crypt(key, sizeof key, bytes.data(), bytes.size(), bytes.data());
  host::secureWipe(key, sizeof key);
  if (!deciphered) {
    host::secureWipe(bytes.data(), bytes.size());
    logFailure("DecryptICATPass", "CryptDecrypt() failed with return code '%d'", RC_CRYPTO_FAILED);
    return RC_SNAP_HELPER_FAILED;
  }
  for (size_t i = 0; i < cipherChars; ++i)
    plainOut[i] = static_cast<qsChar>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  // Within bounds because plainRoom was checked to be greater than cipherChars.
  plainOut[cipherChars] = 0;
  host::secureWipe(bytes.data(), bytes.size());
  *length = static_cast<uint32_t>(cipherChars);
  return 0;
}

// Clears the whole record, so besides the passwords the numbers become 0 and each text empty. Null
// is ignored.
void psWipeOmbrantInfo(psOmbrantInfo* settings) {
  if (settings != nullptr) host::secureWipe(settings, sizeof *settings);
}

// Reads each setting on its own, so one missing or oversized value leaves only its field empty.
// Just two things can make the result nonzero: the key not opening, and a stored password that
// cannot be deciphered. The caller holds readable passwords afterwards and can clear them with
// psWipeOmbrantInfo.
int psGetOziOmbrantInfo(psOmbrantInfo* settings) {
  if (settings == nullptr) return RC_INVALID_PARM;
  // Fields whose values are missing are not written later, so their empty state comes from this
  // wipe.
  psWipeOmbrantInfo(settings);
  uint32_t open = host::registry().openKey(host::RegHive::LocalMachine, kOmbrantProviderKey, false);
  if (open != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, "psGetOziOmbrantInfo(): Error Opening Registry Key '%s', rc=%d.\n",
                u8(kOmbrantProviderKey).c_str(), static_cast<int>(open));
    return RC_SNAP_HELPER_FAILED;
  }
  // A value that cannot be read, or is larger than kSettingBytes, leaves the field as the initial
  // wipe left it.
  auto text = [](const char16_t* name, qsChar* field) {
    host::RegValue v;
    if (readValue(kOmbrantProviderKey, name, kSettingBytes, &v) == 0) {
      std::u16string t = host::regDecodeString(v);
      putText(field, t);
      host::secureWipe(t.data(), t.size() * sizeof(char16_t));
    }
    // Runs on failure as well, since readValue can refuse a value whose bytes are already in v.
    // The helper also reads the trust password, so all texts are treated as secret.
    host::secureWipe(v.data.data(), v.data.size());
  };
  // A missing number becomes 0. The optional present flag lets the caller tell that apart from a
  // stored 0.
  auto number = [](const char16_t* name, uint32_t* field, bool* present) {
    uint32_t n = 0;
    const bool ok = host::regGetDword(host::RegHive::LocalMachine, kOmbrantProviderKey, name, &n) == 0;
    *field = ok ? n : 0;
    if (present != nullptr) *present = ok;
  };
  text(u"cimomHost", settings->cimomHost);
  number(u"cimomPort", &settings->cimomPort, nullptr);
  text(u"username", settings->username);
  int rc = 0;
  {
    host::RegValue v;
    // No stored secret is not an error: the password stays empty and rc stays 0.
    if (readValue(kOmbrantProviderKey, u"secret", kSettingBytes, &v) == 0) {
      // The stored text's code units are the cipher text (its terminator
      // is not part of it).
      size_t units = v.data.size() / 2;
      std::vector<qsChar> cipher(units);
      for (size_t i = 0; i < units; ++i)
        cipher[i] = static_cast<qsChar>(v.data[2 * i] | (v.data[2 * i + 1] << 8));
      // One trailing zero unit is taken as the terminator and left out, since deciphering it would
      // add a stray character to the password. The vector keeps its full size, so the wipe below
      // still covers every unit.
      if (units > 0 && cipher[units - 1] == 0) --units;
      uint32_t n = 0;
      // A full value of 1024 bytes has 512 units. With a terminator 511 remain and fit the field;
      // without one, DecryptICATPass refuses the text.
      rc = DecryptICATPass(cipher.data(), units, settings->password, PS_OMBRANT_TEXT_CHARS, &n);
      if (rc != 0) {
        trNlLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, MSG_FUNCTION_FAILED, "psGetOziOmbrantInfo",
                      "DecryptICATPass() failed with RC '%d'", rc, __FILE__, __LINE__);
        // The failure is kept in rc while the remaining settings are still read, so the caller
        // gets a filled record along with the error.
        settings->password[0] = 0;
      }
      host::secureWipe(cipher.data(), cipher.size() * sizeof(qsChar));
    }
    host::secureWipe(v.data.data(), v.data.size());
  }
  text(u"trustsecret", settings->trustPassword);
  number(u"usingSSL", &settings->usingSSL, nullptr);
  text(u"truststore", settings->trustStore);
  bool present = false;
  uint32_t rate = 0;
  number(u"backgroundCopy", &rate, &present);
  // Rates 1 and 100 are kept; 0, 101 and a missing value all become 50.
  if (!present || rate == 0 || rate > 100) {
    TRACE(TR_SNAPSHOT, "psGetOziOmbrantInfo(): Using default of <%d>, CopyRate not set or out of range in registry <%ld>\n",
          static_cast<int>(PS_OMBRANT_DEFAULT_COPY_RATE), static_cast<long>(rate));
    rate = PS_OMBRANT_DEFAULT_COPY_RATE;
  }
  settings->copyRate = rate;
  TRACE(TR_SNAPSHOT,
        "psGetOziOmbrantInfo(): cimomHost '%s' cimomPort %u username '%s' secret '********' trustsecret '********' "
        "usingSSL %u truststore '%s' backgroundCopy %u\n",
        u8(settings->cimomHost).c_str(), settings->cimomPort, u8(settings->username).c_str(), settings->usingSSL,
        u8(settings->trustStore).c_str(), settings->copyRate);
  return rc;
}
