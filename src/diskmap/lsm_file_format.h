// The text format of the local snapshot repository's files, shared by the
// record layer, the three repository files and their tests.
//
//   file   := line*            one record per line; UTF-8; written with CR LF,
//                              read with CR LF or LF alone; empty lines skipped
//   line   := token (" " token)*
//             token 0 is the record's key, tokens 1.. its values
//   token  := text without blank | '"' text with blanks '"'
//             the quotes belong to the token: written and kept when read
//   "-"    an empty (unset) value
//   topic  := ">>>" name  NL  ["#" '"' comment '"' NL]  record*  "<<<" name NL
//   a line beginning with "#" is a comment, skipped when read
//
// Repository files (one directory):
//   "TargetSetsState"  one topic "TARGET_SETS_STATE": per data container a
//                      record "TARGET_SET:" with 38 values, value i being
//                      property i (1 id, 2 global unique id, 3 state)
//   "MatchingList"     per data container a topic named by its id: records
//                      "TARGET_VOLUME" target source unit-size snapshot
//   "<name>.sav"       the previous content of each, kept at every write
//                      ("<name>.sav.link" for a moment before)
//   "LsmLock"          the inter-process lock file, never written
#pragma once

namespace lsmfmt {

inline constexpr char16_t kDelimiter[] = u" ";
inline constexpr char16_t kEmptyValue[] = u"-";
inline constexpr char16_t kTopicOpen[] = u">>>";
inline constexpr char16_t kTopicClose[] = u"<<<";
inline constexpr char16_t kComment[] = u"#";
// Line end written to disk (the files' form on the original platform);
// reading accepts LF alone too.
inline constexpr char kLineEnd[] = "\r\n";
inline constexpr char kSaveSuffix[] = ".sav";
// The second name of a file's old content while it becomes its ".sav" copy.
inline constexpr char kSaveLinkSuffix[] = ".link";

inline constexpr char16_t kStateTopic[] = u"TARGET_SETS_STATE";
inline constexpr char16_t kStateComment[] = u" each record describes the state of a target volumes set";
inline constexpr char16_t kStateKey[] = u"TARGET_SET:";
inline constexpr char16_t kMatchingComment[] = u" each record represent a target-source relationship";
inline constexpr char16_t kTargetVolumeKey[] = u"TARGET_VOLUME";

inline constexpr char kStateFileName[] = "TargetSetsState";
inline constexpr char kMatchingListName[] = "MatchingList";
inline constexpr char kLockFileName[] = "LsmLock";

// Properties of a data container, the same count for both kinds.
inline constexpr int kPropertyCount = 38;

}  // namespace lsmfmt
