// The Backup page: the options it edits, the two domains as a selection of
// the machine's file systems, the entries an item stands for, the checks
// of the cache and the threshold, and the file the writer leaves.
#include "gui/prefs/pages/backup_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/nls/rc_map.h"
#include "common/util/rc.h"
#include "gui/prefs/prefs_resource_ids.h"
#include "host/system_facts.h"
#include "host/ui/list_ctrl.h"
#include "page_fixture.h"

namespace {

using namespace prefsres;
using pagetest::PageTest;

// The file-space name of a drive of this machine, as the options name a
// drive of the domain ("\\machine\c$").
std::u16string unc(char16_t drive) { return u"\\\\" + host::computerName() + u"\\" + drive + u"$"; }
// An item of a local drive: its file-space name and the drive.
std::u16string local(char16_t drive) {
  return unc(drive) + u" (" + static_cast<char16_t>(drive - u'a' + u'A') + u":)";
}

// Local: C:, D:, the system state; network: another machine's
// administrative share as E: and a share as F:.
int fakeLister(DOptList* list, uint16_t kinds) {
  list->items().clear();
  std::vector<std::u16string> names;
  if (kinds == 1) names = {local(u'c'), local(u'd'), u"SYSTEMSTATE"};
  if (kinds == 2) names = {u"\\\\srv\\c$ (E:)", u"\\\\srv\\share (F:)"};
  for (const std::u16string& n : names) list->items().append(DString(n.c_str()));
  return 1;
}

std::u16string q(const std::u16string& s) { return u"\"" + s + u"\""; }
std::string utf8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

class BackupPageTest : public PageTest {
 protected:
  int run(const std::function<void(DPrefsBackupPage&)>& script, bool ok = true) {
    return withPage<DPrefsBackupPage>(PrefsPage::kBackup, script, ok, [](DPreferencesDialog& sheet) {
      static_cast<DPrefsBackupPage*>(sheet.pageOf(PrefsPage::kBackup))->setFileSpaceLister(fakeLister);
    });
  }
  static host::ui::ListCtrl& fs(DPrefsBackupPage& p) { return *p.list(kBakFileSystems); }
  static std::vector<std::u16string> shown(DPrefsBackupPage& p) {
    std::vector<std::u16string> out;
    for (int i = 0; i < fs(p).itemCount(); ++i) out.push_back(fs(p).itemText(i, 0));
    return out;
  }
  static std::vector<std::u16string> selected(DPrefsBackupPage& p) {
    std::vector<std::u16string> out;
    for (int i = 0; i < fs(p).itemCount(); ++i)
      if (fs(p).itemState(i, host::ui::kItemSelected) != 0) out.push_back(fs(p).itemText(i, 0));
    return out;
  }
  static void select(DPrefsBackupPage& p, int index, bool on) {
    fs(p).setItemState(index, on ? host::ui::kItemSelected : 0, host::ui::kItemSelected);
    host::ui::Notification n;
    n.code = host::ui::Notify::kSelChanged;
    n.controlId = kBakFileSystems;
    n.index = index;
    p.handleNotify(n);
  }
  static std::vector<std::u16string> entries(const DOptList& l) {
    std::vector<std::u16string> out;
    for (const DString& s : l.items().items()) out.push_back(s.wideStr());
    return out;
  }
  // The DOMAIN lines of the options file.
  std::vector<std::string> domainLines() {
    std::vector<std::string> out;
    const std::string text = bytes();
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      if (line.rfind("DOMAIN\t", 0) == 0 || line.rfind("DOMAIN ", 0) == 0) out.push_back(line);
      at = end + 1;
    }
    return out;
  }
};

TEST(DomainEntry, AnItemStandsForItsEntry) {
  struct Case {
    std::u16string item, entry;
  } cases[] = {
      {u"C:", u"C:"},
      {u"DATA (D:)", u"\"D:\""},
      {u"\\\\srv\\c$ (E:)", u"\"\\\\srv\\c$\""},          // a "$" share: its name quoted
      {u"\\\\srv\\share (F:)", u"\"F:\""},                 // the drive of a share
      {u"\\\\srv\\share", u"\"\\\\srv\\share\""},          // a UNC name whole
      {u"SYSTEMSTATE", u"SYSTEMSTATE"},
      {u"home dir", u"home"},                              // a plain item: its first word
      {u"X$ (C:)", u"\"X$\""},                             // "$" before a blank: the name quoted
      {u"Y (Z$)", u"Y"},                                   // "$)" and no ":)": a plain item
  };
  for (const Case& c : cases)
    EXPECT_EQ(prefsDomainEntry(c.item, u"SYSTEMSTATE"), c.entry) << std::string(c.item.begin(), c.item.end());
}

// Nothing selected and the all-local box unchecked at OK: message 24297,
// the box checked, no entry and ALL-LOCAL written.
TEST_F(BackupPageTest, AnEmptySelectionFallsBackToAllLocal) {
  load("NODENAME n\nDOMAIN C:\n");
  EXPECT_EQ(run([&](DPrefsBackupPage& p) {
              EXPECT_EQ(selected(p), std::vector<std::u16string>{local(u'c')});
              EXPECT_EQ(p.control(kBakAllLocal)->check(), 0);
              select(p, 0, false);
            }),
            host::ui::kIdOk);
  ASSERT_EQ(backend.boxes().size(), 1u);
  EXPECT_EQ(backend.boxes()[0].text, prefsText(24297));
  EXPECT_TRUE(entries(model.DOMAIN).empty());
  EXPECT_EQ(model.domainAllLocal, 1);
  EXPECT_EQ(domainLines(), std::vector<std::string>{"DOMAIN\tALL-LOCAL"});
}

// The selection as it is stored: with the box checked the local items go
// as ALL-LOCAL, the shares as their entries.
TEST_F(BackupPageTest, TheSelectionIsStoredAsEntries) {
  struct Case {
    const char* fixture;
    std::vector<int> select;  // indexes of the list
    bool allLocal;
    std::vector<std::u16string> domain;
    std::vector<std::string> lines;
  } cases[] = {
      {"NODENAME n\nDOMAIN C:\n", {1, 3}, false, {q(unc(u'c')), q(unc(u'd')), u"\"\\\\srv\\c$\""},
       {"DOMAIN\t" + utf8(q(unc(u'c'))), "DOMAIN\t" + utf8(q(unc(u'd'))), "DOMAIN\t\"\\\\srv\\c$\""}},
      // The box clicked: ALL-LOCAL read from a file would name this
      // machine's own file systems.
      {"NODENAME n\nDOMAIN C:\n", {4}, true, {u"\"F:\""}, {"DOMAIN\t\"F:\"", "DOMAIN\tALL-LOCAL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    load(c.fixture);
    run([&](DPrefsBackupPage& p) {
      EXPECT_EQ(shown(p), (std::vector<std::u16string>{local(u'c'), local(u'd'), u"SYSTEMSTATE",
                                                       u"\\\\srv\\c$ (E:)", u"\\\\srv\\share (F:)"}));
      if (c.allLocal) backend.click(p, kBakAllLocal);
      for (int i : c.select) select(p, i, true);
      EXPECT_EQ(p.control(kBakAllLocal)->check(), c.allLocal ? 1 : 0);
    });
    EXPECT_EQ(entries(model.DOMAIN), c.domain);
    EXPECT_EQ(model.domainAllLocal, c.allLocal ? 1 : 0);
    EXPECT_EQ(domainLines(), c.lines);
    EXPECT_TRUE(backend.boxes().empty());
  }
}

// A DOMAIN entry no file system holds is an item of its own, selected; the
// image domain lists the local file systems but the system state, and
// switching back shows the backup selection again.
TEST_F(BackupPageTest, TheDomainKindsShowTheirOwnLists) {
  load("NODENAME n\nDOMAIN C: X:\nDOMAIN.IMAGE D:\n");
  run([&](DPrefsBackupPage& p) {
    EXPECT_EQ(shown(p).back(), u"X:");
    EXPECT_EQ(selected(p), (std::vector<std::u16string>{local(u'c'), u"X:"}));
    backend.choose(p, kBakDomainKind, 1);
    EXPECT_EQ(p.shownKind(), DPrefsBackupPage::kImageDomain);
    EXPECT_EQ(shown(p), (std::vector<std::u16string>{local(u'c'), local(u'd')}));
    EXPECT_EQ(selected(p), std::vector<std::u16string>{local(u'd')});
    EXPECT_FALSE(p.item(kBakAllLocal)->isEnabled());
    select(p, 0, true);
    backend.choose(p, kBakDomainKind, 0);
    EXPECT_EQ(selected(p), (std::vector<std::u16string>{local(u'c'), u"X:"}));
    EXPECT_TRUE(p.item(kBakAllLocal)->isEnabled());
  });
  EXPECT_EQ(entries(model.DOMAIN), (std::vector<std::u16string>{q(unc(u'c')), u"X:"}));
  EXPECT_EQ(entries(model.DOMAIN_IMAGE), (std::vector<std::u16string>{q(unc(u'c')), q(unc(u'd'))}));
}

// Choosing the kind shown again changes nothing: the image domain keeps
// its entries and the selection shown stays.
TEST_F(BackupPageTest, ChoosingTheShownKindAgainChangesNothing) {
  load("NODENAME n\nDOMAIN C:\nDOMAIN.IMAGE D:\n");
  run([&](DPrefsBackupPage& p) {
    select(p, 1, true);
    backend.choose(p, kBakDomainKind, 0);
    EXPECT_EQ(selected(p), (std::vector<std::u16string>{local(u'c'), local(u'd')}));
  });
  EXPECT_EQ(entries(model.DOMAIN_IMAGE), std::vector<std::u16string>{u"D:"}) << "as loaded";
  EXPECT_EQ(entries(model.DOMAIN), (std::vector<std::u16string>{q(unc(u'c')), q(unc(u'd'))}));
}

// The cache size (1 to 1024) and the threshold (0 to 2000000000) as the
// field and as the page are left.
TEST_F(BackupPageTest, TheCacheSizeAndThresholdAreChecked) {
  load("NODENAME n\nSUBFILEBACKUP yes\nSUBFILECACHESIZE 10\nINCRTHRESHOLD 5\n");
  struct Case {
    int id;
    std::u16string typed;
    bool good;
  } cases[] = {{kBakCacheSize, u"0", false},   {kBakCacheSize, u"1025", false}, {kBakCacheSize, u"1024", true},
               {kBakThreshold, u"2000000001", false}, {kBakThreshold, u"0", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed.begin(), c.typed.end()));
    const size_t before = backend.boxes().size();
    run([&](DPrefsBackupPage& p) {
      const std::u16string good = textOf(p, c.id);
      backend.typeText(p, c.id, c.typed);
      leave(p, c.id);
      EXPECT_EQ(backend.boxes().size(), before + (c.good ? 0 : 1));
      if (!c.good) {
        EXPECT_EQ(backend.boxes().back().text, rangeMessage());
        EXPECT_EQ(textOf(p, c.id), good);
      }
      backend.typeText(p, c.id, c.typed);
      EXPECT_EQ(p.sheet()->setActivePage(0), c.good);
    }, false);
  }
}

TEST_F(BackupPageTest, OkStoresTheOptions) {
  load("NODENAME n\nDOMAIN C:\nSUBFILECACHEPATH C:\\cache\n");
  backend.scriptFileDialog(std::nullopt);  // the folder browser cancelled
  run([&](DPrefsBackupPage& p) {
    backend.click(p, kBakCompression);
    backend.click(p, kBakSubfile);
    EXPECT_TRUE(p.item(kBakCachePath)->isEnabled());
    backend.typeText(p, kBakRetries, u"3");
    backend.typeText(p, kBakCacheSize, u"64");
    backend.click(p, kBakBrowse);
    EXPECT_EQ(textOf(p, kBakCachePath), u"") << "a cancelled browser empties the path";
  });
  EXPECT_EQ(model.COMPRESSION.value(), 1);
  EXPECT_EQ(model.SUBFILEBACKUP.value(), 1);
  EXPECT_EQ(model.CHANGINGRETRIES.value(), 3);
  EXPECT_EQ(model.SUBFILECACHESIZE.value(), 64);
  EXPECT_TRUE(model.SUBFILECACHEPATH.isEmpty());
}

}  // namespace
