// The parse of a file-space name: what the parser found out about the
// canonical name, its server, share or volume, drive letter and kind. The
// fileSpec record's resolution reads it; the parsers fill it.
//
// A record lives in a pool of its own (1 KB increment) and is freed with
// it by fmDeleteFsNameParts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"

struct fsNameParts {
  int32_t memPool;
  int32_t partsId;
  qsChar* canonicalName;
  qsChar dirDelim;
  qsChar driveDelimStr[3];
  qsChar dirDelimStr[2];
  qsChar* shareName;
  qsChar* serverName;
  qsChar* targetService;
  int32_t connection;
  int16_t tsaType;
  int32_t nameType;
  int32_t bUncForm;
  int32_t bLocalFs;
  qsChar driveLetter;
  int32_t nameMode;
  int32_t auxValue3;
  int32_t bMountPoint;
  int32_t parseWord;
  int32_t dfsKind;
  qsChar* macHfsFsName;
  int32_t bIsMacHfsFS;
  int32_t bIsFSCaseSensitive;
};

// A record with its defaults and the given canonical name (null: empty);
// null when the pool or the record cannot be made.
fsNameParts* fmNewFsNameParts(const qsChar* canonical);
void fmDeleteFsNameParts(fsNameParts* parts);

// Longest canonical name the parser writes, with its terminator.
constexpr int FM_CANONICAL_CHARS = 8193;

// Parses a local path into its canonical file-space name (canonical,
// FM_CANONICAL_CHARS characters), the rest behind the file space (rest,
// the same size) and parts. 0, or a failure code.
int psParseFsName(const qsChar* path, qsChar* canonical, qsChar* rest, fsNameParts* parts);

// The local form of a UNC name of a '$' share ("\\host\c$\dir" gives
// "c:\dir") into out (outBytes bytes). 0, 102, 163 or -1.
int psGetNonUncName(const qsChar* volume, qsChar* out, size_t outBytes, int* isSubdirectory,
                    int* sameComputer);
