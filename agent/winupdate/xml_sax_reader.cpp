// The XML reader's expat handlers and its printing base callbacks.
#include "agent/winupdate/xml_sax_reader.h"

#include <expat.h>

#include <climits>
#include <cstring>

namespace vr::agent::winupdate {
namespace {

// Turns expat's C callbacks into calls of the reader's virtual methods. Open creates the parser
// and registers the handlers, Parse feeds it bytes, and Close ends the session; ParseFile runs all
// three over a file. The handlers share the gathered text, the depth and the path with the reader
// and keep them current around each callback. A callback may close the reader, so open_ silences
// later events and parsing_ delays freeing the parser until expat has returned.
bool is_xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The quoted value after `key` ("version=", "encoding=") in a declaration.
bool declaration_value(const std::string& decl, const char* key, std::string* out) {
  const size_t at = decl.find(key);
  if (at == std::string::npos) return false;
  // In <?xml version="1.0"?> the key is found at 6, so the quote is expected at 6 + 8 = 14,
  // directly after the equals sign. The closing quote at 18 leaves "1.0".
  const size_t quote = at + std::strlen(key);
  if (quote >= decl.size() || (decl[quote] != '"' && decl[quote] != '\'')) return false;
  const size_t end = decl.find(decl[quote], quote + 1);
  if (end == std::string::npos) return false;
  *out = decl.substr(quote + 1, end - quote - 1);
  return true;
}

}  // namespace

// expat calls these with the reader as its user data.
struct XmlSaxReader::Callbacks {
  // After a callback closed the reader, expat's remaining events of the block are ignored.
  static XmlSaxReader* open_reader(void* user) {
    auto* r = static_cast<XmlSaxReader*>(user);
    return r->open_ ? r : nullptr;
  }

  static void start(void* user, const XML_Char* name, const XML_Char** attributes) {
    auto* r = open_reader(user);
    if (r == nullptr) return;
    // For <a>x<b>y</b>z</a>, the start of b drops "x" and its end clears "y", so a reports "z".
    // Depth and path are updated before the callback, which therefore sees the new element: depth
    // 2 and a\b.
    r->text_.clear();
    ++r->depth_;
    if (!r->path_.empty()) r->path_ += '\\';
    r->path_ += name;
    r->OnStartElement(name, attributes);
  }

  static void end(void* user, const XML_Char* name) {
    auto* r = open_reader(user);
    if (r == nullptr) return;
    size_t first = 0, last = r->text_.size();
    while (first < last && is_xml_space(r->text_[first])) ++first;
    while (last > first && is_xml_space(r->text_[last - 1])) --last;
    // A separate copy, so the text stays valid even if the callback calls Close, which clears
    // text_.
    const std::string trimmed = r->text_.substr(first, last - first);
    r->OnEndElement(name, trimmed.c_str());
    r->text_.clear();
    // Lowered only after the callback, so OnEndElement still sees its own element's depth and
    // path.
    --r->depth_;
    const size_t cut = r->path_.rfind('\\');
    // The root's path has no separator, so its name stays until Close or the next Open clears it.
    if (cut != std::string::npos) r->path_.resize(cut);
  }

  static void characters(void* user, const XML_Char* data, int size) {
    auto* r = open_reader(user);
    // expat may deliver one run of text in several calls, so the pieces are appended.
    if (r != nullptr && size > 0) r->text_.append(data, static_cast<size_t>(size));
  }

  static void comment(void* user, const XML_Char* text) {
    if (auto* r = open_reader(user)) r->OnComment(text);
  }

  static void other(void* user, const XML_Char* data, int size) {
    auto* r = open_reader(user);
    // The default handler also gets other markup that has no handler of its own. The data has no
    // terminating null, so the size is tested before six bytes are compared.
    if (r == nullptr || size <= 6 || std::strncmp(data, "<?xml ", 6) != 0) return;
    const std::string decl(data, static_cast<size_t>(size));
    std::string version, encoding;
    const bool has_version = declaration_value(decl, "version=", &version);
    const bool has_encoding = declaration_value(decl, "encoding=", &encoding);
    r->OnDeclaration(has_version ? version.c_str() : nullptr,
                                                    has_encoding ? encoding.c_str() : nullptr);
  }

  // Only the encodings expat knows itself are read.
  static int unknown_encoding(void*, const XML_Char*, XML_Encoding*) { return XML_STATUS_ERROR; }
};

XmlSaxReader::~XmlSaxReader() { Close(); }

int XmlSaxReader::Open() {
  if (open_) return kXmlAlreadyOpen;
  if (parser_ != nullptr) {  // closed from a callback of the last parse
    XML_ParserFree(parser_);
    parser_ = nullptr;
  }
  parser_ = XML_ParserCreate(nullptr);
  if (parser_ == nullptr) return kXmlNoParser;
  // expat keeps this pointer, so the reader must stay at the same address while it is open.
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, &Callbacks::start, &Callbacks::end);
  XML_SetCharacterDataHandler(parser_, &Callbacks::characters);
  XML_SetCommentHandler(parser_, &Callbacks::comment);
  XML_SetDefaultHandler(parser_, &Callbacks::other);
  XML_SetUnknownEncodingHandler(parser_, &Callbacks::unknown_encoding, nullptr);
  text_.clear();
  depth_ = 0;
  path_.clear();
  // The error fields are reset here and not in Close, so they can still be read after ParseFile
  // has closed the reader.
  error_code_ = 0;
  error_line_ = 0;
  open_ = true;
  return kXmlOk;
}

int XmlSaxReader::Parse(const char* data, size_t size, bool last) {
  if (!open_) return kXmlNotOpen;
  // The body runs once even for size 0, because an empty last call is what tells expat that the
  // document is complete.
  do {
    // XML_Parse takes an int length. With INT_MAX + 10 bytes and last set, the first piece goes in
    // as not final and the remaining 10 bytes as final.
    const int n = static_cast<int>(size > INT_MAX ? INT_MAX : size);
    const bool final_piece = last && static_cast<size_t>(n) == size;
    // A callback may close the reader; the parser is freed only once expat has
    // returned from it.
    parsing_ = true;
    const XML_Status status = XML_Parse(parser_, data, n, final_piece ? 1 : 0);
    parsing_ = false;
    // The reader was closed during the call, so Close left the parser to be freed here. No expat
    // error is recorded in this case.
    if (!open_) {
      XML_ParserFree(parser_);
      parser_ = nullptr;
      return kXmlParseError;
    }
    // The reader stays open after an error; it must be closed before it can be opened again.
    if (status != XML_STATUS_OK) {
      error_code_ = static_cast<uint32_t>(XML_GetErrorCode(parser_));
      error_line_ = static_cast<uint32_t>(XML_GetCurrentLineNumber(parser_));
      return kXmlParseError;
    }
    data += n;
    size -= static_cast<size_t>(n);
  } while (size > 0);
  return kXmlOk;
}

int XmlSaxReader::Close() {
  if (!open_) return kXmlNotOpen;
  // Cleared first, so the handlers ignore whatever expat still reports if this call came from a
  // callback.
  open_ = false;
  if (!parsing_) {
    XML_ParserFree(parser_);
    parser_ = nullptr;
  }
  text_.clear();
  text_.shrink_to_fit();
  path_.clear();
  return kXmlOk;
}

int XmlSaxReader::ParseFile(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  // The file is opened before the reader, so a path that cannot be opened leaves the reader and
  // its last error untouched.
  if (file == nullptr) return kXmlCannotOpenFile;
  if (const int rc = Open(); rc != kXmlOk) {
    std::fclose(file);
    return rc;
  }
  char block[kXmlFileBlock];
  for (;;) {
    const size_t got = std::fread(block, 1, sizeof block, file);
    if (got > 0) {
      const int rc = Parse(block, got, false);
      if (rc != kXmlOk) {
        // If a callback has already closed the reader, this call just returns kXmlNotOpen.
        Close();
        std::fclose(file);
        return kXmlParseError;
      }
    }
    // A short block ends the loop. A file of exactly 4096 bytes needs a second read, which returns
    // 0.
    if (got < sizeof block) break;
  }
  std::fclose(file);
  // The blocks above were never marked as last, so a document that breaks off, such as one without
  // its final end tag, fails only here.
  const int rc = Parse(nullptr, 0, true);
  Close();
  return rc == kXmlOk ? kXmlOk : kXmlParseError;
}

std::string XmlSaxReader::current_element() const {
  const size_t cut = path_.rfind('\\');
  return cut == std::string::npos ? path_ : path_.substr(cut + 1);
}

const char* XmlSaxReader::error_text() const {
  const XML_LChar* text = XML_ErrorString(static_cast<XML_Error>(error_code_));
  // expat has no text for code 0, so a reader without an error gives an empty string.
  return text != nullptr ? text : "";
}

void XmlSaxReader::indent() const {
  // Depth 0 and 1 print no blanks; depth 3 prints four.
  for (int32_t i = 1; i < depth_; ++i) std::fputs("  ", out_);
}

void XmlSaxReader::OnDeclaration(const char* version, const char* encoding) {
  indent();
  std::fprintf(out_, "XML(version='%s', encoding='%s')\n", version != nullptr ? version : "(null)",
               encoding != nullptr ? encoding : "(null)");
}

void XmlSaxReader::OnStartElement(const char* name, const char** attributes) {
  indent();
  std::fprintf(out_, "%s [%s][%s](", name, current_element().c_str(), path_.c_str());
  // Names and values alternate up to a null name, hence the step of 2: {"id", "7", null} prints
  // id='7'.
  for (size_t i = 0; attributes != nullptr && attributes[i] != nullptr; i += 2) {
    std::fprintf(out_, "%s%s='%s'", i == 0 ? "" : ", ", attributes[i], attributes[i + 1]);
  }
  std::fputs(")\n", out_);
  indent();
  std::fputs("{\n", out_);
}

void XmlSaxReader::OnEndElement(const char* name, const char* text) {
  if (*text != '\0') {
    indent();
    std::fprintf(out_, "[%s]\n", text);
  }
  indent();
  std::fputs("}\n", out_);
}

void XmlSaxReader::OnComment(const char* text) {
  indent();
  std::fprintf(out_, "||%s||\n", text);
}

}  // namespace vr::agent::winupdate
