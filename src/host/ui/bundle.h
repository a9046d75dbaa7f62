// The language resource bundle: the directory "qsc30" + language code
// beside the programs, holding what the windows are made of:
//
//   dialogs/<id>.xrc   a dialog or panel template (XRC, object name "<id>",
//                      its controls named by their numeric ids)
//   menus/<id>.xrc     a menu bar or popup menus (wxMenuBar "<id>", items
//                      named by their command ids)
//   bitmaps/<id>.png   a bitmap; toolbars/<id>.png a toolbar's image strip
//                      of square images; icons/<id>.png an icon
//   strings.txt        the string table: "<id> <text>" a line ("\n" in
//                      the text splits a command's prompt from its tooltip)
//   help/<name>.html   the page of help file "<name>.hlp"
//
// A label or title written "#<number>" is the text of that message (the
// resolver the program sets, its message repository); any other is the
// text as written. The bundle is opened by absolute path only, never from
// the current directory, and a language code is three letters a-z.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/ui/xml_reader.h"

namespace host::ui {

class Bundle {
 public:
  // "enu", "deu": three letters a-z.
  static bool validCode(std::string_view code);
  // "qsc30" + code.
  static std::string nameFor(std::string_view code);
  // The codes of the bundles below dir, sorted.
  static std::vector<std::string> installedCodes(const std::string& dir);
  // Opens dir/qsc30<code>. Null with the reason when the code is not
  // valid, dir is not absolute, the bundle is missing or a file of it is
  // damaged.
  static std::unique_ptr<Bundle> open(const std::string& dir, std::string_view code,
                                      std::string* error);

  const std::string& path() const { return path_; }
  const std::string& code() const { return code_; }
  std::string name() const { return nameFor(code_); }
  const std::vector<std::string>& xrcFiles() const { return xrcFiles_; }

  // The template's object (wxDialog or wxPanel), or null.
  const XmlNode* templateNode(int id) const;
  // The menu bar of the id, or null.
  const XmlNode* menuNode(int id) const;
  std::vector<int> templateIds() const;
  std::vector<int> menuIds() const;
  // The template's title (resolved), or "".
  std::u16string templateTitle(int id) const;

  bool hasBitmap(int id) const;
  std::string bitmapPath(int id) const;
  bool hasToolBar(int id) const;
  std::string toolBarPath(int id) const;
  bool hasIcon(int id) const;
  std::string iconPath(int id) const;

  bool hasString(int id) const { return strings_.count(id) != 0; }
  // The string of the id ("" when none).
  std::u16string string(int id) const;
  // A command's prompt (the string up to "\n") and tooltip (after it).
  std::u16string commandPrompt(int id) const;
  std::u16string commandTip(int id) const;

  // The page of a help file ("qschenu.hlp" -> help/qschenu.html), "" when
  // the bundle has none.
  std::string helpPath(std::u16string_view helpFile) const;

 private:
  Bundle() = default;
  bool load(std::string* error);

  std::string path_;
  std::string code_;
  std::vector<std::string> xrcFiles_;
  std::vector<std::unique_ptr<XmlNode>> documents_;
  std::map<int, const XmlNode*> templates_;
  std::map<int, const XmlNode*> menus_;
  std::map<int, std::u16string> strings_;
};

// The resolver of "#<number>" labels; unset, such a label reads "".
void setTextResolver(std::function<std::u16string(unsigned msgNum)> resolver);
// A label as the bundle writes it, resolved.
std::u16string resolveLabel(std::string_view raw);
// The message number of a "#<number>" label, or 0.
unsigned labelMessage(std::string_view raw);

}  // namespace host::ui
