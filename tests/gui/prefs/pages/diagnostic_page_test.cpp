// The Diagnostics page: the trace sizes keeping each other in bounds, the
// trace file checked as the page is left, what OK stores, and the crash
// dump directory in the registry (written only when it changed other than
// in case).
#include "gui/prefs/pages/diagnostic_page.h"

#include <gtest/gtest.h>

#include <string>

#include "gui/prefs/prefs_resource_ids.h"
#include "common/trace/trace_file.h"
#include "host/registry.h"
#include "page_fixture.h"

namespace {

using namespace prefsres;
using pagetest::PageTest;

constexpr char16_t kKey[] = u"SOFTWARE\\OZI\\QELM\\CurrentVersion";
constexpr char16_t kValue[] = u"ClientCrashDumpDir";

// A registry whose key may be read but not written.
class ReadOnlyRegistry : public host::FileRegistry {
 public:
  using FileRegistry::FileRegistry;
  uint32_t openKey(host::RegHive h, std::u16string_view k, bool forWrite) override {
    return forWrite ? 5 : FileRegistry::openKey(h, k, false);
  }
  uint32_t setValue(host::RegHive, std::u16string_view, std::u16string_view, const host::RegValue&) override {
    return 5;
  }
};

class DiagnosticPageTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    host::setRegistry(&registry);
    // The options' trace file is taken by the trace state.
    ASSERT_EQ(trInit(0, 0, nullptr), 0);
  }
  void TearDown() override {
    trTerm();
    host::setRegistry(nullptr);
    PageTest::TearDown();
  }
  int run(const std::function<void(DPrefsDiagnosticPage&)>& script, bool ok = true) {
    return withPage<DPrefsDiagnosticPage>(PrefsPage::kDiagnostics, script, ok);
  }
  host::RegValue dumpValue(uint32_t* rc) {
    host::RegValue v;
    *rc = host::registry().getValue(host::RegHive::LocalMachine, kKey, kValue, &v);
    return v;
  }
  std::string traced() { return "NODENAME n\nTRACEFILE " + dir.file("trace.txt") + "\nTRACEFLAGS config\n"; }
  host::FileRegistry registry{dir.path() + "/registry"};
};

// Typed sizes: a maximum above 1000 turns segments on at 1000, a segment
// above 1000 goes back to 1000 with message 11651, an emptied field shows
// 0; leaving with the segment above the maximum gives message 1460 and the
// two agree.
TEST_F(DiagnosticPageTest, TheSizesKeepEachOtherInBounds) {
  struct Case {
    const char* name;
    bool maxOn, segOn;
    int field;
    std::u16string typed;
    bool leave;
    std::u16string max, seg;  // the fields after
    bool segOnAfter;
    unsigned box;  // message shown, 0 none
  } cases[] = {
      {"1001 turns segments on", true, false, kDiaMax, u"1001", false, u"1001", u"1000", true, 0},
      {"1000 changes nothing", true, false, kDiaMax, u"1000", false, u"1000", u"0", false, 0},
      {"a segment of 1001", true, true, kDiaSeg, u"1001", false, u"2000", u"1000", true, 11651},
      {"the maximum emptied", true, false, kDiaMax, u"", false, u"0", u"0", false, 0},
      {"a segment above the maximum", true, true, kDiaSeg, u"100", true, u"100", u"100", true, 1460},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string fixture = traced();
    if (c.maxOn) fixture += c.segOn ? "TRACEMAX 2000\nTRACESEGSIZE 5\n" : "TRACEMAX 50\n";
    load(fixture);
    const size_t before = backend.boxes().size();
    run([&](DPrefsDiagnosticPage& p) {
      if (c.box == 1460) backend.typeText(p, kDiaMax, u"50");
      backend.typeText(p, c.field, c.typed);
      if (c.leave) leave(p, c.field);
      EXPECT_EQ(textOf(p, kDiaMax), c.max);
      EXPECT_EQ(textOf(p, kDiaSeg), c.seg);
      EXPECT_EQ(p.control(kDiaSegOn)->check(), c.segOnAfter ? 1 : 0);
      ASSERT_EQ(backend.boxes().size(), before + (c.box != 0 ? 1 : 0));
      if (c.box == 1460) {
        EXPECT_EQ(backend.boxes().back().text, prefsText(1460));
      }
    }, false);
  }
}

// OK with segments unchecked: no segments and size 0, the maximum as its
// box says; tracing off empties the file and flags.
TEST_F(DiagnosticPageTest, OkStoresTheTraceSettings) {
  load(traced() + "TRACEMAX 2000\nTRACESEGSIZE 5\n");
  ASSERT_EQ(model.traceSegOn, 1);
  run([&](DPrefsDiagnosticPage& p) { backend.click(p, kDiaSegOn); });
  EXPECT_EQ(model.traceOn, 1);
  EXPECT_EQ(model.traceSegOn, 0);
  EXPECT_EQ(model.TRACESEGSIZE.value(), 0ul);
  EXPECT_EQ(model.traceMaxOn, 1);
  EXPECT_EQ(model.TRACEMAX.value(), 2000ul);

  run([&](DPrefsDiagnosticPage& p) { backend.click(p, kDiaTrace); });
  EXPECT_EQ(model.traceOn, 0);
  EXPECT_TRUE(model.TRACEFILE.isEmpty());
  EXPECT_TRUE(model.TRACEFLAGS.isEmpty());
}

TEST_F(DiagnosticPageTest, ATraceFileThatCannotBeWrittenKeepsTheUserOnThePage) {
  load(traced());
  run([&](DPrefsDiagnosticPage& p) {
    const std::u16string good = textOf(p, kDiaFile);
    backend.typeText(p, kDiaFile, u"C:\\no\\such\\directory\\trace.txt");
    EXPECT_FALSE(p.sheet()->setActivePage(0));
    ASSERT_EQ(backend.boxes().size(), 1u);
    EXPECT_NE(backend.boxes()[0].text.find(u"no\\such"), std::u16string::npos);
    EXPECT_EQ(textOf(p, kDiaFile), good);
    EXPECT_TRUE(p.sheet()->setActivePage(0)) << "the good file back";
  }, false);
}

// The crash dump directory: written at OK only when it changed other than
// in case; an empty field writes an empty string; a value of another type
// is reported and ignored.
TEST_F(DiagnosticPageTest, TheCrashDumpDirectoryInTheRegistry) {
  struct Case {
    const char* name;
    host::RegValue stored;  // type kRegNone: no value
    std::u16string typed;   // nullopt-like: "\x01" leaves the field alone
    bool reported;
    uint32_t typeAfter;
    std::u16string after;
  } cases[] = {
      {"case only", host::regStringValue(u"C:\\Dumps"), u"c:\\dumps", false, host::kRegSz, u"C:\\Dumps"},
      {"changed", host::regStringValue(u"C:\\Dumps"), u"D:\\crash", false, host::kRegSz, u"D:\\crash"},
      {"emptied", host::regStringValue(u"C:\\Dumps"), u"", false, host::kRegSz, u""},
      {"a number", host::regDwordValue(7), u"\x01", true, host::kRegSz, u""},
      {"none, left empty", host::RegValue{}, u"\x01", false, host::kRegNone, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::registry().deleteKey(host::RegHive::LocalMachine, kKey);
    if (c.stored.type != host::kRegNone) {
      ASSERT_EQ(host::registry().createKey(host::RegHive::LocalMachine, kKey), 0u);
      ASSERT_EQ(host::registry().setValue(host::RegHive::LocalMachine, kKey, kValue, c.stored), 0u);
    }
    load("NODENAME n\n");
    const size_t before = backend.boxes().size();
    run([&](DPrefsDiagnosticPage& p) {
      if (c.reported) {
        EXPECT_EQ(textOf(p, kDiaDump), u"");
      }
      if (c.typed != u"\x01") backend.typeText(p, kDiaDump, c.typed);
    });
    EXPECT_EQ(backend.boxes().size(), before + (c.reported ? 1 : 0));
    uint32_t rc = 0;
    const host::RegValue v = dumpValue(&rc);
    if (c.typeAfter == host::kRegNone) {
      EXPECT_EQ(rc, 2u) << "nothing written";
    } else {
      ASSERT_EQ(rc, 0u);
      EXPECT_EQ(v.type, c.typeAfter);
      EXPECT_EQ(host::regDecodeString(v), c.after);
    }
  }
}

TEST_F(DiagnosticPageTest, WithoutWriteAccessTheDirectoryIsNotSet) {
  ReadOnlyRegistry readOnly(dir.path() + "/registry");
  ASSERT_EQ(registry.createKey(host::RegHive::LocalMachine, kKey), 0u);
  ASSERT_EQ(registry.setValue(host::RegHive::LocalMachine, kKey, kValue, host::regStringValue(u"C:\\Dumps")), 0u);
  host::setRegistry(&readOnly);
  load("NODENAME n\n");
  run([&](DPrefsDiagnosticPage& p) {
    EXPECT_FALSE(p.item(kDiaDumpBrowse)->isEnabled());
    EXPECT_TRUE(p.item(kDiaDump)->isEnabled());
    EXPECT_TRUE(backend.boxes().empty()) << "access denied is not reported on opening";
    backend.typeText(p, kDiaDump, u"D:\\other");
  });
  ASSERT_EQ(backend.boxes().size(), 1u);
  EXPECT_EQ(backend.boxes()[0].text, prefsFormat(1991, kKey, kValue));
  std::u16string now;
  ASSERT_EQ(host::regGetString(host::RegHive::LocalMachine, kKey, kValue, &now), 0u);
  EXPECT_EQ(now, u"C:\\Dumps");
}

}  // namespace
