// The XML reader: event traces of small documents, the printed form of the base
// callbacks, results of the reader's operations and its error reports.
#include "agent/winupdate/xml_sax_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"

namespace vr::agent::winupdate {
namespace {

// Records every event as one line, with the path and depth seen at the time.
class Recorder : public XmlSaxReader {
 public:
  std::vector<std::string> events;

 protected:
  void OnDeclaration(const char* version, const char* encoding) override {
    events.push_back(std::string("decl ") + (version ? version : "-") + " " + (encoding ? encoding : "-"));
  }
  void OnStartElement(const char* name, const char** attributes) override {
    std::string e = "start " + std::string(name) + " path=" + element_path() + " depth=" + std::to_string(depth());
    for (size_t i = 0; attributes[i] != nullptr; i += 2) e += std::string(" ") + attributes[i] + "=" + attributes[i + 1];
    events.push_back(e);
  }
  void OnEndElement(const char* name, const char* text) override {
    events.push_back("end " + std::string(name) + " [" + text + "] cur=" + current_element());
  }
  void OnComment(const char* text) override { events.push_back(std::string("comment ") + text); }
};

class XmlReaderTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content) {
    const std::string path = dir_ / name;
    EXPECT_TRUE(write_file_atomic(path, content));
    return path;
  }
  vr::testing::TempDir dir_{"vrxml"};
};

TEST_F(XmlReaderTest, EventTracesOfSmallDocuments) {
  const struct {
    const char* doc;
    int result;
    std::vector<std::string> events;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a x=\"1\" y='two'>hi</a>",
       kXmlOk,
       {"decl 1.0 UTF-8", "start a path=a depth=1 x=1 y=two", "end a [hi] cur=a"}},
      {"<?xml version=\"1.0\"?><a/>", kXmlOk, {"decl 1.0 -", "start a path=a depth=1", "end a [] cur=a"}},
      // No declaration: no call; text before a child is dropped, the text after
      // the last child is reported trimmed; a blank element reports empty text.
      {"<a> before <b>\t inner \r\n</b> after <c>   \n </c>  tail  </a>",
       kXmlOk,
       {"start a path=a depth=1", "start b path=a\\b depth=2", "end b [inner] cur=b",
        "start c path=a\\c depth=2", "end c [] cur=c", "end a [tail] cur=a"}},
      {"<a><!-- note --><b/></a>",
       kXmlOk,
       {"start a path=a depth=1", "comment  note ", "start b path=a\\b depth=2", "end b [] cur=b",
        "end a [] cur=a"}},
      // Internal entities are not expanded into the text; the predefined ones are.
      {"<!DOCTYPE a [<!ENTITY e \"expanded\">]><a>x&e;y&amp;z</a>",
       kXmlOk,
       {"start a path=a depth=1", "end a [xy&z] cur=a"}},
      // An encoding expat does not know fails the parse before any element.
      {"<?xml version=\"1.0\" encoding=\"x-unknown-charset\"?><a/>",
       kXmlParseError,
       {"decl 1.0 x-unknown-charset"}},
      // Events before an error stand.
      {"<a><b></a>", kXmlParseError, {"start a path=a depth=1", "start b path=a\\b depth=2"}},
      {"", kXmlParseError, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    Recorder r;
    EXPECT_EQ(r.ParseFile(write("doc.xml", c.doc)), c.result);
    EXPECT_EQ(r.events, c.events);
    EXPECT_FALSE(r.is_open());
  }
}

TEST_F(XmlReaderTest, UnknownEncodingAndEmptyFileKeepExpatsError) {
  Recorder r;
  EXPECT_EQ(r.ParseFile(write("enc.xml", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a/>")),
            kXmlParseError);
  EXPECT_NE(r.error_code(), 0u);
  EXPECT_NE(std::string(r.error_text()), "");
  const uint32_t unknown_encoding = r.error_code();
  EXPECT_EQ(r.ParseFile(write("empty.xml", "")), kXmlParseError);
  EXPECT_NE(r.error_code(), unknown_encoding);  // "no element found"
  EXPECT_EQ(r.ParseFile(write("bad.xml", "<a>\n\n<b></a>")), kXmlParseError);
  EXPECT_EQ(r.error_line(), 3u);
}

TEST_F(XmlReaderTest, OperationResults) {
  Recorder r;
  EXPECT_EQ(r.Parse("<a/>", 4, true), kXmlNotOpen);
  EXPECT_EQ(r.Close(), kXmlNotOpen);
  EXPECT_EQ(r.ParseFile(dir_ / "missing.xml"), kXmlCannotOpenFile);
  ASSERT_EQ(r.Open(), kXmlOk);
  EXPECT_EQ(r.Open(), kXmlAlreadyOpen);
  // ParseFile on an open reader refuses and leaves it open and usable.
  EXPECT_EQ(r.ParseFile(write("a.xml", "<z/>")), kXmlAlreadyOpen);
  EXPECT_TRUE(r.is_open());
  EXPECT_EQ(r.Parse("<a>t", 4, false), kXmlOk);
  EXPECT_EQ(r.Parse("ext</a>", 7, true), kXmlOk);
  EXPECT_EQ(r.events, (std::vector<std::string>{"start a path=a depth=1", "end a [text] cur=a"}));
  EXPECT_EQ(r.Close(), kXmlOk);
  EXPECT_FALSE(r.is_open());
}

TEST_F(XmlReaderTest, ElementsSpanningFileBlocks) {
  // Texts and names cut by the 4096-byte blocks arrive whole.
  std::string doc = "<root>";
  for (int i = 0; i < 600; ++i) doc += "<item n=\"" + std::to_string(i) + "\">value " + std::to_string(i) + "</item>";
  doc += "</root>";
  ASSERT_GT(doc.size(), 3 * kXmlFileBlock);
  Recorder r;
  ASSERT_EQ(r.ParseFile(write("big.xml", doc)), kXmlOk);
  ASSERT_EQ(r.events.size(), 2u + 2 * 600);
  EXPECT_EQ(r.events[2 * 437 + 1], "start item path=root\\item depth=2 n=437");
  EXPECT_EQ(r.events[2 * 437 + 2], "end item [value 437] cur=item");
}

// A reader that closes itself from a callback: the parse ends with 3, no event
// follows, and the parser is freed only after expat returned.
class Closer : public Recorder {
 protected:
  void OnStartElement(const char* name, const char** attributes) override {
    Recorder::OnStartElement(name, attributes);
    Close();
  }
};

TEST_F(XmlReaderTest, ClosedFromACallback) {
  Closer r;
  EXPECT_EQ(r.ParseFile(write("c.xml", "<a><!--x--><b/></a>")), kXmlParseError);
  EXPECT_EQ(r.events, std::vector<std::string>{"start a path=a depth=1"});
  EXPECT_FALSE(r.is_open());
  EXPECT_EQ(r.Open(), kXmlOk);
}

TEST_F(XmlReaderTest, BaseCallbacksPrintTheEvents) {
  XmlSaxReader r;
  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  r.set_output(out);
  ASSERT_EQ(r.ParseFile(write("p.xml",
                              "<?xml version=\"1.0\"?><list kind=\"x\" n=\"2\"><item>one</item>"
                              "<!--c--><empty/></list>")),
            kXmlOk);
  std::rewind(out);
  std::string printed;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) printed.append(buf, n);
  std::fclose(out);
  EXPECT_EQ(printed,
            "XML(version='1.0', encoding='(null)')\n"
            "list [list][list](kind='x', n='2')\n"
            "{\n"
            "  item [item][list\\item]()\n"
            "  {\n"
            "  [one]\n"
            "  }\n"
            "||c||\n"
            "  empty [empty][list\\empty]()\n"
            "  {\n"
            "  }\n"
            "}\n");
}

}  // namespace
}  // namespace vr::agent::winupdate
