// Value parsing of every parse kind the descriptors use, through the
// all-sources entry point (every client class, current source 255).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "common/util/rc.h"
#include "opt_fixture.h"
#include "options/opt_handlers.h"
#include "options/opt_set.h"

namespace {

using opttest::OptBlock;

// Feeds option statements to optProcessOptionString as if they came from an options file and
// compares the return code and the stored value with tables of expected results. The fixture's
// run() calls init() before each row and reads the old value first, so a refused statement can be
// shown to have changed nothing. Numbers are read at the width the option's descriptor gives,
// strings through text(). The later tests leave the tables for server sources, checking without
// storing, replaced allocated strings, and altered descriptors handed straight to optParseValue.
// The marker below is a number no row expects as a real value.
constexpr int64_t kUnchanged = LLONG_MIN;

// A non-null text selects the string comparison, and number is then ignored. The id need not be
// the option the statement names: "NOSUCHOPTION 1" checks that TCPPORT kept its value. In a
// refused string row the text only has to be non-null, since run() compares with the string it
// read beforehand.
struct ParseCase {
  const char* statement;
  int rc;
  int id;               // option whose value is checked
  int64_t number;       // expected number (kUnchanged: the default stays)
  const char* text;     // expected string value instead of a number
};

class OptParse : public OptBlock {
 protected:
  // The option's value as a number, read by its descriptor type.
  int64_t number(int id) {
    // The descriptor supplies both the place of the value in the block and its type. Reading at
    // another width would take in neighbouring bytes or miss the high ones.
    const optDescriptor* d = optGetDescriptor(opt, id);
    const void* at = optValueAddress(opt, d->place);
    switch (d->type) {
      case OPT_TYPE_BYTE: return *static_cast<const uint8_t*>(at);
      case OPT_TYPE_INT16: return *static_cast<const int16_t*>(at);
      case OPT_TYPE_UINT16: return *static_cast<const uint16_t*>(at);
      // Widening from an unsigned type keeps 4294967295 as it is; read as int32_t the same bits
      // would come out as -1.
      case OPT_TYPE_UINT32: return *static_cast<const uint32_t*>(at);
      case OPT_TYPE_UINT64:
        // A value of 2^63 or more would turn negative here. The tables expect nothing above
        // 4294967295, so the cast loses nothing for them.
        return static_cast<int64_t>(*static_cast<const uint64_t*>(at));
      // Types without a case of their own are read as signed 32 bits, so a string option has to be
      // checked with text() instead.
      default: return *static_cast<const int32_t*>(at);
    }
  }

  // Processes each row's statement with record flag 1 and the options file as source. The checks
  // are EXPECTs that print the statement, so one wrong row is named and the rows after it still
  // run.
  void run(const ParseCase* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const ParseCase& c = cases[i];
      // Has to come before the old value is read, or a value stored by the previous row would
      // count as this row's starting point.
      init(ctCLBackup);
      // Only the reader that fits the row is called, because number() makes no sense of a string
      // option. For "TCPPORT 40000" this holds 1500, which must still be there after the refusal.
      int64_t before = c.text ? 0 : number(c.id);
      std::string beforeText = c.text ? text(c.id) : "";
      EXPECT_EQ(optProcessOptionString(opt, c.statement, 1, OPT_SRC_FILE),
                c.rc)
          << c.statement;
      // A refused string row is compared with the text read before the statement, not with the
      // text in the table.
      if (c.text) {
        EXPECT_EQ(text(c.id), c.rc == RC_OK ? std::string(c.text) : beforeText)
            << c.statement;
      } else {
        // The marker does not imply a refusal: "TCPSENDDELAY 5" is answered RC_OK and still has to
        // leave the value as it was.
        int64_t want = c.number == kUnchanged ? before : c.number;
        EXPECT_EQ(number(c.id), want) << c.statement;
      }
    }
  }
};

// A prefix selects the base: 0x5DC is 5*256 + 13*16 + 12 = 1500, and 010 is octal 8, which is why
// 08 is refused. Some options are stored scaled: TXNBYTELIMIT by 1024 (25600 becomes 26214400),
// ERRORLOGMAX and SUBFILECACHESIZE by 1048576. ERRORLOGMAX 2047 gives 2146435072, while 2048 would
// give 2147483648, one more than a signed 32-bit number holds. Limits are tried on both sides, as
// with MAXCMDRETRIES 9999 and 10000.
const ParseCase kNumbers[] = {
    // Ranged numbers: base detection, range, trailing text, overflow.
    {"TCPPORT 0x5DC", RC_OK, OPT_ID_TCPPORT, 1500, nullptr},
    {"TCPPORT 010", RC_OK, OPT_ID_TCPPORT, 8, nullptr},
    {"TCPPORT 1500x", RC_OPT_INVALID, OPT_ID_TCPPORT, kUnchanged, nullptr},
    {"TCPPORT 40000", RC_OPT_INVALID, OPT_ID_TCPPORT, kUnchanged, nullptr},
    {"TCPPORT 0", RC_OPT_INVALID, OPT_ID_TCPPORT, kUnchanged, nullptr},
    {"TCPPORT -5", RC_OPT_INVALID, OPT_ID_TCPPORT, kUnchanged, nullptr},
    {"TCPPORT 0x", RC_OPT_INVALID, OPT_ID_TCPPORT, kUnchanged, nullptr},
    {"TCPPORT 08", RC_OPT_INVALID, OPT_ID_TCPPORT, kUnchanged, nullptr},
    {"TCPPORT 99999999999999999999", RC_OPT_INVALID, OPT_ID_TCPPORT,
     kUnchanged, nullptr},
    {"TCPPORT 4294968796", RC_OPT_INVALID, OPT_ID_TCPPORT, kUnchanged,
     nullptr},  // would wrap to 1500 in 32 bits
    {"TCPPORT", RC_OPT_INVALID, OPT_ID_TCPPORT, kUnchanged, nullptr},
    {"TCPPORT    ", RC_OPT_INVALID, OPT_ID_TCPPORT, kUnchanged, nullptr},
    {"MAXCMDRETRIES 9999", RC_OK, OPT_ID_MAXCMDRETRIES, 9999, nullptr},
    {"MAXCMDRETRIES 10000", RC_OPT_INVALID, OPT_ID_MAXCMDRETRIES, kUnchanged,
     nullptr},
    {"MAXCMDRETRIES -1", RC_OPT_INVALID, OPT_ID_MAXCMDRETRIES, kUnchanged,
     nullptr},
    {"TXNBYTELIMIT 25600", RC_OK, OPT_ID_TXNBYTELIMIT, 26214400, nullptr},
    {"TXNBYTELIMIT 299", RC_OPT_INVALID, OPT_ID_TXNBYTELIMIT, kUnchanged,
     nullptr},
    {"TXNBYTELIMIT 2097152", RC_OK, OPT_ID_TXNBYTELIMIT, 2147483648LL,
     nullptr},
    {"ERRORLOGMAX 2047", RC_OK, OPT_ID_ERRORLOGMAX, 2146435072LL, nullptr},
    {"ERRORLOGMAX 2048", RC_OPT_INVALID, OPT_ID_ERRORLOGMAX, kUnchanged,
     nullptr},
    {"SUBFILECACHESIZE 1024", RC_OK, OPT_ID_SUBFILECACHESIZE, 1073741824LL,
     nullptr},
    {"SUBFILECACHESIZE 0", RC_OPT_INVALID, OPT_ID_SUBFILECACHESIZE,
     kUnchanged, nullptr},
    {"TRACEMAX 4294967295", RC_OK, OPT_ID_TRACEMAX, 4294967295LL, nullptr},
    {"TRACEMAX 4294967296", RC_OPT_INVALID, OPT_ID_TRACEMAX, kUnchanged,
     nullptr},
    {"TRACEMAX -1", RC_OPT_INVALID, OPT_ID_TRACEMAX, kUnchanged, nullptr},
    {"STREAMSEQ 1024", RC_OK, OPT_ID_STREAMSEQ, 1024, nullptr},
    {"STREAMSEQ 1025", RC_OPT_INVALID, OPT_ID_STREAMSEQ, kUnchanged, nullptr},
    // Plain integers.
    {"PROCESSORUTILIZATION -5", RC_OK, OPT_ID_PROCESSORUTILIZATION, -5,
     nullptr},
    {"PROCESSORUTILIZATION 12abc", RC_OPT_INVALID,
     OPT_ID_PROCESSORUTILIZATION, kUnchanged, nullptr},
    {"PROCESSORUTILIZATION 3000000000", RC_OPT_INVALID,
     OPT_ID_PROCESSORUTILIZATION, kUnchanged, nullptr},
    {"HSMREPARSETAG 0x10", RC_OK, OPT_ID_HSMREPARSETAG, 16, nullptr},
    {"HSMREPARSETAG -1", RC_OPT_INVALID, OPT_ID_HSMREPARSETAG, kUnchanged,
     nullptr},
    // Sized number.
    {"IMAGEGAPSIZE 1G", RC_OK, OPT_ID_IMAGEGAPSIZE, 1048576, nullptr},
    {"IMAGEGAPSIZE 5m", RC_OK, OPT_ID_IMAGEGAPSIZE, 5120, nullptr},
    {"IMAGEGAPSIZE 7k", RC_OK, OPT_ID_IMAGEGAPSIZE, 7, nullptr},
    {"IMAGEGAPSIZE 100", RC_OK, OPT_ID_IMAGEGAPSIZE, 100, nullptr},
    {"IMAGEGAPSIZE 4095G", RC_OK, OPT_ID_IMAGEGAPSIZE, 4095LL * 1048576,
     nullptr},
    {"IMAGEGAPSIZE 4096G", RC_OPT_INVALID, OPT_ID_IMAGEGAPSIZE, kUnchanged,
     nullptr},
    {"IMAGEGAPSIZE 1KB", RC_OPT_INVALID, OPT_ID_IMAGEGAPSIZE, kUnchanged,
     nullptr},
    {"IMAGEGAPSIZE G", RC_OPT_INVALID, OPT_ID_IMAGEGAPSIZE, kUnchanged,
     nullptr},
    {"IMAGEGAPSIZE 0x10", RC_OPT_INVALID, OPT_ID_IMAGEGAPSIZE, kUnchanged,
     nullptr},
    {"IMAGEGAPSIZE 99999999999", RC_OPT_INVALID, OPT_ID_IMAGEGAPSIZE,
     kUnchanged, nullptr},
};

// The sized rows count in units of 1024: 7k stays 7, 5m becomes 5*1024 = 5120, 1G becomes 1048576,
// and a bare 100 stays 100. 4095G gives 4293918720, still below 2^32, while 4096G would be exactly
// 2^32 and is refused. The suffix is a single letter after decimal digits, so 1KB, a lone G and
// 0x10 are refused.
TEST_F(OptParse, Numbers) { run(kNumbers, std::size(kNumbers)); }

// A keyword may be shortened down to its own minimum: SERVERONLY needs 7 letters, so SERVERO
// passes and SERVER does not. The number behind a word belongs to the option: NO is 0 for
// COMPRESSALWAYS but 2 for SUBDIR. The long SERVERNAME rows stand at the limit, 64 characters
// accepted and 65 refused. An empty quoted value is refused for SERVERNAME but accepted for
// PASSWORD.
const ParseCase kWords[] = {
    // Yes/no words: booleans and two-number options.
    {"COMPRESSION BODACIOUS", RC_OK, OPT_ID_COMPRESSION, 1, nullptr},
    {"COMPRESSION yes", RC_OK, OPT_ID_COMPRESSION, 1, nullptr},
    {"COMPRESSION MAYBE", RC_OPT_INVALID, OPT_ID_COMPRESSION, kUnchanged,
     nullptr},
    {"COMPRESSALWAYS of", RC_OK, OPT_ID_COMPRESSALWAYS, 0, nullptr},
    {"SUBDIR NO", RC_OK, OPT_ID_SUBDIR, 2, nullptr},
    {"SUBDIR YES", RC_OK, OPT_ID_SUBDIR, 1, nullptr},
    {"TCPDEBUG 10-4", RC_OK, OPT_ID_TCPDEBUG, 1, nullptr},
    // Keywords, each row with its own minimum, first row wins.
    {"REPLACE P", RC_OK, OPT_ID_REPLACE, 1, nullptr},
    {"REPLACE A", RC_OK, OPT_ID_REPLACE, 4, nullptr},
    {"REPLACE N", RC_OK, OPT_ID_REPLACE, 3, nullptr},
    {"REPLACE yup", RC_OK, OPT_ID_REPLACE, 2, nullptr},
    {"REPLACE nein", RC_OK, OPT_ID_REPLACE, 3, nullptr},
    {"REPLACE X", RC_OPT_INVALID, OPT_ID_REPLACE, kUnchanged, nullptr},
    {"AUTOFSRENAME prompt", RC_OK, OPT_ID_AUTOFSRENAME, 2, nullptr},
    {"ENCRYPTIONTYPE AES", RC_OK, OPT_ID_ENCRYPTIONTYPE, 1, nullptr},
    {"ENCRYPTIONTYPE DE", RC_OPT_INVALID, OPT_ID_ENCRYPTIONTYPE, kUnchanged,
     nullptr},
    {"AUDITLOGGING FULL", RC_OK, OPT_ID_AUDITLOGGING, 4, nullptr},
    {"AUDITLOGGING \"basic\"", RC_OK, OPT_ID_AUDITLOGGING, 1, nullptr},
    {"AUDITLOGGING \"basic", RC_OPT_UNMATCHED_QUOTE, OPT_ID_AUDITLOGGING,
     kUnchanged, nullptr},
    {"SCHEDMODE PROMPTED", RC_OK, OPT_ID_SCHEDMODE, 2, nullptr},
    {"SESSIONINITIATION SERVER", RC_OPT_INVALID, OPT_ID_SESSIONINITIATION,
     kUnchanged, nullptr},  // SERVERONLY needs 7 letters
    {"SESSIONINITIATION SERVERO", RC_OK, OPT_ID_SESSIONINITIATION, 2, nullptr},
    // Words: quotes, ASCII upper-casing unless the option keeps case, length.
    {"SERVERNAME 'my server'", RC_OK, OPT_ID_SERVERNAME, 0, "MY SERVER"},
    {"SERVERNAME \"abc", RC_OPT_UNMATCHED_QUOTE, OPT_ID_SERVERNAME, 0,
     "QELSERV"},
    {"SERVERNAME abc'", RC_OPT_UNMATCHED_QUOTE, OPT_ID_SERVERNAME, 0,
     "QELSERV"},
    {"SERVERNAME \"\"", RC_OPT_INVALID, OPT_ID_SERVERNAME, 0, "QELSERV"},
    {"SERVERNAME "
     "A234567890123456789012345678901234567890123456789012345678901234",
     RC_OK, OPT_ID_SERVERNAME, 0,
     "A234567890123456789012345678901234567890123456789012345678901234"},
    {"SERVERNAME "
     "A2345678901234567890123456789012345678901234567890123456789012345",
     RC_OPT_INVALID, OPT_ID_SERVERNAME, 0, "QELSERV"},
    {"COMPUTERNAME MixedCase", RC_OK, OPT_ID_COMPUTERNAME, 0, "MixedCase"},
    {"PASSWORD \"\"", RC_OK, OPT_ID_PASSWORD, 0, ""},
    {"VMCPW Secret", RC_OK, OPT_ID_VMCPW, 0, "Secret"},
    // Texts keep case.
    {"DISKCACHELOCATION \"C:\\Some Dir\"", RC_OK, OPT_ID_DISKCACHELOCATION, 0,
     "C:\\Some Dir"},
    {"OPTFILE c:\\x\\my.opt", RC_OK, OPT_ID_OPTFILE, 0, "c:\\x\\my.opt"},
    // Directory paths: trailing backslashes and blanks removed.
    {"STAGINGDIRECTORY C:\\stage\\\\", RC_OK, OPT_ID_STAGINGDIRECTORY, 0,
     "C:\\stage"},
    {"STAGINGDIRECTORY \"C:\\a b \\\"", RC_OK, OPT_ID_STAGINGDIRECTORY, 0,
     "C:\\a b"},
    {"STAGINGDIRECTORY \\\\", RC_OPT_INVALID, OPT_ID_STAGINGDIRECTORY, 0, ""},
    {"STAGINGDIRECTORY \" x\"", RC_OPT_INVALID, OPT_ID_STAGINGDIRECTORY, 0,
     ""},
    // Program path.
    {"ERRORPROG /usr/bin/notify", RC_OK, OPT_ID_ERRORPROG, 0,
     "/usr/bin/notify"},
    {"ERRORPROG notify", RC_OPT_INVALID, OPT_ID_ERRORPROG, 0, ""},
    // Whole values: allocated, upper-cased.
    {"ARCHMC my class", RC_OK, OPT_ID_ARCHMC, 0, "MY CLASS"},
    // Flag with an optional word: the name alone from a file.
    {"QUIET", RC_OK, OPT_ID_QUIET, 0, nullptr},
    {"VERBOSE", RC_OK, OPT_ID_VERBOSE, 4, nullptr},
    {"QUIET NO", RC_OPT_INVALID, OPT_ID_QUIET, kUnchanged, nullptr},
    // Statement settings and options of other platforms.
    {"FILELEVELTYPE dynamic", RC_OPT_INVALID, OPT_ID_COMPRESSION, kUnchanged,
     nullptr},
    {"TCPSENDDELAY 5", RC_OK, OPT_ID_TCPSENDDELAY, kUnchanged, nullptr},
    {"PASSWORDDIR c:\\x", RC_OK, OPT_ID_PASSWORDDIR, 0, ""},
    {"NOSUCHOPTION 1", RC_OPT_INVALID, OPT_ID_TCPPORT, kUnchanged, nullptr},
    {"PP yes", RC_OPT_INVALID, OPT_ID_TCPPORT, kUnchanged, nullptr},
};

// In the directory rows the trimming removes backslashes and blanks together, so a quoted "C:\a b
// \" ends as C:\a b, and a value of backslashes alone has nothing left and is refused. Two rows
// are accepted without storing anything: TCPSENDDELAY and PASSWORDDIR.
TEST_F(OptParse, WordsKeywordsAndStrings) { run(kWords, std::size(kWords)); }

// QUIET and VERBOSE share one number, 0 for quiet and 4 for verbose, so QUIET NO gives 4 while
// QUIET YES and VERBOSE NO both give 0. From an options file the word is refused, as the "QUIET
// NO" row of the table above shows. No init() runs between the steps, so each works on what the
// one before left.
TEST_F(OptParse, FlagWordsOnlyFromAServerSet) {
  EXPECT_EQ(optProcessOptionString(opt, "QUIET NO", 1, OPT_SRC_SERVER), RC_OK);
  EXPECT_EQ(number(OPT_ID_QUIET), 4);
  EXPECT_EQ(optProcessOptionString(opt, "QUIET YES", 1, OPT_SRC_SERVER_FORCED),
            RC_OK);
  EXPECT_EQ(number(OPT_ID_VERBOSE), 0);  // shared value
  EXPECT_EQ(optProcessOptionString(opt, "VERBOSE NO", 1, OPT_SRC_SERVER),
            RC_OK);
  EXPECT_EQ(number(OPT_ID_QUIET), 0);
}

// The unit is kept apart from the scaled value: 1 for K or no letter, 2 for M, 3 for G, in either
// case.
TEST_F(OptParse, ImageGapUnitFromTheLastCharacter) {
  const struct {
    const char* statement;
    int unit;
  } cases[] = {{"IMAGEGAPSIZE 2g", 3}, {"IMAGEGAPSIZE 2M", 2},
               {"IMAGEGAPSIZE 2K", 1}, {"IMAGEGAPSIZE 2", 1}};
  for (const auto& c : cases) {
    init(ctCLBackup);
    // An ASSERT, since the unit left by a refused statement would say nothing about the parsing.
    ASSERT_EQ(optProcessOptionString(opt, c.statement, 1, OPT_SRC_FILE), RC_OK);
    EXPECT_EQ(opt->imageGapUnit, c.unit) << c.statement;
    EXPECT_EQ(opt->imageGapGiven, 1);
  }
}

// Checking (record flag 0) converts and refuses as storing does, but writes
// nothing and records nothing.
TEST_F(OptParse, CheckOnlyStoresNothing) {
  EXPECT_EQ(optProcessOptionString(opt, "TCPPORT 2000", 0, OPT_SRC_FILE),
            RC_OK);
  EXPECT_EQ(optProcessOptionString(opt, "TCPPORT 40000", 0, OPT_SRC_FILE),
            RC_OPT_INVALID);
  EXPECT_EQ(optProcessOptionString(opt, "SERVERNAME x", 0, OPT_SRC_FILE),
            RC_OK);
  // 1500 and QELSERV are the starting values. The 2000 was accepted but not stored, and a source
  // byte of 0 shows that no source was recorded either.
  EXPECT_EQ(number(OPT_ID_TCPPORT), 1500);
  EXPECT_EQ(text(OPT_ID_SERVERNAME), "QELSERV");
  EXPECT_EQ(source(OPT_ID_TCPPORT), 0);
}

// A replaced allocated string is freed only once the new copy exists; the
// old one is freed (ASan reports a leak otherwise).
TEST_F(OptParse, AllocatedStringsAreReplaced) {
  // Both statements go to the same block, so the second finds an allocated string to replace
  // instead of an empty pointer.
  ASSERT_EQ(optProcessOptionString(opt, "ARCHMC first", 1, OPT_SRC_FILE),
            RC_OK);
  ASSERT_EQ(optProcessOptionString(opt, "ARCHMC second", 1, OPT_SRC_FILE),
            RC_OK);
  EXPECT_EQ(text(OPT_ID_ARCHMC), "SECOND");
}

// The parse kinds no option of this client uses directly, through a
// descriptor made for the test.
TEST_F(OptParse, ResetKindAndTypeMismatches) {
  // A copy is altered, because the descriptor returned belongs to the block's table and other
  // lookups must still see its own parse kind.
  optDescriptor d = *optGetDescriptor(opt, OPT_ID_COMPRESSION);
  d.parseKind = OPT_PARSE_RESET;
  // Starts from 0 so that the reset to 1 can be seen. A reset takes no value, hence the null
  // pointer in the call.
  opt->v.compression = 0;
  EXPECT_EQ(optParseValue(opt, nullptr, "COMPRESSION", 0, &d, 1, 1), RC_OK);
  EXPECT_EQ(opt->v.compression, 1);  // the minimum of a yes/no row

  d = *optGetDescriptor(opt, OPT_ID_SERVERNAME);
  d.parseKind = OPT_PARSE_RESET;
  // Spoils only the first letter, giving XELSERV. The reset has to bring back the whole default
  // name.
  opt->v.servername[0] = u'X';
  EXPECT_EQ(optParseValue(opt, nullptr, "SERVERNAME", 0, &d, 1, 1), RC_OK);
  EXPECT_EQ(text(OPT_ID_SERVERNAME), "QELSERV");

  // The same reset is refused for TCPPORT's numeric row, so a reset kind works only with some
  // descriptors.
  d = *optGetDescriptor(opt, OPT_ID_TCPPORT);
  d.parseKind = OPT_PARSE_RESET;
  EXPECT_EQ(optParseValue(opt, nullptr, "TCPPORT", 0, &d, 1, 1),
            RC_OPT_INVALID);
  d.parseKind = OPT_PARSE_YESNO;  // yes/no on a 32-bit range row: int32
  char yes[] = "YES";
  EXPECT_EQ(optParseValue(opt, yes, "TCPPORT", 0, &d, 1, 1), RC_OK);
  // A flag kind on a row typed as unsigned 32-bit is refused, although the yes/no kind was
  // accepted on the same row just before.
  d.parseKind = OPT_PARSE_FLAG;
  d.type = OPT_TYPE_UINT32;
  EXPECT_EQ(optParseValue(opt, nullptr, "TCPPORT", 0, &d, 1, 1),
            RC_OPT_INVALID);
  // The handler kind is refused on the row of SERVERNAME, an option otherwise parsed as a plain
  // word.
  d = *optGetDescriptor(opt, OPT_ID_SERVERNAME);
  d.parseKind = OPT_PARSE_HANDLER;
  char v[] = "x";
  EXPECT_EQ(optParseValue(opt, v, "SERVERNAME", 0, &d, 1, 1), RC_OPT_INVALID);
}

}  // namespace
