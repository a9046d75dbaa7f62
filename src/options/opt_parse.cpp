#include "common/util/rc.h"
#include "options/opt_handlers.h"

OPT_HANDLER(optIgnoreCallback) {
  (void)opt, (void)value, (void)name, (void)line;
  (void)descr, (void)recordFlag, (void)sourceByte;
  return RC_OK;
}

OPT_HANDLER(optParseValue) {
  (void)opt, (void)value, (void)name, (void)line;
  (void)descr, (void)recordFlag, (void)sourceByte;
  return RC_OPT_INVALID;
}
