// The VSS exclude cache's database: a cacheObject file (cache_object.h)
// whose keys are the upper-cased full live names of the files the VSS
// writers name one by one: the writer's directory (its alternate location
// when it gave one), "\" and the file name.
//
// Record: 4 bytes, written as zero, never read back; only the key counts.
// Key: at most 1,280 characters (the terminator included). Database id 2,
// no caller control data.
//
// Files: "<system drive>:\qelm.sys\SystemExcludeCache__<pid><tid>.QlnCacheDB"
// ("%s%s__%04d%04d.%s": the directory with its "\", the prefix, the process
// id and the id of the thread that opened it, each in at least four
// digits, and the extension), one per process. The process holds its file
// locked while it is open (the B-tree's lock); a file nobody holds is a
// leftover of an ended process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace excachefmt {

constexpr uint16_t kRecordSize = 4;
constexpr uint16_t kMaxKeyChars = 1280;
constexpr uint8_t kDbId = 2;

constexpr char kDirName[] = "qelm.sys";
constexpr char kFilePrefix[] = "SystemExcludeCache";
constexpr char kFileExt[] = "QlnCacheDB";

}  // namespace excachefmt
