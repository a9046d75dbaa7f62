/*
 * The default answer to an inform: both arguments ignored, 0 returned.
 */
#include "gui/controllers/base_controller.h"

int DcgBaseController::cgListenToInforms(uint32_t, intptr_t) { return 0; }
