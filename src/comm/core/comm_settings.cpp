// setCommInfo and the setting kinds over the method-private area.
#include "comm/core/comm_settings.h"

#include <cstring>

#include "common/string/mb_convert.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "options/opt_struct.h"

// A flag that is set to 0 or a negative value counts as not set: 30 gives a wait of 30 seconds, 0
// gives the default of 3600. The result is therefore at least 1, and callers need no check for a
// zero wait.
int64_t commPeerSilenceSeconds() {
  return TF_POLLTIMEOUT.set && TF_POLLTIMEOUT.value >= 1 ? int64_t{TF_POLLTIMEOUT.value}
                                                         : kCommPeerSilenceSeconds;
}

const qsChar kVsLanFreeMode[] = u"VS_LANFreeMode";
const qsChar kVsObjectSetMode[] = u"VS_ObjectSetMode";
const qsChar kVsZrmMode[] = u"VS_ZRMMode";

namespace {

// A multibyte copy of text into `bytes` bytes at offset: at most bytes - 1
// and a terminator (or exactly bytes, unterminated, when terminate is false).
void putMb(CommObj* obj, size_t offset, size_t bytes, const qsChar* text, bool terminate) {
  char tmp[4 * 256 + 1];
  long n = text != nullptr ? qstr::WideToMb(tmp, text, sizeof tmp - 1) : 0;
  // A negative count from the conversion is taken as an empty text, so the field ends up all zeros
  // instead of keeping its old content.
  if (n < 0) n = 0;
  tmp[n] = '\0';
  // For a 65-byte address this leaves 64 bytes of text and a zero; for the 8-byte ICSS name all 8
  // bytes may be text. Longer text is cut without an error.
  const size_t room = terminate ? bytes - 1 : bytes;
  const size_t take = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
  // Clearing the whole field first supplies the terminator and removes the tail of a longer text
  // stored earlier.
  std::memset(obj->privData + offset, 0, bytes);
  std::memcpy(obj->privData + offset, tmp, take);
}

// The counterpart of putMb for text that is already multibyte. A null text leaves the field
// cleared.
void putMbText(CommObj* obj, size_t offset, size_t bytes, const char* text) {
  std::memset(obj->privData + offset, 0, bytes);
  if (text == nullptr) return;
  // At most bytes - 1 bytes are read, so an address record that fills all 64 bytes needs no
  // terminator of its own.
  size_t n = strnlen(text, bytes - 1);
  std::memcpy(obj->privData + offset, text, n);
}

// Writes the option values first and lets the agent's values replace them afterwards, so the order
// of the statements decides which one wins.
void fillTcp(CommObj* obj, const optStruct* o, const qsChar* agentAddress, int32_t agentPort) {
  commPrivSetI32(obj, COMM_TCP_SERVER_PORT, o->v.tcpport);
  commPrivSetI32(obj, COMM_TCP_CLIENT_PORT, o->v.tcpclientport);
  putMb(obj, COMM_TCP_CLIENT_ADDR, COMM_TCP_ADDR_BYTES, o->v.tcpclientaddress, true);
  putMb(obj, COMM_TCP_ICSS_NAME, COMM_TCP_ICSS_BYTES, o->v.icssname, false);
  putMb(obj, COMM_TCP_SERVER_ADDR, COMM_TCP_ADDR_BYTES, o->v.tcpserveraddress, true);
  commPrivSetI32(obj, COMM_TCP_WINDOW_SIZE, o->v.tcpwindowsize);
  commPrivSetI32(obj, COMM_TCP_BUFF_SIZE, static_cast<int32_t>(o->v.tcpbuffsize));
  commPrivSetI32(obj, COMM_TCP_DEBUG, o->v.tcpdebug);
  commPrivSetI32(obj, COMM_TCP_NODELAY, o->v.tcpnodelay);
  // Port and address are replaced independently. With TCPPORT 1500 and an agent port of 1502 the
  // field ends as 1502, while a null or empty agent address still leaves the server's address from
  // the options in place.
  if (agentPort > 0) commPrivSetI32(obj, COMM_TCP_SERVER_PORT, agentPort);
  if (agentAddress != nullptr && agentAddress[0] != 0)
    putMb(obj, COMM_TCP_SERVER_ADDR, COMM_TCP_ADDR_BYTES, agentAddress, true);
}

// A multibyte value record converted into a wide field of `chars`.
void setWideFromMb(CommObj* obj, size_t offset, size_t chars, const void* value) {
  // Sized for the pipe name, the longest wide field at 256 characters; the queue name (32) and the
  // mode name (64) fit as well. A longer field would need larger buffers here and in getWideAsMb.
  qsChar tmp[COMM_NP_NAME_CHARS];
  char mb[4 * COMM_NP_NAME_CHARS + 1];
  // The value is copied into a bounded buffer so that the conversion gets a terminated text of at
  // most 1024 bytes.
  const size_t n0 = strnlen(static_cast<const char*>(value), sizeof mb - 1);
  std::memcpy(mb, value, n0);
  mb[n0] = '\0';
  // One character is held back for the terminator written below; a failed conversion stores an
  // empty name.
  long n = qstr::MbToWide(tmp, mb, chars - 1);
  if (n < 0) n = 0;
  tmp[n] = 0;
  commPrivSetWide(obj, offset, chars, tmp);
}

// The capacity counts in bytes on the way out and in characters on the way in. value must have
// room for valueBytes bytes, terminator included.
void getWideAsMb(const CommObj* obj, size_t offset, size_t chars, void* value, size_t valueBytes) {
  qsChar tmp[COMM_NP_NAME_CHARS];
  commPrivGetWide(obj, offset, chars, tmp);
  auto* out = static_cast<char*>(value);
  long n = qstr::WideToMb(out, tmp, valueBytes - 1);
  out[n < 0 ? 0 : n] = '\0';
}

}  // namespace

// Copies bytes instead of casting a pointer, because fields such as the window size at offset 146
// are not aligned to four bytes. The offset is not checked: offset + 4 must stay within the
// 516-byte area.
int32_t commPrivGetI32(const CommObj* obj, size_t offset) {
  int32_t v;
  std::memcpy(&v, obj->privData + offset, sizeof v);
  return v;
}

void commPrivSetI32(CommObj* obj, size_t offset, int32_t value) {
  std::memcpy(obj->privData + offset, &value, sizeof value);
}

// out must hold `chars` characters. The last one is overwritten with zero, so the result is
// terminated whatever the area contains.
void commPrivGetWide(const CommObj* obj, size_t offset, size_t chars, qsChar* out) {
  std::memcpy(out, obj->privData + offset, chars * sizeof(qsChar));
  out[chars - 1] = 0;
}

void commPrivSetWide(CommObj* obj, size_t offset, size_t chars, const qsChar* text) {
  qsChar* at = reinterpret_cast<qsChar*>(obj->privData + offset);
  // The zeros written here are also the terminator, since the copy below stops at chars - 1
  // characters: a 40-character queue name keeps its first 31. A null text simply empties the
  // field.
  std::memset(at, 0, chars * sizeof(qsChar));
  if (text == nullptr) return;
  size_t n = 0;
  while (n + 1 < chars && text[n] != 0) ++n;
  std::memcpy(at, text, n * sizeof(qsChar));
}

// The layout is chosen by the method argument and not by obj->method, which is why this can run
// before commLoad has recorded the method. The same number has to be given to both, or the
// transport would read its settings in another method's layout. The area is not cleared first, so
// bytes outside the written fields keep their values.
int setCommInfo(CommObj* obj, const optStruct* options, uint16_t method, int32_t tlsFlag,
                const qsChar* agentAddress, int32_t agentPort, uint8_t poolBufferCount,
                int32_t shmPoolFlag, uint8_t** heldBufferSlot, int32_t* persistentFlag,
                const qsChar* modeName) {
  obj->shmPoolFlag = shmPoolFlag;
  obj->poolBufferCount = poolBufferCount;
  obj->heldBufferSlot = heldBufferSlot;
  obj->tlsFlag = tlsFlag;
  TRACE(TR_COMMDETAIL, "setCommInfo: Entry: Getting information for communication method %d.\n",
        method);
  switch (method) {
    case COMM_METHOD_TCPIP:
    case COMM_METHOD_TCPIP6:
      fillTcp(obj, options, agentAddress, agentPort);
      break;
    case COMM_METHOD_NAMEDPIPE:
      // Only the name is written; the quiet flag at offset 0 stays as the owner of the object left
      // it.
      commPrivSetWide(obj, COMM_NP_NAME, COMM_NP_NAME_CHARS, options->v.namedpipename);
      break;
    case COMM_METHOD_SHM:
      commPrivSetWide(obj, COMM_SHM_QUEUE, COMM_SHM_QUEUE_CHARS, options->v.shmqueuename);
      commPrivSetI32(obj, COMM_SHM_PORT, options->v.shmport);
      // The pointer is kept, not the flag's value, so the session's variable must remain valid for
      // as long as the object uses it.
      obj->persistentFlag = persistentFlag;
      break;
    case COMM_METHOD_INPROCESS:
      // The default goes in first and is overwritten only by a mode name that is neither null nor
      // empty.
      commPrivSetWide(obj, COMM_VS_MODE, COMM_VS_MODE_CHARS, kVsLanFreeMode);
      if (modeName != nullptr && modeName[0] != 0)
        commPrivSetWide(obj, COMM_VS_MODE, COMM_VS_MODE_CHARS, modeName);
      break;
    default:
      return RC_UNSUPPORTED_COMM_METHOD;
  }
  TRACE(TR_COMMDETAIL, "setCommInfo: Exit.\n");
  return RC_OK;
}

// Kind numbers overlap between methods: kind 0 is the server port for TCP/IP, the pipe name, the
// queue name or the mode name. The object must therefore be bound by commLoad first; in a zeroed
// object the method is 0 and every kind answers 0.
int commPrivSetOpt(CommObj* obj, int kind, void* value) {
  // Called only in the numeric cases, so a text value is never read as a number. The copy also
  // allows a value that is not aligned.
  auto word = [value] {
    int32_t v;
    std::memcpy(&v, value, sizeof v);
    return v;
  };
  switch (obj->method) {
    case COMM_METHOD_TCPIP:
    case COMM_METHOD_TCPIP6:
      switch (kind) {
        case COMM_TCP_OPT_SERVER_PORT: commPrivSetI32(obj, COMM_TCP_SERVER_PORT, word()); return 1;
        case COMM_TCP_OPT_CLIENT_PORT: commPrivSetI32(obj, COMM_TCP_CLIENT_PORT, word()); return 1;
        case COMM_TCP_OPT_WINDOW_SIZE: commPrivSetI32(obj, COMM_TCP_WINDOW_SIZE, word()); return 1;
        case COMM_TCP_OPT_DEBUG: commPrivSetI32(obj, COMM_TCP_DEBUG, word()); return 1;
        case COMM_TCP_OPT_NODELAY: commPrivSetI32(obj, COMM_TCP_NODELAY, word()); return 1;
        case COMM_TCP_OPT_BUFF_SIZE: commPrivSetI32(obj, COMM_TCP_BUFF_SIZE, word()); return 1;
        case COMM_TCP_OPT_ICSS_NAME:
          // Copies all 8 bytes as they are, without looking for a terminator, so the caller's
          // record must be at least that long.
          std::memcpy(obj->privData + COMM_TCP_ICSS_NAME, value, COMM_TCP_ICSS_BYTES);
          return 1;
        case COMM_TCP_OPT_SERVER_ADDR:
          putMbText(obj, COMM_TCP_SERVER_ADDR, COMM_TCP_ADDR_BYTES, static_cast<const char*>(value));
          return 1;
        case COMM_TCP_OPT_CLIENT_ADDR:
          putMbText(obj, COMM_TCP_CLIENT_ADDR, COMM_TCP_ADDR_BYTES, static_cast<const char*>(value));
          return 1;
        default: return 0;
      }
    case COMM_METHOD_NAMEDPIPE:
      if (kind != COMM_NP_OPT_NAME) return 0;
      setWideFromMb(obj, COMM_NP_NAME, COMM_NP_NAME_CHARS, value);
      return 1;
    case COMM_METHOD_SHM:
      if (kind == COMM_SHM_OPT_QUEUE) {
        setWideFromMb(obj, COMM_SHM_QUEUE, COMM_SHM_QUEUE_CHARS, value);
        return 1;
      }
      if (kind == COMM_SHM_OPT_PORT) {
        commPrivSetI32(obj, COMM_SHM_PORT, word());
        return 1;
      }
      return 0;
    case COMM_METHOD_INPROCESS:
      if (kind != COMM_VS_OPT_MODE) return 0;
      setWideFromMb(obj, COMM_VS_MODE, COMM_VS_MODE_CHARS, value);
      return 1;
    default:
      return 0;
  }
}

// Mirrors commPrivSetOpt, and value must have room for the whole field: 4 bytes for a number, 8
// for the ICSS name, 65 for an address, and 256, 32 or 64 bytes for the pipe, queue and mode
// names. An unhandled kind leaves value untouched.
int commPrivGetOpt(CommObj* obj, int kind, void* value) {
  auto putWord = [value](int32_t v) { std::memcpy(value, &v, sizeof v); };
  switch (obj->method) {
    case COMM_METHOD_TCPIP:
    case COMM_METHOD_TCPIP6:
      switch (kind) {
        case COMM_TCP_OPT_SERVER_PORT: putWord(commPrivGetI32(obj, COMM_TCP_SERVER_PORT)); return 1;
        case COMM_TCP_OPT_CLIENT_PORT: putWord(commPrivGetI32(obj, COMM_TCP_CLIENT_PORT)); return 1;
        case COMM_TCP_OPT_WINDOW_SIZE: putWord(commPrivGetI32(obj, COMM_TCP_WINDOW_SIZE)); return 1;
        case COMM_TCP_OPT_DEBUG: putWord(commPrivGetI32(obj, COMM_TCP_DEBUG)); return 1;
        case COMM_TCP_OPT_NODELAY: putWord(commPrivGetI32(obj, COMM_TCP_NODELAY)); return 1;
        case COMM_TCP_OPT_BUFF_SIZE: putWord(commPrivGetI32(obj, COMM_TCP_BUFF_SIZE)); return 1;
        case COMM_TCP_OPT_ICSS_NAME:
          std::memcpy(value, obj->privData + COMM_TCP_ICSS_NAME, COMM_TCP_ICSS_BYTES);
          return 1;
        case COMM_TCP_OPT_SERVER_ADDR:
          std::memcpy(value, obj->privData + COMM_TCP_SERVER_ADDR, COMM_TCP_ADDR_BYTES);
          // Forces a terminator in the caller's copy without depending on how the field was
          // filled.
          static_cast<char*>(value)[COMM_TCP_ADDR_BYTES - 1] = '\0';
          return 1;
        case COMM_TCP_OPT_CLIENT_ADDR:
          std::memcpy(value, obj->privData + COMM_TCP_CLIENT_ADDR, COMM_TCP_ADDR_BYTES);
          static_cast<char*>(value)[COMM_TCP_ADDR_BYTES - 1] = '\0';
          return 1;
        default: return 0;
      }
    case COMM_METHOD_NAMEDPIPE:
      if (kind != COMM_NP_OPT_NAME) return 0;
      // The last argument is the size of the caller's buffer in bytes: at most 255 bytes of pipe
      // name and a terminator are returned.
      getWideAsMb(obj, COMM_NP_NAME, COMM_NP_NAME_CHARS, value, COMM_NP_NAME_CHARS);
      return 1;
    case COMM_METHOD_SHM:
      if (kind == COMM_SHM_OPT_QUEUE) {
        getWideAsMb(obj, COMM_SHM_QUEUE, COMM_SHM_QUEUE_CHARS, value, COMM_SHM_QUEUE_CHARS);
        return 1;
      }
      if (kind == COMM_SHM_OPT_PORT) {
        putWord(commPrivGetI32(obj, COMM_SHM_PORT));
        return 1;
      }
      return 0;
    case COMM_METHOD_INPROCESS:
      if (kind != COMM_VS_OPT_MODE) return 0;
      getWideAsMb(obj, COMM_VS_MODE, COMM_VS_MODE_CHARS, value, COMM_VS_MODE_CHARS);
      return 1;
    default:
      return 0;
  }
}
