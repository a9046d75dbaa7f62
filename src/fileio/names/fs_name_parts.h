// The parse of a file-space name: what the parser found out about the
// canonical name, its server, share or volume, drive letter and kind. The
// fileSpec record's resolution reads it; the parsers fill it.
//
// A record lives in a pool of its own (1 KB increment) and is freed with
// it by fmDeleteFsNameParts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// Setters: one field each; 0, or 102 when a string cannot be copied. A
// null string stores the empty one; the drive letter is upper-cased.
int fmSetPartsCanonical(fsNameParts* parts, const qsChar* name);
int fmSetPartsShare(fsNameParts* parts, const qsChar* share);
int fmSetPartsServer(fsNameParts* parts, const qsChar* server);
int fmSetPartsDriveLetter(fsNameParts* parts, qsChar letter);
int fmSetPartsUncForm(fsNameParts* parts, int32_t uncForm);
int fmSetPartsLocal(fsNameParts* parts, int32_t local);
int fmSetPartsMountPoint(fsNameParts* parts, int32_t mountPoint);
int fmSetPartsDfsKind(fsNameParts* parts, int32_t kind);
int fmSetPartsNameType(fsNameParts* parts, int32_t nameType);

// Longest canonical name the parser writes, with its terminator.
constexpr int FM_CANONICAL_CHARS = 8193;

// Parses a local path into its canonical file-space name (canonical,
// FM_CANONICAL_CHARS characters), the rest behind the file space (rest,
// the same size) and parts:
//   fixed drive X:rest     \\computer\x$ (lower case), share x$, letter X
//   removable, CD-ROM X:   X:, not UNC form
//   network drive X:       its universal name (server, share), not local
//   volume on a directory  \\computer\x$\mount\Path, share x$\mount\Path (the
//                          mount path as spelled where its volume keeps case)
//   \\server\share\rest    \\server\share (lower case); not local unless the
//                          server is this computer (or ASNODENAME)
//   \\?\GlobalRoot...      the volume path without its trailing delimiter
// What cannot be classified keeps its drive or UNC text. Never fails on odd
// paths: 0, or 102 when the record cannot take a string.
int psParseFsName(const qsChar* path, qsChar* canonical, qsChar* rest, fsNameParts* parts);

// Splits a volume path ("C:\mnt\vol\", "\\srv\share\") that holds path:
// server (UNC roots), share ("c$\mnt\vol", "share"), the position in path
// behind the volume root, the mount flag (a share holding a delimiter) and
// the DFS root and kind (psResolveDfsPath when the server's share is a DFS
// root, else kind 0). UNC roots and the drive letter are lower-cased; the
// directory of a volume mounted on a drive's directory keeps its case
// where the volume that holds it compares names by case
// (fioNameIsCaseSensitive). 0.
int psSplitVolumePath(const qsChar* volumePath, const qsChar* path, std::u16string* server,
                      std::u16string* share, size_t* restPos, int* mount,
                      std::u16string* dfsRoot, int* dfsKind);

// The DFS root of \\server\share + restOfPath, whose share is a DFS root;
// *restPos is the position in path behind \\server\share on entry. A
// name longer than the share root by more than one character is shortened
// a component at a time from its end, while the DFS service reports DFS
// information for it (GetDfsInfo); the first name it reports nothing for
// (the share root at the shortest) is *dfsRoot, lower case without a
// trailing delimiter, kind 2, and *restPos moves behind it in path. The
// share root itself is its own DFS root, kind 1, with nothing behind it
// (*restPos at the end of path). 0.
int psResolveDfsPath(size_t* restPos, const qsChar* server, std::u16string* dfsRoot,
                     const qsChar* share, const qsChar* path, const qsChar* restOfPath,
                     int* dfsKind);

// The server of a UNC path into server (16 characters): "\\." names this
// computer. 0; 109 for a path of ten characters or fewer, one not beginning
// with "\\", or a server name not of 1 to 14 characters.
int psGetUncServerName(const qsChar* uncPath, qsChar* server);

// Name checks (each traces its entry and result).
int psObjExists(const qsChar* path);     // 1 when a directory search finds it
int psIsValidFS(const qsChar* root);     // 1 for "X:\" (upper-case X) on a fixed drive
int psIsFsLocal(const qsChar* path);     // 1 for a searchable path on a fixed drive
int psIsShortName(const qsChar* path);   // 1 for a last component shaped as a generated 8.3 name
int psMakeDirectory(const qsChar* path); // 1 when the directory and its parents exist after
qsChar psUpperDriveChar(qsChar c);

// The local form of a UNC name of a '$' share ("\\host\c$\dir" gives
// "c:\dir") into out (outBytes bytes). 0, 102, 163 or -1.
int psGetNonUncName(const qsChar* volume, qsChar* out, size_t outBytes, int* isSubdirectory,
                    int* sameComputer);
