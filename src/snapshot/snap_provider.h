// Which snapshot provider serves a feature, and the connection settings of
// the storage server's hardware snapshot provider with the deciphering of
// its stored password.
//
// The answers come from the registry (host::Registry), HKEY_LOCAL_MACHINE:
//   "SOFTWARE\Ozi\QELM\CurrentVersion\Snapshot": "LVSAProvider", "OFS"
//     and "Image" (texts; "LVSA", compared ignoring case, names the
//     product's own snapshot driver);
//   kOmbrantProviderKey: the hardware provider's settings (psOmbrantInfo);
//   kVssKeySetKey: the machine key set the provider's password was
//     enciphered under, with its pass phrase (value "PassPhrase"; the
//     default kVssKeySetDefaultPassPhrase when the key set has none).
// An installed service is one with a key under
// "SYSTEM\CurrentControlSet\Services".
//
// Every function works on its caller's data and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"

// Providers of the options and of psQuerySnapshotProviderForFeature.
enum : int {
  SNAP_PROVIDER_NONE = 0,
  SNAP_PROVIDER_LVSA = 1,
  SNAP_PROVIDER_VSS = 2,
  SNAP_PROVIDER_LINUX_LVM = 3,
  SNAP_PROVIDER_VEMTRA = 4,
  SNAP_PROVIDER_UNCHECKED = 5,  // answered as it is, without a check
};
// Features.
enum : int {
  SNAP_FEATURE_OFS = 0,    // open-file support (file backup from a snapshot)
  SNAP_FEATURE_IMAGE = 1,  // online image
};

inline constexpr char16_t kSnapshotProviderKey[] = u"SOFTWARE\\Ozi\\QELM\\CurrentVersion\\Snapshot";
inline constexpr char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services";
// Where the hardware provider keeps its settings (this client only reads
// them). Chosen once: the provider's configuration writes there.
inline constexpr char16_t kOmbrantProviderKey[] = u"SOFTWARE\\Ozi\\OmbrantVssHardwareProvider";
// The machine key set of the provider's password. The name is the one the
// provider's configuration uses.
inline constexpr char16_t kVssKeySetName[] = u"OZI_VSS_KEY_CONTAINER";
inline constexpr char16_t kVssKeySetKey[] =
    u"SOFTWARE\\Ozi\\QELM\\CurrentVersion\\KeySets\\OZI_VSS_KEY_CONTAINER";
inline constexpr char16_t kVssKeySetPassPhraseValue[] = u"PassPhrase";
// The pass phrase when the key set names none: 36 characters in GUID form.
// Chosen once and never changed: stored passwords depend on it.
inline constexpr char16_t kVssKeySetDefaultPassPhrase[] = u"6c2f9e41-0b7d-4a58-93e6-d15a7c08b4f2";
// The key derivation of the stored password (decided here, since only the
// provider's configuration enciphers): the MD5 digest of the pass phrase's
// UTF-16LE bytes (no terminator) is the 16-byte RC4 key, without salt; the
// stored text's UTF-16LE bytes are deciphered as one RC4 stream from its
// first byte.

// Sets *providerOut and *legacyOut (either may be null) to 0 first.
// Provider 5: *providerOut 5, 0. VSS: 678 before Windows Server 2003, 268
// when the "VSS" service is not installed, else *providerOut 2 and 0.
// None or LVSA: 0 without the Snapshot key; -1 when it cannot be opened
// otherwise; then "LVSAProvider" (LVSA: provider 1) and the legacy value
// ("Image" for feature 1, "OFS" for feature 0; LVSA: legacy 1, and provider
// 1 when "LVSAProvider" is missing); a failed read of "LVSAProvider" makes
// the answer -1 but the legacy value is still read; a failed read of the
// legacy value answers -1. Any other provider: -1.
int psQuerySnapshotProviderForFeature(int feature, int provider, int* providerOut, void* reserved,
                                      int* legacyOut);

// 1 when the service has a key under kServicesKey.
int psIsServiceInstalled(const char16_t* serviceName);

// The hardware provider's connection settings. Texts hold at most 511
// characters (a value is read into 1,024 bytes); missing values are empty
// or 0.
constexpr size_t PS_OMBRANT_TEXT_CHARS = 512;
struct psOmbrantInfo {
  qsChar cimomHost[PS_OMBRANT_TEXT_CHARS];
  uint32_t cimomPort;
  qsChar username[PS_OMBRANT_TEXT_CHARS];
  qsChar password[PS_OMBRANT_TEXT_CHARS];       // "secret", deciphered
  qsChar trustPassword[PS_OMBRANT_TEXT_CHARS];  // "trustsecret"
  uint32_t usingSSL;
  qsChar trustStore[PS_OMBRANT_TEXT_CHARS];
  uint32_t copyRate;  // "backgroundCopy": 1 to 100, else 50
};
constexpr uint32_t PS_OMBRANT_DEFAULT_COPY_RATE = 50;

// Fills *settings (cleared first) from kOmbrantProviderKey. 0; -1 when the
// key cannot be opened; the code of DecryptICATPass when the password
// cannot be deciphered (its field then stays empty; the other values are
// still read). The trace shows both passwords as "********".
int psGetOziOmbrantInfo(psOmbrantInfo* settings);
// Wipes the record (the passwords above all).
void psWipeOmbrantInfo(psOmbrantInfo* settings);

// Deciphers cipherChars UTF-16 units of cipherText under the key set's
// key into plainOut (plainRoom characters with the terminator) and stores
// the characters written in *length. 0; -1 (message 5250) when the key set
// is missing, a cryptographic step fails, or the text does not fit. Never
// answers 0 without having deciphered; the key and every intermediate copy
// are wiped.
int DecryptICATPass(const qsChar* cipherText, size_t cipherChars, qsChar* plainOut, size_t plainRoom,
                    uint32_t* length);
