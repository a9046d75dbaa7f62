// The shadow-copy stand-in set up for a test: a service over "vss" of a
// directory of the test's, in force while the object lives, with fixture
// writers, providers and snapshots written as the stand-in reads them, and
// the thread's COM initialised by ComThread.
#pragma once

#include <string>

#include "host/vss/vss_documents.h"
#include "host/vss/vss_standin.h"

namespace qeltest {

// COM initialised on the constructing thread for the object's life.
class ComThread {
 public:
  explicit ComThread(uint32_t model = 0);
  ~ComThread();
  ComThread(const ComThread&) = delete;
  ComThread& operator=(const ComThread&) = delete;

 private:
  bool ended_ = false;
};

class FakeVss {
 public:
  // The service's documents lie in dir + "/vss" (made here), and the
  // service replaces the process's until destruction.
  explicit FakeVss(const std::string& dir);
  ~FakeVss();
  FakeVss(const FakeVss&) = delete;
  FakeVss& operator=(const FakeVss&) = delete;

  host::VssService& service() { return service_; }
  const std::string& root() const { return root_; }

  // Writes the writer's document as writers/<file>.xml (file: the writer's
  // name with its blanks as "_", unless given); answers its path.
  std::string addWriter(const host::vssdoc::Writer& w, const std::string& file = "");
  // Writes text as writers/<file>.xml, for documents the reader refuses.
  std::string addWriterText(const std::string& file, const std::string& text);
  std::string addProvider(const host::vssdoc::Provider& p);
  std::string addSnapshot(const host::vssdoc::Snapshot& s);

  // Small fixtures: a writer with one file-group component of one file,
  // and a software provider for every volume.
  static host::vssdoc::Writer writer(const std::u16string& name, uint32_t number,
                                     host::VssUsageType usage = host::kVssUtBootableSystemState);
  static host::vssdoc::Provider provider(const std::u16string& name, uint32_t number);
  // {0000nnnn-5151-4000-8000-00000000000n}-shaped ids.
  static host::Guid id(uint32_t number);

 private:
  std::string root_;
  host::VssService service_;
};

}  // namespace qeltest
