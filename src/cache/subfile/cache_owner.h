// The cache's owner file ".client_cache_owner" beside the database: the
// server and the node whose backups filled the cache. The start-up
// clean-up removes the entries of file spaces the server no longer holds
// only for a cache recorded as that server's and node's: a cache shared
// with another server, or one whose owner is not known, is left alone.
//
// Layout (UTF-8 text, written whole through a temporary file and a
// rename; nothing else is in it):
//   "server=" <server name> "\n" "node=" <node name> "\n"
// A file that differs from what this server and node would write, by a
// single byte or in length, is another owner's.
#pragma once

#include <string>

constexpr char kCacheOwnerFileName[] = ".client_cache_owner";

// The file's bytes for a server and a node.
std::string ccOwnerText(const std::u16string& server, const std::u16string& node);
// Records server and node as the owner of the cache in dir (a Linux
// path). 0, or the file layer's error (the cache is then without owner).
uint32_t ccWriteOwner(const std::string& dir, const std::u16string& server,
                      const std::u16string& node);
// Whether the cache in dir is recorded as server's and node's (false
// also when no owner is recorded or the file cannot be read).
bool ccOwnerIs(const std::string& dir, const std::u16string& server, const std::u16string& node);
