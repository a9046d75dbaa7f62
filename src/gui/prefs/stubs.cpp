// What the preference pages ask of parts not built yet.
#include "common/util/rc.h"
#include "gui/prefs/pages/comm_pages.h"

// The directory lookup of the communication pages: until it comes, the
// directory is not available and its buttons stay disabled.
int prefsDirectoryAvailable() { return 0; }

int prefsRunDirectoryDialog(int commKind, std::u16string out[3], host::ui::Window* parent) {
  (void)commKind;
  (void)out;
  (void)parent;
  return RC_NOT_BUILT;
}
