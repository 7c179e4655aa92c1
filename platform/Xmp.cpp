/*
 * Reads and edits XMP packets with a small XML scanner, XmpTree. The scanner checks the whole text
 * but keeps only the elements from the root down to the properties of rdf:RDF's descriptions, each
 * with its offsets in the text. PropertiesOf lists each top-level property, as a description's
 * attribute or child element. Reads decode the text at those offsets; edits are non-overlapping
 * splices applied by Edited, so everything else stays byte for byte. The JPEG part spreads a
 * packet over APP1 segments, where a too-large or extended packet goes out in pieces named by the
 * MD5 hex digest of its bytes, and reassembles it on reading.
 */
#include "platform/Xmp.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include <nettle/md5.h>

namespace brisklume {

namespace {

constexpr std::string_view kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Deeper nesting than any packet has is refused rather than walked.
constexpr std::size_t kMaxDepth = 256;
// Elements and attributes the editor keeps track of: those down to a
// description's properties. More than a packet of any size has properties.
constexpr std::size_t kMaxRecorded = std::size_t(1) << 18;
// How deep rdf:RDF may lie.
constexpr int kMaxRdfDepth = 8;

// Only XML's four white space characters count as space.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsAllSpace(std::string_view text) { return std::all_of(text.begin(), text.end(), IsSpace); }
// A loose name test: any character other than space and the markup delimiters listed counts, so
// names are not checked against XML's naming rules.
bool IsNameChar(char c) {
  return !IsSpace(c) && c != '/' && c != '>' && c != '<' && c != '=' && c != '"' && c != '\'' &&
         c != '&' && c != '?' && c != '!';
}

// Strict UTF-8: overlong forms, code points above 0x10FFFF, surrogates, stray continuation bytes
// and truncated sequences all fail. Example: C0 80 decodes to 0, which is below `least` (0x80), so
// it is refused.
bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t least = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      least = 0x10000;
    } else {
      return false;
    }
    // Fewer bytes than the lead byte announces are left, so the sequence is truncated.
    if (text.size() - i <= extra) return false;
    // The mask keeps the lead byte's payload bits: 0x1F with one continuation byte, 0x0F with two,
    // 0x07 with three.
    std::uint32_t code = c & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Encodes one code point; callers pass only values that EntityAt has already limited to
// 1..0x10FFFF without surrogates.
void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | code >> 6);
    out += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += char(0xE0 | code >> 12);
    out += char(0x80 | (code >> 6 & 0x3F));
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xF0 | code >> 18);
    out += char(0x80 | (code >> 12 & 0x3F));
    out += char(0x80 | (code >> 6 & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
}

// The character an entity reference at text[at] ('&') stands for, and how
// long the reference is; empty when it is none XML knows without a DTD.
std::optional<std::pair<std::uint32_t, std::size_t>> EntityAt(std::string_view text,
                                                              std::size_t at) {
  // Parses one reference: a predefined name, or a decimal or hex ("x" in lower case only) numeric
  // reference. Example: "&#x41;" gives ('A', 6). The semicolon must lie within 12 characters of
  // the '&', so a stray '&' never makes the search run on through long text.
  const std::size_t semicolon = text.find(';', at);
  if (semicolon == std::string_view::npos || semicolon - at > 12) return std::nullopt;
  const std::string_view name = text.substr(at + 1, semicolon - at - 1);
  const std::size_t length = semicolon - at + 1;
  static constexpr std::array<std::pair<std::string_view, char>, 5> kNamed{
      {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}}};
  for (const auto& [entity, c] : kNamed)
    if (name == entity) return std::pair{std::uint32_t(c), length};
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  const bool hex = name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t code = 0;
  for (char d : digits) {
    int value;
    if (d >= '0' && d <= '9')
      value = d - '0';
    else if (hex && d >= 'a' && d <= 'f')
      value = d - 'a' + 10;
    else if (hex && d >= 'A' && d <= 'F')
      value = d - 'A' + 10;
    else
      return std::nullopt;
    code = code * (hex ? 16 : 10) + std::uint32_t(value);
    // Checked after each digit, so a long run of digits stops at the first value above the Unicode
    // range and never overflows.
    if (code > 0x10FFFF) return std::nullopt;
  }
  // NUL and the surrogate range are not characters XML allows, so such references are refused.
  if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return std::pair{code, length};
}

// Whether every '&' of the text begins a reference XML knows.
bool EntitiesAreValid(std::string_view text) {
  for (std::size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1))
    if (!EntityAt(text, at)) return false;
  return true;
}

// Text of a walked packet with its references replaced by their characters.
std::string Decoded(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] == '&') {
      if (const auto entity = EntityAt(raw, i)) {
        AppendUtf8(out, entity->first);
        i += entity->second;
        continue;
      }
    }
    out += raw[i++];
  }
  return out;
}

// All five special characters are escaped, so the result is valid both as element content and
// inside either kind of quote.
std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Offsets into the walked text. Since `begin` includes the white space before the name, erasing
// begin..end removes the whole ` name="value"`.
struct Attribute {
  std::string_view name;
  std::size_t begin = 0;  // of the white space before it
  std::size_t end = 0;    // past its closing quote
  std::size_t valueBegin = 0;
  std::size_t valueEnd = 0;
};

// Offsets are into the walked text; parent is an index into the kept elements, -1 for the root,
// whose depth is 1.
struct Element {
  std::string_view name;
  int parent = -1;
  int depth = 1;
  std::size_t begin = 0;       // the start tag's '<'
  std::size_t startEnd = 0;    // past the start tag
  std::size_t contentEnd = 0;  // where the end tag begins; startEnd for an empty element
  std::size_t end = 0;         // past the end tag
  bool empty = false;          // written <name/>
  bool plainText = true;       // holds text alone: no element, comment or CDATA
  std::vector<Attribute> attributes;
  std::vector<int> children;
};

// `local` points into the walked text, while `ns` is decoded into a string of its own.
struct ResolvedName {
  std::string ns;
  std::string_view local;
};

// A walked packet: its elements from the root down to the properties of its
// top-level descriptions, with where each lies in the text. Deeper elements
// are checked as they are walked, and not kept.
class XmpTree {
 public:
  // Fails when the scanner finds the text badly formed, and also when no kept element is rdf:RDF.
  static std::optional<XmpTree> Walk(std::string_view text) {
    XmpTree tree(text);
    if (!tree.WalkAll() || !tree.rdf_) return std::nullopt;
    return tree;
  }

  std::string_view text() const { return text_; }
  const Element& at(int element) const { return elements_[std::size_t(element)]; }
  const Element& root() const { return elements_.front(); }
  std::optional<int> rdf() const { return rdf_; }

  std::string_view ValueOf(const Attribute& a) const {
    return text_.substr(a.valueBegin, a.valueEnd - a.valueBegin);
  }

  // The namespace and local name of `qualified` where `element` stands. An
  // unprefixed attribute, and a declaration, have none.
  std::optional<ResolvedName> Resolve(int element, std::string_view qualified,
                                      bool attribute) const {
    // Looks for the declaration from the element outward through its kept ancestors, so the
    // innermost one wins. The "xml" prefix is fixed. An unprefixed element takes the default
    // namespace, while an unprefixed attribute, or a prefix declared nowhere, resolves to nothing.
    if (IsDeclaration(qualified)) return std::nullopt;
    const std::size_t colon = qualified.find(':');
    if (colon == std::string_view::npos && attribute) return std::nullopt;
    const std::string_view prefix =
        colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
    const std::string_view local =
        colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
    if (prefix == "xml") return ResolvedName{std::string(kXmlNamespace), local};
    const std::string declaration = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
    for (int e = element; e >= 0; e = at(e).parent)
      for (const Attribute& a : at(e).attributes)
        if (a.name == declaration) return ResolvedName{Decoded(ValueOf(a)), local};
    return std::nullopt;
  }

  bool Is(int element, std::string_view ns, std::string_view local) const {
    const std::optional<ResolvedName> name = Resolve(element, at(element).name, false);
    return name && name->ns == ns && name->local == local;
  }

  // The descriptions rdf:RDF holds.
  std::vector<int> Descriptions() const {
    std::vector<int> descriptions;
    if (!rdf_) return descriptions;
    for (int child : at(*rdf_).children)
      if (Is(child, kRdfNamespace, "Description")) descriptions.push_back(child);
    return descriptions;
  }

  // The namespace declarations in scope at `element` that it does not make
  // itself, written as they would stand in its start tag.
  std::string InheritedDeclarations(int element) const {
    std::string declarations;
    std::vector<std::string_view> seen;
    for (const Attribute& a : at(element).attributes)
      if (IsDeclaration(a.name)) seen.push_back(a.name);
    for (int e = at(element).parent; e >= 0; e = at(e).parent)
      for (const Attribute& a : at(e).attributes)
        if (IsDeclaration(a.name) && std::find(seen.begin(), seen.end(), a.name) == seen.end()) {
          seen.push_back(a.name);
          declarations += " " + std::string(a.name) + "=\"" + std::string(ValueOf(a)) + "\"";
        }
    return declarations;
  }

  static bool IsDeclaration(std::string_view name) {
    return name == "xmlns" || name.starts_with("xmlns:");
  }

 private:
  // One entry for each open element, kept or not, so that end tags can be matched at every depth.
  struct Open {
    std::string_view name;
    int kept;  // the element's index, or -1 when it is not kept
  };

  explicit XmpTree(std::string_view text) : text_(text) {}

  // NUL bytes and invalid UTF-8 are refused before any parsing. A leading byte order mark is
  // skipped. Each loop reads the character data up to the next '<', then one markup construct.
  bool WalkAll() {
    if (text_.find('\0') != std::string_view::npos || !IsValidUtf8(text_)) return false;
    std::size_t at = text_.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
    while (at < text_.size()) {
      const std::size_t lt = std::min(text_.find('<', at), text_.size());
      const std::string_view chars = text_.substr(at, lt - at);
      // Outside the root only white space (a packet's padding) may stand.
      if (open_.empty() ? !IsAllSpace(chars) : !EntitiesAreValid(chars)) return false;
      at = lt;
      if (at == text_.size()) break;
      const std::string_view rest = text_.substr(at);
      bool walked;
      if (rest.starts_with("<?"))
        walked = SkipPast(at, "?>");
      else if (rest.starts_with("<!--"))
        walked = SkipPast(at, "-->");
      else if (rest.starts_with("<![CDATA["))
        walked = !open_.empty() && SkipPast(at, "]]>");
      else if (rest.starts_with("<!"))
        walked = false;  // a document type: XMP has none, and its entities are not followed
      else if (rest.starts_with("</"))
        walked = EndTag(at);
      else
        walked = StartTag(at);
      if (!walked) return false;
    }
    // The text must end with the single root closed and nothing left open.
    return open_.empty() && rootClosed_;
  }

  // Past a comment, processing instruction or CDATA section, which makes
  // the element around it more than plain text.
  bool SkipPast(std::size_t& at, std::string_view close) {
    // The search for the closer starts after the two-character opener "<?" or "<!".
    const std::size_t found = text_.find(close, at + 2);
    if (found == std::string_view::npos) return false;
    at = found + close.size();
    if (!open_.empty() && open_.back().kept >= 0)
      elements_[std::size_t(open_.back().kept)].plainText = false;
    return true;
  }

  std::string_view NameAt(std::size_t& at) const {
    const std::size_t begin = at;
    while (at < text_.size() && IsNameChar(text_[at])) ++at;
    return text_.substr(begin, at - begin);
  }

  void SkipSpace(std::size_t& at) const {
    while (at < text_.size() && IsSpace(text_[at])) ++at;
  }

  // The end tag's name must equal the innermost open element's name exactly; white space before
  // '>' is allowed. Closing the last open element marks the root as closed.
  bool EndTag(std::size_t& at) {
    const std::size_t begin = at;
    at += 2;
    const std::string_view name = NameAt(at);
    SkipSpace(at);
    if (at >= text_.size() || text_[at] != '>' || open_.empty() || open_.back().name != name)
      return false;
    ++at;
    if (const int kept = open_.back().kept; kept >= 0) {
      elements_[std::size_t(kept)].contentEnd = begin;
      elements_[std::size_t(kept)].end = at;
    }
    open_.pop_back();
    if (open_.empty()) rootClosed_ = true;
    return true;
  }

  // Stops with `at` on '>' or "/>", which StartTag relies on. Each attribute must be preceded by
  // white space, use either quote, and hold no '<' and only valid references.
  bool Attributes(std::size_t& at, std::vector<Attribute>& attributes) const {
    for (;;) {
      const std::size_t space = at;
      SkipSpace(at);
      if (at >= text_.size()) return false;
      if (text_[at] == '>' || text_.substr(at).starts_with("/>")) return true;
      if (at == space) return false;  // attributes stand apart
      Attribute attribute;
      attribute.begin = space;
      attribute.name = NameAt(at);
      if (attribute.name.empty()) return false;
      SkipSpace(at);
      if (at >= text_.size() || text_[at] != '=') return false;
      ++at;
      SkipSpace(at);
      if (at >= text_.size() || (text_[at] != '"' && text_[at] != '\'')) return false;
      const char quote = text_[at++];
      const std::size_t close = text_.find(quote, at);
      if (close == std::string_view::npos) return false;
      const std::string_view value = text_.substr(at, close - at);
      if (value.find('<') != std::string_view::npos || !EntitiesAreValid(value)) return false;
      attribute.valueBegin = at;
      attribute.valueEnd = close;
      at = close + 1;
      attribute.end = at;
      attributes.push_back(attribute);
    }
  }

  bool StartTag(std::size_t& at) {
    // A second root element, or nesting deeper than kMaxDepth, ends the walk as a failure.
    if ((open_.empty() && rootClosed_) || open_.size() >= kMaxDepth) return false;
    Element element;
    element.begin = at++;
    element.name = NameAt(at);
    if (element.name.empty() || !Attributes(at, element.attributes)) return false;
    // Attributes has left `at` on '>' or on the '/' of "/>", so this tells the two endings apart.
    element.empty = text_[at] == '/';
    at += element.empty ? 2 : 1;
    element.startEnd = element.contentEnd = element.end = at;
    element.depth = int(open_.size()) + 1;

    // Kept: the root, and the elements beneath a kept one down to the
    // properties of rdf:RDF's descriptions.
    const int parent = open_.empty() ? -1 : open_.back().kept;
    // Until rdf:RDF is found, elements are kept down to depth kMaxRdfDepth; after that, down to
    // two below it. Example: x:xmpmeta is at 1, rdf:RDF at 2, a description at 3 and a property at
    // 4; a property's children at 5 are walked but not kept.
    const int deepest = rdf_ ? elements_[std::size_t(*rdf_)].depth + 2 : kMaxRdfDepth;
    int kept = -1;
    // An element is kept only under a kept parent, so once an element is dropped, nothing beneath
    // it is kept.
    if ((open_.empty() || parent >= 0) && element.depth <= deepest) {
      // Each kept element and attribute adds to the count, which caps the memory the walk can use.
      recorded_ += 1 + element.attributes.size();
      if (recorded_ > kMaxRecorded) return false;
      element.parent = parent;
      kept = int(elements_.size());
      if (parent >= 0) elements_[std::size_t(parent)].children.push_back(kept);
    }
    // Any child element, kept or not, makes a kept parent more than plain text, so a structured
    // property is never read or set as a simple value.
    if (parent >= 0) elements_[std::size_t(parent)].plainText = false;
    const std::string_view name = element.name;
    const bool empty = element.empty;
    if (kept >= 0) {
      elements_.push_back(std::move(element));
      // Is can resolve the name now that the element, with its own declarations, sits in
      // elements_. Only the first rdf:RDF found is used.
      if (!rdf_ && Is(kept, kRdfNamespace, "RDF")) rdf_ = kept;
    }
    // An empty element is never pushed as open; when it is the root, it closes the document at
    // once.
    if (!empty)
      open_.push_back({name, kept});
    else if (open_.empty())
      rootClosed_ = true;
    return true;
  }

  std::string_view text_;
  std::vector<Element> elements_;
  std::optional<int> rdf_;
  std::vector<Open> open_;
  std::size_t recorded_ = 0;
  bool rootClosed_ = false;
};

// Where a top-level property stands: an attribute of a description, or an
// element within it.
struct PropertyPlace {
  int description = -1;
  int element = -1;    // the property's element, or -1
  int attribute = -1;  // the index of the description's attribute, or -1
  ResolvedName name;
};

// Lists, for each description, its attributes and then its child elements. Declarations and
// unprefixed attributes do not resolve, and rdf: and xml: attributes such as rdf:about or xml:lang
// are left out, so none of them counts as a property.
std::vector<PropertyPlace> PropertiesOf(const XmpTree& tree) {
  std::vector<PropertyPlace> places;
  for (int description : tree.Descriptions()) {
    const Element& d = tree.at(description);
    for (std::size_t i = 0; i < d.attributes.size(); ++i) {
      std::optional<ResolvedName> name = tree.Resolve(description, d.attributes[i].name, true);
      if (!name || name->ns == kRdfNamespace || name->ns == kXmlNamespace) continue;
      places.push_back({description, -1, int(i), std::move(*name)});
    }
    for (int child : d.children)
      if (std::optional<ResolvedName> name = tree.Resolve(child, tree.at(child).name, false))
        places.push_back({description, child, -1, std::move(*name)});
  }
  return places;
}

// A property element holds a plain value: text alone, and no attribute
// that makes it a resource, a structure or a literal of another kind.
bool HoldsPlainValue(const XmpTree& tree, int element) {
  const Element& e = tree.at(element);
  if (e.empty || !e.plainText) return false;
  for (const Attribute& a : e.attributes) {
    const std::optional<ResolvedName> name = tree.Resolve(element, a.name, true);
    if (name && name->ns == kRdfNamespace) return false;
  }
  return true;
}

struct Edit {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string text;
};

// The text with the edits made; they do not overlap.
std::string Edited(std::string_view text, std::vector<Edit> edits) {
  std::sort(edits.begin(), edits.end(),
            [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const Edit& edit : edits) {
    out.append(text.substr(at, edit.begin - at));
    out += edit.text;
    at = edit.end;
  }
  out.append(text.substr(at));
  return out;
}

// An element with the white space before it, back to what precedes it
// within its parent.
Edit Removal(const XmpTree& tree, int element) {
  const Element& e = tree.at(element);
  std::size_t begin = e.begin;
  const std::size_t floor = tree.at(e.parent).startEnd;
  while (begin > floor && IsSpace(tree.text()[begin - 1])) --begin;
  return {begin, e.end, {}};
}

// Returns the digest as 32 upper-case hex digits, the form used for the GUID that names an
// extended packet.
std::string Md5Hex(std::string_view data) {
  md5_ctx context;
  md5_init(&context);
  md5_update(&context, data.size(), reinterpret_cast<const std::uint8_t*>(data.data()));
  std::uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&context, sizeof digest, digest);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (std::uint8_t byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

constexpr std::string_view kHasExtendedXmp = "HasExtendedXMP";

}  // namespace

bool IsWalkableXmp(std::string_view packet) { return XmpTree::Walk(packet).has_value(); }

// Returns the first matching property, in the order PropertiesOf gives, that has a simple value:
// an attribute, or a plain element, decoded. A structured match is passed over in favour of a
// later one.
std::optional<std::string> XmpSimpleValue(std::string_view packet, std::string_view ns,
                                          std::string_view name) {
  const std::optional<XmpTree> tree = XmpTree::Walk(packet);
  if (!tree) return std::nullopt;
  for (const PropertyPlace& place : PropertiesOf(*tree)) {
    if (place.name.ns != ns || place.name.local != name) continue;
    if (place.attribute >= 0)
      return Decoded(
          tree->ValueOf(tree->at(place.description).attributes[std::size_t(place.attribute)]));
    if (HoldsPlainValue(*tree, place.element)) {
      const Element& e = tree->at(place.element);
      return Decoded(packet.substr(e.startEnd, e.contentEnd - e.startEnd));
    }
  }
  return std::nullopt;
}

// Replaces the value at every matching attribute or plain element, escaping it first. A property
// that is missing is not added. The count returned is 0 when nothing changed, including when the
// packet cannot be walked.
int SetXmpSimpleValue(std::string& packet, std::string_view ns, std::string_view name,
                      std::string_view value) {
  const std::optional<XmpTree> tree = XmpTree::Walk(packet);
  if (!tree) return 0;
  std::vector<Edit> edits;
  for (const PropertyPlace& place : PropertiesOf(*tree)) {
    if (place.name.ns != ns || place.name.local != name) continue;
    if (place.attribute >= 0) {
      const Attribute& a = tree->at(place.description).attributes[std::size_t(place.attribute)];
      edits.push_back({a.valueBegin, a.valueEnd, Escaped(value)});
    } else if (HoldsPlainValue(*tree, place.element)) {
      const Element& e = tree->at(place.element);
      edits.push_back({e.startEnd, e.contentEnd, Escaped(value)});
    }
  }
  if (!edits.empty()) packet = Edited(packet, edits);
  return int(edits.size());
}

// Removes every property the filter accepts, whether simple or structured; an attribute goes with
// the white space before it, an element as Removal gives it. Returns how many were removed.
int RemoveXmpProperties(std::string& packet, const XmpPropertyFilter& which) {
  const std::optional<XmpTree> tree = XmpTree::Walk(packet);
  if (!tree) return 0;
  std::vector<Edit> edits;
  for (const PropertyPlace& place : PropertiesOf(*tree)) {
    if (!which(place.name.ns, place.name.local)) continue;
    if (place.attribute >= 0) {
      const Attribute& a = tree->at(place.description).attributes[std::size_t(place.attribute)];
      edits.push_back({a.begin, a.end, {}});
    } else {
      edits.push_back(Removal(*tree, place.element));
    }
  }
  if (!edits.empty()) packet = Edited(packet, edits);
  return int(edits.size());
}

// Merges the extension's descriptions into the standard packet just before its </rdf:RDF>. When
// either packet cannot be walked, the standard packet is returned unchanged.
std::string JoinedXmp(std::string_view standard, std::string_view extension) {
  const std::optional<XmpTree> into = XmpTree::Walk(standard);
  const std::optional<XmpTree> from = XmpTree::Walk(extension);
  if (!into || !from) return std::string(standard);
  // Each description of the extension, declaring in itself the namespaces
  // it used from the elements around it.
  std::string descriptions;
  for (int description : from->Descriptions()) {
    const Element& d = from->at(description);
    // nameEnd lies just past "<rdf:Description", where inherited declarations are inserted; that
    // way the copied description still resolves its prefixes once it stands outside its own tree.
    const std::size_t nameEnd = d.begin + 1 + d.name.size();
    descriptions += "\n";
    descriptions.append(extension.substr(d.begin, nameEnd - d.begin));
    descriptions += from->InheritedDeclarations(description);
    descriptions.append(extension.substr(nameEnd, d.end - nameEnd));
  }
  std::string joined(standard);
  // The pointer to the extension is dropped, since the joined packet now carries the extension's
  // content itself.
  RemoveXmpProperties(joined, [](std::string_view ns, std::string_view name) {
    return ns == kXmpNoteNamespace && name == kHasExtendedXmp;
  });
  // The packet is walked again because the removal shifted every offset.
  const std::optional<XmpTree> cleared = XmpTree::Walk(joined);
  if (!cleared) return std::string(standard);
  const std::size_t rdfEnd = cleared->at(*cleared->rdf()).contentEnd;
  // An rdf:RDF written as an empty element has no content end to insert before, so the standard
  // packet is kept as it was.
  if (cleared->at(*cleared->rdf()).empty) return std::string(standard);
  return Edited(joined, {{rdfEnd, rdfEnd, descriptions + "\n"}});
}

// ---- JPEG -------------------------------------------------------------------------

namespace {

// Room for a packet in one APP1 segment: 65535 bytes less the length field
// and the signature.
constexpr std::size_t kMaxStandardPacket = 0xFFFF - 2 - kJpegXmpSignature.size();
// A piece of the extended packet: after its signature, the GUID (32 hex
// digits), the extension's full length and the piece's offset in it.
constexpr std::size_t kGuidLength = 32;
// A piece's header is the signature, the 32-digit GUID, and two big-endian 32-bit fields: the full
// length and the offset.
constexpr std::size_t kPieceHeader = kJpegExtendedXmpSignature.size() + kGuidLength + 8;
constexpr std::size_t kMaxPiece = 0xFFFF - 2 - kPieceHeader;

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

void PutBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
}

bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view signature) {
  return bytes.size() >= signature.size() &&
         std::memcmp(bytes.data(), signature.data(), signature.size()) == 0;
}

std::string_view TextOf(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Exactly 32 hex digits, in either case.
bool IsGuid(std::string_view text) {
  return text.size() == kGuidLength && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
         });
}

// The extended packet of `guid`, from the pieces that carry it; empty when
// they do not make it up whole.
std::string ExtensionOf(std::span<const std::span<const std::uint8_t>> app1Payloads,
                        std::string_view guid) {
  std::string extension;
  std::vector<std::pair<std::size_t, std::size_t>> covered;
  std::optional<std::size_t> length;
  for (const std::span<const std::uint8_t> payload : app1Payloads) {
    if (!StartsWith(payload, kJpegExtendedXmpSignature) || payload.size() < kPieceHeader) continue;
    const std::span<const std::uint8_t> header = payload.subspan(kJpegExtendedXmpSignature.size());
    if (TextOf(header.first(kGuidLength)) != guid) continue;
    // Reading the header's fields is in range, because payloads shorter than kPieceHeader were
    // skipped above.
    const std::size_t fullLength = BigEndian32(&header[kGuidLength]);
    const std::size_t offset = BigEndian32(&header[kGuidLength + 4]);
    const std::span<const std::uint8_t> piece = payload.subspan(kPieceHeader);
    if (fullLength == 0 || fullLength > kMaxXmpBytes || (length && *length != fullLength) ||
        offset > fullLength || piece.size() > fullLength - offset)
      return {};
    if (!length) {
      length = fullLength;
      extension.assign(fullLength, '\0');
    }
    std::memcpy(extension.data() + offset, piece.data(), piece.size());
    covered.emplace_back(offset, offset + piece.size());
  }
  std::sort(covered.begin(), covered.end());
  std::size_t reached = 0;
  for (const auto& [begin, end] : covered) {
    if (begin > reached) return {};
    reached = std::max(reached, end);
  }
  if (!length || reached != *length) return {};
  return extension;
}

// A packet without its trailing NULs, which some writers leave.
std::string_view PacketOf(std::span<const std::uint8_t> bytes) {
  std::string_view text = TextOf(bytes);
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return text;
}

// The x:xmpmeta element of a packet: what an extended packet holds, without
// the packet's wrapper.
std::string RootElementOf(std::string_view packet) {
  // A packet that cannot be walked is returned whole.
  const std::optional<XmpTree> tree = XmpTree::Walk(packet);
  if (!tree) return std::string(packet);
  return std::string(packet.substr(tree->root().begin, tree->root().end - tree->root().begin));
}

// A standard packet that holds nothing but the pointer to the extension.
std::string PointerPacket(std::string_view guid) {
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" "
         "xmpNote:HasExtendedXMP=\"" +
         std::string(guid) +
         "\"/>"
         "</rdf:RDF></x:xmpmeta>"
         "<?xpacket end=\"w\"?>";
}

std::vector<std::uint8_t> Segment(std::string_view signature, std::string_view body) {
  std::vector<std::uint8_t> segment(signature.begin(), signature.end());
  segment.insert(segment.end(), body.begin(), body.end());
  return segment;
}

}  // namespace

// Looks at the first segment with the standard signature only, even when its packet cannot be
// walked. The extension is looked for only when that packet points to one with a well-formed GUID,
// and it is kept only if it assembles whole and can be walked.
JpegXmp XmpOfJpegSegments(std::span<const std::span<const std::uint8_t>> app1Payloads) {
  JpegXmp xmp;
  for (const std::span<const std::uint8_t> payload : app1Payloads)
    if (StartsWith(payload, kJpegXmpSignature)) {
      const std::string_view packet = PacketOf(payload.subspan(kJpegXmpSignature.size()));
      if (IsWalkableXmp(packet)) xmp.standard = packet;
      break;
    }
  if (xmp.standard.empty()) return xmp;
  const std::optional<std::string> guid =
      XmpSimpleValue(xmp.standard, kXmpNoteNamespace, kHasExtendedXmp);
  if (!guid) return xmp;
  if (IsGuid(*guid)) xmp.extension = ExtensionOf(app1Payloads, *guid);
  if (!xmp.extension.empty() && !IsWalkableXmp(xmp.extension)) xmp.extension.clear();
  // A pointer to an extension that is not there claims what is not carried.
  if (xmp.extension.empty())
    RemoveXmpProperties(xmp.standard, [](std::string_view ns, std::string_view name) {
      return ns == kXmpNoteNamespace && name == kHasExtendedXmp;
    });
  return xmp;
}

std::vector<std::vector<std::uint8_t>> JpegXmpSegments(std::string_view standardPacket,
                                                       std::string_view extensionPacket) {
  std::string standard(standardPacket), extension(extensionPacket);
  // Given only an extension, that extension is stored as the standard packet.
  if (standard.empty()) std::swap(standard, extension);
  if (standard.empty()) return {};
  if (!extension.empty()) {
    // The extension is found by the digest of its bytes, as they are now.
    const std::string guid = Md5Hex(extension);
    // The pointer is set to the digest of the extension. If the packet neither holds that value
    // already nor has a plain HasExtendedXMP to overwrite, the extension is merged into it
    // instead, and nothing goes out as an extension.
    if (XmpSimpleValue(standard, kXmpNoteNamespace, kHasExtendedXmp) != guid &&
        SetXmpSimpleValue(standard, kXmpNoteNamespace, kHasExtendedXmp, guid) == 0) {
      standard = JoinedXmp(standard, extension);
      extension.clear();
    }
  }
  // A standard packet too large for one segment is merged with any extension. All of it then moves
  // out as the extension, its x:xmpmeta element alone, and a pointer packet takes the standard
  // packet's place.
  if (standard.size() > kMaxStandardPacket) {
    if (!extension.empty()) standard = JoinedXmp(standard, extension);
    extension = RootElementOf(standard);
    standard = PointerPacket(Md5Hex(extension));
  }
  std::vector<std::vector<std::uint8_t>> segments;
  segments.push_back(Segment(kJpegXmpSignature, standard));
  // The digest is taken of the extension as it finally stands, since the steps above may have
  // replaced it.
  const std::string guid = extension.empty() ? std::string() : Md5Hex(extension);
  // Pieces of at most kMaxPiece bytes each carry the full length and their own offset: 0,
  // kMaxPiece, 2 × kMaxPiece and so on, until the extension is used up.
  for (std::size_t offset = 0; offset < extension.size(); offset += kMaxPiece) {
    std::vector<std::uint8_t> piece = Segment(kJpegExtendedXmpSignature, guid);
    PutBigEndian32(piece, std::uint32_t(extension.size()));
    PutBigEndian32(piece, std::uint32_t(offset));
    const std::string_view data = std::string_view(extension).substr(offset, kMaxPiece);
    piece.insert(piece.end(), data.begin(), data.end());
    segments.push_back(std::move(piece));
  }
  return segments;
}

}  // namespace brisklume
