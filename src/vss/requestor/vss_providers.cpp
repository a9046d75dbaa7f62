// VssRequestor: the installed providers and whether one can snapshot a
// volume, the snapshots and their deletion, the text form of VSS ids, and
// the files to put on a remote client before an offloaded backup.
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/names/fs_name_parts.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "vss/names/vss_queries.h"
#include "vss/requestor/vss_names.h"
#include "vss/requestor/vss_report.h"
#include "vss/requestor/vss_requestor.h"
#include "vss/requestor/vss_writer_records.h"

namespace {

// Method names as the failure reports print them; the short names in the methods' fn variables go
// to the trace.
constexpr const char* kProviderInfo = "VssRequestor::getProviderInfo";
constexpr const char* kVolumeSupported = "VssRequestor::isVolumeSupported";
constexpr const char* kQuerySnapshots = "VssRequestor::querySnapshots";
constexpr const char* kDeleteSnapshot = "VssRequestor::deleteSnapshot";
constexpr const char* kAddRemoteFile = "VssRequestor::vaddRemoteFile";

// The software provider that comes with the system.
constexpr host::VSS_ID kSystemProviderId = {0xb5946137, 0x7b9f, 0x4925,
                                            {0xaf, 0x80, 0x51, 0xab, 0xd6, 0x0b, 0x20, 0xd5}};

// The non-UNC name's buffer, in characters.
constexpr size_t kNonUncChars = 1026;

// Given to qsListCreate for providerList, whose texts are returned through MEM_FREE; an element
// without a text is passed over.
void freeTrackedText(void* text) {
  if (text != nullptr) MEM_FREE(text);
}

// The name is written into a local buffer and returned as a string, so it outlives the buffer and
// does not touch the requestor's shared name buffer.
std::string resultName(host::HRESULT hr) {
  char b[kVssNameBufferChars];
  return vssHresultName(hr, b, sizeof b);
}

// Gives 0 to 15 for a digit of either case, such as 11 for 'b' or 'B', and -1 for anything else,
// which the callers catch by testing for a negative value.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of a part of 1 to maxDigits hexadecimal digits.
bool hexPart(const std::string& part, size_t maxDigits, uint32_t* value) {
  // The callers allow at most 8 digits, so the value fits 32 bits and no shift below loses a
  // digit. Shorter parts are taken too: '1f' gives 1 * 16 + 15 = 31.
  if (part.empty() || part.size() > maxDigits) return false;
  uint32_t v = 0;
  for (char c : part) {
    const int d = hexValue(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

// The bytes of a part of exactly 2 * count hexadecimal digits.
bool hexBytes(const std::string& part, size_t count, uint8_t* out) {
  // Unlike hexPart, this takes no short part. The bytes keep the order of the text, so 'af80' with
  // count 2 gives 0xaf, 0x80. A bad digit may leave earlier bytes written, so out counts only when
  // the answer is true.
  if (part.size() != 2 * count) return false;
  for (size_t i = 0; i < count; ++i) {
    const int hi = hexValue(part[2 * i]), lo = hexValue(part[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace

// Fills providerList on the first successful call and keeps it for the life of the requestor;
// later calls answer 0 without a query, so a provider installed meanwhile is not noticed.
int VssRequestor::getProviderInfo() {
  if (providerList != nullptr) return 0;
  providerList = qsListCreate(freeTrackedText, 0);
  if (providerList == nullptr) {
    VSS_REPORT(kProviderInfo, RC_NO_MEMORY, "No memory to allocate link lists.");
    return RC_NO_MEMORY;
  }
  const int rc = vssQueryProviders(providerList);
  if (rc != 0) {
    // A list the query could not fill is not kept: the next call asks
    // again instead of taking a part for every provider.
    qsListDestroy(providerList);
    providerList = nullptr;
  }
  return rc;
}

// Asks the providers in list order and stops with 0 at the first that supports the volume. The
// backup components object must exist by then, or the first provider asked ends the call with
// RC_VSS_OTHER_BACKUP.
int VssRequestor::isVolumeSupported(const qsChar* volumeName) {
  const char* fn = "isVolumeSupported";
  const std::string volume8 = vssU8(volumeName);
  TRACE(TR_VSS, "%s(): Check support for volume '%s'\n", fn, volume8.c_str());
  if (int rc = getProviderInfo()) return rc;
  // One character more than the size passed on, and zeroed, so the name stays terminated even if
  // all of that size is filled.
  qsChar name[kNonUncChars + 1] = {};
  int isSubdirectory = 0, sameComputer = 0;
  const int nrc = volumeName == nullptr
                      ? RC_INVALID_PARM
                      : psGetNonUncName(volumeName, name, kNonUncChars * sizeof(qsChar), &isSubdirectory,
                                        &sameComputer);
  if (nrc != 0) {
    VSS_REPORT(kVolumeSupported, RC_VSS_OTHER_BACKUP, "psGetNonUncName returned '%d' for volume '%s'", nrc,
               volume8.c_str());
    return RC_VSS_OTHER_BACKUP;
  }
  // The service takes a volume name with a closing backslash, so one is added to the local name.
  const std::u16string local = std::u16string(name) + u"\\";
  const std::string local8 = vssU8(local);
  const optStruct* opt = optGetGlobalOptions();
  const bool systemOnly = opt != nullptr && opt->v.vssusesystemprovider != 0;
  qsLinkedList* list = providerList;
  for (qsListNode* n = list->getNext(list, nullptr); n != nullptr; n = list->getNext(list, n)) {
    const auto* text = static_cast<const qsChar*>(list->getData(list, n));
    host::VSS_ID id;
    // The id is parsed before the system provider test, so one malformed entry ends the whole
    // check, even if a later provider could have served the volume.
    if (vssTextToGuid(&id, text) != 0) {
      VSS_REPORT(kVolumeSupported, RC_VSS_OTHER_BACKUP, "Provider id '%s' is not a GUID", vssU8(text).c_str());
      return RC_VSS_OTHER_BACKUP;
    }
    const std::string id8 = vssU8(text);
    TRACE(TR_VSS, "%s(): call IsVolumeSupported( Provider '%s',  volume '%s'\n", fn, id8.c_str(),
          local8.c_str());
    if (systemOnly && id != kSystemProviderId) {
      TRACE(TR_VSS, "%s(): Provider is not MS and VSSUSESYSTEMProvider is YES. SKIP.\n", fn);
      continue;
    }
    bool supported = false;
    const host::HRESULT hr = backupComponentsP == nullptr
                                 ? host::kE_UNEXPECTED
                                 : backupComponentsP->IsVolumeSupported(id, local.c_str(), &supported);
    // A provider that is no longer registered does not end the search; it counts as one without
    // support and the next is asked. Other failures do end it.
    if (hr != host::kS_OK && hr != host::kS_FALSE && hr != host::kVSS_E_PROVIDER_NOT_REGISTERED) {
      VSS_REPORT(kVolumeSupported, RC_VSS_OTHER_BACKUP, "IsVolumeSupported() returned '%s' for volume '%s'",
                 resultName(hr).c_str(), local8.c_str());
      return RC_VSS_OTHER_BACKUP;
    }
    if (supported && hr != host::kVSS_E_PROVIDER_NOT_REGISTERED) {
      TRACE(TR_VSS, "%s(): Provider '%s' does in fact support volume '%s'\n", fn, id8.c_str(), local8.c_str());
      return 0;
    }
    TRACE(TR_VSS, "%s(): Provider '%s' does not support volume '%s'\n", fn, id8.c_str(), local8.c_str());
  }
  // Reached when no provider claimed the volume, which includes an empty list and a list where the
  // option skipped each entry.
  return RC_VSS_NO_PROVIDER;
}

// The caller makes the list and keeps it; this only guards against null and lets vssQuerySnapshot
// fill it.
int VssRequestor::querySnapshots(qsLinkedList* snapshots) {
  if (snapshots == nullptr) {
    VSS_REPORT(kQuerySnapshots, RC_INVALID_PARM, "No link list passed to function.");
    return RC_INVALID_PARM;
  }
  return vssQuerySnapshot(snapshots);
}

// Deletes one snapshot or, with isSet, a whole set. nonDeleted is written only when the service
// call fails and must have room for kVssGuidTextChars characters; deleted is set on both outcomes
// once the parameters are accepted.
int VssRequestor::deleteSnapshot(const qsChar* idText, int32_t isSet, int32_t* deleted, qsChar* nonDeleted) {
  const char* fn = "deleteSnapshot";
  host::VSS_ID id;
  // The null tests come first because the last operand parses idText into id, which the call below
  // uses.
  if (idText == nullptr || deleted == nullptr || nonDeleted == nullptr || backupComponentsP == nullptr ||
      vssTextToGuid(&id, idText) != 0) {
    VSS_REPORT(kDeleteSnapshot, RC_INVALID_PARM, "Invalid parameter passed.");
    return RC_INVALID_PARM;
  }
  *deleted = 0;
  const std::string id8 = vssU8(idText);
  TRACE(TR_VSS, "%s(): VSS[DeleteSnapshots] %s id '%s'\n", fn, isSet ? "snapshot set" : "snapshot volume",
        id8.c_str());
  int32_t count = 0;
  host::VSS_ID notDeleted;
  // The true asks the service to force the deletion.
  const host::HRESULT hr = backupComponentsP->DeleteSnapshots(
      id, isSet ? host::kVssObjectSnapshotSet : host::kVssObjectSnapshot, true, &count, &notDeleted);
  if (host::hrFailed(hr)) {
    VSS_REPORT(kDeleteSnapshot, RC_SYSTEM_ERROR, "VSS[DeleteSnapshots] for request '%s' returned '%s'",
               id8.c_str(), resultName(hr).c_str());
    // The service may have deleted part of a set before it failed, so the caller gets both the
    // count so far and the id that stopped it.
    vssGuidToText(nonDeleted, notDeleted);
    *deleted = count;
    return RC_SYSTEM_ERROR;
  }
  TRACE(TR_VSS, "%s(): deleted '%d' snapshot copies.\n", fn, count);
  *deleted = count;
  return 0;
}

// Records that localDir\fileName is to be put at remoteDir\fileName. The pair goes into the
// caller's list and, as a separate copy, into remoteFilePairs, so each list can free its own; the
// bare name goes into remoteFileNames for the duplicate test.
int VssRequestor::vaddRemoteFile(const qsChar* localDir, const qsChar* fileName, qsLinkedList* list) {
  const char* fn = "vaddRemoteFile";
  if (localDir == nullptr || fileName == nullptr || list == nullptr || remoteDir.empty() ||
      remoteFilePairs == nullptr || remoteFileNames == nullptr) {
    VSS_REPORT(kAddRemoteFile, RC_INVALID_PARM, "Invalid parameter passed.");
    return RC_INVALID_PARM;
  }
  TRACE(TR_VSS, "%s(): add remote file '%s' '%s'\n", fn, vssU8(localDir).c_str(), vssU8(fileName).c_str());
  qsLinkedList* names = remoteFileNames;
  // Only the file name is compared, not localDir, since files of the same name would share one
  // remote path. A known name answers 0 and adds nothing to the caller's list.
  for (qsListNode* n = names->getNext(names, nullptr); n != nullptr; n = names->getNext(names, n)) {
    const auto* known = static_cast<const std::u16string*>(names->getData(names, n));
    if (known != nullptr && StriCmp(known->c_str(), fileName) == 0) {
      TRACE(TR_VSS, "%s(): already have this file !\n", fn);
      return 0;
    }
  }
  auto* pair = new (std::nothrow) vssRemoteFilePair{std::u16string(localDir) + u"\\" + fileName,
                                                    remoteDir + u"\\" + fileName};
  auto* copy = pair == nullptr ? nullptr : new (std::nothrow) vssRemoteFilePair(*pair);
  auto* name = new (std::nothrow) std::u16string(fileName);
  qsListNode* inList = nullptr;
  qsListNode* inPairs = nullptr;
  // The links are made left to right and stop at the first failure, so inList and inPairs tell
  // below which lists already hold an entry.
  if (pair != nullptr && copy != nullptr && name != nullptr &&
      (inList = list->addLast(list, copy)) != nullptr &&
      (inPairs = remoteFilePairs->addLast(remoteFilePairs, pair)) != nullptr &&
      names->addLast(names, name) != nullptr) {
    TRACE(TR_VSS, "%s(): Add local file '%s' remote file '%s'\n", fn, vssU8(pair->localPath).c_str(),
          vssU8(pair->remotePath).c_str());
    return 0;
  }
  // Nothing is kept of a pair that could not be made whole.
  if (inPairs != nullptr) {
    // A linked entry is taken out through its list, and only an unlinked one is deleted directly;
    // doing both would free it twice.
    remoteFilePairs->remove(remoteFilePairs, inPairs);
  } else {
    delete pair;
  }
  if (inList != nullptr) {
    list->remove(list, inList);
  } else {
    delete copy;
  }
  // The name is linked last, so on this path it is in no list, and deleting a null pointer does
  // nothing.
  delete name;
  VSS_REPORT(kAddRemoteFile, RC_NO_MEMORY, "No memory to allocate file names.");
  return RC_NO_MEMORY;
}

int VssRequestor::vssGuidToText(qsChar* buffer, const host::VSS_ID& id) {
  if (buffer == nullptr) return RC_INVALID_PARM;
  // The leading :: picks the free function that returns a string; without it the member of the
  // same name would hide it.
  const std::u16string text = ::vssGuidToText(id);
  // One place is held back for the terminator, so buffer must hold kVssGuidTextChars characters.
  const size_t n = std::min(text.size(), kVssGuidTextChars - 1);
  text.copy(buffer, n);
  buffer[n] = 0;
  return 0;
}

// Reads a GUID with or without braces. '{b5946137-7b9f-4925-af80-51abd60b20d5}' splits into five
// parts: the first three become data1 to data3, 'af80' the first two bytes of data4 and the last
// part its other six. *id is written only on success.
int VssRequestor::vssTextToGuid(host::VSS_ID* id, const qsChar* text) {
  if (id == nullptr || text == nullptr || *text == 0) return RC_INVALID_PARM;
  // The parts between "{", "}" and "-", as the multibyte text has them.
  std::vector<std::string> parts;
  std::string part;
  for (const qsChar* p = text; *p != 0; ++p) {
    const qsChar c = *p;
    if (c == u'{' || c == u'}' || c == u'-') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      // A wider character would lose its upper bits in the cast to char and could then pass for a
      // hexadecimal digit.
      if (c > 0x7F) return RC_INVALID_PARM;
      part.push_back(static_cast<char>(c));
    }
  }
  if (!part.empty()) parts.push_back(part);
  if (parts.size() != 5) return RC_INVALID_PARM;
  host::VSS_ID g;
  uint32_t d1 = 0, d2 = 0, d3 = 0;
  if (!hexPart(parts[0], 8, &d1) || !hexPart(parts[1], 4, &d2) || !hexPart(parts[2], 4, &d3) ||
      !hexBytes(parts[3], 2, g.data4) || !hexBytes(parts[4], 6, g.data4 + 2)) {
    return RC_INVALID_PARM;
  }
  g.data1 = d1;
  g.data2 = static_cast<uint16_t>(d2);
  g.data3 = static_cast<uint16_t>(d3);
  *id = g;
  return 0;
}
