// getFileSecurityInfo: the security summary in the legacy form, the four
// parts of the descriptor queried one at a time.
#include <memory>
#include <new>
#include <string>

#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/crc32.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_extras.h"
#include "host/win_error.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/uc_file.h"

namespace {

constexpr uint32_t kDefaultBuffer = 1024;
constexpr const char* kPartNames[4] = {"Owner SID", "Group SID", "DACL", "SACL"};

// One part (1 owner, 2 group, 4 DACL, 8 SACL) into *part at the size the
// system asks for; 0 or the query's error.
uint32_t queryPart(const qsChar* name, uint32_t which, uint32_t size, std::string* part) {
  std::string buffer(size, '\0');
  uint32_t needed = 0, err = 0;
  // Only a buffer that is too small is retried, and only once. With size 1024 and a part of 3000
  // bytes the first call leaves needed at 3000 and the second fills a buffer of that size.
  if (!uc_GetFileSecurity(name, which, buffer.data(), size, &needed, &err) &&
      err == host::kErrInsufficientBuffer && needed > size) {
    buffer.assign(needed, '\0');
    // Cleared so that the first call's error cannot outlive a successful retry.
    err = 0;
    uc_GetFileSecurity(name, which, buffer.data(), needed, &needed, &err);
  }
  if (err != 0) return err;
  // Cut to the reported length, so that neither the recorded size nor the CRC counts the buffer's
  // padding: 28 bytes in a buffer of 1024 give a part of 28.
  buffer.resize(needed < buffer.size() ? needed : buffer.size());
  *part = std::move(buffer);
  return 0;
}

}  // namespace

int getFileSecurityInfo(const qsChar* name, Attrib* a, uint32_t* crc, uint32_t* sysErr) {
  if (sysErr != nullptr) *sysErr = 0;
  if (name == nullptr || a == nullptr) return RC_INVALID_PARM;
  // The sizes and *crc keep what the caller had in them, although the result is RC_OK.
  if (TF_SKIPNTSECURITYCHANGES.set) return RC_OK;
  // The order must match kPartNames and the bits 1, 2, 4, 8 that the loop makes with 1u << i.
  uint32_t* sizes[4] = {&a->dep.dwOwnerSidSize, &a->dep.dwGroupSidSize, &a->dep.dwDaclSize,
                        &a->dep.dwSaclSize};
  uint32_t size = TF_SECINFOSIZE.set && TF_SECINFOSIZE.value > 0
                      ? static_cast<uint32_t>(TF_SECINFOSIZE.value)
                      : kDefaultBuffer;
  std::string all;
  for (int pass = 0; pass < 2; ++pass) {
    all.clear();
    bool any = false;
    for (int i = 0; i < 4; ++i) {
      std::string part;
      // The first failing part ends the whole query. The sizes of the parts before it are already
      // written by then, but *crc is not.
      if (uint32_t err = queryPart(name, 1u << i, size, &part)) {
        TRACE(TR_FIOATTRIBS, "GetFileSecurityInfo(): Get %s Failed, rc=%d\n", kPartNames[i],
              static_cast<int>(err));
        if (sysErr != nullptr) *sysErr = err;
        return err == host::kErrNotEnoughMemory ? RC_NO_MEMORY : static_cast<int>(err);
      }
      *sizes[i] = static_cast<uint32_t>(part.size());
      any = any || !part.empty();
      all += part;
    }
    // One part with bytes is enough; the second pass runs only when all four came back empty.
    if (any) break;
    if (pass == 0) {
      TRACE(TR_FIOATTRIBS,
            "GetFileSecurityInfo(): GetFileSecurity() with buffer size = %d returned 0 bytes needed "
            "to store the complete SDs. Try again with buffer size = 0.\n",
            static_cast<int>(size));
      size = 0;
    } else {
      TRACE(TR_FIOATTRIBS, "GetFileSecurityInfo() retry failed.\n");
      // Still a success: the four sizes are 0 and *crc is not written.
      return RC_OK;
    }
  }
  const optStruct* opt = optGetActiveOptions();
  // Without an option block the CRC is taken. It runs over the parts joined in the order owner,
  // group, DACL, SACL, so that order is part of the value.
  if (crc != nullptr && !(opt != nullptr && opt->v.skipntsecuritycrc != 0)) {
    uint32_t value = 0;
    qsCrc32Update(all.data(), all.size(), &value, 0);
    *crc = value;
  }
  return RC_OK;
}
