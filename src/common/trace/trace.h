// The client's trace: include this one header to trace.
//   TRACE(TR_GENERAL, "opened %s\n", name);
//   TRACE_SITE.print(TR_SESSION, "state %d\n", st);
//   TRLOG(TR_THREAD, "Create mutex failed; reason %d.\n", err);
#pragma once

#include "common/trace/test_flags.h"
#include "common/trace/trace_file.h"
#include "common/trace/trace_flags.h"
#include "common/trace/trace_hooks.h"
#include "common/trace/trace_print.h"
