// The named streams of a file: the data a Windows file keeps beside its
// main contents under a name ("file:name"). Linux has no such streams; a
// stream is the extended attribute user.qel.stream.<name> of the file (the
// name in UTF-8, the value the stream's bytes), read and written through
// host::FileSystem.
//
// Where a stream larger than the file system's limit goes: nowhere. A
// stream is one extended attribute or it is not kept. Linux takes at most
// 64 KiB (kNamedStreamMax) in one attribute value, and some file systems
// less (ext4 without large attribute inodes keeps all of a file's
// attributes in one block). A larger stream is refused with 223
// (kErrFileTooLarge) and nothing of it is stored: the caller reports it
// and goes on with the rest of the object. No second place (a side file,
// a store under the host root) keeps it, because no such place stays bound
// to its file when the file is renamed, linked, copied or removed by other
// programs: a copy that outlives its file or is lost apart from it is worse
// than a clear refusal.
//
// Names: 1 to kNamedStreamNameMax bytes of UTF-8 without "/", "\", ":" or
// NUL (Windows forbids the same in a stream name); other names answer 123
// (kErrInvalidName) and longer ones 206 (kErrFilenameExceedRange).
//
// The file's own extended attributes of the user, trusted and security
// namespaces are streams too, so that a backup keeps them and notices
// their change: such a stream's name is the attribute's name followed by
// kXattrStreamType ("user.note:$XATTR"), its bytes the attribute's value.
// Left out are the client's own attributes ("user.qel."), which carry what
// the object's other blocks send, and the "system." namespace, whose
// access lists travel in the security descriptor. An attribute whose name
// is longer than kXattrStreamNameMax bytes is not listed (a block's
// stream name has room for 260 bytes of UTF-16). A Windows stream name
// has no ":", so the two kinds never meet.
//
// Streams belong to files and directories: a symbolic link answers 5
// (kErrAccessDenied) and its target is never touched. Thread-safe; every
// call answers 0 or a Win32 error (50 where the file system keeps no
// extended attributes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

class BeneathDir;

// The largest stream kept (the kernel's limit of one attribute value).
inline constexpr size_t kNamedStreamMax = 65536;
// The longest name: an attribute name has at most 255 bytes, and the
// prefix "user.qel.stream." takes 16 of them.
inline constexpr size_t kNamedStreamNameMax = 239;

// The type that marks a stream standing for an extended attribute, and
// the longest attribute name carried that way.
inline constexpr const char* kXattrStreamType = ":$XATTR";
inline constexpr size_t kXattrStreamNameMax = 122;

// True for an extended attribute that the named streams above stand for:
// a named stream's own (user.qel.stream.<name>) or one carried as a stream.
bool isStreamXattr(const std::string& xattrName);
// True for a stream's name that stands for an extended attribute.
bool isXattrStreamName(const std::string& name);

struct NamedStreamInfo {
  std::string name;  // UTF-8
  uint64_t size = 0;
};

// The streams of the object at path, in the order the file system lists
// them.
uint32_t listNamedStreams(const std::string& path, std::vector<NamedStreamInfo>* out);
// The same for an object the caller has just found to be no link (a file
// or a directory), without looking at it again.
uint32_t listObjectNamedStreams(const std::string& path, std::vector<NamedStreamInfo>* out);
// One stream's bytes; 2 (kErrFileNotFound) for a stream that is not there.
uint32_t readNamedStream(const std::string& path, const std::string& name, std::string* bytes);
// Creates or replaces a stream (an empty one included).
uint32_t writeNamedStream(const std::string& path, const std::string& name,
                          const std::string& bytes);
// The same on the entry of a directory opened beneath a root: no link on
// the way nor as the entry is followed.
uint32_t writeEntryNamedStream(BeneathDir& dir, const std::string& entry, const std::string& name,
                               const std::string& bytes);
// Removes a stream; 0 when it was not there.
uint32_t removeNamedStream(const std::string& path, const std::string& name);

// 0 when name may be a stream's name, else 123 or 206 (above).
uint32_t checkNamedStreamName(const std::string& name);

}  // namespace host
