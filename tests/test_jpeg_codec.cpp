#include <gtest/gtest.h>

#include <cstdlib>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>
// After jpeglib.h: which warnings it lists depends on its configuration.
#include <jerror.h>

#include "TestSupport.h"
#include "core/BatchRun.h"
#include "platform/JpegCodec.h"
#include "platform/PictureError.h"
#include "platform/PictureHeader.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;

double MeanAbsoluteError(const TBitmap& a, const TBitmap& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      for (int c = 0; c < 3; ++c)
        sum += std::abs(a.scanLine(y)[x * a.bytesPerPixel() + c] -
                        b.scanLine(y)[x * b.bytesPerPixel() + c]);
  return sum / (a.width() * a.height() * 3.0);
}

TBitmap SmoothPicture(int width, int height, TPixelFormat format) {
  TBitmap bitmap(width, height, format);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      bitmap.setPixel(x, y,
                      RGBColor(std::uint8_t(x * 255 / width), std::uint8_t(y * 255 / height),
                               std::uint8_t((x + y) * 127 / (width + height))));
  return bitmap;
}

TEST(JpegCodec, RoundTripStaysCloseAndQualityMatters) {
  for (TPixelFormat format : {pf24bit, pf32bit}) {
    const TBitmap original = SmoothPicture(64, 48, format);
    const auto low = EncodeJpeg(original, 10);
    const auto high = EncodeJpeg(original, 100);
    EXPECT_LT(low.size(), high.size());
    const JpegPicture back = DecodeJpeg(high);
    EXPECT_EQ(back.bitmap.pixelFormat(), pf24bit);
    EXPECT_EQ(back.bitmap.width(), 64);
    EXPECT_LT(MeanAbsoluteError(back.bitmap, original), 2.0);
    EXPECT_TRUE(back.metadata.exif.empty());
  }
}

TEST(JpegCodec, QualityOutsideTheRangeIsRefused) {
  const TBitmap bitmap = SmoothPicture(8, 8, pf24bit);
  EXPECT_THROW(EncodeJpeg(bitmap, 9), PictureError);
  EXPECT_THROW(EncodeJpeg(bitmap, 101), PictureError);
  EXPECT_THROW(EncodeJpeg(TBitmap(), 80), PictureError);
}

TEST(JpegCodec, ExifSegmentIsCarriedByteForByte) {
  const fs::path source = test::CorpusDir() / "exif" / "Canon_40D.jpg";
  if (!test::HaveCorpusFile(source)) GTEST_SKIP() << "corpus not available";
  const JpegPicture picture = DecodeJpeg(test::ReadBytes(source));
  ASSERT_GT(picture.metadata.exif.size(), 6u);
  EXPECT_EQ(std::string(picture.metadata.exif.begin(), picture.metadata.exif.begin() + 4), "Exif");

  const auto encoded = EncodeJpeg(picture.bitmap, 80, picture.metadata);
  // APP1 right after SOI, holding the same bytes.
  ASSERT_EQ(encoded[2], 0xFF);
  ASSERT_EQ(encoded[3], 0xE1);
  const std::size_t length = std::size_t(encoded[4]) << 8 | encoded[5];
  ASSERT_EQ(length, picture.metadata.exif.size() + 2);
  EXPECT_TRUE(
      std::equal(picture.metadata.exif.begin(), picture.metadata.exif.end(), encoded.begin() + 6));
  EXPECT_EQ(DecodeJpeg(encoded).metadata.exif, picture.metadata.exif);
}

TEST(JpegCodec, GrayscaleLoadsAsRgb) {
  if (!test::HaveProgram("cjpeg")) GTEST_SKIP() << "cjpeg not installed";
  test::TempDir dir;
  // A grey PGM made into a grayscale JPEG by libjpeg-turbo's own tool.
  std::string pgm = "P5\n4 4\n255\n";
  for (int i = 0; i < 16; ++i) pgm += char(100);
  test::WriteBytes(dir / "g.pgm", {pgm.begin(), pgm.end()});
  ASSERT_EQ(test::RunCommand("cjpeg -grayscale -quality 100 " + (dir / "g.pgm").string() + " > " +
                             (dir / "g.jpg").string()),
            0);
  const JpegPicture gray = DecodeJpeg(test::ReadBytes(dir / "g.jpg"));
  EXPECT_EQ(gray.bitmap.pixelFormat(), pf24bit);
  EXPECT_EQ(gray.bitmap.pixel(1, 1), RGBColor(100, 100, 100));
}

// A JPEG written by libjpeg itself, for layouts our encoder does not make.
// `row(y)` gives the samples of row y; `configure` runs after the defaults.
std::vector<std::uint8_t> LibjpegEncode(
    int width, int height, J_COLOR_SPACE space, int components,
    const std::function<const JSAMPLE*(int)>& row,
    const std::function<void(jpeg_compress_struct&)>& configure = {}) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  if (configure) configure(cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW p = const_cast<JSAMPROW>(row(int(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &p, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

// A solid CMYK JPEG as Adobe applications write it (inverted: 255 = no ink).
std::vector<std::uint8_t> SolidCmykJpeg(int c, int m, int y, int k) {
  std::vector<JSAMPLE> row(16 * 4);
  for (int x = 0; x < 16; ++x) {
    row[x * 4] = JSAMPLE(c);
    row[x * 4 + 1] = JSAMPLE(m);
    row[x * 4 + 2] = JSAMPLE(y);
    row[x * 4 + 3] = JSAMPLE(k);
  }
  return LibjpegEncode(16, 16, JCS_CMYK, 4, [&](int) { return row.data(); });
}

TEST(JpegCodec, AdobeCmykLoadsAsRgb) {
  const JpegPicture picture = DecodeJpeg(SolidCmykJpeg(255, 0, 255, 255));  // full magenta ink
  ASSERT_EQ(picture.bitmap.pixelFormat(), pf24bit);
  const TColor color = picture.bitmap.pixel(8, 8);
  EXPECT_NEAR(RedOf(color), 255, 3);
  EXPECT_NEAR(GreenOf(color), 0, 3);
  EXPECT_NEAR(BlueOf(color), 255, 3);
}

TEST(JpegCodec, BrokenFilesRaise) {
  EXPECT_THROW(DecodeJpeg({}), PictureError);
  const std::vector<std::uint8_t> notJpeg = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_THROW(DecodeJpeg(notJpeg), PictureError);

  const TBitmap bitmap = SmoothPicture(64, 64, pf24bit);
  std::vector<std::uint8_t> cut = EncodeJpeg(bitmap, 90);
  cut.resize(cut.size() / 2);
  EXPECT_THROW(DecodeJpeg(cut), PictureError);
}

// ---- Damaged data ------------------------------------------------------------

enum class Layout { Baseline, RestartEveryRow, Progressive };

// A sound 64x48 JPEG of a busy pattern, so every block has coded data.
std::vector<std::uint8_t> PatternJpeg(Layout layout) {
  const TBitmap pattern = test::MakePattern(64, 48);
  return LibjpegEncode(
      64, 48, JCS_EXT_BGR, 3, [&](int y) { return pattern.scanLine(y); },
      [layout](jpeg_compress_struct& cinfo) {
        jpeg_set_quality(&cinfo, 90, TRUE);
        if (layout == Layout::RestartEveryRow) cinfo.restart_in_rows = 1;
        if (layout == Layout::Progressive) jpeg_simple_progression(&cinfo);
      });
}

// A scan: its SOS marker, the first byte of its coded data, and the marker
// that ends the coded data (restart markers belong to the data).
struct Scan {
  std::size_t marker, data, end;
  std::size_t middle() const { return (data + end) / 2; }
};

std::vector<Scan> Scans(const std::vector<std::uint8_t>& jpeg) {
  std::vector<Scan> scans;
  std::size_t i = 2;  // past SOI
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xD9) {
    const std::size_t next = i + 2 + (std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
    if (jpeg[i + 1] != 0xDA) {
      i = next;
      continue;
    }
    std::size_t end = next;
    while (end + 1 < jpeg.size() &&
           !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 && (jpeg[end + 1] & 0xF8) != 0xD0))
      ++end;
    scans.push_back({i, next, end});
    i = end;
  }
  return scans;
}

using Bytes = std::vector<std::uint8_t>;

Bytes Cat(const Bytes& jpeg, std::size_t cut, std::initializer_list<std::uint8_t> tail) {
  Bytes out(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(cut));
  out.insert(out.end(), tail);
  return out;
}

Bytes InsertAt(const Bytes& jpeg, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
  Bytes out = jpeg;
  out.insert(out.begin() + std::ptrdiff_t(at), bytes);
  return out;
}

struct DamageCase {
  const char* name;
  Layout layout;
  std::function<Bytes(const Bytes&)> damage;
  const char* reason;  // what the message must say after "damaged JPEG data"; null: any
};

const std::vector<DamageCase>& DamageCases() {
  static const std::vector<DamageCase> cases = {
      {"coded data cut short, end marker appended", Layout::Baseline,
       [](const Bytes& j) {
         return Cat(j, Scans(j)[0].middle(), {0xFF, 0xD9});
       },
       "(premature end of data segment)"},
      {"restart marker inside the coded data of a file without restarts", Layout::Baseline,
       [](const Bytes& j) {
         return InsertAt(j, Scans(j)[0].middle(), {0xFF, 0xD0});
       },
       "(premature end of data segment)"},
      {"comment marker inside the coded data", Layout::Baseline,
       [](const Bytes& j) {
         return InsertAt(j, Scans(j)[0].middle(), {0xFF, 0xFE});
       },
       "(premature end of data segment)"},
      {"codes no table holds", Layout::Baseline,
       [](const Bytes& j) {
         Bytes out = j;
         const std::size_t at = Scans(j)[0].middle();
         for (std::size_t i = 0; i < 12; i += 2) {
           out[at + i] = 0xFF;  // a stuffed FF: ones that match no code
           out[at + i + 1] = 0x00;
         }
         return out;
       },
       "(bad Huffman code)"},
      {"restart marker out of sequence", Layout::RestartEveryRow,
       [](const Bytes& j) {
         Bytes out = j;
         const Scan scan = Scans(j)[0];
         for (std::size_t i = scan.data; i + 1 < scan.end; ++i)
           if (out[i] == 0xFF && out[i + 1] == 0xD0) {
             out[i + 1] = 0xD3;
             break;
           }
         return out;
       },
       "(found marker 0xd3 instead of RST0)"},
      {"file cut short without an end marker", Layout::Baseline,
       [](const Bytes& j) { return Cat(j, Scans(j)[0].middle(), {}); },
       "(premature end of JPEG file)"},
      {"progressive file cut short inside its third scan", Layout::Progressive,
       [](const Bytes& j) { return Cat(j, Scans(j)[2].middle(), {}); },
       "(premature end of JPEG file)"},
      {"stray bytes between the coded data and the end marker", Layout::Baseline,
       [](const Bytes& j) {
         // More than the decoder reads ahead of the bits it needs.
         Bytes out = j;
         out.insert(out.begin() + std::ptrdiff_t(Scans(j)[0].end), 40, 0x12);
         return out;
       },
       nullptr},
      {"coded data overwritten in the middle", Layout::Baseline,
       [](const Bytes& j) {
         Bytes out = j;
         const Scan scan = Scans(j)[0];
         for (std::size_t i = scan.middle(); i < scan.end - 2; i += 3) out[i] = 0x00;
         return out;
       },
       nullptr},
      {"progressive file without its first DC scan", Layout::Progressive,
       [](const Bytes& j) {
         const Scan dc = Scans(j)[0];
         Bytes out = j;
         out.erase(out.begin() + std::ptrdiff_t(dc.marker), out.begin() + std::ptrdiff_t(dc.end));
         return out;
       },
       "(inconsistent progression sequence for component 0 coefficient 0)"},
  };
  return cases;
}

// libjpeg fills in what it could not decode and reports success with a mere
// warning; such a picture must be refused, never passed on to be saved.
// Legal progressive files that send one coefficient per scan, one bit at a
// time: hundreds of scans, each a pass over one component. Past 200 scans a
// file is refused; so is one whose scans pass over the whole picture more
// than 64 times, however few they are. An everyday progressive file decodes.
// Optimized tables and progressive scans change the coding, never the
// pixels: each decodes to exactly the baseline file's pixels, in fewer
// bytes, whole or written in rows.
TEST(JpegCodec, SmallerCodingsDecodeToTheBaselinePixels) {
  const TBitmap photo = DecodeJpeg(test::ReadBytes(test::SamplesDir() / "canon.jpg")).bitmap;
  PictureMetadata metadata;
  metadata.exif = {'E', 'x', 'i', 'f', 0, 0, 1, 2};
  const std::vector<std::uint8_t> baseline = EncodeJpeg(photo, 80, metadata);
  const TBitmap baselinePixels = DecodeJpeg(baseline).bitmap;
  struct Case {
    const char* name;
    JpegCoding coding;
    std::size_t scans;
  };
  for (const Case& c : {Case{"optimized", {true, false}, 1}, Case{"progressive", {false, true}, 10},
                        Case{"both", {true, true}, 10}}) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> smaller = EncodeJpeg(photo, 80, metadata, c.coding);
    EXPECT_LT(smaller.size(), baseline.size() * 0.99);
    EXPECT_EQ(Scans(smaller).size(), c.scans);
    const JpegPicture back = DecodeJpeg(smaller);
    EXPECT_EQ(test::PixelBytes(back.bitmap), test::PixelBytes(baselinePixels));
    EXPECT_EQ(back.metadata.exif, metadata.exif);

    JpegRowWriter rows(photo.width(), photo.height(), photo.pixelFormat(), 80, metadata, c.coding);
    for (int y = 0; y < photo.height(); y += 7)
      rows.WriteRows(photo.scanLine(y), photo.stride(), std::min(7, photo.height() - y));
    EXPECT_EQ(rows.Finish(), smaller);
  }
}

TEST(JpegCodec, ProgressiveFileWithTooManyScansIsRefused) {
  std::vector<JSAMPLE> row(64 * 3);
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = JSAMPLE(i * 7);
  constexpr int kTopBit = 10;
  // All DC bits first, then every AC coefficient of `component`, bit by bit.
  auto bitByBit = [](int component) {
    std::vector<jpeg_scan_info> script;
    auto scan = [&](int only, int ss, int se, int ah, int al) {
      jpeg_scan_info info{};
      info.comps_in_scan = only < 0 ? 3 : 1;
      for (int c = 0; c < info.comps_in_scan; ++c) info.component_index[c] = only < 0 ? c : only;
      info.Ss = ss, info.Se = se, info.Ah = ah, info.Al = al;
      script.push_back(info);
    };
    scan(-1, 0, 0, 0, kTopBit);
    for (int bit = kTopBit; bit > 0; --bit) scan(-1, 0, 0, bit, bit - 1);
    for (int k = 1; k < 64; ++k) {
      scan(component, k, k, 0, kTopBit);
      for (int bit = kTopBit; bit > 0; --bit) scan(component, k, k, bit, bit - 1);
    }
    return script;
  };
  struct Case {
    const char* what;
    int component;  // luma has four blocks for each of a chroma component's
    const char* refusal;
  };
  for (const Case& c : {Case{"a chroma component's 704 scans", 1, "more than 200 scans"},
                        Case{"luma's scans, 64 passes in the first 91", 0,
                             "its scans pass over the picture more than 64 times"}}) {
    SCOPED_TRACE(c.what);
    std::vector<jpeg_scan_info> script = bitByBit(c.component);
    const auto bomb = LibjpegEncode(
        64, 64, JCS_RGB, 3, [&](int) { return row.data(); },
        [&](jpeg_compress_struct& cinfo) {
          cinfo.scan_info = script.data();
          cinfo.num_scans = int(script.size());
        });
    try {
      DecodeJpeg(bomb);
      FAIL() << "decoded a file of " << script.size() << " scans";
    } catch (const PictureError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Cannot decode JPEG: ") + c.refusal);
    }
  }
  const auto everyday = LibjpegEncode(
      64, 64, JCS_RGB, 3, [&](int) { return row.data(); },
      [](jpeg_compress_struct& cinfo) { jpeg_simple_progression(&cinfo); });
  EXPECT_EQ(DecodeJpeg(everyday).bitmap.width(), 64);
}

TEST(JpegCodec, DamagedDataIsRefused) {
  for (const DamageCase& c : DamageCases()) {
    SCOPED_TRACE(c.name);
    const Bytes sound = PatternJpeg(c.layout);
    ASSERT_GE(Scans(sound).size(), c.layout == Layout::Progressive ? 3u : 1u);
    ASSERT_NO_THROW(DecodeJpeg(sound));
    try {
      DecodeJpeg(c.damage(sound));
      ADD_FAILURE() << "decoded";
    } catch (const PictureError& e) {
      const std::string damaged = "Cannot decode JPEG: damaged JPEG data ";
      if (c.reason)
        EXPECT_EQ(std::string(e.what()), damaged + c.reason);
      else  // whichever warning the garbage meets first
        EXPECT_TRUE(std::string(e.what()).starts_with(damaged)) << e.what();
    }
  }
}

// Rows read a few at a time, as a picture resized on the way reads them, are
// DecodeJpeg's rows (with alpha 255 when asked for 32 bits), and a damaged
// file fails with DecodeJpeg's words, whatever the pieces: sequential, restart and progressive
// layouts, grey and CMYK sources, every damage above.
TEST(JpegCodec, RowReaderGivesTheRowsAndFailuresOfTheWholeDecode) {
  std::vector<std::pair<std::string, Bytes>> files{
      {"baseline", PatternJpeg(Layout::Baseline)},
      {"restarts", PatternJpeg(Layout::RestartEveryRow)},
      {"progressive", PatternJpeg(Layout::Progressive)},
      {"CMYK", SolidCmykJpeg(10, 200, 30, 90)},
  };
  const TBitmap pattern = test::MakePattern(37, 29);
  std::vector<JSAMPLE> grey(37);
  files.push_back({"grey", LibjpegEncode(37, 29, JCS_GRAYSCALE, 1, [&](int y) {
                     for (int x = 0; x < 37; ++x) grey[std::size_t(x)] = pattern.scanLine(y)[x * 3];
                     return grey.data();
                   })});
  for (const DamageCase& c : DamageCases())
    files.push_back({c.name, c.damage(PatternJpeg(c.layout))});

  auto failureOf = [](auto decode) -> std::string {
    try {
      decode();
    } catch (const PictureError& e) {
      return e.what();
    }
    return "";
  };
  for (const auto& [name, file] : files) {
    Bytes whole;
    const std::string wholeFailure =
        failureOf([&] { whole = test::PixelBytes(DecodeJpeg(file).bitmap); });
    Bytes wholeWidened;
    failureOf([&] {
      TBitmap widened = DecodeJpeg(file).bitmap;
      widened.setPixelFormat(pf32bit);
      wholeWidened = test::PixelBytes(widened);
    });
    for (TPixelFormat format : {pf24bit, pf32bit})
      for (int piece : {1, 5, 16}) {
        SCOPED_TRACE(name + " by " + std::to_string(piece) + (format == pf32bit ? ", 32-bit" : ""));
        Bytes pieces;
        const std::string pieceFailure = failureOf([&] {
          JpegRowReader reader(file, kDefaultMaxPixels, format);
          TBitmap rows(reader.width(), reader.height(), format);
          for (int y = 0; y < reader.height(); y += piece)
            reader.ReadRows(rows.scanLine(y), rows.stride(), std::min(piece, reader.height() - y));
          reader.Finish();
          pieces = test::PixelBytes(rows);
        });
        EXPECT_EQ(pieceFailure, wholeFailure);
        EXPECT_EQ(pieces, format == pf32bit ? wholeWidened : whole);
      }
  }
}

// The warning codes libjpeg gives for a file, decoded with its defaults.
std::vector<int> LibjpegWarnings(const Bytes& jpeg) {
  struct Log {
    jpeg_error_mgr pub;
    std::vector<int> codes;
  } log;
  jpeg_decompress_struct cinfo{};
  cinfo.err = jpeg_std_error(&log.pub);
  log.pub.emit_message = [](j_common_ptr c, int level) {
    if (level < 0) reinterpret_cast<Log*>(c->err)->codes.push_back(c->err->msg_code);
  };
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  std::vector<JSAMPLE> row(std::size_t(cinfo.output_width) * cinfo.output_components);
  for (JSAMPROW p = row.data(); cinfo.output_scanline < cinfo.output_height;)
    jpeg_read_scanlines(&cinfo, &p, 1);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return log.codes;
}

// Stray bytes between segments are skipped by libjpeg with a warning, but no
// pixel depends on them: such a file loads exactly like the sound one.
TEST(JpegCodec, ExtraneousBytesBeforeAMarkerAreHarmless) {
  for (Layout layout : {Layout::Baseline, Layout::RestartEveryRow, Layout::Progressive}) {
    const Bytes sound = PatternJpeg(layout);
    const Bytes padded = InsertAt(sound, 2, {0x00, 0x12, 0x34});  // between SOI and APP0
    ASSERT_EQ(LibjpegWarnings(padded), std::vector<int>{JWRN_EXTRANEOUS_DATA});
    const JpegPicture expected = DecodeJpeg(sound);
    const JpegPicture got = DecodeJpeg(padded);
    EXPECT_EQ(test::PixelBytes(got.bitmap), test::PixelBytes(expected.bitmap));
  }
}

// The batch skips a damaged picture with the reason and leaves its source as
// it was; the sound one beside it is replaced as usual.
// The job's --optimize and --progressive reach the encoder on both ways a
// picture goes (streamed in rows, or whole): the same pixels, fewer bytes.
TEST(JpegCodec, SmallerCodingRunsKeepThePixelsOfPlainRuns) {
  test::TempDir dir;
  fs::copy_file(test::SamplesDir() / "jolla.jpg", dir / "jolla.jpg");
  auto run = [&](const std::string& folder, bool smaller, bool whole) {
    fs::create_directories(dir / folder);
    BatchOptions options;
    options.job = DefaultJobSettings();
    options.job.resizetype = TResizeMode::Percent;
    options.job.Percent = 50;
    options.job.Rotate = whole;  // a turn the rows cannot make
    options.job.RotateAngle = 30;
    options.job.JpegOptimize = options.job.JpegProgressive = smaller;
    options.images = {(dir / "jolla.jpg").string()};
    options.target = OutputTarget::ManualFolder;
    options.manualFolder = (dir / folder).string();
    options.threads = 1;
    const BatchResult result = RunBatch(options);
    EXPECT_EQ(result.written(), 1);
    return test::ReadBytes(dir / folder / "jolla.jpg");
  };
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "whole" : "streamed");
    const Bytes plain = run(whole ? "plain-whole" : "plain", false, whole);
    const Bytes smaller = run(whole ? "smaller-whole" : "smaller", true, whole);
    EXPECT_LT(smaller.size(), plain.size());
    EXPECT_GT(Scans(smaller).size(), 1u);
    EXPECT_EQ(test::PixelBytes(DecodeJpeg(smaller).bitmap),
              test::PixelBytes(DecodeJpeg(plain).bitmap));
  }
}

TEST(JpegCodec, BatchSkipsDamagedSourceAndKeepsIt) {
  test::TempDir dir;
  const Bytes sound = PatternJpeg(Layout::Baseline);
  const Bytes damaged = DamageCases()[0].damage(sound);
  test::WriteBytes(dir / "damaged.jpg", damaged);
  test::WriteBytes(dir / "sound.jpg", sound);
  BatchOptions options;
  options.images = {(dir / "damaged.jpg").string(), (dir / "sound.jpg").string()};
  options.threads = 1;
  const BatchResult result = RunBatch(options);
  ASSERT_EQ(result.outcomes.size(), 2u);
  EXPECT_EQ(result.outcomes[0].status, PictureStatus::Skipped);
  EXPECT_NE(result.outcomes[0].reason.find("damaged JPEG data"), std::string::npos)
      << result.outcomes[0].reason;
  EXPECT_EQ(test::ReadBytes(dir / "damaged.jpg"), damaged);
  EXPECT_EQ(result.outcomes[1].status, PictureStatus::Written);
}

// The reader stops a JPEG where the decoder stops: the bytes up to the end
// the marker walker names decode as the whole file does (the same rows, or the same
// failure), whatever follows and whatever the pieces it is fed in. An
// end-of-image code inside a segment (as in an EXIF thumbnail) is stepped
// over.
TEST(JpegCodec, EndFinderStopsWhereTheDecoderStops) {
  std::vector<std::pair<std::string, Bytes>> files{
      {"baseline", PatternJpeg(Layout::Baseline)},
      {"restarts", PatternJpeg(Layout::RestartEveryRow)},
      {"progressive", PatternJpeg(Layout::Progressive)},
      {"CMYK", SolidCmykJpeg(10, 200, 30, 90)},
  };
  Bytes thumbnail = PatternJpeg(Layout::Baseline);
  const Bytes inner = PatternJpeg(Layout::Baseline);
  Bytes app1{0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), inner.begin(), inner.end());
  app1[2] = std::uint8_t((app1.size() - 2) >> 8), app1[3] = std::uint8_t(app1.size() - 2);
  thumbnail.insert(thumbnail.begin() + 2, app1.begin(), app1.end());
  files.push_back({"thumbnail in a segment", thumbnail});
  const std::size_t sound = files.size();
  for (const DamageCase& c : DamageCases())
    files.push_back({c.name, c.damage(PatternJpeg(c.layout))});

  auto decoded = [](const Bytes& file) -> std::string {
    try {
      const Bytes pixels = test::PixelBytes(DecodeJpeg(file).bitmap);
      return std::string(pixels.begin(), pixels.end());
    } catch (const PictureError& e) {
      return std::string("failed: ") + e.what();
    }
  };
  const Bytes trailer{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 0xFF, 0xD9, 'x', 'y', 'z'};
  for (std::size_t f = 0; f < files.size(); ++f) {
    const auto& [name, file] = files[f];
    Bytes padded = file;
    padded.insert(padded.end(), trailer.begin(), trailer.end());
    for (std::size_t piece : {std::size_t(1), std::size_t(7), padded.size()}) {
      SCOPED_TRACE(name + " by " + std::to_string(piece));
      JpegMarkerWalker walker;
      std::optional<std::uint64_t> end;
      for (std::size_t at = 0; at < padded.size() && !end; at += piece)
        end = walker.Feed(std::span(padded).subspan(at, std::min(piece, padded.size() - at)));
      if (f < sound) {
        EXPECT_EQ(end, file.size());
      }
      if (!end) continue;  // a damaged file is then read as far as its size allows
      EXPECT_EQ(decoded(Bytes(padded.begin(), padded.begin() + std::ptrdiff_t(*end))),
                decoded(padded));
    }
  }
}

}  // namespace
}  // namespace brisklume
