/*
 * Looks up communication methods by abbreviated keyword or by number in one of two tables, where
 * the row without a keyword ends both searches.
 */
#include "options/opt_comm.h"

#include "common/string/text_parse.h"

const optCommMethod optCommMethodTable[6] = {
    {0, 0x200008AF, "TCPIP", 3, 1, u"TCP/IP"},
    {1, 0x200008AF, "V6TCPIP", 3, 6, u"V6TCP/IP"},
    {2, 0x4, "NAMEDPIPES", 4, 2, u"Named Pipe"},
    {3, 0x20000984, "SHAREDMEM", 5, 3, u"Shared Memory"},
    {4, 0x4, "QLNEM", 3, 5, u"Thread Shared Memory"},
    {5, 0, nullptr, 0, 0, u"INVALID"},
};

namespace {

const optCommMethod kLanFreeMethods[] = {
    {0, 0x200008A7, "TCPIP", 3, 1, u"TCP/IP"},
    {1, 0x200008A7, "V6TCPIP", 3, 6, u"V6TCP/IP"},
    {2, 0x4, "NAMEDPIPES", 4, 2, u"Named Pipe"},
    {3, 0x20000984, "SHAREDMEM", 5, 3, u"Shared Memory"},
    {4, 0, "QLNEM", 3, 5, u"Thread Shared Memory"},
    {5, 0, nullptr, 0, 0, u"INVALID"},
};

}  // namespace

// The first match wins, so row order counts. The token TCP has the three letters that TCPIP asks
// for and finds row 0.
const optCommMethod* optFindCommMethod(bool lanFree, const char* token) {
  for (const optCommMethod* row = lanFree ? kLanFreeMethods : optCommMethodTable;
       row->keyword != nullptr; ++row)
    if (qsAbbrevMatch(token, row->keyword, static_cast<size_t>(row->minAbbrev)))
      return row;
  return nullptr;
}

const qsChar* optCommMethodName(bool lanFree, int32_t method) {
  const optCommMethod* row = lanFree ? kLanFreeMethods : optCommMethodTable;
  for (; row->keyword != nullptr; ++row)
    if (row->method == method) return row->displayName;
  // The loop has stopped on the end row, whose display name is the INVALID answer.
  return row->displayName;
}
