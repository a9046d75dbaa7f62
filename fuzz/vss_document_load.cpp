// A backup document as a restore reads it back (VssRequestor::
// LoadXmlDocument): the file's bytes become UTF-16 text ending in the
// file's 16-bit zero, or are refused (empty, odd length); never read past.
//
// Input: the file's bytes.
// Links: qel_sysstate
#include <cstdint>
#include <string>

#include "common/util/mem_pool.h"
#include "fuzz_support.h"
#include "host/volumes.h"
#include "vss/records/exclude_cache.h"
#include "vss/requestor/vss_requestor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (mpInit(), true);
  (void)started;
  const std::string path = qelfuzz::WriteFile("c/doc.xml", data, size);
  host::VolumeTable table;
  table.setDrive(u'C', qelfuzz::Dir() + "/c");
  host::setVolumes(&table);
  {
    VssRequestor requestor;
    std::u16string text;
    const int loaded = requestor.LoadXmlDocument(u"C:\\doc.xml", &text);
    if (loaded != 0 && (size == 0 || size % 2 != 0 || text.size() != size / 2)) __builtin_trap();
    if (loaded == 0 && size != 0 && size % 2 == 0) __builtin_trap();
  }
  vssDeleteExcludeCache();
  host::setVolumes(nullptr);
  return 0;
}
