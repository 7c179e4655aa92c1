/*
 * Checks a TIFF encoder and decoder pair: exact round trips of 24- and 32-bit rasters, the layout
 * libtiff's tiffinfo reports for encoded output, the decoding of files written by ImageMagick and
 * libtiff tools against ImageMagick's own reading, refusals of oversized or broken input, and the
 * carrying of ICC profiles and EXIF blocks. Cases that need an external program or the corpus skip
 * when it is missing. RunTool runs shell commands through test::RunCommand, Quoted prepares paths
 * for those command lines, and MaxDifference compares decoded rasters with reference PNGs that the
 * tools write.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/JpegCodec.h"
#include "platform/PictureError.h"
#include "platform/PngCodec.h"
#include "platform/TiffCodec.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;

// The largest difference of any sample between two rasters of one size,
// alpha included when both have it.
int MaxDifference(const TBitmap& a, const TBitmap& b) {
  // A size mismatch records failures here and then returns 256, one above any difference two 8-bit
  // samples can have, so every tolerance check made on the result fails as well.
  EXPECT_EQ(a.width(), b.width());
  EXPECT_EQ(a.height(), b.height());
  if (a.width() != b.width() || a.height() != b.height()) return 256;
  // Only the samples both rasters store are compared, so a raster with alpha can be checked
  // against one without it, and alpha counts only when both carry it.
  const int samples = std::min(a.bytesPerPixel(), b.bytesPerPixel());
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      for (int s = 0; s < samples; ++s)
        worst = std::max(worst, std::abs(a.scanLine(y)[x * a.bytesPerPixel() + s] -
                                         b.scanLine(y)[x * b.bytesPerPixel() + s]));
  return worst;
}

// A nonzero exit is recorded with the command and its output but does not stop the test, and the
// output is returned either way.
std::string RunTool(const std::string& command) {
  std::string output;
  EXPECT_EQ(test::RunCommand(command, &output), 0) << command << "\n" << output;
  return output;
}

// Single quotes keep paths that contain spaces as one shell word.
std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// ----------------------------------------------------------------- round trip

struct RoundTripCase {
  int width, height;
  TPixelFormat format;
  // Passed to EncodeTiff as its third argument, asking for a 32-bit source's alpha to be written.
  bool keepAlpha;
  // The pixel format the decoder must return, which is 24-bit whenever no alpha was written.
  TPixelFormat decodedFormat;
};

TEST(TiffCodec, RoundTripIsExact) {
  // Heights of 1999 and 257 rows force the encoder to write several strips, and the 24-bit case
  // with keepAlpha set shows that the flag adds nothing when the source has no alpha.
  const RoundTripCase cases[] = {
      {13, 7, pf24bit, false, pf24bit},   {13, 7, pf24bit, true, pf24bit},  // nothing to keep
      {13, 7, pf32bit, true, pf32bit},   // alpha kept exactly, colours not premultiplied
      {13, 7, pf32bit, false, pf24bit},  // alpha dropped
      {1, 1, pf32bit, true, pf32bit},     {37, 1999, pf24bit, false, pf24bit},  // several strips
      {301, 257, pf32bit, true, pf32bit},  // several strips and bands with alpha
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                 (c.format == pf32bit ? " 32-bit" : " 24-bit") + (c.keepAlpha ? " keepAlpha" : ""));
    TBitmap original = test::MakePattern(c.width, c.height, c.format);
    // Alpha is x*3 + y*11, truncated to a byte, so pixel (2,1) gets 17 and (0,0) gets 0. An exact
    // match on fully transparent pixels shows their colours were stored unpremultiplied.
    if (c.format == pf32bit)  // every alpha value, transparent pixels with colours included
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
          original.scanLine(y)[x * 4 + 3] = std::uint8_t(x * 3 + y * 11);
    // The empty braces give no metadata, which is why both metadata fields must come back empty.
    const TiffPicture back = DecodeTiff(EncodeTiff(original, {}, c.keepAlpha));
    TBitmap expected = original;
    // The expected raster is the original converted to the decoded format, so the case that drops
    // alpha is compared with the 24-bit form of its source.
    expected.setPixelFormat(c.decodedFormat);
    EXPECT_EQ(back.bitmap.pixelFormat(), c.decodedFormat);
    EXPECT_TRUE(SamePixels(back.bitmap, expected));
    EXPECT_TRUE(back.metadata.exif.empty());
    EXPECT_TRUE(back.metadata.icc.empty());
  }
}

TEST(TiffCodec, OutputIsDeflateRgbWithUnassociatedAlphaForTiffinfo) {
  if (!test::HaveProgram("tiffinfo")) GTEST_SKIP() << "tiffinfo not installed (libtiff-tools)";
  test::TempDir dir;
  test::WriteBytes(dir / "rgba.tif", EncodeTiff(test::MakePattern(300, 500, pf32bit), {}, true));
  const std::string info = RunTool("tiffinfo -D " + Quoted(dir / "rgba.tif"));
  EXPECT_NE(info.find("Compression Scheme: AdobeDeflate"), std::string::npos) << info;
  EXPECT_NE(info.find("Predictor: horizontal differencing"), std::string::npos) << info;
  EXPECT_NE(info.find("Extra Samples: 1<unassoc-alpha>"), std::string::npos) << info;
  EXPECT_NE(info.find("Samples/Pixel: 4"), std::string::npos) << info;
  // Each row of a 300-pixel RGBA raster is 300 × 4 = 1200 bytes, and 65536 / 1200 = 54.6, which
  // rounds down to 54 rows per strip.
  EXPECT_NE(info.find("Rows/Strip: 54"), std::string::npos) << info;  // 64 KiB of 1200-byte rows
  // The fragment "rror" matches both "Error" and "error" anywhere in tiffinfo's output.
  EXPECT_EQ(info.find("rror"), std::string::npos) << info;
}

// ------------------------------------------------------- files of other tools

struct ToolCase {
  const char* name;
  const char* make;    // shell command writing out.tif in the fixture folder
  const char* layout;  // what tiffinfo must report, so the fixture tests what it claims
  TPixelFormat format;
  int tolerance;  // against ImageMagick's reading of the same file
};

// The fixture folder holds src.png (a pattern), rgba.tif (a pattern with
// alpha) and plain.tif (src.png uncompressed).
const ToolCase kToolCases[] = {
    {"lzw", "convert src.png -compress LZW out.tif", "Compression Scheme: LZW", pf24bit, 0},
    {"packbits", "convert src.png -compress RLE out.tif", "Compression Scheme: PackBits", pf24bit,
     0},
    {"jpeg ycbcr", "tiffcp -c jpeg:90 plain.tif out.tif", "Photometric Interpretation: YCbCr",
     pf24bit, 2},
    {"16 bit", "convert src.png -depth 16 -compress Zip out.tif", "Bits/Sample: 16", pf24bit, 1},
    {"grey", "convert src.png -colorspace Gray out.tif", "min-is-black", pf24bit, 0},
    {"grey min-is-white",
     "convert src.png -colorspace Gray -define quantum:polarity=min-is-white out.tif",
     "min-is-white", pf24bit, 0},
    {"grey 4 bit", "convert src.png -colorspace Gray -depth 4 out.tif", "Bits/Sample: 4", pf24bit,
     0},
    {"grey 2 bit", "convert src.png -colorspace Gray -depth 2 out.tif", "Bits/Sample: 2", pf24bit,
     0},
    {"bilevel",
     "convert src.png -colorspace Gray -depth 1 -define quantum:polarity=min-is-white out.tif",
     "Bits/Sample: 1", pf24bit, 0},
    // libtiff scales the 16-bit colour map by truncation, ImageMagick rounds.
    {"palette", "convert src.png -colors 200 -type Palette out.tif", "palette color", pf24bit, 1},
    {"cmyk", "convert src.png -colorspace CMYK out.tif", "separated", pf24bit, 1},
    {"tiled", "convert src.png -define tiff:tile-geometry=16x16 -compress Zip out.tif",
     "Tile Width: 16", pf24bit, 0},
    {"planes", "convert src.png -interlace Plane out.tif", "separate image planes", pf24bit, 0},
    {"unassociated alpha", "convert rgba.tif -define tiff:alpha=unassociated -compress LZW out.tif",
     "unassoc-alpha", pf32bit, 0},
    {"associated alpha", "convert rgba.tif -define tiff:alpha=associated out.tif", "assoc-alpha",
     pf32bit, 1},
    {"multi-page", "convert src.png rgba.tif out.tif", "TIFF Directory at offset", pf24bit, 0},
};

TEST(TiffCodec, ReadsFilesOfRealTools) {
  for (const char* tool : {"convert", "tiffcp", "tiffinfo"})
    if (!test::HaveProgram(tool))
      GTEST_SKIP() << tool << " not installed (imagemagick, libtiff-tools)";
  test::TempDir dir;
  // Every tool command is prefixed with this, so fixtures and outputs can be named bare inside the
  // temporary folder.
  const std::string cd = "cd " + Quoted(dir.path()) + " && ";
  test::WriteBytes(dir / "src.png", EncodePng(test::MakePattern(37, 29)));
  test::WriteBytes(dir / "rgba.tif", EncodeTiff(test::MakePattern(37, 29, pf32bit), {}, true));
  // tiffcp reads TIFF rather than PNG, so the JPEG case converts this uncompressed copy.
  RunTool(cd + "convert src.png -compress none plain.tif");
  for (const ToolCase& c : kToolCases) {
    SCOPED_TRACE(c.name);
    // Removing the previous case's out.tif keeps a make command that writes nothing from being
    // judged on an earlier file.
    fs::remove(dir / "out.tif");
    RunTool(cd + c.make);
    // This confirms that the tool really produced the layout the case is named for, so a passing
    // decode is not judged on some other layout.
    EXPECT_NE(RunTool(cd + "tiffinfo out.tif").find(c.layout), std::string::npos);
    // Inside quotes the shell leaves "[0]" alone, and it selects the first page, so the multi-page
    // case is compared on that page alone. With -depth 8 the reference has the same sample depth
    // as the decoded raster.
    RunTool(cd + "convert 'out.tif[0]' -depth 8 reference.png");
    const TiffPicture picture = DecodeTiff(test::ReadBytes(dir / "out.tif"));
    // Only the two alpha cases expect 32-bit output. Grey, palette, CMYK and 16-bit files all
    // decode to 24-bit.
    EXPECT_EQ(picture.bitmap.pixelFormat(), c.format);
    EXPECT_LE(
        MaxDifference(picture.bitmap, DecodePng(test::ReadBytes(dir / "reference.png")).bitmap),
        c.tolerance);
  }
}

// Uncompressed tiles of fewer than 1 KiB (libtiff's RGBA reader refuses
// them from an unmapped file) read as their strips do, from the file and
// from memory; a file far larger than such tiles can need is refused.
TEST(TiffCodec, ReadsSmallUncompressedTiles) {
  for (const char* tool : {"tiffcp", "tiffinfo"})
    if (!test::HaveProgram(tool)) GTEST_SKIP() << tool << " not installed (libtiff-tools)";
  test::TempDir dir;
  const std::string cd = "cd " + Quoted(dir.path()) + " && ";
  test::WriteBytes(dir / "colour.tif", EncodeTiff(test::MakePattern(100, 70)));
  test::WriteBytes(dir / "grey.tif", test::GreyTiff(100, 70, 100 * 70));
  struct Case {
    const char* source;
    const char* tileBytes;  // as tiffinfo lists the first tile
  };
  // Each 16×16 tile holds 768 bytes at three bytes per pixel and 256 bytes at one, both under 1
  // KiB.
  for (const Case& c : {Case{"colour.tif", "768]"}, Case{"grey.tif", "256]"}}) {
    SCOPED_TRACE(c.source);
    // Rewrites the source uncompressed (-c none) as 16×16 tiles (-t -w 16 -l 16).
    RunTool(cd + "tiffcp -c none -t -w 16 -l 16 " + c.source + " tiles.tif");
    EXPECT_NE(RunTool(cd + "tiffinfo -s tiles.tif").find(c.tileBytes), std::string::npos);
    // Decoding the strip-organised source gives the reference that both tiled reads must match
    // exactly.
    const TBitmap strips = DecodeTiff(test::ReadBytes(dir / c.source)).bitmap;
    EXPECT_EQ(MaxDifference(DecodeTiff(ReadOnlyFile(dir / "tiles.tif")).bitmap, strips), 0);
    EXPECT_EQ(MaxDifference(DecodeTiff(test::ReadBytes(dir / "tiles.tif")).bitmap, strips), 0);
  }
  // Appends 80 MiB (80 << 20 bytes) to the tiled file, far more than its small tiles account for;
  // only the ReadOnlyFile path is then expected to refuse it.
  fs::resize_file(dir / "tiles.tif", fs::file_size(dir / "tiles.tif") + (std::uint64_t(80) << 20));
  try {
    DecodeTiff(ReadOnlyFile(dir / "tiles.tif"));
    FAIL() << "decoded";
  } catch (const PictureError& e) {
    EXPECT_NE(std::string(e.what()).find("larger than its small uncompressed tiles can need"),
              std::string::npos)
        << e.what();
  }
}

// Rows come as stored; the Orientation tag is reported, not applied.
TEST(TiffCodec, OrientationIsReportedNotApplied) {
  for (const char* tool : {"tiffset", "exiftool"})
    if (!test::HaveProgram(tool)) GTEST_SKIP() << tool << " not installed";
  test::TempDir dir;
  const TBitmap pattern = test::MakePattern(9, 5);
  test::WriteBytes(dir / "turned.tif", EncodeTiff(pattern));
  // Sets tag 274, Orientation, to 3 in the encoded file without touching its pixels.
  RunTool("tiffset -s 274 3 " + Quoted(dir / "turned.tif"));
  const TiffPicture picture = DecodeTiff(test::ReadBytes(dir / "turned.tif"));
  // The rows still match the pattern as written, so the decoder has not rotated them.
  EXPECT_TRUE(SamePixels(picture.bitmap, pattern));
  ASSERT_FALSE(picture.metadata.exif.empty());
  test::WriteBytes(dir / "carried.jpg", EncodeJpeg(pattern, 90, picture.metadata));
  // The Orientation value reaches metadata.exif and passes through EncodeJpeg into a JPEG where
  // exiftool reads it.
  EXPECT_EQ(RunTool("exiftool -s3 -n -Orientation " + Quoted(dir / "carried.jpg")), "3\n");
}

TEST(TiffCodec, ReadsTheCorpus) {
  const fs::path folder = test::CorpusDir();
  if (!test::HaveCorpusFile(folder)) GTEST_SKIP() << "corpus not available";
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string extension = entry.path().extension().string();
    // The extension test is case-sensitive, so files ending in .TIF are skipped.
    if (extension != ".tif" && extension != ".tiff") continue;
    SCOPED_TRACE(entry.path().string());
    ++files;
    const TiffPicture picture = DecodeTiff(test::ReadBytes(entry.path()));
    EXPECT_FALSE(picture.bitmap.empty());
    // Without ImageMagick a corpus file only has to decode to a non-empty raster.
    if (!test::HaveProgram("convert")) continue;
    test::TempDir dir;
    RunTool("convert " + Quoted(entry.path()) + "'[0]' -depth 8 " + Quoted(dir / "reference.png"));
    EXPECT_LE(
        MaxDifference(picture.bitmap, DecodePng(test::ReadBytes(dir / "reference.png")).bitmap), 2);
  }
  // Fails when the corpus folder holds no TIFF files at all, so an empty corpus cannot pass
  // unnoticed.
  EXPECT_GT(files, 0);
}

// ------------------------------------------------------------- refusals

TEST(TiffCodec, PixelLimitRefusesBeforeAllocating) {
  const TiffPicture small =
      DecodeTiff(test::GreyTiff(4, 2, 8));  // the fixture itself is a valid file
  EXPECT_EQ(small.bitmap.pixel(1, 1), RGBColor(80, 80, 80));

  // 3.6 gigapixels would not fit in memory: the header alone must refuse it.
  try {
    // 60000 × 60000 is 3.6 × 10⁹ pixels, and the message must name those dimensions.
    DecodeTiff(test::GreyTiff(60000, 60000, 8));
    FAIL() << "no error";
  } catch (const PictureError& e) {
    EXPECT_STREQ(e.what(), "Picture too large: 60000x60000 pixels");
  }
  try {
    // The second argument acts as a pixel limit: 4 × 2 = 8 pixels is over 7, so this otherwise
    // valid file is refused with the same message.
    DecodeTiff(test::GreyTiff(4, 2, 8), 7);
    FAIL() << "no error";
  } catch (const PictureError& e) {
    EXPECT_STREQ(e.what(), "Picture too large: 4x2 pixels");
  }
}

TEST(TiffCodec, BrokenFilesRaise) {
  const std::vector<std::uint8_t> good = EncodeTiff(test::MakePattern(200, 100));
  std::vector<std::uint8_t> scrambled = good;
  // Overwrites bytes 20 to 399 with 0xA5.
  std::fill(scrambled.begin() + 20, scrambled.begin() + 400, 0xA5);  // inside the first strip
  // The seven inputs are: an empty buffer, a bare little-endian header with no directory offset, a
  // big-endian header whose directory offset lies far past the end, a GIF header, the first half
  // of a valid file, a strip that runs past the end, and a file with scrambled strip data.
  const std::vector<std::vector<std::uint8_t>> broken = {
      {},
      {'I', 'I', 42, 0},
      {'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xF0, 1, 2, 3},
      {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0},
      std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2),  // no directory
      test::GreyTiff(64, 64, 100),  // the strip runs past the end of the file
      scrambled,
  };
  for (std::size_t i = 0; i < broken.size(); ++i) {
    SCOPED_TRACE("file " + std::to_string(i));
    try {
      DecodeTiff(broken[i]);
      ADD_FAILURE() << "no error";
    } catch (const PictureError& e) {
      // rfind with position 0 tests for a prefix, so every refusal must start with this text.
      EXPECT_EQ(std::string(e.what()).rfind("Cannot decode TIFF: ", 0), 0u) << e.what();
    }
  }
  // An empty bitmap cannot be encoded and raises the same error type.
  EXPECT_THROW(EncodeTiff(TBitmap()), PictureError);
}

// ------------------------------------------------------------- metadata

TEST(TiffCodec, IccProfileCarriedByteForByte) {
  const fs::path tagged = test::CorpusDir() / "icc" / "jolla_romm.jpg";
  if (!test::HaveCorpusFile(tagged)) GTEST_SKIP() << "corpus not available";
  for (const char* tool : {"exiftool", "tiffinfo"})
    if (!test::HaveProgram(tool)) GTEST_SKIP() << tool << " not installed";
  test::TempDir dir;
  RunTool("exiftool -b -ICC_Profile " + Quoted(tagged) + " > " + Quoted(dir / "profile.icc"));
  PictureMetadata metadata;
  metadata.icc = test::ReadBytes(dir / "profile.icc");
  // More than the 128-byte ICC header means the extracted file holds an actual profile.
  ASSERT_GT(metadata.icc.size(), 128u);

  test::WriteBytes(dir / "out.tif", EncodeTiff(test::MakePattern(8, 8), metadata));
  EXPECT_EQ(DecodeTiff(test::ReadBytes(dir / "out.tif")).metadata.icc, metadata.icc);
  // tiffinfo must see the profile in the file with exactly the length that was written.
  EXPECT_NE(RunTool("tiffinfo " + Quoted(dir / "out.tif"))
                .find("ICC Profile: <present>, " + std::to_string(metadata.icc.size()) + " bytes"),
            std::string::npos);
  EXPECT_EQ(RunTool("exiftool -s3 -ProfileDescription " + Quoted(dir / "out.tif")),
            RunTool("exiftool -s3 -ProfileDescription " + Quoted(tagged)));
}

// What exiftool reads of a file's camera tags, by name.
std::map<std::string, std::string> CameraTags(const fs::path& file) {
  // -s prints tag names rather than descriptions, and -n prints values as numbers rather than
  // converted text.
  std::istringstream lines(RunTool(
      "exiftool -s -n -Make -Model -Orientation -Artist -DateTimeOriginal -ExposureTime -FNumber "
      "-ISO -FocalLength -ExifVersion -GPSLatitude -GPSLongitude -GPSAltitude " +
      Quoted(file)));
  std::map<std::string, std::string> tags;
  // Each line reads as "Name  : value". The name is the text before the first space and the value
  // the text after " : ", so a line "ISO   : 100" gives tags["ISO"] = "100".
  for (std::string line; std::getline(lines, line);)
    if (const auto colon = line.find(" : "); colon != std::string::npos)
      tags[line.substr(0, line.find(' '))] = line.substr(colon + 3);
  return tags;
}

// Texts alike, numbers within float precision: libtiff keeps most EXIF
// rationals as floats.
void ExpectSameTags(const std::map<std::string, std::string>& actual,
                    const std::map<std::string, std::string>& expected) {
  // Comparing sizes first makes an extra or a lost tag fail, as well as a changed one.
  ASSERT_EQ(actual.size(), expected.size());
  for (const auto& [name, value] : expected) {
    SCOPED_TRACE(name);
    ASSERT_EQ(actual.count(name), 1u);
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    // A value counts as numeric only if strtod consumes all of it. ExifVersion looks numeric but
    // is compared as text, and the allowed difference is a millionth of the expected value, so a
    // value of zero must match exactly.
    if (end != value.c_str() && *end == '\0' && name != "ExifVersion")
      EXPECT_NEAR(std::strtod(actual.at(name).c_str(), nullptr), number, std::abs(number) * 1e-6);
    else
      EXPECT_EQ(actual.at(name), value);
  }
}

// Camera EXIF of JPEGs goes into a TIFF page and its EXIF and GPS directories,
// and comes back out of that TIFF as a block any JPEG reader takes.
TEST(TiffCodec, CameraExifCarriedBothWays) {
  if (!test::HaveCorpusFile(test::CorpusDir() / "exif")) GTEST_SKIP() << "corpus not available";
  for (const char* tool : {"exiftool", "tiffinfo"})
    if (!test::HaveProgram(tool)) GTEST_SKIP() << tool << " not installed";
  test::TempDir dir;
  for (const char* name : {"Canon_40D.jpg", "DSCN0010.jpg", "Nikon_D70.jpg", "portrait_3.jpg"}) {
    SCOPED_TRACE(name);
    const fs::path camera = test::CorpusDir() / "exif" / name;
    const JpegPicture jpeg = DecodeJpeg(test::ReadBytes(camera));
    ASSERT_FALSE(jpeg.metadata.exif.empty());
    const auto expected = CameraTags(camera);

    PictureMetadata metadata;
    metadata.exif = jpeg.metadata.exif;
    // Only EXIF is passed, so the TIFF's tags can come from nothing but the camera block.
    test::WriteBytes(dir / "page.tif", EncodeTiff(jpeg.bitmap, metadata));
    ExpectSameTags(CameraTags(dir / "page.tif"), expected);
    // An EXIFIFDOffset entry shows that the camera tags went into their own EXIF directory rather
    // than staying as one opaque block.
    EXPECT_NE(RunTool("tiffinfo " + Quoted(dir / "page.tif")).find("EXIFIFDOffset"),
              std::string::npos);

    const TiffPicture page = DecodeTiff(test::ReadBytes(dir / "page.tif"));
    test::WriteBytes(dir / "again.jpg", EncodeJpeg(page.bitmap, 90, page.metadata));
    ExpectSameTags(CameraTags(dir / "again.jpg"), expected);
    // The block is the same however often it goes round.
    metadata.exif = page.metadata.exif;
    EXPECT_EQ(DecodeTiff(EncodeTiff(page.bitmap, metadata)).metadata.exif, page.metadata.exif);
  }
}

TEST(TiffCodec, UnreadableExifIsDroppedNotFatal) {
  const TBitmap pattern = test::MakePattern(5, 5);
  // The inputs are a header whose directory offset points past the end, a bare "Exif" header with
  // nothing after it, and a block with no EXIF header at all.
  for (const std::vector<std::uint8_t>& exif : std::vector<std::vector<std::uint8_t>>{
           {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0},  // directory past the end
           {'E', 'x', 'i', 'f', 0, 0},
           {'J', 'F', 'I', 'F', 0, 1, 2, 3}}) {
    PictureMetadata metadata;
    metadata.exif = exif;
    // Neither encoding nor decoding may throw; the pixels survive and the EXIF is simply left out.
    const TiffPicture back = DecodeTiff(EncodeTiff(pattern, metadata));
    EXPECT_TRUE(SamePixels(back.bitmap, pattern));
    EXPECT_TRUE(back.metadata.exif.empty());
  }
}

}  // namespace
}  // namespace brisklume
