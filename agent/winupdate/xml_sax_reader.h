// XmlSaxReader: the agent's event-driven XML reader over expat.
//
// The reader keeps the path of the open elements (their names joined with '\'),
// gathers the character data of the current element and hands every event to
// one of four virtual callbacks. A derived class overrides the ones it needs;
// the base versions print what they get (to standard output unless another
// stream is set), two blanks per level of depth beyond the first.
//
// Events:
//   OnDeclaration   the XML declaration's version and encoding (either may be
//                   null); a document without a declaration makes no call
//   OnStartElement  name and expat's attribute array (name, value, ..., null);
//                   the text gathered so far is discarded first, so an element
//                   with children reports only the text after its last child
//   OnEndElement    name and the gathered text without leading and trailing
//                   white space (never null; empty when there was none)
//   OnComment       the comment's text
// Texts handed to the callbacks live only during the call.
//
// Only expat's public interface is used. Entity references are not expanded
// (the plain default handler takes them) and an encoding that expat does not
// know itself is refused, which fails the parse.
//
// One reader parses one document per open and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct XML_ParserStruct;

namespace vr::agent::winupdate {

// Results of the reader's operations.
enum XmlResult : int {
  kXmlOk = 0,
  kXmlAlreadyOpen = 1,
  kXmlNotOpen = 2,
  kXmlParseError = 3,     // expat reported an error (code and line kept), or the reader closed mid-read
  kXmlCannotOpenFile = 4,
  kXmlNoParser = 5,       // Open: expat could not create a parser (the reader stays closed)
};

inline constexpr size_t kXmlFileBlock = 4096;

class XmlSaxReader {
 public:
  XmlSaxReader() = default;
  virtual ~XmlSaxReader();
  XmlSaxReader(const XmlSaxReader&) = delete;
  XmlSaxReader& operator=(const XmlSaxReader&) = delete;

  // Creates the parser: kXmlOk, kXmlAlreadyOpen, or kXmlNoParser.
  [[nodiscard]] int Open();
  // Feeds bytes: kXmlOk, kXmlNotOpen, kXmlParseError.
  [[nodiscard]] int Parse(const char* data, size_t size, bool last);
  // Frees the parser, the gathered text and the path: kXmlOk or kXmlNotOpen.
  int Close();
  // Opens the reader, parses the file in blocks of 4096 bytes and closes the
  // reader again: kXmlOk, kXmlCannotOpenFile, kXmlAlreadyOpen (the reader is
  // left as it was), kXmlParseError (callbacks made before the error stand).
  [[nodiscard]] int ParseFile(const std::string& path);

  bool is_open() const { return open_; }
  int32_t depth() const { return depth_; }
  // The open elements' names joined with '\'; empty when none was opened.
  const std::string& element_path() const { return path_; }
  // The path's last component (the whole path when it has no '\').
  std::string current_element() const;
  uint32_t error_code() const { return error_code_; }
  uint32_t error_line() const { return error_line_; }
  // expat's text for the kept error code.
  const char* error_text() const;

  // Where the base callbacks print; standard output by default.
  void set_output(FILE* out) { out_ = out; }

 protected:
  virtual void OnDeclaration(const char* version, const char* encoding);
  virtual void OnStartElement(const char* name, const char** attributes);
  virtual void OnEndElement(const char* name, const char* text);
  virtual void OnComment(const char* text);

 private:
  struct Callbacks;
  friend struct Callbacks;

  void indent() const;

  bool open_ = false;
  bool parsing_ = false;     // inside XML_Parse (a callback may close the reader)
  XML_ParserStruct* parser_ = nullptr;
  std::string text_;          // gathered character data of the current element
  int32_t depth_ = 0;
  uint32_t error_code_ = 0;
  uint32_t error_line_ = 0;
  std::string path_;
  FILE* out_ = stdout;
};

}  // namespace vr::agent::winupdate
