// The binding of the HSM client's plug-in (type 14, "VARNIKBA"): whether the
// HSM client is installed, the one attempt per process to bind its plug-in
// through the plug-in registry (pi_registry.h), and wrappers of the calls
// the stub decisions need (fileio/links/ps_hsm.h). Records are in
// pi_varnik_format.h.
//
// The plug-in is only ever one the registry found: a "pi*.so" in the
// installation's plug-in directory, the directory and the file owned by
// root or the user the client runs as and writable by nobody else.
//
// The binding sits here, beside the registry that loads plug-ins, because
// the loader calls psSetVarnikBaDllDir and psInitCriticalSection before it
// loads them (and psDeleteCriticalSection at its end).
//
// Every failure is traced under the SM trace flag and answered as false,
// -1 or the plug-in's rc; nothing goes to the error log. Thread-safe: the
// first binding runs under the critical section; afterwards the flags are
// read without it.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

// The HSM client's installation key (HKEY_LOCAL_MACHINE) and its values.
inline constexpr const char16_t* kVarnikInstallKey =
    u"SOFTWARE\\OZI\\QELM\\CurrentVersion\\HsmClient";
inline constexpr const char16_t* kVarnikPtfLevelValue = u"PtfLevel";
inline constexpr const char16_t* kVarnikPathValue = u"Path";

// True when the value "PtfLevel" of the installation key can be read. The
// first answer is kept for the life of the process.
bool psIsVarnikInstalled();

// Reads a value of the installation key: 1 with *valueP (tracked
// allocator, twice the value's size, terminated; the caller frees it),
// *typeP and *lengthP (bytes) set; 0 when the key or the value is missing
// or memory runs out (*valueP null).
int psGetRegSZValue(const qsChar* valueName, qsChar** valueP, uint32_t* typeP,
                    uint32_t* lengthP);

// Called by the plug-in loader before it loads the plug-ins. When the HSM
// client is installed (on Windows above 5.1), its directory (the value
// "Path", REG_SZ longer than 6 bytes) joins the client's library directories
// (host/dynlib.h) ahead of the others, so libraries the plug-in loads by
// name through the client are found there; a directory not owned by root or
// this user, or writable by others, is refused. True when it was added.
bool psSetVarnikBaDllDir();

// Create (once) and delete the critical section of the binding; the plug-in
// loader calls them when it loads and ends the plug-ins. Without the
// critical section no binding is attempted.
void psInitCriticalSection();
void psDeleteCriticalSection();

// True once the plug-in is bound. The first call (with the critical section
// in place) asks the registry for a type-14 plug-in covering capabilities 7,
// creates its object with the initialisation records and keeps a copy;
// a failure (none found, a failed or uplevel initialisation) is final for
// the process: the attempt is never repeated.
bool psIsPiVarnikBaLoaded();

// Whether the HSM client still holds the stub's contents. False when the
// plug-in is not bound, on an uplevel answer or a non-zero rc.
bool psIsStubReadable(const qsChar* stubName, const qsChar* volume);

// Copies the stub's contents into targetName without recalling the stub.
// The plug-in's rc (0 success; 4010: it refuses the structure versions);
// -1 when the plug-in is not bound.
int psRetrieveFile(const qsChar* stubName, const qsChar* targetName);

// Frees what the plug-in keeps for the calling thread; a thread that used
// the plug-in calls it before it ends. True when not bound; false on an
// uplevel answer or a non-zero rc.
bool psCleanUpThreadContext();

// Tests: forgets the installation answer and the binding (the critical
// section stays as it is).
void psVarnikBaResetForTests();
