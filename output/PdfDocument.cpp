/*
 * Builds a PDF file in memory as a tree of objects and writes it out as bytes. Each object that
 * must stand alone is handed to the cross-reference table, which owns it and gives it its object
 * number. Other objects point at it through TPdfVirtualObject, written as "n g R" and followed
 * back by Resolved during lookups. The document constructor creates the catalog, the information
 * dictionary and the page tree. AddPage then adds pages with their resources and content stream,
 * and images are registered by name and drawn into the current page's content stream. SaveToStream
 * writes every object while recording its byte offset, then the cross-reference table, and last a
 * trailer that points at that table. The drawing variant only queues JPEG pictures per page and
 * turns them into image objects just before saving.
 */
#include "output/PdfDocument.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/AtomicWrite.h"
#include "platform/JpegCodec.h"

namespace brisklume {

namespace {

// to_chars is locale-independent, and 24 chars hold any int64 including the sign: -42 gives "-42".
std::string DecimalText(std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  return std::string(digits, end);
}

// True for controls and the space, for 127 and above, and for the listed delimiters; NameText
// turns such a byte into a #-escape.
bool NameByteNeedsEscape(unsigned char byte) {
  static constexpr std::string_view kDelimiters = "#%()/<>[]{}";
  // White space would end the name; bytes outside printable ASCII are not
  // portable in a name.
  return byte <= ' ' || byte >= 127 || kDelimiters.find(char(byte)) != std::string_view::npos;
}

// Each escaped byte becomes '#' plus its high and low nibble in uppercase hex: "a b" gives
// "/a#20b", since 0x20 >> 4 is 2 and 0x20 & 15 is 0.
std::string NameText(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "/";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (NameByteNeedsEscape(byte)) {
      text += '#';
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
    } else {
      text += c;
    }
  }
  return text;
}

// Parentheses and backslashes get a backslash, the listed controls become two-character escapes,
// CR is dropped and every other byte is copied as is: "a(b)" then CR LF gives "(a\(b\)\n)".
std::string LiteralStringText(std::string_view value) {
  std::string text = "(";
  for (const char c : value) {
    switch (c) {
      case '(':
      case ')':
      case '\\':
        text += '\\';
        text += c;
        break;
      case '\b':
        text += "\\b";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\f':
        text += "\\f";
        break;
      case '\r':
        break;  // a reader takes CR LF as one line end: LF alone keeps the text
      default:
        text += c;
    }
  }
  return text + ")";
}

// The zlib format (header, Deflate data, Adler-32).
std::vector<std::uint8_t> Deflate(std::span<const std::uint8_t> data) {
  // compressBound gives the worst-case size; compress2 lowers size to what it wrote, and the
  // vector is cut to that afterwards.
  uLongf size = compressBound(uLong(data.size()));
  std::vector<std::uint8_t> compressed(size);
  const int status =
      compress2(compressed.data(), &size, data.data(), uLong(data.size()), kPdfDeflateLevel);
  // Running out of memory surfaces as bad_alloc; any other failure carries zlib's status code in
  // its message.
  if (status == Z_MEM_ERROR) throw std::bad_alloc();
  if (status != Z_OK)
    throw std::runtime_error("Cannot compress a PDF stream (zlib error " + DecimalText(status) +
                             ")");
  compressed.resize(size);
  return compressed;
}

std::unique_ptr<TPdfName> Name(std::string value) {
  return std::make_unique<TPdfName>(std::move(value));
}
std::unique_ptr<TPdfNumber> Number(std::int32_t value) {
  return std::make_unique<TPdfNumber>(value);
}

// Sets a number in place, so that its element keeps its position.
void SetNumber(TPdfDictionary& dictionary, std::string_view key, std::int32_t value) {
  if (auto* number = dictionary.ValueAs<TPdfNumber>(key))
    number->SetValue(value);
  else
    dictionary.AddItem(key, Number(value));
}

// Values above 2147483647 throw with the given label instead of wrapping negative; for example
// 2^31 throws.
std::int32_t ToInt32(std::uint64_t value, const char* what) {
  if (value > std::uint64_t(std::numeric_limits<std::int32_t>::max())) throw EPdfInvalidValue(what);
  return std::int32_t(value);
}

}  // namespace

// --- writing primitives ---

void TPdfWriter::Write(std::string_view text) {
  // The writer only collects bytes in memory; nothing reaches a file before SaveDocument hands
  // them over.
  bytes_.insert(bytes_.end(), text.begin(), text.end());
}

void TPdfWriter::Write(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void TPdfWriter::WriteInteger(std::int64_t value) { Write(DecimalText(value)); }

std::string FormatPdfReal(double value) {
  // Beyond this, hundredths would no longer fit a 64-bit integer exactly.
  constexpr double kLargest = 1e15;
  if (!std::isfinite(value) || std::fabs(value) >= kLargest)
    throw EPdfInvalidValue("Real out of range: " + std::to_string(value));
  // Magnitudes under one hundredth print as "0", so -0.004 never comes out as "-0".
  if (std::fabs(value) < 0.01) return "0";
  // Rounds to hundredths and drops trailing zeros: 12.5 gives 1250, so "12.5"; 3.0 gives "3";
  // -0.126 gives -13, so "-0.13".
  const auto hundredths =
      static_cast<std::int64_t>(std::nearbyint(static_cast<long double>(value) * 100.0L));
  const std::uint64_t magnitude =
      hundredths < 0 ? std::uint64_t(-hundredths) : std::uint64_t(hundredths);
  std::string text = hundredths < 0 ? "-" : "";
  text += DecimalText(std::int64_t(magnitude / 100));
  const unsigned fraction = unsigned(magnitude % 100);
  if (fraction != 0) {
    text += '.';
    text += char('0' + fraction / 10);
    if (fraction % 10 != 0) text += char('0' + fraction % 10);
  }
  return text;
}

// Local time in the "D:YYYYMMDDHHmmSS" form, with no time-zone part; 32 bytes leave room for any
// four-digit year.
std::string PdfDateText(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "D:%Y%m%d%H%M%S", &local);
  return std::string(text, length);
}

// --- objects ---

TPdfObjectKind TPdfObject::Kind() const {
  // AddObject is what gives a non-negative object number, so an object counts as indirect once the
  // table owns it.
  return objectNumber_ >= 0 ? TPdfObjectKind::Indirect : TPdfObjectKind::Direct;
}

// Frames the body as "n g obj ... endobj"; only objects with an object number may be written this
// way.
void TPdfObject::WriteIndirectTo(TPdfWriter& out) {
  if (Kind() != TPdfObjectKind::Indirect) throw EPdfInvalidOperation("WriteValueTo");
  out.WriteInteger(objectNumber_);
  out.Write(" ");
  out.WriteInteger(GenerationNumber());
  out.Write(" obj\n");
  WriteBody(out);
  out.Write("\nendobj\n");
}

void TPdfNumber::WriteBody(TPdfWriter& out) { out.WriteInteger(value_); }

void TPdfText::WriteBody(TPdfWriter& out) { out.Write(LiteralStringText(Value())); }

void TPdfRawText::WriteBody(TPdfWriter& out) { out.Write(Value()); }

TPdfName::TPdfName(std::string value) : TPdfText(std::move(value)) {
  if (Value().find('\0') != std::string::npos) throw EPdfInvalidValue("TPdfName");
}

void TPdfName::WriteBody(TPdfWriter& out) { out.Write(NameText(Value())); }

// The reference writes its target's number, so the target must already be in the table when the
// reference is made.
TPdfVirtualObject::TPdfVirtualObject(TPdfObject& target) : target_(&target) {
  if (target.Kind() != TPdfObjectKind::Indirect) throw EPdfInvalidValue("TPdfVirtualObject");
}

void TPdfVirtualObject::WriteBody(TPdfWriter& out) {
  out.WriteInteger(target_->ObjectNumber());
  out.Write(" ");
  out.WriteInteger(target_->GenerationNumber());
  out.Write(" R");
}

// --- arrays and dictionaries ---

namespace {

// Follows a reference one step to its target, so lookups see the dictionary or array itself; other
// objects come back unchanged.
TPdfObject& Resolved(TPdfObject& object) {
  if (const auto* reference = dynamic_cast<const TPdfVirtualObject*>(&object))
    return reference->Target();
  return object;
}

bool IsName(const TPdfObject& object, std::string_view name) {
  const auto* asName = dynamic_cast<const TPdfName*>(&object);
  return asName && asName->Value() == name;
}

}  // namespace

void TPdfArray::Append(std::unique_ptr<TPdfObject> item) {
  if (!item) throw EPdfInvalidValue("TPdfArray");
  items_.push_back(std::move(item));
}

// Matches by identity of the target: adding the same registered object twice keeps one reference.
void TPdfArray::AddItem(TPdfObject& registered) {
  const bool present = std::any_of(items_.begin(), items_.end(), [&](const auto& item) {
    const auto* reference = dynamic_cast<const TPdfVirtualObject*>(item.get());
    return reference && &reference->Target() == &registered;
  });
  if (!present) Append(std::make_unique<TPdfVirtualObject>(registered));
}

// at() throws out_of_range for an index past the end; a reference item yields its target.
TPdfObject& TPdfArray::Item(std::size_t index) const { return Resolved(*items_.at(index)); }

bool TPdfArray::ContainsName(std::string_view name) const {
  return std::any_of(items_.begin(), items_.end(),
                     [&](const auto& item) { return IsName(*item, name); });
}

void TPdfArray::RemoveName(std::string_view name) {
  std::erase_if(items_, [&](const auto& item) { return IsName(*item, name); });
}

// Every item is followed by a space, so two numbers give "[1 2 ]"; items are written inline
// through their bodies.
void TPdfArray::WriteBody(TPdfWriter& out) {
  out.Write("[");
  for (const auto& item : items_) {
    item->WriteBody(out);
    out.Write(" ");
  }
  out.Write("]");
}

// The key is kept as a name object so that it gets name escaping on output; a null value throws.
TPdfDictionaryElement::TPdfDictionaryElement(std::string_view key,
                                             std::unique_ptr<TPdfObject> value)
    : key_(Name(std::string(key))), value_(std::move(value)) {
  if (!value_) throw EPdfInvalidValue("TPdfDictionaryElement");
}

void TPdfDictionaryElement::WriteTo(TPdfWriter& out) const {
  key_->WriteBody(out);
  out.Write(" ");
  value_->WriteBody(out);
  out.Write("\n");
}

// The element is built first, so a null value throws before the old entry goes; replacing a key
// moves it to the end, unlike SetNumber.
void TPdfDictionary::SetElement(std::string_view key, std::unique_ptr<TPdfObject> value) {
  TPdfDictionaryElement element(key, std::move(value));
  RemoveItem(key);
  elements_.push_back(std::move(element));
}

void TPdfDictionary::AddItem(std::string_view key, TPdfObject& registered) {
  SetElement(key, std::make_unique<TPdfVirtualObject>(registered));
}

void TPdfDictionary::RemoveItem(std::string_view key) {
  std::erase_if(elements_,
                [&](const TPdfDictionaryElement& element) { return element.Key().Value() == key; });
}

// First matching key wins; a key holding a reference yields the referenced object, and a missing
// key yields nullptr.
TPdfObject* TPdfDictionary::ValueByName(std::string_view key) const {
  const auto found = std::find_if(
      elements_.begin(), elements_.end(),
      [&](const TPdfDictionaryElement& element) { return element.Key().Value() == key; });
  return found == elements_.end() ? nullptr : &Resolved(found->Value());
}

void TPdfDictionary::WriteBody(TPdfWriter& out) {
  out.Write("<<\n");
  for (const TPdfDictionaryElement& element : elements_) element.WriteTo(out);
  out.Write(">>");
}

// --- streams ---

TPdfStream::TPdfStream(bool compress) {
  // Length starts as a 0 placeholder and is set on writing; Filter is always present, holding
  // FlateDecode only when asked to compress.
  attributes_.AddItem("Length", Number(0));
  auto& filter = attributes_.AddItem("Filter", std::make_unique<TPdfArray>());
  if (compress) filter.AddItem(Name("FlateDecode"));
}

void TPdfStream::Append(std::string_view text) {
  data_.insert(data_.end(), text.begin(), text.end());
}

// Compression is decided at write time: data shorter than kPdfMinCompressedLength stays raw and
// loses its FlateDecode entry.
void TPdfStream::WriteBody(TPdfWriter& out) {
  std::vector<std::uint8_t> compressed;
  std::span<const std::uint8_t> payload = data_;
  if (TPdfArray* filter = Filter()) {
    if (filter->ContainsName("FlateDecode")) {
      if (data_.size() >= kPdfMinCompressedLength) {
        compressed = Deflate(data_);
        payload = compressed;
      } else {
        filter->RemoveName("FlateDecode");
      }
    }
    // An empty Filter array is dropped, so an uncompressed content stream is written with no
    // Filter key at all.
    if (filter->ItemCount() == 0) attributes_.RemoveItem("Filter");
  }
  // Length counts the bytes actually written, after Deflate where it ran; the number keeps its
  // place as the first key.
  SetNumber(attributes_, "Length", ToInt32(payload.size(), "Length"));
  attributes_.WriteBody(out);
  out.Write("\nstream\n");
  out.Write(payload);
  out.Write("\nendstream");
}

TPdfXObject::TPdfXObject(bool compress) : TPdfStream(compress) {
  Attributes().AddItem("Type", Name("XObject"));
}

// Never marked for Deflate: JPEG data does not shrink further.
TPdfImage::TPdfImage(std::vector<std::uint8_t> jpeg, int width, int height) : TPdfXObject(false) {
  // With compression off, the filter holds only DCTDecode and so stays in the dictionary when the
  // stream is written.
  Filter()->AddItem(Name("DCTDecode"));
  TPdfDictionary& attributes = Attributes();
  attributes.AddItem("Subtype", Name("Image"));
  attributes.AddItem("ColorSpace", Name("DeviceRGB"));
  attributes.AddItem("Width", Number(width));
  attributes.AddItem("Height", Number(height));
  attributes.AddItem("BitsPerComponent", Number(8));
  Data() = std::move(jpeg);
}

// --- pages ---

TPdfPage::TPdfPage(int width, int height) {
  // The box is [0 0 width height], so indices 2 and 3 are the width and height that the accessors
  // below use.
  auto& mediaBox = AddItem("MediaBox", std::make_unique<TPdfArray>());
  for (const int value : {0, 0, width, height}) mediaBox.AddItem(Number(value));
}

// Throws unless MediaBox is an array of exactly four items whose chosen item is a number.
TPdfNumber& TPdfPage::MediaBoxNumber(std::size_t index) const {
  const auto* mediaBox = ValueAs<TPdfArray>("MediaBox");
  auto* number = mediaBox && mediaBox->ItemCount() == 4
                     ? dynamic_cast<TPdfNumber*>(&mediaBox->Item(index))
                     : nullptr;
  if (!number) throw EPdfInvalidValue("MediaBox");
  return *number;
}

void TPdfPage::SetMediaWidth(int points) { MediaBoxNumber(2).SetValue(points); }
void TPdfPage::SetMediaHeight(int points) { MediaBoxNumber(3).SetValue(points); }
int TPdfPage::MediaWidth() const { return MediaBoxNumber(2).Value(); }
int TPdfPage::MediaHeight() const { return MediaBoxNumber(3).Value(); }

// --- cross-reference table and trailer ---

TPdfXref::TPdfXref() { entries_.push_back({0, 65535, 'f', nullptr}); }

// The new number is the entry's index; entry 0 is the free head, so the first object gets 1. An
// object that already has a number is refused.
TPdfObject& TPdfXref::AddObject(std::unique_ptr<TPdfObject> object) {
  if (!object || object->Kind() != TPdfObjectKind::Direct) throw EPdfInvalidOperation("AddObject");
  object->objectNumber_ = int(entries_.size());
  TPdfObject& added = *object;
  entries_.push_back({0, 0, 'n', std::move(object)});
  return added;
}

// Checks identity as well as range, so an object from another document with the same number is not
// counted.
bool TPdfXref::Owns(const TPdfObject& object) const {
  const int number = object.ObjectNumber();
  return number > 0 && std::size_t(number) < entries_.size() &&
         entries_[std::size_t(number)].object.get() == &object;
}

// Each entry is exactly 20 bytes: offset 15, generation 0, 'n' gives "0000000015 00000 n " plus
// LF; the buffer's 21st byte is only snprintf's terminator.
void TPdfXref::WriteTo(TPdfWriter& out) const {
  constexpr std::uint64_t kLargestOffset = 9'999'999'999;  // ten digits
  out.Write("xref\n0 ");
  out.WriteInteger(std::int64_t(entries_.size()));
  out.Write("\n");
  for (const TPdfXrefEntry& entry : entries_) {
    // A larger offset would widen the field and break the fixed 20-byte entries, so it throws
    // instead.
    if (entry.byteOffset > kLargestOffset)
      throw EPdfInvalidOperation("TPdfXref: offset beyond ten digits");
    char line[21];
    std::snprintf(line, sizeof line, "%010llu %05u %c \n",
                  static_cast<unsigned long long>(entry.byteOffset),
                  unsigned(entry.generationNumber), entry.usage);
    out.Write(std::string_view(line, 20));
  }
}

TPdfTrailer::TPdfTrailer() { attributes_.AddItem("Size", Number(0)); }

// Readers find the table through the offset after startxref; %%EOF ends the file.
void TPdfTrailer::WriteTo(TPdfWriter& out) {
  out.Write("trailer\n");
  attributes_.WriteBody(out);
  out.Write("\nstartxref\n");
  out.WriteInteger(std::int64_t(xrefAddress_));
  out.Write("\n%%EOF\n");
}

// --- document ---

// The creation order fixes the object numbers (catalog 1, information 2,
// page tree 3) and the order of the keys.
TPdfDocument::TPdfDocument() {
  catalog_ = &xref_.AddObject(std::make_unique<TPdfDictionary>());
  catalog_->AddItem("Type", Name("Catalog"));
  trailer_.Attributes().AddItem("Root", *catalog_);
  catalog_->AddItem("PageLayout", Name("SinglePage"));

  info_ = &xref_.AddObject(std::make_unique<TPdfDictionary>());
  info_->AddItem("Producer", std::make_unique<TPdfText>("Quelmar PDF engine"));
  trailer_.Attributes().AddItem("Info", *info_);
  // CreationDate is taken once, at construction; SaveToStream adds ModDate when writing.
  info_->AddItem("CreationDate", std::make_unique<TPdfText>(PdfDateText(std::time(nullptr))));

  auto& root = xref_.AddObject(std::make_unique<TPdfDictionary>());
  root.AddItem("Type", Name("Pages"));
  root.AddItem("Kids", std::make_unique<TPdfArray>());
  root.AddItem("Count", Number(0));
  // AddPage finds the page tree again through this key, and throws if it or its Kids array is
  // gone.
  catalog_->AddItem("Pages", root);
}

std::unique_ptr<TPdfPage> TPdfDocument::CreatePage(int width, int height) const {
  return std::make_unique<TPdfPage>(width, height);
}

// The page comes from CreatePage, which TPdfDocumentGDI also defines; it starts at the default
// size and becomes the page DrawXObject draws on.
TPdfPage& TPdfDocument::AddPage() {
  auto* root = catalog_->ValueAs<TPdfDictionary>("Pages");
  auto* kids = root ? root->ValueAs<TPdfArray>("Kids") : nullptr;
  if (!kids) throw EPdfInvalidOperation("AddPage");

  TPdfPage& page = xref_.AddObject(CreatePage(kDefaultPageWidth, kDefaultPageHeight));
  kids->AddItem(page);
  // Count is recomputed from Kids rather than incremented, so it always equals the number of kids.
  SetNumber(*root, "Count", ToInt32(kids->ItemCount(), "Count"));

  page.AddItem("Type", Name("Page"));
  page.AddItem("Parent", *root);
  auto resources = std::make_unique<TPdfDictionary>();
  resources->AddItem("Font", std::make_unique<TPdfDictionary>());
  resources->AddItem("XObject", std::make_unique<TPdfDictionary>());
  auto& procSet = resources->AddItem("ProcSet", std::make_unique<TPdfArray>());
  for (const char* name : {"PDF", "Text", "ImageC"}) procSet.AddItem(Name(name));
  page.AddItem("Resources", std::move(resources));
  // The content stream is registered right after the page, so a page numbered n has its contents
  // at n+1.
  page.AddItem("Contents", xref_.AddObject(std::make_unique<TPdfStream>(compressStreams_)));

  pages_.push_back(&page);
  currentPage_ = &page;
  return page;
}

TPdfImage& TPdfDocument::CreateImage(std::vector<std::uint8_t> jpeg, int width, int height) {
  return xref_.AddObject(std::make_unique<TPdfImage>(std::move(jpeg), width, height));
}

// A linear search over registered images by their Name attribute; nullptr when none matches.
TPdfStream* TPdfDocument::FindImage(std::string_view name) const {
  const auto found = std::find_if(images_.begin(), images_.end(), [&](const TPdfStream* image) {
    const auto* imageName = image->Attributes().ValueAs<TPdfName>("Name");
    return imageName && imageName->Value() == name;
  });
  return found == images_.end() ? nullptr : *found;
}

// Requires an image this document owns, typed XObject. An image that is already named returns at
// once and keeps its first name, while a name taken by another image throws.
void TPdfDocument::RegisterXObject(TPdfStream* image, std::string_view name) {
  // An image that this document does not own could vanish before it is written.
  if (!image || !xref_.Owns(*image)) throw EPdfInvalidValue("RegisterXObject: no AObject");
  const TPdfObject* type = image->Attributes().ValueByName("Type");
  if (!type || !IsName(*type, "XObject")) throw EPdfInvalidValue("RegisterXObject: no XObject");
  if (image->Attributes().ValueByName("Name")) return;
  if (FindImage(name)) throw EPdfInvalidValue("RegisterXObject: dup name " + std::string(name));
  images_.push_back(image);
  image->Attributes().AddItem("Name", Name(std::string(name)));
}

// Scales the image's unit square to width by height points at (left, bottom): 100, 50, 10, 20 give
// "q\n100 0 0 50 10 20 cm\n/name Do\nQ\n".
void TPdfDocument::DrawXObject(std::string_view name, double left, double bottom, double width,
                               double height) {
  TPdfStream* image = FindImage(name);
  if (!image) throw EPdfInvalidValue("DrawXObject: unknown " + std::string(name));
  if (!currentPage_) throw EPdfInvalidOperation("GetPage");
  auto* resources = currentPage_->ValueAs<TPdfDictionary>("Resources");
  auto* xObjects = resources ? resources->ValueAs<TPdfDictionary>("XObject") : nullptr;
  if (!xObjects) throw EPdfInvalidValue("DrawXObject: no XObject");
  TPdfStream* contents = currentPage_->Contents();
  if (!contents) throw EPdfInvalidValue("DrawXObject: no Contents");

  // Formatted in full first, so that a real that cannot be written leaves
  // the page as it was.
  std::string operations = "q\n";
  for (const double operand : {width, 0.0, 0.0, height, left, bottom})
    operations += FormatPdfReal(operand) + " ";
  operations += "cm\n" + NameText(name) + " Do\nQ\n";
  // The page's XObject resources get the reference only once, however often the image is drawn.
  if (!xObjects->ValueByName(name)) xObjects->AddItem(name, *image);
  contents->Append(operations);
}

// At least one page is required. Each object's offset is taken just before it is written, and the
// table's own offset before the table, which the trailer needs.
void TPdfDocument::SaveToStream(TPdfWriter& out) {
  if (pages_.empty()) throw EPdfInvalidOperation("GetPage");
  info_->AddItem("ModDate", std::make_unique<TPdfText>(PdfDateText(std::time(nullptr))));
  header_.WriteBody(out);
  for (std::size_t number = 1; number < xref_.EntryCount(); ++number) {
    TPdfXref::TPdfXrefEntry& entry = xref_.Entry(number);
    entry.byteOffset = out.Position();
    entry.object->WriteIndirectTo(out);
  }
  const std::uint64_t xrefAddress = out.Position();
  xref_.WriteTo(out);
  // Size counts entry 0 too, so two registered objects give Size 3.
  SetNumber(trailer_.Attributes(), "Size", ToInt32(xref_.EntryCount(), "Size"));
  trailer_.SetXrefAddress(xrefAddress);
  trailer_.WriteTo(out);
}

std::vector<std::uint8_t> TPdfDocument::SaveToBytes() {
  TPdfWriter out;
  SaveToStream(out);
  return out.TakeBytes();
}

// The whole file is built in memory first, so a failure while serializing writes nothing; every
// exception becomes false.
bool TPdfDocument::SaveDocument(const std::filesystem::path& file) noexcept {
  try {
    WriteFileAtomically(file, SaveToBytes());
    return true;
  } catch (...) {  // the contract is a plain yes or no
    return false;
  }
}

// Accepts 1 to 100 inclusive; EncodePicture passes this value to the JPEG encoder.
void TPdfDocument::SetImageJpegQuality(int quality) {
  if (quality < 1 || quality > 100) throw EPdfInvalidValue("ImageJpegQuality");
  imageJpegQuality_ = quality;
}

// --- documents with drawing ---

std::unique_ptr<TPdfPage> TPdfDocumentGDI::CreatePage(int width, int height) const {
  return std::make_unique<TPdfPageGDI>(width, height);
}

// Keeps the pixel size with the bytes, since RenderPage needs it for the image dictionary and the
// placement.
TPdfJpeg TPdfDocumentGDI::EncodePicture(const TBitmap& picture) const {
  return {picture.width(), picture.height(), EncodeJpeg(picture, ImageJpegQuality())};
}

// Only queues the picture on the current page; it becomes an image object at save time, and the
// page must be a TPdfPageGDI.
void TPdfDocumentGDI::DrawPicture(int x, int y, TPdfJpeg picture) {
  auto* page = dynamic_cast<TPdfPageGDI*>(CurrentPage());
  if (!page) throw EPdfInvalidOperation("GetPage");
  page->AddDrawing({x, y, std::move(picture)});
}

// Drawings are turned into objects first, so that their images and content are in the table when
// the base class writes it.
void TPdfDocumentGDI::SaveToStream(TPdfWriter& out) {
  RenderDrawings();
  TPdfDocument::SaveToStream(out);
}

// Pages that are not TPdfPageGDI are left as they are.
void TPdfDocumentGDI::RenderDrawings() {
  for (std::size_t index = 0; index < PageCount(); ++index)
    if (auto* page = dynamic_cast<TPdfPageGDI*>(&Page(index))) RenderPage(*page);
}

// Each picture becomes an image named Quelmar1, Quelmar2, … in drawing order,
// placed with its top-left corner at its pixel position from the page's top.
void TPdfDocumentGDI::RenderPage(TPdfPageGDI& page) {
  std::vector<TPdfPageGDI::Drawing> drawings = page.TakeDrawings();
  // A page with no queued drawings gets nothing appended, not even the q/Q pair.
  if (drawings.empty()) return;
  TPdfStream* contents = page.Contents();
  if (!contents) throw EPdfInvalidValue("DrawXObject: no Contents");
  // DrawXObject writes to the current page, so this page must be made current first.
  SetCurrentPage(page);
  // Converts pixels to points; at 96 pixels per inch a pixel would be 0.75 point.
  const long double pointsPerPixel = 72.0L / kResolution;
  const long double pageHeight = page.MediaHeight();
  // One q/Q pair around the whole batch restores the graphics state once this page's pictures are
  // done.
  contents->Append("q\n");
  for (TPdfPageGDI::Drawing& drawing : drawings) {
    const int width = drawing.picture.width;
    const int height = drawing.picture.height;
    TPdfImage& image = CreateImage(std::move(drawing.picture.bytes), width, height);
    // Names are numbered in drawing order, so each image gets its own name and RegisterXObject's
    // duplicate check passes.
    const std::string name = "Quelmar" + DecimalText(NextImageNumber());
    RegisterXObject(&image, name);
    // PDF measures from the bottom, so bottom is page height minus (y + height) in points: height
    // 842, y 0 and 100 pixels at 0.75 give 767, which puts the top edge at 842.
    DrawXObject(
        name, double(drawing.x * pointsPerPixel),
        double(pageHeight - (static_cast<long double>(drawing.y) + height) * pointsPerPixel),
        double(width * pointsPerPixel), double(height * pointsPerPixel));
  }
  contents->Append("Q\n");
}

}  // namespace brisklume
