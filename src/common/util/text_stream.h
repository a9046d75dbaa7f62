// Portable text streams: line reading and writing with the console and log
// code-page conversions of the platform layer, files opened by wide name,
// and file copies.
//
// Multibyte text is the process's multibyte text (UTF-8); wide text is
// UTF-16. File names are the client's names ("C:\dir\file", "\\server\share\f"
// or relative), reached through the host's volume table; under the default
// table a Linux path names itself. Thread-safety: as the C streams beneath (one stream, one thread
// at a time); the functions keep no state of their own.
#pragma once

#include <cstddef>
#include <cstdio>

#include "common/string/qschar.h"

// Largest piece pkCopyFile moves at once; larger requests are cut to it.
constexpr size_t kPkCopyPieceMax = 65536;
// Piece of text pkCopyTextFile and pkCopyTextFileW move between pumps of the
// GUI's messages (bytes, or characters for the wide form).
constexpr size_t kPkCopyTextPiece = 512;
// Bytes a wide file name of pkCopyFileW may take as multibyte text.
constexpr size_t kPkCopyNameBytes = 1280;

// Writes multibyte text (psFputs: OEM text where configured); as fputs
// (non-negative on success, EOF on error or for a null argument).
int pkFputs(const char* text, FILE* stream);
// Writes wide text as multibyte text (psFputws: OEM text where
// configured); as fputs.
int pkFputws(const qsChar* text, FILE* stream);
// Reads one line (at most size - 1 bytes) into buf through psFgets, which
// converts OEM input where configured; buf, or null at the end of the
// stream, on error or for a null argument.
char* pkFgets(char* buf, int size, FILE* stream);
// Reads one line of multibyte text as wide text: at most size - 1 UTF-16
// units, line feed kept, undecodable bytes as U+FFFD (as is a character
// that needs two units when size is 2). buf, or null when nothing could be
// read.
qsChar* pkFgetws(qsChar* buf, int size, FILE* stream);

// Opens the file of the wide name with the multibyte fopen mode; null when
// it cannot be opened, the name maps to no path, or an argument is null.
FILE* pkFopen(const qsChar* name, const char* mode);

// Copies source to target (created or truncated) in pieces of pieceSize
// bytes (cut to kPkCopyPieceMax). 0; RC_FILE_OPEN_FAILED (942) when either
// file cannot be opened; RC_READ_FAILED (152) when a read gives less than
// asked before the end of the source; RC_WRITE_FAILED (165) when a write or
// the closing of the target fails; RC_INVALID_PARM for a piece size of 0
// or a null name.
int pkCopyFile(const char* source, const char* target, size_t pieceSize);
// The same with wide names, each converted into at most kPkCopyNameBytes.
int pkCopyFileW(const qsChar* source, const qsChar* target, size_t pieceSize);

// Copies a text file line piece by line piece through pkFgets and pkFputs,
// pumping the GUI's messages after each piece. 1, or 0 when a file cannot
// be opened.
int pkCopyTextFile(const char* source, const char* target);
// The same with wide names through pkFgetws and pkFputws.
int pkCopyTextFileW(const qsChar* source, const qsChar* target);
