// A policy-set reply worked out byte by byte, a builder of item runs for
// the variations, and a scripted stand-in for the session services of the
// query.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "options/policy_set.h"

namespace pstest {

// Domain "STANDARD", policy set "COLD", activated 2026-12-17 08:30:05,
// default class "STANDARD" number 1, grace-period class 3 keeping backups
// 30 and archives 365 days; two classes, MCX first, then STANDARD.
inline const std::vector<uint8_t>& ReplyBytes() {
  static const std::vector<uint8_t> bytes = {
      // 2010 domain name, length 12
      0x00, 0x0C, 0x07, 0xDA, 'S', 'T', 'A', 'N', 'D', 'A', 'R', 'D',
      // 2020 policy-set name, length 8
      0x00, 0x08, 0x07, 0xE4, 'C', 'O', 'L', 'D',
      // 2030 activation, length 11: year 2026 (07 EA), 12, 17, 08:30:05
      0x00, 0x0B, 0x07, 0xEE, 0x07, 0xEA, 0x0C, 0x11, 0x08, 0x1E, 0x05,
      // 2040 default class name, length 12
      0x00, 0x0C, 0x07, 0xF8, 'S', 'T', 'A', 'N', 'D', 'A', 'R', 'D',
      // 2050 default class number 1, 2060 grace-period class number 3
      0x00, 0x08, 0x08, 0x02, 0x00, 0x00, 0x00, 0x01,
      0x00, 0x08, 0x08, 0x0C, 0x00, 0x00, 0x00, 0x03,
      // 2070 grace backup retention 30, 2080 grace archive retention 365
      0x00, 0x06, 0x08, 0x16, 0x00, 0x1E,
      0x00, 0x06, 0x08, 0x20, 0x01, 0x6D,
      // 3000 class, length 59 (4 + 7 + 8 + 5 + 5 + 30)
      0x00, 0x3B, 0x0B, 0xB8,
      //   3010 name "MCX", 3020 number 2, 3030 description "X", 3040 technique 3
      0x00, 0x07, 0x0B, 0xC2, 'M', 'C', 'X',
      0x00, 0x08, 0x0B, 0xCC, 0x00, 0x00, 0x00, 0x02,
      0x00, 0x05, 0x0B, 0xD6, 'X',
      0x00, 0x05, 0x0B, 0xE0, 0x03,
      //   4000 backup copy group, length 30 (4 + 7 + 8 + 6 + 5)
      0x00, 0x1E, 0x0F, 0xA0,
      //     4010 name "MCX", 4020 number 21, 4070 only version 90 days, 4125 flag 0
      0x00, 0x07, 0x0F, 0xAA, 'M', 'C', 'X',
      0x00, 0x08, 0x0F, 0xB4, 0x00, 0x00, 0x00, 0x15,
      0x00, 0x06, 0x0F, 0xE6, 0x00, 0x5A,
      0x00, 0x05, 0x10, 0x1D, 0x00,
      // 3000 class, length 135 (4 + 12 + 8 + 72 + 39)
      0x00, 0x87, 0x0B, 0xB8,
      //   3010 name "STANDARD", 3020 number 1
      0x00, 0x0C, 0x0B, 0xC2, 'S', 'T', 'A', 'N', 'D', 'A', 'R', 'D',
      0x00, 0x08, 0x0B, 0xCC, 0x00, 0x00, 0x00, 0x01,
      //   4000 backup copy group, length 72 (4 + 12 + 8 + 4 * 6 + 5 + 5 + 14)
      0x00, 0x48, 0x0F, 0xA0,
      0x00, 0x0C, 0x0F, 0xAA, 'S', 'T', 'A', 'N', 'D', 'A', 'R', 'D',  // 4010 name
      0x00, 0x08, 0x0F, 0xB4, 0x00, 0x00, 0x00, 0x0B,  // 4020 number 11
      0x00, 0x06, 0x0F, 0xC8, 0x00, 0x02,  // 4040 versions, data exists: 2
      0x00, 0x06, 0x0F, 0xD2, 0x00, 0x01,  // 4050 versions, data deleted: 1
      0x00, 0x06, 0x0F, 0xDC, 0x00, 0x1E,  // 4060 extra versions 30 days
      0x00, 0x06, 0x0F, 0xE6, 0x00, 0x3C,  // 4070 only version 60 days
      0x00, 0x05, 0x0F, 0xFA, 0x02,        // 4090 Shared Static
      0x00, 0x05, 0x10, 0x04, 0x01,        // 4100 Modified
      0x00, 0x0E, 0x10, 0x0E, 'B', 'A', 'C', 'K', 'U', 'P', 'P', 'O', 'O', 'L',  // 4110
      //   4001 archive copy group, length 39 (4 + 8 + 6 + 5 + 5 + 6 + 5)
      0x00, 0x27, 0x0F, 0xA1,
      0x00, 0x08, 0x0F, 0xB4, 0x00, 0x00, 0x00, 0x0C,  // 4020 number 12
      0x00, 0x06, 0x0F, 0xF0, 0x01, 0x6D,  // 4080 retain versions 365
      0x00, 0x05, 0x0F, 0xFA, 0x03,        // 4090 Shared Dynamic
      0x00, 0x05, 0x10, 0x2C, 0x07,        // 4140 byte 7
      0x00, 0x06, 0x10, 0x36, 0x00, 0x09,  // 4150 value 9
      0x00, 0x05, 0x27, 0x0F, 0xFF,        // 9999: unknown inside a copy group, skipped
  };
  return bytes;
}

// Item runs for the variations.
struct Items {
  std::vector<uint8_t> b;
  Items& raw(uint16_t code, const std::vector<uint8_t>& data) {
    const size_t len = data.size() + 4;
    b.push_back(static_cast<uint8_t>(len >> 8));
    b.push_back(static_cast<uint8_t>(len));
    b.push_back(static_cast<uint8_t>(code >> 8));
    b.push_back(static_cast<uint8_t>(code));
    b.insert(b.end(), data.begin(), data.end());
    return *this;
  }
  Items& text(uint16_t code, const std::string& s) {
    return raw(code, std::vector<uint8_t>(s.begin(), s.end()));
  }
  Items& u16(uint16_t code, uint16_t v) {
    return raw(code, {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
  }
  Items& u32(uint16_t code, uint32_t v) {
    return raw(code, {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                      static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
  }
  Items& byte(uint16_t code, uint8_t v) { return raw(code, {v}); }
  Items& sub(uint16_t code, const Items& inner) { return raw(code, inner.b); }
};

// A class with a backup copy group (only-version days, NAS flag) and, when
// archiveRetain is not negative, an archive copy group.
inline Items Class(const std::string& name, uint32_t number, uint16_t retainOnly,
                   int archiveRetain = -1, uint8_t nasFlag = 0, bool backup = true) {
  Items c;
  c.text(3010, name).u32(3020, number);
  if (backup)
    c.sub(4000, Items().u32(4020, number * 10 + 1).u16(4070, retainOnly).byte(4125, nasFlag));
  if (archiveRetain >= 0)
    c.sub(4001, Items().u32(4020, number * 10 + 2).u16(4080, static_cast<uint16_t>(archiveRetain))
                    .byte(4125, nasFlag));
  return c;
}

inline Items Header(const std::string& defaultName = "STANDARD", uint32_t defaultNumber = 1) {
  Items t;
  t.text(2010, "DOM").text(2020, "PS").text(2040, defaultName).u32(2050, defaultNumber)
      .u32(2060, 99);
  return t;
}

// The session services of the query, scripted.
struct Script {
  std::vector<std::vector<uint8_t>> replies;  // one per PSQryResp
  int endRc = RC_FINISHED;             // what comes after them
  int sendRc = 0;
  std::u16string node = u"NODE1";
  std::u16string platform = u"WinNT";
  int proxy = 0;
  bool archiveExpiration = false;
  size_t next = 0;
  std::u16string queriedNode;
  int queries = 0;
};
inline Script*& Current() {
  static Script* s = nullptr;
  return s;
}
inline int SendQuery(Sess*, const qsChar* node) {
  Script* s = Current();
  ++s->queries;
  s->queriedNode = node != nullptr ? node : u"";
  s->next = 0;
  return s->sendRc;
}
inline int NextReply(Sess*, const uint8_t** items, uint32_t* length) {
  Script* s = Current();
  if (s->next >= s->replies.size()) return s->endRc;
  const std::vector<uint8_t>& r = s->replies[s->next++];
  *items = r.data();
  *length = static_cast<uint32_t>(r.size());
  return 0;
}
inline int CharSet(Sess*) { return 21; }
inline const qsChar* NodeName(Sess*) { return Current()->node.c_str(); }
inline const qsChar* Platform(Sess*) { return Current()->platform.c_str(); }
inline int Proxy(Sess*) { return Current()->proxy; }
inline bool HasFunction(Sess*, int f) {
  return f == PS_FUNC_ARCHIVE_EXPIRATION && Current()->archiveExpiration;
}
inline void Ebcdic(uint8_t*, size_t) {}
inline const psqSessionServices& Services() {
  static const psqSessionServices s = {SendQuery, NextReply, CharSet, NodeName,
                                       Platform,  Proxy,     HasFunction, Ebcdic};
  return s;
}

}  // namespace pstest
