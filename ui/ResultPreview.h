// The preview's pictures, made on a worker thread of its own: the current
// picture as viewers show it, and the picture as the current options will
// make it, by the run's own pipeline. The newest request wins: one still
// waiting is replaced, one in the making is finished but its answer is
// dropped. The decoded picture is kept from one request to the next, so
// that changing an option costs only the options' work; and when every
// option in use gives the same picture only smaller, that work is done on a
// copy scaled to the preview's size. When an option needs the full
// picture, a draft made on that scaled copy (its watermark scaled with it)
// answers first and the full picture's result follows, so the preview never
// waits seconds for a first look. Every picture answered fits the area
// asked for; the sizes told are the full ones.
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/BatchRun.h"
#include "platform/Picture.h"

namespace brisklume::ui {

// What a request made of one picture.
struct ResultPicture {
  QString source;
  QImage image;   // scaled to fit the area asked for; null when skipped
  int width = 0;  // the full size, of the result or of the picture itself
  int height = 0;
  std::uint64_t bytes = 0;  // the saved file's size (estimated when scaled), or the picture's
  QString skipReason;       // why a run would skip the picture, or refuse the options
  bool draft = false;       // made on the scaled copy; the full picture's result follows
  bool original = false;    // the picture itself, as viewers show it: no option applied
  double milliseconds = 0;  // from the request to the answer
  int quality = 0;          // under a target file size: the quality it picks
};

class ResultPreview : public QObject {
  Q_OBJECT
 public:
  explicit ResultPreview(QObject* parent = nullptr);
  ~ResultPreview() override;  // finishes the picture in the making

  // Makes `source` as `options` describe (their first picture is ignored);
  // `fit` is the area the picture is shown in, in pixels.
  void Request(const QString& source, BatchOptions options, QSize fit);
  // The picture itself first, then, with `options`, its result.
  void RequestWithOriginal(const QString& source, std::optional<BatchOptions> options, QSize fit);
  // Drops the request waiting and the answer of the one in the making.
  void Cancel();

 signals:
  // On this object's thread, for the newest request only.
  void ready(const brisklume::ui::ResultPicture& result);

 private:
  struct Job {
    std::uint64_t number = 0;
    QString source;
    std::optional<BatchOptions> options;  // none: the picture itself only
    bool original = false;                // the picture itself first
    QSize fit;
    std::chrono::steady_clock::time_point asked;
  };
  void Work();
  void Answer(const Job& job, ResultPicture result);
  bool Superseded(const Job& job);
  // `firstLook`: when the options need the full picture, a draft on the
  // scaled copy instead.
  ResultPicture Make(const Job& job, bool firstLook);
  ResultPicture MakeOriginal(const Job& job);
  void Enqueue(Job job);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Job> waiting_;
  std::atomic<std::uint64_t> newest_{0};  // the number of the newest request
  bool quit_ = false;

  // The worker's own: the last picture decoded, and its copy scaled to fit.
  QString decodedSource_;
  std::uint64_t decodedLimit_ = 0;
  std::shared_ptr<const TPicture> decoded_;
  QSize scaledFit_;
  std::shared_ptr<const TPicture> scaled_;

  std::thread worker_;  // last: started once the rest is in place
};

// The size label of the result preview: "800x600, about 120 KB".
QString ResultInfoText(const ResultPicture& result);

}  // namespace brisklume::ui
