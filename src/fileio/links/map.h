// src/fileio/links: objects that point elsewhere.
//
// Reparse points (junctions, symbolic links, the stubs HSM products leave),
// the decisions about HSM stubs, hard links (finding a file's other names,
// their block, making them again) and DFS roots and links, each with its
// block mechanism and layout.
//
// Prefixes of the file names:
//   reparse    reparse points and their buffer
//   ps_hsm     platform services: the client's decisions about HSM stubs
//   hard_link  hard links
//   dfs        distributed file system roots and links
//   nt         the data-stream mechanism of a link kind (reparse, DFS)
//
// Files:
//   dfs.h/cpp            Distributed file system (DFS) roots and links
//   dfs_format.h         The DFS data block (block type 34) and the DFS data inside it
//   hard_link_names.cpp  Finding a file's other names (psIsHardLink)
//   hard_links.h/cpp     The hard links of files
//   hard_links_format.h  The hard-link block (block type 42 of the object data stream)
//   nt_msdfs.h/cpp       The DFS mechanism (block 34, row 0 of sdbVector)
//   nt_reparse.h/cpp     The reparse-point mechanism (block 30, row 5 of sdbVector)
//   ps_hsm.h/cpp         The client's decisions about the stubs the HSM client leaves in place of
//                        migrated files
//   reparse_format.h     The reparse buffer and the reparse-point data block (block type 30)
//   reparse_point.h/cpp  Reparse points: reading an object's reparse data, telling its tag's kind
//   restored_links.h/cpp The hard-link groups a restore has met, for the names restored later
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.
