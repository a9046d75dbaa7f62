// What the preference pages ask of parts not built yet.
#include "common/util/rc.h"
#include "gui/prefs/pages/comm_pages.h"
#include "gui/prefs/pages/incl_excl_page.h"

// The directory lookup of the communication pages: until it comes, the
// directory is not available and its buttons stay disabled.
int prefsDirectoryAvailable() { return 0; }

int prefsRunDirectoryDialog(int commKind, std::u16string out[3], host::ui::Window* parent) {
  (void)commKind;
  (void)out;
  (void)parent;
  return RC_NOT_BUILT;
}

namespace {

PrefsSystemWriterQuery& writerQuery() {
  static PrefsSystemWriterQuery query;
  return query;
}

}  // namespace

void prefsSetSystemWriterQuery(PrefsSystemWriterQuery query) { writerQuery() = std::move(query); }

// The snapshot service's query of its system writers: until it is built,
// no service is known (131, the list empty).
int prefsQuerySystemWriters(std::vector<std::u16string>* keywords) {
  keywords->clear();
  if (writerQuery()) return writerQuery()(keywords);
  return RC_SYSTEM_ERROR;
}
