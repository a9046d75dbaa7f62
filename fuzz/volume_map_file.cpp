// The volume-mapping control file read from arbitrary text: the list it
// gives (or the refusal) walked whole, then written back and read again.
//
// Input: the file.
// Links: qel_restore
#include <cstdint>
#include <string>

#include "diskmap/ctl_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qelfuzz::WriteFile("volmap/in.ctl", data, size);
  const std::u16string name = qelfuzz::WideName(path);
  const std::u16string out = qelfuzz::WideName(qelfuzz::WriteFile("volmap/out.ctl", nullptr, 0));
  WinMDCtlFile ctl;
  if (ctl.ctlReadConfigFromFile(name.c_str()) != 0) return 0;
  qsLinkedList* list = ctl.volMapList();
  for (qsListNode* n = list->getNext(list, nullptr); n != nullptr; n = list->getNext(list, n)) {
    auto* v = static_cast<volMapNode_t*>(n->data);
    volMapKey_t key{v->srcVolume, v->tgtVolume};
    (void)list->find(list, &key, ctlMatchVolMapNode);
  }
  if (ctl.ctlWriteConfigToFile(out.c_str()) != 0) return 0;
  WinMDCtlFile back;
  (void)back.ctlReadConfigFromFile(out.c_str());
  return 0;
}
