/*
 * Converts the file descriptors of a VSS writer's metadata into the client's own records and
 * routes each record to where a backup looks for it. copyFileVss2Qln first drains and releases the
 * COM descriptor, then reshapes the path in steps that build on one another: quotes, volume
 * prefix, environment variables, missing drive. AddFileToLinkedList takes such a record, offers it
 * to the process's exclude cache and builds a list entry only when the cache did not take it.
 * Failures of the conversion are reported where they happen and passed up as return codes.
 */
#include "vss/writers/vss_file_requests.h"

#include <cstdio>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/volume/w2k_functions.h"
#include "host/environment.h"
#include "host/win_error.h"
#include "operation/objsets/obj_enum.h"
#include "platform/win32_rc.h"
#include "vss/records/exclude_cache.h"
#include "vss/requestor/vss_report.h"
#include "vss/writers/vss_writer_rules.h"

namespace {

constexpr size_t kFileReqMountPathChars = 8192;
// A tighter limit than the default, used for the second expansion, where a relative path is put
// below system32.
constexpr size_t kFileReqRelativeMaxChars = 1025;

// Takes the BSTR into text and frees it.
void takeText(host::BSTR b, std::u16string* text) {
  // A null BSTR gives an empty text, which is what a getter that was skipped or failed leaves
  // behind.
  text->assign(b != nullptr ? b : u"");
  host::sysFreeString(b);
}

int expandOrReport(const char* fn, const std::u16string& in, std::u16string* out,
                   size_t maxChars = host::kExpandEnvironmentMaxChars) {
  const uint32_t err = host::expandEnvironmentStrings(in, out, maxChars);
  if (err == 0) return 0;
  const int rc = TransWin32RC(err, u"ExpandEnvironmentStrings", 0);
  VSS_REPORT(fn, rc, "ExpandEnvironmentStrings '%s' failed with [0x%08lx]\n", vssU8(in).c_str(),
             static_cast<unsigned long>(err));
  return rc;
}

// "\\?\Volume{...}\rest": the volume's first mount path and rest.
int volumePathToMountPath(const char* fn, std::u16string* path) {
  const size_t brace = path->rfind(u'}');
  if (brace == std::u16string::npos) {
    path->erase(0, 4);
    return 0;
  }
  std::u16string volume = path->substr(0, brace + 1);
  // For "\\?\Volume{1}\Data", volume is "\\?\Volume{1}" and rest is "Data", as brace + 2 steps
  // over "}\". When the path ends at the brace, the size test keeps substr from being called past
  // the end, and rest is empty.
  std::u16string rest = brace + 2 <= path->size() ? path->substr(brace + 2) : std::u16string();
  // The volume look-up expects the name with its trailing "\", which the split above left out.
  volume.push_back(u'\\');
  std::u16string names(kFileReqMountPathChars, u'\0');
  uint32_t needed = 0;
  // The function is reached through a pointer that may be null; that case becomes an ordinary
  // error code and takes the same reporting path.
  const uint32_t err = fioW2k.GetVolumePathNamesForVolumeName == nullptr
                           ? host::kErrInvalidFunction
                           : fioW2k.GetVolumePathNamesForVolumeName(
                                 volume.c_str(), names.data(), kFileReqMountPathChars, &needed);
  if (err != 0) {
    const int rc = TransWin32RC(err, u"GetVolumePathNamesForVolumeName", 0);
    VSS_REPORT(fn, rc, "GetVolumePathNamesForVolumeName() failed for '%s' return code '%d'",
               vssU8(volume).c_str(), rc);
    return rc;
  }
  // The buffer receives a list of zero-terminated names. Building the string from c_str() stops at
  // the first zero, so just the first mount path is kept, for example "D:\" and rest "Data" give
  // "D:\Data".
  names[kFileReqMountPathChars - 1] = 0;
  *path = std::u16string(names.c_str()) + rest;
  return 0;
}

}  // namespace

void vssFreeFileEntry(vssFileEntry* entry) {
  if (entry != nullptr) *entry = vssFileEntry{};
}

int copyFileVss2Qln(host::IVssWMFiledesc* file, vssFileEntry* entry) {
  static const char kFn[] = "copyFileVss2Qln";
  if (file == nullptr) return RC_INVALID_PARM;
  if (entry == nullptr) {
    file->release();
    return RC_INVALID_PARM;
  }
  host::BSTR pathB = nullptr, specB = nullptr, altB = nullptr;
  bool recursive = false;
  // Each getter runs only while the ones before it succeeded, so hr ends up holding the first
  // failure.
  host::HRESULT hr = file->GetPath(&pathB);
  if (!host::hrFailed(hr)) hr = file->GetFilespec(&specB);
  if (!host::hrFailed(hr)) hr = file->GetRecursive(&recursive);
  if (!host::hrFailed(hr)) hr = file->GetAlternateLocation(&altB);
  file->release();
  std::u16string path, spec, alt;
  // All three texts are taken before hr is tested, so strings fetched ahead of a failing getter
  // are freed too.
  takeText(pathB, &path);
  takeText(specB, &spec);
  takeText(altB, &alt);
  if (host::hrFailed(hr)) {
    VSS_REPORT(kFn, RC_VSS_WRITER_METADATA, "IVssWMFiledesc failed, hr=%#8.8x",
               static_cast<unsigned>(hr));
    return RC_VSS_WRITER_METADATA;
  }

  // Quotes go before the trailing "\", because in "C:\Data\" with quotes the backslash sits inside
  // them. The size test stops a lone quote from counting as both ends.
  if (path.size() >= 2 && path.front() == u'"' && path.back() == u'"') path = path.substr(1, path.size() - 2);
  if (!path.empty() && path.back() == u'\\') path.pop_back();
  // rfind with position 0 is a starts-with test. The volume form must be tested first, since the
  // shorter prefix below matches it as well.
  if (path.rfind(u"\\\\?\\Volume", 0) == 0) {
    if (int rc = volumePathToMountPath(kFn, &path)) return rc;
  } else if (path.rfind(u"\\\\?\\", 0) == 0) {
    path.erase(0, 4);
  }
  std::u16string expanded;
  if (int rc = expandOrReport(kFn, path, &expanded)) return rc;
  // Tested after expansion, because a path such as "%windir%\inf" shows its drive only then. A
  // path like "drivers\etc" is expanded again from its unexpanded form with the system32 prefix in
  // front.
  if (expanded.size() < 2 || expanded[1] != u':') {
    TRACE(TR_VSS, "Reconstruct unexpected relative path = '%s' filespec = '%s' returned by VSS Writer.\n",
          vssU8(expanded).c_str(), vssU8(spec).c_str());
    if (int rc = expandOrReport(kFn, u"%SystemRoot%\\system32\\" + path, &expanded,
                                kFileReqRelativeMaxChars))
      return rc;
  }
  const size_t slash = spec.rfind(u'/');
  if (slash != std::u16string::npos) spec[slash] = u'\\';
  std::u16string altExpanded;
  if (!alt.empty()) {
    if (int rc = expandOrReport(kFn, alt, &altExpanded)) {
      *entry = vssFileEntry{};
      return rc;
    }
  }
  // All six fields are set, so a record that is used again keeps nothing from its previous
  // descriptor.
  entry->kind = 0;
  entry->path = std::move(expanded);
  entry->fileSpec = std::move(spec);
  entry->alternateLocation = std::move(altExpanded);
  entry->recursive = recursive ? 1 : 0;
  entry->expand = 0;
  return 0;
}

int AddFileToLinkedList(const vssFileEntry* entry, qsLinkedList* list, const qsChar* writerName) {
  static const char kFn[] = "AddFileToLinkedList";
  if (entry == nullptr) return RC_INVALID_PARM;
  auto shown = [](const std::u16string& s) { return s.empty() ? std::string("null") : vssU8(s); };
  TRACE(TR_EXCLUDECACHE,
        "AddFileToLinkedList(): Entry\n     Path         = %s\n     Filespec     = %s\n"
        "     Recursive    = %s\n     Alt location = %s\n\n",
        shown(entry->path).c_str(), shown(entry->fileSpec).c_str(),
        entry->recursive ? "true" : "false", shown(entry->alternateLocation).c_str());
  bool cached = false;
  const int rc = vssExcludeCacheAddWriterFile(
      entry->path.c_str(), entry->alternateLocation.empty() ? nullptr : entry->alternateLocation.c_str(),
      entry->fileSpec.c_str(), entry->recursive, isAppWriter(writerName) == 1, &cached);
  if (rc != 0) return rc;
  if (cached) return 0;
  // Checked only now, so a caller may pass a null list as long as the cache takes the request.
  if (list == nullptr) return RC_INVALID_PARM;
  TRACE(TR_EXCLUDECACHE, "AddFileToLinkedList(): Adding wildcarded spec to option inclexcl list.\n");
  objEnumObjEntry* e = objEnumNewObjEntry(
      entry->recursive, 0, entry->path.c_str(), entry->fileSpec.c_str(),
      entry->alternateLocation.empty() ? nullptr : entry->alternateLocation.c_str());
  if (e == nullptr) {
    VSS_REPORT(kFn, RC_NO_MEMORY, "No memory to allocate staging directory");
    return RC_NO_MEMORY;
  }
  // The entry belongs to this function until addLast succeeds; after that the list frees it.
  if (list->addLast(list, e) == nullptr) {
    objEnumFreeObjEntry(e);
    return RC_NO_MEMORY;
  }
  return 0;
}
