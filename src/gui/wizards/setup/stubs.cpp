// The wizards of the chooser not built yet: each answers RC_NOT_BUILT, so
// the chooser stays open with the choice kept.
#include "common/util/rc.h"
#include "gui/wizards/setup/setup_chooser.h"

int runWebWizard(optStruct*, DcgServiceParameters*) { return RC_NOT_BUILT; }
