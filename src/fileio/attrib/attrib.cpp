// The attribute record's values: defaults, copies, comparison, sizes,
// dates and trace texts. Reading and setting on disk are in attrib_read.cpp
// and attrib_set.cpp.
#include "fileio/attrib/attrib.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib_extras.h"
#include "fileio/volume/fs_stat.h"
#include "fileio/volume/fs_state.h"
#include "host/localtime.h"
#include "host/utf.h"
#include "platform/build_codes.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/os_version.h"

namespace {

// FILETIME ticks per second, and seconds from 1601 to 1970.
constexpr uint64_t kTicksPerSecond = 10000000ull;
// Subtracted on the way to Unix seconds and added on the way back, so both directions must share
// it.
constexpr int64_t kEpochDelta = 11644473600ll;

bool isDir(const Attrib* a) { return (a->type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR; }

// Without active options the answer is false, and security is compared.
bool skipNtPermissions() {
  const optStruct* opt = optGetActiveOptions();
  return opt != nullptr && opt->v.skipntpermissions != 0;
}

// fioCmpAttribs compares short names only for the value 1, so the fallback 2 leaves them out when
// no options are active.
int eightDotThree() {
  const optStruct* opt = optGetActiveOptions();
  return opt != nullptr ? opt->v.enable8dot3namesupport : 2;
}

// One nonzero size is enough. This tells a record with separate owner, group and list sizes from
// one that has only the combined dwSDSize.
bool anyLegacySize(const AttribDep& d) {
  return d.dwOwnerSidSize || d.dwGroupSidSize || d.dwDaclSize || d.dwSaclSize;
}

// The local calendar fields of a UTC FILETIME.
bool localFields(uint64_t fileTime, std::tm* tm) {
  // The division drops the fraction of a second, and times before 1970 become negative, which is
  // why the type is signed.
  int64_t seconds = static_cast<int64_t>(fileTime / kTicksPerSecond) - kEpochDelta;
  return host::localTime(seconds, tm);
}

// The change marks of one comparison, for the decision and the trace.
struct Marks {
  // Each mark means "differs", except streamForm, which selects the set of marks that decides.
  bool streamForm, streamSize, time, size, attr, ext, dfs, security, crc, streams, share,
      encryption, shortName, changeTime;
};

// The line naming the build that wrote the server's record: "n/a" for
// build 0, else its creator and version.
void fioTraceOldBuild(uint8_t build, uint8_t mod) {
  if (build == 0) {
    trPrintf(__FILE__, __LINE__, "fioCmpAttribs(): old attrib's data from build: n/a.\n");
    return;
  }
  vrlmRecord r{};
  vrlmSetFromCreator(build, mod, &r);
  const std::string creator = host::toUtf8(vrlmCreatorName(r.creator));
  trPrintf(__FILE__, __LINE__, "fioCmpAttribs(): old attrib's data from build (%s %d.%d.%d.%d)\n",
           creator.c_str(), r.version, r.release, r.level, r.modLevel);
}

void traceMarks(const Attrib* old, const Attrib* now, const Marks& m, uint32_t mask) {
  if (!TR_FIOATTRIBS) return;
  char maskText[25];
  fioAttribString(maskText, mask);
  auto said = [](bool changed) { return changed ? "changed since backup" : "unchanged since backup"; };
  trPrintf(__FILE__, __LINE__, "***** A t r i b  T r a c e *****\n");
  trPrintf(__FILE__, __LINE__, "ignore mask %s\n", maskText);
  trPrintf(__FILE__, __LINE__, "size %s: %llu %llu\n", said(m.size),
           static_cast<unsigned long long>(old->fileSize),
           static_cast<unsigned long long>(now->fileSize));
  qsDate a{}, b{};
  // Both dates are shown in whole seconds with a fixed 0 for the milliseconds, so a time reported
  // as changed can print two equal dates when only the fraction differs.
  fioGetAttribDate(old, &a, ATTRIB_DATE_WRITE, 1);
  fioGetAttribDate(now, &b, ATTRIB_DATE_WRITE, 1);
  trPrintf(__FILE__, __LINE__, "time %s: %d/%02d/%d  %02d:%02d:%02d.%03d %d/%02d/%d  %02d:%02d:%02d.%03d\n",
           said(m.time), a.mon, a.day, qsDateYear(&a), a.hour, a.min, a.sec, 0, b.mon, b.day,
           qsDateYear(&b), b.hour, b.min, b.sec, 0);
  trPrintf(__FILE__, __LINE__, "attributes %s: %#x %#x\n", said(m.attr), old->dep.dwFileAttributes,
           now->dep.dwFileAttributes);
  trPrintf(__FILE__, __LINE__, "encrypted, sparse, reparse %s\n", said(m.ext || m.encryption));
  trPrintf(__FILE__, __LINE__, "DFS size %s: %u %u\n", said(m.dfs), old->dep.MSDfsSDBSize,
           now->dep.MSDfsSDBSize);
  trPrintf(__FILE__, __LINE__, "security size %s: %u %u\n", said(m.security), old->dep.dwSDSize,
           now->dep.dwSDSize);
  trPrintf(__FILE__, __LINE__, "share %s: %u %u\n", said(m.share), old->dep.shareCRC,
           now->dep.shareCRC);
  // Shows the new record's legacy CRC when it has one, the same choice the comparison makes.
  trPrintf(__FILE__, __LINE__, "security CRC %s: %u %u\n", said(m.crc), old->dep.securityCRC,
           now->dep.legacyCRC ? now->dep.legacyCRC : now->dep.securityCRC);
  trPrintf(__FILE__, __LINE__, "named streams %s: %llu %llu\n", said(m.streams),
           static_cast<unsigned long long>(old->dep.totalNamedStreamSize),
           static_cast<unsigned long long>(now->dep.totalNamedStreamSize));
  trPrintf(__FILE__, __LINE__, "backup stream %s: %llu %llu\n", said(m.streamSize),
           static_cast<unsigned long long>(old->dep.totalBackupStreamSize),
           static_cast<unsigned long long>(now->dep.totalBackupStreamSize));
  trPrintf(__FILE__, __LINE__, "short name %s: '%.14s' '%.14s'\n", said(m.shortName),
           old->dep.cAlternateFileName, now->dep.cAlternateFileName);
  trPrintf(__FILE__, __LINE__, "status-change time %s: %lld %lld\n", said(m.changeTime),
           static_cast<long long>(old->dep.changeTimeNs), static_cast<long long>(now->dep.changeTimeNs));
  fioTraceOldBuild(old->build, old->mod);
  trPrintf(__FILE__, __LINE__, "***** A t r i b  T r a c e  E n d *****\n");
}

}  // namespace

// The whole record is reset first, so nothing of an earlier object survives when a record is used
// again.
int fioInitAttrib(const fileSpec* /*spec*/, Attrib* a) {
  if (a == nullptr) return RC_INVALID_PARM;
  *a = Attrib{};
  a->os = ATTRIB_OS_THIS_CLIENT;
  a->fs = ATTRIB_FS_DEFAULT;
  a->client = ATTRIB_CLIENT_THIS;
  a->type = ATTRIB_TYPE_FILE;
  a->build = ATTRIB_BUILD_THIS;
  a->mod = ATTRIB_MOD_THIS;
  a->dep.attribVersion = ATTRIB_DEP_VERSION;
  return RC_OK;
}

int fioCopyAttrib(Attrib* to, const Attrib* from) {
  if (to == nullptr || from == nullptr) return RC_INVALID_PARM;
  *to = *from;
  return RC_OK;
}

int fioInitSpecialAttrib(const fileSpec* /*spec*/, Attrib* /*attrib*/) { return RC_OK; }

// An attribute update sends no data, so the stored data is still what the earlier build wrote; the
// new record therefore takes over that build's stamp.
void fioUpdateAttrBuildMod(const Attrib* old, Attrib* now) {
  TRACE(TR_FIOATTRIBS,
        "fioUpdateAttrBuildMod(): attr only update; reconcile build+mod stamp from old attribs.\n");
  now->attrOnly = 1;
  now->build = old->build;
  now->mod = old->mod;
}

// Collects all marks first and decides at the end, so the trace can show each difference. Passing
// contentChanged is more than asking for an extra result: it can widen the ignore mask for
// migrated objects and so alter the verdict. The new record is modified when the answer is
// ATTRIBS_UPDATE.
int fioCmpAttribs(const Attrib* old, Attrib* now, int* contentChanged) {
  // Cleared up front because the equal, update and ACL-incompatible returns never set it.
  if (contentChanged != nullptr) *contentChanged = 0;
  const AttribDep& o = old->dep;
  const AttribDep& n = now->dep;
  const bool nt = psRunningWinNT() != 0;
  const bool w2k = psIsWin2000OrLater() != 0;
  Marks m{};

  // 1. The backup-stream form.
  m.streamForm = nt && o.bNTBackupFormat && n.bNTBackupFormat;
  if (m.streamForm) m.streamSize = o.totalBackupStreamSize != n.totalBackupStreamSize;

  // 2. Time: the FILETIME on NTFS under NT unless the DOS stamp is asked for.
  const bool dosChoice = TF_CMPDOSTIMESTAMP.set != 0;
  bool ftMark = false;
  if (!(TF_IGNOREDIRTIME.set && isDir(old))) ftMark = o.ftLastWriteTime != n.ftLastWriteTime;
  const bool dosMark = o.DOW_wr_date != n.DOW_wr_date || o.DOW_wr_time != n.DOW_wr_time;
  // The old record's file system picks the stamp. DOS times count in two-second steps, so writes
  // at 12:00:00 and 12:00:01 look the same there, while the FILETIME tells them apart.
  m.time = (old->fs == FS_TYPE_NTFS && nt && !dosChoice) ? ftMark : dosMark;

  // 3. Size.
  m.size = old->fileSize != now->fileSize;

  // 4. Attribute bits outside the ignore mask.
  const bool migrated = (old->attrFlags & ATTRIB_FLAG_MIGR_MASK) == FIO_MIGRSTATE_MIGRATED;
  // Applies only when the caller wants the content answer, the old record says migrated, and the
  // object now has neither the offline nor the reparse bit.
  const bool widened = contentChanged != nullptr && migrated &&
                       (n.dwFileAttributes & (FILE_ATTR_OFFLINE | FILE_ATTR_REPARSE)) == 0;
  // Bits in the mask never cause an attribute update: if only the archive bit differs, diff &
  // ~mask is 0. When widened, a reparse difference is also kept out of the extended-data mark
  // below.
  const uint32_t mask = widened ? 0x14A0u : (FILE_ATTR_NORMAL | FILE_ATTR_ARCHIVE);
  const uint32_t diff = o.dwFileAttributes ^ n.dwFileAttributes;
  m.attr = (diff & ~mask) != 0;

  // 5. Extended data.
  m.ext = (diff & FILE_ATTR_SPARSE) || (diff & FILE_ATTR_ENCRYPTED) ||
          (!widened && (diff & FILE_ATTR_REPARSE));

  // 6. DFS data.
  m.dfs = w2k && o.bNTBackupFormat && n.bNTBackupFormat && o.MSDfsSDBSize != n.MSDfsSDBSize;

  // 7. Security.
  if (skipNtPermissions() || TF_SKIPNTSECURITYCHANGES.set) {
    TRACE(TR_FIOATTRIBS, "fioCmpAttribs(): skipNTPermissions is true\n");
  } else {
    // A combined size in the old record is compared directly. Without one, the next branches tell
    // an old record with separate sizes from one with no security at all.
    if (o.dwSDSize != 0) {
      m.security = o.dwSDSize != n.dwSDSize;
    } else if (anyLegacySize(o) && !anyLegacySize(n) && n.dwSDSize != 0) {
      TRACE(TR_FIOATTRIBS, "fioCmpAttribs(): returning ATTRIBS_ACL_INCOMPAT\n");
      // Leaves before the trace and the decision: the old record has separate sizes and the new
      // one only a combined size, so the two cannot be compared.
      return ATTRIBS_ACL_INCOMPAT;
    } else if (!anyLegacySize(o) && !anyLegacySize(n) && n.dwSDSize != 0) {
      m.security = true;
      TRACE(TR_FIOATTRIBS,
            "There are not security attributes on server and new attribs from the client is not "
            "0.So bFileSecurityChanged is TRUE\n");
    } else {
      // Reached when the new record has no combined size or still has separate ones. Two records
      // without any security compare equal here.
      m.security = o.dwOwnerSidSize != n.dwOwnerSidSize || o.dwGroupSidSize != n.dwGroupSidSize ||
                   o.dwDaclSize != n.dwDaclSize || o.dwSaclSize != n.dwSaclSize;
    }
    // A stored CRC of 0 means there is nothing to compare with, so it never counts as a change.
    if (o.securityCRC != 0 && old->fs == FS_TYPE_NTFS && nt) {
      m.crc = o.securityCRC != (n.legacyCRC != 0 ? n.legacyCRC : n.securityCRC);
    }
  }

  // 8. to 11.
  m.streams = old->fs == FS_TYPE_NTFS && nt && o.totalNamedStreamSize != n.totalNamedStreamSize;
  m.share = nt && o.shareCRC != n.shareCRC;
  m.encryption = w2k && (diff & FILE_ATTR_ENCRYPTED);
  // The comparison is bounded by the array size, so a name that fills the array needs no
  // terminator.
  m.shortName = eightDotThree() == 1 &&
                std::strncmp(o.cAlternateFileName, n.cAlternateFileName,
                             sizeof o.cAlternateFileName) != 0;

  // The status-change time, where both records carry it: the kernel moves
  // it with every change of the object, the data's among them, also where
  // the size and the write time were kept or put back (a rewrite followed
  // by touch -d, a copy that keeps times). An attribute update carries no
  // data, no security and no named stream, so a moved time sends the object
  // whole: whether only its mode, owner, attributes or links changed
  // cannot be told from here.
  if ((o.linuxFlags & n.linuxFlags & ATTRIB_LINUX_CHANGE_TIME) != 0 && !(TF_IGNOREDIRTIME.set && isDir(old)))
    m.changeTime = o.changeTimeNs != n.changeTimeNs;

  traceMarks(old, now, m, mask);

  // 12. The decision.
  const bool backup = m.changeTime ||
                      (m.streamForm ? (m.streamSize || m.time || m.share || m.encryption || m.dfs)
                                    : (m.size || m.time || m.security || m.crc || m.streams ||
                                       m.ext || m.encryption || m.dfs || m.share));
  // In the stream form, plain size, security, CRC, named-stream and extended-data marks do not
  // count. A changed security CRC alone sends an ordinary object whole, but does not by itself
  // send one in stream form.
  if (backup) {
    // The content answer is narrower than the backup decision: a security or share change alone
    // sends the object and leaves it 0, as does a moved status-change time alone on a migrated
    // object.
    if (contentChanged != nullptr && !TF_DISABLEVARNIKINTEGRATION.set) {
      *contentChanged =
          (m.size || m.time || m.encryption || m.streams || m.dfs || (m.changeTime && !migrated)) ? 1 : 0;
      TRACE(TR_SM, *contentChanged ? "Varnik - fioCmpAttribs: 'content change'\n"
                                    : "Varnik - fioCmpAttribs: no 'content change'\n");
    }
    return ATTRIBS_BACKUP;
  }
  // Reached only when nothing calls for a full backup. A record in the old layout is updated even
  // if no mark is set.
  if ((old->attrFlags & ATTRIB_FLAG_OLD_LAYOUT) || m.attr || m.shortName) {
    fioUpdateAttrBuildMod(old, now);
    return ATTRIBS_UPDATE;
  }
  return ATTRIBS_EQUAL;
}

// With a date, only the new record's write time matters and the old record is not looked at.
// Without one, any verdict other than equal counts as changed; if the reserved bytes already
// differ, fioCmpAttribs is not run and the new record keeps its build stamp.
bool fioIsChangedSince(const Attrib* old, Attrib* now, const qsDate* date) {
  if (date == nullptr) {
    return std::memcmp(old->reserved + 4, now->reserved + 4, 4) != 0 ||
           fioCmpAttribs(old, now, nullptr) != ATTRIBS_EQUAL;
  }
  qsDate written{};
  // The inexact route goes through the DOS form, so odd seconds round down: a write at 10:15:31 is
  // compared as 10:15:30. An equal date counts as not changed.
  fioFileTimeToDate(now->dep.ftLastWriteTime, written.year, &written.mon, &written.day,
                    &written.hour, &written.min, &written.sec, 0);
  return qsDateCompare(&written, date) > 0;
}

bool fioIsModifiedLater(const Attrib* a, const Attrib* b) {
  return a->dep.ftLastWriteTime > b->dep.ftLastWriteTime;
}

// Packs local time. 15 March 2024, 13:45:31 gives the date 44<<9 | 3<<5 | 15 = 0x586F and the time
// 13<<11 | 45<<5 | 15 = 0x6DAF. On failure both outputs are 0.
bool fioFileTimeToDosDateTime(uint64_t fileTime, uint16_t* dosDate, uint16_t* dosTime) {
  *dosDate = 0;
  *dosTime = 0;
  std::tm tm{};
  if (!localFields(fileTime, &tm)) return false;
  const int year = tm.tm_year + 1900;
  // The year field has seven bits, so it holds 1980 plus 0 to 127.
  if (year < 1980 || year > 2107) return false;
  *dosDate = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  *dosTime = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return true;
}

bool fioDosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, uint64_t* fileTime) {
  std::tm tm{};
  // tm_year counts from 1900 and the DOS year from 1980, hence 80: the field 44 becomes 124, the
  // year 2024.
  tm.tm_year = ((dosDate >> 9) & 0x7F) + 80;
  tm.tm_mon = ((dosDate >> 5) & 0xF) - 1;
  tm.tm_mday = dosDate & 0x1F;
  tm.tm_hour = (dosTime >> 11) & 0x1F;
  tm.tm_min = (dosTime >> 5) & 0x3F;
  tm.tm_sec = (dosTime & 0x1F) * 2;
  // Lets mktime work out daylight saving for that date; a fixed 0 would shift summer times by an
  // hour.
  tm.tm_isdst = -1;
  // mktime would carry out-of-range fields over into the next unit instead of refusing them. A
  // zero month field arrives here as -1, and a seconds field of 31 as 62.
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 59) {
    return false;
  }
  const time_t t = mktime(&tm);
  // No valid input can yield -1 as a real time, since DOS years start at 1980. On either failure
  // *fileTime is left untouched.
  if (t == static_cast<time_t>(-1)) return false;
  *fileTime = static_cast<uint64_t>(static_cast<int64_t>(t) + kEpochDelta) * kTicksPerSecond;
  return true;
}

// Only exact == 1 keeps odd seconds and years outside 1980 to 2107; any other value goes through
// the DOS form. The year is written as two bytes, high first: 2024 becomes 07 E8.
void fioFileTimeToDate(uint64_t fileTime, uint8_t* year, uint8_t* month, uint8_t* day,
                       uint8_t* hour, uint8_t* minute, uint8_t* second, int exact) {
  std::tm tm{};
  bool ok;
  if (exact == 1) {
    ok = localFields(fileTime, &tm);
  } else {
    uint16_t dd = 0, dt = 0;
    ok = fioFileTimeToDosDateTime(fileTime, &dd, &dt);
    if (ok) {
      tm.tm_year = ((dd >> 9) & 0x7F) + 80;
      tm.tm_mon = ((dd >> 5) & 0xF) - 1;
      tm.tm_mday = dd & 0x1F;
      tm.tm_hour = (dt >> 11) & 0x1F;
      tm.tm_min = (dt >> 5) & 0x3F;
      tm.tm_sec = (dt & 0x1F) * 2;
    }
  }
  // Clears whatever a failed conversion left behind, so the caller gets an all-zero date.
  if (!ok) tm = std::tm{};
  const unsigned y = ok ? static_cast<unsigned>(tm.tm_year + 1900) : 0;
  year[0] = static_cast<uint8_t>(y >> 8);
  year[1] = static_cast<uint8_t>(y);
  *month = static_cast<uint8_t>(ok ? tm.tm_mon + 1 : 0);
  *day = static_cast<uint8_t>(tm.tm_mday);
  *hour = static_cast<uint8_t>(tm.tm_hour);
  *minute = static_cast<uint8_t>(tm.tm_min);
  *second = static_cast<uint8_t>(tm.tm_sec);
}

int fioGetAttribDate(const Attrib* a, qsDate* d, int which, int exact) {
  uint64_t ft;
  switch (which) {
    case ATTRIB_DATE_WRITE: ft = a->dep.ftLastWriteTime; break;
    case ATTRIB_DATE_CREATION: ft = a->dep.ftCreationTime; break;
    case ATTRIB_DATE_ACCESS: ft = a->dep.ftLastAccessTime; break;
    // An unknown selector still returns RC_OK and leaves *d as it was, so the caller must have
    // initialised it.
    default: return RC_OK;
  }
  fioFileTimeToDate(ft, d->year, &d->mon, &d->day, &d->hour, &d->min, &d->sec, exact);
  return RC_OK;
}

uint8_t fioGetObjDrive(const Attrib* a) { return a->dep.objDrive; }
uint32_t fioIsVolMountPoint(const Attrib* a) { return a ? a->dep.bVolMountPoint : 0; }
uint32_t fioIsMSDfsJunction(const Attrib* a) { return a ? a->dep.bMSDfsJunction : 0; }
// Returns the attribute bit itself, not 1, so test it against zero.
uint32_t fioIsEncrypted(const Attrib* a) { return a->dep.dwFileAttributes & FILE_ATTR_ENCRYPTED; }
bool fioIsFilesizeSupported() { return true; }

// Adds up the parts of the object, each with a fixed overhead. The process-wide file-system state,
// not the record's own flag, chooses between stream form and separate parts. A 1000-byte file on a
// file system other than NTFS, with no share data, gives 1000 + 9 + 1 = 1010.
uint64_t fioGetObjectSize(const Attrib* a) {
  const AttribDep& d = a->dep;
  const bool nt = psRunningWinNT() != 0;
  uint64_t sum = 0;
  if (fioGetFsState()->bNTBackupFormat) {
    if (d.totalBackupStreamSize != 0) sum += d.totalBackupStreamSize + 10;
  } else {
    if (!isDir(a) && a->fileSize != 0) sum += a->fileSize + 9;
    if (a->fs == FS_TYPE_NTFS && nt) {
      const bool allLegacy = d.dwOwnerSidSize && d.dwGroupSidSize && d.dwDaclSize && d.dwSaclSize;
      // The security part counts when all four sizes are present, or when the flag says so even if
      // some are 0.
      if (allLegacy || d.bContainsSecurity) {
        sum += uint64_t{d.dwOwnerSidSize} + d.dwGroupSidSize + d.dwDaclSize + d.dwSaclSize + 25;
      }
      sum += d.sparseSDBSize;
      sum += d.repasrseSDBSize;
      sum += d.MSDfsSDBSize;
      if (d.numberOfNamedStreams > 0) {
        // Two streams of 500 bytes in total add 34 + 6 + 500 = 540.
        sum += 17ull * d.numberOfNamedStreams + 6 + d.totalNamedStreamSize;
      }
      if ((d.dwFileAttributes & FILE_ATTR_ENCRYPTED) && !isDir(a)) {
        uint64_t raw = 0;
        if (TF_EFSAPPROXSIZE.set) {
          // The test flag's value is in units of 1024 bytes; a negative one counts as 0.
          raw = static_cast<uint64_t>(TF_EFSAPPROXSIZE.value < 0 ? 0 : TF_EFSAPPROXSIZE.value) * 1024;
        } else if (efsRawSizeEstimate(a, &raw) != RC_OK) {
          // A failed estimate adds no raw size, but the fixed 10 bytes are still counted.
          raw = 0;
        }
        sum += 10 + raw;
      }
    }
  }
  if (nt) {
    // A name length of 0xFFFFFFFF is a marker and must not be added as a size. When both names
    // carry it, only the share buffer counts. The first operand is widened so that the sum cannot
    // wrap at 32 bits.
    if (d.dwShrNameLen != 0 && d.dwShrNameLen != 0xFFFFFFFFu && d.dwMachNameLen != 0xFFFFFFFFu) {
      sum += uint64_t{d.dwMachNameLen} + d.dwShrNameLen + d.dwShrBuffLen + 29;
    } else if (d.dwShrBuffLen != 0 && d.dwShrNameLen == 0xFFFFFFFFu &&
               d.dwMachNameLen == 0xFFFFFFFFu) {
      sum += d.dwShrBuffLen;
    }
  }
  // The extra byte is added only to a nonzero sum, so an object with nothing to send stays at 0.
  return sum != 0 ? sum + 1 : 0;
}

// The caller's buffer needs 25 bytes: six entries of two characters, four of three, and the
// terminator.
void fioAttribString(char* text, uint32_t w) {
  struct Bit {
    uint32_t bit;
    const char* shown;
  };
  static const Bit kBits[] = {
      {FILE_ATTR_DIRECTORY, "D "}, {FILE_ATTR_NORMAL, "N "},     {FILE_ATTR_ARCHIVE, "A "},
      {FILE_ATTR_HIDDEN, "H "},    {FILE_ATTR_SYSTEM, "S "},     {FILE_ATTR_READONLY, "R "},
      {FILE_ATTR_COMPRESSED, "XC "}, {FILE_ATTR_SPARSE, "XS "}, {FILE_ATTR_REPARSE, "XR "},
      {FILE_ATTR_ENCRYPTED, "XE "},
  };
  char* p = text;
  for (const Bit& b : kBits) {
    const bool on = (w & b.bit) != 0;
    p[0] = on ? b.shown[0] : '-';
    p[1] = on ? b.shown[1] : '-';
    p += 2;
    // The two-character entries have their terminator at index 2, so they get no separator. A
    // hidden directory starts "D ----H ".
    if (b.shown[2] == ' ') *p++ = ' ';
  }
  *p = 0;
}
