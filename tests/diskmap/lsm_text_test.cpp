// The repository's text layer: the tokeniser and the record rules, the
// topic file's bytes, its reading of foreign lines, its ".sav" copy and its
// rewrite under a crash at every step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diskmap/lsm_file.h"
#include "diskmap/lsm_file_format.h"
#include "diskmap/lsm_record.h"
#include "support/faulty_file_system.h"
#include "host/utf.h"
#include "support/temp_dir.h"

namespace {

const LsmText kTopic = lsmfmt::kStateTopic;

std::vector<std::string> tokensOf(const CTokenString& t) {
  std::vector<std::string> out;
  for (int i = 0; i < t.GetTokenCount(); ++i) {
    const LsmText* tok = t.GetTokenAt(i);
    out.push_back(tok != nullptr ? host::toUtf8(*tok) : "<unset>");
  }
  return out;
}

TEST(LsmTokenString, SplitsLinesByTheRepositoryRules) {
  struct Case {
    const char* line;
    std::vector<std::string> tokens;
  } cases[] = {
      {"TARGET_SET: DC_1 - 0", {"TARGET_SET:", "DC_1", "-", "0"}},
      {"  a   b  ", {"a", "b"}},                                 // runs of blanks, no empty token
      {"k \"a b\" c", {"k", "\"a b\"", "c"}},                   // quotes kept
      {"k \"a   b\" c", {"k", "\"a b\"", "c"}},                 // a run inside quotes reads as one blank
      {"k \"ab\" c", {"k", "\"ab\"", "c"}},                     // quoted piece closes itself
      {"# \" each record\"", {"#", "\" each record\""}},        // a lone quote opens
      {"k \"\" c", {"k", "\"\"", "c"}},                         // two quotes are one token
      {"k \"never closed x", {"k"}},                            // an open quote at the end is dropped
      {"k x\" y", {"k", "x\"", "y"}},                           // a quote at the end only is plain text
      {"", {}},
  };
  for (const Case& c : cases) {
    CTokenString t(host::toUtf16(c.line), u" ");
    EXPECT_TRUE(t.Tokenize());
    EXPECT_EQ(tokensOf(t), c.tokens) << c.line;
  }
}

TEST(LsmIdsRecord, ValuesAreSetQuotedAndAppendedAsTheRecordRulesSay) {
  struct Case {
    const char* what;
    int valueCount;
    int index;
    const char16_t* value;
    bool result;
    const char* text;
  } cases[] = {
      {"new record, unset values", 3, 0, nullptr, true, "K - - -"},
      {"plain value", 3, 2, u"v", true, "K - v -"},
      {"value with a blank is quoted", 3, 1, u" a b", true, "K \" a b\" - -"},
      {"already quoted is kept", 3, 1, u"\"a b\"", true, "K \"a b\" - -"},
      {"empty value stays a placeholder", 3, 1, u"", true, "K - - -"},
      {"index past the end lands at its number", 3, 6, u"x", true, "K - - - - - x"},
      {"the next index appends", 3, 4, u"x", true, "K - - - x"},
      {"an index past any record's size is refused", 3, 100000, u"x", false, "K - - -"},
      {"index 0 is refused", 3, 0, u"x", false, "K - - -"},
      // Values that would not read back as one value, and would move the
      // values after them, are refused and change nothing.
      {"a quote before a blank", 3, 2, u"a\" b", false, "K - - -"},
      {"an opening quote with a blank", 3, 2, u"\"a b", false, "K - - -"},
      {"a run of blanks", 3, 2, u"a  b", false, "K - - -"},
      {"a line end", 3, 2, u"x\r\ny", false, "K - - -"},
      {"appended past the end", 3, 6, u"a\" b", false, "K - - -"},
  };
  for (const Case& c : cases) {
    CIdsRecord r(u"K", c.valueCount);
    if (c.value != nullptr) {
      EXPECT_EQ(r.SetValue(c.index, c.value), c.result) << c.what;
    }
    EXPECT_EQ(host::toUtf8(r.GetText()), c.text) << c.what;
    CIdsRecord back = CIdsRecord::FromLine(r.GetText());
    EXPECT_EQ(back.GetValueCount(), r.GetValueCount()) << c.what;
  }
  CIdsRecord r(u"K", 1);
  EXPECT_EQ(r.GetValue(1), nullptr);  // unset
  EXPECT_EQ(r.GetValue(2), nullptr);  // out of range
  EXPECT_EQ(*r.GetKey(), u"K");
}

TEST(LsmTopic, MarkersCommentAndRecordEditing) {
  const LsmText comment = u" c d";
  CLsmTopic t(u"Topic", &comment);
  ASSERT_EQ(t.GetRecordCount(), 3);
  EXPECT_EQ(*t.GetName(), u"Topic");
  EXPECT_EQ(t.AddRecord(CIdsRecord::FromLine(u"KEY 1")), 1);
  EXPECT_EQ(t.AddRecord(CIdsRecord::FromLine(u"key 2")), 1);
  EXPECT_EQ(*t.GetRecordAt(4)->GetValue(1), u"2");  // before the closing record
  // Keys select and remove alike, without regard to case.
  EXPECT_EQ(t.SelectRecordsByKey(u"Key").size(), 2u);
  t.RemoveRecordsByKey(u"KEY");
  EXPECT_EQ(t.GetRecordCount(), 3);
  EXPECT_TRUE(t.SelectRecordsByKey(u"Key").empty());
  EXPECT_EQ(t.RemoveRecordAt(9), 0);
  CLsmTopic empty;
  EXPECT_EQ(empty.AddRecord(CIdsRecord::FromLine(u"K 1")), 0);
  EXPECT_EQ(empty.GetName(), nullptr);
}

// The bytes of a state topic made in memory, worked by hand from the format.
constexpr char kStateBytes[] =
    ">>> TARGET_SETS_STATE\r\n"
    "# \" each record describes the state of a target volumes set\"\r\n"
    "TARGET_SET: VSSDC_1 - 0\r\n"
    "<<< TARGET_SETS_STATE\r\n";

void fillState(CLsmFile& f) {
  const LsmText comment = lsmfmt::kStateComment;
  f.AddTopic(CLsmTopic(lsmfmt::kStateTopic, &comment));
  EXPECT_NE(f.InsertRecord(&f.topics().front(), u"TARGET_SET: VSSDC_1 - 0"), nullptr);
}

TEST(LsmFile, WritesCrLfBytesAndKeepsThePreviousContentInSav) {
  qeltest::TempDir dir;
  const std::string path = dir.file("TargetSetsState");
  CLsmFile f(path);
  fillState(f);
  ASSERT_TRUE(f.WriteData("w"));
  EXPECT_EQ(dir.read("TargetSetsState"), kStateBytes);
  struct stat st {};
  EXPECT_NE(::stat(dir.file("TargetSetsState.sav").c_str(), &st), 0);  // first write: no copy

  f.SearchRecord(&kTopic, 1, u"VSSDC_1")->SetValue(3, u"2");
  ASSERT_TRUE(f.WriteData("w"));
  EXPECT_EQ(dir.read("TargetSetsState.sav"), kStateBytes);
  EXPECT_EQ(dir.read("TargetSetsState"),
            ">>> TARGET_SETS_STATE\r\n"
            "# \" each record describes the state of a target volumes set\"\r\n"
            "TARGET_SET: VSSDC_1 - 2\r\n"
            "<<< TARGET_SETS_STATE\r\n");

  // Where no second name can be given, the copy is written out.
  const std::string v2 = dir.read("TargetSetsState");
  {
    qeltest::FaultyFileSystem faulty;
    faulty.failFrom(qeltest::FsOp::kLink, 1);
    f.SearchRecord(&kTopic, 1, u"VSSDC_1")->SetValue(3, u"0");
    ASSERT_TRUE(f.WriteData("w"));
    EXPECT_EQ(faulty.calls(qeltest::FsOp::kLink), 1u);
  }
  EXPECT_EQ(dir.read("TargetSetsState.sav"), v2);
  EXPECT_EQ(dir.read("TargetSetsState"), kStateBytes);
  EXPECT_NE(::stat(dir.file("TargetSetsState.sav.link").c_str(), &st), 0);  // no second name left
  f.SearchRecord(&kTopic, 1, u"VSSDC_1")->SetValue(3, u"2");
  ASSERT_TRUE(f.WriteData("w"));

  CLsmFile back(path);
  ASSERT_TRUE(back.ReadData());
  ASSERT_EQ(back.topics().size(), 1u);
  // The comment is not kept by reading; the record is.
  EXPECT_EQ(back.topics().front().GetRecordCount(), 3);
  CIdsRecord* r = back.SearchRecord(&kTopic, 1, u"VSSDC_1");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(*r->GetValue(3), u"2");
  // Topic names and values exactly.
  EXPECT_EQ(back.SearchRecord(&kTopic, 1, u"vssdc_1"), nullptr);
  const LsmText lower = u"target_sets_state";
  EXPECT_EQ(back.SearchRecord(&lower, 1, u"VSSDC_1"), nullptr);
}

TEST(LsmFile, ReadsLfLinesAndDropsWhatLiesOutsideTopics) {
  qeltest::TempDir dir;
  dir.write("MatchingList",
            "stray line before\n"
            "\n"
            ">>> DC_1\n"
            "# \" comment text\"\n"
            "TARGET_VOLUME t1 s1 - -\r\n"
            ">>> inner\n"
            "TARGET_VOLUME t2 s2 - snap\n"
            "TARGET_VOLUME t1 s9 - -\n"
            "<<< NOT_CHECKED\n"
            "between topics\n"
            ">>> DC_2\n"
            "TARGET_VOLUME lost - - -\n");  // never closed
  CLsmFile f(dir.file("MatchingList"));
  ASSERT_TRUE(f.ReadData());
  ASSERT_EQ(f.topics().size(), 1u);
  CLsmTopic& t = f.topics().front();
  EXPECT_EQ(t.GetRecordCount(), 6);  // >>> , 4 records (the inner >>> among them), <<<
  const LsmText name = u"DC_1";
  CIdsRecord* last = f.SearchRecord(&name, 1, u"t1");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(*last->GetValue(2), u"s9");  // the one nearest the end
  EXPECT_EQ(f.SearchRecord(&name, 1, u"inner"), nullptr);  // a ">>>" record is passed over
  ASSERT_TRUE(f.WriteData("w"));
  EXPECT_EQ(dir.read("MatchingList"),
            ">>> DC_1\r\n"
            "TARGET_VOLUME t1 s1 - -\r\n"
            ">>> inner\r\n"
            "TARGET_VOLUME t2 s2 - snap\r\n"
            "TARGET_VOLUME t1 s9 - -\r\n"
            "<<< DC_1\r\n");  // the topic's own closing record, with its name
  CLsmFile missing(dir.file("absent"));
  EXPECT_FALSE(missing.ReadData());
}

// A crash at any step of a rewrite leaves the file and its copy whole: the
// file old or new, the copy its older content or the file's old one.
TEST(LsmFile, CrashAtAnyStepOfARewriteLeavesWholeFiles) {
  const qeltest::FsOp ops[] = {qeltest::FsOp::kOpen, qeltest::FsOp::kWrite, qeltest::FsOp::kSync,
                               qeltest::FsOp::kRename, qeltest::FsOp::kSyncDir, qeltest::FsOp::kLink};
  for (qeltest::FsOp op : ops) {
    for (uint32_t nth = 1; nth <= 4; ++nth) {
      qeltest::TempDir dir;
      const std::string path = dir.file("TargetSetsState");
      CLsmFile f(path);
  fillState(f);
      ASSERT_TRUE(f.WriteData("w"));  // v1
      CIdsRecord* r = f.SearchRecord(&kTopic, 1, u"VSSDC_1");
      r->SetValue(3, u"2");
      ASSERT_TRUE(f.WriteData("w"));  // v2, .sav v1
      const std::string v1 = dir.read("TargetSetsState.sav");
      const std::string v2 = dir.read("TargetSetsState");
      r = f.SearchRecord(&kTopic, 1, u"VSSDC_1");
      r->SetValue(2, u"VSSDC_1");
      const std::string v3 = f.Serialise();
      bool ok;
      {
        qeltest::FaultyFileSystem faulty;
        faulty.crashAt(op, nth);
        ok = f.WriteData("w");
        if (!faulty.crashed()) {
          EXPECT_TRUE(ok);
        }
        if (op == qeltest::FsOp::kOpen || op == qeltest::FsOp::kWrite) {
          EXPECT_EQ(ok, !faulty.crashed());  // a failure before the rename is reported
        }
      }
      const std::string now = dir.read("TargetSetsState");
      const std::string sav = dir.read("TargetSetsState.sav");
      EXPECT_TRUE(now == v2 || now == v3) << int(op) << " " << nth;
      EXPECT_TRUE(sav == v1 || sav == v2) << int(op) << " " << nth;
    }
  }
}

}  // namespace
