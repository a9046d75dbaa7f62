// The calls a stream of fioOpen makes around its mechanisms.
#include "fileio/attrib/attrib.h"
#include "fileio/stream/fio_stream.h"
#include "fileio/stream/sdb_objects.h"

namespace {

// Supplies one shared constant table that binds a stream's environment to the real object and
// attribute functions, handed out by reference.
int getAttrib(fileSpec* spec, Attrib* attrib) { return fioGetAttrib(spec, attrib); }
int setNormalAttrib(fileSpec* spec) { return fioSetNormalAttrib(spec); }
int chgAttrib(fileSpec* spec, const Attrib* attrib) { return FIOChgAttrib(spec, attrib); }

// Filled by position in fioStreamEnv's member order; objClose and objAbandon have the same type,
// so swapping them would still compile.
const fioStreamEnv kDefaultEnv = {
    sdbVector,       sdbVectorCount,  sdbObjectOpen, sdbObjectClose,    sdbObjectAbandon,
    getAttrib,       sdbCheckAccess,  setNormalAttrib, chgAttrib,       sdbMakeParentPath,
};

}  // namespace

const fioStreamEnv& fioDefaultStreamEnv() { return kDefaultEnv; }
