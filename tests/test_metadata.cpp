// What people wrote into their pictures, as the codecs carry it: XMP and
// IPTC read from every format that holds them and written into every one
// that can; the XMP editor's few edits and nothing more; the EXIF block's
// corrections; damaged and oversized blocks dropped with the picture kept.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "TestSupport.h"
#include "platform/Exif.h"
#include "platform/Iptc.h"
#include "platform/JpegCodec.h"
#include "platform/Picture.h"
#include "platform/PngCodec.h"
#include "platform/Xmp.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kXmpNamespace = "http://ns.adobe.com/xap/1.0/";

// A packet as photo applications write one: properties as attributes and
// as elements, a structure, a location.
const std::string kPacket =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
    "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
    "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
    "    tiff:Orientation=\"6\" xmp:Rating=\"4\" exif:GPSAltitude=\"1200/1\">\n"
    "   <exif:GPSLatitude>48,51.5N</exif:GPSLatitude>\n"
    "   <exif:PixelXDimension>4000</exif:PixelXDimension>\n"
    "   <dc:subject><rdf:Bag><rdf:li>alps &amp; snow</rdf:li></rdf:Bag></dc:subject>\n"
    "  </rdf:Description>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>";

std::string Replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

bool IsGps(std::string_view ns, std::string_view name) {
  return ns == kXmpExifNamespace && name.starts_with("GPS");
}

TEST(XmpEditor, ChangesTheNamedPropertiesAndNothingElse) {
  // A packet whose tiff prefix names another namespace, and the tiff
  // namespace under a prefix of its own.
  const std::string rebound =
      Replaced(Replaced(kPacket, "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"",
                        "xmlns:tiff=\"urn:other\" xmlns:t=\"http://ns.adobe.com/tiff/1.0/\""),
               "tiff:Orientation=\"6\"", "tiff:Orientation=\"6\" t:Orientation=\"8\"");
  struct Case {
    const char* what;
    std::string packet;
    std::function<int(std::string&)> edit;
    int edited;
    std::string expected;
  };
  const Case cases[] = {
      {"an attribute set", kPacket,
       [](std::string& p) { return SetXmpSimpleValue(p, kXmpTiffNamespace, "Orientation", "1"); },
       1, Replaced(kPacket, "tiff:Orientation=\"6\"", "tiff:Orientation=\"1\"")},
      {"an element set", kPacket,
       [](std::string& p) {
         return SetXmpSimpleValue(p, kXmpExifNamespace, "PixelXDimension", "2000");
       },
       1, Replaced(kPacket, ">4000<", ">2000<")},
      {"the namespace decides, not the prefix", rebound,
       [](std::string& p) { return SetXmpSimpleValue(p, kXmpTiffNamespace, "Orientation", "1"); },
       1, Replaced(rebound, "t:Orientation=\"8\"", "t:Orientation=\"1\"")},
      {"a structure is no simple value", kPacket,
       [](std::string& p) {
         return SetXmpSimpleValue(p, "http://purl.org/dc/elements/1.1/", "subject", "x");
       },
       0, kPacket},
      {"a property not held is not added", kPacket,
       [](std::string& p) {
         return SetXmpSimpleValue(p, kXmpExifNamespace, "PixelYDimension", "1");
       },
       0, kPacket},
      {"every location goes, in both forms", kPacket,
       [](std::string& p) { return RemoveXmpProperties(p, IsGps); }, 2,
       Replaced(Replaced(kPacket, " exif:GPSAltitude=\"1200/1\"", ""),
                "\n   <exif:GPSLatitude>48,51.5N</exif:GPSLatitude>", "")},
      {"a structure goes whole", kPacket,
       [](std::string& p) {
         return RemoveXmpProperties(
             p, [](std::string_view, std::string_view name) { return name == "subject"; });
       },
       1,
       Replaced(kPacket,
                "\n   <dc:subject><rdf:Bag><rdf:li>alps &amp; snow</rdf:li></rdf:Bag></dc:subject>",
                "")},
  };
  for (const Case& c : cases) {
    std::string packet = c.packet;
    EXPECT_EQ(c.edit(packet), c.edited) << c.what;
    EXPECT_EQ(packet, c.expected) << c.what;
    EXPECT_TRUE(IsWalkableXmp(packet)) << c.what;
  }
  EXPECT_EQ(XmpSimpleValue(kPacket, kXmpNamespace, "Rating"), "4");
  EXPECT_EQ(
      XmpSimpleValue(Replaced(kPacket, "1200/1", "&lt;1&gt;"), kXmpExifNamespace, "GPSAltitude"),
      "<1>");
}

TEST(XmpEditor, RefusesWhatItCannotWalk) {
  const std::string body =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf="
      "\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>";
  EXPECT_TRUE(IsWalkableXmp(body));
  EXPECT_TRUE(IsWalkableXmp(kPacket));
  const std::string refused[] = {
      "",
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>",  // no rdf:RDF
      kPacket.substr(0, kPacket.size() - 40),                // cut short
      Replaced(kPacket, "</dc:subject>", "</dc:subjekt>"),   // unbalanced
      Replaced(kPacket, "&amp;", "&nbsp;"),                  // an entity of a DTD
      "<!DOCTYPE x [<!ENTITY a \"aaaa\">]>" + body,          // a document type
      Replaced(kPacket, "alps", std::string("al\0s", 4)),    // a NUL
      Replaced(kPacket, "alps", "al\xC3\x28s"),              // not UTF-8
      body + body,                                           // two roots
      body + "text",                                         // text outside the root
      Replaced(kPacket, "xmp:Rating=\"4\"", "xmp:Rating=\"4\"xmp:Label=\"a\""),  // run together
  };
  for (const std::string& packet : refused) EXPECT_FALSE(IsWalkableXmp(packet)) << packet;
  // Nesting deeper than any packet has is refused, not walked.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep = "<a>" + deep + "</a>";
  EXPECT_FALSE(IsWalkableXmp(Replaced(kPacket, "alps", deep)));
}

// An extension as Google's and Adobe's cameras write them: its namespaces
// declared above its description.
const std::string kExtension =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns:GCamera=\"" +
    std::string(kXmpGoogleCameraNamespace) +
    "\"><rdf:Description rdf:about=\"\" GCamera:HdrPlusMakernote=\"" + std::string(150000, 'Q') +
    "\"/></rdf:RDF></x:xmpmeta>";

std::string WithPointer(std::string_view guid) {
  return Replaced(kPacket, "xmp:Rating=\"4\"",
                  "xmp:Rating=\"4\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" "
                  "xmpNote:HasExtendedXMP=\"" +
                      std::string(guid) + "\"");
}

TEST(XmpEditor, JoinsAnExtensionIntoOnePacket) {
  const std::string joined = JoinedXmp(WithPointer(std::string(32, '0')), kExtension);
  EXPECT_TRUE(IsWalkableXmp(joined));
  EXPECT_TRUE(XmpSimpleValue(joined, kXmpGoogleCameraNamespace, "HdrPlusMakernote") ==
              std::string(150000, 'Q'));
  EXPECT_EQ(XmpSimpleValue(joined, kXmpNamespace, "Rating"), "4");
  EXPECT_EQ(XmpSimpleValue(joined, kXmpNoteNamespace, "HasExtendedXMP"), std::nullopt);
}

std::vector<std::span<const std::uint8_t>> Spans(
    const std::vector<std::vector<std::uint8_t>>& segments) {
  return {segments.begin(), segments.end()};
}

TEST(JpegXmp, AnExtensionIsFoundWholeOrNotAtAll) {
  using Segments = std::vector<std::vector<std::uint8_t>>;
  const Segments whole = JpegXmpSegments(WithPointer(std::string(32, '0')), kExtension);
  ASSERT_EQ(whole.size(), 4u);  // the standard packet and three pieces
  // The pointer names the extension by its digest.
  const JpegXmp read = XmpOfJpegSegments(Spans(whole));
  EXPECT_EQ(read.extension, kExtension);
  const std::optional<std::string> guid =
      XmpSimpleValue(read.standard, kXmpNoteNamespace, "HasExtendedXMP");
  ASSERT_TRUE(guid);
  EXPECT_EQ(guid->size(), 32u);
  EXPECT_NE(*guid, std::string(32, '0'));

  // Offsets of a piece's header: the GUID, the full length, the offset.
  const std::size_t guidAt = kJpegExtendedXmpSignature.size();
  const std::size_t lengthAt = guidAt + 32, offsetAt = lengthAt + 4;
  struct Case {
    const char* what;
    std::function<void(Segments&)> spoil;
  };
  const Case cases[] = {
      {"a piece missing", [](Segments& s) { s.erase(s.begin() + 2); }},
      {"a piece of another GUID", [&](Segments& s) { s[3][guidAt] ^= 1; }},
      {"a length past the cap", [&](Segments& s) { s[1][lengthAt] = 0x7F; }},
      {"lengths that differ", [&](Segments& s) { s[2][lengthAt + 3] ^= 1; }},
      {"an offset past the length", [&](Segments& s) { s[3][offsetAt] = 0x70; }},
  };
  for (const Case& c : cases) {
    Segments spoiled = whole;
    c.spoil(spoiled);
    const JpegXmp kept = XmpOfJpegSegments(Spans(spoiled));
    EXPECT_TRUE(kept.extension.empty()) << c.what;
    // The standard packet stays, without the pointer to what is not there.
    EXPECT_EQ(XmpSimpleValue(kept.standard, kXmpNamespace, "Rating"), "4") << c.what;
    EXPECT_EQ(XmpSimpleValue(kept.standard, kXmpNoteNamespace, "HasExtendedXMP"), std::nullopt)
        << c.what;
  }
}

// A bare IPTC record: a caption, two keywords and a copyright notice.
std::vector<std::uint8_t> IptcRecord() {
  std::vector<std::uint8_t> record;
  auto dataset = [&](std::uint8_t number, std::string_view text) {
    record.insert(record.end(), {0x1C, 2, number, 0, std::uint8_t(text.size())});
    record.insert(record.end(), text.begin(), text.end());
  };
  dataset(120, "Caption of the picture");
  dataset(25, "alps");
  dataset(25, "snow");
  dataset(116, "(c) The Photographer");
  return record;
}

// Photoshop resources holding `record`, a digest, and a thumbnail that
// describes a Photoshop document rather than the picture.
std::vector<std::uint8_t> Resources(const std::vector<std::uint8_t>& record) {
  std::vector<std::uint8_t> out;
  auto resource = [&](std::uint16_t id, const std::vector<std::uint8_t>& data) {
    out.insert(out.end(), {'8', 'B', 'I', 'M', std::uint8_t(id >> 8), std::uint8_t(id), 0, 0, 0, 0,
                           std::uint8_t(data.size() >> 8), std::uint8_t(data.size())});
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1) out.push_back(0);
  };
  resource(0x040C, std::vector<std::uint8_t>(301, 7));
  resource(0x0404, record);
  resource(0x0425, std::vector<std::uint8_t>(16, 9));
  return out;
}

TEST(Iptc, KeepsTheRecordAndItsDigestAndDropsWhatIsDamaged) {
  const std::vector<std::uint8_t> written = IptcRecord();
  const std::vector<std::uint8_t> kept = IptcResourcesOf(Resources(written));
  const std::span<const std::uint8_t> record = IptcRecordOf(kept);
  EXPECT_TRUE(std::equal(record.begin(), record.end(), written.begin(), written.end()));
  EXPECT_EQ(kept.size(), 12 + written.size() + 12 + 16);  // no thumbnail
  // A record padded with zeros, as a TIFF tag of 4-byte units is, is whole.
  std::vector<std::uint8_t> padded = IptcRecord();
  padded.resize(padded.size() + 3, 0);
  EXPECT_FALSE(IptcResourcesOfRecord(padded).empty());

  std::vector<std::uint8_t> badMarker = IptcRecord(), longDataset = IptcRecord();
  badMarker[27] = 0x1D;
  longDataset[4] = 200;
  std::vector<std::uint8_t> cut = Resources(IptcRecord());
  cut.resize(cut.size() - 20);
  std::vector<std::uint8_t> badSignature = Resources(IptcRecord());
  badSignature[1] = 'X';
  for (const auto& resources : {Resources(badMarker), Resources(longDataset), cut, badSignature,
                                Resources(std::vector<std::uint8_t>{})})
    EXPECT_TRUE(IptcResourcesOf(resources).empty());
}

PictureMetadata Written() {
  PictureMetadata metadata;
  metadata.xmp = kPacket;
  metadata.iptc = IptcResourcesOf(Resources(IptcRecord()));
  return metadata;
}

TEST(MetadataCodecs, EveryFormatKeepsWhatItCanHold) {
  struct Case {
    PictureFormat format;
    bool holdsIptc;
  };
  const Case cases[] = {
      {PictureFormat::Jpeg, true},  {PictureFormat::Png, false},  {PictureFormat::Webp, false},
      {PictureFormat::Heic, false}, {PictureFormat::Avif, false}, {PictureFormat::Tiff, true},
      {PictureFormat::Bmp, false},  {PictureFormat::Gif, false},
  };
  const PictureMetadata written = Written();
  for (const Case& c : cases) {
    const TPicture read =
        DecodePicture(EncodePicture(test::MakePattern(16, 12), c.format, 90, written), c.format);
    const bool holdsXmp = c.format != PictureFormat::Bmp && c.format != PictureFormat::Gif;
    std::string expected = holdsXmp ? kPacket : "";
    // A HEIF's pixels come turned by its boxes, which its XMP then says.
    if (c.format == PictureFormat::Heic || c.format == PictureFormat::Avif)
      SetXmpSimpleValue(expected, kXmpTiffNamespace, "Orientation", "1");
    EXPECT_EQ(read.metadata.xmp, expected) << int(c.format);
    EXPECT_TRUE(read.metadata.iptc == (c.holdsIptc ? written.iptc : std::vector<std::uint8_t>{}))
        << int(c.format);
  }
}

// A result of a picture without XMP or IPTC gets no segment, chunk or tag
// for them: its bytes stay those it always had.
TEST(MetadataCodecs, NothingIsWrittenForWhatIsNotCarried) {
  PictureMetadata exifOnly;
  exifOnly.exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (PictureFormat format :
       {PictureFormat::Jpeg, PictureFormat::Png, PictureFormat::Webp, PictureFormat::Tiff}) {
    const std::vector<std::uint8_t> file =
        EncodePicture(test::MakePattern(16, 12), format, 90, exifOnly);
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    for (std::string_view mark : {"ns.adobe.com", "Photoshop 3.0", "iTXt", "eXIf", "XMP "})
      EXPECT_EQ(text.find(mark), std::string_view::npos) << int(format) << " " << mark;
  }
}

std::string RunTool(const std::string& command) {
  std::string output;
  test::RunCommand(command, &output);
  return output;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A JPEG's XMP past one segment's room, checked with exiftool: an extension
// read with its standard packet, and one packet too large for a segment
// (from a PNG, say) carried in the extension behind a pointer.
TEST(MetadataCodecs, JpegCarriesXmpPastOneSegment) {
  if (!test::HaveProgram("exiftool")) GTEST_SKIP() << "exiftool not installed";
  test::TempDir dir;
  PictureMetadata extended;
  extended.xmp = WithPointer(std::string(32, '0'));
  extended.xmpExtension = kExtension;
  PictureMetadata large;
  large.xmp = JoinedXmp(extended.xmp, extended.xmpExtension);
  for (const auto& [name, metadata] : {std::pair{"extended.jpg", extended}, {"large.jpg", large}}) {
    const std::vector<std::uint8_t> jpeg =
        EncodePicture(test::MakePattern(16, 12), PictureFormat::Jpeg, 90, metadata);
    test::WriteBytes(dir / name, jpeg);
    EXPECT_EQ(RunTool("exiftool -s3 -XMP:Rating " + Quoted(dir / name)), "4\n") << name;
    EXPECT_EQ(RunTool("exiftool -b -XMP:HdrPlusMakernote " + Quoted(dir / name) + " | wc -c"),
              "150000\n")
        << name;
    const PictureMetadata read = DecodePicture(jpeg, PictureFormat::Jpeg).metadata;
    EXPECT_TRUE(XmpSimpleValue(JoinedXmp(read.xmp, read.xmpExtension), kXmpGoogleCameraNamespace,
                               "HdrPlusMakernote") == std::string(150000, 'Q'))
        << name;
  }
}

// A PNG chunk: length, type, data and checksum.
std::vector<std::uint8_t> PngChunk(std::string_view type, std::string_view data) {
  std::vector<std::uint8_t> chunk(4);
  for (int i = 0; i < 4; ++i) chunk[std::size_t(i)] = std::uint8_t(data.size() >> (24 - 8 * i));
  chunk.insert(chunk.end(), type.begin(), type.end());
  chunk.insert(chunk.end(), data.begin(), data.end());
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 4; i < chunk.size(); ++i) {
    crc ^= chunk[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  crc ^= 0xFFFFFFFFu;
  for (int i = 0; i < 4; ++i) chunk.push_back(std::uint8_t(crc >> (24 - 8 * i)));
  return chunk;
}

// A PNG of ours with chunks put in before its end chunk.
std::vector<std::uint8_t> PngWithTrailingChunks(
    const std::vector<std::vector<std::uint8_t>>& chunks) {
  std::vector<std::uint8_t> png = EncodePng(test::MakePattern(16, 12));
  std::vector<std::uint8_t> end(png.end() - 12, png.end());
  png.resize(png.size() - 12);
  for (const auto& chunk : chunks) png.insert(png.end(), chunk.begin(), chunk.end());
  png.insert(png.end(), end.begin(), end.end());
  return png;
}

// A zlib stream that stores the text in one block, unpacked.
std::string Stored(std::string_view text) {
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : text) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  const std::uint32_t adler = b << 16 | a;
  const std::size_t n = text.size();
  std::string stream = {'\x78',
                        '\x01',
                        '\x01',
                        char(n & 0xFF),
                        char(n >> 8),
                        char(~n & 0xFF),
                        char((~n >> 8) & 0xFF)};
  stream.append(text);
  for (int shift = 24; shift >= 0; shift -= 8) stream += char(adler >> shift);
  return stream;
}

std::string XmpText(std::string_view packet) {
  // The keyword's end, no compression, no language, no translated keyword.
  return std::string(kPngXmpKeyword) + std::string("\0\0\0\0\0", 5) + std::string(packet);
}

// Loaded as the program loads a file: through the chunks its header walk
// picks, which before took no text chunk at all.
TEST(MetadataCodecs, PngMetadataIsFoundAfterThePictureAndDroppedWhenDamaged) {
  test::TempDir dir;
  const std::string exif("II*\0\x08\0\0\0\0\0\0\0\0\0", 14);
  std::vector<std::uint8_t> damaged = PngChunk("iTXt", XmpText(kPacket));
  damaged[20] ^= 1;
  struct Case {
    const char* what;
    std::vector<std::vector<std::uint8_t>> chunks;
    std::string xmp;
    bool exif;
  };
  const Case cases[] = {
      {"after the image data",
       {PngChunk("iTXt", XmpText(kPacket)), PngChunk("eXIf", exif)},
       kPacket,
       true},
      {"deflated in a zTXt chunk, as ImageMagick writes it",
       {PngChunk("zTXt", std::string(kPngXmpKeyword) + std::string(2, '\0') + Stored(kPacket))},
       kPacket,
       false},
      {"another text first",
       {PngChunk("iTXt", std::string("Comment\0\0\0\0\0hello", 17)),
        PngChunk("iTXt", XmpText(kPacket))},
       kPacket,
       false},
      {"a damaged chunk", {damaged}, "", false},
      {"a packet that is not XML", {PngChunk("iTXt", XmpText("<x:xmpmeta>"))}, "", false},
      {"too large", {PngChunk("iTXt", XmpText(std::string(kMaxXmpBytes + 1, ' ')))}, "", false},
      {"not a TIFF structure", {PngChunk("eXIf", "Exif\0\0II")}, "", false},
  };
  for (const Case& c : cases) {
    test::WriteBytes(dir / "in.png", PngWithTrailingChunks(c.chunks));
    const TPicture picture = LoadPicture(dir / "in.png");
    EXPECT_EQ(picture.bitmap.width(), 16) << c.what;
    EXPECT_EQ(picture.metadata.xmp, c.xmp) << c.what;
    EXPECT_EQ(!picture.metadata.exif.empty(), c.exif) << c.what;
  }
}

// A JPEG whose XMP or IPTC is damaged (as any writer may have left it):
// the picture loads, the blocks do not.
TEST(MetadataCodecs, DamagedJpegBlocksAreDroppedWithThePictureKept) {
  std::vector<std::uint8_t> cutRecord = Resources(IptcRecord());
  cutRecord.resize(cutRecord.size() - 30);
  for (const auto& [xmp, iptc] :
       {std::pair{std::string("<x:xmpmeta><rdf:RDF>"), cutRecord},
        std::pair{Replaced(kPacket, "</rdf:RDF>", ""), std::vector<std::uint8_t>(40, 0x1C)}}) {
    PictureMetadata damaged;
    damaged.xmp = xmp;
    damaged.iptc = iptc;
    const TPicture read =
        DecodePicture(EncodePicture(test::MakePattern(16, 12), PictureFormat::Jpeg, 90, damaged),
                      PictureFormat::Jpeg);
    EXPECT_EQ(read.bitmap.width(), 16);
    EXPECT_TRUE(read.metadata.xmp.empty());
    EXPECT_TRUE(read.metadata.iptc.empty());
  }
}

// Where a block states it: the camera's own files, with exiftool.
TEST(ExifCorrections, RemoveTheLocationAndTheThumbnailAndKeepTheRest) {
  const fs::path camera = test::CorpusDir() / "exif" / "DSCN0010.jpg";
  if (!test::HaveCorpusFile(camera) || !test::HaveProgram("exiftool"))
    GTEST_SKIP() << "corpus or exiftool missing";
  test::TempDir dir;
  PictureMetadata metadata = LoadPicture(camera).metadata;
  const std::vector<std::uint8_t> before = metadata.exif;
  CorrectExif(metadata.exif, {true, true, std::pair<std::uint32_t, std::uint32_t>{320, 70000}});
  EXPECT_LT(metadata.exif.size(), before.size() - 6702);  // the thumbnail cut off
  test::WriteBytes(dir / "out.jpg",
                   EncodePicture(test::MakePattern(16, 12), PictureFormat::Jpeg, 90, metadata));
  const std::string kept = "-Make -Model -DateTimeOriginal -ExposureTime -ShutterCount -Lens ";
  EXPECT_EQ(RunTool("exiftool -s -n " + kept + Quoted(dir / "out.jpg")),
            RunTool("exiftool -s -n " + kept + Quoted(camera)));
  EXPECT_EQ(RunTool("exiftool -s -n -GPS:all -ThumbnailImage -ExifImageWidth -ExifImageHeight " +
                    Quoted(dir / "out.jpg")),
            "ExifImageWidth                  : 320\n"
            "ExifImageHeight                 : 70000\n");
  // Gone from the bytes too, not only from the directories.
  EXPECT_EQ(RunTool("exiftool -b -Exif " + Quoted(dir / "out.jpg") + " | grep -c 'WGS-84'"), "0\n");
}

}  // namespace
}  // namespace brisklume
