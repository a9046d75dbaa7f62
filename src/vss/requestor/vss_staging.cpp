// The requestor's staging directories, backup documents, text files and the
// saving and putting back of PendingFileRenameOperations.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/nls/msg_numbers.h"
#include "common/trace/trace.h"
#include "common/string/str_funcs.h"
#include "common/util/rc.h"
#include "common/util/text_stream.h"
#include "fileio/names/fs_names.h"
#include "fileio/ops/dir_path.h"
#include "fileio/ops/ps_file_helpers.h"
#include "host/clock.h"
#include "host/file_system.h"
#include "host/private_dir.h"
#include "host/qlnutil.h"
#include "host/system_facts.h"
#include "host/volume_paths.h"
#include "host/volumes.h"
#include "host/win_error.h"
#include "platform/uc_file.h"
#include "platform/win32_rc.h"
#include "vss/requestor/vss_report.h"
#include "vss/requestor/vss_requestor.h"
#include "vss/requestor/vss_staging_checks.h"
#include "vss/requestor/vss_text_files.h"

namespace {

// Counts the terminating zero too, so the longest text a caller can get back is 8,191 characters.
// The get... methods take no length, so a caller's smaller buffer would be overrun unnoticed.
constexpr size_t kCallerChars = 8192;  // the callers' buffers
constexpr char16_t kSessionManagerKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr char16_t kPendingRenames[] = u"PendingFileRenameOperations";
constexpr uint32_t kShareWaitMs = 500;
// With a wait of 500 ms between tries but none after the last, a load gives up after 59 waits,
// about 29.5 seconds. A save makes 32 tries with 31 waits, about 15.5 seconds.
constexpr int kLoadTries = 60;
constexpr int kSaveTries = 32;

// Copies text into a caller's buffer of kCallerChars characters.
int copyOut(qsChar* out, const std::u16string& text) {
  if (text.size() >= kCallerChars) return RC_FULL_NAME_TOO_LONG;
  std::memcpy(out, text.data(), text.size() * sizeof(qsChar));
  out[text.size()] = 0;
  return 0;
}

// The clock takes microseconds, so 500 ms is passed as 500,000; the widening to 64 bits comes
// before the multiplication.
void waitForShare() { host::clock().sleepMicros(uint64_t{kShareWaitMs} * 1000); }

std::string u8(const std::u16string& s) { return vssU8(s); }

}  // namespace

// Builds T as S, a backslash and the 14 digits of backupDate: 31 January 2024, 12:05:09 gives
// S\20240131120509. The digits must stay in the layout SetTimestampFromString reads, because an
// import takes the stamp back from the directory's name. Calling this also settles S, through
// GetStagingDir.
std::u16string VssRequestor::stampDir() {
  const qsChar* s = GetStagingDir();
  std::u16string t = s == nullptr ? u"" : s;
  // Year 0 stands for a date that was not set; the result is then S itself, with no stamp
  // directory below it.
  if (qsDateYear(&backupDate) == 0) return t;
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d", qsDateYear(&backupDate),
                backupDate.mon, backupDate.day, backupDate.hour, backupDate.min, backupDate.sec);
  t += u'\\';
  for (const char* p = stamp; *p; ++p) t += static_cast<char16_t>(*p);
  return t;
}

// Completes the path on the first call and hands out the stored text afterwards. Until then
// stagingDir holds only the optional location given to resetStagingDir, so node and server names
// changed after the first call have no effect until a reset clears stagingDirFinal. The pointer
// belongs to the object and is valid only while stagingDir is unchanged.
const qsChar* VssRequestor::GetStagingDir() {
  if (stagingDirFinal) return stagingDir.c_str();
  // A location such as E:\stage becomes E:\stage\qelm.sys\vss_staging, and that directory is made
  // here to find out whether the location can be used. When it can't be made, the failure is
  // logged and the path is emptied, so that the next step falls back to the system drive.
  if (!stagingDir.empty()) {
    stagingDir += u"\\qelm.sys\\vss_staging";
    if (fioBuildPath(stagingDir.c_str()) != 0) {
      trNlLogPrintf(__FILE__, __LINE__, TR_VSS, MSG_VSS_STAGING_NOT_MADE, u8(stagingDir).c_str());
      stagingDir.clear();
    }
  }
  if (stagingDir.empty()) stagingDir = systemDrive + u"\\qelm.sys\\vss_staging";
  // The names are appended for both roots, giving each node and server pair its own directory.
  // This must happen only once per reset, which the flag set next ensures.
  stagingDir += u"\\" + nodeName + u"\\" + serverName;
  stagingDirFinal = 1;
  return stagingDir.c_str();
}

// Works in one of two ways. A restored location is final at once: it is used in place when its
// volume is there, otherwise it is mirrored below the temporary directory. Node and server names
// are only stored, and GetStagingDir builds the path from them later. A non-empty restoredLocation
// wins, and the other arguments are then ignored.
int VssRequestor::resetStagingDir(const qsChar* node, const qsChar* server, const qsChar* location,
                                  const qsChar* restoredLocation) {
  const char* method = "VssRequestor::resetStagingDir";
  const char* fn = "resetStagingDir";
  if (restoredLocation != nullptr && *restoredLocation != 0) {
    const std::u16string loc = restoredLocation;
    // The text is checked before any state changes, so a refused location leaves the earlier
    // staging directory in force.
    if (int rc = vssCheckRestoredLocation(loc)) {
      VSS_REPORT(method, rc, "Invalid restored staging location '%s'", u8(loc).c_str());
      return rc;
    }
    stagingDir.clear();
    stagingDirFinal = 0;
    std::u16string mount;
    // The question is whether the volume exists, not the directory itself. If the mount path can't
    // be found or doesn't exist here, control falls through to the temporary directory instead of
    // failing.
    if (host::volumePathOf(loc, &mount) == 0) {
      TRACE(TR_VSS, "%s(): GetVolumePathName returned mount path '%s' for location '%s'\n", fn,
            u8(mount).c_str(), u8(loc).c_str());
      if (psFileExists(mount.c_str())) {
        // The check comes before stagingDir is set. A refusal therefore leaves the directory empty
        // and not final, and the next GetStagingDir would build the default path from the names.
        if (int rc = vssCheckStagingRoot(loc)) {
          VSS_REPORT(method, rc, "The staging location '%s' is a link or another user's",
                     u8(loc).c_str());
          return rc;
        }
        stagingDir = loc;
        stagingDirFinal = 1;
        TRACE(TR_VSS, "%s(): reset staging directory to location restored from server '%s'\n", fn,
              u8(stagingDir).c_str());
        return 0;
      }
      TRACE(TR_VSS, "%s(): Mount path '%s' doesn't exist.  Try to local location.\n", fn,
            u8(mount).c_str());
    }
    // The host's temporary directory stands for TEMP.
    std::u16string temp = host::tempPath();
    while (!temp.empty() && temp.back() == u'\\') temp.pop_back();
    // Without a temporary directory the root of the system drive is used. Trailing backslashes
    // were removed above, so that joining the next part gives exactly one separator.
    if (temp.empty()) temp = systemDrive;
    const std::u16string root = temp + u"\\~qelm.sys";
    if (int rc = vssMakePrivateDir(root)) {
      VSS_REPORT(method, rc, "The temporary staging directory '%s' can't be made private",
                 u8(root).c_str());
      return rc;
    }
    // Set only after the directory was made private, because the destructor removes tempStagingDir
    // with its contents. Set earlier, it could lead to the removal of a directory this object
    // failed to take over.
    tempStagingDir = root;
    std::u16string rest = loc;
    // Turns a UNC location into a path that can hang below the temporary root. With an
    // administrative share everything up to the '$' is dropped: \\srv\D$\qelm.sys\vss_staging
    // leaves \qelm.sys\vss_staging. Without a '$' only one backslash goes, and \\srv\share\x
    // leaves \srv\share\x.
    if (rest.size() >= 2 && rest[0] == u'\\' && rest[1] == u'\\') {
      const size_t dollar = rest.find(u'$');
      rest.erase(0, dollar == std::u16string::npos ? 1 : dollar + 1);
    } else if (rest[0] != u'\\') {
      rest.insert(0, 1, u'\\');
    }
    stagingDir = tempStagingDir + rest;
    stagingDirFinal = 1;
    TRACE(TR_VSS, "%s(): reset staging directory to location restored from server '%s'\n", fn,
          u8(stagingDir).c_str());
    return 0;
  }
  // Both names are needed. The location is kept raw here, and clearing stagingDirFinal makes the
  // next GetStagingDir append the fixed directories and the names to it.
  if (node != nullptr && *node != 0 && server != nullptr && *server != 0) {
    stagingDir.clear();
    nodeName = vssStagingNodeName(node);
    serverName = vssStagingServerName(server);
    if (location != nullptr && *location != 0) stagingDir = location;
    stagingDirFinal = 0;
    return 0;
  }
  VSS_REPORT(method, RC_INVALID_PARM, "Invalid parameter passed");
  return RC_INVALID_PARM;
}

// Takes the path of a backup document apart and sets both the time stamp and the staging directory
// from it, so that stampDir leads back to the document's own directory. For
// D:\s\20240131120509\QLN_Backup.xml the stamp is 20240131120509 and the restored location is
// D:\s.
int VssRequestor::SetStagingDirImport(const qsChar* importDocument) {
  const char* method = "VssRequestor::SetStagingDirImport";
  if (importDocument == nullptr) {
    VSS_REPORT(method, RC_INVALID_PARM, "input is NULL");
    return RC_INVALID_PARM;
  }
  const std::u16string path = importDocument;
  const size_t at = path.find(std::u16string(u"\\") + kVssBackupDocumentName);
  // Looks for the backslash before the stamp, starting just left of the one that precedes the
  // document name. The conditional keeps at - 1 from wrapping round when the name was found at
  // position 0, a case the next test refuses.
  const size_t slash = at == std::u16string::npos ? at : path.rfind(u'\\', at == 0 ? 0 : at - 1);
  if (at == std::u16string::npos || at == 0 || slash == std::u16string::npos) {
    VSS_REPORT(method, RC_INVALID_PARM, "Invalid backup document path '%s'", u8(path).c_str());
    return RC_INVALID_PARM;
  }
  const std::u16string stamp = path.substr(slash + 1, at - slash - 1);
  // The stamp goes first because a wrong one must stop the import before the staging directory is
  // touched. If the directory is refused afterwards, backupDate keeps the new stamp.
  if (int rc = SetTimestampFromString(stamp.c_str())) return rc;
  return resetStagingDir(nullptr, nullptr, nullptr, path.substr(0, slash).c_str());
}

// Accepts exactly 14 decimal digits, laid out as year (4), month, day, hour, minute and second (2
// each). A null text is treated as empty and so fails the length test.
int VssRequestor::SetTimestampFromString(const qsChar* text) {
  const std::u16string t = text == nullptr ? u"" : text;
  bool digits = t.size() == 14;
  for (char16_t c : t) digits = digits && c >= u'0' && c <= u'9';
  if (!digits) {
    VSS_REPORT("VssRequestor::SetTimestampFromString", RC_INVALID_PARM,
               "Invalid timestamp string '%s'", u8(t).c_str());
    return RC_INVALID_PARM;
  }
  // Reads n digits from position at as a decimal number: in 20240131120509, number(4, 2) gives 1
  // and number(8, 2) gives 12. It relies on the digit test above and does no checks of its own.
  auto number = [&t](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (t[i] - u'0');
    return v;
  };
  qsDate d{};
  qsDateSetYear(&d, static_cast<uint16_t>(number(0, 4)));
  d.mon = static_cast<uint8_t>(number(4, 2));
  d.day = static_cast<uint8_t>(number(6, 2));
  d.hour = static_cast<uint8_t>(number(8, 2));
  d.min = static_cast<uint8_t>(number(10, 2));
  d.sec = static_cast<uint8_t>(number(12, 2));
  // Assigned as a whole at the end, so refused text leaves the earlier date as it was.
  backupDate = d;
  return 0;
}

// Only remembers the path; the file is not opened or checked here. getRestoreDocumentPath returns
// it when both the machine-ASR and the WinPE test flags are set, and saveBackupDocument replaces
// it with the path it writes.
int VssRequestor::SetBackupDocFromString(const qsChar* path) {
  if (path == nullptr) return RC_INVALID_PARM;
  szXmlFile = path;
  TRACE(TR_VSS, "%s(): set szXmlFile to '%s'\n", "SetBackupDocFromString", u8(szXmlFile).c_str());
  return 0;
}

// Gives T, the stamped directory, where saveBackupDocument writes. If the copy of the directory
// fails, name is left unwritten.
int VssRequestor::getBackupDocumentDir(qsChar* dir, qsChar* name) {
  if (dir == nullptr || name == nullptr) return RC_INVALID_PARM;
  if (int rc = copyOut(dir, stampDir())) return rc;
  return copyOut(name, kVssBackupDocumentName);
}

// Differs from getBackupDocumentDir in giving S without the time stamp, so the two name different
// files once backupDate is set.
int VssRequestor::getLocalBackupDocument(qsChar* dir, qsChar* name) {
  if (dir == nullptr || name == nullptr) return RC_INVALID_PARM;
  const qsChar* s = GetStagingDir();
  if (int rc = copyOut(dir, s == nullptr ? u"" : s)) return rc;
  return copyOut(name, kVssBackupDocumentName);
}

int VssRequestor::getRestoreDocumentPath(qsChar* path) {
  if (path == nullptr) return RC_INVALID_PARM;
  // Both flags must be set for the remembered path to be used; with only one of them the path is
  // built from T as usual.
  if (TF_RESTOREMACHINEASR.set && TF_WINPE.set) return copyOut(path, szXmlFile);
  return copyOut(path, stampDir() + u"\\QLN_Backup" + u".xml");
}

int VssRequestor::getStagingDirPath(qsChar* path) {
  if (path == nullptr) return RC_INVALID_PARM;
  const qsChar* s = GetStagingDir();
  return copyOut(path, s == nullptr ? u"" : s);
}

int VssRequestor::getStagingDirUnc(qsChar* path) {
  if (path == nullptr) return RC_INVALID_PARM;
  const qsChar* s = GetStagingDir();
  // psGetUncName fills a buffer of fixed size, so the string is made that long first and then cut
  // at the terminating zero. Without the cut its size would still be PS_UNC_NAME_CHARS, and
  // copyOut would copy the padding and judge the wrong length.
  std::u16string unc(PS_UNC_NAME_CHARS, u'\0');
  if (int rc = psGetUncName(unc.data(), s)) return rc;
  unc.resize(std::char_traits<char16_t>::length(unc.c_str()));
  return copyOut(path, unc);
}

int VssRequestor::getDocumentLocation(const qsChar* name, qsChar* dir, qsChar* fileName) {
  if (name == nullptr || dir == nullptr || fileName == nullptr) return RC_INVALID_PARM;
  if (int rc = copyOut(dir, stampDir())) return rc;
  return copyOut(fileName, std::u16string(name) + u".xml");
}

// Reads the whole file into memory before touching *text, so every failure leaves the caller's
// text as it was. The return value is 1 or 0 and not a return code, the reverse of the methods
// that give 0 for success.
int VssRequestor::LoadXmlDocument(const qsChar* path, std::u16string* text) {
  const char* method = "VssRequestor::LoadXmlDocument";
  const std::string p = vssU8(path);
  TRACE(TR_VSS, "%s(): %s\n", "LoadXmlDocument", p.c_str());
  if (path == nullptr || text == nullptr) return 0;
  ucHandle h = UC_INVALID_HANDLE;
  uint32_t err = 0;
  for (int attempt = 0; attempt < kLoadTries; ++attempt) {
    // Share mode 0 asks for the file exclusively, so the open fails while another handle has it
    // open. Only that sharing violation is worth waiting for; any other error ends the loop at
    // once.
    h = uc_CreateFile(path, UC_GENERIC_READ, 0, nullptr, UC_OPEN_EXISTING, 0, UC_INVALID_HANDLE, &err);
    if (h != UC_INVALID_HANDLE || err != host::kErrSharingViolation) break;
    TRACE(TR_VSS, "%s(): CreateFile() returns ERROR_SHARING_VIOLATION for try %d\n",
          "LoadXmlDocument", attempt);
    if (attempt + 1 < kLoadTries) waitForShare();
  }
  if (h == UC_INVALID_HANDLE) {
    VSS_REPORT(method, 0, "CreateFile() failed for file '%s' return code '%d'", p.c_str(),
               static_cast<int>(err));
    return 0;
  }
  host::File* file = ucFileOfHandle(h);
  struct stat st;
  if (file == nullptr || file->stat(&st) != 0) {
    ucCloseHandle(h);
    VSS_REPORT(method, 0, "ReadFile() failed for file '%s' return code '%d'", p.c_str(),
               static_cast<int>(host::kErrInvalidHandle));
    return 0;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // An empty file gives 0 without a report, unlike the other failures.
  if (size == 0) {
    ucCloseHandle(h);
    return 0;
  }
  // The text is made of 16-bit characters, so an odd length can't be a whole document. The upper
  // limit is the largest even number that fits a signed 32-bit integer.
  if (size % 2 != 0 || size > 0x7FFFFFFE) {
    ucCloseHandle(h);
    VSS_REPORT(method, 0, "Invalid file length '%d' for file '%s'",
               static_cast<int>(size > 0x7FFFFFFF ? -1 : static_cast<int64_t>(size)), p.c_str());
    return 0;
  }
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    ucCloseHandle(h);
    VSS_REPORT(method, RC_NO_MEMORY, "No memory to allocate for XML document buffer");
    return 0;
  }
  size_t have = 0;
  // A read may return fewer bytes than asked for, so reading goes on from the current position. A
  // read of 0 bytes means the file ended early, and the count is compared after the loop.
  while (have < bytes.size()) {
    size_t got = 0;
    const uint32_t rc = file->read(bytes.data() + have, bytes.size() - have, &got);
    if (rc != 0) {
      ucCloseHandle(h);
      VSS_REPORT(method, 0, "ReadFile() failed for file '%s' return code '%d'", p.c_str(),
                 static_cast<int>(rc));
      return 0;
    }
    if (got == 0) break;
    have += got;
  }
  ucCloseHandle(h);
  if (have != bytes.size()) {
    VSS_REPORT(method, 0, "Expecting '%d' bytes but only able to read '%d' bytes",
               static_cast<int>(bytes.size()), static_cast<int>(have));
    return 0;
  }
  // The file's closing zero becomes part of the string: a document of 10 characters saved by
  // SaveXmlDocument is 22 bytes long and loads with size() 11. Code that compares or appends by
  // size must allow for it.
  text->assign(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text->size(); ++i) {
    (*text)[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  return 1;
}

// Replaces any file of that name: the open truncates it, so a write that fails later has already
// lost the old content. Like LoadXmlDocument it returns 1 for success and 0 for failure.
int VssRequestor::SaveXmlDocument(const qsChar* path, const std::u16string& text) {
  const char* method = "VssRequestor::SaveXmlDocument";
  const std::string p = vssU8(path);
  TRACE(TR_VSS, "%s(): %s\n", "SaveXmlDocument", p.c_str());
  if (path == nullptr) return 0;
  ucHandle h = UC_INVALID_HANDLE;
  uint32_t err = 0;
  for (int violation = 1;; ++violation) {
    h = uc_CreateFile(path, UC_GENERIC_WRITE, 0, nullptr, UC_CREATE_ALWAYS, 0, UC_INVALID_HANDLE, &err);
    // Testing the count here, before the trace and the wait, ends the loop at the 32nd violation
    // without a last useless pause.
    if (h != UC_INVALID_HANDLE || err != host::kErrSharingViolation || violation == kSaveTries) {
      break;
    }
    TRACE(TR_VSS,
          "%s(): uc_CreateFile returned an ERROR_SHARING_VIOLATION. Retry #%d in 0.5 seconds...  \n",
          "SaveXmlDocument", violation);
    waitForShare();
  }
  if (h == UC_INVALID_HANDLE) {
    VSS_REPORT(method, 0, "CreateFile() failed for file '%s' return code '%d'", p.c_str(),
               static_cast<int>(err));
    return 0;
  }
  // The characters, little-endian, then one 16-bit zero; no byte-order mark.
  std::vector<uint8_t> bytes;
  // Two bytes for each character and two for the closing zero, so "<a>" takes 8 bytes.
  bytes.reserve(text.size() * 2 + 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  host::File* file = ucFileOfHandle(h);
  size_t done = 0;
  uint32_t rc = file == nullptr ? uint32_t{host::kErrInvalidHandle} : 0u;
  while (rc == 0 && done < bytes.size()) {
    size_t wrote = 0;
    rc = file->write(bytes.data() + done, bytes.size() - done, &wrote);
    // A write that succeeds but takes no bytes would repeat forever; it is turned into a disk-full
    // error to end the loop.
    if (rc == 0 && wrote == 0) rc = host::kErrDiskFull;
    done += wrote;
  }
  // The handle is closed whatever happened before. A failed close counts as a failed write, but
  // doesn't hide an earlier error code.
  if (!ucCloseHandle(h) && rc == 0) rc = host::lastError();
  if (rc != 0) {
    VSS_REPORT(method, 0, "WriteFile() failed for file '%s' return code '%d'", p.c_str(),
               static_cast<int>(rc));
    return 0;
  }
  return 1;
}

int VssRequestor::saveBackupDocument() {
  const char* method = "VssRequestor::saveBackupDocument";
  TRACE(TR_VSS, "%s(): VSS[SaveAsXML]\n", "saveBackupDocument");
  host::BSTR xml = nullptr;
  // A missing components object is given an error code of its own, so that it takes the same
  // report and return as a failed SaveAsXML.
  const host::HRESULT hr = backupComponentsP == nullptr ? host::kE_POINTER
                                                        : backupComponentsP->SaveAsXML(&xml);
  if (host::hrFailed(hr)) {
    VSS_REPORT(method, RC_VSS_DOCUMENT_NOT_SAVED, "SaveAsXML() returned %s", hresultName(hr));
    return RC_VSS_DOCUMENT_NOT_SAVED;
  }
  // The text is copied by the string's stored length and then released here, as the caller of
  // SaveAsXML owns it.
  const std::u16string text = xml == nullptr ? u"" : std::u16string(xml, host::sysStringLen(xml));
  host::sysFreeString(xml);
  // szXmlFile is set before the write, so it names the intended path even when the save fails.
  szXmlFile = stampDir() + u"\\" + kVssBackupDocumentName;
  if (!SaveXmlDocument(szXmlFile.c_str(), text)) {
    VSS_REPORT(method, RC_VSS_DOCUMENT_NOT_SAVED, "SaveXmlDocument() not written to '%s'",
               u8(szXmlFile).c_str());
    return RC_VSS_DOCUMENT_NOT_SAVED;
  }
  TRACE(TR_VSS, "%s(): backup components document written to '%s'\n", "saveBackupDocument",
        u8(szXmlFile).c_str());
  return 0;
}

// Walks the gathered writers by index until both name and instance id match, then saves that
// writer's document in T. A failed call for an earlier writer ends the search, even if the wanted
// one would come later. Each way out of the loop after the metadata was obtained releases it
// exactly once.
int VssRequestor::SaveWriterXML(const std::u16string& writerName, const host::VSS_ID& instanceId,
                                std::u16string* documentPath) {
  const char* method = "VssRequestor::SaveWriterXML";
  const char* fn = "SaveWriterXML";
  TRACE(TR_VSS, "%s(): writer '%s'\n", fn, u8(writerName).c_str());
  if (writerCount == 0 || backupComponentsP == nullptr) {
    VSS_REPORT(method, RC_INVALID_PARM, "writer count is zero");
    return RC_INVALID_PARM;
  }
  for (uint32_t i = 0; i < writerCount; ++i) {
    TRACE(TR_VSS, "VSS[GetWriterMetadata]\n");
    host::VSS_ID gathered;
    host::IVssExamineWriterMetadata* md = nullptr;
    host::HRESULT hr = backupComponentsP->GetWriterMetadata(i, &gathered, &md);
    // A call that reports success but gives no object is handled as a failure too, since the
    // object is used right below.
    if (host::hrFailed(hr) || md == nullptr) {
      VSS_REPORT(method, RC_VSS_WRITER_METADATA, "GetWriterMetadata() returned %s", hresultName(hr));
      return RC_VSS_WRITER_METADATA;
    }
    host::VSS_ID instance, writer;
    host::BSTR name = nullptr;
    host::VssUsageType usage;
    host::VssSourceType source;
    hr = md->GetIdentity(&instance, &writer, &name, &usage, &source);
    if (host::hrFailed(hr)) {
      md->release();
      VSS_REPORT(method, RC_VSS_WRITER_METADATA, "GetIdentity() returned %s", hresultName(hr));
      return RC_VSS_WRITER_METADATA;
    }
    const std::u16string identity = name == nullptr ? u"" : std::u16string(name, host::sysStringLen(name));
    host::sysFreeString(name);
    // The name is compared exactly, case included. The instance id is needed as well, because
    // several instances of a writer can share one name.
    if (identity != writerName || instance != instanceId) {
      md->release();
      continue;
    }
    TRACE(TR_VSS, "%s(): VSS[SaveAsXML] for writer '%s'\n", fn, u8(writerName).c_str());
    host::BSTR xml = nullptr;
    hr = md->SaveAsXML(&xml);
    md->release();
    if (host::hrFailed(hr)) {
      VSS_REPORT(method, RC_VSS_WRITER_METADATA, "SaveAsXML() returned %s", hresultName(hr));
      return RC_VSS_WRITER_METADATA;
    }
    const std::u16string text = xml == nullptr ? u"" : std::u16string(xml, host::sysStringLen(xml));
    host::sysFreeString(xml);
    const std::u16string path = stampDir() + u"\\" + writerName + u".xml";
    // Given to the caller before the write, so it is also set when the method returns -1.
    if (documentPath != nullptr) *documentPath = path;
    if (!SaveXmlDocument(path.c_str(), text)) {
      VSS_REPORT(method, -1, "SaveXmlDocument() failed");
      return -1;
    }
    return 0;
  }
  TRACE(TR_VSS, "%s(): no writer names matched!\n", fn);
  return RC_FILE_NOT_FOUND;
}

// Adds one line per call and keeps the earlier ones, which is how the file comes to list several
// volumes. Null texts are written as empty ones. ReadFromImportFile finds the file again only
// under the same S and time stamp.
int VssRequestor::WriteToImportFile(const qsChar* drive, const qsChar* volumeName) {
  const std::u16string file = stampDir() + u"\\VssImport";
  FILE* f = pkFopen(file.c_str(), "a");
  if (f == nullptr) {
    VSS_REPORT("WriteToImportFile", RC_FILE_OPEN_FAILED,
               "open of VSS import file '%s' returned invalid file handle", u8(file).c_str());
    return RC_FILE_OPEN_FAILED;
  }
  const std::u16string line = vssImportLine(drive == nullptr ? u"" : drive,
                                            volumeName == nullptr ? u"" : volumeName);
  const int put = pkFputws(line.c_str(), f);
  // Buffered output may reach the disk only at the close, so its result counts as much as that of
  // the write. Closing first and testing afterwards also frees the stream when the write failed.
  const int closed = std::fclose(f);
  return put < 0 || closed != 0 ? RC_WRITE_FAILED : 0;
}

namespace {

// The lines of a text file, each up to kVssTextLineChars characters with
// its line feed; longer ones are passed over whole. False when it can't
// be opened.
bool readLines(const std::u16string& file, std::vector<std::u16string>* lines) {
  FILE* f = pkFopen(file.c_str(), "r");
  if (f == nullptr) return false;
  // One place more for the line feed and one for the terminating zero, so a line of the full
  // permitted length arrives in a single read.
  std::vector<qsChar> buf(kVssTextLineChars + 2);
  std::u16string line;
  bool tooLong = false;
  while (pkFgetws(buf.data(), static_cast<int>(buf.size()), f) != nullptr) {
    line += buf.data();
    const bool ended = !line.empty() && line.back() == u'\n';
    if (line.size() > kVssTextLineChars + 1) tooLong = true;
    // No line feed and no end of file means that only a piece of a line was read, and the next
    // read is appended to it. The end-of-file test lets a last line without a line feed through.
    if (!ended && !std::feof(f)) {
      // tooLong stays set while the text is dropped, so a very long line uses little memory and
      // its short last piece isn't taken for a line of its own.
      if (tooLong) line.clear();  // keep only what tells the line's end
      continue;
    }
    if (tooLong) {
      TRACE(TR_VSS, "ReadFromImportFile(): a line longer than %d characters is passed over\n",
            static_cast<int>(kVssTextLineChars));
    } else {
      lines->push_back(line);
    }
    line.clear();
    tooLong = false;
  }
  std::fclose(f);
  return true;
}

}  // namespace

// Loads all lines of T\VssImport first and then has them searched for the path. Both outputs are
// emptied before the file is opened, so an unreadable file leaves no old values in them.
int VssRequestor::ReadFromImportFile(const qsChar* path, std::u16string* drive,
                                     std::u16string* volumeName) {
  const char* method = "ReadFromImportFile";
  if (path == nullptr || drive == nullptr || volumeName == nullptr) {
    VSS_REPORT(method, RC_INVALID_PARM, "Invalid parameter - no output buffer");
    return RC_INVALID_PARM;
  }
  drive->clear();
  volumeName->clear();
  TRACE(TR_VSS, "%s(): Looking for drive for path '%s'\n", method, vssU8(path).c_str());
  const std::u16string file = stampDir() + u"\\VssImport";
  std::vector<std::u16string> lines;
  if (!readLines(file, &lines)) {
    VSS_REPORT(method, RC_FILE_OPEN_FAILED, "Read of VSS import file '%s' returned invalid file handle",
               u8(file).c_str());
    return RC_FILE_OPEN_FAILED;
  }
  if (!vssLookUpImportLines(lines, path, drive, volumeName)) {
    VSS_REPORT(method, RC_INVALID_PARM, "Read of VSS import file '%s' did not find volume '%s'",
               u8(file).c_str(), vssU8(path).c_str());
    return RC_INVALID_PARM;
  }
  TRACE(TR_VSS, "%s(): Found volume name '%s' drive '%s'\n", method, u8(*volumeName).c_str(),
        u8(*drive).c_str());
  return 0;
}

// Appends one line to the volume map: a component's when vssLogicalPath is given, a volume's
// otherwise. A component under another logical path than "volumes", or one whose drive is already
// listed, is passed over with 0, so 0 doesn't prove that a line was written.
int VssRequestor::WriteToVolMapFile(const qsChar* vssLogicalPath, const qsChar* caption,
                                    const qsChar* componentName,
                                    const std::vector<std::u16string>* uncDrives,
                                    const qsChar* volume, const qsChar* volumeName) {
  const char* method = "WriteToVolMapFile";
  TRACE(TR_VSS, "%s(): Entering...\n", method);
  const bool component = vssLogicalPath != nullptr;
  if (component) {
    const std::u16string lp = vssLogicalPath;
    // The length is tested first, which keeps the index within the text. Setting bit 0x20 then
    // folds capitals to small letters: 'V' is 0x56 and becomes 0x76, 'v'.
    bool volumes = lp.size() == 7;
    for (size_t i = 0; volumes && i < 7; ++i) {
      volumes = (lp[i] | 0x20) == u"volumes"[i];
    }
    if (!volumes) {
      TRACE(TR_VSS, "%s(): Not a volume..skipping.\n", method);
      return 0;
    }
  }
  // Fixed at the first line written; a later change of stamp or staging directory doesn't move the
  // file, so all lines of one object stay together.
  if (szVolMapFile.empty()) szVolMapFile = stampDir() + u"\\qlnvolmap.txt";
  std::u16string line;
  if (component) {
    std::u16string drive;
    const std::u16string cap = caption == nullptr ? u"" : caption;
    if (!vssVolMapComponentLine(cap, componentName == nullptr ? u"" : componentName, &drive, &line)) {
      VSS_REPORT(method, RC_INVALID_FORMAT, "invalid component caption %s", u8(cap).c_str());
      return RC_INVALID_FORMAT;
    }
    if (uncDrives != nullptr) {
      qsChar unc[PS_UNC_NAME_CHARS];
      const std::u16string root = drive + u"\\";
      // The lists are compared by UNC name, so the drive is converted first. When that fails the
      // drive counts as not listed and its line is written.
      if (psGetUncName(unc, root.c_str()) == 0) {
        for (const std::u16string& listed : *uncDrives) {
          if (StriCmp(listed.c_str(), unc) == 0) return 0;
        }
      }
    }
  } else {
    line = vssVolMapVolumeLine(volume == nullptr ? u"" : volume, volumeName == nullptr ? u"" : volumeName);
  }
  FILE* f = pkFopen(szVolMapFile.c_str(), "a");
  if (f == nullptr) {
    VSS_REPORT(method, RC_FILE_OPEN_FAILED, "open of volume mapping file '%s' returned invalid file handle",
               u8(szVolMapFile).c_str());
    return RC_FILE_OPEN_FAILED;
  }
  TRACE(TR_VSS, "%s(): add to volume mapping %s\n", method, u8(line).c_str());
  const int put = pkFputws(line.c_str(), f);
  const int closed = std::fclose(f);
  return put < 0 || closed != 0 ? RC_WRITE_FAILED : 0;
}

// The value is marked saved only once it was read or found absent: a
// failed read leaves the destructor nothing to put back (it must not delete
// a value it never saw).
int VssRequestor::SavePendingFileRenameKey() {
  const char* method = "SavePendingFileRenameKey";
  const std::string key = u8(kSessionManagerKey);
  host::QlnRegKey* k = nullptr;
  uint32_t err = host::RegCreatePathEx(host::RegHive::LocalMachine, kSessionManagerKey, &k);
  if (err != 0) {
    const int rc = TransWin32RC(err, u"RegCreateKeyEx", 1);
    VSS_REPORT(method, rc, "Microsoft API RegCreateKeyEx() failed for '%s'; return code '%d'",
               key.c_str(), rc);
    return rc;
  }
  uint32_t type = 0, size = 0;
  if (!host::getRegValue(k, kPendingRenames, nullptr, &type, &size, &err)) {
    int rc = 0;
    if (err == host::kErrFileNotFound) {
      // Absent before: a value the restore leaves is removed afterwards.
      pendingRenames.clear();
      pendingRenamesHeld = false;
      pendingRenamesSaved = 1;
    } else {
      rc = TransWin32RC(err, u"getRegValue", 1);
      VSS_REPORT(method, rc, "getRegValue from '%s' failed.", key.c_str());
    }
    host::RegClosePath(k);
    return rc;
  }
  std::vector<uint8_t> value;
  try {
    value.resize(size);
  } catch (const std::bad_alloc&) {
    host::RegClosePath(k);
    VSS_REPORT(method, RC_NO_MEMORY, "Allocate buffer to save content of '%s' failed.", key.c_str());
    return RC_NO_MEMORY;
  }
  // An empty value needs no second read, but is still marked as held below, so that it is told
  // apart from an absent one.
  if (size != 0 && !host::getRegValue(k, kPendingRenames, value.data(), &type, &size, &err)) {
    host::RegClosePath(k);
    VSS_REPORT(method, RC_INVALID_FORMAT, "getRegValue from '%s' failed.", key.c_str());
    return RC_INVALID_FORMAT;
  }
  host::RegClosePath(k);
  // The second read sets size again; cutting the buffer to it keeps stray bytes out of the saved
  // copy if the value had become shorter.
  value.resize(size);
  pendingRenames = std::move(value);
  pendingRenamesHeld = true;
  pendingRenamesSaved = 1;
  return 0;
}

// Puts the value back as SavePendingFileRenameKey found it. It doesn't test pendingRenamesSaved
// itself: without an earlier save, held is false and a value present now would be deleted, so
// callers must check that flag first.
int VssRequestor::RestorePendingFileRenameKey() {
  const char* method = "RestorePendingFileRenameKey";
  const std::string key = u8(kSessionManagerKey);
  int rc = 0;
  host::QlnRegKey* k = nullptr;
  uint32_t err = host::RegCreatePathEx(host::RegHive::LocalMachine, kSessionManagerKey, &k);
  if (err != 0) {
    rc = TransWin32RC(err, u"RegCreateKeyEx", 1);
    VSS_REPORT(method, rc, "Microsoft API RegCreateKeyEx() failed for '%s'; return code '%d'",
               key.c_str(), rc);
  } else {
    uint32_t type = 0, size = 0;
    if (host::getRegValue(k, kPendingRenames, nullptr, &type, &size, &err)) {
      // The value exists now. If there was one before, its saved bytes overwrite the present ones;
      // if not, the present one came later and is removed.
      if (pendingRenamesHeld) {
        err = host::setRegValue(k, kPendingRenames, host::kRegMultiSz, pendingRenames.data(),
                                static_cast<uint32_t>(pendingRenames.size()));
        if (err != 0) {
          rc = RC_INVALID_FORMAT;
          VSS_REPORT(method, rc, "RegSetValueExW for key '%s' failed.", key.c_str());
        }
      } else {
        err = host::deleteRegValue(k, kPendingRenames);
        // A value that vanished between the query and the deletion is already in the wanted state,
        // so this isn't an error.
        if (err != 0 && err != host::kErrFileNotFound) {
          rc = RC_INVALID_FORMAT;
          VSS_REPORT(method, rc, "RegDeleteValue for key '%s' failed.", key.c_str());
        }
      }
    } else if (err != host::kErrFileNotFound) {
      rc = TransWin32RC(err, u"getRegValue", 1);
      VSS_REPORT(method, rc, "getRegValue from '%s' failed.", key.c_str());
    }
    host::RegClosePath(k);
  }
  // The saved copy is dropped even after a failure, so the restore is tried only once for each
  // save.
  pendingRenames.clear();
  pendingRenamesHeld = false;
  pendingRenamesSaved = 0;
  return rc;
}
