// The task windows of a running operation are not built yet: the activity
// controller answers RC_NOT_BUILT, which ends an operation that relies on
// it rather than pretending its windows showed anything.
#include "common/util/rc.h"
#include "gui/controllers/activity_controller.h"

int DcgActivityController::cgListenToInforms(uint32_t, intptr_t) { return RC_NOT_BUILT; }
int DcgActivityController::cgInitController(intptr_t, intptr_t) { return RC_NOT_BUILT; }
DcgTaskHandle* DcgActivityController::cgAddTask(DccStatusBlock*) { return nullptr; }
int DcgActivityController::cgDeleteTask(DcgTaskHandle*) { return RC_NOT_BUILT; }
int DcgActivityController::cgShowActivity() { return RC_NOT_BUILT; }
int DcgActivityController::cgHideActivity() { return RC_NOT_BUILT; }
int DcgActivityController::cgDestroyActivityWindow(DcgTaskHandle*) { return RC_NOT_BUILT; }
int DcgActivityController::cgActionComplete(DccStatusBlock*) { return RC_NOT_BUILT; }
int DcgActivityController::cgUpdateStatus(DccStatusBlock*, int) { return RC_NOT_BUILT; }
int DcgActivityController::cgAddFailure(DccStatusBlock*, const DcgFailure*) { return RC_NOT_BUILT; }
host::ui::Window* DcgActivityController::cgGetWindowAsOwner() { return nullptr; }
