// The two ways crc32.cpp computes each CRC form, exposed so tests can hold
// each against the bitwise definition. Callers use crc32.h.
//
//   *Sliced: slicing-by-16 tables, any processor.
//   *Folded: carry-less multiplication folding (x86-64 PCLMULQDQ); only
//            when crc32HaveFolding() answers true.
// Arguments as the running forms: register in, register out, no inversion.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t crc32MsbSliced(uint32_t crc, const unsigned char* p, size_t n);
uint32_t crc32ReflectedSliced(uint32_t crc, const unsigned char* p, size_t n);

bool crc32HaveFolding();
uint32_t crc32MsbFolded(uint32_t crc, const unsigned char* p, size_t n);
uint32_t crc32ReflectedFolded(uint32_t crc, const unsigned char* p, size_t n);
