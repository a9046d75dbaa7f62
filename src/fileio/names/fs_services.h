// Services of higher layers that the file-space name modules call: the VSS
// layer's builder of VSS file-space names. The layer above registers the
// table at its start-up; until it does, each call answers RC_NOT_BUILT.
#pragma once

#include <string>
#include "common/util/service_table.h"

struct fsUpperServices {
  // Joins node, the two kind names, the label and the component name into
  // a VSS file-space name. 0 or 102.
  int (*buildVssFsName)(const std::u16string& node, const std::u16string& kind,
                        const std::u16string& sub, const std::u16string& label,
                        const std::u16string& component, std::u16string* out) = nullptr;

  template <class F>
  static void forEachMember(F&& f) {
    f("buildVssFsName", &fsUpperServices::buildVssFsName);
  }
};

// Takes the table's non-null members (copied); the others stay as they
// are. Null unregisters every member (tests).
void fsRegisterUpperServices(const fsUpperServices* services);
// The members in force (null: not registered).
const fsUpperServices& fsUpperServicesInForce();

int fsBuildVssFsName(const std::u16string& node, const std::u16string& kind,
                     const std::u16string& sub, const std::u16string& label,
                     const std::u16string& component, std::u16string* out);
