#include "CommandLine.h"

#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>

#include <CLI/CLI.hpp>

#include "Collation.h"
#include "FileUtils.h"
#include "JpegCodec.h"
#include "OutputNaming.h"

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

std::vector<std::string> ExpandPaths(const std::vector<std::string>& paths) {
  std::vector<std::string> images;
  for (const std::string& path : paths) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (fs::is_directory(status)) {
      std::vector<std::string> found = FindPictures(path);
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

const std::map<std::string, std::string> kFormats{
    {"same", kSameAsOriginal}, {"jpg", "jpg"}, {"bmp", "bmp"}, {"png", "png"}, {"gif", "gif"}};
const std::map<std::string, int> kResizeModes{
    {"none", kResizeNone}, {"manual", kResizeManual}, {"percent", kResizePercent},
    {"preset", kResizePreset}};
const std::map<std::string, int> kAspectRules{
    {"none", kAspectNone}, {"by-width", kAspectByWidth}, {"by-height", kAspectByHeight}};

}  // namespace

CliParse ParseCommandLine(int argc, const char* const* argv) {
  CLI::App app{"Brisklume: a fast batch image processor.\n"
               "Processes every picture (.jpg .jpeg .bmp .gif .png) named or found in the\n"
               "given folders and their subfolders, and saves the results.",
               "brisklume-cli"};
  app.set_version_flag("--version", std::string("brisklume-cli ") + BRISKLUME_VERSION);

  std::vector<std::string> paths;
  int threads = 4, quality = 80;
  std::string format = "same", outputDir, mask = kDefaultMask, resize, size, preset, aspect = "none";
  double percent = 100;
  CliRequest request;

  app.add_option("PATH", paths, "Picture files and folders")->required();
  app.add_option("-t,--threads", threads, "Worker threads (default 4)")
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

    if (!outputDir.empty()) {
      batch.target = OutputTarget::ManualFolder;
      batch.manualFolder = outputDir;
      ValidateBatch(batch);
    }
    batch.images = ExpandPaths(paths);
  } catch (const std::exception& e) {
    result.exitCode = 2;
    result.err = std::string("brisklume-cli: ") + e.what() + "\n";
    return result;
  }
  result.request = std::move(request);
  return result;
}

std::vector<std::string> PlanOutputPaths(const BatchOptions& options) {
  std::vector<std::string> planned;
  TJobSettings job = options.job;
  job.TargetPath = options.target == OutputTarget::ManualFolder ? options.manualFolder : "";
  job.CounterStart = 0;
  for (const std::string& source : options.images) {
    std::string output = source;
    std::string extension = LowerCase(ExtractFileExt(source));
    ApplyTargetExtension(job.TargetExt, source, output, extension);
    NameOutput(job, source, output);
    planned.push_back(output);
  }
  return planned;
}

}  // namespace brisklume
