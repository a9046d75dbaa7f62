// The shadow-copy service's stand-in: the entry points of vss_api.h over
// documents in a directory (by default hostRoot() + "/vss"):
//   writers/*.xml    one writer's metadata each, as its SaveAsXML writes it
//                    (vss_documents.h), gathered in the order of the names
//   providers/*.xml  the installed providers
//   snapshots/*.xml  the persistent snapshots
// The service is present when the directory exists; the file layer's VSS
// entry points are set only then.
//
// Its objects behave as the real ones are expected to: calls out of order
// answer VSS_E_BAD_STATE, unknown writers, components and snapshots
// VSS_E_OBJECT_NOT_FOUND, a document that is not one VSS_E_INVALID_XML_DOCUMENT,
// and a thread without COM CO_E_NOTINITIALIZED. Tests script more:
//   - failCall: the n-th call of a method (counted per service from the last
//     clearScripts, 1 first; 0 every call) answers the result without
//     doing anything;
//   - failAsync: the n-th asynchronous operation a method starts fails at
//     Wait, at QueryStatus, or in the status QueryStatus reports; the
//     operation then has no effect;
//   - setWriterState: at the n-th status gathering a writer reports that
//     state and failure.
// Every call is recorded, with its arguments and its result, in order.
//
// Thread-safe; the service must outlive the objects it made.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/vss/vss_api.h"
#include "host/vss/vss_documents.h"

namespace host {

struct VssCallRecord {
  std::string call;  // "InitializeForBackup", "Wait", ...
  std::string args;  // the arguments as short text ("" for none)
  HRESULT result = 0;
};

enum class VssAsyncFault { kAtWait, kAtQueryStatus, kInStatus };

class VssService {
 public:
  explicit VssService(std::string root = "");
  VssService(const VssService&) = delete;
  VssService& operator=(const VssService&) = delete;

  std::string root() const;
  bool present() const;

  // The entry points.
  HRESULT createBackupComponents(IVssBackupComponents** out);
  HRESULT createExamineWriterMetadata(const char16_t* xml, IVssExamineWriterMetadata** out);

  void failCall(const std::string& call, int nth, HRESULT hr);
  void failAsync(const std::string& call, int nth, VssAsyncFault where, HRESULT hr);
  void setWriterState(const std::u16string& writer, int gathering, VssWriterState state,
                      HRESULT failure = 0);
  // Drops the scripts and the call counts (the records stay).
  void clearScripts();

  std::vector<VssCallRecord> calls() const;
  // The names of the calls recorded, in order.
  std::vector<std::string> callNames() const;
  void clearCalls();

  // For the service's objects. begin counts the call and answers what
  // decides it before any work: CO_E_NOTINITIALIZED without COM, a
  // scripted result, or S_OK to go on. record appends the call.
  HRESULT begin(const char* call);
  HRESULT record(const char* call, std::string args, HRESULT hr);
  // The fault scripted for the asynchronous operation a call starts, if any.
  bool asyncFault(const char* call, VssAsyncFault* where, HRESULT* hr);
  // The number of the status gathering begun now (1 first).
  int nextStatusGathering();
  bool scriptedWriterState(const std::u16string& writer, int gathering, VssWriterState* state,
                           HRESULT* failure) const;

  // The documents: 0 with the records (and the writers' texts as their
  // files hold them), or a failure for an unreadable one.
  HRESULT loadWriters(std::vector<vssdoc::Writer>* out,
                      std::vector<std::string>* texts = nullptr) const;
  HRESULT loadProviders(std::vector<vssdoc::Provider>* out) const;
  HRESULT loadSnapshots(std::vector<vssdoc::Snapshot>* out) const;
  HRESULT saveSnapshot(const vssdoc::Snapshot& s);
  HRESULT removeSnapshot(const VSS_ID& id);
  // A fresh id (the service's counter; distinct within the process).
  VSS_ID newId();

 private:
  struct CallScript {
    int nth;
    HRESULT hr;
  };
  struct AsyncScript {
    int nth;
    VssAsyncFault where;
    HRESULT hr;
  };
  struct StateScript {
    std::u16string writer;
    int gathering;
    VssWriterState state;
    HRESULT failure;
  };

  std::string root_;
  mutable std::mutex mutex_;
  std::vector<VssCallRecord> calls_;
  std::map<std::string, int> callCounts_;
  std::map<std::string, int> asyncCounts_;
  std::multimap<std::string, CallScript> callScripts_;
  std::multimap<std::string, AsyncScript> asyncScripts_;
  std::vector<StateScript> stateScripts_;
  int statusGatherings_ = 0;
  uint32_t idCounter_ = 0;
};

// The service the process uses (one over hostRoot() + "/vss" unless
// replaced). setVssService(nullptr) returns to it; the caller keeps
// ownership of one it sets and keeps it alive while it is in use.
VssService& vssService();
void setVssService(VssService* replacement);

// The entry points as the file layer hands them out: over vssService().
HRESULT vssCreateBackupComponents(IVssBackupComponents** out);
HRESULT vssCreateExamineWriterMetadata(const char16_t* xml, IVssExamineWriterMetadata** out);
// Whether vssService() is present.
bool vssServicePresent();

}  // namespace host
