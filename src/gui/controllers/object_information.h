// DcgObjectInformation: every text the object-information dialog shows for
// one tree node, computed when it is made: name, path, type, sizes, dates,
// state, the include-exclude statement that governs the object, whether it
// is included, where the statement comes from, and its management class.
// A text with nothing to say is "-".
//
// The statement texts come from the tree's policy set and the process's
// options (their source names). GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "gui/controllers/fs_tree.h"

class DcgObjectInformation {
 public:
  // tree may be null: function type 33, no statement texts. sourceOut (may
  // be null) receives the governing statement's source code.
  DcgObjectInformation(DcgNodeRecord* record, DcgTreeLink* node, DcgFileSystemTree* tree,
                       uint32_t* sourceOut);
  virtual ~DcgObjectInformation() = default;

  int funcType = 33;
  std::u16string name;
  std::u16string path = u"-";
  std::u16string typeText = u"-";
  std::u16string sizeText = u"-";
  std::u16string secondSizeText = u"-";
  std::u16string mgmtClass = u"-";
  std::string dates[4] = {"-", "-", "-", "-"};  // creation, write, access; the server's
  std::u16string numberText = u"-";
  std::u16string stateText = u"-";
  std::u16string statement = u"-";
  std::u16string includedText = u"-";
  std::u16string statementSource = u"-";

 private:
  void statementTexts(DcgFileSystemTree* tree, DcgTreeLink* node, const Attrib* attrib, int kind,
                      uint32_t* sourceOut);
};
