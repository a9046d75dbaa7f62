// Rebuilding a file from its base and its delta on restore. The restore
// brings both components back into a working directory; the delta object
// is restored with the file's attributes, its data the delta stream. The
// subfile restore list (subfile_restore_list.h) then copies that stream
// into a template (dcReconCopyToTemplate) and rewrites the delta object in
// place with the rebuilt data (dcReconstruct), reading the base through a
// read-only mapped window. For a migrated stub of the HSM client,
// dcReconstructVarnik fills the restored stub with the whole base.
//
// Every path is a client (wide) name; files are opened through the
// platform's file calls, so the fault-injecting file system sees every open,
// read and write. The delta is read only through the checking reader
// (delta_reader.h): a COPY outside the base is refused as a failed COPY
// (4531) before the mapped view is touched.
//
// Return codes:
//   109  a required argument is null;
//   102  no memory for the copy buffer (template copy);
//   164  a read or write of the template copy failed;
//   645  (RC_DIFF_REBUILD_FAILED) the target carries the encrypted
//        attribute: its data is no delta this client can apply, and it is
//        left untouched rather than reported as rebuilt;
//   4508 the delta does not start with 0xC5, or is shorter than 2 bytes;
//   4515 the base, or a window of it, cannot be mapped;
//   4517 the delta ends inside a record or before its END record;
//   4519 a write to the target failed, or it could not be cut after the
//        rebuilt data;
//   4531 a COPY of length 0, outside the base, or that failed; the stub
//        fill wrote nothing;
//   111  the disk is full (kept through both rebuilds, from ADD and COPY
//        writes alike);
//   the opens', parseBackOperand's and fioGetAttrib's own codes.
// The target (and the template) are rewritten from their start and cut
// after the last byte written, which leaves them as a truncation first
// would without the write-back that some file systems start when a file
// truncated to nothing is closed. Once the target is open for writing it
// gets its last-write time and attributes back on every path; after a
// failure it holds what was written so far (the caller removes it).
// Nothing is removed here.
//
// No shared state: restore consumers may rebuild different pairs at once.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

// The largest window of the base mapped at a time (DELTARECONMAPSIZE
// replaces it; 0 there maps the whole base in one view).
constexpr uint32_t kReconMaxWindow = 0x20000000;

// The mapped window of one dcReconstruct call.
struct ReconMapWindow {
  uint64_t baseSize = 0;
  uint32_t offset = 0;       // of the view in the base
  uint32_t length = 0;       // of the view
  uint32_t wholeFile = 0;    // 1: the whole base in one view, never moved
  uint32_t maxWindow = 0;    // set on the first COPY
};

// The window size dcReconstruct uses: DELTARECONMAPSIZE when set (0 kept:
// the whole base), else kReconMaxWindow; a non-zero size below the
// allocation granularity is raised to it.
uint32_t dcReconWindowSize();

// Moves the window so that it holds [offset, offset + length): the window
// starts at offset rounded down to the allocation granularity; its length
// is the range from there when that is longer than the maximum window,
// else the smaller of the maximum window and the rest of the base.
void GetNewMappingRange(uint32_t offset, uint32_t length, ReconMapWindow* window);
// offset rounded down to a multiple of the allocation granularity.
uint32_t AdjustOffsetAllocGranularity(uint32_t offset);

// Rewrites target (the restored delta object, which must exist) with the
// file that the delta stream in deltaPath (the template) makes of the base.
// *written counts the bytes written to the target.
int dcReconstruct(const qsChar* basePath, const qsChar* deltaPath, const qsChar* targetPath,
                  uint64_t* written);
// Creates or truncates the template and copies the source's data into it.
int dcReconCopyToTemplate(const qsChar* sourcePath, const qsChar* templatePath);
// Replaces the data of the existing target with the whole base, in
// window-sized pieces; the offline attribute is cleared on success.
int dcReconstructVarnik(const qsChar* basePath, const qsChar* targetPath, uint64_t* written);
