/*
 * Checks where a requestor keeps its documents, how it reads and writes them, and what it undoes
 * when it is destroyed. A staging directory comes first, from names, an import path or a restored
 * location; the backup date adds a stamp directory below it, and the document, import and volume
 * map files are placed from there. Tests compare exact bytes on the fake drives as well as the
 * requestor's answers. Destroying the requestor is itself a step under test, because that is when
 * a temporary directory is removed and pending renames are put back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "fileio/names/fs_names.h"
#include "host/registry.h"
#include "host/system_facts.h"
#include "host/win_error.h"
#include "requestor_fixture.h"
#include "support/faulty_file_system.h"
#include "support/manual_clock.h"
#include "vss/requestor/vss_requestor.h"
#include "vss/requestor/vss_staging_checks.h"
#include "vss/requestor/vss_text_files.h"

namespace {

using qeltest::FakeVss;

constexpr char16_t kSessionManager[] = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
// Windows keeps the renames to be carried out at the next start in this value, as pairs of source
// and target. An empty target means that the source is deleted.
constexpr char16_t kPending[] = u"PendingFileRenameOperations";

// Takes integers so that zeros and bytes above 0x7F can be listed. They are appended one at a
// time, so a zero doesn't end the string.
std::string bytesOf(const std::initializer_list<int>& list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

class VssStagingTest : public qeltest::RequestorTest {
 protected:
  // A requestor whose staging directory is C:\qelm.sys\vss_staging\NODE\SRV.
  VssRequestor& named() {
    req().resetStagingDir(u"NODE", u"SRV", nullptr, nullptr);
    return req();
  }
};

// The document's bytes: each character little-endian, then one 16-bit
// zero; no byte-order mark. "<a>é€</a>" with é U+00E9 and € U+20AC.
TEST_F(VssStagingTest, ASavedDocumentIsItsCharactersLittleEndianAndOneZero) {
  const std::u16string text = u"<a>\u00e9\u20ac</a>";
  // Saving and loading a document answer 1 for success and 0 for failure, the reverse of the
  // methods here that return an RC code.
  ASSERT_EQ(1, named().SaveXmlDocument(u"C:\\doc.xml", text));
  const std::string expected = bytesOf({'<', 0, 'a', 0, '>', 0, 0xE9, 0x00, 0xAC, 0x20, '<', 0,
                                        '/', 0, 'a', 0, '>', 0, 0, 0});
  EXPECT_EQ(expected, c_.read("doc.xml"));
  std::u16string back;
  ASSERT_EQ(1, req().LoadXmlDocument(u"C:\\doc.xml", &back));
  // The loaded text keeps the terminating zero as a character: nine characters are saved, 20 bytes
  // lie on disk and ten characters come back.
  EXPECT_EQ(text + u'\0', back);
  // Saving again replaces the file.
  ASSERT_EQ(1, req().SaveXmlDocument(u"C:\\doc.xml", u"b"));
  EXPECT_EQ(bytesOf({'b', 0, 0, 0}), c_.read("doc.xml"));
}

TEST_F(VssStagingTest, EmptyOddAndMissingFilesAreNotLoaded) {
  struct Case {
    const char* what;
    const char* file;  // null: none
    std::string bytes;
    const char* report;  // null: no report
  };
  // Three bytes are no whole number of 16-bit characters, hence the length report. An empty file
  // fails as well, but without a report from LoadXmlDocument.
  const Case cases[] = {
      {"empty", "empty.xml", "", nullptr},
      {"odd", "odd.xml", bytesOf({'<', 0, '>'}), "Invalid file length '3' for file 'C:\\odd.xml'"},
      {"missing", nullptr, "", "CreateFile() failed for file 'C:\\missing.xml' return code '2'"},
  };
  for (const Case& c : cases) {
    if (c.file != nullptr) c_.write(c.file, c.bytes);
    const std::u16string path = host::toUtf16(std::string("C:\\") + (c.file ? c.file : "missing.xml"));
    std::u16string text = u"untouched";
    // The trace grows through the whole test, so only the part added by this load is searched.
    const std::string before = traced();
    EXPECT_EQ(0, named().LoadXmlDocument(path.c_str(), &text)) << c.what;
    const std::string after = traced().substr(before.size());
    if (c.report != nullptr) {
      EXPECT_NE(std::string::npos, after.find(c.report)) << c.what << "\n" << after;
    } else {
      EXPECT_EQ(std::string::npos, after.find("VssRequestor::LoadXmlDocument:")) << c.what;
    }
  }
}

// A document another process holds open: loading tries 60 times in all, 0.5
// s apart; saving gives up at the 32nd sharing violation. The clock is the
// test's.
TEST_F(VssStagingTest, AFileHeldElsewhereIsTriedAgainHalfASecondApart) {
  c_.write("held.xml", bytesOf({'x', 0, 0, 0}));
  // Counts the waits without really sleeping; the first load alone would otherwise take 29.5
  // seconds.
  qeltest::ManualClock clock;
  std::u16string text;
  named();  // its exclude cache is open before the faults come
  {
    qeltest::FaultyFileSystem fs;
    // Fails the first open and all that follow, so the load has to use up its tries.
    fs.failFrom(qeltest::FsOp::kOpen, 1, host::kErrSharingViolation, "held.xml");
    EXPECT_EQ(0, req().LoadXmlDocument(u"C:\\held.xml", &text));
  }
  // Sixty tries have 59 waits between them, since none follows the last one. That is why the trace
  // ends at try 59.
  EXPECT_EQ(59u, clock.sleeps());
  EXPECT_EQ(59u * 500'000, clock.sleptMicros());
  std::string t = traced();
  EXPECT_NE(std::string::npos, t.find("ERROR_SHARING_VIOLATION for try 59\n"));
  EXPECT_EQ(std::string::npos, t.find("for try 60\n"));
  EXPECT_NE(std::string::npos, t.find("CreateFile() failed for file 'C:\\held.xml' return code '32'"));
  {
    qeltest::FaultyFileSystem fs;
    // Opens 1 to 3 fail and the fourth succeeds, which adds three waits: 59 + 3 = 62.
    for (uint32_t n = 1; n <= 3; ++n) fs.failCall(qeltest::FsOp::kOpen, n, host::kErrSharingViolation, "held.xml");
    EXPECT_EQ(1, req().LoadXmlDocument(u"C:\\held.xml", &text));
  }
  EXPECT_EQ(62u, clock.sleeps());
  EXPECT_EQ(u"x", text.substr(0, 1));
  {
    qeltest::FaultyFileSystem fs;
    fs.failFrom(qeltest::FsOp::kOpen, 1, host::kErrSharingViolation, "held.xml");
    EXPECT_EQ(0, req().SaveXmlDocument(u"C:\\held.xml", u"y"));
  }
  // Saving waits after each of the first 31 violations and gives up at the 32nd, so the clock
  // stands at 62 + 31 = 93.
  EXPECT_EQ(62u + 31u, clock.sleeps());
  t = traced();
  EXPECT_NE(std::string::npos, t.find("Retry #31 in 0.5 seconds"));
  EXPECT_EQ(std::string::npos, t.find("Retry #32 "));
  EXPECT_EQ(bytesOf({'x', 0, 0, 0}), c_.read("held.xml"));  // untouched
  // A failed write is reported, not taken for a saved document.
  {
    qeltest::FaultyFileSystem fs;
    // The open succeeds this time and the write fails, which must not be tried again as a sharing
    // violation is, but reported with its code.
    fs.failCall(qeltest::FsOp::kWrite, 1, host::kErrDiskFull, "held.xml");
    EXPECT_EQ(0, req().SaveXmlDocument(u"C:\\held.xml", u"y"));
  }
  EXPECT_NE(std::string::npos, traced().find("WriteFile() failed for file 'C:\\held.xml' return code '112'"));
}

TEST_F(VssStagingTest, TheBackupDocumentIsSavedInTheStampDirectoryAndRestores) {
  ASSERT_EQ(0, req().initializeForBackup(38, 2, u"NODE", u"SRV", nullptr, nullptr, 0));
  ASSERT_EQ(0, req().saveBackupDocument());
  const std::u16string doc = req().szXmlFile;
  // The staging directory with its closing backslash is 33 characters long and the stamp 14, so
  // the file name part starts at 47.
  ASSERT_EQ(u"C:\\qelm.sys\\vss_staging\\NODE\\SRV\\", doc.substr(0, 33));
  EXPECT_EQ(u"\\QLN_Backup.xml", doc.substr(47));
  std::u16string text;
  ASSERT_EQ(1, req().LoadXmlDocument(doc.c_str(), &text));
  EXPECT_EQ(u'\0', text.back());
  // The restore of that backup reads it back.
  const std::u16string stamp = doc.substr(33, 14);
  // A new requestor takes the stamp alone and must find the document from it, as a later restore
  // would.
  req_ = std::make_unique<VssRequestor>();
  req().resetStagingDir(u"NODE", u"SRV", nullptr, nullptr);
  EXPECT_EQ(0, req().initializeForRestore(stamp.c_str(), 0, 0));
  // Without a date the documents lie in the staging directory itself.
  req_ = std::make_unique<VssRequestor>();
  qsChar dir[8192], name[8192];
  // This requestor has no backup date, so no stamp is appended to the staging directory.
  ASSERT_EQ(0, named().getBackupDocumentDir(dir, name));
  EXPECT_EQ(u"C:\\qelm.sys\\vss_staging\\NODE\\SRV", std::u16string(dir));
  // The document of a writer is named after the writer, with .xml added.
  ASSERT_EQ(0, req().getDocumentLocation(u"System Writer", dir, name));
  EXPECT_EQ(u"System Writer.xml", std::u16string(name));
  EXPECT_EQ(RC_INVALID_PARM, req().getDocumentLocation(u"x", nullptr, name));
}

TEST_F(VssStagingTest, AWritersDocumentIsSavedByItsNameAndInstance) {
  ASSERT_EQ(0, req().initializeForBackup(38, 2, u"NODE", u"SRV", nullptr, nullptr, 0));
  std::u16string path;
  // Refused while no metadata has been gathered. The steps that follow, gathering, waiting and
  // storing the writer count in the requestor, are the caller's to do first.
  EXPECT_EQ(RC_INVALID_PARM, req().SaveWriterXML(u"Registry Writer", FakeVss::id(0x1002), &path));
  host::IVssAsync* async = nullptr;
  ASSERT_EQ(host::kS_OK, req().backupComponentsP->GatherWriterMetadata(&async));
  ASSERT_EQ(0, req().QueryStatus(async, "SaveWriterXML"));
  ASSERT_EQ(host::kS_OK, req().backupComponentsP->GetWriterMetadataCount(&req().writerCount));
  ASSERT_EQ(2u, req().writerCount);

  ASSERT_EQ(0, req().SaveWriterXML(u"Registry Writer", FakeVss::id(0x1002), &path));
  qsChar dir[8192], name[8192];
  ASSERT_EQ(0, req().getBackupDocumentDir(dir, name));
  EXPECT_EQ(std::u16string(dir) + u"\\Registry Writer.xml", path);
  std::u16string text;
  ASSERT_EQ(1, req().LoadXmlDocument(path.c_str(), &text));
  // The file must hold the writer's own document unchanged, followed only by the terminating zero.
  const std::string doc = host::vssdoc::writeWriter(FakeVss::writer(u"Registry Writer", 2));
  EXPECT_EQ(host::toUtf16(doc) + u'\0', text);
  // The name and the instance must both match; the identity's failure is
  // the metadata's.
  EXPECT_EQ(RC_FILE_NOT_FOUND, req().SaveWriterXML(u"Registry Writer", FakeVss::id(0x1001), &path));
  // Writer names are compared with regard to case.
  EXPECT_EQ(RC_FILE_NOT_FOUND, req().SaveWriterXML(u"registry writer", FakeVss::id(0x1002), &path));
  // A failing identity call must give a metadata error, so that a caller can tell it from a writer
  // that is simply not there.
  svc().failCall("GetIdentity", 0, host::kVSS_E_WRITER_INFRASTRUCTURE);
  EXPECT_EQ(RC_VSS_WRITER_METADATA, req().SaveWriterXML(u"Registry Writer", FakeVss::id(0x1002), &path));
  EXPECT_NE(std::string::npos, traced().find("GetIdentity() returned VSS_E_WRITER_INFRASTRUCTURE"));
}

TEST_F(VssStagingTest, TimeStampsHaveFourteenDigits) {
  struct Case {
    const char16_t* text;
    int rc;
  };
  // Besides the good stamp there is one digit too few, one too many, a letter in the last place
  // and no text at all.
  const Case cases[] = {
      {u"20090102030405", 0}, {u"2009010203040", RC_INVALID_PARM}, {u"200901020304056", RC_INVALID_PARM},
      {u"2009010203040x", RC_INVALID_PARM}, {u"", RC_INVALID_PARM},
  };
  for (const Case& c : cases) {
    req_ = std::make_unique<VssRequestor>();
    EXPECT_EQ(c.rc, req().SetTimestampFromString(c.text)) << host::toUtf8(c.text);
    // A new requestor has year 0, and a refused string must leave it so.
    EXPECT_EQ(c.rc == 0 ? 2009 : 0, qsDateYear(&req().backupDate)) << host::toUtf8(c.text);
  }
  EXPECT_EQ(RC_INVALID_PARM, req().SetTimestampFromString(nullptr));
  EXPECT_NE(std::string::npos, traced().find("Invalid timestamp string '2009010203040'"));
}

// An import document in a stamp directory whose parent's volume exists:
// S is that parent, the stamp the backup's date.
TEST_F(VssStagingTest, AnImportDocumentNamesTheStagingDirectoryAndTheDate) {
  // Only the directory is made, not the document: the import goes by the path's form and needs no
  // file yet.
  std::filesystem::create_directories(onD("imp/20090102030405"));
  ASSERT_EQ(0, req().SetStagingDirImport(u"D:\\imp\\20090102030405\\QLN_Backup.xml"));
  EXPECT_EQ(u"D:\\imp", std::u16string(req().GetStagingDir()));
  EXPECT_EQ(2009, qsDateYear(&req().backupDate));
  EXPECT_EQ(1, req().backupDate.mon);
  EXPECT_EQ(2, req().backupDate.day);
  EXPECT_EQ(3, req().backupDate.hour);
  EXPECT_EQ(4, req().backupDate.min);
  EXPECT_EQ(5, req().backupDate.sec);
  qsChar path[8192];
  // Puts the path together again from the staging directory, the date and the fixed document name,
  // and so shows that the import split it without loss.
  ASSERT_EQ(0, req().getRestoreDocumentPath(path));
  EXPECT_EQ(u"D:\\imp\\20090102030405\\QLN_Backup.xml", std::u16string(path));
  // In turn: another file name, no directory at all, nothing but a root before the name, and a
  // stamp directory without a parent.
  for (const char16_t* bad : {u"D:\\imp\\20090102030405\\other.xml", u"QLN_Backup.xml",
                              u"\\QLN_Backup.xml", u"20090102030405\\QLN_Backup.xml"}) {
    req_ = std::make_unique<VssRequestor>();
    EXPECT_EQ(RC_INVALID_PARM, req().SetStagingDirImport(bad)) << host::toUtf8(bad);
  }
  EXPECT_EQ(RC_INVALID_PARM, req().SetStagingDirImport(nullptr));
}

// Staging roots from the server: a drive path or this computer's
// administrative share, nothing that climbs, no other host.
TEST_F(VssStagingTest, RestoredStagingRootsAreCheckedAndConfined) {
  const std::u16string me = host::computerName();
  struct Case {
    std::u16string location;
    int rc;
  };
  // The host may be this computer's name or localhost, and the drive share may be in either case.
  // Climbing is refused with forward slashes as well as backslashes. The row with the embedded
  // zero is built with its length of 11, because a plain literal would end at the zero and look
  // like a good path.
  const Case cases[] = {
      {u"C:\\stage\\NODE", 0},
      {u"\\\\" + me + u"\\c$\\stage", 0},
      {u"\\\\localhost\\C$\\stage", 0},
      {u"..\\x", RC_INVALID_PARM},
      {u"C:\\stage\\..\\..\\etc", RC_INVALID_PARM},
      {u"C:\\stage/../x", RC_INVALID_PARM},
      {u"\\\\otherhost\\c$\\stage", RC_INVALID_PARM},
      {u"\\\\" + me + u"\\share\\stage", RC_INVALID_PARM},
      {u"stage\\NODE", RC_INVALID_PARM},
      {u"\\stage\\NODE", RC_INVALID_PARM},
      {u"C:stage", RC_INVALID_PARM},
      {u"\\\\?\\C:\\stage", RC_INVALID_PARM},
      {std::u16string(u"C:\\stage\0\\x", 11), RC_INVALID_PARM},
      {u"", RC_INVALID_PARM},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.rc, vssCheckRestoredLocation(c.location)) << host::toUtf8(c.location);
  }
  // The fourth argument goes through the same check. Without it, a null server name is refused
  // even when a node name is given.
  EXPECT_EQ(RC_INVALID_PARM, req().resetStagingDir(nullptr, nullptr, nullptr, u"\\\\otherhost\\c$\\x"));
  EXPECT_EQ(RC_INVALID_PARM, req().resetStagingDir(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(RC_INVALID_PARM, req().resetStagingDir(u"NODE", nullptr, nullptr, nullptr));
}

// A location whose volume is missing is staged below the temporary
// directory ("\~qelm.sys", owner-only), which goes with the requestor; the
// administrative share loses its host and share.
TEST_F(VssStagingTest, AnUnreachableLocationIsStagedInAPrivateTemporaryDirectory) {
  const std::u16string me = host::computerName();
  // E: has no volume here. From \\host\e$\stage\N the host and share are dropped, and \stage\N is
  // put below the temporary directory on the system drive.
  ASSERT_EQ(0, req().resetStagingDir(nullptr, nullptr, nullptr, (u"\\\\" + me + u"\\e$\\stage\\N").c_str()));
  EXPECT_EQ(u"C:\\~qelm.sys\\stage\\N", std::u16string(req().GetStagingDir()));
  EXPECT_EQ(u"C:\\~qelm.sys", req().tempStagingDir);
  struct stat st;
  // lstat reads the entry itself, so a link in its place would not pass with the mode of its
  // target.
  ASSERT_EQ(0, ::lstat(onC("~qelm.sys").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  // What a restore puts there goes with it; a link inside is removed as
  // the link.
  std::filesystem::create_directories(onC("~qelm.sys/stage/N"));
  d_.write("keep/precious", "x");
  // The link leads to a file on the other drive. A removal that followed links would delete that
  // file, and the check after the reset would find it gone.
  std::filesystem::create_directory_symlink(onD("keep"), onC("~qelm.sys/stage/N/link"));
  req_.reset();
  EXPECT_FALSE(std::filesystem::exists(onC("~qelm.sys")));
  EXPECT_EQ("x", d_.read("keep/precious"));

  // A drive path gets its "\" in front.
  ASSERT_EQ(0, req().resetStagingDir(nullptr, nullptr, nullptr, u"E:\\stage"));
  // Unlike the share, the drive path keeps its drive: E: becomes a directory name below the
  // temporary directory.
  EXPECT_EQ(u"C:\\~qelm.sys\\E:\\stage", std::u16string(req().GetStagingDir()));
}

TEST_F(VssStagingTest, ATemporaryDirectoryThatIsALinkOrAnotherUsersIsRefused) {
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a link", [this] { std::filesystem::create_directory_symlink(d_.path(), onC("~qelm.sys")); }},
      {"a file", [this] { c_.write("~qelm.sys", "x"); }},
      {"another user's", [this] {
         std::filesystem::create_directory(onC("~qelm.sys"));
         // Giving a directory to another user needs root rights on Linux, so the test has to run
         // with them. A failed assertion here leaves only the lambda, not the test.
         ASSERT_EQ(0, ::chown(onC("~qelm.sys").c_str(), 12345, 12345));
       }},
  };
  // Lies in the directory that the first row links to, so it shows whether anything was removed
  // through the link.
  d_.write("precious", "x");
  for (const Case& c : cases) {
    // Each row plants its own entry under the same name, so the one before has to go first.
    std::filesystem::remove_all(onC("~qelm.sys"));
    c.plant();
    req_ = std::make_unique<VssRequestor>();
    EXPECT_EQ(RC_INVALID_PARM, req().resetStagingDir(nullptr, nullptr, nullptr, u"E:\\stage")) << c.what;
    // The name must stay empty after a refusal, for the directory it names is removed with the
    // requestor, and this one isn't the requestor's to remove.
    EXPECT_EQ(u"", req().tempStagingDir) << c.what;
    req_.reset();
    EXPECT_EQ("x", d_.read("precious")) << c.what;
  }
  std::filesystem::remove_all(onC("~qelm.sys"));
  // An own directory open to others is narrowed.
  std::filesystem::create_directory(onC("~qelm.sys"));
  // The directory starts with 0777. It belongs to the test's own user, so it is accepted, but must
  // end up as 0700.
  ASSERT_EQ(0, ::chmod(onC("~qelm.sys").c_str(), 0777));
  req_ = std::make_unique<VssRequestor>();
  EXPECT_EQ(0, req().resetStagingDir(nullptr, nullptr, nullptr, u"E:\\stage"));
  struct stat st;
  ASSERT_EQ(0, ::lstat(onC("~qelm.sys").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  // A reachable staging root that is a link is refused too.
  std::filesystem::create_directory_symlink(d_.path(), onC("linked"));
  // C: is reachable, so no temporary directory is involved; the link is refused on the ordinary
  // path too.
  EXPECT_EQ(RC_INVALID_PARM, req().resetStagingDir(nullptr, nullptr, nullptr, u"C:\\linked"));
}

TEST_F(VssStagingTest, ImportLinesAnswerTheLongestPrefix) {
  const std::vector<std::u16string> lines = {
      u"C:\\=\\\\?\\Volume{c}\\\n",
      u"C:\\mnt\\data=\\\\?\\Volume{m}\\\n",
      u"D:\\=\\\\?\\Volume{d}\\\n",
      u"no sign here\n",
      u"=\\\\?\\Volume{empty}\\\n",
      u"E:\\=\\\\?\\Volume{e}\\",  // the last line, without its line feed
  };
  struct Case {
    const char16_t* path;
    const char16_t* drive;  // null: none found
    const char16_t* volume;
  };
  const Case cases[] = {
      {u"C:\\mnt\\data\\x", u"C:\\mnt\\data", u"\\\\?\\Volume{m}\\"},
      {u"c:\\MNT\\DATA\\x", u"C:\\mnt\\data", u"\\\\?\\Volume{m}\\"},
      {u"C:\\mnt\\dat", u"C:\\", u"\\\\?\\Volume{c}\\"},
      {u"C:\\other", u"C:\\", u"\\\\?\\Volume{c}\\"},
      {u"D:\\", u"D:\\", u"\\\\?\\Volume{d}\\"},
      {u"E:\\x", u"E:\\", u"\\\\?\\Volume{e}\\"},
      {u"F:\\x", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    std::u16string drive, volume;
    EXPECT_EQ(c.drive != nullptr, vssLookUpImportLines(lines, c.path, &drive, &volume))
        << host::toUtf8(c.path);
    EXPECT_EQ(c.drive ? c.drive : u"", drive) << host::toUtf8(c.path);
    EXPECT_EQ(c.volume ? c.volume : u"", volume) << host::toUtf8(c.path);
  }
  // Through the file of the staging directory (no date: no stamp directory).
  std::filesystem::create_directories(onC("qelm.sys/vss_staging/NODE/SRV"));
  // Each call adds a line at the end of the file, so the second must not replace the first.
  ASSERT_EQ(0, named().WriteToImportFile(u"C:\\", u"\\\\?\\Volume{c}\\"));
  ASSERT_EQ(0, req().WriteToImportFile(u"C:\\mnt\\data", u"\\\\?\\Volume{m}\\"));
  EXPECT_EQ("C:\\=\\\\?\\Volume{c}\\\nC:\\mnt\\data=\\\\?\\Volume{m}\\\n",
            c_.read("qelm.sys/vss_staging/NODE/SRV/VssImport"));
  std::u16string drive, volume;
  ASSERT_EQ(0, req().ReadFromImportFile(u"C:\\mnt\\data\\f", &drive, &volume));
  EXPECT_EQ(u"\\\\?\\Volume{m}\\", volume);
  EXPECT_EQ(RC_INVALID_PARM, req().ReadFromImportFile(u"G:\\f", &drive, &volume));
  // The output still held the drive of the lookup before; a failed lookup empties it.
  EXPECT_EQ(u"", drive);
  EXPECT_EQ(RC_INVALID_PARM, req().ReadFromImportFile(u"G:\\f", nullptr, &volume));
  // A line beyond the readers' limit is passed over whole.
  c_.write("qelm.sys/vss_staging/NODE/SRV/VssImport",
           "G:\\=" + std::string(9000, 'v') + "\nH:\\=\\\\?\\Volume{h}\\\n");
  // The reader has to skip to the end of the long line. If it stopped at its limit, the rest of
  // that line would be taken for a new one. H: on the next line must be found, while G: on the
  // long line must not.
  ASSERT_EQ(0, req().ReadFromImportFile(u"H:\\f", &drive, &volume));
  EXPECT_EQ(RC_INVALID_PARM, req().ReadFromImportFile(u"G:\\f", &drive, &volume));
  std::filesystem::remove(onC("qelm.sys/vss_staging/NODE/SRV/VssImport"));
  // A missing file has its own code, distinct from a file that has no line for the path.
  EXPECT_EQ(RC_FILE_OPEN_FAILED, req().ReadFromImportFile(u"C:\\f", &drive, &volume));
}

TEST_F(VssStagingTest, VolumeMapLines) {
  const char16_t* guid = u"Volume{6a1f0e52-1b2c-4d3e-8f90-a1b2c3d4e5f6}";
  std::u16string drive, line;
  // The drive is taken from the brackets in the caption, and the bare volume name is wrapped as
  // \\?\...\. A line made from a component ends in 0, one made from a volume in 1.
  ASSERT_TRUE(vssVolMapComponentLine(u"Local Disk (C:)", guid, &drive, &line));
  EXPECT_EQ(u"C:", drive);
  EXPECT_EQ(u"C:|\\\\?\\Volume{6a1f0e52-1b2c-4d3e-8f90-a1b2c3d4e5f6}\\|0\n", line);
  EXPECT_FALSE(vssVolMapComponentLine(u"Local Disk", guid, &drive, &line));
  EXPECT_FALSE(vssVolMapComponentLine(u"Local Disk (C", guid, &drive, &line));
  EXPECT_EQ(u"C:\\mnt|\\\\?\\Volume{1}\\|1\n", vssVolMapVolumeLine(u"C:\\mnt", u"\\\\?\\Volume{1}\\"));

  struct Case {
    const char16_t* line;
    bool ok;
    const char16_t* drive;
    bool component;
  };
  const Case cases[] = {
      {u"C:|\\\\?\\Volume{x}\\|0\n", true, u"C:", true},
      {u"C:\\mnt|\\\\?\\Volume{1}\\|1", true, u"C:\\mnt", false},
      {u"C:|Volume{x}|0\n", false, nullptr, false},
      {u"C:|\\\\?\\Volume{x}\\|2\n", false, nullptr, false},
      {u"|\\\\?\\Volume{x}\\|1\n", false, nullptr, false},
      {u"C:|\\\\?\\Volume{x}\\\n", false, nullptr, false},
      {u"C:|a|1|x\n", false, nullptr, false},
      {u"C:||1\n", false, nullptr, false},
      {u"", false, nullptr, false},
  };
  for (const Case& c : cases) {
    vssVolMapEntry e;
    EXPECT_EQ(c.ok, vssParseVolMapLine(c.line, &e)) << host::toUtf8(c.line);
    if (c.ok) {
      EXPECT_EQ(std::u16string(c.drive), e.drive);
      EXPECT_EQ(c.component, e.fromComponent);
    }
  }

  // The requestor's file: a component that is no volume is skipped, a
  // volume already listed by its UNC drive name too.
  std::filesystem::create_directories(onC("qelm.sys/vss_staging/NODE/SRV"));
  // Answers 0 but writes nothing, because the component isn't the one for volumes. The file
  // compared below starts with the line of the next call.
  ASSERT_EQ(0, named().WriteToVolMapFile(u"System Files", u"x (C:)", guid, nullptr, nullptr, nullptr));
  ASSERT_EQ(0, req().WriteToVolMapFile(u"VOLUMES", u"Local Disk (C:)", guid, nullptr, nullptr, nullptr));
  ASSERT_EQ(0, req().WriteToVolMapFile(nullptr, nullptr, nullptr, nullptr, u"C:\\mnt", u"\\\\?\\Volume{1}\\"));
  // The component's name is matched without regard to case, so this call gets as far as the
  // caption and fails there for want of a drive. The file stays as it was.
  EXPECT_EQ(RC_INVALID_FORMAT, req().WriteToVolMapFile(u"volumes", u"Local Disk", guid, nullptr, nullptr, nullptr));
  EXPECT_EQ("C:|\\\\?\\Volume{6a1f0e52-1b2c-4d3e-8f90-a1b2c3d4e5f6}\\|0\nC:\\mnt|\\\\?\\Volume{1}\\|1\n",
            c_.read("qelm.sys/vss_staging/NODE/SRV/qlnvolmap.txt"));
  qsChar unc[PS_UNC_NAME_CHARS];
  // The volume is listed under its UNC name, not as C:, so the requestor has to convert the drive
  // before it compares. The call answers 0 and the map still has two lines.
  ASSERT_EQ(0, psGetUncName(unc, u"C:\\"));
  const std::vector<std::u16string> listed = {unc};
  ASSERT_EQ(0, req().WriteToVolMapFile(u"volumes", u"Local Disk (C:)", guid, &listed, nullptr, nullptr));
  const std::string map = c_.read("qelm.sys/vss_staging/NODE/SRV/qlnvolmap.txt");
  EXPECT_EQ(2, std::count(map.begin(), map.end(), '\n'));
}

// The registry fails reading the value when told to.
class BrokenReadRegistry : public host::FileRegistry {
 public:
  using host::FileRegistry::FileRegistry;
  uint32_t getValue(host::RegHive hive, std::u16string_view key, std::u16string_view name,
                    host::RegValue* out) override {
    // This error is not the one for a missing value. Absence is something the requestor can record
    // and restore, while an unreadable value tells it nothing. Only reading fails; writing and
    // deleting go on working.
    if (broken) return host::kErrBadDatabase;
    return host::FileRegistry::getValue(hive, key, name, out);
  }
  bool broken = false;
};

// PendingFileRenameOperations around a restore: what was there before is
// put back, a value that was not there is removed again, unless the
// restore keeps it; a value that could not be read is left alone.
TEST_F(VssStagingTest, PendingRenamesArePutBackAroundARestore) {
  // A registry of the test's own, installed by pointer, so the fixture's is put back at the end
  // before this one goes out of scope.
  BrokenReadRegistry reg(root_.path() + "/registry2");
  host::setRegistry(&reg);
  const host::RegValue before = host::regMultiStringValue({u"\\??\\C:\\old", u""});
  const host::RegValue after = host::regMultiStringValue({u"\\??\\C:\\new", u"\\??\\C:\\dst"});
  struct Case {
    const char* what;
    bool presentBefore;
    bool presentAfter;
    bool keep;
    bool readFails;
    const host::RegValue* expect;  // null: absent at the end
  };
  // The outcome depends on what was saved, on whether the restore keeps its renames and on what is
  // there at the end. In the fifth row the value has vanished in the meantime, and the saved one
  // is not written back.
  const Case cases[] = {
      {"absent, then set: removed", false, true, false, false, nullptr},
      {"absent, then set, kept", false, true, true, false, &after},
      {"present, then changed: put back", true, true, false, false, &before},
      {"present, then changed, kept", true, true, true, false, &after},
      {"present, then removed: not written", true, false, false, false, nullptr},
      {"absent both times", false, false, false, false, nullptr},
      {"unreadable before: left as it is", true, true, false, true, &after},
  };
  for (const Case& c : cases) {
    reg.broken = false;
    // Removes the whole key so that no row starts with the value left by the one before.
    reg.deleteKey(host::RegHive::LocalMachine, kSessionManager);
    ASSERT_EQ(0u, reg.createKey(host::RegHive::LocalMachine, kSessionManager));
    if (c.presentBefore) {
      ASSERT_EQ(0u, reg.setValue(host::RegHive::LocalMachine, kSessionManager, kPending, before));
    }
    req_ = std::make_unique<VssRequestor>();
    reg.broken = c.readFails;
    EXPECT_EQ(c.readFails ? 1 : 0, req().SavePendingFileRenameKey() != 0) << c.what;
    reg.broken = false;
    // An absent value counts as saved too, which is what lets the requestor remove one that
    // appears later. Only the failed read leaves this at 0, and then nothing is undone.
    EXPECT_EQ(c.readFails ? 0 : 1, req().pendingRenamesSaved) << c.what;
    if (c.presentAfter) {
      ASSERT_EQ(0u, reg.setValue(host::RegHive::LocalMachine, kSessionManager, kPending, after));
    } else {
      reg.deleteValue(host::RegHive::LocalMachine, kSessionManager, kPending);
    }
    if (c.keep) req().keepPendingFileRenameKey();
    // The saved value is put back by the destruction, so the registry can be examined only after
    // it.
    req_.reset();
    host::RegValue v;
    const uint32_t rc = reg.getValue(host::RegHive::LocalMachine, kSessionManager, kPending, &v);
    if (c.expect == nullptr) {
      EXPECT_EQ(host::kErrFileNotFound, rc) << c.what;
    } else {
      ASSERT_EQ(0u, rc) << c.what;
      // The raw data is compared along with the type below, since a value put back under another
      // type would not be the same value.
      EXPECT_EQ(c.expect->data, v.data) << c.what;
      EXPECT_EQ(static_cast<uint32_t>(host::kRegMultiSz), v.type) << c.what;
    }
  }
  host::setRegistry(&registry_);
}

// The restore saves the value as it initialises.
TEST_F(VssStagingTest, TheRestoreInitialisationSavesThePendingRenames) {
  ASSERT_EQ(0u, registry_.createKey(host::RegHive::LocalMachine, kSessionManager));
  const host::RegValue before = host::regMultiStringValue({u"\\??\\C:\\old", u""});
  ASSERT_EQ(0u, registry_.setValue(host::RegHive::LocalMachine, kSessionManager, kPending, before));
  host::vssdoc::BackupComponents b;
  b.backupType = host::kVssBtFull;
  // Only the date is set, which getRestoreDocumentPath needs to name the stamp directory. The
  // requestor isn't initialised by it, so initializeForRestore still does its work and accepts the
  // same stamp.
  named().SetTimestampFromString(u"20090102030405");
  qsChar path[8192];
  ASSERT_EQ(0, req().getRestoreDocumentPath(path));
  std::filesystem::create_directories(onC("qelm.sys/vss_staging/NODE/SRV/20090102030405"));
  ASSERT_EQ(1, req().SaveXmlDocument(path, host::toUtf16(host::vssdoc::writeBackupComponents(b))));
  ASSERT_EQ(0, req().initializeForRestore(u"20090102030405", 0, 0));
  EXPECT_EQ(1, req().pendingRenamesSaved);
  EXPECT_EQ(before.data, req().pendingRenames);
  // Stands for a restore that changes the value after it was saved; destroying the requestor must
  // bring back the earlier bytes.
  registry_.setValue(host::RegHive::LocalMachine, kSessionManager, kPending,
                     host::regMultiStringValue({u"x", u"y"}));
  req_.reset();
  host::RegValue v;
  ASSERT_EQ(0u, registry_.getValue(host::RegHive::LocalMachine, kSessionManager, kPending, &v));
  EXPECT_EQ(before.data, v.data);
}

}  // namespace
