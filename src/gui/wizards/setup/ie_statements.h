// The options-file wizard's include-exclude statements: the recommended
// statements page's 31 lines, the common file types page's 45 extensions
// and their descriptions, what each page selects of the option model's
// statement list and how it merges the user's selection into it, and the
// domain page's tokens.
//
// The model's list (DGuiData::includeExcludeList) holds the statements in
// evaluation order, the one read last first; the writer puts them into the
// file in reverse. The merge works in file order, so the statements a
// page adds reach the file in page order, each INCLUDE exception behind
// (and so evaluated before) the EXCLUDE it makes an exception to.
#pragma once

#include <string>
#include <vector>

class DOptList;

// The recommended statements page's lines (13 and 26, of index 12 and 25,
// are empty separators) and a line's candidate (its text and one blank).
const std::vector<std::u16string>& setupRecommendedLines();
std::u16string setupRecommendedCandidate(const std::u16string& line);

// The common file types page's extensions, in row order, and a row's
// candidate: EXCLUDE.BACKUP "*:\...\*<ext>" and one blank.
const std::vector<std::u16string>& setupCommonExtensions();
std::u16string setupCommonCandidate(const std::u16string& extension);

// Whether the model's list holds each candidate (ignoring case and
// trailing blanks).
std::vector<bool> setupSelectFromModel(const DOptList& list,
                                       const std::vector<std::u16string>& candidates);
// Merges the candidates (in page order, each with its selection) into the
// list: an empty list gets the selected ones; otherwise, when anything
// changes, the candidates not selected leave the list and the selected
// ones stand at the end of the file in page order, behind the statements
// from elsewhere.
void setupMergeIntoModel(DOptList* list, const std::vector<std::u16string>& candidates,
                         const std::vector<bool>& selected);

struct SetupFileType {
  std::u16string extension;
  std::u16string description;
};
// The 45 file types with their descriptions from the file-type root
// (host/file_types.h): the class's description, else the class name, else
// message 11645 with the extension. 0; 131 when the root cannot be read
// (nothing appended).
int GetFileTypes(std::vector<SetupFileType>* list);

// The DOMAIN token of a domain page line: an administrative share shown
// before its drive in parentheses gives the share's name, a UNC line the
// whole line, both between double quotes; any other line its first
// blank-delimited word.
std::u16string makeDomainToken(const std::u16string& line);
