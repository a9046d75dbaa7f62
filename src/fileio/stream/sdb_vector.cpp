/*
 * Lays out, as one table, how each block type of an object's stream is opened, closed, read and
 * written, for which kinds of object, and in which part of the stream it travels. The metadata
 * rows come first, the BLOCK_METADATA_END row closes them, and the data rows follow, so a row's
 * position decides which part its block lands in. A block type is turned into its row by a linear
 * search, and two of the rows share a write function that discards what it is given.
 */
#include "fileio/stream/sdb_vector.h"

#include "fileio/stream/sdb_format.h"

// The order of the rows is the order of the blocks in every backup stream.
const sdbVectorEntry sdbVector[] = {
    {BLOCK_DFS, SDB_OBJ_DIRS, SDB_OP_BUFFERED, SDB_OP_BUFFERED, NTMSDfsOpen, NTMSDfsClose,
     NTMSDfsRead, NTMSDfsWrite, STREAM_METADATA},
    {BLOCK_FILE_SHARE, SDB_OBJ_DIRS, SDB_OP_BUFFERED, SDB_OP_BUFFERED, NtShareOpen, NtShareClose,
     NtShareRead, NtShareWrite, STREAM_METADATA},
    {BLOCK_DIR_SHARE, SDB_OBJ_DIRS, SDB_OP_BUFFERED, SDB_OP_BUFFERED, NTDirLevelShareOpen,
     NTDirLevelShareClose, NTDirLevelShareRead, NTDirLevelShareWrite, STREAM_METADATA},
    {BLOCK_NT_SECURITY_V2, SDB_OBJ_ALL, SDB_OP_BUFFERED, SDB_OP_BUFFERED, NtSecurityOpen,
     NtSecurityClose, NTSecurityReadV2, NTSecurityWriteV2, STREAM_METADATA},
    {BLOCK_NT_SECURITY, SDB_OBJ_ALL, SDB_OP_BUFFERED, SDB_OP_BUFFERED, NtSecurityOpen,
     NtSecurityClose, NtSecurityRead, NtSecurityWrite, STREAM_METADATA},
    {BLOCK_REPARSE, SDB_OBJ_ALL, SDB_OP_BUFFERED, SDB_OP_BUFFERED, NTReparseOpen, NTReparseClose,
     NTReparseRead, NTReparseWrite, STREAM_METADATA},
    {BLOCK_SPARSE, SDB_OBJ_FILES, SDB_OP_BUFFERED, SDB_OP_BUFFERED, NTSparseOpen, NTSparseClose,
     NTSparseRead, NTSparseWrite, STREAM_METADATA},
    {BLOCK_AFP_AFPINFO, SDB_OBJ_ALL, SDB_OP_STREAMED, SDB_OP_STREAMED, AfpAfpInfoOpen,
     AltStreamClose, AltStreamRead, AltStreamWrite, STREAM_METADATA},
    {BLOCK_AFP_INFO, SDB_OBJ_ALL, SDB_OP_STREAMED, SDB_OP_STREAMED, AfpInfoOpen, AltStreamClose,
     AltStreamRead, AltStreamWrite, STREAM_METADATA},
    {BLOCK_AFP_RESOURCE, SDB_OBJ_ALL, SDB_OP_STREAMED, SDB_OP_STREAMED, AfpResourceOpen,
     AltStreamClose, AltStreamRead, AltStreamWrite, STREAM_METADATA},
    {BLOCK_AFP_DESKTOP, SDB_OBJ_ALL, SDB_OP_STREAMED, SDB_OP_STREAMED, AfpDeskTopOpen,
     AltStreamClose, AltStreamRead, AltStreamWrite, STREAM_METADATA},
    {BLOCK_AFP_INDINDEX, SDB_OBJ_ALL, SDB_OP_STREAMED, SDB_OP_STREAMED, AfpIndIndexOpen,
     AltStreamClose, AltStreamRead, AltStreamWrite, STREAM_METADATA},
    {BLOCK_NTDS, SDB_OBJ_SYSTEM, SDB_OP_STREAMED, SDB_OP_STREAMED, NTDSOpen, NTDSClose, NTDSRead,
     sdbSystemObjectWrite, STREAM_METADATA},
    {BLOCK_CERTSRV, SDB_OBJ_SYSTEM, SDB_OP_STREAMED, SDB_OP_STREAMED, CERTSRVOpen, CERTSRVClose,
     CERTSRVRead, sdbSystemObjectWrite, STREAM_METADATA},
    {BLOCK_HARD_LINKS, SDB_OBJ_FILES, SDB_OP_BUFFERED, SDB_OP_BUFFERED, HardLinksOpen,
     HardLinksClose, HardLinksRead, HardLinksWrite, STREAM_METADATA},
    {BLOCK_METADATA_END, SDB_OBJ_ALL, SDB_OP_DONT_PERFORM, SDB_OP_DONT_PERFORM, nullptr, nullptr,
     nullptr, nullptr, STREAM_METADATA},
    {BLOCK_FILE_DATA, SDB_OBJ_FILES, SDB_OP_STREAMED, SDB_OP_STREAMED, sdbFileOpen, sdbFileClose,
     sdbFileRead, sdbFileWrite, STREAM_DATA},
    {BLOCK_RAW_EFS, SDB_OBJ_ALL, SDB_OP_STREAMED, SDB_OP_STREAMED, RawEfsOpen, RawEfsClose,
     RawEfsRead, RawEfsWrite, STREAM_DATA},
    {BLOCK_BACKUP_FORMAT, SDB_OBJ_ALL, SDB_OP_STREAMED, SDB_OP_STREAMED, NTBackupOpen,
     NTBackupClose, NTBackupRead, NTBackupWrite, STREAM_DATA},
    {BLOCK_NAMED_STREAMS, SDB_OBJ_ALL, SDB_OP_STREAMED, SDB_OP_STREAMED, NTNamedStreamOpen,
     NTNamedStreamClose, NTNamedStreamRead, NTNamedStreamWrite, STREAM_DATA},
    {BLOCK_EOF, SDB_OBJ_ALL, SDB_OP_END, SDB_OP_END, nullptr, nullptr, nullptr, nullptr,
     STREAM_NONE},
    {BLOCK_LOOKUP_END, SDB_OBJ_ALL, SDB_OP_DONT_PERFORM, SDB_OP_DONT_PERFORM, nullptr, nullptr,
     nullptr, nullptr, STREAM_NONE},
};

// Counts the closing rows too, 22 in all. A loop bounded by this alone also meets the
// BLOCK_METADATA_END, BLOCK_EOF and BLOCK_LOOKUP_END rows, whose four functions are null.
const size_t sdbVectorCount = sizeof sdbVector / sizeof sdbVector[0];

// Answers the index of the first row of the type, or -1: BLOCK_FILE_DATA gives 16 in sdbVector,
// while BLOCK_STREAM_CHECK, which has no row, gives -1.
int sdbFindRow(const sdbVectorEntry* rows, size_t count, uint32_t blockType) {
  // The count is tested first, so rows without a closing row, or none at all, are not read past
  // their end. The closing row stops the search before it is compared, so looking up
  // BLOCK_LOOKUP_END itself gives -1, whereas BLOCK_EOF is found.
  for (size_t i = 0; i < count && rows[i].blockType != BLOCK_LOOKUP_END; ++i) {
    if (rows[i].blockType == blockType) return static_cast<int>(i);
  }
  return -1;
}

// The write function of the BLOCK_NTDS and BLOCK_CERTSRV rows: it reports the whole length as
// taken and stores nothing, so the caller can move past such a block. The handle is not looked at
// and may be null.
int sdbSystemObjectWrite(void*, const uint8_t*, uint32_t len, uint32_t* doneP) {
  if (doneP != nullptr) *doneP = len;
  return 0;
}
