// Result-preview latency: for one picture, how long the window's result
// preview takes from an option change to its first updated picture and to
// the full picture's result, for a few everyday option sets. The picture is
// decoded once before timing, as it is when the user has it selected.
//
//   brisklume_preview_probe PICTURE [CHANGES]
#include <QCoreApplication>
#include <QEventLoop>
#include <QSize>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ui/ResultPreview.h"

namespace {

using brisklume::BatchOptions;
using brisklume::ui::ResultPicture;
using brisklume::ui::ResultPreview;
using Clock = std::chrono::steady_clock;

// What a preview in the window of its default size fits pictures into.
constexpr QSize kFit(372, 182);

struct Latency {
  double first = 0;  // to the first picture shown
  double exact = 0;  // to the full picture's result
};

// One option change: the preview asked again, timed to its answers.
Latency TimeRequest(ResultPreview& preview, const QString& picture, const BatchOptions& options) {
  Latency latency;
  const Clock::time_point asked = Clock::now();
  QEventLoop loop;
  const auto connection =
      QObject::connect(&preview, &ResultPreview::ready, [&](const ResultPicture& result) {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
        if (latency.first == 0) latency.first = ms;
        if (!result.draft) {
          latency.exact = ms;
          loop.quit();
        }
      });
  preview.Request(picture, options, kFit);
  loop.exec();
  QObject::disconnect(connection);
  return latency;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: brisklume_preview_probe PICTURE [CHANGES]\n");
    return 2;
  }
  const QString picture = QString::fromLocal8Bit(argv[1]);
  const int changes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

  const std::vector<std::pair<const char*, std::function<void(BatchOptions&)>>> optionSets = {
      {"grayscale", [](BatchOptions& o) { o.job.Grayscale = true; }},
      {"resize 50 %",
       [](BatchOptions& o) {
         o.job.resizetype = brisklume::TResizeMode::Percent;
         o.job.Percent = 50;
       }},
      {"photo optimization", [](BatchOptions& o) { o.job.PhotoOptimization = true; }},
      {"anti-aliasing", [](BatchOptions& o) { o.job.Antialiasing = true; }},
  };

  ResultPreview preview;
  BatchOptions plain;
  TimeRequest(preview, picture, plain);  // decodes the picture once
  std::printf("%-20s %12s %12s\n", "options", "first ms", "exact ms");
  for (const auto& [name, apply] : optionSets) {
    std::vector<double> first, exact;
    for (int change = 0; change < changes; ++change) {
      BatchOptions options;
      apply(options);
      // Each change differs from the one before, as a user's does.
      options.job.JpegQuality = 50 + change % 2;
      const Latency latency = TimeRequest(preview, picture, options);
      first.push_back(latency.first);
      exact.push_back(latency.exact);
    }
    std::printf("%-20s %12.1f %12.1f\n", name, Median(first), Median(exact));
  }
  return 0;
}
