/*
 * Plays the Volume Shadow Copy service: COM-style objects answer from XML files under the
 * service's root, and a log keeps the calls and their results. vssService picks the VssService
 * that creates the client objects. Their methods open a Call, which asks VssService::begin whether
 * to refuse, and finish by recording the result. Asynchronous methods do their work at once in
 * startAsync and hand out a finished StandInAsync. Writers, providers and persistent snapshots
 * come from disk, while mode and chosen components live in StandInBackupComponents. The objects
 * hold a plain pointer to the service, which must outlive them.
 */
#include "host/vss/vss_standin.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>

#include "host/host_root.h"
#include "host/utf.h"

namespace host {

namespace {

// A null pointer is logged as "(null)", so the call log can tell it from an empty string.
std::string u8(const char16_t* s) { return s == nullptr ? std::string("(null)") : toUtf8(s); }
std::string u8(const std::u16string& s) { return toUtf8(s); }
std::string g8(const Guid& g) { return toUtf8(vssdoc::guidText(g)); }
const char* yes(bool b) { return b ? "true" : "false"; }
std::string hex32(uint32_t v) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%x", v);
  return t;
}

// O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. A read may
// return less than the buffer, so the loop runs until it returns 0, the end of the file. After a
// failed read *out holds the part read so far.
bool readFileText(const std::string& path, std::string* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  out->clear();
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// Writes a neighbouring ".tmp" file and renames it over the path, so a reader finds the old text
// or the new one and not a half. The temporary name does not end in ".xml", so xmlFiles passes it
// over while it is being written.
bool writeFileText(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  // write may take fewer bytes than offered; done marks where the next round goes on.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // close can still report a write error, so it is checked before the rename puts the new text in
  // place. If either step fails the temporary file goes and the old file stays.
  if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// The names of dir's "*.xml" files, sorted; none for a missing directory.
std::vector<std::string> xmlFiles(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    // A length above 4 asks for at least one character before the ending, so a file named just
    // ".xml" does not count. The ending compares with case.
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".xml") == 0) names.push_back(n);
  }
  ::closedir(d);
  // readdir promises no order. Sorting fixes the indexes under which writers are handed out and
  // which provider is tried first.
  std::sort(names.begin(), names.end());
  return names;
}

// Folds just the ASCII letters a to z, by taking 32 off: 'c' is 99 and becomes 67, 'C'. So "c:\"
// equals "C:\", while other letters must match exactly.
bool sameTextNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

BSTR dupString(const std::u16string& s) {
  return sysAllocStringLen(s.data(), static_cast<uint32_t>(s.size()));
}

// One call of an object: counted and decided by the service first,
// recorded with its result.
class Call {
 public:
  // begin runs in the constructor, so the call is counted before its arguments are looked at. A
  // method then asks refused and ends in either refusal or done, once, which gives one log entry
  // per call.
  Call(VssService* svc, const char* name, std::string args = {})
      : svc_(svc), name_(name), args_(std::move(args)), pre_(svc->begin(name)) {}
  // A scripted result other than kS_OK refuses the call, even a success code, and the method does
  // none of its work.
  bool refused() const { return pre_ != kS_OK; }
  HRESULT refusal() { return svc_->record(name_, args_, pre_); }
  // Hands hr back unchanged, so a method can record and return in one statement.
  HRESULT done(HRESULT hr) { return svc_->record(name_, args_, hr); }

 private:
  VssService* svc_;
  // The name is kept as a pointer and not copied; the callers pass string literals, which outlive
  // the Call.
  const char* name_;
  std::string args_;
  HRESULT pre_;
};

// The outcome of an operation that has already run: startAsync settles status before it creates
// the object. Nothing here waits, and repeated calls give the same answer unless a script refuses
// one.
class StandInAsync : public IVssAsync {
 public:
  // status is what the operation came to (VSS_S_ASYNC_FINISHED or a
  // failure); with a fault, where it shows.
  StandInAsync(VssService* svc, std::string operation, bool faulted, VssAsyncFault where,
               HRESULT status)
      : svc_(svc), op_(std::move(operation)), faulted_(faulted), where_(where), status_(status) {}

  // The work is over by the time a caller holds this object, so there is nothing left to cancel
  // and the answer is that it has finished.
  HRESULT Cancel() override {
    Call c(svc_, "Cancel", op_);
    if (c.refused()) return c.refusal();
    return c.done(kVSS_S_ASYNC_FINISHED);
  }
  // The timeout is not used. An operation that failed without a scripted fault still gives kS_OK
  // here; its failure is found through QueryStatus.
  HRESULT Wait(uint32_t) override {
    Call c(svc_, "Wait", op_);
    if (c.refused()) return c.refusal();
    return c.done(faulted_ && where_ == VssAsyncFault::kAtWait ? status_ : kS_OK);
  }
  // With kAtQueryStatus the scripted code is the result of this very call and *status is not
  // written. In the other cases the call succeeds and *status carries the outcome, so a caller
  // must look at both values.
  HRESULT QueryStatus(HRESULT* status, int32_t*) override {
    Call c(svc_, "QueryStatus", op_);
    if (c.refused()) return c.refusal();
    if (status == nullptr) return c.done(kE_POINTER);
    if (faulted_ && where_ == VssAsyncFault::kAtQueryStatus) return c.done(status_);
    *status = status_;
    return c.done(kS_OK);
  }

 private:
  VssService* svc_;
  std::string op_;
  bool faulted_;
  VssAsyncFault where_;
  HRESULT status_;
};

// Holds its own copy of the entry, so it stays valid after the component or metadata object it
// came from is gone.
class StandInFiledesc : public IVssWMFiledesc {
 public:
  StandInFiledesc(VssService* svc, vssdoc::FileDesc d) : svc_(svc), d_(std::move(d)) {}
  HRESULT GetPath(BSTR* out) override { return text("GetPath", d_.path, out); }
  HRESULT GetFilespec(BSTR* out) override { return text("GetFilespec", d_.filespec, out); }
  HRESULT GetAlternateLocation(BSTR* out) override {
    return text("GetAlternateLocation", d_.alternatePath, out);
  }
  HRESULT GetRecursive(bool* out) override {
    Call c(svc_, "GetRecursive");
    if (c.refused()) return c.refusal();
    if (out == nullptr) return c.done(kE_POINTER);
    *out = d_.recursive;
    return c.done(kS_OK);
  }

 private:
  // Shared by the three string getters, with the caller's name for the log. An empty value is
  // handed out as a null BSTR together with kS_OK, so null is not a failure here.
  HRESULT text(const char* call, const std::u16string& v, BSTR* out) {
    Call c(svc_, call);
    if (c.refused()) return c.refusal();
    if (out == nullptr) return c.done(kE_POINTER);
    *out = v.empty() ? nullptr : dupString(v);
    return c.done(kS_OK);
  }
  VssService* svc_;
  vssdoc::FileDesc d_;
};

// Shared end of the indexed file getters. The caller has opened c and checked it for refusal; this
// function records the result through it, so the caller returns the value and must not call done
// again. *out is cleared before the range check, so a bad index leaves null.
HRESULT handOutFile(VssService* svc, Call* c, const std::vector<vssdoc::FileDesc>& files,
                    uint32_t index, IVssWMFiledesc** out) {
  if (out == nullptr) return c->done(kE_POINTER);
  *out = nullptr;
  if (index >= files.size()) return c->done(kE_INVALIDARG);
  *out = new StandInFiledesc(svc, files[index]);
  return c->done(kS_OK);
}

class StandInWMComponent : public IVssWMComponent {
 public:
  StandInWMComponent(VssService* svc, vssdoc::Component comp) : svc_(svc), c_(std::move(comp)) {}

  // Allocates the structure and its strings anew on each call, and FreeComponentInfo releases
  // them. An empty logical path or caption becomes null, while the name goes through dupString
  // even when empty.
  HRESULT GetComponentInfo(VssComponentInfo** out) override {
    Call c(svc_, "GetComponentInfo", u8(c_.name));
    if (c.refused()) return c.refusal();
    if (out == nullptr) return c.done(kE_POINTER);
    auto* info = new VssComponentInfo;
    info->type = c_.type;
    info->logicalPath = c_.logicalPath.empty() ? nullptr : dupString(c_.logicalPath);
    info->componentName = dupString(c_.name);
    info->caption = c_.caption.empty() ? nullptr : dupString(c_.caption);
    info->restoreMetadata = c_.restoreMetadata;
    info->notifyOnBackupComplete = c_.notifyOnBackupComplete;
    info->selectable = c_.selectable;
    info->selectableForRestore = c_.selectableForRestore;
    info->componentFlags = c_.flags;
    info->fileCount = static_cast<uint32_t>(c_.files.size());
    info->databases = static_cast<uint32_t>(c_.databases.size());
    info->logFiles = static_cast<uint32_t>(c_.logs.size());
    *out = info;
    return c.done(kS_OK);
  }
  // Frees the three strings before the structure that holds their pointers. A null info is
  // accepted, and a call refused by a script frees nothing, so the caller still owns info then.
  HRESULT FreeComponentInfo(VssComponentInfo* info) override {
    Call c(svc_, "FreeComponentInfo");
    if (c.refused()) return c.refusal();
    if (info != nullptr) {
      sysFreeString(info->logicalPath);
      sysFreeString(info->componentName);
      sysFreeString(info->caption);
      delete info;
    }
    return c.done(kS_OK);
  }
  HRESULT GetFile(uint32_t i, IVssWMFiledesc** out) override {
    Call c(svc_, "GetFile", std::to_string(i));
    if (c.refused()) return c.refusal();
    return handOutFile(svc_, &c, c_.files, i, out);
  }
  HRESULT GetDatabaseFile(uint32_t i, IVssWMFiledesc** out) override {
    Call c(svc_, "GetDatabaseFile", std::to_string(i));
    if (c.refused()) return c.refusal();
    return handOutFile(svc_, &c, c_.databases, i, out);
  }
  HRESULT GetDatabaseLogFile(uint32_t i, IVssWMFiledesc** out) override {
    Call c(svc_, "GetDatabaseLogFile", std::to_string(i));
    if (c.refused()) return c.refusal();
    return handOutFile(svc_, &c, c_.logs, i, out);
  }

 private:
  VssService* svc_;
  vssdoc::Component c_;
};

// One writer's document, kept both parsed for the getters and as text for SaveAsXML.
// GatherWriterMetadata's results and vssCreateExamineWriterMetadata both lead here.
class StandInMetadata : public IVssExamineWriterMetadataEx {
 public:
  StandInMetadata(VssService* svc, vssdoc::Writer w, std::u16string xml)
      : svc_(svc), w_(std::move(w)), xml_(std::move(xml)) {}

  HRESULT GetIdentity(VSS_ID* instanceId, VSS_ID* writerId, BSTR* name, VssUsageType* usage,
                      VssSourceType* source) override {
    Call c(svc_, "GetIdentity", u8(w_.name));
    if (c.refused()) return c.refusal();
    return c.done(identity(instanceId, writerId, name, nullptr, usage, source));
  }
  HRESULT GetIdentityEx(VSS_ID* instanceId, VSS_ID* writerId, BSTR* name, BSTR* instanceName,
                        VssUsageType* usage, VssSourceType* source) override {
    Call c(svc_, "GetIdentityEx", u8(w_.name));
    if (c.refused()) return c.refusal();
    // identity takes a null instanceName to mean that it was not asked for, so the null check for
    // this variant has to happen before the call.
    if (instanceName == nullptr) return c.done(kE_POINTER);
    return c.done(identity(instanceId, writerId, name, instanceName, usage, source));
  }
  HRESULT GetFileCounts(uint32_t* includes, uint32_t* excludes, uint32_t* components) override {
    Call c(svc_, "GetFileCounts", u8(w_.name));
    if (c.refused()) return c.refusal();
    if (includes == nullptr || excludes == nullptr || components == nullptr) {
      return c.done(kE_POINTER);
    }
    *includes = static_cast<uint32_t>(w_.includes.size());
    *excludes = static_cast<uint32_t>(w_.excludes.size());
    *components = static_cast<uint32_t>(w_.components.size());
    return c.done(kS_OK);
  }
  HRESULT GetIncludeFile(uint32_t i, IVssWMFiledesc** out) override {
    Call c(svc_, "GetIncludeFile", std::to_string(i));
    if (c.refused()) return c.refusal();
    return handOutFile(svc_, &c, w_.includes, i, out);
  }
  HRESULT GetExcludeFile(uint32_t i, IVssWMFiledesc** out) override {
    Call c(svc_, "GetExcludeFile", std::to_string(i));
    if (c.refused()) return c.refusal();
    return handOutFile(svc_, &c, w_.excludes, i, out);
  }
  HRESULT GetAlternateLocationMapping(uint32_t i, IVssWMFiledesc** out) override {
    Call c(svc_, "GetAlternateLocationMapping", std::to_string(i));
    if (c.refused()) return c.refusal();
    return handOutFile(svc_, &c, w_.mappings, i, out);
  }
  // The component is copied into the new object, which does not depend on this one afterwards.
  HRESULT GetComponent(uint32_t i, IVssWMComponent** out) override {
    Call c(svc_, "GetComponent", std::to_string(i));
    if (c.refused()) return c.refusal();
    if (out == nullptr) return c.done(kE_POINTER);
    *out = nullptr;
    if (i >= w_.components.size()) return c.done(kE_INVALIDARG);
    *out = new StandInWMComponent(svc_, w_.components[i]);
    return c.done(kS_OK);
  }
  HRESULT GetBackupSchema(uint32_t* schema) override {
    Call c(svc_, "GetBackupSchema", u8(w_.name));
    if (c.refused()) return c.refusal();
    if (schema == nullptr) return c.done(kE_POINTER);
    *schema = w_.backupSchema;
    return c.done(kS_OK);
  }
  // Gives back the text the writer was read from and not one rebuilt from w_, so elements and
  // attributes that readWriter passes over are still there.
  HRESULT SaveAsXML(BSTR* xml) override {
    Call c(svc_, "SaveAsXML", u8(w_.name));
    if (c.refused()) return c.refusal();
    if (xml == nullptr) return c.done(kE_POINTER);
    *xml = dupString(xml_);
    return c.done(*xml == nullptr ? kE_OUTOFMEMORY : kS_OK);
  }

 protected:
  // A request for the extended interface is counted and logged as a QueryInterface call, so a
  // script can refuse it by returning null here. Other ids go to the base class without a log
  // entry from this method.
  void* interfaceFor(const Guid& iid) override {
    if (iid == kIID_IVssExamineWriterMetadataEx) {
      Call c(svc_, "QueryInterface", "IVssExamineWriterMetadataEx");
      if (c.refused()) {
        c.refusal();
        return nullptr;
      }
      c.done(kS_OK);
      // The cast picks the interface pointer before it turns into void*, which no longer carries a
      // type to convert from.
      return static_cast<IVssExamineWriterMetadataEx*>(this);
    }
    return ComObject::interfaceFor(iid);
  }

 private:
  // Checks the required pointers before it writes to one of them, so kE_POINTER leaves the
  // caller's variables as they were. It does no logging; the two callers record its result under
  // their own names.
  HRESULT identity(VSS_ID* instanceId, VSS_ID* writerId, BSTR* name, BSTR* instanceName,
                   VssUsageType* usage, VssSourceType* source) {
    if (instanceId == nullptr || writerId == nullptr || name == nullptr || usage == nullptr ||
        source == nullptr) {
      return kE_POINTER;
    }
    *instanceId = w_.instanceId;
    *writerId = w_.writerId;
    *name = dupString(w_.name);
    if (instanceName != nullptr) {
      *instanceName = w_.instanceName.empty() ? nullptr : dupString(w_.instanceName);
    }
    *usage = w_.usage;
    *source = w_.source;
    return kS_OK;
  }

  VssService* svc_;
  vssdoc::Writer w_;
  std::u16string xml_;
};

// A copy of one chosen component, taken when it was handed out. A later SetBackupSucceeded changes
// the document and does not show in this object.
class StandInComponent : public IVssComponent {
 public:
  StandInComponent(VssService* svc, vssdoc::ChosenComponent c) : svc_(svc), c_(std::move(c)) {}
  HRESULT GetLogicalPath(BSTR* out) override {
    Call c(svc_, "GetLogicalPath");
    if (c.refused()) return c.refusal();
    if (out == nullptr) return c.done(kE_POINTER);
    *out = c_.logicalPath.empty() ? nullptr : dupString(c_.logicalPath);
    return c.done(kS_OK);
  }
  HRESULT GetComponentType(VssComponentType* out) override {
    Call c(svc_, "GetComponentType");
    if (c.refused()) return c.refusal();
    if (out == nullptr) return c.done(kE_POINTER);
    *out = c_.type;
    return c.done(kS_OK);
  }
  HRESULT GetComponentName(BSTR* out) override {
    Call c(svc_, "GetComponentName");
    if (c.refused()) return c.refusal();
    if (out == nullptr) return c.done(kE_POINTER);
    *out = dupString(c_.name);
    return c.done(kS_OK);
  }
  HRESULT GetBackupSucceeded(bool* out) override {
    Call c(svc_, "GetBackupSucceeded");
    if (c.refused()) return c.refusal();
    if (out == nullptr) return c.done(kE_POINTER);
    *out = c_.succeeded;
    return c.done(kS_OK);
  }

 private:
  VssService* svc_;
  vssdoc::ChosenComponent c_;
};

// A copy of one writer's entry in the backup-components document, again as it stood at the time of
// GetWriterComponents.
class StandInWriterComponents : public IVssWriterComponentsExt {
 public:
  StandInWriterComponents(VssService* svc, vssdoc::WriterComponents wc)
      : svc_(svc), wc_(std::move(wc)) {}
  HRESULT GetComponentCount(uint32_t* count) override {
    Call c(svc_, "GetComponentCount");
    if (c.refused()) return c.refusal();
    if (count == nullptr) return c.done(kE_POINTER);
    *count = static_cast<uint32_t>(wc_.components.size());
    return c.done(kS_OK);
  }
  HRESULT GetWriterInfo(VSS_ID* instanceId, VSS_ID* writerId) override {
    Call c(svc_, "GetWriterInfo");
    if (c.refused()) return c.refusal();
    if (instanceId == nullptr || writerId == nullptr) return c.done(kE_POINTER);
    *instanceId = wc_.instanceId;
    *writerId = wc_.writerId;
    return c.done(kS_OK);
  }
  HRESULT GetComponent(uint32_t i, IVssComponent** out) override {
    Call c(svc_, "GetComponent", std::to_string(i));
    if (c.refused()) return c.refusal();
    if (out == nullptr) return c.done(kE_POINTER);
    *out = nullptr;
    if (i >= wc_.components.size()) return c.done(kE_INVALIDARG);
    *out = new StandInComponent(svc_, wc_.components[i]);
    return c.done(kS_OK);
  }

 private:
  VssService* svc_;
  vssdoc::WriterComponents wc_;
};

// Walks the snapshots and then the providers as one sequence, with at_ as the position in both.
// Query fills one of the two lists and leaves the other empty. The lists are a picture of the
// files at query time, so later deletions do not disturb the walk.
class StandInEnum : public IVssEnumObject {
 public:
  StandInEnum(VssService* svc, std::vector<vssdoc::Snapshot> snaps,
              std::vector<vssdoc::Provider> provs)
      : svc_(svc), snaps_(std::move(snaps)), provs_(std::move(provs)) {}

  HRESULT Next(uint32_t count, VssObjectProp* records, uint32_t* fetched) override {
    Call c(svc_, "Next", std::to_string(count));
    if (c.refused()) return c.refusal();
    if (records == nullptr || fetched == nullptr) return c.done(kE_POINTER);
    uint32_t n = 0;
    // Stops at the requested count or at the end, whichever comes first. With three objects and a
    // count of 2, the first call fetches 2 with kS_OK and the second fetches 1 with kS_FALSE; a
    // caller must read *fetched before it stops.
    while (n < count && at_ < total()) {
      fill(at_++, &records[n++]);
    }
    *fetched = n;
    return c.done(n == count ? kS_OK : kS_FALSE);
  }
  HRESULT Skip(uint32_t count) override {
    Call c(svc_, "Skip", std::to_string(count));
    if (c.refused()) return c.refusal();
    // Holds the position at the end when count reaches past it: with three objects, at_ 2 and
    // count 5 give 3 and not 7. total() - at_ thus stays valid and Next fetches none.
    at_ = std::min(total(), at_ + count);
    return c.done(at_ == total() ? kS_FALSE : kS_OK);
  }
  HRESULT Reset() override {
    Call c(svc_, "Reset");
    if (c.refused()) return c.refusal();
    at_ = 0;
    return c.done(kS_OK);
  }

 private:
  size_t total() const { return snaps_.size() + provs_.size(); }
  // Clears the record first so that no field of an earlier object remains. The strings are
  // allocated for this record, so fetching the same object again after Reset gives new ones.
  void fill(size_t i, VssObjectProp* r) {
    *r = VssObjectProp{};
    if (i < snaps_.size()) {
      const vssdoc::Snapshot& s = snaps_[i];
      r->type = kVssObjectSnapshot;
      r->snap.snapshotId = s.id;
      r->snap.snapshotSetId = s.setId;
      r->snap.snapshotDeviceObject = dupString(s.device);
      r->snap.originalVolumeName = dupString(s.volume);
      r->snap.originatingMachine = dupString(s.machine);
      r->snap.serviceMachine = dupString(s.machine);
      r->snap.exposedName = s.exposedName.empty() ? nullptr : dupString(s.exposedName);
      r->snap.exposedPath = s.exposedPath.empty() ? nullptr : dupString(s.exposedPath);
      r->snap.providerId = s.providerId;
      r->snap.snapshotAttributes = s.attributes;
      r->snap.creationTimestamp = s.created;
      // The set's size is not stored in a snapshot document; it is counted from the loaded
      // snapshots with the same set id. After one of a set of three is deleted, a new query
      // reports 2.
      int32_t inSet = 0;
      for (const vssdoc::Snapshot& o : snaps_) inSet += o.setId == s.setId ? 1 : 0;
      r->snap.snapshotsCount = inSet;
      return;
    }
    // Past the snapshots the index continues into the providers: with two snapshots, i = 2 is
    // provider 0.
    const vssdoc::Provider& p = provs_[i - snaps_.size()];
    r->type = kVssObjectProvider;
    r->prov.providerId = p.id;
    r->prov.providerName = dupString(p.name);
    r->prov.providerType = p.type;
    r->prov.providerVersion = dupString(p.version);
    r->prov.providerVersionId = p.versionId;
    r->prov.classId = p.classId;
  }

  VssService* svc_;
  std::vector<vssdoc::Snapshot> snaps_;
  std::vector<vssdoc::Provider> provs_;
  size_t at_ = 0;
};

// One backup or restore session. An Initialize call sets mode_ once, and the flags below it open
// the later steps: SetBackupState and GatherWriterMetadata before AddComponent, StartSnapshotSet
// before AddToSnapshotSet, and that before DoSnapshotSet. A call out of order gets
// kVSS_E_BAD_STATE and leaves the session as it was.
class StandInBackupComponents : public IVssBackupComponentsEx2 {
 public:
  explicit StandInBackupComponents(VssService* svc) : svc_(svc) {}

  // A null or empty text starts with an empty document. A given one is parsed into a local, so a
  // malformed text leaves doc_ and mode_ untouched and the caller may initialize again; after a
  // success a second attempt is refused.
  HRESULT InitializeForBackup(const char16_t* xml) override {
    Call c(svc_, "InitializeForBackup", xml == nullptr ? "(null)" : "document");
    if (c.refused()) return c.refusal();
    if (mode_ != Mode::kNone) return c.done(kVSS_E_BAD_STATE);
    if (xml != nullptr && *xml != 0) {
      vssdoc::BackupComponents doc;
      if (!vssdoc::readBackupComponents(toUtf8(xml), &doc)) {
        return c.done(kVSS_E_INVALID_XML_DOCUMENT);
      }
      doc_ = std::move(doc);
    }
    mode_ = Mode::kBackup;
    return c.done(kS_OK);
  }
  HRESULT InitializeForRestore(const char16_t* xml) override {
    Call c(svc_, "InitializeForRestore", xml == nullptr ? "(null)" : "document");
    if (c.refused()) return c.refusal();
    if (mode_ != Mode::kNone) return c.done(kVSS_E_BAD_STATE);
    // A restore works on the components of an earlier backup, so unlike a backup it cannot start
    // without a document.
    if (xml == nullptr || *xml == 0) return c.done(kE_INVALIDARG);
    vssdoc::BackupComponents doc;
    if (!vssdoc::readBackupComponents(toUtf8(xml), &doc)) {
      return c.done(kVSS_E_INVALID_XML_DOCUMENT);
    }
    doc_ = std::move(doc);
    mode_ = Mode::kRestore;
    return c.done(kS_OK);
  }
  HRESULT SetBackupState(bool select, bool bootable, VssBackupType type,
                         bool partial) override {
    Call c(svc_, "SetBackupState",
           std::string(yes(select)) + "," + yes(bootable) + "," + std::to_string(type) + "," +
               yes(partial));
    if (c.refused()) return c.refusal();
    if (mode_ != Mode::kBackup) return c.done(kVSS_E_BAD_STATE);
    // The range test relies on the enum's order and turns away kVssBtUndefined as well as values
    // past kVssBtOther.
    if (type < kVssBtFull || type > kVssBtOther) return c.done(kE_INVALIDARG);
    doc_.selectComponents = select;
    doc_.bootable = bootable;
    doc_.backupType = type;
    doc_.partialFiles = partial;
    // AddComponent and PrepareForBackup ask for this flag, so they stay closed until a valid type
    // has been given.
    stateSet_ = true;
    return c.done(kS_OK);
  }
  // The context takes effect through AddToSnapshotSet, which copies it to the new snapshot's
  // attributes. A change made after that does not reach snapshots already added.
  HRESULT SetContext(int32_t context) override {
    Call c(svc_, "SetContext", hex32(static_cast<uint32_t>(context)));
    if (c.refused()) return c.refusal();
    if (mode_ == Mode::kNone) return c.done(kVSS_E_BAD_STATE);
    doc_.context = context;
    return c.done(kS_OK);
  }

  // Loads into locals and moves them in together, because writers_ and writerXml_ are matched by
  // index and a failed load must not leave them apart. On failure, the result of an earlier
  // gathering stays in use.
  HRESULT GatherWriterMetadata(IVssAsync** async) override {
    return startAsync("GatherWriterMetadata", async, [this] {
      if (mode_ == Mode::kNone) return kVSS_E_BAD_STATE;
      std::vector<vssdoc::Writer> writers;
      std::vector<std::string> texts;
      if (HRESULT hr = svc_->loadWriters(&writers, &texts)) return hr;
      writers_ = std::move(writers);
      writerXml_ = std::move(texts);
      metadataGathered_ = true;
      return kVSS_S_ASYNC_FINISHED;
    });
  }
  HRESULT GetWriterMetadataCount(uint32_t* count) override {
    Call c(svc_, "GetWriterMetadataCount");
    if (c.refused()) return c.refusal();
    if (count == nullptr) return c.done(kE_POINTER);
    if (!metadataGathered_) return c.done(kVSS_E_BAD_STATE);
    *count = static_cast<uint32_t>(writers_.size());
    return c.done(kS_OK);
  }
  // The index follows the sorted file names. The object gets copies of the parsed writer and its
  // text, so it lives on after FreeWriterMetadata.
  HRESULT GetWriterMetadata(uint32_t index, VSS_ID* instanceId,
                            IVssExamineWriterMetadata** out) override {
    Call c(svc_, "GetWriterMetadata", std::to_string(index));
    if (c.refused()) return c.refusal();
    if (instanceId == nullptr || out == nullptr) return c.done(kE_POINTER);
    *out = nullptr;
    if (!metadataGathered_) return c.done(kVSS_E_BAD_STATE);
    if (index >= writers_.size()) return c.done(kE_INVALIDARG);
    *instanceId = writers_[index].instanceId;
    *out = new StandInMetadata(svc_, writers_[index], toUtf16(writerXml_[index]));
    return c.done(kS_OK);
  }
  // Closes the metadata getters and AddComponent until the next gathering.
  HRESULT FreeWriterMetadata() override {
    Call c(svc_, "FreeWriterMetadata");
    if (c.refused()) return c.refusal();
    metadataGathered_ = false;
    writers_.clear();
    return c.done(kS_OK);
  }

  // Reads the writer files again and so does not need GatherWriterMetadata. The state and failure
  // in a document are the starting values, over which a script may lay its own.
  HRESULT GatherWriterStatus(IVssAsync** async) override {
    return startAsync("GatherWriterStatus", async, [this] {
      if (mode_ == Mode::kNone) return kVSS_E_BAD_STATE;
      // Taken before the load, so a gathering whose load fails still uses up a number. One that
      // startAsync replaces with a scripted fault never gets here and is not numbered.
      const int gathering = svc_->nextStatusGathering();
      std::vector<vssdoc::Writer> writers;
      if (HRESULT hr = svc_->loadWriters(&writers)) return hr;
      status_.clear();
      for (const vssdoc::Writer& w : writers) {
        Status s{w.instanceId, w.writerId, w.name, w.state, w.failure};
        // Overwrites state and failure when a script fits this writer and gathering; otherwise the
        // document's values stay in s.
        svc_->scriptedWriterState(w.name, gathering, &s.state, &s.failure);
        status_.push_back(s);
      }
      statusGathered_ = true;
      return kVSS_S_ASYNC_FINISHED;
    });
  }
  HRESULT GetWriterStatusCount(uint32_t* count) override {
    Call c(svc_, "GetWriterStatusCount");
    if (c.refused()) return c.refusal();
    if (count == nullptr) return c.done(kE_POINTER);
    if (!statusGathered_) return c.done(kVSS_E_BAD_STATE);
    *count = static_cast<uint32_t>(status_.size());
    return c.done(kS_OK);
  }
  HRESULT GetWriterStatus(uint32_t index, VSS_ID* instanceId, VSS_ID* writerId, BSTR* name,
                          VssWriterState* state, HRESULT* failure) override {
    Call c(svc_, "GetWriterStatus", std::to_string(index));
    if (c.refused()) return c.refusal();
    if (instanceId == nullptr || writerId == nullptr || name == nullptr || state == nullptr ||
        failure == nullptr) {
      return c.done(kE_POINTER);
    }
    // The null checks come first, so a bad pointer is reported as such even before a gathering.
    if (!statusGathered_) return c.done(kVSS_E_BAD_STATE);
    if (index >= status_.size()) return c.done(kE_INVALIDARG);
    const Status& s = status_[index];
    *instanceId = s.instanceId;
    *writerId = s.writerId;
    *name = dupString(s.name);
    *state = s.state;
    *failure = s.failure;
    return c.done(kS_OK);
  }
  HRESULT FreeWriterStatus() override {
    Call c(svc_, "FreeWriterStatus");
    if (c.refused()) return c.refusal();
    statusGathered_ = false;
    status_.clear();
    return c.done(kS_OK);
  }

  // Adds a component to the document that SaveAsXML writes. The component must exist in the
  // gathered metadata with the same type, path and name, under a writer that matches both ids.
  HRESULT AddComponent(const VSS_ID& instanceId, const VSS_ID& writerId, VssComponentType type,
                       const char16_t* logicalPath, const char16_t* name) override {
    Call c(svc_, "AddComponent", g8(writerId) + "," + u8(logicalPath) + "," + u8(name));
    if (c.refused()) return c.refusal();
    if (mode_ != Mode::kBackup || !stateSet_ || !doc_.selectComponents || !metadataGathered_) {
      return c.done(kVSS_E_BAD_STATE);
    }
    if (name == nullptr) return c.done(kE_INVALIDARG);
    // A null logical path counts as an empty one, the form in which the documents hold a component
    // without a path.
    const std::u16string lp = logicalPath == nullptr ? u"" : logicalPath;
    const vssdoc::Writer* writer = nullptr;
    for (const vssdoc::Writer& w : writers_) {
      if (w.instanceId == instanceId && w.writerId == writerId) writer = &w;
    }
    if (writer == nullptr) return c.done(kVSS_E_OBJECT_NOT_FOUND);
    bool known = false;
    for (const vssdoc::Component& comp : writer->components) {
      known = known || (comp.logicalPath == lp && comp.name == name && comp.type == type);
    }
    if (!known) return c.done(kVSS_E_OBJECT_NOT_FOUND);
    vssdoc::WriterComponents* wc = nullptr;
    // Writers are entered in doc_ with their first component, so one without chosen components
    // does not appear there through this call. The pointer into doc_.writers stays good because
    // nothing is added to that vector after it is taken.
    for (vssdoc::WriterComponents& w : doc_.writers) {
      if (w.instanceId == instanceId) wc = &w;
    }
    if (wc == nullptr) {
      doc_.writers.push_back({instanceId, writerId, {}});
      wc = &doc_.writers.back();
    }
    // The type is left out of this test: the same path and name under a second type is a duplicate
    // too.
    for (const vssdoc::ChosenComponent& cc : wc->components) {
      if (cc.logicalPath == lp && cc.name == name) return c.done(kVSS_E_OBJECT_ALREADY_EXISTS);
    }
    // succeeded starts as false and is changed by SetBackupSucceeded.
    wc->components.push_back({type, lp, name, false});
    return c.done(kS_OK);
  }
  // Does no work of its own: the outcome tells whether the session is a backup whose state has
  // been set. The call itself returns kS_OK, and a wrong order shows in the async object's status.
  HRESULT PrepareForBackup(IVssAsync** async) override {
    return startAsync("PrepareForBackup", async, [this] {
      return mode_ == Mode::kBackup && stateSet_ ? kVSS_S_ASYNC_FINISHED : kVSS_E_BAD_STATE;
    });
  }
  // setStarted_ is not cleared again, so one object makes one snapshot set and a further set needs
  // a new object.
  HRESULT StartSnapshotSet(VSS_ID* setId) override {
    Call c(svc_, "StartSnapshotSet");
    if (c.refused()) return c.refusal();
    if (setId == nullptr) return c.done(kE_POINTER);
    if (mode_ != Mode::kBackup || setStarted_) return c.done(kVSS_E_BAD_STATE);
    setId_ = svc_->newId();
    setStarted_ = true;
    *setId = setId_;
    return c.done(kS_OK);
  }
  // Finds a provider for the volume and queues a snapshot in pending_; nothing is written until
  // DoSnapshotSet. The provider files are read anew on each call, so a change on disk shows at
  // once.
  HRESULT AddToSnapshotSet(const char16_t* volume, const VSS_ID& providerId,
                           VSS_ID* snapshotId) override {
    Call c(svc_, "AddToSnapshotSet", u8(volume) + "," + g8(providerId));
    if (c.refused()) return c.refusal();
    if (volume == nullptr || snapshotId == nullptr) return c.done(kE_INVALIDARG);
    if (!setStarted_ || snapshotsTaken_) return c.done(kVSS_E_BAD_STATE);
    std::vector<vssdoc::Provider> provs;
    if (HRESULT hr = svc_->loadProviders(&provs)) return c.done(hr);
    const vssdoc::Provider* chosen = nullptr;
    // A null provider id leaves the choice open, so it counts as registered from the start and the
    // first supporting provider in file order wins. With a given id the flag turns true when a
    // provider has that id, which separates an unknown provider from one that cannot take the
    // volume.
    bool registered = providerId.isNull();
    for (const vssdoc::Provider& p : provs) {
      if (!providerId.isNull() && p.id != providerId) continue;
      registered = true;
      if (supports(p, volume)) {
        chosen = &p;
        break;
      }
    }
    if (!registered) return c.done(kVSS_E_PROVIDER_NOT_REGISTERED);
    if (chosen == nullptr) {
      return c.done(providerId.isNull() ? kVSS_E_VOLUME_NOT_SUPPORTED
                                        : kVSS_E_VOLUME_NOT_SUPPORTED_BY_PROVIDER);
    }
    // Compares without case, so adding "c:\" after "C:\" is a duplicate within the set.
    for (const vssdoc::Snapshot& s : pending_) {
      if (sameTextNoCase(s.volume, volume)) return c.done(kVSS_E_OBJECT_ALREADY_EXISTS);
    }
    vssdoc::Snapshot s;
    s.id = svc_->newId();
    s.setId = setId_;
    s.providerId = chosen->id;
    s.volume = volume;
    s.machine = u"localhost";
    s.attributes = doc_.context;
    pending_.push_back(s);
    *snapshotId = s.id;
    return c.done(kS_OK);
  }
  // Gives the queued snapshots their device names and saves the persistent ones. If a save fails,
  // snapshotsTaken_ stays false and the call can be repeated; the ids and the numbering do not
  // change, so the same files are written again.
  HRESULT DoSnapshotSet(IVssAsync** async) override {
    return startAsync("DoSnapshotSet", async, [this] {
      if (!setStarted_ || pending_.empty() || snapshotsTaken_) return kVSS_E_BAD_STATE;
      int n = 0;
      for (vssdoc::Snapshot& s : pending_) {
        char dev[80];
        // The number is the low 16 bits of data1, which newId fills with the process id, plus the
        // position in the set. Process 70000 gives 4464 for the first snapshot and 4465 for the
        // second, so names differ within a set although data1 is the same.
        std::snprintf(dev, sizeof dev, "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy%u",
                      static_cast<unsigned>(s.id.data1 & 0xFFFF) + static_cast<unsigned>(n++));
        s.device = toUtf16(dev);
        // A snapshot without the persistent bit stays in this object alone. Query and
        // DeleteSnapshots work from the files, so they do not see it.
        if ((s.attributes & static_cast<int32_t>(kVssVolSnapPersistent)) != 0) {
          if (HRESULT hr = svc_->saveSnapshot(s)) return hr;
        }
      }
      snapshotsTaken_ = true;
      return kVSS_S_ASYNC_FINISHED;
    });
  }
  HRESULT GetWriterComponentsCount(uint32_t* count) override {
    Call c(svc_, "GetWriterComponentsCount");
    if (c.refused()) return c.refusal();
    if (count == nullptr) return c.done(kE_POINTER);
    if (mode_ == Mode::kNone) return c.done(kVSS_E_BAD_STATE);
    *count = static_cast<uint32_t>(doc_.writers.size());
    return c.done(kS_OK);
  }
  // Works in both modes: in a backup it shows what AddComponent has entered, in a restore what the
  // document brought along.
  HRESULT GetWriterComponents(uint32_t index, IVssWriterComponentsExt** out) override {
    Call c(svc_, "GetWriterComponents", std::to_string(index));
    if (c.refused()) return c.refusal();
    if (out == nullptr) return c.done(kE_POINTER);
    *out = nullptr;
    if (mode_ == Mode::kNone) return c.done(kVSS_E_BAD_STATE);
    if (index >= doc_.writers.size()) return c.done(kE_INVALIDARG);
    *out = new StandInWriterComponents(svc_, doc_.writers[index]);
    return c.done(kS_OK);
  }
  HRESULT SetBackupSucceeded(const VSS_ID& instanceId, const VSS_ID& writerId,
                             VssComponentType type, const char16_t* logicalPath,
                             const char16_t* name, bool succeeded) override {
    Call c(svc_, "SetBackupSucceeded",
           g8(writerId) + "," + u8(logicalPath) + "," + u8(name) + "," + yes(succeeded));
    if (c.refused()) return c.refusal();
    if (mode_ != Mode::kBackup) return c.done(kVSS_E_BAD_STATE);
    // Looks in the chosen components and not in the metadata, so a component must have been added,
    // or have come with the document, before its result can be set. A null instance id matches an
    // instance of the writer by writer id alone.
    vssdoc::ChosenComponent* cc = find(&instanceId, writerId, type, logicalPath, name);
    if (cc == nullptr) return c.done(kVSS_E_OBJECT_NOT_FOUND);
    cc->succeeded = succeeded;
    return c.done(kS_OK);
  }
  HRESULT BackupComplete(IVssAsync** async) override {
    return startAsync("BackupComplete", async, [this] {
      return mode_ == Mode::kBackup ? kVSS_S_ASYNC_FINISHED : kVSS_E_BAD_STATE;
    });
  }
  // Checks the mode and changes nothing in the session, so components and snapshots stay as they
  // are.
  HRESULT AbortBackup() override {
    Call c(svc_, "AbortBackup");
    if (c.refused()) return c.refusal();
    if (mode_ != Mode::kBackup) return c.done(kVSS_E_BAD_STATE);
    return c.done(kS_OK);
  }
  // Writes the document as it stands now; later changes need another call. A null string from the
  // allocation is reported as kE_OUTOFMEMORY.
  HRESULT SaveAsXML(BSTR* xml) override {
    Call c(svc_, "SaveAsXML");
    if (c.refused()) return c.refusal();
    if (xml == nullptr) return c.done(kE_POINTER);
    if (mode_ == Mode::kNone) return c.done(kVSS_E_BAD_STATE);
    *xml = dupString(toUtf16(vssdoc::writeBackupComponents(doc_)));
    return c.done(*xml == nullptr ? kE_OUTOFMEMORY : kS_OK);
  }

  // This call has no instance id to give, so restoreCall gets null and the first writer entry with
  // a matching component decides.
  HRESULT SetSelectedForRestore(const VSS_ID& writerId, VssComponentType type,
                                const char16_t* logicalPath, const char16_t* name,
                                bool selected) override {
    return restoreCall("SetSelectedForRestore", nullptr, writerId, type, logicalPath, name,
                       yes(selected));
  }
  // Passes the instance id on, which tells apart two instances of one writer that hold the same
  // component.
  HRESULT SetSelectedForRestoreEx(const VSS_ID& writerId, VssComponentType type,
                                  const char16_t* logicalPath, const char16_t* name,
                                  bool selected, const VSS_ID& instanceId) override {
    return restoreCall("SetSelectedForRestoreEx", &instanceId, writerId, type, logicalPath,
                       name, yes(selected));
  }
  HRESULT SetAdditionalRestores(const VSS_ID& writerId, VssComponentType type,
                                const char16_t* logicalPath, const char16_t* name,
                                bool additional) override {
    return restoreCall("SetAdditionalRestores", nullptr, writerId, type, logicalPath, name,
                       yes(additional));
  }
  HRESULT SetRestoreOptions(const VSS_ID& writerId, VssComponentType type,
                            const char16_t* logicalPath, const char16_t* name,
                            const char16_t* options) override {
    return restoreCall("SetRestoreOptions", nullptr, writerId, type, logicalPath, name,
                       u8(options));
  }
  // The subcomponent's path and name are logged but not looked up; the component they belong to
  // must be in the document.
  HRESULT AddRestoreSubcomponent(const VSS_ID& writerId, VssComponentType type,
                                 const char16_t* logicalPath, const char16_t* name,
                                 const char16_t* subPath, const char16_t* subName,
                                 bool repair) override {
    return restoreCall("AddRestoreSubcomponent", nullptr, writerId, type, logicalPath, name,
                       u8(subPath) + "," + u8(subName) + "," + yes(repair));
  }
  HRESULT AddNewTarget(const VSS_ID& writerId, VssComponentType type,
                       const char16_t* logicalPath, const char16_t* name, const char16_t* path,
                       const char16_t* filespec, bool recursive,
                       const char16_t* alternatePath) override {
    return restoreCall("AddNewTarget", nullptr, writerId, type, logicalPath, name,
                       u8(path) + "," + u8(filespec) + "," + yes(recursive) + "," +
                           u8(alternatePath));
  }
  HRESULT SetFileRestoreStatus(const VSS_ID& writerId, VssComponentType type,
                               const char16_t* logicalPath, const char16_t* name,
                               VssFileRestoreStatus status) override {
    return restoreCall("SetFileRestoreStatus", nullptr, writerId, type, logicalPath, name,
                       std::to_string(status));
  }
  HRESULT SetAuthoritativeRestore(const VSS_ID& writerId, VssComponentType type,
                                  const char16_t* logicalPath, const char16_t* name,
                                  bool authoritative) override {
    return restoreCall("SetAuthoritativeRestore", nullptr, writerId, type, logicalPath, name,
                       yes(authoritative));
  }
  HRESULT PreRestore(IVssAsync** async) override {
    return startAsync("PreRestore", async, [this] {
      return mode_ == Mode::kRestore ? kVSS_S_ASYNC_FINISHED : kVSS_E_BAD_STATE;
    });
  }
  HRESULT PostRestore(IVssAsync** async) override {
    return startAsync("PostRestore", async, [this] {
      return mode_ == Mode::kRestore ? kVSS_S_ASYNC_FINISHED : kVSS_E_BAD_STATE;
    });
  }

  // A provider counts when it lists the volume or lists none. With a null id the answer is true if
  // one provider of the whole list supports it, and an empty provider list gives false with kS_OK.
  // An id that no provider has gives an error, with *supported already false.
  HRESULT IsVolumeSupported(const VSS_ID& providerId, const char16_t* volume,
                            bool* supported) override {
    Call c(svc_, "IsVolumeSupported", g8(providerId) + "," + u8(volume));
    if (c.refused()) return c.refusal();
    if (volume == nullptr || supported == nullptr) return c.done(kE_INVALIDARG);
    std::vector<vssdoc::Provider> provs;
    if (HRESULT hr = svc_->loadProviders(&provs)) return c.done(hr);
    bool registered = providerId.isNull();
    *supported = false;
    for (const vssdoc::Provider& p : provs) {
      if (!providerId.isNull() && p.id != providerId) continue;
      registered = true;
      *supported = *supported || supports(p, volume);
    }
    if (!registered) return c.done(kVSS_E_PROVIDER_NOT_REGISTERED);
    return c.done(kS_OK);
  }
  // Matches by the snapshot's own id or by its set id, as type says, so one call can remove a
  // whole set. force goes into the log and has no other effect.
  HRESULT DeleteSnapshots(const VSS_ID& sourceId, VssObjectType type, bool force,
                          int32_t* deleted, VSS_ID* nondeleted) override {
    Call c(svc_, "DeleteSnapshots", g8(sourceId) + "," + std::to_string(type) + "," + yes(force));
    if (c.refused()) return c.refusal();
    if (deleted == nullptr || nondeleted == nullptr) return c.done(kE_POINTER);
    *deleted = 0;
    *nondeleted = Guid{};
    if (type != kVssObjectSnapshot && type != kVssObjectSnapshotSet) return c.done(kE_INVALIDARG);
    std::vector<vssdoc::Snapshot> snaps;
    if (HRESULT hr = svc_->loadSnapshots(&snaps)) return c.done(hr);
    for (const vssdoc::Snapshot& s : snaps) {
      const bool match = type == kVssObjectSnapshot ? s.id == sourceId : s.setId == sourceId;
      if (!match) continue;
      // Stops at the first failure and keeps the count so far. If the second of three cannot be
      // removed, *deleted is 1, *nondeleted is the second's id, and the third is not tried.
      if (HRESULT hr = svc_->removeSnapshot(s.id)) {
        *nondeleted = s.id;
        return c.done(hr);
      }
      ++*deleted;
    }
    // Nothing deleted means that no saved snapshot matched, since a failed removal has already
    // returned above.
    return c.done(*deleted == 0 ? kVSS_E_OBJECT_NOT_FOUND : kS_OK);
  }
  HRESULT Query(const VSS_ID& queried, VssObjectType queriedType, VssObjectType returnedType,
                IVssEnumObject** out) override {
    Call c(svc_, "Query", g8(queried) + "," + std::to_string(queriedType) + "," +
                              std::to_string(returnedType));
    if (c.refused()) return c.refusal();
    if (out == nullptr) return c.done(kE_POINTER);
    *out = nullptr;
    // Just the unrestricted query is answered: a null id with kVssObjectNone. Another combination
    // is refused and not taken as a filter.
    if (!queried.isNull() || queriedType != kVssObjectNone) return c.done(kE_INVALIDARG);
    std::vector<vssdoc::Snapshot> snaps;
    std::vector<vssdoc::Provider> provs;
    // Fills one list and leaves the other empty, so StandInEnum returns objects of the one kind
    // asked for. A load error ends the query with *out null.
    if (returnedType == kVssObjectSnapshot) {
      if (HRESULT hr = svc_->loadSnapshots(&snaps)) return c.done(hr);
    } else if (returnedType == kVssObjectProvider) {
      if (HRESULT hr = svc_->loadProviders(&provs)) return c.done(hr);
    } else {
      return c.done(kE_INVALIDARG);
    }
    *out = new StandInEnum(svc_, std::move(snaps), std::move(provs));
    return c.done(kS_OK);
  }

 protected:
  // One pointer serves the three interface versions. A request for one of them is logged under its
  // name, so a script may refuse QueryInterface; the log's argument then tells which version was
  // asked for.
  void* interfaceFor(const Guid& iid) override {
    const char* name = iid == kIID_IVssBackupComponents     ? "IVssBackupComponents"
                       : iid == kIID_IVssBackupComponentsEx  ? "IVssBackupComponentsEx"
                       : iid == kIID_IVssBackupComponentsEx2 ? "IVssBackupComponentsEx2"
                                                             : nullptr;
    if (name == nullptr) return ComObject::interfaceFor(iid);
    Call c(svc_, "QueryInterface", name);
    if (c.refused()) {
      c.refusal();
      return nullptr;
    }
    c.done(kS_OK);
    return static_cast<IVssBackupComponentsEx2*>(this);
  }

 private:
  enum class Mode { kNone, kBackup, kRestore };
  struct Status {
    VSS_ID instanceId;
    VSS_ID writerId;
    std::u16string name;
    VssWriterState state;
    HRESULT failure;
  };

  // An empty volume list means that the provider takes any volume; otherwise a name must match
  // without regard to case.
  static bool supports(const vssdoc::Provider& p, const char16_t* volume) {
    if (p.volumes.empty()) return true;
    for (const std::u16string& v : p.volumes) {
      if (sameTextNoCase(v, volume)) return true;
    }
    return false;
  }

  // Runs effect before it returns, on the caller's thread, so the lambdas may capture this and the
  // session has its new state when the caller gets the async object. The call returns kS_OK even
  // when effect fails; that code goes into the object's status.
  HRESULT startAsync(const char* call, IVssAsync** async, const std::function<HRESULT()>& effect) {
    Call c(svc_, call);
    if (c.refused()) return c.refusal();
    if (async == nullptr) return c.done(kE_POINTER);
    VssAsyncFault where = VssAsyncFault::kInStatus;
    HRESULT status = 0;
    const bool faulted = svc_->asyncFault(call, &where, &status);
    // A scripted fault stands in place of the work. After a faulted GatherWriterMetadata,
    // metadataGathered_ has not been set, so a caller that ignores the fault runs into
    // kVSS_E_BAD_STATE at the getters.
    if (!faulted) status = effect();
    *async = new StandInAsync(svc_, call, faulted, where, status);
    return c.done(kS_OK);
  }

  // Finds the entry by writer, type, path and name together. Returns null for a null name or no
  // match; otherwise the pointer leads into doc_, holds until its vectors change, and lets
  // SetBackupSucceeded write through it.
  vssdoc::ChosenComponent* find(const VSS_ID* instanceId, const VSS_ID& writerId,
                                VssComponentType type, const char16_t* logicalPath,
                                const char16_t* name) {
    const std::u16string lp = logicalPath == nullptr ? u"" : logicalPath;
    if (name == nullptr) return nullptr;
    for (vssdoc::WriterComponents& w : doc_.writers) {
      if (w.writerId != writerId) continue;
      // A null pointer and a null id both mean that the instance does not matter, so the search
      // goes on by writer id.
      if (instanceId != nullptr && !instanceId->isNull() && w.instanceId != *instanceId) continue;
      for (vssdoc::ChosenComponent& cc : w.components) {
        if (cc.logicalPath == lp && cc.name == name && cc.type == type) return &cc;
      }
    }
    return nullptr;
  }

  // Shared body of the calls that set something for one component in a restore. It checks the mode
  // and that the component is in the document; the remaining arguments, already joined in rest,
  // are recorded for the log and do not change doc_.
  HRESULT restoreCall(const char* call, const VSS_ID* instanceId, const VSS_ID& writerId,
                      VssComponentType type, const char16_t* logicalPath, const char16_t* name,
                      const std::string& rest) {
    Call c(svc_, call, g8(writerId) + "," + u8(logicalPath) + "," + u8(name) + "," + rest);
    if (c.refused()) return c.refusal();
    if (mode_ != Mode::kRestore) return c.done(kVSS_E_BAD_STATE);
    if (find(instanceId, writerId, type, logicalPath, name) == nullptr) {
      return c.done(kVSS_E_OBJECT_NOT_FOUND);
    }
    return c.done(kS_OK);
  }

  VssService* svc_;
  Mode mode_ = Mode::kNone;
  bool stateSet_ = false;
  bool metadataGathered_ = false;
  bool statusGathered_ = false;
  bool setStarted_ = false;
  bool snapshotsTaken_ = false;
  VSS_ID setId_;
  std::vector<vssdoc::Writer> writers_;
  // The text of writers_[i] is at the same index here.
  std::vector<std::string> writerXml_;
  std::vector<Status> status_;
  // Snapshots queued for the set; DoSnapshotSet fills in their devices.
  std::vector<vssdoc::Snapshot> pending_;
  // What SaveAsXML writes out: the backup state, the context and the chosen components with their
  // results.
  vssdoc::BackupComponents doc_;
};

std::atomic<VssService*> g_replacement{nullptr};

}  // namespace

VssService::VssService(std::string root) : root_(std::move(root)) {}

// An empty root_ is resolved on each call, so a change in hostRoot's answer is followed; a given
// one stays fixed.
std::string VssService::root() const { return root_.empty() ? hostRoot() + "/vss" : root_; }

bool VssService::present() const {
  struct stat st;
  return ::stat(root().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Decides the fate of a call before the method does its work. mutex_ is held just for this
// decision and taken again by record, so the log follows the order in which calls end. It is a
// plain std::mutex: code that holds it must not call another member that locks.
HRESULT VssService::begin(const char* call) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted before the check for COM initialization, so a call made too early still uses up a
  // number.
  const int n = ++callCounts_[call];
  if (comInitCount() == 0) return kCO_E_NOTINITIALIZED;
  auto range = callScripts_.equal_range(call);
  for (auto it = range.first; it != range.second; ++it) {
    // An nth of 0 fits each call. With nth 2 the first call passes, the second gets the scripted
    // code, and the third passes again.
    if (it->second.nth == 0 || it->second.nth == n) return it->second.hr;
  }
  return kS_OK;
}

HRESULT VssService::record(const char* call, std::string args, HRESULT hr) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back({call, std::move(args), hr});
  return hr;
}

// Counts separately from begin: a call that was refused or had a null pointer never gets here, so
// nth means the nth operation that would have started. *where and *hr are written just when a
// script fits.
bool VssService::asyncFault(const char* call, VssAsyncFault* where, HRESULT* hr) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int n = ++asyncCounts_[call];
  auto range = asyncScripts_.equal_range(call);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second.nth == 0 || it->second.nth == n) {
      *where = it->second.where;
      *hr = it->second.hr;
      return true;
    }
  }
  return false;
}

// Numbers start at 1, which leaves 0 free to mean each gathering in a script.
int VssService::nextStatusGathering() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ++statusGatherings_;
}

bool VssService::scriptedWriterState(const std::u16string& writer, int gathering,
                                     VssWriterState* state, HRESULT* failure) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The scripts are tried in the order they were added and the first fit wins, so one added early
  // for gathering 0 hides a later one for a single gathering of the same writer. Names compare
  // with case.
  for (const StateScript& s : stateScripts_) {
    if (s.writer == writer && (s.gathering == 0 || s.gathering == gathering)) {
      *state = s.state;
      *failure = s.failure;
      return true;
    }
  }
  return false;
}

// nth counts from the last clearScripts or from the start, and not from this call: after two
// calls, a script for nth 2 no longer fires.
void VssService::failCall(const std::string& call, int nth, HRESULT hr) {
  std::lock_guard<std::mutex> lock(mutex_);
  callScripts_.insert({call, {nth, hr}});
}

void VssService::failAsync(const std::string& call, int nth, VssAsyncFault where, HRESULT hr) {
  std::lock_guard<std::mutex> lock(mutex_);
  asyncScripts_.insert({call, {nth, where, hr}});
}

void VssService::setWriterState(const std::u16string& writer, int gathering,
                                VssWriterState state, HRESULT failure) {
  std::lock_guard<std::mutex> lock(mutex_);
  stateScripts_.push_back({writer, gathering, state, failure});
}

// Clears the counters along with the scripts, so nth starts again at 1. The call log stays, and so
// does idCounter_, which keeps new ids from repeating earlier ones.
void VssService::clearScripts() {
  std::lock_guard<std::mutex> lock(mutex_);
  callScripts_.clear();
  asyncScripts_.clear();
  stateScripts_.clear();
  callCounts_.clear();
  asyncCounts_.clear();
  statusGatherings_ = 0;
}

// Returns a copy made under the lock, so the caller can go through it while other calls add
// entries.
std::vector<VssCallRecord> VssService::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<std::string> VssService::callNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (const VssCallRecord& r : calls_) names.push_back(r.call);
  return names;
}

void VssService::clearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

// One unreadable or malformed file fails the whole load, and *out then holds just the writers
// before it; callers must drop it on an error. A missing directory gives an empty list with kS_OK.
// texts, when wanted, runs parallel to out.
HRESULT VssService::loadWriters(std::vector<vssdoc::Writer>* out,
                                std::vector<std::string>* texts) const {
  out->clear();
  if (texts != nullptr) texts->clear();
  const std::string dir = root() + "/writers";
  for (const std::string& name : xmlFiles(dir)) {
    std::string text;
    vssdoc::Writer w;
    if (!readFileText(dir + "/" + name, &text) || !vssdoc::readWriter(text, &w)) {
      return kVSS_E_UNEXPECTED_WRITER_ERROR;
    }
    out->push_back(std::move(w));
    if (texts != nullptr) texts->push_back(std::move(text));
  }
  return kS_OK;
}

// Same rule as loadWriters: one bad file fails the load. The sorted order matters here, since
// AddToSnapshotSet takes the first provider that fits.
HRESULT VssService::loadProviders(std::vector<vssdoc::Provider>* out) const {
  out->clear();
  const std::string dir = root() + "/providers";
  for (const std::string& name : xmlFiles(dir)) {
    std::string text;
    vssdoc::Provider p;
    if (!readFileText(dir + "/" + name, &text) || !vssdoc::readProvider(text, &p)) {
      return kVSS_E_UNEXPECTED_PROVIDER_ERROR;
    }
    out->push_back(std::move(p));
  }
  return kS_OK;
}

HRESULT VssService::loadSnapshots(std::vector<vssdoc::Snapshot>* out) const {
  out->clear();
  const std::string dir = root() + "/snapshots";
  for (const std::string& name : xmlFiles(dir)) {
    std::string text;
    vssdoc::Snapshot s;
    if (!readFileText(dir + "/" + name, &text) || !vssdoc::readSnapshot(text, &s)) {
      return kVSS_E_UNEXPECTED_PROVIDER_ERROR;
    }
    out->push_back(std::move(s));
  }
  return kS_OK;
}

// Names the file after the snapshot's id, so saving the same snapshot again replaces its file and
// does not add a second. The directory is made when needed, and a failure in either step is
// reported as a lack of storage.
HRESULT VssService::saveSnapshot(const vssdoc::Snapshot& s) {
  const std::string dir = root() + "/snapshots";
  if (makeDirs(dir) != 0) return kVSS_E_INSUFFICIENT_STORAGE;
  return writeFileText(dir + "/" + toUtf8(vssdoc::guidText(s.id)) + ".xml",
                       vssdoc::writeSnapshot(s))
             ? kS_OK
             : kVSS_E_INSUFFICIENT_STORAGE;
}

// Finds the file by the id inside it and not by its name, so a document placed there under another
// name can be removed too. A file that does not parse is passed over here, whereas loadSnapshots
// fails on it.
HRESULT VssService::removeSnapshot(const VSS_ID& id) {
  const std::string dir = root() + "/snapshots";
  for (const std::string& name : xmlFiles(dir)) {
    std::string text;
    vssdoc::Snapshot s;
    if (readFileText(dir + "/" + name, &text) && vssdoc::readSnapshot(text, &s) && s.id == id) {
      return ::unlink((dir + "/" + name).c_str()) == 0 ? kS_OK : kE_ACCESSDENIED;
    }
  }
  return kVSS_E_OBJECT_NOT_FOUND;
}

// Builds an id from the process id, this object's address and a counter, so ids of one service
// differ in their last four bytes and services that live at the same time in one process differ in
// the address bytes.
VSS_ID VssService::newId() {
  std::lock_guard<std::mutex> lock(mutex_);
  VSS_ID g;
  g.data1 = static_cast<uint32_t>(::getpid());
  g.data2 = 0x5353;
  g.data3 = 0x0001;
  const uint32_t n = ++idCounter_;
  const uintptr_t self = reinterpret_cast<uintptr_t>(this);
  g.data4[0] = static_cast<uint8_t>(self >> 8);
  g.data4[1] = static_cast<uint8_t>(self >> 16);
  g.data4[2] = static_cast<uint8_t>(self >> 24);
  g.data4[3] = static_cast<uint8_t>(self >> 32);
  // The counter is stored high byte first: 258 is 0x102 and gives 00 00 01 02, which guidText
  // prints as the last eight digits.
  g.data4[4] = static_cast<uint8_t>(n >> 24);
  g.data4[5] = static_cast<uint8_t>(n >> 16);
  g.data4[6] = static_cast<uint8_t>(n >> 8);
  g.data4[7] = static_cast<uint8_t>(n);
  return g;
}

// Uses begin and record directly, so creating an object can be scripted to fail under the name in
// call, as its methods can.
HRESULT VssService::createBackupComponents(IVssBackupComponents** out) {
  const char* call = "CreateVssBackupComponents";
  if (HRESULT hr = begin(call)) return record(call, {}, hr);
  if (out == nullptr) return record(call, {}, kE_POINTER);
  *out = new StandInBackupComponents(this);
  return record(call, {}, kS_OK);
}

// The text is parsed once to check it, and the caller's own text goes along, so SaveAsXML returns
// what was passed in. A document that readWriter refuses creates no object.
HRESULT VssService::createExamineWriterMetadata(const char16_t* xml,
                                                IVssExamineWriterMetadata** out) {
  const char* call = "CreateVssExamineWriterMetadata";
  if (HRESULT hr = begin(call)) return record(call, {}, hr);
  if (out == nullptr) return record(call, {}, kE_POINTER);
  *out = nullptr;
  if (xml == nullptr) return record(call, {}, kE_INVALIDARG);
  vssdoc::Writer w;
  if (!vssdoc::readWriter(toUtf8(xml), &w)) return record(call, {}, kVSS_E_INVALID_XML_DOCUMENT);
  *out = new StandInMetadata(this, std::move(w), xml);
  return record(call, {}, kS_OK);
}

// The static service is built on first use. The replacement is looked up on each call, but objects
// already created keep the service that made them.
VssService& vssService() {
  static VssService standard;
  VssService* r = g_replacement.load();
  return r != nullptr ? *r : standard;
}

// Takes no ownership: the replacement must live until it is taken out and its objects are gone. A
// null pointer brings the standard service back.
void setVssService(VssService* replacement) { g_replacement.store(replacement); }

HRESULT vssCreateBackupComponents(IVssBackupComponents** out) {
  return vssService().createBackupComponents(out);
}

HRESULT vssCreateExamineWriterMetadata(const char16_t* xml, IVssExamineWriterMetadata** out) {
  return vssService().createExamineWriterMetadata(xml, out);
}

bool vssServicePresent() { return vssService().present(); }

}  // namespace host
