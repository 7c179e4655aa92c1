/*
 * Checks the PDF writing layer from single values up to whole files: how numbers, names, texts,
 * arrays and dictionaries are written, object references, the size above which streams are
 * compressed, object numbering across pages, the errors raised on misuse, and the packer that
 * turns a staging folder of pictures into a PDF. Most tests build or pack a document and read it
 * back through PdfFile, which checks the cross-reference table and splits the text into numbered
 * objects. MaskDates zeroes the information dates so whole files can be compared byte for byte.
 * ExpectQpdfAccepts adds a check by qpdf when that program is installed.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/RunPacking.h"
#include "output/PdfDocument.h"
#include "output/PdfPacker.h"
#include "platform/AtomicWrite.h"
#include "platform/JpegCodec.h"
#include "platform/Picture.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;
// Short alias, so the many find() checks below stay on one line.
constexpr std::size_t npos = std::string::npos;

// One char per byte, so binary stream data can be searched and compared as text.
std::string AsText(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string Written(TPdfObject& object) {
  TPdfWriter out;
  object.WriteBody(out);
  return AsText(out.Bytes());
}

// Both dates of the information dictionary as "D:" and fourteen zeros, after
// checking that each is a date text.
std::string MaskDates(std::string pdf) {
  // Each literal is copied into a std::string so key.size() gives its length. A missing key
  // records a failure and moves on, so the other date is still checked.
  for (const std::string key : {"/CreationDate (D:", "/ModDate (D:"}) {
    const std::size_t at = pdf.find(key);
    if (at == npos) {
      ADD_FAILURE() << "no " << key;
      continue;
    }
    // The 15 characters after "D:" must be exactly fourteen digits and the closing parenthesis.
    const std::size_t digits = at + key.size();
    EXPECT_TRUE(std::regex_match(pdf.substr(digits, 15), std::regex(R"(\d{14}\))")))
        << pdf.substr(at, 40);
    // Only the digits are replaced, keeping the length, so every offset after them stays the same
    // and the expected file's hard-coded xref offsets still match.
    pdf.replace(digits, 14, std::string(14, '0'));
  }
  return pdf;
}

// Compares long binary texts, showing where they part rather than all of them.
void ExpectSameBytes(const std::string& actual, const std::string& expected) {
  // The four-iterator std::mismatch stops at the end of the shorter text, so the texts are equal
  // only when both iterators reach their ends.
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  if (a == actual.end() && e == expected.end()) return;
  const std::size_t at = std::size_t(a - actual.begin());
  // The window starts 40 bytes before the first difference, or at 0 when the difference is nearer
  // the start (at 10 gives 0, at 100 gives 60), and shows 80 bytes of each text.
  const std::size_t from = at < 40 ? 0 : at - 40;
  ADD_FAILURE() << "bytes differ at offset " << at << "\nactual:   " << actual.substr(from, 80)
                << "\nexpected: " << expected.substr(from, 80);
}

// A written PDF read back through its own cross-reference table, checking on
// the way that every entry is 20 bytes and points at its object.
class PdfFile {
 public:
  // "\nstartxref\n" is 11 characters, so stoull reads the offset written right after it. If any
  // step fails, offsets_ stays empty and entryCount() gives 1.
  explicit PdfFile(std::string text) : text_(std::move(text)) {
    const std::size_t startxref = text_.rfind("\nstartxref\n");
    if (startxref == npos) {
      ADD_FAILURE() << "no startxref";
      return;
    }
    xref_ = std::stoull(text_.substr(startxref + 11));
    // match_continuous makes the header start exactly at the startxref offset, not merely
    // somewhere after it.
    const std::regex head(R"(xref\n0 (\d+)\n)");
    std::smatch match;
    const std::string tail = text_.substr(xref_);
    if (!std::regex_search(tail, match, head, std::regex_constants::match_continuous)) {
      ADD_FAILURE() << "startxref does not point at the table";
      return;
    }
    const std::size_t count = std::stoull(match[1]);
    // Entries start just after "xref\n0 N\n". Each is exactly 20 bytes, and entry 0 must be the
    // free-list head.
    const std::size_t entries = xref_ + std::size_t(match.length(0));
    EXPECT_EQ(text_.substr(entries, 20), "0000000000 65535 f \n");
    // Entry number N is stored in offsets_[N - 1], and the text at that offset has to open object
    // N.
    for (std::size_t number = 1; number < count; ++number) {
      const std::string entry = text_.substr(entries + 20 * number, 20);
      EXPECT_TRUE(std::regex_match(entry, std::regex(R"(\d{10} 00000 n \n)"))) << entry;
      offsets_.push_back(std::stoull(entry));
      const std::string opening = std::to_string(number) + " 0 obj\n";
      EXPECT_EQ(text_.compare(offsets_.back(), opening.size(), opening), 0) << "entry " << number;
    }
    // The trailer must follow the last entry directly, and its /Size must equal the entry count
    // from the header.
    EXPECT_EQ(text_.compare(entries + 20 * count, 8, "trailer\n"), 0);
    EXPECT_NE(text_.find("trailer\n<<\n/Size " + std::to_string(count) + "\n", entries), npos);
  }

  // Counts the free entry 0 as well, so it equals the trailer's /Size.
  std::size_t entryCount() const { return offsets_.size() + 1; }
  // "N 0 obj\n" up to and including "endobj\n".
  std::string object(std::size_t number) const {
    // at() throws std::out_of_range for number 0 or for a number past the last object.
    const std::size_t begin = offsets_.at(number - 1);
    // An object runs to the next object's offset, and the last one runs to the xref table, so
    // objects have to appear in number order.
    const std::size_t end = number < offsets_.size() ? offsets_.at(number) : xref_;
    return text_.substr(begin, end - begin);
  }

 private:
  std::string text_;
  std::size_t xref_ = 0;
  std::vector<std::size_t> offsets_;
};

// The path is put in single quotes for the shell. qpdf must both exit with 0 and print its
// no-errors line.
void ExpectQpdfAccepts(const fs::path& pdf) {
  if (!test::HaveProgram("qpdf")) GTEST_SKIP() << "qpdf not installed";
  std::string output;
  EXPECT_EQ(test::RunCommand("qpdf --check '" + pdf.string() + "'", &output), 0) << output;
  EXPECT_NE(output.find("No syntax or stream encoding errors"), npos) << output;
}

// Lets in-memory documents be checked by qpdf through a file in a temporary folder.
void ExpectQpdfAccepts(const std::vector<std::uint8_t>& pdf) {
  test::TempDir dir;
  test::WriteBytes(dir / "check.pdf", pdf);
  ExpectQpdfAccepts(dir / "check.pdf");
}

// Pages show the staged pictures as decoded.
const PdfPageRaster kAsDecoded = [](TPicture picture) { return std::move(picture.bitmap); };

// PNG is lossless, so the packer decodes exactly the pixels given here.
void StagePicture(const fs::path& path, const TBitmap& picture) {
  WriteFileAtomically(path, EncodePicture(picture, PictureFormat::Png, 0));
}

// A smooth picture, which JPEG keeps close.
TBitmap Gradient(int width, int height) {
  // Red rises with x and green with y while blue stays at 128. For width 4, red runs 0, 63, 127,
  // 191.
  TBitmap bitmap(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      bitmap.setPixel(x, y,
                      RGBColor(std::uint8_t(x * 255 / width), std::uint8_t(y * 255 / height), 128));
  return bitmap;
}

// --- serialization primitives ---

TEST(PdfPrimitives, RealsAreRoundedToHundredthsAndTrimmed) {
  // Values are rounded to hundredths, with trailing zeros and a bare point dropped. Halfway cases
  // go to the even hundredth (0.125 gives 0.12, 0.375 gives 0.38). Values that round to zero print
  // "0", never "-0".
  const std::vector<std::pair<double, std::string>> cases = {
      {0.004, "0"},     {-0.004, "0"},           {0.0, "0"},       {600, "600"},    {0.25, "0.25"},
      {0.5, "0.5"},     {-0.5, "-0.5"},          {0.999, "1"},     {12.0, "12"},    {12.5, "12.5"},
      {12.25, "12.25"}, {0.01, "0.01"},          {-0.01, "-0.01"}, {0.125, "0.12"}, {0.375, "0.38"},
      {831.5, "831.5"}, {-1234.567, "-1234.57"}, {0.29, "0.29"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatPdfReal(value), text) << value;
  // Not-a-number, the infinities and 1e300 are refused rather than written.
  for (const double bad : {double(NAN), double(INFINITY), -double(INFINITY), 1e300})
    EXPECT_THROW(FormatPdfReal(bad), EPdfInvalidValue);
}

TEST(PdfPrimitives, ObjectsAreWrittenAsTheirSyntax) {
  // The first object added to the table gets number 1, so every reference to it is written "1 0
  // R".
  TPdfXref xref;
  auto& registered = xref.AddObject(std::make_unique<TPdfNumber>(9));
  // Each case builds a fresh object through its factory. In names, '/', '#', delimiters, space,
  // control bytes and bytes from 0x7F up become #XX, and other printable characters stay. In
  // texts, parentheses and backslash are escaped, \b \t \n \f become escapes and \r is dropped.
  const std::vector<std::pair<std::function<std::unique_ptr<TPdfObject>()>, std::string>> cases = {
      {[] { return std::make_unique<TPdfNumber>(0); }, "0"},
      {[] { return std::make_unique<TPdfNumber>(7); }, "7"},
      {[] { return std::make_unique<TPdfNumber>(99); }, "99"},
      {[] { return std::make_unique<TPdfNumber>(2147483647); }, "2147483647"},
      {[] { return std::make_unique<TPdfName>("Type"); }, "/Type"},
      {[] { return std::make_unique<TPdfName>("a/b#c"); }, "/a#2Fb#23c"},
      {[] { return std::make_unique<TPdfName>("%()<>[]{}"); }, "/#25#28#29#3C#3E#5B#5D#7B#7D"},
      {[] { return std::make_unique<TPdfName>("a b\x01\x1F\x7F\x80\xFF"); },
       "/a#20b#01#1F#7F#80#FF"},
      {[] { return std::make_unique<TPdfName>("A-z.0_9!~'\"*+,:;=?@\\^`|"); },
       "/A-z.0_9!~'\"*+,:;=?@\\^`|"},
      {[] { return std::make_unique<TPdfText>("Quelmar PDF engine"); }, "(Quelmar PDF engine)"},
      {[] { return std::make_unique<TPdfText>("(a)\\b"); }, "(\\(a\\)\\\\b)"},
      {[] { return std::make_unique<TPdfText>("\b\t\n\f|\r|%"); }, "(\\b\\t\\n\\f||%)"},
      {[] { return std::make_unique<TPdfRawText>("%PDF-1.3\n"); }, "%PDF-1.3\n"},
      {[] { return std::make_unique<TPdfArray>(); }, "[]"},
      {[&] {
         // Every array item is followed by a space, including the last, hence "R ]".
         auto array = std::make_unique<TPdfArray>();
         array->AddItem(std::make_unique<TPdfNumber>(1));
         array->AddItem(std::make_unique<TPdfName>("N"));
         array->AddItem(std::make_unique<TPdfText>("t"));
         array->AddItem(registered);
         return array;
       },
       "[1 /N (t) 1 0 R ]"},
      {[] { return std::make_unique<TPdfDictionary>(); }, "<<\n>>"},
      {[&] {
         // AddItem returns the new value, so the chained AddItem puts K into the inner dictionary,
         // not the outer one.
         auto dictionary = std::make_unique<TPdfDictionary>();
         dictionary->AddItem("Inner", std::make_unique<TPdfDictionary>())
             .AddItem("K", std::make_unique<TPdfNumber>(1));
         dictionary->AddItem("Ref", registered);
         return dictionary;
       },
       "<<\n/Inner <<\n/K 1\n>>\n/Ref 1 0 R\n>>"},
  };
  // The temporary from make() lives until the end of the full expression, so Written reads a live
  // object.
  for (const auto& [make, text] : cases) EXPECT_EQ(Written(*make()), text);

  // Written as an indirect object, the body is framed by "1 0 obj\n" and "\nendobj\n".
  TPdfWriter out;
  registered.WriteIndirectTo(out);
  EXPECT_EQ(AsText(out.Bytes()), "1 0 obj\n9\nendobj\n");
}

TEST(PdfPrimitives, SettingAKeyAgainLeavesOneElementAtTheEnd) {
  TPdfDictionary dictionary;
  dictionary.AddItem("A", std::make_unique<TPdfNumber>(1));
  auto& b = dictionary.AddItem("B", std::make_unique<TPdfNumber>(2));
  // Setting A again removes its first element and appends the new one, so the count stays 2 and A
  // moves after B.
  dictionary.AddItem("A", std::make_unique<TPdfNumber>(3));
  EXPECT_EQ(dictionary.ItemCount(), 2u);
  EXPECT_EQ(Written(dictionary), "<<\n/B 2\n/A 3\n>>");
  // Changing the value itself, instead of adding the key again, keeps B first.
  b.SetValue(5);  // a number changed in place keeps its element's place
  EXPECT_EQ(Written(dictionary), "<<\n/B 5\n/A 3\n>>");
  dictionary.RemoveItem("B");
  EXPECT_EQ(Written(dictionary), "<<\n/A 3\n>>");
}

TEST(PdfPrimitives, ReferencesLeadToTheRegisteredObjectWhichIsAddedOnce) {
  TPdfXref xref;
  auto& target = xref.AddObject(std::make_unique<TPdfDictionary>());
  TPdfDictionary dictionary;
  // The dictionary stores a reference. ValueByName and ValueAs return the registered object
  // itself, not a copy.
  dictionary.AddItem("Target", target);
  EXPECT_EQ(dictionary.ValueByName("Target"), &target);
  EXPECT_EQ(dictionary.ValueAs<TPdfDictionary>("Target"), &target);
  EXPECT_EQ(dictionary.ValueByName("Absent"), nullptr);

  TPdfArray array;
  array.AddItem(target);
  // Adding the same registered object twice leaves one item.
  array.AddItem(target);
  EXPECT_EQ(array.ItemCount(), 1u);
  EXPECT_EQ(&array.Item(0), &target);
  EXPECT_EQ(Written(array), "[1 0 R ]");
  // Only objects added through AddObject belong to the table; the stack dictionary does not.
  EXPECT_TRUE(xref.Owns(target));
  EXPECT_FALSE(xref.Owns(dictionary));
}

// --- streams ---

// A page whose content stream holds `length` bytes of harmless operators.
std::string PageContent(std::size_t length) {
  // Repeats the 4-byte pair "q\nQ\n" while it fits, then pads with spaces to exactly `length`. For
  // 99 that is 24 pairs (96 bytes) and 3 spaces.
  std::string content;
  while (content.size() + 4 <= length) content += "q\nQ\n";
  return content + std::string(length - content.size(), ' ');
}

std::vector<std::uint8_t> ZlibLevel7(const std::string& data) {
  // compressBound gives the largest possible output, and compress2 then sets `size` to the real
  // length, which the resize keeps.
  uLongf size = compressBound(uLong(data.size()));
  std::vector<std::uint8_t> out(size);
  EXPECT_EQ(compress2(out.data(), &size, reinterpret_cast<const Bytef*>(data.data()),
                      uLong(data.size()), 7),
            Z_OK);
  out.resize(size);
  return out;
}

// The buffer has to be at least as large as the inflated data, so the caller passes the length it
// expects.
std::string Inflated(const std::string& data, std::size_t expectedSize) {
  std::string out(expectedSize, '\0');
  uLongf size = uLong(out.size());
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                       reinterpret_cast<const Bytef*>(data.data()), uLong(data.size())),
            Z_OK);
  out.resize(size);
  return out;
}

TEST(PdfStream, CompressedWithZlibLevel7FromOneHundredBytes) {
  struct Case {
    std::size_t length;
    bool compressStreams;
    bool compressed;
  };
  // Compression starts at exactly 100 bytes (99 stays plain) and only when it is switched on.
  for (const Case c : {Case{99, true, false}, Case{100, true, true}, Case{1000, true, true},
                       Case{1000, false, false}}) {
    SCOPED_TRACE(std::to_string(c.length) + (c.compressStreams ? " compress" : " plain"));
    TPdfDocument document;
    document.SetCompressStreams(c.compressStreams);
    const std::string content = PageContent(c.length);
    // In a one-page document, object 5 is the page's content stream, after the catalog, info, page
    // tree and page.
    document.AddPage().Contents()->Append(content);
    const std::vector<std::uint8_t> bytes = document.SaveToBytes();
    const PdfFile pdf(AsText(bytes));
    const std::string data = c.compressed ? AsText(ZlibLevel7(content)) : content;
    const std::string filter = c.compressed ? "/Filter [/FlateDecode ]\n" : "";
    // /Length counts the bytes as stored, so the compressed size when the filter is present.
    EXPECT_EQ(pdf.object(5), "5 0 obj\n<<\n/Length " + std::to_string(data.size()) + "\n" + filter +
                                 ">>\nstream\n" + data + "\nendstream\nendobj\n");
    if (c.compressed) {
      EXPECT_EQ(Inflated(data, content.size()), content);
    }
    ExpectQpdfAccepts(bytes);
  }
}

// --- documents ---

TEST(PdfDocument, ObjectNumbersAndTableSizeForSeveralPages) {
  // Objects 1–3 are catalog, info and page tree. Page i is 2i+2 with its contents at 2i+3, and the
  // images come after all pages at 2n+3+i. For n = 2: pages 4 and 6, contents 5 and 7, images 8
  // and 9, and 10 entries counting entry 0.
  for (const std::size_t n : {1u, 2u, 5u}) {
    SCOPED_TRACE(n);
    TPdfDocumentGDI document;
    for (std::size_t i = 0; i < n; ++i) {
      document.AddPage();
      document.DrawPicture(0, 0, test::MakePattern(8, 6));
    }
    const std::vector<std::uint8_t> bytes = document.SaveToBytes();
    const PdfFile pdf(AsText(bytes));
    EXPECT_EQ(pdf.entryCount(), 3 * n + 4);
    std::string kids;
    for (std::size_t i = 1; i <= n; ++i) {
      const std::string page = std::to_string(2 * i + 2), contents = std::to_string(2 * i + 3);
      const std::string image = std::to_string(2 * n + 3 + i), name = "Quelmar" + std::to_string(i);
      EXPECT_EQ(pdf.object(2 * i + 2).rfind(
                    page + " 0 obj\n<<\n/MediaBox [0 0 595 842 ]\n/Type /Page\n", 0),
                0u);
      EXPECT_NE(pdf.object(2 * i + 2).find("/" + name + " " + image + " 0 R\n"), npos);
      EXPECT_NE(pdf.object(2 * i + 2).find("/Contents " + contents + " 0 R\n"), npos);
      EXPECT_NE(pdf.object(2 * i + 3).find("/" + name + " Do\n"), npos);
      EXPECT_NE(pdf.object(2 * n + 3 + i).find("/Name /" + name + "\n>>\nstream\n"), npos);
      kids += page + " 0 R ";
    }
    // Kids lists the pages in the order they were added, each followed by a space.
    EXPECT_NE(pdf.object(3).find("/Kids [" + kids + "]\n/Count " + std::to_string(n) + "\n"), npos);
    ExpectQpdfAccepts(bytes);
  }
}

TEST(PdfDocument, PicturesArePlacedFromTheTopLeftInDrawingOrder) {
  TPdfDocumentGDI document;
  // Pixels become points at 0.75. The 8 × 6 picture is 6 × 4.5 points, and its bottom edge sits at
  // 842 − 4.5 = 837.5. The 2 × 2 picture at (4, 8) is 1.5 points square, with x = 3 and y = 842 −
  // 6 − 1.5 = 834.5.
  document.AddPage();  // A4: 842 points high
  document.DrawPicture(0, 0, test::MakePattern(8, 6));
  document.DrawPicture(4, 8, test::MakePattern(2, 2));
  document.AddPage();  // nothing drawn: no content at all
  const std::vector<std::uint8_t> bytes = document.SaveToBytes();
  const PdfFile pdf(AsText(bytes));
  const std::string content =
      "q\n"
      "q\n6 0 0 4.5 0 837.5 cm\n/Quelmar1 Do\nQ\n"
      "q\n1.5 0 0 1.5 3 834.5 cm\n/Quelmar2 Do\nQ\n"
      "Q\n";
  // Both pictures share one outer q … Q on the first page's stream.
  EXPECT_EQ(pdf.object(5), "5 0 obj\n<<\n/Length " + std::to_string(content.size()) +
                               "\n>>\nstream\n" + content + "\nendstream\nendobj\n");
  // The second page still gets a content stream, with zero length.
  EXPECT_EQ(pdf.object(7), "7 0 obj\n<<\n/Length 0\n>>\nstream\n\nendstream\nendobj\n");
  EXPECT_NE(pdf.object(8).find("/Width 8\n/Height 6\n"), npos);
  EXPECT_NE(pdf.object(9).find("/Width 2\n/Height 2\n"), npos);
  ExpectQpdfAccepts(bytes);
}

// Each case names the exception class and the exact what() text. Any other exception escapes and
// fails the test.
TEST(PdfDocument, MisuseRaisesItsErrorKindAndMessage) {
  enum Kind { Value, Operation };
  struct Case {
    Kind kind;
    std::string message;
    std::function<void(TPdfDocumentGDI&)> misuse;
  };
  // An image of the document, registered under "Img".
  const auto withImage = [](TPdfDocumentGDI& document) -> TPdfImage& {
    // A 1 × 1 image of three bytes, one RGB pixel.
    TPdfImage& image = document.CreateImage({1, 2, 3}, 1, 1);
    document.RegisterXObject(&image, "Img");
    return image;
  };
  const std::vector<Case> cases = {
      {Operation, "AddPage",
       [](auto& d) {
         // Without /Pages in the catalog, AddPage cannot find where to add.
         d.Catalog().RemoveItem("Pages");
         d.AddPage();
       }},
      {Operation, "GetPage", [](auto& d) { d.SaveToBytes(); }},
      {Operation, "GetPage", [](auto& d) { d.DrawPicture(0, 0, test::MakePattern(2, 2)); }},
      {Operation, "GetPage",
       [&](auto& d) {
         withImage(d);
         d.DrawXObject("Img", 0, 0, 1, 1);
       }},
      {Operation, "AddObject", [](auto& d) { d.Xref().AddObject(nullptr); }},
      {Operation, "WriteValueTo",
       [](auto&) {
         TPdfWriter out;
         TPdfNumber(1).WriteIndirectTo(out);
       }},
      {Value, "TPdfDictionaryElement",
       [](auto& d) { d.Info().AddItem("A", std::unique_ptr<TPdfNumber>()); }},
      {Value, "TPdfArray", [](auto&) { TPdfArray().AddItem(std::unique_ptr<TPdfNumber>()); }},
      {Value, "TPdfName", [](auto&) { TPdfName name(std::string("a\0b", 3)); }},
      {Value, "TPdfVirtualObject",
       [](auto&) {
         TPdfNumber loose(1);
         TPdfArray().AddItem(loose);
       }},
      {Value, "RegisterXObject: no AObject", [](auto& d) { d.RegisterXObject(nullptr, "X"); }},
      {Value, "RegisterXObject: no AObject",
       [](auto& d) {
         TPdfImage loose({1}, 1, 1);
         d.RegisterXObject(&loose, "X");
       }},
      {Value, "RegisterXObject: no XObject",
       [](auto& d) {
         // A plain stream, not an image, cannot be registered as an XObject.
         d.RegisterXObject(&d.Xref().AddObject(std::make_unique<TPdfStream>(false)), "X");
       }},
      {Value, "RegisterXObject: dup name Img",
       [&](auto& d) {
         withImage(d);
         d.RegisterXObject(&d.CreateImage({1}, 1, 1), "Img");
       }},
      {Value, "DrawXObject: unknown Nope",
       [](auto& d) {
         d.AddPage();
         d.DrawXObject("Nope", 0, 0, 1, 1);
       }},
      {Value, "DrawXObject: no XObject",
       [&](auto& d) {
         withImage(d);
         // `.template` is needed because `d` is a generic lambda's parameter, so ValueAs is a
         // dependent member template.
         d.AddPage().template ValueAs<TPdfDictionary>("Resources")->RemoveItem("XObject");
         d.DrawXObject("Img", 0, 0, 1, 1);
       }},
      {Value, "ImageJpegQuality", [](auto& d) { d.SetImageJpegQuality(0); }},
      {Value, "ImageJpegQuality", [](auto& d) { d.SetImageJpegQuality(101); }},
  };
  // Each case gets a fresh document, so one misuse cannot affect the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TPdfDocumentGDI document;
    try {
      c.misuse(document);
      ADD_FAILURE() << "no error";
    } catch (const EPdfInvalidValue& error) {
      EXPECT_EQ(c.kind, Value);
      EXPECT_EQ(std::string(error.what()), c.message);
    } catch (const EPdfInvalidOperation& error) {
      EXPECT_EQ(c.kind, Operation);
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(PdfDocument, RegisteringANamedImageAgainChangesNothing) {
  TPdfDocument document;
  // A registered image keeps the name it got first. The second name is never added and cannot be
  // drawn.
  TPdfImage& image = document.CreateImage({1}, 1, 1);
  document.RegisterXObject(&image, "First");
  document.RegisterXObject(&image, "Second");
  EXPECT_EQ(image.Attributes().ValueAs<TPdfName>("Name")->Value(), "First");
  document.AddPage();
  EXPECT_THROW(document.DrawXObject("Second", 0, 0, 1, 1), EPdfInvalidValue);
  document.DrawXObject("First", 0, 0, 1, 1);
}

TEST(PdfDocument, SavingWithoutPagesFailsAndLeavesTheFileAsItWas) {
  test::TempDir dir;
  TPdfDocumentGDI document;
  // A document with no pages is not saved. No file is created, an existing file stays as it was,
  // and the folder count shows no temporary file was left.
  EXPECT_FALSE(document.SaveDocument(dir / "new.pdf"));
  EXPECT_FALSE(fs::exists(dir / "new.pdf"));
  test::WriteBytes(dir / "old.pdf", {'o', 'l', 'd'});
  EXPECT_FALSE(document.SaveDocument(dir / "old.pdf"));
  EXPECT_EQ(test::ReadBytes(dir / "old.pdf"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// --- the packer ---

// One 800 × 600 picture at 96 dpi, byte for byte, with the dates masked.
std::string WorkedExample(const std::vector<std::uint8_t>& jpeg) {
  // The text before the xref table is 705 bytes plus the JPEG and the digits of its length, which
  // gives startxref. Offsets up to object 6 do not depend on the JPEG. The page is 800 × 600
  // pixels × 0.75 = 600 × 450 points, and the 40-byte content stream only places the picture.
  const std::string length = std::to_string(jpeg.size());
  std::string pdf =
      "%PDF-1.3\n"
      "1 0 obj\n<<\n/Type /Catalog\n/PageLayout /SinglePage\n/Pages 3 0 R\n>>\nendobj\n"
      "2 0 obj\n<<\n/Producer (Quelmar PDF engine)\n/CreationDate (D:00000000000000)\n"
      "/ModDate (D:00000000000000)\n>>\nendobj\n"
      "3 0 obj\n<<\n/Type /Pages\n/Kids [4 0 R ]\n/Count 1\n>>\nendobj\n"
      "4 0 obj\n<<\n/MediaBox [0 0 600 450 ]\n/Type /Page\n/Parent 3 0 R\n/Resources <<\n/Font "
      "<<\n>>\n"
      "/XObject <<\n/Quelmar1 6 0 R\n>>\n/ProcSet [/PDF /Text /ImageC ]\n>>\n/Contents 5 0 "
      "R\n>>\nendobj\n"
      "5 0 obj\n<<\n/Length 40\n>>\nstream\nq\nq\n600 0 0 450 0 0 cm\n/Quelmar1 "
      "Do\nQ\nQ\n\nendstream\nendobj\n"
      "6 0 obj\n<<\n/Length " +
      length +
      "\n/Filter [/DCTDecode ]\n/Type /XObject\n/Subtype /Image\n/ColorSpace /DeviceRGB\n/Width "
      "800\n"
      "/Height 600\n/BitsPerComponent 8\n/Name /Quelmar1\n>>\nstream\n";
  // The JPEG bytes go in unchanged as the DCTDecode stream.
  pdf += AsText(jpeg);
  pdf +=
      "\nendstream\nendobj\n"
      "xref\n0 7\n"
      "0000000000 65535 f \n0000000009 00000 n \n0000000082 00000 n \n0000000195 00000 n \n"
      "0000000253 00000 n \n0000000432 00000 n \n0000000522 00000 n \n"
      "trailer\n<<\n/Size 7\n/Root 1 0 R\n/Info 2 0 R\n>>\nstartxref\n" +
      std::to_string(705 + jpeg.size() + length.size()) + "\n%%EOF\n";
  return pdf;
}

TEST(PdfPacker, OnePictureGivesTheWorkedExample) {
  test::TempDir dir;
  const TBitmap picture = test::MakePattern(800, 600);
  // The expected file holds a JPEG encoded at quality 80, so the packer has to produce the very
  // same bytes.
  const std::string expected = WorkedExample(EncodeJpeg(picture, 80));
  fs::create_directory(dir / "staging");
  StagePicture(dir / "staging/photo.png", picture);

  const PackResult result = PackToPdf(dir / "staging", (dir / "packed.pdf").string(), kAsDecoded);
  EXPECT_EQ(result.packed, 1);
  EXPECT_TRUE(result.skipped.empty());
  ExpectSameBytes(MaskDates(AsText(test::ReadBytes(dir / "packed.pdf"))), expected);

  // The document drawn directly writes the same file.
  TPdfDocumentGDI document;
  // At quality 80, on a page sized to the picture and drawn at the origin, the direct document
  // gives the same bytes as the packer.
  document.SetImageJpegQuality(80);
  TPdfPage& page = document.AddPage();
  page.SetMediaWidth(600);
  page.SetMediaHeight(450);
  document.DrawPicture(0, 0, picture);
  ASSERT_TRUE(document.SaveDocument(dir / "direct.pdf"));
  ExpectSameBytes(MaskDates(AsText(test::ReadBytes(dir / "direct.pdf"))), expected);
  EXPECT_TRUE(fs::exists(dir / "staging/photo.png"));  // staged files stay for the caller to remove
  ExpectQpdfAccepts(dir / "packed.pdf");
}

// placing gives the cm operands: width, 0, 0, height in points, then x and y.
struct PageCase {
  int width, height;    // pixels
  std::string size;     // as pdfinfo gives the page
  std::string placing;  // operands before cm
};
// The page gets whole points while the picture keeps 0.75 per pixel and sits at the top-left. For
// 8 × 6, the picture is 6 × 4.5 on a 6 × 4 page, so y = 4 − 4.5 = −0.5. For 4 × 1, 0.75 high on a
// page 1 high gives y = 0.25. For 10 × 10, 7.5 on an 8-point page gives y = 0.5.
const std::vector<PageCase> kPageCases = {
    {8, 6, "6 x 4", "6 0 0 4.5 0 -0.5"},
    {4, 1, "3 x 1", "3 0 0 0.75 0 0.25"},
    {10, 10, "8 x 8", "7.5 0 0 7.5 0 0.5"},
    {800, 600, "600 x 450", "600 0 0 450 0 0"},
};

// Stages the page cases as 1.png, 2.png, … and packs them.
std::vector<std::uint8_t> PackPageCases(const test::TempDir& dir,
                                        std::vector<PackProgress>* reports = nullptr) {
  // Numbered names make the page order follow kPageCases. Pages are objects 2i+4, contents 2i+5,
  // and images start at 12.
  fs::create_directory(dir / "staging");
  for (std::size_t i = 0; i < kPageCases.size(); ++i)
    StagePicture(dir / ("staging/" + std::to_string(i + 1) + ".png"),
                 test::MakePattern(kPageCases[i].width, kPageCases[i].height));
  PackToPdf(dir / "staging", (dir / "packed.pdf").string(), kAsDecoded,
            [&](const PackProgress& report) {
              if (reports) reports->push_back(report);
            });
  return test::ReadBytes(dir / "packed.pdf");
}

TEST(PdfPacker, PagesMeasureThreeQuartersOfAPointPerPixel) {
  test::TempDir dir;
  const PdfFile pdf(AsText(PackPageCases(dir)));
  for (std::size_t i = 0; i < kPageCases.size(); ++i) {
    const PageCase& c = kPageCases[i];
    SCOPED_TRACE(c.size);
    // The "6 x 4" form of pdfinfo becomes "6 4" for the MediaBox array.
    const std::string size = std::regex_replace(c.size, std::regex(" x "), " ");
    EXPECT_NE(pdf.object(2 * i + 4).find("/MediaBox [0 0 " + size + " ]\n"), npos);
    const std::string name = "/Quelmar" + std::to_string(i + 1);
    EXPECT_NE(pdf.object(2 * i + 5).find("stream\nq\nq\n" + c.placing + " cm\n" + name +
                                         " Do\nQ\nQ\n\nendstream"),
              npos);
    EXPECT_NE(pdf.object(2 * kPageCases.size() + 4 + i)
                  .find("/Width " + std::to_string(c.width) + "\n/Height " +
                        std::to_string(c.height) + "\n"),
              npos);
  }
  ExpectQpdfAccepts(dir / "packed.pdf");
}

TEST(PdfPacker, PdfinfoReadsThePageSizes) {
  if (!test::HaveProgram("pdfinfo")) GTEST_SKIP() << "pdfinfo not installed";
  test::TempDir dir;
  PackPageCases(dir);
  std::string output;
  // -f 1 -l 99 makes pdfinfo print a size line for each page, not only the first.
  ASSERT_EQ(test::RunCommand("pdfinfo -f 1 -l 99 '" + (dir / "packed.pdf").string() + "'", &output),
            0)
      << output;
  for (std::size_t i = 0; i < kPageCases.size(); ++i)
    EXPECT_TRUE(std::regex_search(output, std::regex("Page +" + std::to_string(i + 1) + " size: +" +
                                                     kPageCases[i].size + " pts")))
        << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("Pages: +4\n"))) << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("PDF version: +1.3\n"))) << output;
  ExpectQpdfAccepts(dir / "packed.pdf");
}

TEST(PdfPacker, ReportsProgressAfterEachFile) {
  // The expected totalPercent of each report, one report per file. Three files give 0, 34 and 67.
  const std::vector<std::vector<int>> totals = {{1}, {0, 50}, {0, 34, 67}, {0, 25, 50, 75}};
  for (const std::vector<int>& expected : totals) {
    const int count = int(expected.size());
    SCOPED_TRACE(count);
    test::TempDir dir;
    fs::create_directory(dir / "staging");
    for (int i = 0; i < count; ++i)
      StagePicture(dir / ("staging/p" + std::to_string(i) + ".png"), Gradient(4, 4));
    std::vector<PackProgress> reports;
    PackToPdf(dir / "staging", (dir / "packed.pdf").string(), kAsDecoded,
              [&](const PackProgress& report) { reports.push_back(report); });
    ASSERT_EQ(reports.size(), expected.size());
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(reports[std::size_t(i)].itemPercent, 100);
      EXPECT_EQ(reports[std::size_t(i)].totalPercent, expected[std::size_t(i)]);
      EXPECT_EQ(reports[std::size_t(i)].fileNumber, i + 1);
      EXPECT_EQ(reports[std::size_t(i)].fileCount, count);
      EXPECT_EQ(reports[std::size_t(i)].fileName, "p" + std::to_string(i) + ".png");
    }
    ExpectQpdfAccepts(dir / "packed.pdf");
  }
}

// Hidden files are packed and subfolders are not entered. Undecodable files are skipped with a
// reason, in name order, yet still get a progress report, so there are 4 reports for 2 pages and
// 10 entries.
TEST(PdfPacker, FilesThatCannotBeDecodedAreSkippedWithTheirReason) {
  test::TempDir dir;
  const fs::path staging = dir / "staging";
  fs::create_directories(staging / "sub");
  StagePicture(staging / "a.png", Gradient(4, 4));
  StagePicture(staging / ".hidden.png", Gradient(8, 4));
  StagePicture(staging / "sub/ignored.png", Gradient(4, 4));
  test::WriteBytes(staging / "b.png", {'n', 'o', 't'});
  test::WriteBytes(staging / "c.txt", {'t', 'x', 't'});
  std::vector<PackProgress> reports;
  const PackResult result = PackToPdf(staging, (dir / "packed.pdf").string(), kAsDecoded,
                                      [&](const PackProgress& r) { reports.push_back(r); });

  EXPECT_EQ(result.packed, 2);
  ASSERT_EQ(result.skipped.size(), 2u);
  EXPECT_EQ(result.skipped[0].file, (staging / "b.png").string());
  EXPECT_EQ(result.skipped[1].file, (staging / "c.txt").string());
  for (const PackSkip& skip : result.skipped) EXPECT_FALSE(skip.reason.empty());
  EXPECT_EQ(reports.size(), 4u);
  const PdfFile pdf(AsText(test::ReadBytes(dir / "packed.pdf")));
  EXPECT_EQ(pdf.entryCount(), 3u * 2 + 4);
  for (const char* name : {"a.png", ".hidden.png", "sub/ignored.png", "b.png", "c.txt"})
    EXPECT_TRUE(fs::exists(staging / name)) << name;
  ExpectQpdfAccepts(dir / "packed.pdf");
}

TEST(PdfPacker, RefusesToPackWithoutAPageRaster) {
  test::TempDir dir;
  fs::create_directory(dir / "staging");
  StagePicture(dir / "staging/a.png", Gradient(4, 4));
  // An empty page raster is refused before any file is written.
  EXPECT_THROW(PackToPdf(dir / "staging", (dir / "packed.pdf").string(), PdfPageRaster()),
               std::invalid_argument);
  EXPECT_FALSE(fs::exists(dir / "packed.pdf"));
}

// Each case has to throw PackError, leave the target as it was (its old content or its absence)
// and leave no temporary file in the folder.
TEST(PdfPacker, FailureRaisesAndLeavesTheTargetAsItWas) {
  struct Case {
    std::string what;
    std::function<void(const fs::path& staging)> stage;
    std::string target;                 // relative to the test folder
    std::optional<std::string> before;  // the target's content beforehand
  };
  const auto undecodable = [](const fs::path& staging) {
    test::WriteBytes(staging / "bad.png", {'x'});
  };
  const auto good = [](const fs::path& staging) {
    StagePicture(staging / "good.png", Gradient(4, 4));
  };
  const auto none = [](const fs::path&) {};
  const std::vector<Case> cases = {
      {"nothing staged", none, "out.pdf", std::nullopt},
      {"nothing staged, old target", none, "out.pdf", "old"},
      {"nothing decodable", undecodable, "out.pdf", std::nullopt},
      {"nothing decodable, old target", undecodable, "out.pdf", "old"},
      {"missing folder", good, "missing/out.pdf", std::nullopt},
      {"target is a folder", good, "folder", std::nullopt},
      {"empty target", good, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    fs::create_directories(dir / "staging");
    fs::create_directories(dir / "folder");
    c.stage(dir / "staging");
    // An empty target stays an empty path rather than becoming the test folder.
    const fs::path target = c.target.empty() ? fs::path() : dir / c.target;
    if (c.before) test::WriteBytes(target, {c.before->begin(), c.before->end()});

    EXPECT_THROW(PackToPdf(dir / "staging", target.string(), kAsDecoded), PackError);
    if (c.before) {
      EXPECT_EQ(AsText(test::ReadBytes(target)), *c.before);
    } else if (c.target != "folder") {
      EXPECT_FALSE(fs::exists(target));
    }
    std::vector<std::string> left;  // no temporary file either
    // Sorting makes the listing comparable, whatever order the directory iterator gives.
    for (const auto& entry : fs::directory_iterator(dir.path()))
      left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    const std::vector<std::string> expected =
        c.before ? std::vector<std::string>{"folder", "out.pdf", "staging"}
                 : std::vector<std::string>{"folder", "staging"};
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
  }
}

// The picture flattened onto white, as the page shows it.
TBitmap OnWhite(const std::vector<std::uint8_t>& rgba, int width, int height) {
  TBitmap bitmap(width, height);
  for (int i = 0; i < width * height; ++i) {
    const std::uint8_t* p = &rgba[std::size_t(i) * 4];
    const auto blend = [&](int c) {
      // Straight alpha over white: c·a/255 + 255 − a. Red (255, 0, 0) at alpha 128 gives 255 and
      // 127, a pink.
      return std::uint8_t(std::lround(c * p[3] / 255.0 + 255 - p[3]));
    };
    bitmap.setPixel(i % width, i / width, RGBColor(blend(p[0]), blend(p[1]), blend(p[2])));
  }
  return bitmap;
}

// Left half an opaque gradient; right half fully transparent black above,
// half-transparent red below.
std::vector<std::uint8_t> PartlyTransparentPicture(int width, int height) {
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Pixels are RGBA in rows. At 64 × 48 the left half's red reaches 31 × 6 = 186 and green 47
      // × 5 = 235, both within a byte.
      const std::array<std::uint8_t, 4> pixel =
          x < width / 2
              ? std::array<std::uint8_t, 4>{std::uint8_t(x * 6), std::uint8_t(y * 5), 128, 255}
          : y < height / 2 ? std::array<std::uint8_t, 4>{0, 0, 0, 0}
                           : std::array<std::uint8_t, 4>{255, 0, 0, 128};
      rgba.insert(rgba.end(), pixel.begin(), pixel.end());
    }
  return rgba;
}

TEST(PdfPacker, RenderedPageShowsThePictureOnWhite) {
  if (!test::HaveProgram("pdftoppm")) GTEST_SKIP() << "pdftoppm not installed";
  constexpr int kWidth = 64, kHeight = 48;  // a 48 × 36 point page: 64 × 48 pixels again at 96 dpi
  test::TempDir dir;
  fs::create_directory(dir / "staging");
  std::vector<std::uint8_t> rgba = PartlyTransparentPicture(kWidth, kHeight);
  // libpng's simplified API. A row stride of 0 means tightly packed rows.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kWidth;
  image.height = kHeight;
  image.format = PNG_FORMAT_RGBA;
  ASSERT_TRUE(png_image_write_to_file(&image, (dir / "staging/alpha.png").c_str(), 0, rgba.data(),
                                      0, nullptr));
  // PdfPageOnWhite gives each page the picture flattened onto white.
  PackToPdf(dir / "staging", (dir / "packed.pdf").string(), PdfPageOnWhite);

  std::string output;
  // At 96 dpi the 48 × 36 point page renders to 64 × 48 pixels, and -singlefile names the output
  // page.png.
  ASSERT_EQ(test::RunCommand("pdftoppm -r 96 -png -singlefile '" + (dir / "packed.pdf").string() +
                                 "' '" + (dir / "page").string() + "'",
                             &output),
            0)
      << output;
  const TBitmap rendered = LoadPicture(dir / "page.png").bitmap;
  const TBitmap expected = OnWhite(rgba, kWidth, kHeight);
  ASSERT_EQ(rendered.width(), kWidth);
  ASSERT_EQ(rendered.height(), kHeight);
  // Every channel is compared except 3-pixel bands at the vertical middle and, in the right half,
  // at the horizontal middle.
  long total = 0;  // away from the edges
  int compared = 0, largest = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // JPEG blurs colour across the sharp edges between the regions.
      if (std::abs(x - kWidth / 2) < 3 || (x > kWidth / 2 && std::abs(y - kHeight / 2) < 3))
        continue;
      for (const auto channel : {RedOf, GreenOf, BlueOf}) {
        const int difference =
            std::abs(channel(rendered.pixel(x, y)) - channel(expected.pixel(x, y)));
        total += difference;
        ++compared;
        largest = std::max(largest, difference);
      }
    }
  // The average difference has to stay under 2 and the largest under 16.
  EXPECT_LT(double(total) / compared, 2.0);
  EXPECT_LT(largest, 16);
  // Well inside each region, where JPEG has no edge to blur.
  for (const auto channel : {RedOf, GreenOf, BlueOf})
    EXPECT_GE(channel(rendered.pixel(56, 8)), 250) << "transparent area is white";
  // (56, 40) lies in the half-transparent red area, where green is 127 on white.
  EXPECT_NEAR(GreenOf(rendered.pixel(56, 40)), 127, 6) << "half-transparent red is pink";
  ExpectQpdfAccepts(dir / "packed.pdf");
}

}  // namespace
}  // namespace brisklume
