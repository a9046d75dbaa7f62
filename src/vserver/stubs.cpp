// Services of neighbouring Parts that are not built yet (see vs_stubs.h).
// Each refuses: never success.
#include "vserver/vs_channel.h"
#include "vserver/vs_stubs.h"

// Until the in-process channel exists no object carries a channel block.
int vsInprocChannelBlock(CommObj*, vsChannelBlock*) { return 0; }
