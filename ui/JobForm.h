// The option pages and the job they describe: the panels that the check
// boxes and radio buttons show or enable, the page tiles, the output target
// and name fields, the watermark font and picture, the frameworks preview,
// the filter presets, and FillBatchOptions, which reads it all into a batch.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "core/BatchRun.h"
#include "core/JobFile.h"
#include "core/JobOptions.h"
#include "core/RunPacking.h"
#include "ui/OptionMemory.h"

class QWidget;

namespace Ui {
class TForm1;
}

namespace brisklume::ui {

class TDialogs;
class TFontColorDialog;

// The watermark picture dialog: remembers the file chosen last, which is
// what the run takes.
struct TPictureOpenDialog {
  QString FileName;
};

class JobForm : public QObject {
  Q_OBJECT

 public:
  // Works on the option pages of `ui`, which `window` shows; the font
  // dialog is the window's child, where language files find it.
  JobForm(::Ui::TForm1& ui, TDialogs& dialogs, QWidget* window);

  // A batch of `images` on `threads` workers as the controls describe it;
  // validation is the run's.
  BatchOptions FillBatchOptions(const QStringList& images, int threads) const;

  // The format a run that packs writes, and the file it writes.
  PackFormat packFormat() const;
  QString packagePath() const;

  // The job the pages describe, as a job file holds it.
  JobDescription job() const;
  // Shows a job on the pages: every option where a job starts, then the
  // job's. The inverse of job(): what job() reads from a control, this sets.
  void ShowJob(const JobDescription& job);

  // Every option of the pages, the watermark font and picture included, by
  // name; what the window remembers between starts.
  OptionValues options() const;
  // Sets the options `values` names; a value missing or out of range
  // leaves its control as it is.
  void setOptions(const OptionValues& values);
  // Every option back to where the window starts ("Reset options").
  void ResetOptions();

  TFontColorDialog& watermarkFontDialog() const { return *fdWatermarkFont; }
  TPictureOpenDialog opdWatermarkImageOpen;

 signals:
  // Any option of the pages changed, by the user or the program.
  void optionsChanged();

 public slots:
  void TileClick();
  void cbResizeClick();
  void cbInsertWatermarkClick();
  void cbAntialiasingClick();
  void cbEffectSepiaClick();
  void cbPhotoOptimizationClick();
  void cbInsertFrameworkClick();
  void cbRotateClick();
  void cbEffectFilterClick();
  void rbToSourceDirectoriesClick();
  void rbToManualDirectoryClick();
  void rbPackClick();
  void feTargetArchiveBeforeDialog();
  void feTargetArchiveExit();
  void rbOriginalNameClick();
  void rbManualNameClick();
  void rbWatermarkTextClick();
  void rbWatermarkImageClick();
  void btnSelectWatermarkFontClick();
  void btnLoadWatermarkImageClick();
  void btnSelectFrameworkClick();
  void btnEffectFilterSavePresetClick();
  void btnEffectFilterLoadPresetClick();

 private:
  void SetUpControls();
  void SetUpOptionRanges();
  // The parts of FillBatchOptions, page by page.
  void FillOutputTarget(BatchOptions& options) const;
  void FillSizeAndFormat(TJobSettings& job) const;
  void FillEffects(BatchOptions& options) const;
  void FillWatermark(TJobSettings& job) const;
  void ConnectHandlers();
  void ConnectOptionsChanged();
  QString archiveExtension() const;  // ".zip", ".pdf", or empty when not packing
  // Takes `file` as the watermark picture and shows it (empty: none).
  void SetWatermarkPicture(const QString& file);

  // A pointer named as the window's own, so that the controls read the same
  // here as in the Designer file.
  ::Ui::TForm1* const ui;
  TDialogs& dialogs_;
  QWidget* const window_;
  TFontColorDialog* fdWatermarkFont = nullptr;
  OptionValues defaults_;  // the options as the window starts with them
};

// The path with its extension replaced by `extension` (".zip"), or with it
// appended when the name has none; an empty path becomes the extension.
QString WithExtension(const QString& path, const QString& extension);

// The target file size field: a whole number of bytes, or of kilobytes or
// megabytes with a K or M after it (1K = 1024 bytes), as the command line
// takes it. The text it stands for, within the allowed range: a size below
// or above it becomes the nearest allowed one, anything else the field's
// start value.
QString NormalizedTargetSize(const QString& text);
// The bytes of a normalized size.
std::uint64_t TargetSizeBytes(const QString& text);
// The shortest text for a number of bytes.
QString TargetSizeText(std::uint64_t bytes);

}  // namespace brisklume::ui
