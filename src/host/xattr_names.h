// The extended attributes in which a file keeps what Windows records and
// Linux does not. Every name is in the "user." namespace, so the files'
// owners (and backups run as them) can read and write them on any file
// system that keeps user attributes; where one keeps none, the defaults
// below stand.
//
// Values are bytes in the stated layout; integers are little-endian, as
// the Windows structures they stand for.
//
//   name                    value                                   default when absent
//   user.qel.attrib         u32 Windows attribute word; the bits    ARCHIVE for files, DIRECTORY
//                           Linux knows itself (DIRECTORY,          for directories; READONLY
//                           READONLY, REPARSE_POINT, NORMAL) are    from the owner's write bit;
//                           derived and never taken from here       REPARSE_POINT for symlinks
//   user.qel.ctime          u64 creation time, 100 ns since 1601    the birth time where the file
//                                                                   system keeps one, else the
//                                                                   modification time
//   user.qel.sd             self-relative security descriptor       built from mode, owner and
//                           bytes as the client wrote them          POSIX ACL
//   user.qel.shortname      8.3 short name, UTF-16LE, no            none (no short name)
//                           terminator
//   user.qel.stream.<name>  content of the named stream <name>     no named streams
//                           (UTF-8 name)
//   user.qel.efs            the encrypted-file mark and its raw     not encrypted
//                           metadata
//   user.qel.reparse        reparse buffer of a tag Linux has no    none (symlinks are real
//                           object for (HSM stubs and the like)     symlinks)
//
// A restore writes one of them only where its value is not what the
// object's own metadata gives without it (a Linux object's creation time,
// which no call sets, only where the backed-up object kept one), so that a
// Linux tree comes back with exactly the attributes it had.
//
// These names are stored on disk: they never change.
#pragma once

namespace host {

inline constexpr const char* kXattrAttrib = "user.qel.attrib";
inline constexpr const char* kXattrCreationTime = "user.qel.ctime";
inline constexpr const char* kXattrSecurity = "user.qel.sd";
inline constexpr const char* kXattrShortName = "user.qel.shortname";
inline constexpr const char* kXattrStreamPrefix = "user.qel.stream.";
inline constexpr const char* kXattrEncrypted = "user.qel.efs";
inline constexpr const char* kXattrReparse = "user.qel.reparse";

}  // namespace host
