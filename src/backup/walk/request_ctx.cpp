/*
 * Keeps the context's file-name pattern as a copy the context owns, and passes reports to the
 * producer's callback, going on when there is none.
 */
#include "backup/walk/request_ctx.h"

#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/util/rc.h"

int baSetFilePattern(baRequestCtx* ctx, const qsChar* pattern) {
  if (ctx->fnPattern != nullptr) StrFree(ctx->fnPattern);
  // Cleared before copying, so a null pattern or failed copy leaves no freed pointer behind.
  ctx->fnPattern = nullptr;
  if (pattern == nullptr) return RC_OK;
  ctx->fnPattern = StrDup(pattern);
  return ctx->fnPattern != nullptr ? RC_OK : RC_NO_MEMORY;
}

int baReport(baRequestCtx* ctx, int code, void* data) {
  if (ctx == nullptr || ctx->callback == nullptr) return RC_GO_ON;
  return ctx->callback(code, data, ctx->callbackData);
}
