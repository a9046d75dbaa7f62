/*
 * Feeds documents to the XML reader as strings and checks the tree or the error that comes back.
 * One test reads a document that uses each supported construct, one pairs refused documents with a
 * fragment of their message, and one crosses the depth and size limits. A refusal is a null root
 * together with a filled error string.
 */
#include "host/ui/xml_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using host::ui::parseXml;
using host::ui::XmlNode;

TEST(XmlReader, ReadsElementsAttributesTextAndReferences) {
  std::string error;
  auto root = parseXml(
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- c -->\n<!DOCTYPE resource>\n"
      "<resource a='1' b=\"two &amp; &quot;2&quot;\">\n"
      "  <object class=\"wxButton\" name=\"1\"><label>&amp;OK &#65;&#x42; &lt;&gt;</label></object>\n"
      "  <empty/>\n  <cdata><![CDATA[<raw & text>]]></cdata>\n"
      "</resource>\n",
      &error);
  ASSERT_TRUE(root) << error;
  EXPECT_EQ("resource", root->name);
  EXPECT_EQ("1", root->attribute("a"));
  EXPECT_EQ("two & \"2\"", root->attribute("b"));
  // A missing attribute reads as empty, so this call cannot tell it from one that is present but
  // empty.
  EXPECT_EQ("", root->attribute("missing"));
  ASSERT_EQ(3u, root->children.size());
  const XmlNode* button = root->child("object");
  ASSERT_NE(nullptr, button);
  EXPECT_EQ("&OK AB <>", button->childText("label"));
  EXPECT_EQ(5, button->line);
  EXPECT_NE(nullptr, root->child("empty"));
  EXPECT_EQ("<raw & text>", root->childText("cdata"));
  EXPECT_EQ("", root->childText("nothing"));
}

TEST(XmlReader, RefusesWhatItDoesNotRead) {
  struct Row {
    const char* doc;
    const char* why;
  } rows[] = {
      {"", "no root element"},
      {"<a>", "not closed"},
      {"<a></b>", "does not match"},
      {"<a x='1' x='2'/>", "twice"},
      {"<a x=1/>", "quoted"},
      {"<a>&nbsp;</a>", "unknown entity"},
      {"<a>&#0;</a>", "character reference"},
      {"<a>&#xD800;</a>", "character reference"},
      {"<a>&#x110000;</a>", "out of range"},
      {"<a/><b/>", "after the root"},
      {"<!DOCTYPE a [<!ENTITY e 'x'>]><a/>", "internal document type"},
      {"<a x='<'/>", "in an attribute"},
      {"<a><!-- open", "unterminated"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.doc);
    std::string error;
    EXPECT_EQ(nullptr, parseXml(r.doc, &error));
    EXPECT_NE(std::string::npos, error.find(r.why)) << error;
  }
}

TEST(XmlReader, BoundsNestingAndSize) {
  std::string deep;
  // One level more than the limit, with matching end tags, so depth is the sole reason to refuse
  // it.
  for (size_t i = 0; i < host::ui::kXmlMaxDepth + 1; ++i) deep += "<a>";
  for (size_t i = 0; i < host::ui::kXmlMaxDepth + 1; ++i) deep += "</a>";
  std::string error;
  EXPECT_EQ(nullptr, parseXml(deep, &error));
  EXPECT_NE(std::string::npos, error.find("too deep"));
  // The tags add 7 bytes to kXmlMaxBytes, which puts the document just over the limit.
  std::string big = "<a>" + std::string(host::ui::kXmlMaxBytes, 'x') + "</a>";
  EXPECT_EQ(nullptr, parseXml(big, &error));
  EXPECT_NE(std::string::npos, error.find("too large"));
}

}  // namespace
