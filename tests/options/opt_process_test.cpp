// Processing the options: the prescan and the full pass, command-line
// values against the file, post-processing checks, the language of a file
// and the options manager.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/string/env_vars.h"
#include "common/trace/test_flags.h"
#include "common/util/rc.h"
#include "host/utf.h"
#include "options/opt_file.h"
#include "options/opt_manager.h"
#include "options/opt_process.h"
#include "options/opt_set.h"
#include "options/opt_value.h"
#include "opt_fixture.h"
#include "support/temp_dir.h"

namespace {

// Checks how values from the current directory, the environment, the command line and option files
// combine, and which of them wins. The fixture fixes the current directory to the path returned
// here and holds a process-wide test flag while a test runs, putting both back afterwards. Most
// tests write a small option file with pathOf() and pass its path to the prescan, the full pass or
// both; failures are read from the shared error object err. The last test drives the same
// processing through an options manager with its own block, and its callbacks report through
// file-level counters.
std::u16string workDir() { return u"C:\\Work"; }

class OptProcess : public opttest::OptBlock {
 protected:
  void SetUp() override {
    // The base goes up first and comes down last, so the error object and the hooks exist only
    // while the option block does.
    OptBlock::SetUp();
    err = new_OptErrObj();
    // Makes the derived log names independent of the directory the tests are started in.
    optSetCurrentDirFn(workDir);
    // The flag is shared by the whole process, so its old value is kept for TearDown. While it is
    // set, post-processing leaves out the built-in exclude list, which would otherwise answer
    // RC_NOT_BUILT here.
    savedSkip = TF_SKIPSYSTEMEXCLUDE.set;
    TF_SKIPSYSTEMEXCLUDE.set = 1;
  }
  void TearDown() override {
    TF_SKIPSYSTEMEXCLUDE.set = savedSkip;
    optSetCurrentDirFn(nullptr);
    err->destroy(err);
    OptBlock::TearDown();
  }
  // Returns a zero-filled buffer of the full OPT_PATH_BYTES, not one cut to the length of the
  // name. The temporary path and its ending null have to fit in it, and the caller must keep the
  // vector for as long as the path is in use.
  std::vector<char> pathOf(const std::string& name, const std::string& body) {
    dir.write(name, body);
    std::vector<char> path(OPT_PATH_BYTES, '\0');
    std::strcpy(path.data(), dir.file(name).c_str());
    return path;
  }
  // Plays the part of the command line: the value is recorded with OPT_SRC_APPL, which the tests
  // later tell apart from OPT_SRC_FILE.
  int cmdLine(const char* name, const char* value) {
    return optSetOptionAllSources(opt, value, name, 0, 1, OPT_SRC_APPL);
  }

  qeltest::TempDir dir;
  optErrObj* err = nullptr;
  uint8_t savedSkip = 0;
};

TEST_F(OptProcess, DefaultLogNamesFollowTheCurrentDirectory) {
  optSetDefaultLogNames(opt);
  // The error and schedule log names are lower-cased, the directory keeps
  // its case: on this platform "C:\Work" and "c:\work" are two places.
  EXPECT_EQ(text(OPT_ID_ERRORLOGNAME), "C:\\Work\\qelerror.log");
  EXPECT_EQ(text(OPT_ID_SCHEDLOGNAME), "C:\\Work\\qelsched.log");
  EXPECT_EQ(text(OPT_ID_AUDITLOGNAME), "C:\\Work\\qelaudit.log");
}

TEST_F(OptProcess, LogDirectoryFromTheEnvironmentIsNamedAsTheClientNamesIt) {
  // QEL_LOG holds a Linux path; the log names built on it use the client's
  // delimiter, so it must first become the client's name for that directory
  // (C: is the root here), or "\\qelerror.log" would end up in the name of
  // a file beside it.
  char value[] = "/var/log/qel";
  // The global is pointed at a local array, so it is put back right after the call and before the
  // array goes out of scope.
  char* saved = qsEnvQelLog;
  qsEnvQelLog = value;
  optSetDefaultLogNames(opt);
  qsEnvQelLog = saved;
  EXPECT_EQ(text(OPT_ID_ERRORLOGNAME), "C:\\var\\log\\qel\\qelerror.log");
  EXPECT_EQ(text(OPT_ID_AUDITLOGNAME), "C:\\var\\log\\qel\\qelaudit.log");
}

// Runs both passes over one file. The prescan takes SCHEDLOGNAME, LANGUAGE and CLUSTERNODE and
// leaves TCPPORT alone; the full pass then takes TCPPORT. ERRORLOGNAME and SERVERNAME were fixed
// beforehand, so neither pass may replace them.
TEST_F(OptProcess, PrescanTakesOnlyItsOptionsAndTheFullPassSkipsThem) {
  optSetDefaultLogNames(opt);
  // The command line comes first and raises its set-before-files flags.
  ASSERT_EQ(cmdLine("ERRORLOGNAME", "c:\\cmd\\err.log"), RC_OK);
  optSetErrorLogNameSet(opt);
  ASSERT_EQ(cmdLine("SERVERNAME", "CMDSRV"), RC_OK);
  optSetServerNameFixed(opt);

  // ERRORLOGNAME stands in the file twice, so a later duplicate has to be passed over just as the
  // first one is.
  auto path = pathOf("qel.opt",
                     "ERRORLOGNAME c:\\file\\err.log\n"
                     "TCPPORT 1601\n"
                     "LANGUAGE French\n"
                     "SCHEDLOGNAME c:\\file\\S.LOG\n"
                     "SERVERNAME FILESRV\n"
                     "CLUSTERNODE yes\n"
                     "ERRORLOGNAME c:\\file\\second.log\n");
  ASSERT_EQ(optPrescanOptionsFile(opt, path.data(), err), RC_OK);
  EXPECT_EQ(value<int32_t>(OPT_ID_TCPPORT), 1500);  // left for the full pass
  EXPECT_EQ(text(OPT_ID_ERRORLOGNAME), "c:\\cmd\\err.log");
  EXPECT_EQ(text(OPT_ID_SERVERNAME), "CMDSRV");
  EXPECT_EQ(text(OPT_ID_SCHEDLOGNAME), "c:\\file\\S.LOG");
  // Values taken by the prescan are recorded as OPT_SRC_APPL although they come from the file. The
  // checks after the full pass rely on this: OPT_SRC_FILE would mean the option had been set
  // again.
  EXPECT_EQ(source(OPT_ID_SCHEDLOGNAME), OPT_SRC_APPL);
  EXPECT_EQ(value<int32_t>(OPT_ID_CLUSTERNODE), 1);
  EXPECT_EQ(source(OPT_ID_CLUSTERNODE), OPT_SRC_APPL);
  std::string language = text(OPT_ID_LANGUAGE);
  // The file name is ten characters long, with the code fra that French maps to. The directory in
  // front of it is not compared.
  EXPECT_EQ(language.substr(language.size() - 10), "qscfra.txt");

  // The same file again, now with every option in reach. Only TCPPORT should end with OPT_SRC_FILE
  // as its source.
  ASSERT_EQ(optProcessOptions(opt, OPT_KIND_OPTIONS_FILE, path.data(),
                              OPT_SRC_FILE, err, 1),
            RC_OK);
  EXPECT_EQ(value<int32_t>(OPT_ID_TCPPORT), 1601);
  EXPECT_EQ(source(OPT_ID_TCPPORT), OPT_SRC_FILE);
  EXPECT_EQ(text(OPT_ID_ERRORLOGNAME), "c:\\cmd\\err.log");
  EXPECT_EQ(source(OPT_ID_ERRORLOGNAME), OPT_SRC_APPL);
  EXPECT_EQ(text(OPT_ID_SCHEDLOGNAME), "c:\\file\\S.LOG");
  EXPECT_EQ(text(OPT_ID_SERVERNAME), "CMDSRV");
  EXPECT_EQ(value<int32_t>(OPT_ID_CLUSTERNODE), 1);
  EXPECT_EQ(source(OPT_ID_CLUSTERNODE), OPT_SRC_APPL);  // not set again
}

TEST_F(OptProcess, UnknownNameStopsThePrescanWith400) {
  auto path = pathOf("qel.opt", "TCPPORT 1\n\nNOSUCHOPTION x\n");
  EXPECT_EQ(optPrescanOptionsFile(opt, path.data(), err), RC_OPT_INVALID);
  EXPECT_EQ(err->lineNumber, 3);
  EXPECT_EQ(host::toUtf8(err->optionName), "NOSUCHOPTION");
  // This name is never written to the directory, so the prescan has to answer that the file is
  // missing.
  std::vector<char> none(OPT_PATH_BYTES, '\0');
  std::strcpy(none.data(), dir.file("none.opt").c_str());
  EXPECT_EQ(optPrescanOptionsFile(opt, none.data(), err), RC_OPT_FILE_NOT_FOUND);
}

TEST_F(OptProcess, PrescanNeverKeepsASecretLineInClear) {
  // The error object holds the last line read even after a success, which is why the masking
  // matters here. The shortened name passw is still recognised as a password option.
  auto path = pathOf("qel.opt", "TCPPORT 1\npassw  Secret99\n");
  EXPECT_EQ(optPrescanOptionsFile(opt, path.data(), err), RC_OK);
  EXPECT_EQ(err->lineNumber, 2);
  EXPECT_EQ(host::toUtf8(err->line), "PASSW ********");
  // Masking goes by the option's name, not by the look of the value: the same word behind an
  // unknown name is kept as written.
  auto bad = pathOf("bad.opt", "PASSWORD Secret99\nNOSUCHOPTION Secret99\n");
  EXPECT_EQ(optPrescanOptionsFile(opt, bad.data(), err), RC_OPT_INVALID);
  EXPECT_EQ(host::toUtf8(err->line), "NOSUCHOPTION Secret99");
}

TEST_F(OptProcess, PostProcessingChecksAndDerivedValues) {
  // The options are set on a new block, and the result is expected both as the return value and in
  // err->rc.
  struct Case {
    std::vector<std::pair<const char*, const char*>> sets;
    int rc;
  };
  // A size limit and a retention time exclude each other for either log, each with its own code. A
  // retention of N means none, so that pair passes.
  const Case cases[] = {
      {{{"ERRORLOGMAX", "10"}, {"ERRORLOGRETENTION", "7"}}, RC_OPT_LOG_MAX_AND_RETAIN},
      {{{"SCHEDLOGMAX", "10"}, {"SCHEDLOGRETENTION", "7"}},
       RC_OPT_SCHEDLOG_MAX_AND_RETAIN},
      {{{"ERRORLOGMAX", "10"}, {"ERRORLOGRETENTION", "N"}}, RC_OK},
      // No cluster services on this host: the cluster's recorded rc.
      {{{"CLUSTERNODE", "YES"}}, RC_NOT_BUILT},
  };
  for (const Case& c : cases) {
    init(ctCLBackup);
    // One error object serves all rows, so the code of the row before must not remain in it.
    optErrClear(err);
    for (const auto& [name, value] : c.sets)
      ASSERT_EQ(optSetOptionByName(opt, value, name, 1, 1, OPT_SRC_FILE), RC_OK)
          << name;
    EXPECT_EQ(optAddAutoExcludes(opt, err), c.rc) << c.sets[0].first;
    EXPECT_EQ(err->rc, c.rc);
  }

  init(ctCLBackup);
  // Only the error log gets a name. The other two logs then take its directory, c:\logs, and keep
  // their own default file names.
  ASSERT_EQ(optSetOptionByName(opt, "c:\\logs\\e.log", "ERRORLOGNAME", 1, 1, 1), 0);
  ASSERT_EQ(optAddAutoExcludes(opt, err), RC_OK);
  EXPECT_EQ(text(OPT_ID_SCHEDLOGNAME), "c:\\logs\\qelsched.log");
  EXPECT_EQ(text(OPT_ID_AUDITLOGNAME), "c:\\logs\\qelaudit.log");
  EXPECT_EQ(value<uint32_t>(OPT_ID_DISKBUFFSIZE), 32u);
  EXPECT_EQ(value<int32_t>(OPT_ID_LARGECOMMBUFFERS), 0);

  init(ctCLBackup);
  // With the disk buffer at 32, as checked above, large communication buffers stay off. At 64
  // post-processing turns on both large-buffer options.
  ASSERT_EQ(optSetOptionByName(opt, "64", "DISKBUFFSIZE", 1, 1, 1), 0);
  ASSERT_EQ(optAddAutoExcludes(opt, err), RC_OK);
  EXPECT_EQ(value<int32_t>(OPT_ID_LARGECOMMBUFFERS), 1);
  EXPECT_EQ(value<int32_t>(OPT_ID_USELARGEBUFFERS), 1);

  // The built-in exclude list comes from the file layer; while it has not
  // registered, the list answers not built.
  TF_SKIPSYSTEMEXCLUDE.set = 0;
  init(ctCLBackup);
  EXPECT_EQ(optAddAutoExcludes(opt, err), RC_NOT_BUILT);
}

TEST_F(OptProcess, LanguageNamesAndTheLanguageOfAFile) {
  // Room for a three-letter code and its ending null.
  char code[4] = {};
  EXPECT_EQ(optMapLanguageName("French", code, 0), RC_OK);
  EXPECT_STREQ(code, "fra");
  EXPECT_EQ(optMapLanguageName("DEU", code, 0), RC_OK);
  EXPECT_STREQ(code, "deu");
  // The last argument decides about unknown names: 0 refuses them, 1 answers RC_OK with enu. A
  // null name is refused even with 1.
  EXPECT_EQ(optMapLanguageName("klingon", code, 0), RC_OPT_INVALID);
  EXPECT_EQ(optMapLanguageName("klingon", code, 1), RC_OK);
  EXPECT_STREQ(code, "enu");
  EXPECT_EQ(optMapLanguageName(nullptr, code, 1), RC_INVALID_PARM);

  char out[OPT_LANGUAGE_CODE_CHARS] = {};
  // The comment line is skipped, the short form LANG is accepted, and 1 means that a language was
  // found.
  auto p1 = pathOf("a.opt", "* c\nLANG german\nTCPPORT 1\n");
  EXPECT_EQ(optGetLanguageFromFile(out, p1.data()), 1);
  EXPECT_STREQ(out, "deu");
  // An unknown long name gives 0, but a three-letter word such as xyz is taken as a code without
  // being known. A missing file also gives 0.
  auto p2 = pathOf("b.opt", "LANGUAGE klingon\n");
  EXPECT_EQ(optGetLanguageFromFile(out, p2.data()), 0);
  auto p3 = pathOf("c.opt", "LANGUAGE xyz\n");
  EXPECT_EQ(optGetLanguageFromFile(out, p3.data()), 1);
  EXPECT_STREQ(out, "xyz");
  EXPECT_EQ(optGetLanguageFromFile(out, dir.file("none.opt").c_str()), 0);

  // The buffer is both input and output: the name of six letters is replaced by a code of three.
  char v[OPT_LANGUAGE_CODE_CHARS] = "french";
  EXPECT_EQ(optDefaultLanguage(v, 1), RC_OK);
  EXPECT_EQ(std::strlen(v), 3u);
}

TEST_F(OptProcess, MissingUserFileIsAcceptedOnlyWithoutANameGiven) {
  // The caller names this file, so its absence is an error.
  std::vector<char> given(OPT_PATH_BYTES, '\0');
  std::strcpy(given.data(), dir.file("user.opt").c_str());
  EXPECT_EQ(optProcessOptions(opt, OPT_KIND_USER_FILE, given.data(), 1, err, 1),
            RC_OPT_FILE_NOT_FOUND);
  // The current source is already switched when the missing file is noticed, so it stays on the
  // user file after the failure.
  EXPECT_EQ(opt->currentSource, OPT_CUR_USER_FILE);
  // An unknown kind and a null error object are both turned down as bad parameters.
  EXPECT_EQ(optProcessOptions(opt, 7, given.data(), 1, err, 1), RC_INVALID_PARM);
  EXPECT_EQ(optProcessOptions(opt, 0, given.data(), 1, nullptr, 1),
            RC_INVALID_PARM);
}

// The manager takes plain functions as callbacks, which cannot carry state of their own, so they
// count here. The values outlast a test, so the counters are zeroed at its start.
int gErrors = 0;
int gErrorRc = 0;
int gAfter = 0;
void onError(optErrObj* e) {
  ++gErrors;
  gErrorRc = e->rc;
}
void onAfter(optStruct*) { ++gAfter; }

TEST_F(OptProcess, ManagerProcessesKindsAndReportsFailures) {
  gErrors = gAfter = 0;
  // onAfter is to run once after a successful optMgrProcessAndNotify, onError when processing an
  // option file fails.
  optMgr* mgr = optMgrCreate(ctCLBackup, onAfter, onError);
  ASSERT_NE(mgr, nullptr);
  // The manager's block is also the global one, which is why the global pointer is cleared at the
  // end before the block is freed.
  optStruct* block = optMgrGetOptions(mgr);
  EXPECT_EQ(optGetGlobalOptions(), block);

  auto good = pathOf("good.opt", "TCPPORT 1602\n");
  optMgrSetOptionsFile(mgr, host::toUtf16(good.data()).c_str());
  EXPECT_EQ(optMgrProcessAndNotify(mgr, block, 1), RC_OK);
  EXPECT_EQ(block->v.tcpport, 1602);
  EXPECT_EQ(gAfter, 1);
  EXPECT_EQ(gErrors, 0);

  auto bad = pathOf("bad.opt", "TCPPORT 1500x\n");
  optMgrSetOptionsFile(mgr, host::toUtf16(bad.data()).c_str());
  EXPECT_EQ(optMgrProcess(mgr, block, OPT_KIND_OPTIONS_FILE, 1), RC_OPT_INVALID);
  EXPECT_EQ(gErrors, 1);
  EXPECT_EQ(gErrorRc, RC_OPT_INVALID);

  optMgrSetOptionsFile(mgr, host::toUtf16(dir.file("none.opt")).c_str());
  EXPECT_EQ(optMgrProcess(mgr, block, OPT_KIND_OPTIONS_FILE, 1),
            RC_OPT_FILE_NOT_FOUND);
  EXPECT_EQ(gErrors, 1);  // 406 is not reported

  // Kind 2 looks qel.sys up in the options directory and records its path.
  dir.write("qel.sys", "SERVERNAME QELSERV\n TCPPORT 1603\n");
  // Points the block at the temporary directory, so the lookup of qel.sys finds the file just
  // written.
  optStoreFixed(block->optionsDir, OPT_PATH_CHARS, host::toUtf16(dir.path()).c_str());
  EXPECT_EQ(optMgrProcess(mgr, block, OPT_KIND_SYSTEM_FILE, 1), RC_OK);
  EXPECT_EQ(block->v.tcpport, 1603);
  ASSERT_NE(mgr->sysOptionsFile, nullptr);
  EXPECT_EQ(host::toUtf8(mgr->sysOptionsFile), dir.path() + "\\qel.sys");
  // The system file's path has its own field, so the name set earlier for the options file is
  // still there.
  EXPECT_EQ(host::toUtf8(mgr->optionsFile), dir.file("none.opt"));

  // The order matters: the global pointer goes first so that it never refers to a freed block,
  // then the block, then the manager.
  optSetGlobalOptions(nullptr);
  optMgrFreeOptions(block);
  optMgrFree(mgr);
}

}  // namespace
