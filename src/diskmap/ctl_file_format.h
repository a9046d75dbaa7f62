// The volume-mapping control file: the volume pairs of a hardware snapshot
// and the LUN serials on both sides, as multibyte text lines ending "\n".
//
//   #===  Volume mapping for Windows system  ===#          header, once per write
//   VOLUME_INFO_BEGIN: <source volume>                     one block per pair
//   vol_source_target_pair: <source>;<target>
//   lun_source_target_pair: <src LUN 1>;<tgt LUN 1> <src LUN 2>;<tgt LUN 2>
//   VOLUME_INFO_END: <source volume>
//
// Each keyword is followed by one blank. Every LUN pair is followed by one
// blank (the line ends in a blank before "\n"); pairs are written while both
// lists have an element. A node without LUNs on either side gets an empty
// third line (no keyword).
//
// Reading: keywords are matched without regard to case, other lines (the
// header among them) are skipped. Values are split by tab and line end
// (begin, end), by ";", tab and line end (volume pair) or by blank, ";", tab
// and line end (LUN pairs). Lines are read in pieces of at most
// kCtlLineChars - 1 characters.
#pragma once

namespace ctlFormat {

inline constexpr char kHeader[] = "#===  Volume mapping for Windows system  ===#";
inline constexpr char kBegin[] = "VOLUME_INFO_BEGIN:";
inline constexpr char kVolPair[] = "vol_source_target_pair:";
inline constexpr char kLunPair[] = "lun_source_target_pair:";
inline constexpr char kEnd[] = "VOLUME_INFO_END:";

inline constexpr int kCtlLineChars = 4096;

inline constexpr char16_t kBeginEndDelims[] = u"\t\n";
inline constexpr char16_t kVolPairDelims[] = u";\t\n";
inline constexpr char16_t kLunPairDelims[] = u" ;\t\n";
inline constexpr char16_t kKeywordDelims[] = u" \t\n";

}  // namespace ctlFormat
