/*
 * Checks how a language code and a repository file name are chosen from the locale variables and
 * the files on disk, and how installed languages are listed from the registry. The locale tests
 * change the environment and the current directory, which belong to the whole process, so their
 * fixture puts both back. The list tests install a file-backed registry as the global one for as
 * long as the fixture lives. Repositories here are one-byte files, since the results follow from
 * their names and places.
 */
#include "common/nls/language.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <string>

#include "host/registry.h"
#include "support/temp_dir.h"

namespace {

using host::RegHive;

std::u16string text(const qsChar* s) { return std::u16string(s); }

// Sets or clears environment variables for one test and restores them.
class ScopedEnv {
 public:
  // A variable that did not exist before is removed again, not left as an empty string, because
  // getenv tells the two apart.
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) {
      if (old.first) setenv(name.c_str(), old.second.c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  void set(const std::string& name, const char* value) {
    // Only the first change of a name records its value, so setting LANG several times in one test
    // still restores what stood there before the test.
    if (saved_.find(name) == saved_.end()) {
      const char* old = std::getenv(name.c_str());
      // The value is copied into a string because the pointer from getenv may not survive the next
      // setenv.
      saved_[name] = {old != nullptr, old ? old : ""};
    }
    if (value) setenv(name.c_str(), value, 1);
    else unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

// A locale, an empty current directory and QEL_DIR pointing at an empty
// directory of the test's own.
class LanguageTest : public ::testing::Test {
 protected:
  // LC_ALL and LC_MESSAGES outrank LANG, so values inherited from the shell must be cleared or the
  // LANG set by a test would have no effect.
  LanguageTest() {
    char cwd[PATH_MAX];
    oldCwd_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
    EXPECT_EQ(0, chdir(cur_.path().c_str()));
    env_.set("LC_ALL", nullptr);
    env_.set("LC_MESSAGES", nullptr);
    env_.set("LANG", "en_US.UTF-8");
    env_.set("QEL_DIR", qel_.path().c_str());
  }
  // The body runs before the members are destroyed, so the process has left cur_ by the time cur_
  // goes. Members then go in reverse order, env_ before both directories.
  ~LanguageTest() override { EXPECT_EQ(0, chdir(oldCwd_.c_str())); }

  std::u16string repositoryLanguage() {
    // The zero-filled buffer makes a result that was never written read as an empty string instead
    // of stray memory.
    qsChar buf[kLanguageCodeChars] = {};
    EXPECT_EQ(0, psGetRepositoryLanguage(buf));
    return text(buf);
  }
  std::u16string userLanguage() {
    qsChar buf[kLanguageCodeChars] = {};
    EXPECT_EQ(0, psGetUserLanguage(buf));
    return text(buf);
  }
  std::u16string repositoryName(bool snapshot, const qsChar* dir = nullptr) {
    qsChar buf[kRepositoryNameChars] = {};
    EXPECT_EQ(0, psGetRepositoryName(buf, snapshot, dir));
    return text(buf);
  }

  qeltest::TempDir cur_;
  qeltest::TempDir qel_;
  ScopedEnv env_;
  std::string oldCwd_;
};

TEST_F(LanguageTest, SpanishModernSortSelectsEsp) {
  env_.set("LANG", "es_ES.UTF-8");
  cur_.write("qscesp.txt", "x");
  EXPECT_EQ(u"esp", repositoryLanguage());
  EXPECT_EQ(u"qscesp.txt", repositoryName(false));
}

TEST_F(LanguageTest, NoRepositoryOfTheSystemLanguageGivesEnu) {
  env_.set("LANG", "de_DE.UTF-8");
  EXPECT_EQ(u"enu", repositoryLanguage());
  EXPECT_EQ(u"qscenu.txt", repositoryName(false));
  EXPECT_EQ(u"qscenu.txt", repositoryName(true));
  qel_.write("qscdeu.txt", "x");  // found in QEL_DIR
  EXPECT_EQ(u"deu", repositoryLanguage());
  EXPECT_EQ(u"qscdeu.txt", repositoryName(false));
  // The snapshot name has its own file, so qscdeu.txt alone is not enough for it and the name
  // falls back to qscenu.txt.
  EXPECT_EQ(u"qscenu.txt", repositoryName(true));  // no kvrdeu.txt
  qel_.write("kvrdeu.txt", "x");
  EXPECT_EQ(u"kvrdeu.txt", repositoryName(true));
}

TEST_F(LanguageTest, RepositoryNameLooksInTheGivenDirectoryWithoutQelDir) {
  env_.set("LANG", "fr_CA.UTF-8");
  env_.set("QEL_DIR", nullptr);
  qeltest::TempDir given;
  given.write("qscfrc.txt", "x");
  std::u16string dir(given.path().begin(), given.path().end());
  EXPECT_EQ(u"qscfrc.txt", repositoryName(false, dir.c_str()));
  EXPECT_EQ(u"qscenu.txt", repositoryName(false));
  // With QEL_DIR set, the given directory is not looked at.
  env_.set("QEL_DIR", qel_.path().c_str());
  EXPECT_EQ(u"qscenu.txt", repositoryName(false, dir.c_str()));
  // A directory of the repository's name is no repository.
  given.write("sub/qscfrc.txt/x", "x");
  cur_.write("qscfrc.txt/x", "x");
  EXPECT_EQ(u"enu", repositoryLanguage());
}

// The directories are empty during the table, so nl_NL and xx_YY end at enu. Of the Chinese
// locales listed only zh_CN gives chs; zh_SG gives cht.
TEST_F(LanguageTest, UserLanguageByPrimaryLanguage) {
  struct { const char* lang; const char16_t* code; } cases[] = {
      {"de_AT.UTF-8", u"deu"}, {"en_GB.UTF-8", u"enu"}, {"es_MX", u"esp"}, {"fr_FR@euro", u"fra"},
      {"it_IT.UTF-8", u"ita"}, {"ja_JP.UTF-8", u"jpn"}, {"ko_KR.UTF-8", u"kor"}, {"pt_PT.UTF-8", u"ptb"},
      {"zh_CN.UTF-8", u"chs"}, {"zh_TW.UTF-8", u"cht"}, {"zh_SG.UTF-8", u"cht"}, {"C", u"enu"},
      {"POSIX", u"enu"}, {"", u"enu"}, {"nl_NL.UTF-8", u"enu"}, {"xx_YY", u"enu"},
  };
  for (const auto& c : cases) {
    env_.set("LANG", c.lang);
    EXPECT_EQ(c.code, userLanguage()) << c.lang;
  }
  // Another language falls back to the repository language.
  env_.set("LANG", "nl_NL.UTF-8");
  cur_.write("qscnld.txt", "x");
  EXPECT_EQ(u"nld", userLanguage());
  // LC_ALL, then LC_MESSAGES, stand before LANG.
  env_.set("LC_MESSAGES", "ja_JP.UTF-8");
  EXPECT_EQ(u"jpn", userLanguage());
  // LC_MESSAGES still holds ja_JP here, so kor shows that LC_ALL wins over it.
  env_.set("LC_ALL", "ko_KR.UTF-8");
  EXPECT_EQ(u"kor", userLanguage());
}

TEST_F(LanguageTest, NullBuffersAreRefused) {
  EXPECT_NE(0, psGetRepositoryLanguage(nullptr));
  EXPECT_NE(0, psGetUserLanguage(nullptr));
  EXPECT_NE(0, psGetRepositoryName(nullptr, false, nullptr));
}

class LanguageListTest : public ::testing::Test {
 protected:
  // reg_ is built from the path of dir_, so dir_ has to stay declared first.
  LanguageListTest() : reg_(dir_.path() + "/registry") { host::setRegistry(&reg_); }
  ~LanguageListTest() override { host::setRegistry(nullptr); }
  void setText(const char16_t* name, const char16_t* value) {
    ASSERT_EQ(0u, host::regSetString(RegHive::LocalMachine, kLanguagesKey, name, value));
  }
  qeltest::TempDir dir_;
  host::FileRegistry reg_;
};

TEST_F(LanguageListTest, MissingKeyGivesNoList) {
  // The pointer starts out non-null so that the test can tell a list set to null from one left
  // untouched.
  PsLanguageEntry* list = reinterpret_cast<PsLanguageEntry*>(&dir_);
  EXPECT_EQ(0, psListLanguages(&list));
  EXPECT_EQ(nullptr, list);
}

TEST_F(LanguageListTest, ValuesThatAreNoNumbersGiveAnEmptyList) {
  ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, kLanguagesKey));
  setText(u"German", u"German");
  setText(u"Zero", u"0");
  PsLanguageEntry* list = nullptr;
  EXPECT_EQ(0, psListLanguages(&list));
  EXPECT_EQ(nullptr, list);
}

// Names and abbreviations follow from the number, not from the registry value's name: 2052 stored
// under "Chinese" is listed as "Chinese (Simplified, PRC)". Blanks around 1033 are accepted, while
// abc, 9999 and the cut-off 000000010 add nothing to the four entries.
TEST_F(LanguageListTest, KnownLocalesSortedByNameIgnoringCase) {
  ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, kLanguagesKey));
  setText(u"Japanese", u"1041");
  setText(u"Bad", u"abc");
  setText(u"German", u"1031");
  setText(u"Unknown", u"9999");
  setText(u"Chinese", u"2052");
  setText(u"TooLong", u"00000001031");  // only nine characters are read: 000000010
  ASSERT_EQ(0u, host::regSetDword(RegHive::LocalMachine, kLanguagesKey, u"Dword", 1033));
  setText(u"English", u" 1033 ");
  PsLanguageEntry* list = nullptr;
  ASSERT_EQ(4, psListLanguages(&list));
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(u"Chinese (Simplified, PRC)", text(list[0].name));
  EXPECT_EQ(u"CHS", text(list[0].abbrev));
  EXPECT_EQ(u"English (United States)", text(list[1].name));
  EXPECT_EQ(u"ENU", text(list[1].abbrev));
  EXPECT_EQ(u"German (Germany)", text(list[2].name));
  EXPECT_EQ(u"DEU", text(list[2].abbrev));
  EXPECT_EQ(u"Japanese (Japan)", text(list[3].name));
  EXPECT_EQ(u"JPN", text(list[3].abbrev));
  psFreeLanguages(list);
}

// Empty names sort before named ones. By code unit "Beta" would come before "alpha", so the
// comparison of those two depends on ignoring case. Compacting moves the entries of slots 2 and 3
// to slots 0 and 1 and returns 2.
TEST(LanguageEntries, CompareAndCompact) {
  PsLanguageEntry e[4] = {};
  std::u16string names[] = {u"", u"", u"alpha", u"Beta"};
  for (int i = 0; i < 4; ++i) std::copy(names[i].begin(), names[i].end(), e[i].name);
  EXPECT_EQ(0, psCompareLanguages(&e[0], &e[1]));
  EXPECT_LT(psCompareLanguages(&e[0], &e[2]), 0);
  EXPECT_GT(psCompareLanguages(&e[3], &e[1]), 0);
  EXPECT_LT(psCompareLanguages(&e[2], &e[3]), 0);  // case is ignored
  ASSERT_EQ(2u, psCompactLanguages(e, 4));
  EXPECT_EQ(u"alpha", text(e[0].name));
  EXPECT_EQ(u"Beta", text(e[1].name));
  PsLanguageEntry none[2] = {};
  EXPECT_EQ(0u, psCompactLanguages(none, 2));
}

}  // namespace
