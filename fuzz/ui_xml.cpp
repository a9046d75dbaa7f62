// The window layer's XML reader (the bundle's XRC files) over arbitrary
// text: a document is read whole or refused, never read in part, and what
// it read walks back without a fault.
// Links: qel_host_ui
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/ui/template_controls.h"
#include "host/ui/xml_reader.h"

namespace {

size_t countNodes(const host::ui::XmlNode& n) {
  size_t total = 1 + n.attributes.size();
  for (const auto& c : n.children) total += countNodes(*c);
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  std::unique_ptr<host::ui::XmlNode> root =
      host::ui::parseXml(std::string_view(reinterpret_cast<const char*>(data), size), &error);
  if (!root) {
    if (error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  countNodes(*root);
  // The template walk over whatever objects the document holds.
  host::ui::forEachControl(*root, [](const host::ui::XmlNode& object, int, host::ui::ControlKind) {
    (void)host::ui::styleFlagsOf(object);
  });
  return 0;
}
