// The object data stream's calls into the open-object record and the
// file-contents mechanism (hl_open.h).
#include "fileio/stream/sdb_objects.h"

#include "fileio/stream/fio_stream.h"
#include "fileio/stream/hl_open.h"
#include "fileio/stream/sdb_vector.h"

int sdbObjectOpen(fileSpec* spec, Attrib* attrib, uint16_t openType, int32_t value, uint64_t* size,
                  void** objHandle) {
  hlObject* hl = nullptr;
  hlOpenHints hints;
  hints.freshName = (value & FIO_OPEN_VALUE_FRESH_NAME) != 0;
  int rc = HlOpen(spec, attrib, openType, &hints, size, &hl);
  *objHandle = hl;
  return rc;
}

int sdbObjectClose(void* objHandle) { return HlClose(static_cast<hlObject*>(objHandle)); }

int sdbObjectAbandon(void* objHandle) { return HlAbandon(static_cast<hlObject*>(objHandle)); }

int sdbCheckAccess(fileSpec* spec, int access) { return fioCheckFileAccess(spec, access); }

// The file-contents row. A null stream (nothing opened: a directory, the
// backup-stream form) has nothing to give and takes everything.
int sdbFileOpen(fileSpec* spec, Attrib* attrib, uint16_t openType, uint64_t* sizeP,
                void** mechHandleP, void* objHandle) {
  fileStream* stream = nullptr;
  int rc = FileOpen(spec, attrib, openType, sizeP, &stream, static_cast<hlObject*>(objHandle));
  *mechHandleP = stream;
  if (stream == nullptr && sizeP != nullptr) *sizeP = 0;
  return rc;
}

int sdbFileClose(void* mech) {
  return mech == nullptr ? 0 : FileClose(static_cast<fileStream*>(mech));
}

int sdbFileRead(void* mech, uint8_t* buffer, uint32_t len, uint32_t* gotP) {
  *gotP = 0;
  return mech == nullptr ? 0 : FileRead(static_cast<fileStream*>(mech), buffer, len, gotP);
}

int sdbFileWrite(void* mech, const uint8_t* buffer, uint32_t len, uint32_t* doneP) {
  if (mech == nullptr) {
    *doneP = len;
    return 0;
  }
  return FileWrite(static_cast<fileStream*>(mech), buffer, len, doneP);
}
