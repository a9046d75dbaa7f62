/*
 * Searches a backup-set stream for the set that belongs to a node and data type. LocateObjectSet
 * reads one verb after another into the caller's buffer, checks that the stream opens with a set
 * header, and compares each header it meets until one matches or the closing table of the sets is
 * reached. On success the matching header is left in the buffer and the media stands just behind
 * it, so the caller can parse the header and read on with the set's members. The other verbs are
 * decoded merely to describe them in the trace, and the helpers at the top serve that tracing.
 */
#include "vserver/bset/bset_locate.h"

#include <vector>

#include "common/trace/trace.h"
#include "common/trace/verb_table.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "host/utf.h"
#include "session/verbs/objset_media_format.h"
#include "session/wire/verb_fields.h"
#include "session/wire/verb_strings.h"
#include "trace/verb_codes.h"
#include "vserver/media/pvr_session.h"
#include "vserver/vs_cu.h"

namespace {

constexpr uint8_t kLocateMinVersion = 2;  // headers below it match any node
constexpr int kLocateTextKind = 11, kLocateAscii = 21;

// Every value other than 0 and 1 is traced as "APPL", unknown ones included.
const char* dataTypeName(uint8_t t) { return t == 0 ? "FILE" : t == 1 ? "IMAGE" : "APPL"; }

std::string narrow(const DString& d) { return d.narrowStr(); }

// A kind-11 text of ObjectSetVol under its descriptor, checked against the
// verb; empty when it lies outside.
std::string volText(const uint8_t* v, uint32_t desc) {
  const uint8_t* field = nullptr;
  uint16_t n = 0;
  if (cuGetCheckedField(v, verbLength(v), VBLEN_ObjectSetVol, desc, 0xFFFF, &field, &n,
                        "LocateObjectSet") != 0 ||
      n == 0)
    return std::string();
  // One element more than the field's byte count, all zero, so that the converted text is
  // terminated when it is read back as a plain string below.
  std::vector<char16_t> t(n + 1u, 0);
  if (cuExtractStringField(kLocateTextKind, t.data(), t.size(), field, n, 0, kLocateAscii, 0) != 0)
    return std::string();
  return host::toUtf8(std::u16string(t.data()));
}

void traceVolumes(const uint8_t* v, uint32_t hi, uint32_t lo) {
  // The fixed part has to be complete before volCount is read from it; a shorter verb is passed
  // over without a trace.
  if (verbLength(v) < VBLEN_ObjectSetVol) return;
  const uint32_t count = getU32BE(v + vsObjectSetVol::volCount);
  TRACE(TR_VERBINFO, "LocateObjectSet(): BSETVerb: ObjectSetVol (offset: %d.%d) - volCount: %d, volClass %s\n",
        static_cast<int>(hi), static_cast<int>(lo), static_cast<int>(count),
        volText(v, vsObjectSetVol::volClass).c_str());
  if (!TR_VERBINFO) return;
  const uint8_t* table = nullptr;
  uint16_t n = 0;
  if (cuGetCheckedField(v, verbLength(v), VBLEN_ObjectSetVol, vsObjectSetVol::names, 0xFFFF, &table,
                        &n, "LocateObjectSet") != 0)
    return;
  // Each name's descriptor is one entry of the table, read like a field
  // of the verb: a table or a name outside the verb is not read.
  const uint32_t entries = n / vsObjectSetVol::nameDescLength;
  // Bounded by the count the verb declares and by what its table can hold. If volCount says 5 but
  // the table has room for 3 descriptors, 3 names are traced.
  for (uint32_t i = 0; i < count && i < entries; ++i) {
    // The offset of the descriptor from the start of the verb, which is the form volText expects:
    // the table's own offset plus i whole entries.
    const uint32_t desc = static_cast<uint32_t>(table - v) + i * vsObjectSetVol::nameDescLength;
    TRACE(TR_VERBINFO, "LocateObjectSet(): BSETVerb:                              - volName: %s\n",
          volText(v, desc).c_str());
  }
}

}  // namespace

// Returns 0 with the matching header in buffer, RC_BSET_INVALID when the stream does not begin
// with a header, RC_BACKUPSET_NOT_FOUND at the closing table, or the reader's own error. The scan
// starts wherever the media stands and does not rewind, so sets already passed are not considered.
int LocateObjectSet(DFccBuffer* buffer, DccPvrSession* media, const DString& node,
                    uint8_t dataType) {
  if (buffer == nullptr || media == nullptr) return RC_INVALID_PARM;
  DccVirtualServerCU cu;
  bool first = true;
  // Bytes read by this call before the current verb. It is traced as two 32-bit halves, high
  // before low: 4,294,967,396 appears as "1.100".
  uint64_t position = 0;
  int framed = 0;
  for (;;) {
    int rc = media->readVerb(buffer);
    if (rc == RC_ABORT_BY_CLIENT) {
      TRACE(TR_VERBINFO, "LocateObjectSet(): User aborted operation.\n");
      return rc;
    }
    // Running out of verbs has two meanings. Before the first verb it shows that this is no backup
    // set; later the reader's code is passed on unchanged, so callers can tell the two apart.
    if (rc == RC_MEDIA_NO_VERB) {
      if (first) {
        TRACE(TR_VERBINFO,
              "LocateObjectSet(): ObjectSetInsNorm verb not first verb in backupset; Invalid bset file.\n");
        return RC_BSET_INVALID;
      }
      TRACE(TR_VERBINFO, "LocateObjectSet(): Invalid verb found.\n");
      return rc;
    }
    if (rc != 0) {
      TRACE(TR_VERBINFO, "LocateObjectSet(): Error %d reading next verb in backupset.\n", rc);
      return rc;
    }
    const uint8_t* v = buffer->data;
    const uint32_t code = verbCode(v);
    const uint32_t length = verbLength(v);
    if (first && code != VB_ObjectSetInsNorm) {
      TRACE(TR_VERBINFO,
            "LocateObjectSet(): ObjectSetInsNorm verb not first verb in backupset; Invalid bset file.\n");
      return RC_BSET_INVALID;
    }
    // Cleared once the opening header has been seen. From here on other verbs are normal, because
    // the scan walks through the contents of sets that did not match.
    first = false;
    const uint32_t hi = static_cast<uint32_t>(position >> 32), lo = static_cast<uint32_t>(position);
    const int h = static_cast<int>(hi), l = static_cast<int>(lo);
    bool stop = false;
    int result = 0;
    switch (code) {
      case VB_FramedData: {
        vsBsFramedPos p;
        cu.vscuGetFramedData(v, &p);
        // Framed data is counted here and reported in one trace line at its end, so a large object
        // does not flood the trace. Three FramedData verbs give "(3 verbs)", with the offset of
        // the EndFramedData verb.
        ++framed;
        break;
      }
      case VB_EndFramedData: {
        vsBsFramedPos p;
        cu.vscuGetEndFramedData(v, &p);
        if (framed > 0) {
          TRACE(TR_VERBINFO, "LocateObjectSet(): BSETVerb: FramedData (offset: %d.%d) (%d verb%s) and EndFramedData\n",
                h, l, framed, framed == 1 ? "" : "s");
        } else {
          TRACE(TR_VERBINFO, "LocateObjectSet(): BSETVerb: EndFramedData (offset: %d.%d)\n", h, l);
        }
        framed = 0;
        break;
      }
      case VB_ObjectInsNorm: {
        vsBsObjectEntry e;
        cu.vscuGetObjectInsNorm(v, &e);
        if (e.objType == vsObjectInsNorm::typeWithoutNames) {
          TRACE(TR_VERBINFO, "LocateObjectSet(): BSETVerb: ObjectInsNorm (offset: %d.%d) type: FS, node: %s, fsName: %s.\n",
                h, l, narrow(e.nodeName).c_str(), narrow(e.fsName).c_str());
        } else {
          TRACE(TR_VERBINFO,
                "LocateObjectSet(): BSETVerb: ObjectInsNorm (offset: %d.%d) type: Dir/File, node: %s, fullName: %s%s%s.\n",
                h, l, narrow(e.nodeName).c_str(), narrow(e.fsName).c_str(), narrow(e.hl).c_str(),
                narrow(e.ll).c_str());
        }
        break;
      }
      case VB_ObjectSetInsNorm: {
        vsBsObjectSetHeader hdr;
        const int prc = cu.vscuGetObjectSetInsNorm(v, &hdr);
        TRACE(TR_VERBINFO, "LocateObjectSet(): BSETVerb: ObjectSetInsNorm (offset: %d.%d) - node: %s, dataType: %s\n",
              h, l, narrow(hdr.nodeName).c_str(), dataTypeName(hdr.dataType));
        // A header that fails to parse does not match, and the search goes on. One with a version
        // below 2 is taken whatever its node and type. Otherwise the node must compare equal, and
        // the data type too unless the caller passed BSET_ANY_DATA_TYPE. After a mismatch the loop
        // reads through that set's verbs to the next header.
        if (prc == 0 &&
            (hdr.version < kLocateMinVersion ||
             (hdr.nodeName.compareTo(node) == 0 && (dataType == BSET_ANY_DATA_TYPE || hdr.dataType == dataType)))) {
          stop = true;
          result = 0;
        }
        break;
      }
      case VB_ObjectSetTOC: {
        vsBsTocEntry e;
        cu.vscuGetObjectSetTOC(v, &e);
        if (e.objType == vsObjectInsNorm::typeWithoutNames) {
          TRACE(TR_VERBINFO, "LocateObjectSet(): BSETVerb: ObjectSetTOC (offset: %d.%d) type: FS, node: %s, fsName: %s.\n",
                h, l, narrow(e.nodeName).c_str(), narrow(e.fsName).c_str());
        } else {
          TRACE(TR_VERBINFO,
                "LocateObjectSet(): BSETVerb: ObjectSetTOC (offset: %d.%d) type: Dir/File, node: %s, fullName: %s%s%s.\n",
                h, l, narrow(e.nodeName).c_str(), narrow(e.fsName).c_str(), narrow(e.hl).c_str(),
                narrow(e.ll).c_str());
        }
        break;
      }
      case VB_ObjectSetTOCIndex: {
        vsBsIndex x;
        cu.vscuGetObjectSetTOCIndex(v, &x);
        TRACE(TR_VERBINFO, "LocateObjectSet(): BSETVerb: ObjectSetTOCIndex (offset: %d.%d) - tocIndexHi: %d, tocIndexLo: %d\n",
              h, l, static_cast<int>(x.hi), static_cast<int>(x.lo));
        break;
      }
      case VB_ObjectSetVol:
        traceVolumes(v, hi, lo);
        break;
      case VB_ObjectSetMTOC: {
        vsBsMtocEntry e;
        cu.vscuGetObjectSetMTOC(v, &e);
        TRACE(TR_VERBINFO,
              "LocateObjectSet(): BSETVerb: ObjectSetMTOC (offset: %d.%d) - node: %s, dataType: %s, objSetVolIndex %d, objSetTOCIndex %d\n",
              h, l, narrow(e.nodeName).c_str(), dataTypeName(e.dataType), static_cast<int>(e.objectSetVolIdx),
              static_cast<int>(e.objSetTocVolIdx));
        // The end of the sets whatever the tracing: what follows is no set.
        stop = true;
        result = RC_BACKUPSET_NOT_FOUND;
        break;
      }
      case VB_ObjectSetMTOCIndex: {
        vsBsIndex x;
        cu.vscuGetObjectSetMTOCIndex(v, &x);
        TRACE(TR_VERBINFO,
              "LocateObjectSet(): BSETVerb: ObjectSetMTOCIndex (offset: %d.%d) - tocIndexHi: %d, tocIndexLo: %d (bsetSize - tocIndex = ObjectSetVol start)\n",
              h, l, static_cast<int>(x.hi), static_cast<int>(x.lo));
        // Like ObjectSetMTOC, this verb stands behind the last set, so reaching it means that no
        // header matched.
        stop = true;
        result = RC_BACKUPSET_NOT_FOUND;
        break;
      }
      default:
        if (TR_VERBINFO)
          TRACE(TR_VERBINFO, "LocateObjectSet(): BSETVerb: %s (offset: %d.%d)\n",
                host::toUtf8(std::u16string(DccVirtualServerCU::vscuVerbName(code))).c_str(), h, l);
        break;
    }
    // Added after the switch, so the offsets traced above are those of a verb's first byte, while
    // the size traced below includes the verb that ended the search.
    position += length;
    if (stop) {
      TRACE(TR_VERBINFO, "LocateObjectSet(): BSETVerb: Backupset set size %d.%d\n",
            static_cast<int>(position >> 32), static_cast<int>(position));
      // Puts the cursor back at the start of the verb, so that the caller can parse the header
      // from its first byte.
      buffer->cursor = buffer->data;
      return result;
    }
  }
}
