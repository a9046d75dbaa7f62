// The per-machine secret file.

#include "host/machine_secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/host_root.h"
#include "host/random_bytes.h"
#include "host/win_error.h"

namespace host {

namespace {

constexpr uint32_t kErrDamaged = 1009;

// Computed on each use, so it follows a later change of the host root.
std::string secretsDir() { return hostRoot() + "/secrets"; }

// 0 with the secret, 2 when the file is absent, else an error.
uint32_t readSecret(const std::string& path, uint8_t* out) {
  // O_NOFOLLOW makes open fail with ELOOP when the last name is a symbolic link, which is reported
  // as damaged.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 2 : (errno == ELOOP ? kErrDamaged : win32FromErrno(errno));
  struct stat st {};
  uint32_t rc = 0;
  if (::fstat(fd, &st) != 0) {
    rc = win32FromErrno(errno);
  } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
             st.st_size != static_cast<off_t>(kMachineSecretLength)) {
    rc = kErrDamaged;
  } else {
    size_t done = 0;
    while (done < kMachineSecretLength) {
      const ssize_t n = ::read(fd, out + done, kMachineSecretLength - done);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file ended before all 32 bytes were read, although fstat had shown the full
      // size; that counts as damaged too.
      if (n <= 0) {
        rc = n < 0 ? win32FromErrno(errno) : kErrDamaged;
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  // Leaves no partly read secret in the caller's buffer.
  if (rc != 0) secureWipe(out, kMachineSecretLength);
  return rc;
}

// Success means that some secret now stands at path, not necessarily the one generated here, so
// the caller has to read the file back.
uint32_t createSecret(const std::string& dir, const std::string& path) {
  // The temporary file is in the same directory because link() cannot cross file systems; mkstemp
  // replaces the six X's in place.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());  // 0600, O_EXCL
  if (fd < 0) return win32FromErrno(errno);
  uint8_t secret[kMachineSecretLength];
  uint32_t rc = randomBytes(secret, sizeof secret);
  if (rc == 0 && (::write(fd, secret, sizeof secret) != static_cast<ssize_t>(sizeof secret) ||
                  ::fsync(fd) != 0))
    rc = win32FromErrno(errno ? errno : EIO);
  secureWipe(secret, sizeof secret);
  ::close(fd);
  // link() fails when another process placed its secret first: that one wins.
  if (rc == 0 && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST)
    rc = win32FromErrno(errno);
  ::unlink(temp.c_str());
  if (rc == 0) {
    // Syncing the directory makes the new name itself survive a crash. It is done where possible,
    // and a failure does not change the result.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return rc;
}

}  // namespace

std::string machineSecretPath() { return secretsDir() + "/machine.key"; }

uint32_t machineSecret(uint8_t out[kMachineSecretLength]) {
  const std::string dir = secretsDir();
  const std::string path = dir + "/machine.key";
  uint32_t rc = readSecret(path, out);
  // Only an absent file leads to creation. Any other error is returned, so an existing file that
  // was rejected is never replaced.
  if (rc != 2) return rc;
  if ((rc = makeDirs(dir, 0700)) != 0) return rc;
  if ((rc = createSecret(dir, path)) != 0) return rc;
  return readSecret(path, out);
}

}  // namespace host
