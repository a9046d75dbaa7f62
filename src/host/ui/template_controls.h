// What a template's XRC objects are as the layer's controls: the control
// kind of each XRC class, the style bits the layer reads from an object,
// and the walk over a template's controls that both backends and the
// bundle's checks share, so that a template has the same controls
// whichever reads it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "host/ui/controls.h"
#include "host/ui/xml_reader.h"

namespace host::ui {

// The kind of an XRC class ("wxButton": kButton), or none for a class that
// is no control (sizers, spacers, panels used for layout).
std::optional<ControlKind> controlKindOfClass(std::string_view xrcClass);
// Whether a control of the kind takes the focus (the tab order).
bool takesFocus(ControlKind kind);
// The kCtl* bits of an object (default button, multi-line, password,
// read-only).
uint32_t styleFlagsOf(const XmlNode& object);
// A new layer object for a control of the kind (a TreeCtrl for kTree).
std::unique_ptr<Control> makeControl(ControlKind kind);
// A template's id of an object: its numeric name, or 0 for none.
int objectId(const XmlNode& object);

// Calls visit for each control object below a template's root object, in
// document order (the tab order), with its id (0 for an unnamed one) and
// kind; panels nested for layout are looked through.
void forEachControl(const XmlNode& root,
                    const std::function<void(const XmlNode& object, int id, ControlKind kind)>& visit);

}  // namespace host::ui
