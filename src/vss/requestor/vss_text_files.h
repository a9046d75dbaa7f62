// The two text files of a VSS backup's time-stamp directory, line by line:
//   "VssImport"      "%s=%s\n": a volume's drive form and its VSS volume
//                    name ("\\?\Volume{...}\"), appended once per volume;
//   "qlnvolmap.txt"  three fields separated by "|": the drive, the VSS
//                    volume name and "0" for a writer's volume component
//                    ("%s|\\?\%s\|%s\n" with the component's name, a GUID
//                    name), or "1" for a volume a backup takes without one
//                    ("%s|%s|%s\n").
// The files are multibyte text; here the lines are wide. A reader takes
// lines of up to kVssTextLineChars characters and passes over longer ones.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The longest line the readers take, without its line feed.
inline constexpr size_t kVssTextLineChars = 8447;

std::u16string vssImportLine(std::u16string_view drive, std::u16string_view volumeName);

// The import file's answer for a path: of the lines holding "=", the one
// whose text before the first "=" is the longest prefix of path (compared
// without regard to case) gives the drive and the volume name (the text
// after "=" without its line end). False when no line matches.
bool vssLookUpImportLines(const std::vector<std::u16string>& lines, std::u16string_view path,
                          std::u16string* drive, std::u16string* volumeName);

// The volume map line of a writer's volume component: the drive is the two
// characters after the first "(" of its caption. False (115) when the
// caption has no "(" with two characters after it.
bool vssVolMapComponentLine(std::u16string_view caption, std::u16string_view componentName,
                            std::u16string* drive, std::u16string* line);
std::u16string vssVolMapVolumeLine(std::u16string_view volume, std::u16string_view volumeName);

struct vssVolMapEntry {
  std::u16string drive;
  std::u16string volumeName;  // "\\?\Volume{...}\" in both kinds
  bool fromComponent = false; // "0": a writer's volume component
};

// One line of the volume map (its line end may be there or not): exactly
// three fields, a drive field that is not empty, the kind "0" or "1", and
// for kind 0 a volume name of the form "\\?\...\"; false otherwise.
bool vssParseVolMapLine(std::u16string_view line, vssVolMapEntry* entry);
