// Loading libraries and their entry points with client return codes.
//
// Library names are looked up as host/dynlib.h describes (the installation's
// library directories and the system's search, never the current
// directory). Neither loader frees anything on failure. Thread-safe.
#pragma once

#include "common/string/qschar.h"

// Longest entry-point name, in multibyte bytes.
inline constexpr int kDynaEntryNameMax = 255;

// Loads the library named and stores its handle in *module. 0; otherwise
// the system error translated as for the step "DynaLoadLibrary()
// LoadLibrary" (*module null).
int DynaLoadLibrary(const qsChar* name, void** module);

// Stores the address of the entry point name (wide; converted to
// multibyte, at most kDynaEntryNameMax bytes) of module in *address. 0;
// otherwise the system error translated as for the step
// "DynaLoadFunction() GetProcAddress" (*address null). A name too long or
// not convertible is not looked up (entry point not found).
int DynaLoadFunction(void* module, const qsChar* name, void** address);

// Stores the address of the entry point name (multibyte) of module in
// *address: 0 when found, 1 when not (*address null).
int psGetProcAddress(void* module, const char* name, void** address);
