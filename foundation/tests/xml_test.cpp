/*
 * Tests the xml helpers over pugixml documents. It covers selecting one named child or all
 * children, and reading names, text and attributes as wide strings from UTF-8 input. It also
 * covers XPath selection that reports failure as false, and loading files, where any failure
 * leaves the document empty.
 */
#include "foundation/xml.h"

#include <gtest/gtest.h>
#include <platform/testing/test_machine.h>

#include <fstream>

namespace {

// Parses text into a fresh document and records a test failure, not an exception, when the text is
// not well formed.
pugi::xml_document parse(const char* text) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(text));
  return doc;
}

TEST(Xml, SingleChildNeedsExactlyOne) {
  const auto doc = parse("<r><a>1</a><a>2</a><b>only</b></r>");
  const pugi::xml_node r = doc.first_child();
  EXPECT_EQ(xml::child_value(xml::single_child(r, L"b")), L"only");
  try {
    // single_child throws unless exactly one child has the name, so two a children fail just as a
    // missing one would.
    xml::single_child(r, L"a");
    FAIL() << "no throw";
  } catch (const xml::BadXml& e) {
    EXPECT_EQ(std::wstring(e.message_w()), L"Couldn't select node");
  }
  EXPECT_THROW(xml::single_child(r, L"B"), xml::BadXml);  // names are case-sensitive
}

TEST(Xml, ChildrenByNameOrAll) {
  const auto doc = parse("<r>text<a/><A/><a x='1'/></r>");
  const pugi::xml_node r = doc.first_child();
  EXPECT_EQ(xml::children(r, L"a").size(), 2u);
  // An empty name selects every child node in document order, the text node included: text, a, A,
  // a.
  const auto all = xml::children(r, L"");
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].type(), pugi::node_pcdata);
  EXPECT_EQ(xml::node_name(all[0]), L"");
  EXPECT_EQ(xml::node_name(all[2]), L"A");
  EXPECT_EQ(xml::node_name(pugi::xml_node()), L"");
  EXPECT_EQ(xml::child_value(all[1]), L"");
}

TEST(Xml, AttributesAndWideText) {
  // The element name, text and attribute values are UTF-8 here and come back as wide strings; the
  // id attribute appears twice.
  const auto doc = parse("<\xc3\x9c id='7' empty='' name='Gr\xc3\xbc\xc3\x9f' id='8'>\xe2\x82\xac</\xc3\x9c>");
  const pugi::xml_node n = doc.first_child();
  EXPECT_EQ(xml::node_name(n), L"\u00dc");
  EXPECT_EQ(xml::child_value(n), L"\u20ac");
  EXPECT_EQ(xml::attribute(n, L"name"), L"Gr\u00fc\u00df");
  EXPECT_EQ(xml::attribute(n, L"id"), L"7");  // the first of a repeated name
  EXPECT_EQ(xml::attribute(n, L"empty"), L"");
  EXPECT_EQ(xml::attribute(n, L"missing"), L"");
  // attributes keeps every attribute in document order, duplicates included, as name-value pairs.
  const auto all = xml::attributes(n);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3], (std::pair<std::wstring, std::wstring>{L"id", L"8"}));
}

TEST(Xml, SelectSingleNode) {
  const auto doc = parse("<application><value id='a'>1</value><value id='b'>2</value></application>");
  pugi::xml_node found;
  ASSERT_TRUE(xml::select_single_node(doc, L"/application/value[@id='b']", found));
  EXPECT_EQ(xml::child_value(found), L"2");
  EXPECT_FALSE(xml::select_single_node(doc, L"/application/missing", found));
  EXPECT_FALSE(xml::select_single_node(doc, L"/application/value[", found));  // malformed: false, no throw
}

class XmlFiles : public platform::testing::machine_test {};

TEST_F(XmlFiles, LoadFile) {
  pugi::xml_document doc;
  doc.load_string("<old/>");
  // A failed load leaves doc empty even though it held <old/> before.
  EXPECT_FALSE(xml::load_file(L"C:\\ProgramData\\missing.xml", doc));
  EXPECT_FALSE(doc.first_child());

  // UTF-16 with its byte-order mark, as tip files are written.
  const std::u16string text = u"\xfeff<tips><tip>Caf\u00e9</tip></tips>";
  // Written in binary so that the UTF-16 code units reach the file unchanged, two bytes each.
  std::ofstream(drive_c() / "ProgramData" / "tips.xml", std::ios::binary)
      .write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size() * 2));
  ASSERT_TRUE(xml::load_file(L"C:\\ProgramData\\tips.xml", doc));
  EXPECT_EQ(xml::child_value(xml::single_child(doc.first_child(), L"tip")), L"Caf\u00e9");

  std::ofstream(drive_c() / "ProgramData" / "bad.xml") << "<a><b></a>";
  EXPECT_FALSE(xml::load_file(L"C:\\ProgramData\\bad.xml", doc));
  EXPECT_FALSE(doc.first_child());
}

}  // namespace
