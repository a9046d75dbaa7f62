// Volumes as the client's volume calls name them: the volume path that
// holds a name, the volume's own name, and the paths at which a volume is
// reached.
//
// A volume is a mounted file system (an entry of /proc/self/mountinfo).
// Its name is the one form volume_mount_points.h gives a volume
// ("\\?\Volume{MMMMMMMM-0000-0000-0000-mmmmmmmmmmmm}\", from its device
// number): every mount of one device number has one name. Its path names are the Windows names, through the
// volume table, of its mount points; a volume no drive reaches has none.
// The volume path of a name is the deeper of the mount point that holds
// it and the root of its drive or share, with a trailing "\".
//
// Thread-safe; answers 0 or a Win32 error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

uint32_t volumePathOf(std::u16string_view name, std::u16string* volumePath);
uint32_t volumeNameOf(std::u16string_view volumePath, std::u16string* volumeName);
uint32_t volumePathNames(std::u16string_view volumeName, std::vector<std::u16string>* paths);

}  // namespace host
