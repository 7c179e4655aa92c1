// WebP, HEIC, AVIF and JPEG XL through the picture container: what goes in comes out
// close, alpha and metadata as asked, and files of the reference encoders
// decode as the reference decoders do.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "TestSupport.h"
#include "platform/ColourProfile.h"
#include "platform/Exif.h"
#include "platform/HeifBoxes.h"
#include "platform/HeifCodec.h"
#include "platform/JxlCodec.h"
#include "platform/Picture.h"
#include "platform/PictureError.h"
#include "platform/Xmp.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;

// Smooth gradients, which lossy codecs keep closely; alpha falls left to right.
TBitmap Gradient(int width, int height, TPixelFormat format) {
  TBitmap bitmap = TBitmap::ForOverwrite(width, height, format);
  const int bytes = bitmap.bytesPerPixel();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = bitmap.scanLine(y) + x * bytes;
      p[0] = std::uint8_t(40 + 150 * x / width);
      p[1] = std::uint8_t(60 + 120 * y / height);
      p[2] = std::uint8_t(200 - 100 * (x + y) / (width + height));
      if (bytes == 4) p[3] = std::uint8_t(255 - 200 * x / width);
    }
  return bitmap;
}

// Mean difference per channel over the first `channels` bytes of each pixel.
double MeanDifference(const TBitmap& a, const TBitmap& b, int channels = 3) {
  EXPECT_EQ(a.width(), b.width());
  EXPECT_EQ(a.height(), b.height());
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      for (int c = 0; c < channels; ++c)
        sum += std::abs(a.scanLine(y)[x * a.bytesPerPixel() + c] -
                        b.scanLine(y)[x * b.bytesPerPixel() + c]);
  return sum / (double(a.width()) * a.height() * channels);
}

// An APP1-form EXIF block holding one Orientation entry, little-endian.
std::vector<std::uint8_t> ExifWithOrientation(int orientation) {
  return {'E',
          'x',
          'i',
          'f',
          0,
          0,  // prefix
          'I',
          'I',
          42,
          0,
          8,
          0,
          0,
          0,  // TIFF header, first directory at 8
          1,
          0,  // one entry
          0x12,
          0x01,
          3,
          0,
          1,
          0,
          0,
          0,  // Orientation, SHORT, count 1
          std::uint8_t(orientation),
          0,
          0,
          0,  // its value
          0,
          0,
          0,
          0};  // no next directory
}

std::vector<std::uint8_t> FakeProfile() {
  // Not a real profile: the codecs carry profiles without reading them.
  std::vector<std::uint8_t> icc(200, 7);
  icc[0] = 0, icc[1] = 0, icc[2] = 0, icc[3] = 200;
  std::copy_n("RGB ", 4, icc.begin() + 16);
  std::copy_n("acsp", 4, icc.begin() + 36);
  return icc;
}

struct LossyFormat {
  PictureFormat format;
  const char* extension;
};

class LossyFormats : public testing::TestWithParam<LossyFormat> {};

TEST_P(LossyFormats, RoundTripIsCloseAtOddSizes) {
  for (const auto& [w, h] : {std::pair{13, 7}, std::pair{64, 48}}) {
    const TBitmap original = Gradient(w, h, pf24bit);
    const std::vector<std::uint8_t> file = EncodePicture(original, GetParam().format, 90);
    EXPECT_EQ(FormatOfContent(file), GetParam().format);
    const TPicture back = DecodePicture(file, GetParam().format);
    EXPECT_EQ(back.bitmap.pixelFormat(), pf24bit);
    EXPECT_FALSE(back.alpha);
    EXPECT_LT(MeanDifference(back.bitmap, original), 6.0) << w << "x" << h;
  }
}

TEST_P(LossyFormats, AlphaIsKeptOnlyWhenAsked) {
  const TBitmap original = Gradient(32, 16, pf32bit);
  const TPicture kept =
      DecodePicture(EncodePicture(original, GetParam().format, 90, {}, true), GetParam().format);
  ASSERT_TRUE(kept.alpha);
  EXPECT_LT(MeanDifference(kept.bitmap, original, 4), 6.0);

  const TPicture dropped =
      DecodePicture(EncodePicture(original, GetParam().format, 90), GetParam().format);
  EXPECT_FALSE(dropped.alpha);
}

TEST_P(LossyFormats, ProfileAndExifAreCarried) {
  PictureMetadata metadata;
  // JPEG XL reads the profiles it holds (JxlCodec.AProfiledSource...).
  if (GetParam().format != PictureFormat::Jxl) metadata.icc = FakeProfile();
  metadata.exif = ExifWithOrientation(1);
  const TPicture back = DecodePicture(
      EncodePicture(Gradient(16, 16, pf24bit), GetParam().format, 80, metadata), GetParam().format);
  EXPECT_EQ(back.metadata.icc, metadata.icc);
  EXPECT_EQ(back.metadata.exif, metadata.exif);

  const TPicture bare = DecodePicture(
      EncodePicture(Gradient(16, 16, pf24bit), GetParam().format, 80), GetParam().format);
  EXPECT_TRUE(bare.metadata.icc.empty());
  EXPECT_TRUE(bare.metadata.exif.empty());
}

TEST_P(LossyFormats, LimitsAndDamageAreRefused) {
  const std::vector<std::uint8_t> file =
      EncodePicture(Gradient(40, 30, pf24bit), GetParam().format, 80);
  EXPECT_THROW(DecodePicture(file, GetParam().format, 40 * 30 - 1), PictureError);
  EXPECT_NO_THROW(DecodePicture(file, GetParam().format, 40 * 30));
  const std::vector<std::uint8_t> cut(file.begin(), file.begin() + long(file.size() / 2));
  EXPECT_THROW(DecodePicture(cut, GetParam().format), PictureError);
  EXPECT_THROW(DecodePicture(std::vector<std::uint8_t>(100, 0x55), GetParam().format),
               PictureError);
}

INSTANTIATE_TEST_SUITE_P(Codecs, LossyFormats,
                         testing::Values(LossyFormat{PictureFormat::Webp, ".webp"},
                                         LossyFormat{PictureFormat::Heic, ".heic"},
                                         LossyFormat{PictureFormat::Avif, ".avif"},
                                         LossyFormat{PictureFormat::Jxl, ".jxl"}),
                         [](const auto& instance) {
                           return std::string(instance.param.extension + 1);
                         });

TEST(HeifCodec, ExifOrientationReadsOneSinceThePixelsComeTurned) {
  PictureMetadata metadata;
  metadata.exif = ExifWithOrientation(6);
  const TPicture back =
      DecodePicture(EncodePicture(Gradient(16, 8, pf24bit), PictureFormat::Heic, 80, metadata),
                    PictureFormat::Heic);
  EXPECT_EQ(ExifOrientation(back.metadata.exif), 1);
}

// A HEIF whose colour is told only by nclx numbers keeps it: read as an
// equivalent ICC profile, which a JPEG result carries and a BMP result's
// pixels are converted by. An sRGB one needs no profile, as before. (Made
// by avifenc: Debian's heif-enc writes its nclx options as "unspecified".)
TEST(HeifColour, NclxColourIsKeptAsAnEquivalentProfile) {
  if (!test::HaveProgram("avifenc") || !test::HaveProgram("exiftool"))
    GTEST_SKIP() << "avifenc or exiftool not installed";
  const test::TempDir dir;
  TBitmap flat(32, 32, pf24bit);
  flat.fill(RGBColor(200, 100, 50));
  test::WriteBytes(dir / "flat.png", EncodePicture(flat, PictureFormat::Png, 100, {}));
  for (const auto& [name, cicp, profile] :
       {std::tuple{"p3", "12/13/6", true}, std::tuple{"srgb", "1/13/6", false}}) {
    SCOPED_TRACE(name);
    const fs::path source = dir / (std::string(name) + ".avif");
    ASSERT_EQ(test::RunCommand("avifenc --min 0 --max 10 --cicp " + std::string(cicp) + " '" +
                               (dir / "flat.png").string() + "' '" + source.string() + "'"),
              0);
    EXPECT_EQ(!LoadPicture(source.string()).metadata.icc.empty(), profile);
    for (const char* format : {"jpg", "bmp"})
      ASSERT_EQ(test::RunCommand(test::CliPath().string() + " -f " + format + " -o '" +
                                 dir.path().string() + "' '" + source.string() + "'"),
                0);
    const std::string stem = (dir / name).string();
    std::string said;
    test::RunCommand("exiftool -s3 -ICC_Profile:ProfileDescription -ICC_Profile:RedMatrixColumn '" +
                         stem + ".jpg'",
                     &said);
    // Display P3's red, adapted to D50 as every profile states it.
    EXPECT_EQ(said, profile ? "Display P3\n0.51512 0.2412 -0.00105\n" : "");
    const TColor shown = LoadPicture(stem + ".bmp").bitmap.pixel(16, 16);
    if (profile) {  // P3's orange is a deeper one in sRGB
      EXPECT_GT(RedOf(shown), 208);
      EXPECT_LT(BlueOf(shown), 40);
    } else {
      EXPECT_NEAR(RedOf(shown), 200, 4);
      EXPECT_NEAR(BlueOf(shown), 50, 4);
    }
  }
}

TEST(WebpCodec, AnAnimationGivesItsFirstFrame) {
  if (!test::HaveProgram("img2webp")) GTEST_SKIP() << "img2webp not installed";
  test::TempDir dir;
  const TBitmap first = Gradient(24, 16, pf24bit);
  TBitmap second = first;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24 * 3; ++x)
      second.scanLine(y)[x] = std::uint8_t(255 - first.scanLine(y)[x]);
  test::WriteBytes(dir / "1.png", EncodePicture(first, PictureFormat::Png, 0));
  test::WriteBytes(dir / "2.png", EncodePicture(second, PictureFormat::Png, 0));
  ASSERT_EQ(test::RunCommand("img2webp -lossless " + (dir / "1.png").string() + " " +
                             (dir / "2.png").string() + " -o " + (dir / "a.webp").string() +
                             " >/dev/null 2>&1"),
            0);
  const TPicture animation = LoadPicture(dir / "a.webp");
  EXPECT_EQ(MeanDifference(animation.bitmap, first), 0.0);
}

TEST(WebpCodec, SidesPastTheFormatsLimitAreRefusedWhenEncoding) {
  EXPECT_THROW(EncodePicture(TBitmap(16384, 1), PictureFormat::Webp, 80), PictureError);
}

// ---- JPEG XL -----------------------------------------------------------------

// Quality 100 is lossless, alpha and all; the codestream carries the EXIF
// turn, which the reader applies: the picture comes upright, its EXIF and
// XMP saying 1.
TEST(JxlCodec, LosslessAtQualityHundredAndTurnedByItsCodestream) {
  const TBitmap stored = Gradient(16, 8, pf32bit);
  const TPicture same =
      DecodePicture(EncodePicture(stored, PictureFormat::Jxl, 100, {}, true), PictureFormat::Jxl);
  ASSERT_TRUE(same.alpha);
  EXPECT_TRUE(SamePixels(same.bitmap, stored));

  PictureMetadata metadata;
  metadata.exif = ExifWithOrientation(6);  // shown turned 90 degrees clockwise
  metadata.xmp =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Orientation=\"6\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:rights>Mine</dc:rights>"
      "</rdf:Description></rdf:RDF></x:xmpmeta>";
  const TPicture shown = DecodePicture(
      EncodePicture(stored, PictureFormat::Jxl, 100, metadata, true), PictureFormat::Jxl);
  ASSERT_EQ(shown.bitmap.width(), 8);
  ASSERT_EQ(shown.bitmap.height(), 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(shown.bitmap.pixel(x, y), stored.pixel(y, 7 - x));
  EXPECT_EQ(ExifOrientation(shown.metadata.exif), 1);
  EXPECT_EQ(XmpSimpleValue(shown.metadata.xmp, kXmpTiffNamespace, "Orientation"), "1");
  EXPECT_NE(shown.metadata.xmp.find("<dc:rights>Mine</dc:rights>"), std::string::npos);
}

// The quality setting follows cjxl's -q: 90 is libjxl's distance 1, lower
// qualities give smaller files, and the lowest stays in libjxl's range.
TEST(JxlCodec, QualityMapsToDistanceAsCjxlDoes) {
  for (const auto& [quality, distance] :
       {std::pair{100, 0.0f}, {90, 1.0f}, {80, 1.9f}, {30, 6.4f}, {10, 15.0f}})
    EXPECT_NEAR(JxlDistanceOfQuality(quality), distance, 1e-5) << quality;
  const TBitmap photo = test::MakePattern(96, 64);
  std::size_t previous = 0;
  for (const int quality : {30, 60, 90}) {
    const std::size_t bytes = EncodePicture(photo, PictureFormat::Jxl, quality).size();
    EXPECT_GT(bytes, previous) << quality;
    previous = bytes;
  }
}

// djxl decodes our files to the pixels we read back, and exiftool finds
// the EXIF block in its box.
TEST(JxlCodec, ReferenceToolsReadOurFiles) {
  if (!test::HaveProgram("djxl") || !test::HaveProgram("exiftool"))
    GTEST_SKIP() << "djxl or exiftool not installed";
  test::TempDir dir;
  PictureMetadata metadata;
  metadata.exif = ExifWithOrientation(3);
  test::WriteBytes(dir / "a.jxl", EncodePicture(Gradient(41, 23, pf32bit), PictureFormat::Jxl, 80,
                                                metadata, true));
  ASSERT_EQ(test::RunCommand("djxl " + (dir / "a.jxl").string() + " " + (dir / "a.png").string() +
                             " >/dev/null 2>&1"),
            0);
  const TPicture ours = LoadPicture(dir / "a.jxl");
  const TPicture theirs = LoadPicture(dir / "a.png");
  ASSERT_TRUE(ours.alpha && theirs.alpha);
  EXPECT_LT(MeanDifference(ours.bitmap, theirs.bitmap, 4), 0.5);
  std::string orientation;
  test::RunCommand("exiftool -s3 -n -Orientation " + (dir / "a.jxl").string(), &orientation);
  EXPECT_EQ(orientation, "3\n");
}

// A file is read as far as its picture and metadata boxes go: what follows
// is not the decoder's concern, and a file cut inside the picture is
// refused with its reason.
TEST(JxlCodec, AFileIsReadUpToItsPictureAndACutOneIsRefused) {
  test::TempDir dir;
  PictureMetadata metadata;
  metadata.exif = ExifWithOrientation(1);
  std::vector<std::uint8_t> file =
      EncodePicture(test::MakePattern(300, 200), PictureFormat::Jxl, 90, metadata);
  const std::size_t size = file.size();
  file.resize(size + (std::size_t(1) << 20), 0x55);
  test::WriteBytes(dir / "trailed.jxl", file);
  const TPicture trailed = LoadPicture(dir / "trailed.jxl");
  EXPECT_EQ(trailed.bitmap.width(), 300);
  EXPECT_EQ(trailed.metadata.exif, metadata.exif);

  file.resize(size / 2);
  test::WriteBytes(dir / "cut.jxl", file);
  EXPECT_THROW(LoadPicture(dir / "cut.jxl"), PictureError);
}

// Lossy JPEG XL codes a profiled source in its own perceptual space: read
// back, it comes in sRGB, as close to the source as our own conversion
// makes it. A profile libjxl cannot read is refused, not dropped.
TEST(JxlCodec, AProfiledSourceComesBackInSrgbAndAnUnreadableProfileIsRefused) {
  const fs::path romm = test::CorpusDir() / "icc/jolla_romm.jpg";
  if (!test::HaveCorpusFile(romm)) GTEST_SKIP() << "corpus not available";
  const TPicture source = LoadPicture(romm);
  ASSERT_FALSE(source.metadata.icc.empty());
  TBitmap corner = TBitmap::ForOverwrite(160, 120, pf24bit);
  for (int y = 0; y < 120; ++y)
    std::copy_n(source.bitmap.scanLine(y + 1000), 160 * 3, corner.scanLine(y));
  PictureMetadata metadata;
  metadata.icc = source.metadata.icc;
  const TPicture back =
      DecodePicture(EncodePicture(corner, PictureFormat::Jxl, 95, metadata), PictureFormat::Jxl);
  EXPECT_TRUE(back.metadata.icc.empty());
  EXPECT_LT(MeanDifference(back.bitmap, ConvertToSrgb(corner, source.metadata.icc)), 2.0);

  metadata.icc = FakeProfile();
  for (const int quality : {80, 100})
    EXPECT_THROW(EncodePicture(corner, PictureFormat::Jxl, quality, metadata), PictureError);
}

// The files of modern/ were made by the reference encoders; the reference
// decoders' PNGs must match ours (the same libraries underneath: exactly,
// but a little slack keeps the test about the layout, not the last bit).
struct ReferenceCase {
  const char* file;
  const char* decoder;  // writes a PNG: "%s" the input, then the output
  bool alpha;
};

TEST(ModernCorpus, DecodesAsTheReferenceDecoders) {
  const ReferenceCase cases[] = {
      {"jolla.webp", "dwebp -quiet %s -o %s", false},
      {"jolla_alpha.webp", "dwebp -quiet %s -o %s", true},
      {"nokia_lossless.webp", "dwebp -quiet %s -o %s", false},
      {"jolla.heic", "heif-convert %s %s >/dev/null", false},
      {"nokia.avif", "heif-convert %s %s >/dev/null", false},
  };
  test::TempDir dir;
  for (const ReferenceCase& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path source = test::CorpusDir() / "modern" / c.file;
    if (!test::HaveCorpusFile(source)) GTEST_SKIP() << "corpus not available";
    const std::string program = std::string(c.decoder).substr(0, std::string(c.decoder).find(' '));
    if (!test::HaveProgram(program)) GTEST_SKIP() << program << " not installed";
    const fs::path reference = dir / (std::string(c.file) + ".png");
    char command[1024];
    std::snprintf(command, sizeof command, c.decoder, source.c_str(), reference.c_str());
    ASSERT_EQ(test::RunCommand(command), 0);
    const TPicture ours = LoadPicture(source);
    const TPicture theirs = LoadPicture(reference);
    EXPECT_EQ(ours.alpha, c.alpha);
    EXPECT_LT(MeanDifference(ours.bitmap, theirs.bitmap), 0.5);
  }
}

TEST(ModernCorpus, ContentDecidesTheDecoderNotTheName) {
  const fs::path named = test::CorpusDir() / "modern" / "webp_named.jpg";
  if (!test::HaveCorpusFile(named)) GTEST_SKIP() << "corpus not available";
  const TPicture picture = LoadPicture(named);
  EXPECT_EQ(picture.format, PictureFormat::Webp);
  EXPECT_GT(picture.bitmap.width(), 0);
}

// ---- A derived picture's canvas ----------------------------------------------

using Bytes = std::vector<std::uint8_t>;

void PutUint(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(std::uint8_t(value >> (8 * i)));
}

Bytes Box(const char* type, const Bytes& payload) {
  Bytes box;
  PutUint(box, 8 + payload.size(), 4);
  box.insert(box.end(), type, type + 4);
  box.insert(box.end(), payload.begin(), payload.end());
  return box;
}

Bytes FullBox(const char* type, int version, const Bytes& payload) {
  Bytes body{std::uint8_t(version), 0, 0, 0};
  body.insert(body.end(), payload.begin(), payload.end());
  return Box(type, body);
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A HEIF file whose primary item 1 is of `type` with `data`: kept in the
// meta box's idat (iloc version 1), or else in an mdat after the meta box
// (iloc version 0, by file offset).
Bytes DerivedHeif(const char* type, const Bytes& data, bool inIdat) {
  Bytes infe{0, 1, 0, 0};  // item 1, no protection
  infe.insert(infe.end(), type, type + 4);
  infe.push_back(0);  // an empty name
  const Bytes iinf = FullBox("iinf", 0, Join({{0, 1}, FullBox("infe", 2, infe)}));
  const Bytes pitm = FullBox("pitm", 0, {0, 1});
  const Bytes ftyp = Box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1'});
  auto meta = [&](std::uint64_t offset) {
    Bytes iloc;
    PutUint(iloc, 0x4400, 2);         // 4-byte offsets and lengths, no base offset
    PutUint(iloc, 1, 2);              // one item
    PutUint(iloc, 1, 2);              // item 1
    if (inIdat) PutUint(iloc, 1, 2);  // construction method 1: idat
    PutUint(iloc, 0, 2);              // data reference
    PutUint(iloc, 1, 2);              // one extent
    PutUint(iloc, offset, 4);
    PutUint(iloc, data.size(), 4);
    Bytes children = Join({pitm, iinf, FullBox("iloc", inIdat ? 1 : 0, iloc)});
    if (inIdat) children = Join({children, Box("idat", data)});
    return FullBox("meta", 0, children);
  };
  if (inIdat) return Join({ftyp, meta(0)});
  const std::size_t dataAt = ftyp.size() + meta(0).size() + 8;
  return Join({ftyp, meta(dataAt), Box("mdat", data)});
}

std::optional<HeifCanvas> CanvasOf(const Bytes& file) {
  return DerivedCanvasOf(file.size(), [&](std::uint64_t offset, std::span<std::uint8_t> into) {
    if (offset >= file.size()) return std::size_t(0);
    const std::size_t n = std::min<std::size_t>(into.size(), file.size() - std::size_t(offset));
    std::copy_n(file.begin() + std::ptrdiff_t(offset), n, into.begin());
    return n;
  });
}

// libheif makes a grid's or an overlay's canvas at the size its item data
// gives, whatever its ispe box says: that size is read first, from either
// place the data may lie, in 16 or 32 bits, and a canvas over the pixel
// limit is refused before anything is decoded.
TEST(HeifCanvas, ADerivedPicturesCanvasIsReadAndRefusedByTheLimit) {
  const Bytes grid16{0, 0, 1, 1, 0x12, 0x34, 0x0A, 0xBC};              // 2x2 tiles, 4660x2748
  const Bytes grid32{0, 1, 0, 0, 0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0};  // 100000x100000
  const Bytes overlay16{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x0A, 0xBC};
  struct Case {
    const char* what;
    Bytes file;
    std::uint32_t width, height;
  };
  const std::vector<Case> cases{
      {"grid in idat", DerivedHeif("grid", grid16, true), 4660, 2748},
      {"grid in mdat, 32 bits", DerivedHeif("grid", grid32, false), 100000, 100000},
      {"overlay in mdat", DerivedHeif("iovl", overlay16, false), 4660, 2748},
      {"overlay in idat", DerivedHeif("iovl", overlay16, true), 4660, 2748},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<HeifCanvas> canvas = CanvasOf(c.file);
    ASSERT_TRUE(canvas);
    EXPECT_EQ(canvas->width, c.width);
    EXPECT_EQ(canvas->height, c.height);
    try {
      DecodeHeif(c.file, std::uint64_t(c.width) * c.height - 1);
      FAIL() << "decoded";
    } catch (const PictureError& e) {
      EXPECT_EQ(std::string(e.what()), "Picture too large: " + std::to_string(c.width) + "x" +
                                           std::to_string(c.height) + " pixels");
    }
  }
  // A coded primary picture, or boxes cut short, leave the size to libheif.
  EXPECT_FALSE(CanvasOf(DerivedHeif("hvc1", grid16, true)));
  Bytes cut = DerivedHeif("grid", grid16, false);
  cut.resize(cut.size() - 10);
  EXPECT_FALSE(CanvasOf(cut));
  // libheif writes a small picture as a grid of one tile: its canvas is
  // read as it is, and the picture decodes at the limit.
  const Bytes real = EncodeHeif(test::MakePattern(16, 16), HeifCodec::Hevc, 80);
  const std::optional<HeifCanvas> canvas = CanvasOf(real);
  ASSERT_TRUE(canvas);
  EXPECT_EQ(canvas->width, 16u);
  EXPECT_EQ(canvas->height, 16u);
  EXPECT_EQ(DecodeHeif(real, 256).bitmap.width(), 16);
}

}  // namespace
}  // namespace brisklume
