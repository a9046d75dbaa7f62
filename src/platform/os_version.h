// The Windows release the client runs on, read once and kept, and the
// predicates the client branches on. Here the release is the host's
// emulated version (host/system_facts.h: 6.1 workstation unless set).
//
// The first call fills the cache; afterwards every function may run on any
// thread without a lock. psResetOsVersion empties the cache (tests).
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

// Fills the cache once and stores major and minor (either may be null).
// 0 on the NT platform, -1 elsewhere.
int16_t psGetOsVersion(uint16_t* major, uint16_t* minor);

int psIsOsVersionAbove5();
// Major above 5 and minor not 0, as the client has always tested it (so
// 10.0 answers 0).
int psIsOsVersion61OrLater();
int psRunningWinNT();
int psRunningWin2000();
int psRunningWin2002();
int psRunningDotNET();
int psRunningVista();
int psRunningVersion6();
int psRunningVistaWorkstation();
int psRunningVistaDomainController();
int psIsWorkstation();
int psRunningNTOrLater();
int psIsWin2000OrLater();
int psIsDotNETOrLater();
// These two read the cache as it stands (0 before it is filled).
uint8_t psGetProductType();
uint16_t psGetSuiteMask();
uint16_t psGetServicePackMajor();
uint16_t psGetServicePackMinor();
// Copies the service-pack text (at most 128 characters and a terminator).
void psGetServicePackText(qsChar* dest);
// "WinNT" on the NT platform, else null.
const char* psGetPlatformName();
// 1 Intel x86, 2 x64, 3 Itanium, 0 other; asked each time.
int psGetProcessorType();

// Empties the cache so that the next call reads the version again.
void psResetOsVersion();
