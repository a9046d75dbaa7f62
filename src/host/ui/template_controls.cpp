/*
 * Turns the parsed XML of a template into the layer's terms: a depth-first walk finds the objects
 * whose class maps to a control kind and hands each, with its numeric id, to the caller's visitor.
 * The class map decides both what the walk reports and what it merely passes through, so a class
 * added there changes both. Style bits and new layer objects come from separate functions, and
 * nothing is kept between calls.
 */
#include "host/ui/template_controls.h"

#include <string>

#include "host/ui/list_ctrl.h"
#include "host/ui/tree_ctrl.h"

namespace host::ui {
namespace {

// Compares whole tokens between the bars, not substrings, so a flag that begins another flag's
// name does not match it.
bool hasStyle(const XmlNode& object, std::string_view flag) {
  std::string style = object.childText("style");
  size_t at = 0;
  // An empty style still gives one pass with an empty token; after the last token, at becomes size
  // + 1 and ends the loop.
  while (at <= style.size()) {
    size_t bar = style.find('|', at);
    if (bar == std::string::npos) bar = style.size();
    std::string_view token(style.data() + at, bar - at);
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    if (token == flag) return true;
    at = bar + 1;
  }
  return false;
}

void walk(const XmlNode& node,
          const std::function<void(const XmlNode&, int, ControlKind)>& visit) {
  for (const auto& child : node.children) {
    // Properties such as style are child elements too and are skipped here together with whatever
    // they contain.
    if (child->name != "object") continue;
    std::string cls = child->attribute("class");
    std::optional<ControlKind> kind = controlKindOfClass(cls);
    if (kind) {
      visit(*child, objectId(*child), *kind);
      // A static box sizer's box holds controls of its own.
      if (*kind == ControlKind::kGroup) walk(*child, visit);
    } else {
      // The object itself is not reported, but controls nested in it are, at their place in
      // document order.
      walk(*child, visit);
    }
  }
}

}  // namespace

std::optional<ControlKind> controlKindOfClass(std::string_view c) {
  if (c == "wxButton" || c == "wxBitmapButton" || c == "wxToggleButton") return ControlKind::kButton;
  if (c == "wxCheckBox") return ControlKind::kCheckBox;
  if (c == "wxRadioButton") return ControlKind::kRadio;
  if (c == "wxTextCtrl") return ControlKind::kEdit;
  if (c == "wxStaticText") return ControlKind::kStatic;
  if (c == "wxStaticBitmap") return ControlKind::kPicture;
  if (c == "wxStaticBox" || c == "wxStaticBoxSizer") return ControlKind::kGroup;
  if (c == "wxComboBox" || c == "wxChoice") return ControlKind::kCombo;
  if (c == "wxListBox") return ControlKind::kListBox;
  if (c == "wxTreeCtrl") return ControlKind::kTree;
  if (c == "wxListCtrl") return ControlKind::kList;
  if (c == "wxGauge") return ControlKind::kProgress;
  if (c == "wxSpinCtrl") return ControlKind::kSpin;
  return std::nullopt;
}

bool takesFocus(ControlKind k) {
  switch (k) {
    case ControlKind::kButton:
    case ControlKind::kCheckBox:
    case ControlKind::kRadio:
    case ControlKind::kEdit:
    case ControlKind::kCombo:
    case ControlKind::kListBox:
    case ControlKind::kTree:
    case ControlKind::kList:
    case ControlKind::kSpin:
      return true;
    // A kind added later stays out of the focus order until it is listed above.
    default:
      return false;
  }
}

uint32_t styleFlagsOf(const XmlNode& object) {
  uint32_t flags = 0;
  if (object.childText("default") == "1") flags |= kCtlDefault;
  if (hasStyle(object, "wxTE_MULTILINE")) flags |= kCtlMultiLine;
  if (hasStyle(object, "wxTE_PASSWORD")) flags |= kCtlPassword;
  if (hasStyle(object, "wxTE_READONLY")) flags |= kCtlReadOnly;
  if (hasStyle(object, "wxST_ELLIPSIZE_END")) flags |= kCtlEllipsis;
  return flags;
}

std::unique_ptr<Control> makeControl(ControlKind kind) {
  if (kind == ControlKind::kTree) return std::make_unique<TreeCtrl>();
  if (kind == ControlKind::kList) return std::make_unique<ListCtrl>();
  return std::make_unique<Control>(kind);
}

int objectId(const XmlNode& object) {
  std::string name = object.attribute("name");
  // Six digits at most keep the value within 999999, so the sum below cannot overflow an int.
  if (name.empty() || name.size() > 6) return 0;
  int v = 0;
  for (char c : name) {
    // One character that is no digit voids the whole name: "12a" gives 0, not 12, while "0012"
    // gives 12.
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

void forEachControl(const XmlNode& root,
                    const std::function<void(const XmlNode&, int, ControlKind)>& visit) {
  walk(root, visit);
}

}  // namespace host::ui
