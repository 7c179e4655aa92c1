#include "cli/CommandLine.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include <CLI/CLI.hpp>

#include "platform/Collation.h"
#include "platform/FileUtils.h"
#include "core/OutputNaming.h"

namespace brisklume {

namespace fs = std::filesystem;

namespace {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "WxH" with two positive decimal integers.
TSize ParseSize(const std::string& text, const std::string& option, int maxWidth, int maxHeight) {
  static const std::regex kSize(R"(([0-9]{1,9})x([0-9]{1,9}))");
  std::smatch match;
  if (!std::regex_match(text, match, kSize))
    throw UsageError(option + " expects WIDTHxHEIGHT, e.g. 800x600, not \"" + text + "\"");
  const long long width = std::stoll(match[1]), height = std::stoll(match[2]);
  if (width < 1 || width > maxWidth)
    throw UsageError(option + ": width must be between 1 and " + std::to_string(maxWidth));
  if (height < 1 || height > maxHeight)
    throw UsageError(option + ": height must be between 1 and " + std::to_string(maxHeight));
  return {int(width), int(height)};
}

double ParsePercent(double percent) {
  if (!(percent >= kMinPercent && percent <= kMaxPercent))
    throw UsageError("--percent must be between 1 and 65535");
  if (std::fmod(percent * 2, 1.0) != 0) throw UsageError("--percent goes in steps of 0.5");
  return percent;
}

std::vector<std::string> ExpandPaths(const std::vector<std::string>& paths,
                                     std::vector<std::string>& unreadableFolders) {
  std::vector<std::string> images;
  for (const std::string& path : paths) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (fs::is_directory(status)) {
      std::vector<std::string> found = FindPictures(path, &unreadableFolders);
      images.insert(images.end(), found.begin(), found.end());
    } else if (fs::exists(status)) {
      images.push_back(path);
    } else {
      throw UsageError("No such file or folder: " + path);
    }
  }
  SortPathsByLocale(images);
  return images;
}

// Colour names of the standard colour box, and #RRGGBB.
TColor ParseColor(const std::string& text, const std::string& option) {
  static const std::map<std::string, TColor> kNamed{
      {"black", RGBColor(0, 0, 0)},        {"maroon", RGBColor(128, 0, 0)},
      {"green", RGBColor(0, 128, 0)},      {"olive", RGBColor(128, 128, 0)},
      {"navy", RGBColor(0, 0, 128)},       {"purple", RGBColor(128, 0, 128)},
      {"teal", RGBColor(0, 128, 128)},     {"gray", RGBColor(128, 128, 128)},
      {"silver", RGBColor(192, 192, 192)}, {"red", RGBColor(255, 0, 0)},
      {"lime", RGBColor(0, 255, 0)},       {"yellow", RGBColor(255, 255, 0)},
      {"blue", RGBColor(0, 0, 255)},       {"fuchsia", RGBColor(255, 0, 255)},
      {"aqua", RGBColor(0, 255, 255)},     {"white", RGBColor(255, 255, 255)},
      {"moneygreen", RGBColor(192, 220, 192)}, {"skyblue", RGBColor(166, 202, 240)},
      {"cream", RGBColor(255, 251, 240)},  {"medgray", RGBColor(160, 160, 164)},
  };
  static const std::regex kHex("#([0-9a-fA-F]{6})");
  std::smatch match;
  if (std::regex_match(text, match, kHex)) {
    const unsigned long rgb = std::stoul(match[1], nullptr, 16);
    return RGBColor(std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb));
  }
  if (auto it = kNamed.find(LowerCase(text)); it != kNamed.end()) return it->second;
  throw UsageError(option + " expects #RRGGBB or a colour name (black, white, red, ...), not \"" +
                   text + "\"");
}

// "FAMILY[:SIZE][:bold][:italic][:underline][:strikeout]"
TFont ParseFont(const std::string& text) {
  TFont font;
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, ':');) parts.push_back(part);
  if (parts.empty() || parts[0].empty()) throw UsageError("--font needs a family name");
  font.name = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part == "bold") font.bold = true;
    else if (part == "italic") font.italic = true;
    else if (part == "underline") font.underline = true;
    else if (part == "strikeout") font.strikeOut = true;
    else if (i == 1 && std::regex_match(part, std::regex("[0-9]{1,4}")) && std::stoi(part) >= 1)
      font.size = std::stoi(part);
    else
      throw UsageError("--font: unknown part \"" + part +
                       "\" (expected FAMILY[:SIZE][:bold][:italic][:underline][:strikeout])");
  }
  return font;
}

void CheckHalfSteps(double value, const std::string& option) {
  if (std::fmod(value * 2, 1.0) != 0) throw UsageError(option + " goes in steps of 0.5");
}

const std::map<std::string, int> kMethods{
    {"box", 0},     {"triangle", 1}, {"hermite", 2}, {"bell", 3},   {"spline", 4},
    {"lanczos3", 5}, {"mitchell", 6}, {"0", 0},      {"1", 1},      {"2", 2},
    {"3", 3},       {"4", 4},        {"5", 5},       {"6", 6}};
const std::map<std::string, int> kPositions{
    {"top-left", 0},    {"top", 1},    {"top-right", 2},    {"left", 3},         {"center", 4},
    {"right", 5},       {"bottom-left", 6}, {"bottom", 7}, {"bottom-right", 8}, {"0", 0},
    {"1", 1},           {"2", 2},      {"3", 3},            {"4", 4},            {"5", 5},
    {"6", 6},           {"7", 7},      {"8", 8}};

std::vector<std::string> KeysOf(const std::map<std::string, int>& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

const std::map<std::string, std::string> kFormats{
    {"same", kSameAsOriginal}, {"jpg", "jpg"}, {"bmp", "bmp"}, {"png", "png"}, {"gif", "gif"}};
const std::map<std::string, int> kResizeModes{
    {"none", kResizeNone}, {"manual", kResizeManual}, {"percent", kResizePercent},
    {"preset", kResizePreset}};
const std::map<std::string, int> kAspectRules{
    {"none", kAspectNone}, {"by-width", kAspectByWidth}, {"by-height", kAspectByHeight}};

}  // namespace

int DefaultCliThreads() {
  // More workers than cores only add memory: each holds a whole picture.
  const unsigned cores = std::thread::hardware_concurrency();
  return int(std::clamp(cores, 1u, 4u));
}

CliParse ParseCommandLine(int argc, const char* const* argv) {
  CLI::App app{"Brisklume: a fast batch image processor.\n"
               "Processes every picture (.jpg .jpeg .bmp .gif .png) named or found in the\n"
               "given folders and their subfolders, and saves the results.",
               "brisklume-cli"};
  app.set_version_flag("--version", std::string("brisklume-cli ") + BRISKLUME_VERSION);

  std::vector<std::string> paths;
  int threads = DefaultCliThreads(), quality = 80;
  std::string format = "same", outputDir, mask = kDefaultMask, resize, size, preset, aspect = "none";
  double percent = 100;
  CliRequest request;

  app.add_option("PATH", paths, "Picture files and folders")->required();
  app.add_option("-t,--threads", threads, "Worker threads (default: the cores, at most 4)")
      ->check(CLI::Range(1, 64));
  app.add_option("-f,--format", format, "Output format: same, jpg, bmp, png or gif (default same)")
      ->check(CLI::IsMember({"same", "jpg", "bmp", "png", "gif"}));
  app.add_option("-q,--quality", quality, "JPEG quality 10..100 (default 80)")
      ->check(CLI::Range(kMinJpegQuality, kMaxJpegQuality));
  app.add_option("-o,--output-dir", outputDir,
                 "Folder for the results (default: next to each source)");
  app.add_option("--mask", mask,
                 "Output name: %n original name, %oe original extension, %te target extension, "
                 "%c counter (default %n.%te)");
  app.add_option("--resize", resize, "Resize mode: none, manual, percent or preset")
      ->check(CLI::IsMember({"none", "manual", "percent", "preset"}));
  app.add_option("--size", size, "Manual size WIDTHxHEIGHT (switches on manual mode)");
  app.add_option("--percent", percent, "Scale 1..65535 in steps of 0.5 (switches on percent mode)");
  app.add_option("--preset", preset, "Preset size WIDTHxHEIGHT, default 320x240 (switches on preset mode)");
  app.add_option("--aspect", aspect, "Aspect rule: none, by-width or by-height (default none)")
      ->check(CLI::IsMember({"none", "by-width", "by-height"}));
  std::string method = "lanczos3", filter, background = "black", watermarkText, font = "Tahoma:8",
              fontColor = "black", watermarkImage, watermarkPos = "0";
  int antialias = 0, sepia = 0, lightness = 70, color = 30, watermarkAlpha = 200;
  double rotate = 0;
  bool grayscale = false, flipVertical = false, flipHorizontal = false, invert = false,
       photoOptimize = false;
  app.add_option("--method", method,
                 "Resize filter: box, triangle, hermite, bell, spline, lanczos3 or mitchell (or 0..6; "
                 "default lanczos3)")
      ->check(CLI::IsMember(KeysOf(kMethods)));
  app.add_flag("--grayscale", grayscale, "Make the pictures gray");
  app.add_flag("--flip-vertical", flipVertical, "Turn the pictures upside down");
  app.add_flag("--flip-horizontal", flipHorizontal, "Mirror the pictures left to right");
  app.add_flag("--invert", invert, "Invert the colours");
  app.add_option("--antialias", antialias, "Anti-aliasing level 1..100")->check(CLI::Range(1, kMaxAALevel));
  app.add_option("--sepia", sepia, "Sepia depth 1..50")->check(CLI::Range(1, kMaxSepiaDepth));
  app.add_option("--filter", filter,
                 "3x3 convolution matrix as nine values each followed by ';', "
                 "e.g. \"0;-1;0;-1;5;-1;0;-1;0;\"");
  app.add_flag("--photo-optimize", photoOptimize, "Local brightness and colour correction");
  app.add_option("--lightness", lightness, "Photo optimization lightness level 0..255 (default 70)")
      ->check(CLI::Range(0, kMaxLightnessLevel));
  app.add_option("--color", color, "Photo optimization colour level 0..100 (default 30)")
      ->check(CLI::Range(0, kMaxColorLevel));
  app.add_option("--rotate", rotate, "Rotate clockwise by ANGLE degrees, -360..360 in steps of 0.5")
      ->check(CLI::Range(-kMaxRotateAngle, kMaxRotateAngle));
  app.add_option("--background", background,
                 "Colour of the corners a rotation uncovers: #RRGGBB or a name (default black)");
  app.add_option("--watermark-text", watermarkText, "Draw this text as a watermark");
  app.add_option("--font", font,
                 "Watermark font FAMILY[:SIZE][:bold][:italic][:underline][:strikeout] (default Tahoma:8)");
  app.add_option("--font-color", fontColor, "Watermark text colour: #RRGGBB or a name (default black)");
  app.add_option("--watermark-image", watermarkImage, "Blend this picture in as a watermark");
  app.add_option("--watermark-pos", watermarkPos,
                 "Watermark position 0..8 or top-left, top, top-right, left, center, right, "
                 "bottom-left, bottom, bottom-right (default top-left)")
      ->check(CLI::IsMember(KeysOf(kPositions)));
  app.add_option("--watermark-alpha", watermarkAlpha, "Watermark opacity 0..255 (default 200)")
      ->check(CLI::Range(0, 255));
  std::uint64_t maxPixels = kDefaultMaxPixels;
  app.add_option("--max-pixels", maxPixels,
                 "Skip pictures larger than this many pixels (default 268435456)")
      ->check(CLI::Range(std::uint64_t(1), kMaxRasterPixels));
  std::string pdfFile, zipFile;
  auto* pdfOption = app.add_option("--pdf", pdfFile, "Pack the results into one PDF, a page per picture");
  auto* zipOption = app.add_option("--zip", zipFile, "Pack the results into one ZIP archive");
  pdfOption->excludes(zipOption);
  app.add_flag("--dry-run", request.dryRun, "Print every planned output path and write nothing");
  app.add_option("--report", request.reportFile, "Write a JSON report of the run to FILE");

  CliParse result;
  std::ostringstream out, err;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version exit 0; every usage error exits 2.
    result.exitCode = app.exit(e, out, err) == 0 ? 0 : 2;
    result.out = out.str();
    result.err = err.str();
    return result;
  }

  try {
    BatchOptions& batch = request.batch;
    TJobSettings& job = batch.job;
    batch.threads = threads;
    job.JpegQuality = std::uint8_t(quality);
    job.TargetExt = kFormats.at(format);
    if (mask.empty()) throw UsageError("--mask must not be empty");
    job.FileNameMask = mask;
    job.keepRation = kAspectRules.at(aspect);

    // A size option switches its mode on; an explicit --resize wins.
    int mode = kResizeNone;
    if (app.count("--size")) mode = kResizeManual;
    if (app.count("--percent")) mode = kResizePercent;
    if (app.count("--preset")) mode = kResizePreset;
    if (app.count("--size") + app.count("--percent") + app.count("--preset") > 1 && resize.empty())
      throw UsageError("Give only one of --size, --percent and --preset, or choose with --resize");
    if (!resize.empty()) mode = kResizeModes.at(resize);
    if (mode == kResizeManual) {
      if (!app.count("--size")) throw UsageError("--resize manual needs --size WIDTHxHEIGHT");
      const TSize manual = ParseSize(size, "--size", kMaxManualWidth, kMaxManualHeight);
      job.NewWidth = manual.width;
      job.NewHeight = manual.height;
    }
    job.Percent = ParsePercent(percent);
    if (!preset.empty()) {
      ParseSize(preset, "--preset", kMaxManualWidth, kMaxManualWidth);
      job.preset = preset;
    }
    job.resizetype = mode;
    job.ResizeMethod = std::uint8_t(kMethods.at(method));
    job.MaxPixels = maxPixels;

    job.Grayscale = grayscale;
    job.FlipVer = flipVertical;
    job.FlipHor = flipHorizontal;
    job.Invert = invert;
    if (app.count("--antialias")) {
      job.Antialiasing = true;
      job.AALevel = antialias;
    }
    job.SepiaDepth = sepia;
    if (app.count("--filter")) {
      TFilterGrid grid;
      try {
        MatrixTextToGrid(filter, grid);
      } catch (const MatrixTextError&) {
        // Fewer than nine values: the missing cells stay empty, which the
        // run's validation refuses.
      }
      batch.filterGrid = grid;
    }
    job.PhotoOptimization = photoOptimize;
    job.POLightnesLevel = lightness;
    job.POColorLevel = color;
    if (app.count("--rotate")) {
      CheckHalfSteps(rotate, "--rotate");
      job.Rotate = true;
      job.RotateAngle = rotate;
    }
    job.RotateBackColor = ParseColor(background, "--background");

    if (app.count("--watermark-text") && app.count("--watermark-image"))
      throw UsageError("Give either --watermark-text or --watermark-image, not both");
    if (app.count("--watermark-text") || app.count("--watermark-image")) {
      job.WatermarkType = app.count("--watermark-text") ? kWatermarkText : kWatermarkImage;
      job.WatermarkText = watermarkText;
      TFont watermarkFont = ParseFont(font);
      watermarkFont.color = ParseColor(fontColor, "--font-color");
      job.WatermarkTextFont = std::make_shared<const TFont>(watermarkFont);
      job.WatermarkImageFile = watermarkImage;
      job.WatermarkPos = kPositions.at(watermarkPos);
      job.WatermarkAlpha = std::uint8_t(watermarkAlpha);
      if (job.WatermarkType == kWatermarkImage && !fs::is_regular_file(watermarkImage))
        throw UsageError("No such watermark picture: " + watermarkImage);
    }

    if (app.count("--pdf") || app.count("--zip")) {
      if (app.count("--output-dir")) throw UsageError("--pdf and --zip cannot go with --output-dir");
      request.pack = app.count("--pdf") ? PackFormat::Pdf : PackFormat::Zip;
      request.packTarget = app.count("--pdf") ? pdfFile : zipFile;
      if (request.packTarget.empty()) throw UsageError("--pdf and --zip need a file name");
      batch.target = OutputTarget::Staging;
      batch.packageFile = request.packTarget;
    } else if (!outputDir.empty()) {
      batch.target = OutputTarget::ManualFolder;
      batch.manualFolder = outputDir;
    }
    batch.images = ExpandPaths(paths, request.unreadableFolders);
    // A forgotten file name makes the first picture the target: refuse
    // before anything is read. The run checks the package and the rest.
    if (!request.reportFile.empty()) ValidateSideFile(request.reportFile, batch.images, "report");
  } catch (const std::exception& e) {
    result.exitCode = 2;
    result.err = std::string("brisklume-cli: ") + e.what() + "\n";
    return result;
  }
  result.request = std::move(request);
  return result;
}


}  // namespace brisklume
