// The fixture of the backup, archive, file-space and object-set verb
// tests: a session over the socketpair peer with an ASCII server, node
// "NODE1" on platform "Linux", a server function map set per test, and a
// policy set whose names are short: domain "DOM", default class "DEFMC",
// class 5 "MC", class 6 "default", backup copy group "CG", archive copy
// group "ACG". Objects of type 9 (DELTA) may skip the recognition check.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "common/trace/trace.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/session_fixture.h"
#include "session/verbs/cu_insert_services.h"
#include "session/verbs/cu_name_spec.h"

namespace qeltest {

// UTF-8 tag behind a tagged field.
inline std::string utf8Tag() { return bytes({0x01, 0xFF, 0xFE, 0x11, 0xFF, 0xFF, 0xFF, 0xFE}); }

inline void copyName(qsChar* out, size_t chars, const char16_t* text) {
  size_t i = 0;
  for (; i + 1 < chars && text[i] != 0; ++i) out[i] = text[i];
  out[i] = 0;
}

class InventoryVerbs : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_NE(make(), nullptr);
    sessSetUint8(sess, sessAttrId::charSet, CS_ASCII);
    sessSetString(sess, sessAttrId::node, u"NODE1");
    sessSetString(sess, sessAttrId::platform, u"Linux");
    cuInsertServices s;
    s.domainName = [](Sess*, qsChar* out, size_t chars) {
      copyName(out, chars, u"DOM");
      return 0;
    };
    s.defaultClassName = [](Sess*, qsChar* out, size_t chars) {
      copyName(out, chars, u"DEFMC");
      return 0;
    };
    s.classNames = [](Sess*, uint32_t mc, int archive, cuMgmtClassNames* out) {
      copyName(out->mgmtClass, CU_POLICY_NAME_CHARS, mc == 6 ? u"default" : u"MC");
      copyName(out->copyGroup, CU_POLICY_NAME_CHARS, archive ? u"ACG" : u"CG");
      return 0;
    };
    s.bypassRecogCheck = [](int objType) { return objType == 9 ? 1 : 0; };
    cuRegisterInsertServices(s);
  }
  void TearDown() override {
    cuResetInsertServices();
    TF_NONORMVERB = testFlag{};
    TF_BYPASSRECOGTOKEN = testFlag{};
    SessionTest::TearDown();
  }
  void functions(std::initializer_list<int> bits) {
    uint8_t map[16] = {};
    for (int b : bits) funcMapSet(map, b);
    sessSetServerFuncMap(sess, map);
  }
  // The next n bytes the client sent, as hex.
  std::string sent(size_t n) { return hex(method->peerRecv(n)); }
  // The next verb the client sent (its length from its header).
  std::string nextVerb() {
    std::string head = method->peerRecv(4);
    size_t len = (static_cast<uint8_t>(head[0]) << 8) | static_cast<uint8_t>(head[1]);
    if (len == 0) {
      head += method->peerRecv(8);
      len = (static_cast<uint8_t>(head[8]) << 24) | (static_cast<uint8_t>(head[9]) << 16) |
            (static_cast<uint8_t>(head[10]) << 8) | static_cast<uint8_t>(head[11]);
    }
    return head + method->peerRecv(len - head.size());
  }
  std::string drained() { return method->peerDrain(); }

  // A name of file space 7 on a file system that ignores case.
  static cuNameSpec name(const char16_t* hl, const char16_t* ll) {
    cuNameSpec s;
    s.fsID = 7;
    s.fs = u"C:";
    s.hl = hl;
    s.ll = ll;
    return s;
  }
};

// 2025-12-17 10:30:00 and 2026-01-02 03:04:05 as qsDate.
inline qsDate date1() { return qsDate{{0x07, 0xE9}, 12, 17, 10, 30, 0}; }
inline qsDate date2() { return qsDate{{0x07, 0xEA}, 1, 2, 3, 4, 5}; }
inline std::string dateBytes(const qsDate& d) {
  return std::string(reinterpret_cast<const char*>(&d), sizeof d);
}

inline const std::string kBeginTxnVerb = bytes({0x00, 0x04, 0x12, 0xA5});
inline std::string endTxnVerb(int vote, int reason) {
  return bytes({0x00, 0x06, 0x13, 0xA5, vote, reason});
}

}  // namespace qeltest
