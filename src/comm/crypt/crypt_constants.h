// Fixed values of the client's ciphers, stored passwords and TLS channel.
//
// Data encrypted by the client, the check values stored beside it and the
// passwords kept in the registry depend on these values: they were chosen
// once and must never change.
#pragma once

#include <cstdint>

// DES: the initialisation vector of the one-shot cipher (cipherData), also
// the chaining block of the key derivation (utEncKey). Arbitrary, fixed.
inline constexpr uint8_t kDesOneShotIv[8] = {0x3A, 0x91, 0x5E, 0xC7, 0x08, 0xB4, 0x6D, 0xF2};
// DES: the key under which utEncKey enciphers a key text. Arbitrary, fixed.
inline constexpr uint8_t kDesDerivationKey[8] = {0xD4, 0x1F, 0x83, 0x6A, 0xE5, 0x27, 0x9C, 0x40};
// DES: the initialisation vector of every stream (encDataInit), the same for
// both directions. Arbitrary, fixed.
inline constexpr uint8_t kDesStreamIv[8] = {0x67, 0xC2, 0x0B, 0xF9, 0x4E, 0xA1, 0x35, 0x8D};

// cryptoKeyCheckValue: the factor that stands for a zero byte (9 bits, so a
// zero never collapses the product) and the modulus (27 bits; the largest
// prime below 2^27, so products of two values fit easily in 64 bits).
inline constexpr uint32_t kCheckValueZeroFactor = 0x1A7;
inline constexpr uint32_t kCheckValueModulus = 134217689;  // 2^27 - 39

// AES: every byte of the fixed key under which utEncKey enciphers a key
// text. Arbitrary, fixed.
inline constexpr uint8_t kAesDerivationKeyByte = 0x5C;

// Stored passwords: the format byte of a record sealed under the machine
// secret (AES-256-GCM: nonce, cipher text, tag). Records whose first byte is
// below 4 are the older DES form under keys derived from names; they are
// still read and are rewritten sealed. Chosen clear of 4 to 15 so that
// those stay unknown formats.
inline constexpr uint8_t kPswdFormatSealed = 16;
// The HKDF salt of the record keys (a label that separates these keys from
// any other use of the machine secret).
inline constexpr char kPswdKeySalt[] = "qel stored password v1";

// The snapshot-manager server's password is a setting shared with that
// server: the value "Password" of this key (HKEY_LOCAL_MACHINE, whose
// store only its owner reads). While the value is absent the first user
// makes a random secret of the installation and stores it there.
inline constexpr char16_t kSnapshotManagerKey[] = u"SOFTWARE\\Ozi\\QELM\\CurrentVersion\\SnapshotManager";
inline constexpr char16_t kSnapshotManagerPasswordValue[] = u"Password";

// TLS: the trust store in the client directory, the PEM certificates of the
// authorities (or the self-signed server certificates) the client trusts.
inline constexpr char kTlsTrustStoreName[] = "qelcert.pem";
