// The machine GUID: one 16-byte value per machine in the registry (key
// "SOFTWARE\Kandel\Guid", value "Kandguid", binary), shared by the maker's
// products; and the time-based (version 1) UUID generator that makes it.
//
// Stored form, network byte order: bytes 0-3 time_low, 4-5 time_mid, 6-7
// time_hi_and_version (each big-endian), 8 clock_seq_hi_and_reserved, 9
// clock_seq_low, 10-15 node.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

extern const qsChar* const GUID_REG_KEY;
extern const qsChar* const GUID_REG_VALUE;

// Status values.
enum : uint32_t {
  GUID_STATUS_OK = 0,
  GUID_STATUS_NODE_LOCK = 0x0DCE608B,      // the node lookup's lock cannot be taken
  GUID_STATUS_LOCK = 0x0DCE608D,           // the generator's lock cannot be had
  GUID_STATUS_NOT_PRESENT = 0x0DCE6096,    // the key is missing
  GUID_STATUS_CREATE_FAILED = 0x0DCE6097,  // the key cannot be created
  GUID_STATUS_READ_FAILED = 0x0DCE6098,    // key or value cannot be read
};

struct uuidRecord {
  uint32_t timeLow;
  uint16_t timeMid;
  uint16_t timeHiAndVersion;
  uint8_t clockSeqHiAndReserved;
  uint8_t clockSeqLow;
  uint8_t node[6];
};

// Clears dest, reads the GUID and, when the key is missing, creates one,
// stores it and reads it again. Returns the final status; dest holds the
// GUID on 0. Two processes that create at once end with the same GUID: only
// the first write is kept.
uint32_t psGetMachineGuid(uint8_t dest[16]);

// The steps: read (GUID_STATUS_NOT_PRESENT or _READ_FAILED), write (0, or
// GUID_STATUS_CREATE_FAILED when the key cannot be created; an existing
// value is kept), create (one UUID in the stored form).
uint32_t guidRegRead(uint8_t out[16]);
uint32_t guidRegWrite(const uint8_t guid[16]);
uint32_t guidCreate(uint8_t out[16]);

// One version-1 UUID; *status 0 or GUID_STATUS_LOCK. Thread-safe.
void uuidCreateTime(uuidRecord* uuid, uint32_t* status);
// The stored (network byte order) form of a UUID.
void uuidToBytes(const uuidRecord& uuid, uint8_t out[16]);

// Forgets the generator's state (next UUID starts afresh).
void uuidResetState();
