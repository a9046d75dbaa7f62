// Small decisions several front-end and VSS paths share: whether an
// operation on a kind of object is possible on this machine, with this
// server and these options (clmCheckNodeType); whether the snapshot
// provider asked for image work is available; the three codings of
// system-object types (a bit in a set, an object-kind code, a message
// number naming it); the names of the VSS writers that back system state
// and system services; and the character check for names users type.
//
// The checks need the session (server capabilities, the proxy attribute,
// the include-exclude statements of its options), the cluster state and the
// snapshot-provider service, all of which lie above this library: they are
// reached through clmServices, which the client's start-up registers.
// Unregistered, a check that needs them answers 991.
//
// Every function is re-entrant; the tables are constant.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/rc.h"
#include "common/util/service_table.h"

struct Sess;

struct clmServices {
  // 1 when the session's server has capability (function-map bit) n.
  int (*serverHas)(Sess* sess, int capability);
  // 1 when the session's proxy attribute is on.
  int (*proxyOn)(Sess* sess);
  // 1 when the include-exclude statements of the session's options exclude
  // the system-object bit.
  int (*sysObjExcluded)(Sess* sess, uint32_t bit);
  // 1 when the cluster-node setting is on and cluster services are present.
  int (*clusterNodeActive)();
  // The provider that serves image work for the requested one (0: none).
  // 0 or the service's failure.
  int (*imageProviderFor)(Sess* sess, int requested, int* served);

  template <class F>
  static void forEachMember(F&& f) {
    f("serverHas", &clmServices::serverHas);
    f("proxyOn", &clmServices::proxyOn);
    f("sysObjExcluded", &clmServices::sysObjExcluded);
    f("clusterNodeActive", &clmServices::clusterNodeActive);
    f("imageProviderFor", &clmServices::imageProviderFor);
  }
};
// Takes the table's non-null members (copied); the others stay as they
// are. Null resets to unregistered.
void clmRegisterServices(const clmServices* services);
// The members in force (null: not registered).
const clmServices& clmServicesInForce();

// 0 allowed, or 102, 196, 665, 3030, 4312, 5749 (991 without services).
int clmCheckNodeType(int objectKind, int fsKind, Sess* sess);
// clmCheckNodeType (clmSysObjBitToCode (bit), 2, sess).
int clmCheckSysObjBit(uint32_t bit, Sess* sess);
// 0, 665, 906, 3030, 4004 or the provider query's code.
int clmCheckSnapImageAvailable(Sess* sess, int provider);

// The object-kind code of a system-object bit (13 for a bit outside the
// table) and back (0 for a code outside it, and for 41).
int clmSysObjBitToCode(uint32_t bit);
uint32_t clmSysObjCodeToBit(int code);
// The message naming a bit's type (13013 outside the table).
unsigned clmSysObjTypeMsgNum(uint32_t bit);
// true with the text of the bit's message in buffer (chars units), false
// with that of 13013 for a bit outside the table.
bool clmGetSysObjTypeMsg(qsChar* buffer, size_t chars, uint32_t bit);
// 1 with the next known bit (in the fixed order) taken out of *set, 0 when
// none is left.
int clmNextSysObjBit(uint32_t* set, uint32_t* bit);

// The object name of a system-state / system-services writer (names
// compared without case) into buffer (chars units). false when not listed.
bool clmSysStateWriterToObject(qsChar* buffer, size_t chars, const qsChar* writer);
bool clmSysServiceWriterToObject(qsChar* buffer, size_t chars, const qsChar* writer);
// The message number of an object of the system-state / system-services
// table. false when not listed.
bool clmSysStateObjectToMsg(unsigned* msg, const qsChar* object);
bool clmSysServiceObjectToMsg(unsigned* msg, const qsChar* object);
// A new copy (memFree it) of the object name of a writer from the table of
// all writers, or of the writer name itself; null without memory.
qsChar* clmWriterToObjectName(const qsChar* writer);
// The component text of a writer in the table of all writers; null when
// not listed.
const qsChar* clmWriterComponent(const qsChar* writer);

// The writer-to-object names the VSS writer code reads. A bootable
// system-state writer ("System Writer" SYSFILES, ... "ASR Writer" ASR) or a
// system-service writer ("DHCP Jet Writer" DHCP, ... "BITS Writer" BITS):
// true with the row's object name in buffer (chars units, cut to fit),
// false when the name (compared without case) is not a row of the table,
// or when there is no buffer.
bool clmGetBootableWriterObjName(qsChar* buffer, size_t chars, const qsChar* writer);
bool clmGetServiceWriterObjName(qsChar* buffer, size_t chars, const qsChar* writer);
// A new copy (memFree it) of the object name of the first row whose writer
// equals the name without case: the bootable table, the system-service
// table, then "Bootable" BOOTABLE, "Cluster Database" CLUSTERDB,
// "FSRM Writer" FSRM and "DFS Replication service writer" DFSR; a copy of
// the name itself when no row matches. Null for a null name or without
// memory.
qsChar* clmGetWriterObjName(const qsChar* writer);

// "NONE", "LVSA", "VSS", "LINUX LVM", "Vemtra"; "Unknown" otherwise.
const char* clmSnapProviderName(int provider);

// true when name is not empty and every character is one of
// "A-Za-z0-9_.-+&".
bool clmIsValidName(const qsChar* name);
