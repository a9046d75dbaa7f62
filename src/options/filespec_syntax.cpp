#include "options/filespec_syntax.h"

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "options/opt_fs_services.h"

namespace {

// The file layer's rewrite of the drive part: its length, 0 when the name
// stands (also while the file layer is not there to rewrite it).
int convert(const qsChar* pattern, qsChar* out, size_t outSize, const mxMatchChars& mc) {
  if (out == nullptr || outSize == 0) return 0;
  size_t length = 0;
  const int rc = optFs().convertFileSpecDrive(pattern, out, outSize, mc.dirSep, &length);
  if (rc != RC_OK) {
    TRACE(TR_INCLEXCL, "psCheckFileSpecSyntax(): the drive part stands as written: rc %d\n", rc);
    return 0;
  }
  return static_cast<int>(length);
}

}  // namespace

int psCheckFileSpecSyntax(qsChar* pattern, qsChar* out, size_t outSize,
                          const mxMatchChars& mc) {
  if (pattern == nullptr || mc.driveSep == 0) return 0;
  const bool unc = mc.unc1 != 0 && pattern[0] == mc.unc1 && pattern[1] == mc.unc2;
  size_t colon = 0;
  while (pattern[colon] != 0 && pattern[colon] != mc.driveSep) ++colon;
  if (pattern[colon] == 0) return unc ? convert(pattern, out, outSize, mc) : 0;
  if (!unc && colon > 2) return 0;

  if (pattern[colon + 1] != mc.dirSep) return RC_MX_DIRS_NOT_PRECEDED;

  // Walk back from the drive separator to the previous directory separator:
  // only a drive letter given as one wildcard may stand there.
  size_t begin = colon;
  while (begin > 0 && pattern[begin - 1] != mc.dirSep) --begin;
  for (size_t i = begin; i < colon; ++i) {
    const qsChar c = pattern[i];
    if (c != mc.strWild && c != mc.oneWild) continue;
    if (colon == 1 && i == 0) {
      pattern[0] = mc.oneWild;  // "*:" names any drive: one letter
      continue;
    }
    return RC_MX_BAD_DRIVE;
  }
  return convert(pattern, out, outSize, mc);
}
