// Calls into subsystems that are not built yet. Each answers "not built"
// (991) or "not running"; nothing here reports success for work not done.
#include "client/client_services.h"
#include "common/util/rc.h"

// The subfile cache's module anchor.
int dcModuleInit() { return RC_NOT_BUILT; }
void dcModuleTerm() {}

