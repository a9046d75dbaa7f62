// The registry's on-disk loader: a key's value file (and a subkey's name
// file) replaced by the input, then read, listed and changed through a
// registry over that store.
//
// Input: the value file of HKLM\SOFTWARE\QEL; its first 32 bytes are also
// the name file of the subkey SUB.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string root = qelfuzz::Dir() + "/registry";
  qelfuzz::Remove("registry");
  qelfuzz::WriteFile("registry/HKLM/software/qel/values", data, size);
  qelfuzz::WriteFile("registry/HKLM/software/qel/sub/.name", data, size < 32 ? size : 32);
  host::FileRegistry reg(root);
  const std::u16string key = u"SOFTWARE\\QEL";

  std::vector<std::u16string> names;
  if (reg.listValues(host::RegHive::LocalMachine, key, &names) == 0) {
    for (const auto& n : names) {
      host::RegValue v;
      reg.getValue(host::RegHive::LocalMachine, key, n, &v);
    }
  }
  host::RegValue v;
  reg.getValue(host::RegHive::LocalMachine, key, u"Missing", &v);
  std::vector<std::u16string> subkeys;
  reg.listSubkeys(host::RegHive::LocalMachine, key, &subkeys);
  // A change rewrites the damaged file or refuses it, never crashes.
  reg.setValueIfAbsent(host::RegHive::LocalMachine, key, u"Added", host::regDwordValue(7));
  reg.setValue(host::RegHive::LocalMachine, key, u"Set", host::regStringValue(u"text"));
  reg.deleteValue(host::RegHive::LocalMachine, key, u"Set");
  if (!names.empty()) reg.deleteValue(host::RegHive::LocalMachine, key, names.front());
  return 0;
}
