// Services of the file-system layer that the string functions call, with
// the behaviour their callers rely on, until that layer provides them.
#include "common/string/char_funcs.h"
#include "common/string/mb_convert.h"

char psCharUpperByte(char ch) {
  char mb[2] = {ch, 0};
  qsChar wide[2];
  if (qstr::MbToWide(wide, mb, 1) != 1) return ch;
  wide[0] = CharToUpper(wide[0]);
  wide[1] = 0;
  char back[4];
  if (qstr::WideToMb(back, wide, sizeof back - 1) <= 0) return ch;
  return back[0];
}
