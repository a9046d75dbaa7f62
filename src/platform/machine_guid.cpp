/*
 * Builds version 1 UUIDs from the wall clock, a clock sequence and a node address, and keeps one
 * of them in the registry as the machine's identifier. The registry is read first; only a missing
 * key leads to create, write and a second read, so the caller gets the value that was stored, even
 * if another process stored it. The generator's state lives in this process alone, under one
 * mutex.
 */
#include "platform/machine_guid.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/byte_order.h"
#include "host/clock.h"
#include "host/registry.h"
#include "host/system_facts.h"
#include "host/win_error.h"

const qsChar* const GUID_REG_KEY = u"SOFTWARE\\Kandel\\Guid";
const qsChar* const GUID_REG_VALUE = u"Kandguid";

namespace {

// 100-nanosecond intervals from 15 October 1582 to 1 January 1970.
constexpr uint64_t kGregorianOffset = 0x01B21DD213814000ull;
constexpr uint16_t kMaxPerTick = 0x7FFF;

// What the generator remembers between UUIDs, used only with gLock held. lastTime and countAtTime
// together separate UUIDs made within one clock reading.
struct GeneratorState {
  bool initialised = false;
  uint64_t lastTime = 0;
  uint16_t countAtTime = 0;
  uint16_t clockSeq = 0;
  uint32_t m = 971, ia = 11113, ib = 104322, irand = 4181;
  bool nodeKnown = false;
  uint8_t node[6] = {};
};

std::mutex gLock;
GeneratorState gState;
// Whole seconds and the microseconds of the current millisecond.
uint64_t uuidGetTime() {
  int64_t ms = host::wallMs();
  uint32_t sec = static_cast<uint32_t>(ms / 1000);
  uint32_t usec = static_cast<uint32_t>(ms % 1000) * 1000;
  // For ms = 1500, sec is 1 and usec 500000: 10,000,000 + 5,000,000 intervals since 1970, which
  // the offset then rebases to 1582.
  return uint64_t{sec} * 10000000ull + uint64_t{usec} * 10 + kGregorianOffset;
}

void uuidRandomSeed(GeneratorState* s) {
  uint64_t t = uuidGetTime();
  uint16_t x = static_cast<uint16_t>(t ^ (t >> 16) ^ (t >> 32) ^ (t >> 48));
  // The process id gives two processes that start in the same millisecond different seeds.
  s->irand += x + static_cast<uint32_t>(getpid());
}

// Three counters advance by their own steps, drop back once past their limits, and then drive a
// multiply-and-add on irand. The first call moves m to 978, ia to 13020 and ib to 178261.
uint16_t uuidRandom(GeneratorState* s) {
  s->m += 7;
  s->ia += 1907;
  s->ib += 73939;
  if (s->m > 9972) s->m -= 9871;
  if (s->ia > 99990) s->ia -= 89989;
  if (s->ib > 224728) s->ib -= 96233;
  s->irand = s->irand * s->m + s->ia + s->ib;
  return static_cast<uint16_t>((s->irand >> 16) ^ (s->irand & 0x3FFF));
}

void uuidGetNode(GeneratorState* s) {
  if (s->nodeKnown) return;
  if (!host::networkNodeAddress(s->node)) {
    std::srand(static_cast<unsigned>(uuidGetTime()));
    // The cast wraps: a random 0xFF at i = 5 becomes 4. The node made here is kept until
    // uuidResetState.
    for (int i = 0; i < 6; ++i) s->node[i] = static_cast<uint8_t>((std::rand() & 0xFF) + i);
  }
  s->nodeKnown = true;
}

}  // namespace

void uuidResetState() {
  std::lock_guard<std::mutex> lock(gLock);
  gState = GeneratorState();
}

void uuidCreateTime(uuidRecord* uuid, uint32_t* status) {
  std::unique_lock<std::mutex> lock(gLock);
  GeneratorState* s = &gState;
  if (!s->initialised) {
    uuidRandomSeed(s);
    s->lastTime = uuidGetTime();
    s->clockSeq = uuidRandom(s) & 0x3FFF;
    s->initialised = true;
  }
  uuidGetNode(s);
  uint64_t now;
  for (;;) {
    now = uuidGetTime();
    // The clock was set back, so times may repeat; a changed clock sequence keeps the new UUIDs
    // apart from the earlier ones. Zero is skipped: 0x3FFF steps to 0 and then becomes 1.
    if (now < s->lastTime) {
      if (s->clockSeq == 0) s->clockSeq = uuidRandom(s) & 0x3FFF;
      s->clockSeq = (s->clockSeq + 1) & 0x3FFF;
      if (s->clockSeq == 0) s->clockSeq = 1;
      s->countAtTime = 0;
      break;
    }
    if (now == s->lastTime) {
      if (s->countAtTime < kMaxPerTick) {
        ++s->countAtTime;
        break;
      }
      // Every UUID of this tick is taken: wait for the clock to move on.
      lock.unlock();
      host::clock().sleepMicros(100);
      lock.lock();
      // Other threads may have advanced the state while the lock was released, so the clock is
      // read and compared again.
      continue;
    }
    s->countAtTime = 0;
    break;
  }
  s->lastTime = now;
  uint64_t t = now + s->countAtTime;
  uuid->timeLow = static_cast<uint32_t>(t);
  uuid->timeMid = static_cast<uint16_t>(t >> 32);
  // The top four bits carry version 1, which leaves 12 bits of time.
  uuid->timeHiAndVersion = static_cast<uint16_t>(((t >> 48) & 0x0FFF) | 0x1000);
  uuid->clockSeqLow = static_cast<uint8_t>(s->clockSeq & 0xFF);
  // The top two bits are the variant, binary 10. A clockSeq of 0x1234 gives 0x34 in the low byte
  // and 0x92 here.
  uuid->clockSeqHiAndReserved = static_cast<uint8_t>(((s->clockSeq >> 8) & 0x3F) | 0x80);
  std::memcpy(uuid->node, s->node, 6);
  if (status) *status = GUID_STATUS_OK;
}

void uuidToBytes(const uuidRecord& u, uint8_t out[16]) {
  putU32BE(out, u.timeLow);
  putU16BE(out + 4, u.timeMid);
  putU16BE(out + 6, u.timeHiAndVersion);
  out[8] = u.clockSeqHiAndReserved;
  out[9] = u.clockSeqLow;
  std::memcpy(out + 10, u.node, 6);
}

uint32_t guidCreate(uint8_t out[16]) {
  uuidRecord u;
  uint32_t status = 0;
  uuidCreateTime(&u, &status);
  if (status == 0) uuidToBytes(u, out);
  return status;
}

uint32_t guidRegRead(uint8_t out[16]) {
  host::Registry& reg = host::registry();
  uint32_t rc = reg.openKey(host::RegHive::LocalMachine, GUID_REG_KEY, false);
  if (rc == host::kErrFileNotFound) return GUID_STATUS_NOT_PRESENT;
  if (rc != 0) return GUID_STATUS_READ_FAILED;
  host::RegValue v;
  // A key with a missing or wrongly sized value is a read failure, not an absence, so
  // psGetMachineGuid does not replace it.
  if (reg.getValue(host::RegHive::LocalMachine, GUID_REG_KEY, GUID_REG_VALUE, &v) != 0 ||
      v.data.size() != 16) {
    return GUID_STATUS_READ_FAILED;
  }
  std::memcpy(out, v.data.data(), 16);
  return GUID_STATUS_OK;
}

uint32_t guidRegWrite(const uint8_t guid[16]) {
  host::Registry& reg = host::registry();
  // Key and value appear together, so a process reading meanwhile finds no
  // key (and creates a GUID of its own) rather than a key without a value;
  // a value another process wrote first stays: every process reads one GUID.
  const uint32_t rc = reg.createKeyWithValueIfAbsent(host::RegHive::LocalMachine, GUID_REG_KEY,
                                                     GUID_REG_VALUE, host::regBinaryValue(guid, 16));
  if (rc == 0 || rc == host::kErrAlreadyExists) return GUID_STATUS_OK;
  // As before: only a key that cannot be had is reported; a failed value
  // write shows in the read that follows.
  if (reg.openKey(host::RegHive::LocalMachine, GUID_REG_KEY, true) != 0) return GUID_STATUS_CREATE_FAILED;
  return GUID_STATUS_OK;
}

uint32_t psGetMachineGuid(uint8_t dest[16]) {
  std::memset(dest, 0, 16);
  uint8_t guid[16] = {};
  uint32_t status = guidRegRead(guid);
  if (status == GUID_STATUS_NOT_PRESENT) {
    status = guidCreate(guid);
    if (status == 0) status = guidRegWrite(guid);
    if (status == 0) status = guidRegRead(guid);
  }
  if (status == 0) std::memcpy(dest, guid, 16);
  return status;
}
