/*
 * Turns the command-line tool's arguments into a CliRequest for a batch run, or into the text and
 * exit code of help, version or a refusal. ParseCommandLine first scans by hand for --job, so that
 * the job file's settings become every option's default; then each option group registers its
 * options with CLI11, the arguments are parsed, and the groups apply their raw values to the
 * request in a fixed order, since later groups check what earlier ones set. Last, the named paths
 * and the listed ones are expanded into a locale-sorted picture list, with an output subfolder
 * each when folders are kept. Every refusal ends as exit code 2 with a message in err.
 */
#include "cli/CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include <CLI/CLI.hpp>

#include "core/JobFile.h"
#include "core/JobOptions.h"
#include "core/OutputNaming.h"
#include "core/PictureSize.h"
#include "platform/Collation.h"
#include "platform/Folders.h"
#include "platform/Picture.h"

namespace brisklume {

namespace fs = std::filesystem;

namespace {

// The refusals raised here; ParseCommandLine catches them together with any other std::exception
// and reports each with exit code 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- Texts made from the option tables --------------------------------

template <typename Choices>
std::vector<std::string> CliNames(const Choices& choices) {
  // Names in table order, so help texts and CLI11's member checks list the choices the same way.
  std::vector<std::string> names;
  for (const auto& choice : choices) names.emplace_back(choice.cliName);
  return names;
}

// "a, b or c" (with lastSeparator " or ")
std::string Join(const std::vector<std::string>& names, const std::string& lastSeparator) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? lastSeparator : ", ") + names[i];
  return text;
}
std::string JoinOr(const std::vector<std::string>& names) { return Join(names, " or "); }

template <typename Number>
std::string NumberText(Number value) {
  // Streamed, so 0.5 prints as 0.5 and whole numbers without a decimal point.
  std::ostringstream text;
  text << value;
  return text.str();
}

template <typename Number>
std::string RangeText(const NumberRange<Number>& range) {
  return NumberText(range.min) + ".." + NumberText(range.max);
}

template <typename Number>
CLI::Validator RangeCheck(const NumberRange<Number>& range) {
  // CLI11 checks the bounds while parsing, so an out-of-range value fails there with its own
  // message.
  return CLI::Range(range.min, range.max);
}

void CheckSteps(double value, const NumberRange<double>& range, const std::string& option) {
  // Refuses values off the grid that starts at range.min: with min 1 and step 0.5, 2.5 passes (1.5
  // is three steps) and 2.3 leaves 0.3 and is refused.
  if (std::fmod(value - range.min, range.step) != 0)
    throw UsageError(option + " goes in steps of " + NumberText(range.step));
}

std::string ColorName(TColor color) {
  // A colour in kNamedColors goes by its name, the first match winning; any other becomes #RRGGBB,
  // e.g. red 255, green 128, blue 0 gives #FF8000.
  for (const NamedColor& named : kNamedColors)
    if (named.color == color) return std::string(named.name);
  // Room for '#', six hex digits and the terminating zero.
  char hex[8];
  std::snprintf(hex, sizeof hex, "#%02X%02X%02X", RedOf(color), GreenOf(color), BlueOf(color));
  return hex;
}

// ---- Values that need more than a table -------------------------------

// "WxH" with two positive decimal integers.
PixelSize ParseSize(const std::string& text, const std::string& option, int maxWidth,
                    int maxHeight) {
  // The syntax check comes first, then each side against its own limit, so the message says which
  // side is out of range.
  const std::optional<PixelSize> size = ParsePixelSize(text, SizeSyntax::Digits);
  if (!size) throw UsageError(option + " expects WIDTHxHEIGHT, e.g. 800x600, not \"" + text + "\"");
  if (size->width < 1 || size->width > maxWidth)
    throw UsageError(option + ": width must be between 1 and " + std::to_string(maxWidth));
  if (size->height < 1 || size->height > maxHeight)
    throw UsageError(option + ": height must be between 1 and " + std::to_string(maxHeight));
  return *size;
}

// The core's colour and font texts, refused as this option's.
TColor ParseColor(const std::string& text, const std::string& option) {
  try {
    // The core's std::invalid_argument is rethrown with the option's name, so the user learns
    // which value failed.
    return ParseColorText(text);
  } catch (const std::invalid_argument& e) {
    throw UsageError(option + ": " + e.what());
  }
}

TFont ParseFont(const std::string& text) {
  try {
    return ParseFontText(text);
  } catch (const std::invalid_argument& e) {
    throw UsageError(std::string("--font: ") + e.what());
  }
}

// Reads a whole list file, or standard input for "-".
std::string ReadListFile(const std::string& file) {
  // "-" reads standard input, which is never closed here.
  std::FILE* stream = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
  if (!stream) throw UsageError("Cannot read the list " + file + ": " + std::strerror(errno));
  std::string text;
  std::vector<char> chunk(1 << 20);
  // Reads 1 MiB chunks until fread returns 0, which happens both at end of file and on an error;
  // ferror tells the two apart afterwards.
  for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), stream)) > 0;)
    text.append(chunk.data(), n);
  const bool failed = std::ferror(stream);
  // Closed before any throw, so a failed read leaves no open file behind.
  if (stream != stdin) std::fclose(stream);
  if (failed) throw UsageError("Cannot read the list " + file);
  return text;
}

// Where the results of the pictures found in each place keep their folders
// from: the named folder, --base, or nowhere (they go flat).
struct StructureRule {
  bool keep = false;
  std::string base;  // empty: each picture's named folder
};

struct PictureList {
  std::vector<std::string> images;
  std::vector<std::string> subfolders;  // one per image when folders are kept
};

// Expands the folders of `paths` into the pictures they hold and sorts the
// list, with each picture's output subfolder when the rule keeps them.
PictureList ExpandPaths(const std::vector<std::string>& paths, const StructureRule& rule,
                        const std::string& outputDir, std::vector<std::string>& unreadableFolders,
                        std::vector<std::string>& leftOutFolders) {
  // Results are no sources: an output folder inside a searched one is left
  // out, or a second run would take the first one's results as pictures.
  const std::optional<FileIdentity> output =
      outputDir.empty() ? std::nullopt : IdentityOf(outputDir);
  // Parallel vectors: subfolders[i] belongs to images[i] and is filled only when the rule keeps
  // folders, so one order can sort both.
  std::vector<std::string> images, subfolders;
  auto add = [&](std::string picture, const std::string& root) {
    if (rule.keep) {
      try {
        // An empty root (a file named directly without --base) gives an empty subfolder, so its
        // result goes straight into the output folder; a picture outside its root is refused with
        // the core's message.
        subfolders.push_back(root.empty() ? std::string() : SubfolderBeneath(picture, root));
      } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
      }
    }
    images.push_back(std::move(picture));
  };
  for (const std::string& path : paths) {
    std::error_code ec;
    // The error_code overload does not throw; a path it cannot stat reads as not existing and is
    // refused below.
    const fs::file_status status = fs::status(path, ec);
    if (fs::is_directory(status)) {
      // Pictures found in a folder keep the folders beneath it, or beneath --base when given;
      // FindPictures collects folders it cannot read and the output folder it leaves out.
      const std::string root = rule.base.empty() ? path : rule.base;
      for (std::string& found : FindPictures(path, &unreadableFolders, output, &leftOutFolders))
        add(std::move(found), root);
    } else if (fs::exists(status)) {
      // A file named directly keeps folders only beneath --base; without one it goes flat.
      add(path, rule.base);
    } else {
      throw UsageError("No such file or folder: " + path);
    }
  }
  PictureList list;
  // LocaleOrder returns indices, and both vectors are moved by that same permutation so each
  // subfolder stays with its picture.
  const std::vector<std::size_t> order = LocaleOrder(images);
  list.images.reserve(images.size());
  for (const std::size_t i : order) list.images.push_back(std::move(images[i]));
  if (rule.keep) {
    list.subfolders.reserve(images.size());
    for (const std::size_t i : order) list.subfolders.push_back(std::move(subfolders[i]));
  }
  return list;
}

ListShard ParseShard(const std::string& text) {
  // At most nine digits each, so stoll cannot overflow and too-large values are refused by the
  // range checks below, not by an exception.
  static const std::regex kShard(R"(([0-9]{1,9})/([0-9]{1,9}))");
  std::smatch match;
  if (!std::regex_match(text, match, kShard))
    throw UsageError("--shard expects K/N, e.g. 2/4, not \"" + text + "\"");
  const long long k = std::stoll(match[1]), n = std::stoll(match[2]);
  if (n < kShardCountRange.min || n > kShardCountRange.max)
    throw UsageError("--shard: N must be between " + RangeText(kShardCountRange));
  if (k < 1 || k > n) throw UsageError("--shard: K must be between 1 and N");
  // K counts from 1 on the command line and from 0 in ListShard: 2/4 becomes {1, 4}.
  return {int(k - 1), int(n)};
}

// ---- The option groups ------------------------------------------------
// Each group adds its options to the app, keeping the raw values, and then
// applies them to the request once CLI11 has parsed.

struct OutputOptions {
  std::vector<std::string> paths;
  // From the cores unless -t replaces it; not read from the job file.
  int threads = DefaultCliThreads();
  int quality = 0;
  std::string format, outputDir, mask;
  std::uint64_t maxPixels = 0;
  bool opaque = false;
  std::uint64_t memoryLimit = 0;  // 0: not given

  // Each Add copies the defaults (the job file's settings, if any) into its variables first, so
  // the help shows them and an option not given keeps them.
  void Add(CLI::App& app, const TJobSettings& defaults) {
    quality = defaults.JpegQuality;
    opaque = defaults.Opaque;
    // Held by its command-line name, turned back into an extension in Apply.
    format = ChoiceOf(OutputFormatChoices(), defaults.TargetExt).cliName;
    mask = defaults.FileNameMask;
    maxPixels = defaults.MaxPixels;
    app.add_option("PATH", paths, "Picture files and folders");
    // -t accepts up to 64 although the default stops at 4.
    app.add_option("-t,--threads", threads, "Worker threads (default: the cores, at most 4)")
        ->check(CLI::Range(1, 64));
    app.add_option("-f,--format", format,
                   "Output format: " + JoinOr(CliNames(OutputFormatChoices())) + " (default " +
                       format + ")")
        ->check(CLI::IsMember(CliNames(OutputFormatChoices())));
    app.add_option("-q,--quality", quality,
                   "Quality of JPEG, WebP, AVIF and HEIC results " + RangeText(kJpegQualityRange) +
                       " (default " + std::to_string(quality) + ")")
        ->check(RangeCheck(kJpegQualityRange));
    app.add_flag("--" + std::string(kOpaqueFlag.cliName), opaque,
                 "PNG and GIF results get a transparent colour only from a source that declares "
                 "transparency; a source's alpha stays alpha");
    app.add_option("-o,--output-dir", outputDir,
                   "Folder for the results (default: next to each source)");
    app.add_option("--mask", mask,
                   "Output name: %n original name, %oe original extension, %te target extension, "
                   "%c counter (default " +
                       mask + ")");
  }

  // Listed after the options of what is done to a picture.
  void AddLimit(CLI::App& app) {
    app.add_option(
           "--max-pixels", maxPixels,
           "Skip pictures larger than this many pixels (default " + std::to_string(maxPixels) + ")")
        ->check(RangeCheck(kMaxPixelsRange));
    // AsSizeValue(false) turns a suffix such as 512M into bytes with 1024-based units before the
    // range check sees the number.
    app.add_option("--memory-limit", memoryLimit,
                   "Memory the pictures in hand may take together, in bytes or with K, M, G "
                   "(1024-based); a picture that needs more alone is skipped (default: from the "
                   "memory available)")
        ->transform(CLI::AsSizeValue(false))
        ->check(RangeCheck(kMemoryLimitRange));
  }

  void Apply(BatchOptions& batch) const {
    batch.threads = threads;
    batch.job.JpegQuality = std::uint8_t(quality);
    // IsMember has already restricted format to the table's names, so the lookup finds one.
    batch.job.TargetExt = *ChoiceNamed(OutputFormatChoices(), format);
    batch.job.Opaque = opaque;
    // Checked after parsing, since CLI11 accepts an explicit empty --mask.
    if (mask.empty()) throw UsageError("--mask must not be empty");
    batch.job.FileNameMask = mask;
    batch.job.MaxPixels = maxPixels;
    // Zero means not given, so the batch keeps its own limit.
    if (memoryLimit) batch.memoryLimit = memoryLimit;
  }
};

// What results keep of what their pictures carry besides their pixels, and
// of their files' dates.
struct MetadataOptions {
  std::string policy;
  bool keepDates = false;

  void Add(CLI::App& app, const TJobSettings& defaults) {
    // Held as its command-line name; CLI11 restricts it to the table's names, which Apply looks up
    // again.
    policy = ChoiceOf(kMetadataPolicies, defaults.Metadata).cliName;
    keepDates = defaults.KeepDates;
    app.add_option("--metadata", policy,
                   "What results keep of what their pictures carry: all (EXIF, XMP, IPTC and the "
                   "colour profile; the default), no-gps (all but the location the camera "
                   "recorded, EXIF GPS and XMP exif:GPS*; IPTC place names stay, as people typed "
                   "them) or none (only the colour profile, so colours stay right; each picture "
                   "is first turned upright by its camera orientation, which its result could "
                   "no longer tell)")
        ->check(CLI::IsMember(CliNames(kMetadataPolicies)));
    app.add_flag("--" + std::string(kKeepDatesFlag.cliName), keepDates,
                 "Give each result its picture's modification and access times (--skip-existing "
                 "counts a result no older than its picture as done)");
  }

  void Apply(TJobSettings& job) const {
    // The policy text passed IsMember, so the lookup finds it.
    job.Metadata = *ChoiceNamed(kMetadataPolicies, policy);
    job.KeepDates = keepDates;
  }
};

// JPEG XL results of JPEG pictures without loss.
struct JxlOptions {
  bool losslessJpeg = false;

  void Add(CLI::App& app, const TJobSettings& defaults) {
    losslessJpeg = defaults.JxlLosslessJpeg;
    app.add_flag("--" + std::string(kJxlLosslessJpegFlag.cliName), losslessJpeg,
                 "With -f jxl, a JPEG picture is recompressed without loss (about a fifth "
                 "smaller, and djxl rebuilds the original file byte for byte); the job may then "
                 "change no pixel (no resize, effect, watermark or rotation) and must keep all "
                 "metadata. A JPEG libjxl cannot take so is made from its pixels, as the report "
                 "notes");
  }

  void Apply(TJobSettings& job) const { job.JxlLosslessJpeg = losslessJpeg; }
};

// How JPEG results are coded: smaller files of the same pixels.
struct JpegCodingOptions {
  bool optimize = false;
  bool progressive = false;

  void Add(CLI::App& app, const TJobSettings& defaults) {
    optimize = defaults.JpegOptimize;
    progressive = defaults.JpegProgressive;
    app.add_flag("--" + std::string(kJpegOptimizeFlag.cliName), optimize,
                 "JPEG results get Huffman tables made for each picture: a few per cent smaller, "
                 "the same pixels");
    app.add_flag("--" + std::string(kJpegProgressiveFlag.cliName), progressive,
                 "JPEG results are progressive (coarse first, then finer scans): smaller still, "
                 "the same pixels");
  }

  void Apply(TJobSettings& job) const {
    job.JpegOptimize = optimize;
    job.JpegProgressive = progressive;
  }
};

// The most bytes each result may take.
struct TargetSizeOptions {
  std::uint64_t targetSize = 0;  // 0: none

  void Add(CLI::App& app, const TJobSettings& defaults) {
    // A nonzero size from the job file stays unless --target-size replaces it.
    targetSize = defaults.TargetSize;
    app.add_option("--target-size", targetSize,
                   "Make each result at most SIZE bytes (K, M as --memory-limit): the highest "
                   "quality up to --quality that fits, then fewer pixels; for the formats with "
                   "a quality setting (a lossless one is refused)")
        ->transform(CLI::AsSizeValue(false))
        ->check(RangeCheck(kTargetSizeRange));
  }

  void Apply(TJobSettings& job) const { job.TargetSize = targetSize; }
};

// What becomes of an Ultra HDR photo's gain map.
struct HdrOptions {
  std::string mode;

  void Add(CLI::App& app, const TJobSettings& defaults) {
    // The job's HDR mode by name; Apply maps it back after IsMember has checked it.
    mode = ChoiceOf(kHdrModes, defaults.Hdr).cliName;
    app.add_option("--hdr", mode,
                   "What becomes of an Ultra HDR photo's gain map: keep (the default; remade "
                   "with the picture's geometry for a JPEG result, dropped where it would no "
                   "longer tell the truth, which the report says) or drop (every result SDR)")
        ->check(CLI::IsMember(CliNames(kHdrModes)));
  }

  void Apply(TJobSettings& job) const { job.Hdr = *ChoiceNamed(kHdrModes, mode); }
};

struct ResizeOptions {
  std::string resize, size, preset, aspect, method;
  double percent = 0;
  bool shrinkOnly = false;
  bool autoOrient = false;

  void Add(CLI::App& app, const TJobSettings& defaults) {
    percent = defaults.Percent;
    shrinkOnly = defaults.ShrinkOnly;
    autoOrient = defaults.AutoOrient;
    // The aspect rule and method start from the job's values, shown in the help as their names.
    aspect = ChoiceOf(kAspectRules, defaults.keepRation).cliName;
    method = ChoiceOf(kResizeMethods, defaults.ResizeMethod).cliName;
    app.add_option("--resize", resize, "Resize mode: " + JoinOr(CliNames(kResizeModes)))
        ->check(CLI::IsMember(CliNames(kResizeModes)));
    app.add_option("--size", size, "Manual size WIDTHxHEIGHT (switches on manual mode)");
    app.add_option("--percent", percent,
                   "Scale " + RangeText(kPercentRange) + " in steps of " +
                       NumberText(kPercentRange.step) + " (switches on percent mode)");
    app.add_option(
        "--preset", preset,
        "Preset size WIDTHxHEIGHT, default " + defaults.preset + " (switches on preset mode)");
    app.add_option("--aspect", aspect,
                   "Aspect rule: " + JoinOr(CliNames(kAspectRules)) + " (default " + aspect + ")")
        ->check(CLI::IsMember(CliNames(kAspectRules)));
    // The methods also go by their number, as the window's list orders them.
    std::vector<std::string> methods = CliNames(kResizeMethods);
    // The numbers 0 to size - 1 are accepted beside the names; Apply tries the name first.
    for (std::size_t i = 0; i < kResizeMethods.size(); ++i) methods.push_back(std::to_string(i));
    app.add_flag("--" + std::string(kShrinkOnlyFlag.cliName), shrinkOnly,
                 "Never enlarge: a picture the resize would make larger keeps its size");
    app.add_flag("--" + std::string(kAutoOrientFlag.cliName), autoOrient,
                 "Turn each picture upright by its camera's EXIF orientation first");
    app.add_option("--method", method,
                   "Resize filter: " + JoinOr(CliNames(kResizeMethods)) + " (or 0.." +
                       std::to_string(kResizeMethods.size() - 1) + "; default " + method + ")")
        ->check(CLI::IsMember(methods));
  }

  // A size option switches its mode on; an explicit --resize wins.
  void Apply(const CLI::App& app, TJobSettings& job) const {
    // The job file's mode, if any, until the command line names another.
    const TResizeMode started = job.resizetype;
    TResizeMode mode = started;
    if (app.count("--size")) mode = TResizeMode::Manual;
    if (app.count("--percent")) mode = TResizeMode::Percent;
    if (app.count("--preset")) mode = TResizeMode::Preset;
    // Two size options are ambiguous without --resize; with it the named mode wins, and the other
    // values are still stored.
    if (app.count("--size") + app.count("--percent") + app.count("--preset") > 1 && resize.empty())
      throw UsageError("Give only one of --size, --percent and --preset, or choose with --resize");
    if (!resize.empty()) mode = *ChoiceNamed(kResizeModes, resize);
    // Manual mode needs --size unless it came unchanged from the job file, which already holds a
    // width and height; a given --size is parsed only when the mode ends as manual.
    if (mode == TResizeMode::Manual && (app.count("--size") || started != TResizeMode::Manual)) {
      if (!app.count("--size")) throw UsageError("--resize manual needs --size WIDTHxHEIGHT");
      const PixelSize manual =
          ParseSize(size, "--size", kManualWidthRange.max, kManualHeightRange.max);
      job.NewWidth = manual.width;
      job.NewHeight = manual.height;
    }
    // Written as a negated range test so that a NaN is refused too; checked whatever the mode, the
    // job file's value included.
    if (!(percent >= kPercentRange.min && percent <= kPercentRange.max))
      throw UsageError("--percent must be between " + NumberText(kPercentRange.min) + " and " +
                       NumberText(kPercentRange.max));
    CheckSteps(percent, kPercentRange, "--percent");
    job.Percent = percent;
    if (!preset.empty()) {
      // Parsed only to check it; the text itself is what the job keeps.
      ParseSize(preset, "--preset", kManualWidthRange.max, kManualWidthRange.max);
      job.preset = preset;
    }
    job.resizetype = mode;
    job.keepRation = *ChoiceNamed(kAspectRules, aspect);
    job.ShrinkOnly = shrinkOnly;
    job.AutoOrient = autoOrient;
    const std::optional<TResizeMethod> named = ChoiceNamed(kResizeMethods, method);
    // Not a name, so IsMember has left a number between 0 and size - 1, which stoi turns into the
    // method's index.
    job.ResizeMethod = named ? *named : TResizeMethod(std::stoi(method));
  }
};

// Shrinking on load: faster thumbnails, close to the exact result.
struct FastShrinkOption {
  bool fastShrink = false;

  void Add(CLI::App& app, const TJobSettings& defaults) {
    fastShrink = defaults.FastShrink;
    app.add_flag("--" + std::string(kFastShrinkFlag.cliName), fastShrink,
                 "Decode a picture the resize makes much smaller at a reduced size first "
                 "(a JPEG at 1/2 to 1/8, a still WebP scaled, a HEIF's embedded thumbnail), "
                 "keeping four times the result's size, then resample exactly from there: much "
                 "faster thumbnails, close to the exact result but not the same pixels");
  }

  void Apply(TJobSettings& job) const { job.FastShrink = fastShrink; }
};

struct EffectOptions {
  bool grayscale = false, flipVertical = false, flipHorizontal = false, invert = false,
       photoOptimize = false;
  int antialias = 0, sepia = 0, lightness = 0, color = 0;
  double rotate = 0;
  std::string filter, background;

  void Add(CLI::App& app, const TJobSettings& defaults) {
    grayscale = defaults.Grayscale;
    flipVertical = defaults.FlipVer;
    flipHorizontal = defaults.FlipHor;
    invert = defaults.Invert;
    photoOptimize = defaults.PhotoOptimization;
    sepia = defaults.SepiaDepth;
    lightness = defaults.POLightnesLevel;
    color = defaults.POColorLevel;
    // The rotation background is held as text, a name or #RRGGBB, and parsed in Apply.
    background = ColorName(defaults.RotateBackColor);
    app.add_flag("--grayscale", grayscale, "Make the pictures gray");
    app.add_flag("--flip-vertical", flipVertical, "Turn the pictures upside down");
    app.add_flag("--flip-horizontal", flipHorizontal, "Mirror the pictures left to right");
    app.add_flag("--invert", invert, "Invert the colours");
    app.add_option("--antialias", antialias, "Anti-aliasing level " + RangeText(kAALevelRange))
        ->check(RangeCheck(kAALevelRange));
    app.add_option("--sepia", sepia, "Sepia depth " + RangeText(kSepiaDepthRange))
        ->check(RangeCheck(kSepiaDepthRange));
    app.add_option("--filter", filter,
                   "3x3 convolution matrix as nine values each followed by ';', "
                   "e.g. \"0;-1;0;-1;5;-1;0;-1;0;\"");
    app.add_flag("--photo-optimize", photoOptimize, "Local brightness and colour correction");
    app.add_option("--lightness", lightness,
                   "Photo optimization lightness level " + RangeText(kLightnessLevelRange) +
                       " (default " + std::to_string(lightness) + ")")
        ->check(RangeCheck(kLightnessLevelRange));
    app.add_option("--color", color,
                   "Photo optimization colour level " + RangeText(kColorLevelRange) + " (default " +
                       std::to_string(color) + ")")
        ->check(RangeCheck(kColorLevelRange));
    app.add_option("--rotate", rotate,
                   "Rotate clockwise by ANGLE degrees, " + RangeText(kRotateAngleRange) +
                       " in steps of " + NumberText(kRotateAngleRange.step))
        ->check(RangeCheck(kRotateAngleRange));
    app.add_option("--background", background,
                   "Colour of the corners a rotation uncovers: #RRGGBB or a name (default " +
                       background + ")");
  }

  void Apply(const CLI::App& app, BatchOptions& batch) const {
    TJobSettings& job = batch.job;
    job.Grayscale = grayscale;
    job.FlipVer = flipVertical;
    job.FlipHor = flipHorizontal;
    job.Invert = invert;
    // Only an explicit --antialias switches anti-aliasing on; otherwise the job's own setting
    // stays.
    if (app.count("--antialias")) {
      job.Antialiasing = true;
      job.AALevel = antialias;
    }
    job.SepiaDepth = sepia;
    // The grid is set only when --filter is given, so a job file's grid otherwise stays in the
    // batch.
    if (app.count("--filter")) {
      TFilterGrid grid;
      try {
        MatrixTextToGrid(filter, grid);
      } catch (const MatrixTextError&) {
        // Fewer than nine values: the missing cells stay empty, which the
        // run's check refuses.
      }
      batch.filterGrid = grid;
    }
    job.PhotoOptimization = photoOptimize;
    job.POLightnesLevel = lightness;
    job.POColorLevel = color;
    // The step check runs only for an explicit --rotate; a job file's angle is taken as it is.
    if (app.count("--rotate")) {
      CheckSteps(rotate, kRotateAngleRange, "--rotate");
      job.Rotate = true;
      job.RotateAngle = rotate;
    }
    // Parsed on every run, so a bad --background is refused even when nothing rotates.
    job.RotateBackColor = ParseColor(background, "--background");
  }
};

struct WatermarkOptions {
  std::string text, font, fontColor, image, position;
  int alpha = 0;

  void Add(CLI::App& app, const TJobSettings& defaults) {
    // A job with no watermark font starts from a default TFont.
    const TFont defaultFont = defaults.WatermarkTextFont ? *defaults.WatermarkTextFont : TFont();
    // Rebuilt in the syntax --font takes: FAMILY:SIZE and then the style words, e.g. Sans:12:bold.
    font = defaultFont.name + ":" + std::to_string(defaultFont.size);
    for (const auto& [on, style] :
         {std::pair{defaultFont.bold, ":bold"}, std::pair{defaultFont.italic, ":italic"},
          std::pair{defaultFont.underline, ":underline"},
          std::pair{defaultFont.strikeOut, ":strikeout"}})
      if (on) font += style;
    fontColor = ColorName(defaultFont.color);
    // Held as the position's number, which IsMember accepts beside the names.
    position = std::to_string(int(defaults.WatermarkPos));
    alpha = defaults.WatermarkAlpha;
    std::vector<std::string> positions = CliNames(kWatermarkPositions);
    for (std::size_t i = 0; i < kWatermarkPositions.size(); ++i)
      positions.push_back(std::to_string(i));
    app.add_option("--watermark-text", text, "Draw this text as a watermark");
    app.add_option(
        "--font", font,
        "Watermark font FAMILY[:SIZE][:bold][:italic][:underline][:strikeout] (default " + font +
            ")");
    app.add_option("--font-color", fontColor,
                   "Watermark text colour: #RRGGBB or a name (default " + fontColor + ")");
    app.add_option("--watermark-image", image, "Blend this picture in as a watermark");
    app.add_option("--watermark-pos", position,
                   "Watermark position 0.." + std::to_string(kWatermarkPositions.size() - 1) +
                       " or " + Join(CliNames(kWatermarkPositions), ", ") + " (default " +
                       std::string(ChoiceOf(kWatermarkPositions, defaults.WatermarkPos).cliName) +
                       ")")
        ->check(CLI::IsMember(positions));
    app.add_option("--watermark-alpha", alpha,
                   "Watermark opacity " + RangeText(kWatermarkAlphaRange) + " (default " +
                       std::to_string(alpha) + ")")
        ->check(RangeCheck(kWatermarkAlphaRange));
  }

  void Apply(const CLI::App& app, TJobSettings& job) const {
    // app.count returns how often each was given; as bool it only says whether.
    const bool hasText = app.count("--watermark-text"), hasImage = app.count("--watermark-image");
    if (hasText && hasImage)
      throw UsageError("Give either --watermark-text or --watermark-image, not both");
    // Naming one kind replaces the type, text and file together, so the other kind's value from a
    // job file becomes empty.
    if (hasText || hasImage) {
      job.WatermarkType = hasText ? TWatermarkKind::Text : TWatermarkKind::Image;
      job.WatermarkText = text;
      job.WatermarkImageFile = image;
    }
    // With no watermark from either source, font, colour, position and alpha are neither checked
    // nor stored.
    if (job.WatermarkType == TWatermarkKind::None) return;
    TFont watermarkFont = ParseFont(font);
    watermarkFont.color = ParseColor(fontColor, "--font-color");
    // A new shared const font replaces the job file's, with the colour from --font-color.
    job.WatermarkTextFont = std::make_shared<const TFont>(watermarkFont);
    const std::optional<TWatermarkPosition> named = ChoiceNamed(kWatermarkPositions, position);
    job.WatermarkPos = named ? *named : TWatermarkPosition(std::stoi(position));
    job.WatermarkAlpha = std::uint8_t(alpha);
    // Checked only when named here; a watermark picture from a job file is left to the run.
    if (hasImage && !fs::is_regular_file(image))
      throw UsageError("No such watermark picture: " + image);
  }
};

struct PackingOptions {
  std::string pdfFile, zipFile;
  std::string reportFormat = "json";

  void Add(CLI::App& app, CliRequest& request) {
    auto* pdfOption =
        app.add_option("--pdf", pdfFile, "Pack the results into one PDF, a page per picture");
    auto* zipOption = app.add_option("--zip", zipFile, "Pack the results into one ZIP archive");
    // CLI11 refuses --pdf and --zip together while parsing.
    pdfOption->excludes(zipOption);
    app.add_flag("--dry-run", request.dryRun, "Print every planned output path and write nothing");
    app.add_option("--report", request.reportFile, "Write a JSON report of the run to FILE");
    app.add_option("--report-format", reportFormat,
                   "json: one document at the end (default); jsonl: a line per picture as it is "
                   "done, and a summary line")
        ->check(CLI::IsMember({"json", "jsonl"}));
  }

  void Apply(const CLI::App& app, const std::string& outputDir,
             const std::optional<PackFormat>& jobPack, CliRequest& request) const {
    BatchOptions& batch = request.batch;
    request.reportFormat = reportFormat == "jsonl" ? ReportFormat::JsonLines : ReportFormat::Json;
    // --report-format alone has nothing to format.
    if (app.count("--report-format") && request.reportFile.empty())
      throw UsageError("--report-format goes with --report FILE");
    if (app.count("--pdf") || app.count("--zip")) {
      if (app.count("--output-dir"))
        throw UsageError("--pdf and --zip cannot go with --output-dir");
      request.pack = app.count("--pdf") ? PackFormat::Pdf : PackFormat::Zip;
      request.packTarget = app.count("--pdf") ? pdfFile : zipFile;
      if (request.packTarget.empty()) throw UsageError("--pdf and --zip need a file name");
      // Packing switches the target to Staging with the package file as its destination, and
      // clears a manual folder from the job file.
      batch.target = OutputTarget::Staging;
      batch.packageFile = request.packTarget;
      batch.manualFolder.clear();
    } else if (!outputDir.empty()) {
      batch.target = OutputTarget::ManualFolder;
      batch.manualFolder = outputDir;
      batch.packageFile.clear();
    } else if (batch.target == OutputTarget::Staging && jobPack) {
      request.pack = jobPack;
      request.packTarget = batch.packageFile;
    }
  }
};

// What large and unattended runs need: a list from a file, a shard of it,
// the source folders kept, finished pictures left alone, and watching.
struct LargeRunOptions {
  std::string filesFrom, shard, base, watch;
  bool nulSeparated = false, keepStructure = false, skipExisting = false;

  void Add(CLI::App& app) {
    app.add_option("--files-from", filesFrom,
                   "Also take the paths listed in FILE, one a line (- for standard input)");
    app.add_flag("--null", nulSeparated,
                 "The paths of --files-from end in NUL bytes (find -print0)");
    app.add_option("--shard", shard,
                   "Take only every N-th picture of the sorted list, from the K-th: K/N");
    app.add_flag("--keep-structure", keepStructure,
                 "Results keep the folders their pictures have beneath the named folder "
                 "(or --base) within --output-dir");
    app.add_option("--base", base, "The folder --keep-structure takes the folders from");
    app.add_flag("--skip-existing", skipExisting,
                 "Leave a picture whose result exists and is no older than it");
    app.add_option("--watch", watch,
                   "Keep running: process each picture that appears in DIR (and its subfolders)");
  }

  void Apply(const CLI::App& app, const std::vector<std::string>& paths,
             const std::string& outputDir, CliRequest& request) const {
    BatchOptions& batch = request.batch;
    if (nulSeparated && filesFrom.empty()) throw UsageError("--null goes with --files-from");
    if (!base.empty() && !keepStructure) throw UsageError("--base goes with --keep-structure");
    if (keepStructure && outputDir.empty()) throw UsageError("--keep-structure needs --output-dir");
    if (!base.empty() && !IsExistingFolder(base)) throw UsageError("No such folder: " + base);
    // Relies on PackingOptions::Apply having run first, since that sets the Staging target.
    if (skipExisting && batch.target == OutputTarget::Staging)
      throw UsageError("--skip-existing cannot go with --pdf or --zip");
    if (!shard.empty()) batch.shard = ParseShard(shard);
    batch.skipExisting = skipExisting;
    // Without --watch some picture source is needed, unless --save-job only writes the job.
    if (app.count("--watch"))
      ApplyWatch(paths, outputDir, request);
    else if (paths.empty() && filesFrom.empty() && request.saveJobFile.empty())
      throw UsageError("Give the pictures: PATH..., --files-from FILE or --watch DIR");
  }

  // A watch writes its results into a folder it does not watch: results
  // next to their sources would come back as new pictures.
  void ApplyWatch(const std::vector<std::string>& paths, const std::string& outputDir,
                  CliRequest& request) const {
    if (!paths.empty() || !filesFrom.empty())
      throw UsageError("--watch takes no PATH and no --files-from");
    // request.pack and reportFormat are set by PackingOptions::Apply, which ParseCommandLine runs
    // before this.
    if (!shard.empty() || request.dryRun || request.pack)
      throw UsageError("--watch cannot go with --shard, --dry-run, --pdf or --zip");
    if (outputDir.empty()) throw UsageError("--watch needs --output-dir");
    if (!IsExistingFolder(watch)) throw UsageError("No such folder: " + watch);
    // The output folder may lie in the watched one (it is not watched), but
    // a watched folder inside the output folder would see the results.
    std::error_code ec;
    // Both made absolute and resolved as far as they exist, so ".." and links in either path do
    // not hide how they lie.
    const fs::path watched = fs::weakly_canonical(fs::absolute(watch), ec);
    const fs::path output = fs::weakly_canonical(fs::absolute(outputDir), ec);
    const std::string inside = watched.lexically_relative(output).generic_string();
    // The watched folder relative to the output: "." is the same folder, and a path not starting
    // with ".." lies inside. E.g. output /out with watched /out/in gives "in" and is refused;
    // watched /in gives "../in" and passes; an empty text, no relation at all, passes.
    if (inside == "." || (!inside.empty() && inside != ".." && inside.rfind("../", 0) != 0))
      throw UsageError("The watched folder must not be the output folder nor lie inside it");
    // Each arrival is a run of its own: a counter would start again at 0.
    if (ReplaceAllIgnoreCase(request.batch.job.FileNameMask, "%c", "") !=
        request.batch.job.FileNameMask)
      throw UsageError("--watch cannot number the results: leave %c out of the mask");
    if (!request.reportFile.empty() && request.reportFormat != ReportFormat::JsonLines)
      throw UsageError("--watch writes its report as it goes: add --report-format jsonl");
    request.watchFolder = watch;
    // Forced on for every watch, whatever --skip-existing said.
    request.batch.skipExisting = true;
    // Folders are kept beneath --base or the watched folder itself; ExpandPaths is told not to
    // keep them under --watch, as it has no paths to expand.
    if (keepStructure) request.structureRoot = base.empty() ? watch : base;
  }

  std::vector<std::string> ListedPaths() const {
    if (filesFrom.empty()) return {};
    // Read only when asked for, after every check in Apply has passed.
    return SplitPathList(ReadListFile(filesFrom), nulSeparated);
  }
};

// Leave to replace files: any file at a result's name, and a multi-frame
// original by its one-frame result.
struct OverwriteOption {
  bool overwrite = false;

  void Add(CLI::App& app) {
    app.add_flag("--" + std::string(kOverwriteFlag.cliName), overwrite,
                 "Replace existing files at the results' names, and animated or multi-page "
                 "originals by their one-frame results; without it a result next to its "
                 "picture never replaces a file this run did not make");
  }

  void Apply(CliRequest& request) const {
    // Relies on the Staging target that PackingOptions::Apply sets for --pdf and --zip.
    if (overwrite && request.batch.target == OutputTarget::Staging)
      throw UsageError("--overwrite cannot go with --pdf or --zip");
    // One flag sets both, so replacing files and replacing multi-frame originals go together.
    request.batch.overwrite = request.batch.replaceMultiFrameOriginals = overwrite;
  }
};

// Words joined into lines of at most `width` characters.
std::string Wrapped(const std::string& text, std::size_t width) {
  std::istringstream words(text);
  std::string wrapped, line, word;
  while (words >> word) {
    // A word longer than width still gets a line of its own, unbroken. E.g. width 10 with "aaa bbb
    // ccc": "aaa bbb" is 7 long, adding " ccc" would make 11, so ccc starts a new line.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      wrapped += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  // No newline follows the last line.
  return wrapped + line;
}

// What the help says the program takes: the extensions of every format.
std::string HelpOpening() {
  std::string extensions;
  // Extensions in the order KnownExtensions gives them, separated by single spaces.
  for (const std::string& extension : KnownExtensions())
    extensions += (extensions.empty() ? "" : " ") + extension;
  return "Brisklume: a fast batch image processor.\n" +
         Wrapped("Processes every picture (" + extensions +
                     ") named or found in the given folders and their subfolders, and saves "
                     "the results.",
                 76);
}

// An option given an empty value (an unset variable in a script) is
// refused: taken as absent, an empty output folder would mean "replace
// the originals".
void RefuseEmptyValues(const CLI::App& app) {
  for (const char* name : {"--output-dir", "--shard", "--report", "--zip", "--pdf", "--base",
                           "--files-from", "--watch"}) {
    // get_option_no_throw returns null for a name not defined in this app, which is skipped.
    const CLI::Option* option = app.get_option_no_throw(name);
    if (option == nullptr) continue;
    // results() holds each value given, so a repeated option is checked occurrence by occurrence.
    for (const std::string& value : option->results())
      if (value.empty())
        throw UsageError(std::string(name) + " was given an empty value (an unset variable?)");
  }
}

// A job file to start from (--job) and one to write instead of running
// (--save-job). The job is read before the other options are defined, since
// they start from its values; the command line's then win.
struct JobFileOptions {
  std::string jobFile;
  std::optional<JobDescription> job;

  // The file of --job FILE or --job=FILE, read; options end at "--".
  void Read(int argc, const char* const* argv) {
    // A hand scan before CLI11 runs, since the other options' defaults come from the job: the last
    // --job wins, one after "--" is a path, and a --job with no value is left to CLI11.
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (arg == "--") break;
      if (arg == "--job" && i + 1 < argc) jobFile = argv[i + 1];
      if (arg.rfind("--job=", 0) == 0) jobFile = arg.substr(6);
    }
    // ReadJobFile's failure is caught by ParseCommandLine and reported with exit code 2.
    if (!jobFile.empty()) job = ReadJobFile(jobFile);
  }

  void Add(CLI::App& app, CliRequest& request) {
    app.add_option("--job", jobFile,
                   "Start from the options of this job file; options given here win");
    app.add_option("--save-job", request.saveJobFile,
                   "Write the options given (with --job's) as a job file and run nothing");
  }

  // A saved job names its folders and files as absolute paths, so that it
  // means the same wherever it is run.
  static void Apply(const CLI::App& app, CliRequest& request) {
    if (request.saveJobFile.empty()) return;
    // These options only mean something to a run, so with --save-job they are refused.
    for (const char* option : {"PATH", "--files-from", "--watch", "--dry-run", "--report",
                               "--shard", "--skip-existing", "--keep-structure", "--overwrite"})
      if (app.count(option))
        throw UsageError(std::string("--save-job writes the job and runs nothing: ") +
                         (std::string_view(option) == "PATH" ? "give no PATH"
                                                             : "leave out " + std::string(option)));
    BatchOptions& batch = request.batch;
    for (std::string* path :
         {&batch.manualFolder, &batch.packageFile, &batch.job.WatermarkImageFile})
      if (!path->empty()) *path = fs::absolute(*path).lexically_normal().string();
    // The pack target follows the absolute package file.
    request.packTarget = batch.packageFile;
  }
};

}  // namespace

int SaveJob(const CliRequest& request) {
  try {
    // The batch and the pack format together make the job file, which --job can read back.
    WriteJobFile(request.saveJobFile, {request.batch, request.pack});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brisklume-cli: %s\n", e.what());
    // A write failure exits with 2, as a usage error does.
    return 2;
  }
  return 0;
}

std::vector<std::string> SplitPathList(const std::string& text, bool nulSeparated) {
  const char separator = nulSeparated ? '\0' : '\n';
  std::vector<std::string> paths;
  std::size_t start = 0;
  // line counts entries only for the message; an empty entry (two separators in a row, or a
  // trailing one) is skipped, e.g. "a\n\nb\n" gives a and b.
  for (int line = 1; start < text.size(); ++line) {
    std::size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    // A path ends at its first NUL for every call that takes it: the name
    // checked would not be the name used.
    if (!nulSeparated && text.find('\0', start) < end)
      throw std::invalid_argument("--files-from: line " + std::to_string(line) +
                                  " holds a NUL byte; use --null");
    if (end > start) paths.emplace_back(text, start, end - start);
    // After a final separator start passes the end and the loop stops.
    start = end + 1;
  }
  return paths;
}

std::string SubfolderBeneath(const std::string& picture, const std::string& root) {
  std::error_code ec;
  // Both made absolute and normalized, with errors left in ec, so relative and absolute spellings
  // compare alike.
  const fs::path folder = fs::absolute(fs::path(picture).parent_path(), ec).lexically_normal();
  const fs::path top = fs::absolute(root, ec).lexically_normal();
  const fs::path relative = folder.lexically_relative(top);
  const std::string text = relative.generic_string();
  // Refused when the folder lies outside the root: ".." or a "../" start, or no relation at all,
  // which leaves relative empty.
  if (relative.empty() || text == ".." || text.rfind("../", 0) == 0)
    throw std::invalid_argument(picture + " is not in the folder " + root);
  // A picture directly in the root gets no subfolder; otherwise it ends in "/", e.g. root /p and
  // picture /p/a/b.jpg give "a/".
  if (text == ".") return {};
  return text + "/";
}

int DefaultCliThreads() {
  // More workers than cores only add memory: each holds a whole picture.
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency returns 0 when unknown, which the clamp turns into 1; 8 cores give 4.
  return int(std::clamp(cores, 1u, 4u));
}

CliParse ParseCommandLine(int argc, const char* const* argv) {
  CLI::App app{HelpOpening(), "brisklume-cli"};
  app.set_version_flag("--version", std::string("brisklume-cli ") + BRISKLUME_VERSION);

  CliParse result;
  CliRequest request;
  JobFileOptions jobFile;
  try {
    // Read before the options exist, because their defaults come from the job; a job file that
    // cannot be read is reported like a usage error.
    jobFile.Read(argc, argv);
  } catch (const std::exception& e) {
    result.exitCode = 2;
    result.err = std::string("brisklume-cli: ") + e.what() + "\n";
    return result;
  }
  if (jobFile.job) request.batch = jobFile.job->batch;
  // A copy taken before parsing: the Add calls fill the option variables and the help defaults
  // from it.
  const TJobSettings defaults = request.batch.job;
  OutputOptions output;
  MetadataOptions metadata;
  JpegCodingOptions jpegCoding;
  TargetSizeOptions targetSize;
  HdrOptions hdr;
  ResizeOptions resize;
  FastShrinkOption fastShrink;
  EffectOptions effects;
  WatermarkOptions watermark;
  PackingOptions packing;
  LargeRunOptions large;
  JxlOptions jxl;
  OverwriteOption overwrite;
  // The order of the Add calls is the order of the options in the help.
  output.Add(app, defaults);
  metadata.Add(app, defaults);
  jpegCoding.Add(app, defaults);
  targetSize.Add(app, defaults);
  hdr.Add(app, defaults);
  resize.Add(app, defaults);
  fastShrink.Add(app, defaults);
  effects.Add(app, defaults);
  watermark.Add(app, defaults);
  output.AddLimit(app);
  jxl.Add(app, defaults);
  packing.Add(app, request);
  large.Add(app);
  overwrite.Add(app);
  jobFile.Add(app, request);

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
    // The Apply order matters: output stores the mask, packing sets the target and report format
    // that large and overwrite check, and JobFileOptions::Apply makes paths absolute after the
    // others have stored them.
    RefuseEmptyValues(app);
    output.Apply(request.batch);
    metadata.Apply(request.batch.job);
    jxl.Apply(request.batch.job);
    jpegCoding.Apply(request.batch.job);
    targetSize.Apply(request.batch.job);
    hdr.Apply(request.batch.job);
    resize.Apply(app, request.batch.job);
    fastShrink.Apply(request.batch.job);
    effects.Apply(app, request.batch);
    watermark.Apply(app, request.batch.job);
    packing.Apply(app, output.outputDir,
                  jobFile.job ? jobFile.job->pack : std::optional<PackFormat>(), request);
    large.Apply(app, output.paths, output.outputDir, request);
    overwrite.Apply(request);
    JobFileOptions::Apply(app, request);
    std::vector<std::string> paths = output.paths;
    // Listed paths follow the named ones; ExpandPaths sorts them all together.
    for (std::string& listed : large.ListedPaths()) paths.push_back(std::move(listed));
    PictureList list =
        ExpandPaths(paths, {large.keepStructure && !app.count("--watch"), large.base},
                    output.outputDir, request.unreadableFolders, request.leftOutFolders);
    request.batch.images = std::move(list.images);
    request.batch.outputSubfolders = std::move(list.subfolders);
    // A forgotten file name makes the first picture the target: refuse
    // before anything is read. The run checks the package and the rest.
    if (!request.reportFile.empty())
      ValidateSideFile(request.reportFile, request.batch.images, "report");
  } catch (const std::exception& e) {
    result.exitCode = 2;
    result.err = std::string("brisklume-cli: ") + e.what() + "\n";
    return result;
  }
  // A request is set only when every check passed; exitCode keeps its default.
  result.request = std::move(request);
  return result;
}

}  // namespace brisklume
