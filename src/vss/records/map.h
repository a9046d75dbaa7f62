// src/vss/records: the records the VSS Parts share.
//
// The process-wide cache of the files that VSS writers own (ordinary
// backups skip them), and the records of VSS backup requests and
// components.
//
// Prefixes of the file names:
//   exclude_cache  the exclude cache
//   vss_request    requests, components, group nodes and the group block
//
// Files:
//   exclude_cache_format.h  the exclude cache's database: record, key, file names
//   exclude_cache.{h,cpp}   excludeCache, the process's cache (vssOpenExcludeCache,
//                           vssGetExcludeCache) and the writer files it takes
//                           (vssExcludeCacheAddWriterFile)
//   vss_request.{h,cpp}     vssRequest, vssComponent_t and their free functions,
//                           group nodes, file-entry comparison, the VSS group
//                           attribute block
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.
