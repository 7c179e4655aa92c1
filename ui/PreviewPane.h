// The preview beside the image list: the current picture as viewers show
// it; with "Result", the picture as the options will make it (a draft
// first for a large picture, marked so until the exact result comes); with
// "Side by side", the picture and its result next to each other at the
// same zoom, each with its size and file size under it. Every picture is
// read and made on the preview's own thread; the window only shows them.
// The size label over the picture tells what is shown, or why there is
// nothing to show.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "core/BatchRun.h"
#include "ui/ResultPreview.h"

class QLabel;
class QTimer;
class QToolButton;

namespace brisklume::ui {

class TPictureView;

class PreviewPane : public QObject {
  Q_OBJECT

 public:
  // `options` gives the batch the pages describe, for one picture.
  PreviewPane(TPictureView& view, QLabel& info, QToolButton& result, QToolButton& sideBySide,
              std::function<BatchOptions()> options, QObject* parent = nullptr);
  ~PreviewPane() override;

  // The picture shown; empty: none (the size label keeps its text).
  void setPicture(const QString& path);
  // Nothing shown, the size label empty too: after a run.
  void Clear();
  QString picture() const { return picture_; }
  // The options changed: the result is made again, once they settle.
  void OptionsChanged();
  // The view changed size: the pictures are made again at the new size.
  void ViewResized();
  bool showsResult() const;
  bool sideBySide() const;
  // The toggles' texts, after each language load.
  void ShowMessageTexts();

  ResultPreview& worker() { return worker_; }

 private:
  void Request(bool withOriginal);
  void Take(const ResultPicture& answer);
  void Show();
  void ShowInfo(const QString& text);  // hidden when empty
  void Blank();
  QSize FitArea() const;

  TPictureView& view_;
  QLabel& info_;
  QToolButton& result_;
  QToolButton& sideBySide_;
  std::function<BatchOptions()> options_;
  ResultPreview worker_;
  QTimer* settle_;  // gathers a burst of option changes into one request
  QTimer* blank_;   // clears a picture left shown while the next is slow to come
  QString picture_;
  std::optional<ResultPicture> original_;
  bool originalOutdated_ = false;  // made for another size of the view
  std::optional<ResultPicture> made_;
};

}  // namespace brisklume::ui
