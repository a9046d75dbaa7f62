/*
 * Composes the two object names of a group leader from its component, type, date and writer. The
 * date text is settled first, because type and flags together decide it; then the type's short
 * name is put in upper case and the parts are joined. Both names are built and traced in full
 * before being moved to the outputs, either of which may be null.
 */
#include "vss/names/vss_leader_names.h"

#include <iterator>

#include "common/trace/trace.h"
#include "vss/names/vss_fs_names.h"
#include "vss/requestor/vss_report.h"

namespace {

std::u16string leaderPart(const qsChar* text) {
  return text != nullptr && text[0] != 0 ? std::u16string(text) : std::u16string(u"null");
}

}  // namespace

void vssBuildGroupLeaderNames(const qsChar* logicalPath, const qsChar* componentName,
                              const qsChar* writerName, const qsChar* caption,
                              const qsDate& backupDate, uint8_t destination, int32_t backupType,
                              uint8_t blankDate, std::u16string* highLevel,
                              std::u16string* lowLevel, int32_t isWriterComponent,
                              int32_t wildcardDate) {
  std::u16string date;
  // blankDate has no effect on an incremental, which goes on to the wildcard test; wildcardDate
  // has none on the other types. The blank stamp is 14 zeros.
  if (blankDate && backupType != VSS_BACKUP_INCR) {
    date = vssDateStamp(qsDate{});
    TRACE(TR_VSS, "wi2216, uniqueDate set to blankDate\n");
  } else if (wildcardDate && backupType == VSS_BACKUP_INCR) {
    date = u"*";
  } else if (backupType == VSS_BACKUP_INCR) {
    date = vssDateStamp(backupDate);
    TRACE(TR_VSS, "wi2216, INC uniqueDate set to timeStamp\n");
  } else {
    date = vssDateStamp(backupDate);
    TRACE(TR_VSS, "wi2216, uniqueDate set to timeStamp\n");
  }
  // Room for the longest text, "Unknown '-2147483648'" with 21 characters, so nothing is cut.
  qsChar type[64];
  vssBackupTypeToStr(backupType, type, std::size(type));
  std::u16string upper(type);
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');

  std::u16string hl = u"\\";
  hl += vssDestinationName(destination);
  // Unlike the logical path, a missing component name stays empty, and the name then ends in "\".
  hl += u"\\" + upper + u"\\" + date + u"\\" + leaderPart(logicalPath) + u"\\" +
        (componentName != nullptr ? std::u16string(componentName) : std::u16string());
  std::u16string ll = u"\\" + leaderPart(caption);
  if (writerName != nullptr && writerName[0] != 0) {
    ll += isWriterComponent ? u"\\1\\" : u"\\0\\";
    ll += writerName;
  }
  TRACE(TR_VSS, "wi2216, built HL=<%s> LL=<%s>\n", vssU8(hl).c_str(), vssU8(ll).c_str());
  if (highLevel != nullptr) *highLevel = std::move(hl);
  if (lowLevel != nullptr) *lowLevel = std::move(ll);
}
