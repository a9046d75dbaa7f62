// What the preferences editor's data asks of parts not built yet.
#include "gui/prefs/data/gui_data_lists.h"

// The image volumes are listed for the Backup page; until that page and
// its image query come, no volume is listed.
int guiBuildImageVolumeList(Sess* session, DOptList* list) {
  (void)session;
  (void)list;
  return 0;
}
