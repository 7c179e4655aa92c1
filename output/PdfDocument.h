// A small PDF 1.3 writer: a tree of PDF objects held in memory, a document
// skeleton (catalog, information dictionary, page tree), pages that pictures
// are drawn on, JPEG image resources, and a serializer that writes the whole
// document in one pass followed by the cross-reference table.
//
// Ownership: a dictionary or array owns the direct values stored in it; an
// object registered in the cross-reference table (an indirect object) is
// owned by its entry, and wherever it is used a reference to it
// (TPdfVirtualObject) is stored instead. The document owns the table, so it
// owns everything, and every object has exactly one owner.
#pragma once

#include <concepts>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bitmap.h"

namespace brisklume {

// A value that cannot be stored or written.
class EPdfInvalidValue : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// An operation that the document's state does not allow.
class EPdfInvalidOperation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Collects the bytes of a document; its size is the offset of the next byte.
class TPdfWriter {
 public:
  void Write(std::string_view text);
  void Write(std::span<const std::uint8_t> bytes);
  void WriteInteger(std::int64_t value);
  std::uint64_t Position() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  std::vector<std::uint8_t> TakeBytes() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A real as page content writes it (without the space that follows it): "0"
// below 0.01 in magnitude, else rounded to two decimals with trailing zeros
// and a bare decimal point dropped ("12", "12.5", "12.25", "-0.5"). Raises
// EPdfInvalidValue for a value that is not finite or too large to write.
std::string FormatPdfReal(double value);

// "D:" and the local time as YYYYMMDDHHMMSS, without a time zone.
std::string PdfDateText(std::time_t time);

enum class TPdfObjectKind {
  Direct,    // stored by value in a dictionary or array
  Indirect,  // registered in the cross-reference table
  Reference  // stands for an indirect object where it is used
};

class TPdfObject {
 public:
  virtual ~TPdfObject() = default;
  TPdfObject(const TPdfObject&) = delete;
  TPdfObject& operator=(const TPdfObject&) = delete;

  int ObjectNumber() const { return objectNumber_; }  // -1 until registered
  int GenerationNumber() const { return 0; }
  virtual TPdfObjectKind Kind() const;

  // The object as it appears where it is used: a direct value, or "N 0 R"
  // for a reference.
  virtual void WriteBody(TPdfWriter& out) = 0;
  // "N 0 obj\n", the body, "\nendobj\n". Raises EPdfInvalidOperation
  // ("WriteValueTo") for an object that is not registered.
  void WriteIndirectTo(TPdfWriter& out);

 protected:
  TPdfObject() = default;

 private:
  friend class TPdfXref;
  int objectNumber_ = -1;
};

class TPdfNumber : public TPdfObject {
 public:
  explicit TPdfNumber(std::int32_t value) : value_(value) {}
  std::int32_t Value() const { return value_; }
  void SetValue(std::int32_t value) { value_ = value; }
  void WriteBody(TPdfWriter& out) override;

 private:
  std::int32_t value_;
};

// An 8-bit text, written as a literal string in parentheses.
class TPdfText : public TPdfObject {
 public:
  explicit TPdfText(std::string value) : value_(std::move(value)) {}
  const std::string& Value() const { return value_; }
  void WriteBody(TPdfWriter& out) override;

 private:
  std::string value_;
};

// Text written byte for byte, such as the file header.
class TPdfRawText : public TPdfText {
 public:
  using TPdfText::TPdfText;
  void WriteBody(TPdfWriter& out) override;
};

// Written as "/" and the name, with delimiters, white space and bytes outside
// printable ASCII as "#" and two hexadecimal digits. Raises EPdfInvalidValue
// ("TPdfName") for a name holding a zero byte, which no PDF name can carry.
class TPdfName : public TPdfText {
 public:
  explicit TPdfName(std::string value);
  void WriteBody(TPdfWriter& out) override;
};

// A reference to a registered object, written "N 0 R". The document that
// owns the target outlives it.
class TPdfVirtualObject : public TPdfObject {
 public:
  // Raises EPdfInvalidValue ("TPdfVirtualObject") for an unregistered target.
  explicit TPdfVirtualObject(TPdfObject& target);
  TPdfObjectKind Kind() const override { return TPdfObjectKind::Reference; }
  TPdfObject& Target() const { return *target_; }
  void WriteBody(TPdfWriter& out) override;

 private:
  TPdfObject* target_;  // not owned
};

class TPdfArray : public TPdfObject {
 public:
  // Takes a direct value; raises EPdfInvalidValue ("TPdfArray") for none.
  template <std::derived_from<TPdfObject> T>
  T& AddItem(std::unique_ptr<T> item) {
    T* added = item.get();
    Append(std::move(item));
    return *added;
  }
  // Adds a reference to a registered object, unless the array holds one already.
  void AddItem(TPdfObject& registered);

  std::size_t ItemCount() const { return items_.size(); }
  // The item, or the object it refers to.
  TPdfObject& Item(std::size_t index) const;
  bool ContainsName(std::string_view name) const;
  void RemoveName(std::string_view name);
  void WriteBody(TPdfWriter& out) override;

 private:
  void Append(std::unique_ptr<TPdfObject> item);
  std::vector<std::unique_ptr<TPdfObject>> items_;
};

class TPdfDictionaryElement {
 public:
  // Raises EPdfInvalidValue ("TPdfDictionaryElement") for no value.
  TPdfDictionaryElement(std::string_view key, std::unique_ptr<TPdfObject> value);
  const TPdfName& Key() const { return *key_; }
  TPdfObject& Value() const { return *value_; }
  void WriteTo(TPdfWriter& out) const;

 private:
  std::unique_ptr<TPdfName> key_;
  std::unique_ptr<TPdfObject> value_;
};

class TPdfDictionary : public TPdfObject {
 public:
  TPdfDictionary() = default;

  // Stores a direct value; a key set again loses its old element, and the
  // new one goes to the end. Raises EPdfInvalidValue for no value.
  template <std::derived_from<TPdfObject> T>
  T& AddItem(std::string_view key, std::unique_ptr<T> value) {
    T* added = value.get();
    SetElement(key, std::move(value));
    return *added;
  }
  // Stores a reference to a registered object under the key.
  void AddItem(std::string_view key, TPdfObject& registered);
  void RemoveItem(std::string_view key);

  // The value under the key, or the object it refers to; null when absent.
  TPdfObject* ValueByName(std::string_view key) const;
  template <std::derived_from<TPdfObject> T>
  T* ValueAs(std::string_view key) const {
    return dynamic_cast<T*>(ValueByName(key));
  }
  std::size_t ItemCount() const { return elements_.size(); }
  void WriteBody(TPdfWriter& out) override;

 private:
  void SetElement(std::string_view key, std::unique_ptr<TPdfObject> value);
  std::vector<TPdfDictionaryElement> elements_;
};

// A dictionary (Length first, Filter second) and data collected in memory.
// Data marked for FlateDecode is compressed only when written, and only from
// kPdfMinCompressedLength bytes on: below that, compression would not pay.
class TPdfStream : public TPdfObject {
 public:
  // With compress on, the filter array holds FlateDecode; else it is empty.
  explicit TPdfStream(bool compress);
  TPdfDictionary& Attributes() { return attributes_; }
  const TPdfDictionary& Attributes() const { return attributes_; }
  // The filter array, null once writing removed the empty Filter entry.
  TPdfArray* Filter() const { return attributes_.ValueAs<TPdfArray>("Filter"); }
  std::vector<std::uint8_t>& Data() { return data_; }
  void Append(std::string_view text);
  // Settles Length and Filter for the data about to be written, then writes
  // the dictionary, "\nstream\n", the data and "\nendstream".
  void WriteBody(TPdfWriter& out) override;

 private:
  TPdfDictionary attributes_;
  std::vector<std::uint8_t> data_;
};

inline constexpr std::size_t kPdfMinCompressedLength = 100;
inline constexpr int kPdfDeflateLevel = 7;

// A stream that pages can place by name: its Type is XObject.
class TPdfXObject : public TPdfStream {
 public:
  explicit TPdfXObject(bool compress);
};

// An RGB image carrying a complete JPEG file unchanged (DCTDecode).
class TPdfImage : public TPdfXObject {
 public:
  TPdfImage(std::vector<std::uint8_t> jpeg, int width, int height);
};

class TPdfPage : public TPdfDictionary {
 public:
  TPdfPage(int width, int height);  // the MediaBox [0 0 width height]
  // Replace the third / fourth number of the MediaBox, in points.
  void SetMediaWidth(int points);
  void SetMediaHeight(int points);
  int MediaWidth() const;
  int MediaHeight() const;
  // The content stream the document gave the page; null before that.
  TPdfStream* Contents() const { return ValueAs<TPdfStream>("Contents"); }

 private:
  TPdfNumber& MediaBoxNumber(std::size_t index) const;
};

// A picture ready to become an image resource: a complete JPEG file.
struct TPdfJpeg {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bytes;
};

// A page that remembers the pictures drawn on it until the document is written.
class TPdfPageGDI : public TPdfPage {
 public:
  struct Drawing {
    int x = 0;  // pixel position of the top-left corner, y counted downwards
    int y = 0;
    TPdfJpeg picture;
  };
  using TPdfPage::TPdfPage;
  void AddDrawing(Drawing drawing) { drawings_.push_back(std::move(drawing)); }
  // Hands the drawings over, leaving none, so a second save draws nothing twice.
  std::vector<Drawing> TakeDrawings() { return std::move(drawings_); }

 private:
  std::vector<Drawing> drawings_;
};

// The cross-reference table. Entry 0 is the free head of the list; every
// registered object owns an entry whose index is its object number.
class TPdfXref {
 public:
  struct TPdfXrefEntry {
    std::uint64_t byteOffset = 0;
    std::uint16_t generationNumber = 0;
    char usage = 'n';  // 'n' in use, 'f' free
    std::unique_ptr<TPdfObject> object;
  };

  TPdfXref();
  // Takes ownership and gives the object the next number. Raises
  // EPdfInvalidOperation ("AddObject") for no object or a registered one.
  TPdfObject& AddObject(std::unique_ptr<TPdfObject> object);
  template <std::derived_from<TPdfObject> T>
  T& AddObject(std::unique_ptr<T> object) {
    return static_cast<T&>(AddObject(std::unique_ptr<TPdfObject>(std::move(object))));
  }
  std::size_t EntryCount() const { return entries_.size(); }
  TPdfXrefEntry& Entry(std::size_t number) { return entries_.at(number); }
  // Whether the object is registered here rather than elsewhere or not at all.
  bool Owns(const TPdfObject& object) const;
  // "xref\n0 N\n" and one 20-byte line per entry.
  void WriteTo(TPdfWriter& out) const;

 private:
  std::vector<TPdfXrefEntry> entries_;
};

// The trailer dictionary (Size, Root, Info) and where the table starts.
class TPdfTrailer {
 public:
  TPdfTrailer();
  TPdfDictionary& Attributes() { return attributes_; }
  void SetXrefAddress(std::uint64_t offset) { xrefAddress_ = offset; }
  // "trailer\n", the dictionary, "\nstartxref\n", the address, "\n%%EOF\n".
  void WriteTo(TPdfWriter& out);

 private:
  TPdfDictionary attributes_;
  std::uint64_t xrefAddress_ = 0;
};

// Create, then per page AddPage and its content, then save once.
class TPdfDocument {
 public:
  static constexpr int kDefaultPageWidth = 595;  // A4, in points
  static constexpr int kDefaultPageHeight = 842;
  // Dots per inch of the drawing surface; a drawn pixel spans 72 / R points.
  // Nothing here reports a display, so it is the common screen resolution.
  static constexpr int kResolution = 96;

  TPdfDocument();
  virtual ~TPdfDocument() = default;
  TPdfDocument(const TPdfDocument&) = delete;
  TPdfDocument& operator=(const TPdfDocument&) = delete;

  // A new A4 page with its content stream, made current. Raises
  // EPdfInvalidOperation ("AddPage") when the catalog has no page tree.
  TPdfPage& AddPage();
  TPdfPage* CurrentPage() const { return currentPage_; }
  std::size_t PageCount() const { return pages_.size(); }
  TPdfPage& Page(std::size_t index) const { return *pages_.at(index); }

  // A registered image resource carrying the JPEG file.
  TPdfImage& CreateImage(std::vector<std::uint8_t> jpeg, int width, int height);
  // Makes an image of this document placeable under the name; an image that
  // has a name keeps it. Raises EPdfInvalidValue.
  void RegisterXObject(TPdfStream* image, std::string_view name);
  // Places the named image on the current page: the unit square scaled to
  // width × height and moved to (left, bottom), in points. Raises
  // EPdfInvalidValue, or EPdfInvalidOperation ("GetPage") without a page.
  void DrawXObject(std::string_view name, double left, double bottom, double width, double height);

  // Writes the whole file. Raises EPdfInvalidOperation ("GetPage") when no
  // page was added.
  virtual void SaveToStream(TPdfWriter& out);
  std::vector<std::uint8_t> SaveToBytes();
  // Replaces the file only with a complete document; on any failure returns
  // false and leaves whatever was at the path untouched.
  bool SaveDocument(const std::filesystem::path& file) noexcept;

  int ImageJpegQuality() const { return imageJpegQuality_; }
  // 1 to 100, 80 at first; raises EPdfInvalidValue ("ImageJpegQuality") otherwise.
  void SetImageJpegQuality(int quality);
  bool CompressStreams() const { return compressStreams_; }
  // Applies to streams created from now on.
  void SetCompressStreams(bool on) { compressStreams_ = on; }

  TPdfXref& Xref() { return xref_; }
  TPdfDictionary& Catalog() { return *catalog_; }
  TPdfDictionary& Info() { return *info_; }

 protected:
  // The page kind of this document.
  virtual std::unique_ptr<TPdfPage> CreatePage(int width, int height) const;
  void SetCurrentPage(TPdfPage& page) { currentPage_ = &page; }
  int NextImageNumber() { return ++imageCount_; }

 private:
  TPdfStream* FindImage(std::string_view name) const;

  TPdfXref xref_;
  TPdfRawText header_{"%PDF-1.3\n"};
  TPdfTrailer trailer_;
  TPdfDictionary* catalog_ = nullptr;  // owned by xref_, as all three below
  TPdfDictionary* info_ = nullptr;
  std::vector<TPdfPage*> pages_;
  TPdfPage* currentPage_ = nullptr;
  std::vector<TPdfStream*> images_;
  int imageCount_ = 0;
  int imageJpegQuality_ = 80;
  bool compressStreams_ = true;
};

// A document whose pages accept pictures. A picture becomes its image
// resource when the document is written, so images take the object numbers
// after all pages and content streams; it is kept meanwhile as its JPEG file
// only, encoded when drawn, so a document of many pages holds no rasters.
class TPdfDocumentGDI : public TPdfDocument {
 public:
  // The picture as its image resource will carry it, at ImageJpegQuality.
  // Alpha is ignored: flatten a transparent picture first. Raises
  // PictureError when the raster cannot be encoded.
  TPdfJpeg EncodePicture(const TBitmap& picture) const;
  // Draws on the current page with the picture's top-left corner at pixel
  // (x, y) from the page's top-left corner, at its natural size. Raises
  // EPdfInvalidOperation ("GetPage") without a page.
  void DrawPicture(int x, int y, TPdfJpeg picture);
  void DrawPicture(int x, int y, const TBitmap& picture) {
    DrawPicture(x, y, EncodePicture(picture));
  }

  // Turns the drawings into image resources and page content, then writes.
  void SaveToStream(TPdfWriter& out) override;

 protected:
  std::unique_ptr<TPdfPage> CreatePage(int width, int height) const override;

 private:
  void RenderDrawings();
  void RenderPage(TPdfPageGDI& page);
};

}  // namespace brisklume
