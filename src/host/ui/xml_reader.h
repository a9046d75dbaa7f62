// A small XML reader for the bundle's XRC files: elements, attributes, text
// and the five predefined entities and character references. No DTDs,
// namespaces or processing beyond skipping them. Nesting and size are
// bounded; a document outside what it reads is refused with the line of
// the fault, never read in part.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace host::ui {

constexpr size_t kXmlMaxDepth = 64;
constexpr size_t kXmlMaxBytes = 4 << 20;

struct XmlNode {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;  // the character data directly inside, trimmed
  std::vector<std::unique_ptr<XmlNode>> children;
  int line = 0;

  std::string attribute(const std::string& key) const;
  // The first child element of the name, or null.
  const XmlNode* child(std::string_view childName) const;
  // The text of the first child element of the name ("" when none).
  std::string childText(std::string_view childName) const;
};

// The root element; null with the reason in *error.
std::unique_ptr<XmlNode> parseXml(std::string_view text, std::string* error);

}  // namespace host::ui
