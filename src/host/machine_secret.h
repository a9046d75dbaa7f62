// The machine secret: 32 random bytes kept in an owner-only file under the
// host root ("<root>/secrets/machine.key", directory 0700, file 0600),
// created from the kernel's generator on first use. Secrets that the client
// keeps on this machine (stored passwords) are sealed under keys derived
// from it, so that copying the registry alone reveals nothing.
//
// Thread- and process-safe: the file is written under a temporary name and
// linked into place, so concurrent first uses agree on one secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

constexpr size_t kMachineSecretLength = 32;

// The file's path under the host root in force.
std::string machineSecretPath();

// Reads (creating when absent) the secret into out. 0, or a Win32 error:
// 1009 when the file is not a regular file of this user, is readable by
// others or has another size (it is then left as it is and not used), or
// the error of the file system.
uint32_t machineSecret(uint8_t out[kMachineSecretLength]);

}  // namespace host
