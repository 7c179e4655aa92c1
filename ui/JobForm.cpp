/*
 * Binds the option pages of the main window to a batch job. It sets up the controls with the
 * core's ranges and start values, shows and hides panels with their check boxes, fills
 * BatchOptions from the controls for a run, and puts a JobDescription back into the controls. The
 * page controls, together with the watermark font, its colour and the watermark picture file, make
 * up OptionValues. options() reads them and setOptions writes them; the constructor stores the
 * first ones as the defaults that ResetOptions brings back. optionsChanged is emitted on a change
 * of any page control and after font, picture or job loads. The target size helpers read and write
 * sizes such as "500K" or "2M".
 */
#include "ui/JobForm.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>
#include <QValidator>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "platform/Picture.h"
#include "ui/AppPaths.h"
#include "ui/Controls.h"
#include "ui/Dialogs.h"
#include "ui/PictureFileList.h"
#include "ui/QtBitmap.h"
#include "ui/uFilterPresets.h"
#include "ui/uFontColorDialog.h"
#include "ui/uFreeLocalizer.h"
#include "ui_MainWindow.h"

namespace brisklume::ui {

namespace {

// The longest text the target folder and archive path fields accept.
constexpr int kMaxPathLength = 255;
// The watermark text is cut to this many characters while it is typed or pasted.
constexpr int kMaxWatermarkText = 255;

void ShowPanel(QWidget* panel, bool visible) {
  // Panels keep their room while hidden, so the page does not jump.
  QSizePolicy policy = panel->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  panel->setSizePolicy(policy);
  // Hiding a panel keeps its room, and its controls keep their values.
  panel->setVisible(visible);
}

// Lets the target size field hold only a size, or the beginning of one;
// what is left when the field loses the focus is made whole.
class TargetSizeValidator : public QValidator {
 public:
  using QValidator::QValidator;
  // Empty input, digits only or a unit only all match, as stages of typing. Text that
  // NormalizedTargetSize leaves unchanged is Acceptable and anything else is Intermediate. " 5 k"
  // is Intermediate, because normalizing always drops the spaces and upper-cases the unit.
  State validate(QString& input, int&) const override {
    static const QRegularExpression partial(
        QRegularExpression::anchoredPattern(QStringLiteral("\\s*\\d{0,13}\\s*[KkMm]?\\s*")));
    if (!partial.match(input).hasMatch()) return Invalid;
    return NormalizedTargetSize(input) == input ? Acceptable : Intermediate;
  }
  // Qt calls this for Intermediate text when editing ends, so the field always ends up in
  // normalized form.
  void fixup(QString& input) const override { input = NormalizedTargetSize(input); }
};

constexpr std::uint64_t kKilobyte = 1024;
constexpr std::uint64_t kMegabyte = 1024 * 1024;
// What text that is no size at all becomes, such as "" or "K".
const QString kStartTargetSize = QStringLiteral("500K");

}  // namespace

QString NormalizedTargetSize(const QString& text) {
  static const QRegularExpression size(
      QRegularExpression::anchoredPattern(QStringLiteral("\\s*(\\d{1,13})\\s*([KkMm]?)\\s*")));
  const QRegularExpressionMatch match = size.match(text);
  // At least one digit is needed, so a unit alone also falls back to 500K.
  if (!match.hasMatch()) return kStartTargetSize;
  const QString unit = match.captured(2).toUpper();
  // The unit is upper-cased, so "k" and "K" both scale by 1024 and no unit means bytes.
  const std::uint64_t scale = unit == QLatin1String("M")   ? kMegabyte
                              : unit == QLatin1String("K") ? kKilobyte
                                                           : 1;
  // 13 digits of megabytes stay far below 2^64.
  const std::uint64_t bytes = match.captured(1).toULongLong() * scale;
  // A size outside the range becomes the nearest limit, written by TargetSizeText in its largest
  // whole unit.
  if (bytes < kTargetSizeRange.min) return TargetSizeText(kTargetSizeRange.min);
  if (bytes > kTargetSizeRange.max) return TargetSizeText(kTargetSizeRange.max);
  // Within the range, leading zeros go and the unit is upper-cased: "0500 k" gives "500K" when
  // 512000 bytes lie in the range.
  return QString::number(match.captured(1).toULongLong()) + unit;
}

std::uint64_t TargetSizeBytes(const QString& text) {
  // After normalizing, a unit can only be the last character, and the rest is digits.
  const QString normal = NormalizedTargetSize(text);
  if (normal.endsWith(QLatin1Char('M'))) return normal.chopped(1).toULongLong() * kMegabyte;
  if (normal.endsWith(QLatin1Char('K'))) return normal.chopped(1).toULongLong() * kKilobyte;
  return normal.toULongLong();
}

QString TargetSizeText(std::uint64_t bytes) {
  // 1048576 gives "1M", 1536000 gives "1500K", 1000 gives "1000" and 0 gives "0". Zero is tested
  // first because 0 % n is 0.
  if (bytes != 0 && bytes % kMegabyte == 0) return QString::number(bytes / kMegabyte) + 'M';
  if (bytes != 0 && bytes % kKilobyte == 0) return QString::number(bytes / kKilobyte) + 'K';
  return QString::number(bytes);
}

QString WithExtension(const QString& path, const QString& extension) {
  // Only a dot in the last path part counts: "a.b/c" gives "a.b/c.zip", and "a/c.txt" gives
  // "a/c.zip".
  const int nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
  const int dot = path.lastIndexOf(QLatin1Char('.'));
  if (dot >= nameStart) return path.left(dot) + extension;
  return path + extension;
}

JobForm::JobForm(::Ui::TForm1& form, TDialogs& dialogs, QWidget* window)
    : ui(&form), dialogs_(dialogs), window_(window) {
  SetUpControls();
  ConnectHandlers();
  ConnectOptionsChanged();
  // Taken after setup, so ResetOptions returns to the core's start values and to the form's first
  // panel states.
  defaults_ = options();
}

namespace {

// The names of what the pages hold beside their controls.
const QString kWatermarkFont = QStringLiteral("fdWatermarkFont");
const QString kWatermarkFontColor = QStringLiteral("fdWatermarkFontColor");
const QString kWatermarkPicture = QStringLiteral("opdWatermarkImageOpen");

}  // namespace

OptionValues JobForm::options() const {
  // The page controls' values, keyed as ReadOptionControls keys them, plus the three values held
  // outside the controls.
  OptionValues values = ReadOptionControls(*ui->pcMainMenu);
  values.insert(kWatermarkFont, fdWatermarkFont->selectedFont().toString());
  // Stored as "#rrggbb"; setOptions accepts only this form.
  values.insert(kWatermarkFontColor, fdWatermarkFont->color().name(QColor::HexRgb));
  values.insert(kWatermarkPicture, opdWatermarkImageOpen.FileName);
  return values;
}

void JobForm::setOptions(const OptionValues& values) {
  ApplyOptionControls(*ui->pcMainMenu, values);
  // A font string that does not parse leaves the current font.
  if (QFont font;
      values.contains(kWatermarkFont) && font.fromString(values.value(kWatermarkFont).toString()))
    fdWatermarkFont->setSelectedFont(font);
  // A missing value, a value without '#' or an invalid colour leaves the current colour.
  if (const QString color = values.value(kWatermarkFontColor).toString();
      color.startsWith(QLatin1Char('#')) && QColor::isValidColorName(color))
    fdWatermarkFont->setColor(QColor::fromString(color));
  // A missing key leaves the picture as it is. An empty name clears the preview without emitting
  // optionsChanged.
  if (values.contains(kWatermarkPicture))
    SetWatermarkPicture(values.value(kWatermarkPicture).toString());
}

// Goes through setOptions, so the check box and radio button handlers run again and the panels
// follow the restored values.
void JobForm::ResetOptions() { setOptions(defaults_); }

void JobForm::SetUpControls() {
  // The framework page is neither reachable by tab nor by tile; the window opens on the main page.
  ui->pcMainMenu->setTabVisible(ui->pcMainMenu->indexOf(ui->tsFrameworks), false);
  ui->pcMainMenu->setCurrentWidget(ui->tsMaintab);
  ui->btnTileFramework->hide();

  ui->deTargetDir->setMaxLength(kMaxPathLength);
  ui->deTargetDir->setDialogTitle(ui->rbToManualDirectory->text());
  ui->feTargetArchive->setMaxLength(kMaxPathLength);
  // The caption|pattern form that feTargetArchiveBeforeDialog later builds for the chosen archive
  // kind.
  ui->feTargetArchive->setFilter(QStringLiteral("zip|*.zip"));
  ui->sgFilterMatrix->setCellSize(24);
  // The target formats after "Same as original", by their results'
  // extension, from the format table; the language files caption the first
  // ones and leave those added later as they are.
  ui->cbTargetExt->setProperty(kItemsBeyondTranslationStay, true);
  // Starts after the items the form already has, so only formats beyond them are added, captioned
  // with their command-line names.
  for (std::size_t i = std::size_t(ui->cbTargetExt->count()); i < OutputFormatChoices().size(); ++i)
    ui->cbTargetExt->addItem(
        QString::fromLatin1(OutputFormatChoices()[i].cliName.data(),
                            qsizetype(OutputFormatChoices()[i].cliName.size())));
  SetUpOptionRanges();
  // The edit is the validator's parent and owns it.
  ui->edtTargetSize->setValidator(new TargetSizeValidator(ui->edtTargetSize));
  // Every track bar shows its value beside it.
  for (TTrackBar* bar : ui->pcMainMenu->findChildren<TTrackBar*>()) bar->attachValueLabel();

  // Every optional panel starts hidden; the toggled handlers connected in ConnectHandlers show
  // each one with its check box.
  for (QWidget* panel :
       {static_cast<QWidget*>(ui->pnlResize), ui->pnlWatermark,
        static_cast<QWidget*>(ui->tbEffectAALevel), static_cast<QWidget*>(ui->tbEffectSepiaDepth),
        ui->pnlRotationOptions, ui->pnlEffectFilter, ui->pnlPhotoOptimization, ui->pnlFramework})
    ShowPanel(panel, false);

  // Created here, so options() and setOptions can be used only after SetUpControls has run, as the
  // constructor ensures.
  fdWatermarkFont = new TFontColorDialog(window_);
}

// Each option's range and start from the core's tables, so that the window
// offers what the core accepts. Controls of options that start switched off
// (sepia) keep the position the form gives them.
namespace {

template <typename Control, typename Number>
void SetRange(Control* control, const NumberRange<Number>& range) {
  control->setRange(range.min, range.max);
  // Only floating-point ranges carry a step; integer controls keep their own.
  if constexpr (std::is_floating_point_v<Number>) control->setSingleStep(range.step);
}

}  // namespace

void JobForm::SetUpOptionRanges() {
  // One default job gives every start value below, so a change to the core's defaults shows up in
  // the window.
  const TJobSettings start = DefaultJobSettings();
  SetRange(ui->tbJpegQuality, kJpegQualityRange);
  SetRange(ui->seManualWidth, kManualWidthRange);
  SetRange(ui->seManualHeight, kManualHeightRange);
  SetRange(ui->sePercent, kPercentRange);
  SetRange(ui->tbEffectAALevel, kAALevelRange);
  SetRange(ui->tbEffectSepiaDepth, kSepiaDepthRange);
  SetRange(ui->tbEffectPhotoOptimizationLightnesLevel, kLightnessLevelRange);
  SetRange(ui->tbEffectPhotoOptimizationColorLevel, kColorLevelRange);
  SetRange(ui->seRotationAngle, kRotateAngleRange);
  SetRange(ui->tbWatermarkTransparency, kWatermarkAlphaRange);

  ui->tbJpegQuality->setValue(start.JpegQuality);
  ui->seManualWidth->setValue(start.NewWidth);
  ui->seManualHeight->setValue(start.NewHeight);
  ui->sePercent->setValue(start.Percent);
  ui->tbEffectAALevel->setValue(start.AALevel);
  ui->tbEffectPhotoOptimizationLightnesLevel->setValue(start.POLightnesLevel);
  ui->tbEffectPhotoOptimizationColorLevel->setValue(start.POColorLevel);
  ui->seRotationAngle->setValue(start.RotateAngle);
  ui->tbWatermarkTransparency->setValue(start.WatermarkAlpha);
  // Choices by position: the enums' values are the positions.
  ui->rMethod->setItemIndex(int(start.ResizeMethod));
  ui->rgAspectRation->setItemIndex(int(start.keepRation));
  ui->cbTargetExt->setCurrentIndex(int(start.TargetExt));
  ui->cbShrinkOnly->setChecked(start.ShrinkOnly);
  ui->cbAutoOrient->setChecked(start.AutoOrient);
  ui->cbOpaque->setChecked(start.Opaque);
  ui->cbMetadata->setCurrentIndex(int(start.Metadata));
  ui->cbKeepDates->setChecked(start.KeepDates);
  // The preset is chosen by its text, not by its position.
  ui->cbPreset->setCurrentText(QString::fromStdString(start.preset));
  ui->dgWatermarkPos->setPosition(int(start.WatermarkPos));
  // The packed colour is split into its channels; no alpha is set.
  ui->cbRotateBackColor->setSelectedColor(QColor(
      RedOf(start.RotateBackColor), GreenOf(start.RotateBackColor), BlueOf(start.RotateBackColor)));
  ui->edtNameMask->setEditText(QString::fromStdString(start.FileNameMask));
}

void JobForm::ConnectHandlers() {
  // Each tile turns to the page named by its "pageIndex" property (see TileClick).
  for (QToolButton* tile : {ui->btnTileResize, ui->btnTileSaveOptions, ui->btnTileWatermark,
                            ui->btnTileEffects, ui->btnTileFramework})
    connect(tile, &QToolButton::clicked, this, &JobForm::TileClick);

  // Programmatic changes (the command line, tests) run the handlers too.
  connect(ui->cbResize, &QCheckBox::toggled, this, &JobForm::cbResizeClick);
  connect(ui->cbInsertWatermark, &QCheckBox::toggled, this, &JobForm::cbInsertWatermarkClick);
  connect(ui->cbAntialiasing, &QCheckBox::toggled, this, &JobForm::cbAntialiasingClick);
  connect(ui->cbEffectSepia, &QCheckBox::toggled, this, &JobForm::cbEffectSepiaClick);
  connect(ui->cbPhotoOptimization, &QCheckBox::toggled, this, &JobForm::cbPhotoOptimizationClick);
  connect(ui->cbInsertFramework, &QCheckBox::toggled, this, &JobForm::cbInsertFrameworkClick);
  connect(ui->cbRotate, &QCheckBox::toggled, this, &JobForm::cbRotateClick);
  connect(ui->cbEffectFilter, &QCheckBox::toggled, this, &JobForm::cbEffectFilterClick);

  // Radio buttons act when they become checked.
  const auto whenChecked = [this](QRadioButton* button, void (JobForm::*handler)()) {
    connect(button, &QRadioButton::toggled, this, [this, handler](bool on) {
      if (on) (this->*handler)();
    });
  };
  whenChecked(ui->rbToSourceDirectories, &JobForm::rbToSourceDirectoriesClick);
  whenChecked(ui->rbToManualDirectory, &JobForm::rbToManualDirectoryClick);
  // Zip and PDF share one handler; archiveExtension tells them apart.
  whenChecked(ui->rbToZipFile, &JobForm::rbPackClick);
  whenChecked(ui->rbPackToPDF, &JobForm::rbPackClick);
  whenChecked(ui->rbOriginalName, &JobForm::rbOriginalNameClick);
  whenChecked(ui->rbManualName, &JobForm::rbManualNameClick);
  whenChecked(ui->rbWatermarkText, &JobForm::rbWatermarkTextClick);
  whenChecked(ui->rbWatermarkImage, &JobForm::rbWatermarkImageClick);

  // Follows the check box only when it toggles; the starting enabled state is the form's.
  connect(ui->cbTargetSize, &QCheckBox::toggled, ui->edtTargetSize, &QWidget::setEnabled);
  // Before the file dialog opens, its filter is set to the archive kind that is checked.
  connect(ui->feTargetArchive, &TPathEdit::beforeDialog, this,
          &JobForm::feTargetArchiveBeforeDialog);
  // On leaving the field, the file gets the archive kind's extension.
  connect(ui->feTargetArchive, &TPathEdit::editingLeft, this, &JobForm::feTargetArchiveExit);

  connect(ui->btnSelectWatermarkFont, &QPushButton::clicked, this,
          &JobForm::btnSelectWatermarkFontClick);
  connect(ui->btnLoadWatermarkImage, &QPushButton::clicked, this,
          &JobForm::btnLoadWatermarkImageClick);
  connect(ui->btnSelectFramework, &QPushButton::clicked, this, &JobForm::btnSelectFrameworkClick);
  connect(ui->btnEffectFilterSavePreset, &QPushButton::clicked, this,
          &JobForm::btnEffectFilterSavePresetClick);
  connect(ui->btnEffectFilterLoadPreset, &QPushButton::clicked, this,
          &JobForm::btnEffectFilterLoadPresetClick);
  // setPlainText fires textChanged again, but then the text fits and the lambda returns at once.
  connect(ui->mWatermarkText, &QPlainTextEdit::textChanged, this, [this] {
    QPlainTextEdit* memo = ui->mWatermarkText;
    const QString text = memo->toPlainText();
    if (text.size() <= kMaxWatermarkText) return;
    memo->setPlainText(text.left(kMaxWatermarkText));
    // Replacing the text moves the cursor to the start, so it is put back at the end.
    memo->moveCursor(QTextCursor::End);
  });
}

void JobForm::ConnectOptionsChanged() {
  // One lambda, shared by every connection below.
  const auto changed = [this] { emit optionsChanged(); };
  // findChildren searches all descendants, so controls inside panels and group boxes are reached
  // too.
  for (QWidget* widget : ui->pcMainMenu->findChildren<QWidget*>()) {
    // The first kind that matches wins, so each widget gets at most one branch. Plain push buttons
    // change no option and are skipped.
    if (auto* box = qobject_cast<QAbstractButton*>(widget); box && box->isCheckable())
      connect(box, &QAbstractButton::toggled, this, changed);
    else if (auto* spin = qobject_cast<QSpinBox*>(widget))
      connect(spin, &QSpinBox::valueChanged, this, changed);
    else if (auto* doubleSpin = qobject_cast<QDoubleSpinBox*>(widget))
      connect(doubleSpin, &QDoubleSpinBox::valueChanged, this, changed);
    else if (auto* slider = qobject_cast<QSlider*>(widget))
      connect(slider, &QSlider::valueChanged, this, changed);
    else if (auto* colors = qobject_cast<TColorBox*>(widget))
      connect(colors, &TColorBox::colorChanged, this, changed);
    else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      // Both signals are connected, so typing in an editable combo such as the name mask also
      // counts as a change.
      connect(combo, &QComboBox::currentIndexChanged, this, changed);
      connect(combo, &QComboBox::editTextChanged, this, changed);
    } else if (auto* grid = qobject_cast<TPositionGrid*>(widget))
      connect(grid, &TPositionGrid::positionChanged, this, changed);
    else if (auto* matrix = qobject_cast<TMatrixGrid*>(widget))
      connect(matrix, &TMatrixGrid::cellEdited, this, changed);
    else if (auto* memo = qobject_cast<QPlainTextEdit*>(widget))
      connect(memo, &QPlainTextEdit::textChanged, this, changed);
  }
}

void JobForm::TileClick() {
  // Called directly, without a sender, it does nothing. A tile without the property gives 0, the
  // first page.
  if (const QObject* tile = sender())
    ui->pcMainMenu->setCurrentIndex(tile->property("pageIndex").toInt());
}

void JobForm::cbResizeClick() { ShowPanel(ui->pnlResize, ui->cbResize->isChecked()); }
void JobForm::cbInsertWatermarkClick() {
  ShowPanel(ui->pnlWatermark, ui->cbInsertWatermark->isChecked());
}
void JobForm::cbAntialiasingClick() {
  ShowPanel(ui->tbEffectAALevel, ui->cbAntialiasing->isChecked());
}
void JobForm::cbEffectSepiaClick() {
  ShowPanel(ui->tbEffectSepiaDepth, ui->cbEffectSepia->isChecked());
}
void JobForm::cbInsertFrameworkClick() {
  ShowPanel(ui->pnlFramework, ui->cbInsertFramework->isChecked());
}

void JobForm::cbPhotoOptimizationClick() {
  ShowPanel(ui->pnlPhotoOptimization, ui->cbPhotoOptimization->isChecked());
}

void JobForm::cbRotateClick() {
  const bool on = ui->cbRotate->isChecked();
  ShowPanel(ui->pnlRotationOptions, on);
  // Focus is given only to a spin box that can take it. A toggle made from code while the page is
  // hidden moves no focus.
  if (on && ui->seRotationAngle->isVisible() && ui->seRotationAngle->isEnabled())
    ui->seRotationAngle->setFocus();
}

void JobForm::cbEffectFilterClick() {
  ShowPanel(ui->pnlEffectFilter, ui->cbEffectFilter->isChecked());
  // A freshly switched-on filter must be filled in or loaded before it runs.
  ui->sgFilterMatrix->clearCells();
}

// Results go beside each source picture, so both path fields are emptied and locked.
void JobForm::rbToSourceDirectoriesClick() {
  for (TPathEdit* edit :
       {static_cast<TPathEdit*>(ui->deTargetDir), static_cast<TPathEdit*>(ui->feTargetArchive)}) {
    edit->setText(QString());
    edit->setEnabled(false);
  }
}

void JobForm::rbToManualDirectoryClick() {
  ui->deTargetDir->setEnabled(true);
  ui->feTargetArchive->setText(QString());
  ui->feTargetArchive->setEnabled(false);
}

void JobForm::rbPackClick() {
  ui->deTargetDir->setText(QString());
  ui->deTargetDir->setEnabled(false);
  ui->feTargetArchive->setText(QString());
  ui->feTargetArchive->setEnabled(true);
  // The path was just emptied, so only the filter needs to follow the archive kind.
  feTargetArchiveBeforeDialog();
}

QString JobForm::archiveExtension() const {
  if (ui->rbToZipFile->isChecked()) return QStringLiteral(".zip");
  if (ui->rbPackToPDF->isChecked()) return QStringLiteral(".pdf");
  // Empty when neither pack button is checked; the two handlers below then do nothing.
  return {};
}

void JobForm::feTargetArchiveBeforeDialog() {
  const QString extension = archiveExtension();
  if (!extension.isEmpty())
    ui->feTargetArchive->setFilter(extension.mid(1) + QStringLiteral("|*") + extension);
}

void JobForm::feTargetArchiveExit() {
  const QString extension = archiveExtension();
  if (extension.isEmpty()) return;
  const QString path = ui->feTargetArchive->text();
  const int nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
  const int dot = path.lastIndexOf(QLatin1Char('.'));
  // Compared in lower case, so "A.ZIP" is kept. With PDF chosen, "a.zip" becomes "a.pdf" and "a"
  // becomes "a.pdf".
  const QString current = dot >= nameStart ? path.mid(dot).toLower() : QString();
  if (current != extension) ui->feTargetArchive->setText(WithExtension(path, extension));
}

void JobForm::rbOriginalNameClick() {
  // The core's default mask is put back and locked. ShowJob picks this button exactly when a job's
  // mask equals that default.
  ui->edtNameMask->setEditText(QString::fromStdString(DefaultJobSettings().FileNameMask));
  ui->edtNameMask->setEnabled(false);
}

void JobForm::rbManualNameClick() { ui->edtNameMask->setEnabled(true); }

void JobForm::rbWatermarkTextClick() {
  ui->pnlWatermarkImage->hide();
  ui->pnlWatermarkText->show();
}

void JobForm::rbWatermarkImageClick() {
  ui->pnlWatermarkText->hide();
  ui->pnlWatermarkImage->show();
}

void JobForm::btnSelectWatermarkFontClick() {
  // optionsChanged is emitted only when execute returns true.
  if (fdWatermarkFont->execute()) emit optionsChanged();
}

void JobForm::btnLoadWatermarkImageClick() {
  const QString file =
      dialogs_.ChoosePictureFile(window_, QFileInfo(opdWatermarkImageOpen.FileName).absolutePath());
  // A cancelled choice keeps the current picture.
  if (file.isEmpty()) return;
  SetWatermarkPicture(file);
}

void JobForm::SetWatermarkPicture(const QString& file) {
  // The name is stored even if the picture cannot be loaded, so the run still receives it.
  opdWatermarkImageOpen.FileName = file;
  // Cleared first, so a picture that fails to load leaves no old preview behind.
  ui->imgWatermarkImage->clearPicture();
  if (file.isEmpty()) return;
  try {
    const TPicture picture = LoadPicture(NativePath(file));
    // The bitmap's own transparent colour is made see-through in the preview.
    ui->imgWatermarkImage->setPicture(
        ToTransparentQImage(picture.bitmap, picture.bitmap.transparentColor()));
  } catch (...) {
    // The run reports a watermark picture it cannot read, with each picture.
  }
  emit optionsChanged();
}

void JobForm::btnSelectFrameworkClick() {
  const QString file =
      dialogs_.ChoosePictureFile(window_, DataFolder() + QStringLiteral("/Frameworks"));
  if (file.isEmpty()) return;
  try {
    // Only the preview changes; a picture that fails to load leaves it empty.
    ui->imgFrameworkPreview->setPicture(ToQImage(LoadPicture(NativePath(file)).bitmap));
  } catch (...) {
    ui->imgFrameworkPreview->clearPicture();
  }
}

// The preset dialogs are wired here once they exist.
void JobForm::btnEffectFilterSavePresetClick() {
  // Stores the main grid's cells as they stand.
  SaveFilterPreset(window_, FiltersIniPath(), ui->sgFilterMatrix->cells(), dialogs_);
}

void JobForm::btnEffectFilterLoadPresetClick() {
  TfrmFilterPresets manager(FiltersIniPath(), dialogs_, window_);
  // The manager's grid, whatever it holds, replaces the main one on OK.
  if (manager.exec() == QDialog::Accepted) ui->sgFilterMatrix->setCells(manager.grid());
}

// Each Fill step writes over the core's default job, in this order: target, size and format,
// effects, watermark.
BatchOptions JobForm::FillBatchOptions(const QStringList& images, int threads) const {
  BatchOptions options;
  options.job = DefaultJobSettings();
  for (const QString& path : images) options.images.push_back(NativePath(path));
  options.threads = threads;
  FillOutputTarget(options);
  FillSizeAndFormat(options.job);
  FillEffects(options);
  FillWatermark(options.job);
  return options;
}

void JobForm::FillOutputTarget(BatchOptions& options) const {
  // With source folders chosen, the target keeps the value BatchOptions starts with.
  if (ui->rbToManualDirectory->isChecked()) {
    options.target = OutputTarget::ManualFolder;
    options.manualFolder = NativePath(ui->deTargetDir->text());
  } else if (ui->rbToZipFile->isChecked() || ui->rbPackToPDF->isChecked()) {
    // Zip and PDF both stage their results; which package is made comes from packFormat, as job()
    // shows.
    options.target = OutputTarget::Staging;
    options.packageFile = NativePath(ui->feTargetArchive->text());
  }
}

// Choices go by position, not by the shown text, which a language file may
// change.
void JobForm::FillSizeAndFormat(TJobSettings& job) const {
  job.ResizeMethod =
      TResizeMethod(std::clamp(ui->rMethod->itemIndex(), 0, int(kResizeMethods.size()) - 1));
  job.JpegQuality = std::uint8_t(ui->tbJpegQuality->value());
  job.NewWidth = ui->seManualWidth->value();
  job.NewHeight = ui->seManualHeight->value();
  job.Percent = ui->sePercent->value();
  job.resizetype = ui->rManual->isChecked()    ? TResizeMode::Manual
                   : ui->rPercent->isChecked() ? TResizeMode::Percent
                                               : TResizeMode::Preset;
  // An unchecked Resize box overrides whichever mode button is checked.
  if (!ui->cbResize->isChecked()) job.resizetype = TResizeMode::None;
  job.preset = ui->cbPreset->currentText().toStdString();
  job.keepRation =
      TAspectRule(std::clamp(ui->rgAspectRation->itemIndex(), 0, int(kAspectRules.size()) - 1));
  const int targetIndex = ui->cbTargetExt->currentIndex();
  // Index 0, "Same as original", and any index past the format table give SameAsOriginal.
  job.TargetExt = targetIndex > 0 && targetIndex < int(OutputFormatChoices().size())
                      ? OutputFormatChoices()[std::size_t(targetIndex)].value
                      : TOutputFormat::SameAsOriginal;
  job.ShrinkOnly = ui->cbShrinkOnly->isChecked();
  job.AutoOrient = ui->cbAutoOrient->isChecked();
  job.Opaque = ui->cbOpaque->isChecked();
  // The shown policy is the table entry at the combo's position, clamped into the table.
  job.Metadata = kMetadataPolicies[std::size_t(std::clamp(ui->cbMetadata->currentIndex(), 0,
                                                          int(kMetadataPolicies.size()) - 1))]
                     .value;
  job.KeepDates = ui->cbKeepDates->isChecked();
  job.FileNameMask = ui->edtNameMask->currentText().toStdString();
  // Zero means that the result has no target size.
  job.TargetSize =
      ui->cbTargetSize->isChecked() ? TargetSizeBytes(ui->edtTargetSize->currentText()) : 0;
  job.JpegOptimize = ui->cbSmallerJpeg->isChecked();
  // One check box turns on both ways of making JPEG files smaller.
  job.JpegProgressive = ui->cbSmallerJpeg->isChecked();
  job.Hdr = ui->cbKeepHdr->isChecked() ? HdrMode::Keep : HdrMode::Drop;
}

void JobForm::FillEffects(BatchOptions& options) const {
  TJobSettings& job = options.job;
  job.Grayscale = ui->cbGrayscale->isChecked();
  job.FlipVer = ui->cbFlipVertical->isChecked();
  job.FlipHor = ui->cbFlipHorizontaly->isChecked();
  job.Invert = ui->cbInvert->isChecked();
  job.Antialiasing = ui->cbAntialiasing->isChecked();
  job.AALevel = ui->tbEffectAALevel->value();
  job.Rotate = ui->cbRotate->isChecked();
  job.RotateAngle = ui->seRotationAngle->value();
  job.RotateBackColor = ToTColor(ui->cbRotateBackColor->selectedColor());
  // A depth of 0 stands for sepia off; ShowJob reads it back the same way.
  job.SepiaDepth = ui->cbEffectSepia->isChecked() ? ui->tbEffectSepiaDepth->value() : 0;
  job.PhotoOptimization = ui->cbPhotoOptimization->isChecked();
  job.POLightnesLevel = ui->tbEffectPhotoOptimizationLightnesLevel->value();
  job.POColorLevel = ui->tbEffectPhotoOptimizationColorLevel->value();
  // The run's check reads the cells into the job's matrix.
  if (ui->cbEffectFilter->isChecked()) options.filterGrid = ui->sgFilterMatrix->cells();
}

void JobForm::FillWatermark(TJobSettings& job) const {
  // The three values come from a default-constructed TJobSettings, not from DefaultJobSettings.
  // ShowJob reads the None type back as an unchecked box.
  if (!ui->cbInsertWatermark->isChecked()) {
    // An unused watermark carries nothing into the job.
    const TJobSettings none;
    job.WatermarkType = none.WatermarkType;
    job.WatermarkAlpha = none.WatermarkAlpha;
    job.WatermarkPos = none.WatermarkPos;
    return;
  }
  job.WatermarkType =
      ui->rbWatermarkImage->isChecked() ? TWatermarkKind::Image : TWatermarkKind::Text;
  job.WatermarkAlpha = std::uint8_t(ui->tbWatermarkTransparency->value());
  // The grid's position index is used directly as the enum value.
  job.WatermarkPos = TWatermarkPosition(ui->dgWatermarkPos->position());
  job.WatermarkImageFile = NativePath(opdWatermarkImageOpen.FileName);
  // Lines of the watermark text are separated by CR LF.
  QString text = ui->mWatermarkText->toPlainText();
  // "a\nb" becomes "a\r\nb"; ShowJob turns it back.
  text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  job.WatermarkText = text.toStdString();
  // The job holds its own const copy of the dialog's font, shared by whatever copies the job.
  job.WatermarkTextFont = std::make_shared<const TFont>(fdWatermarkFont->toTFont());
}

JobDescription JobForm::job() const {
  // No pictures and one thread: only the settings are described.
  JobDescription job{FillBatchOptions({}, 1), std::nullopt};
  // pack stays empty unless the results are staged for an archive.
  if (job.batch.target == OutputTarget::Staging) job.pack = packFormat();
  return job;
}

void JobForm::ShowJob(const JobDescription& job) {
  // Starting from the defaults means options the job does not set go back to their start values.
  ResetOptions();
  const TJobSettings& s = job.batch.job;
  const TJobSettings start = DefaultJobSettings();
  // Save options.
  ui->cbTargetExt->setCurrentIndex(int(s.TargetExt));
  ui->tbJpegQuality->setValue(s.JpegQuality);
  ui->cbOpaque->setChecked(s.Opaque);
  ui->cbTargetSize->setChecked(s.TargetSize != 0);
  // A zero size leaves the field's text as ResetOptions put it.
  if (s.TargetSize != 0) ui->edtTargetSize->setEditText(TargetSizeText(s.TargetSize));
  // The window turns on both ways of coding smaller JPEG files together.
  ui->cbSmallerJpeg->setChecked(s.JpegOptimize || s.JpegProgressive);
  ui->cbKeepHdr->setChecked(s.Hdr == HdrMode::Keep);
  for (std::size_t i = 0; i < kMetadataPolicies.size(); ++i)
    if (kMetadataPolicies[i].value == s.Metadata) ui->cbMetadata->setCurrentIndex(int(i));
  ui->cbKeepDates->setChecked(s.KeepDates);
  // The original-name handler sets the default mask itself.
  if (s.FileNameMask == start.FileNameMask) {
    ui->rbOriginalName->setChecked(true);
  } else {
    ui->rbManualName->setChecked(true);
    ui->edtNameMask->setEditText(QString::fromStdString(s.FileNameMask));
  }
  // A radio button's handler empties the paths: they are set after it.
  switch (job.batch.target) {
    case OutputTarget::SourceFolders:
      ui->rbToSourceDirectories->setChecked(true);
      break;
    case OutputTarget::ManualFolder:
      ui->rbToManualDirectory->setChecked(true);
      ui->deTargetDir->setText(FromNativePath(job.batch.manualFolder));
      break;
    case OutputTarget::Staging:
      (job.pack == PackFormat::Pdf ? ui->rbPackToPDF : ui->rbToZipFile)->setChecked(true);
      ui->feTargetArchive->setText(FromNativePath(job.batch.packageFile));
      break;
  }
  // Resize options.
  ui->cbResize->setChecked(s.resizetype != TResizeMode::None);
  if (s.resizetype == TResizeMode::Manual) ui->rManual->setChecked(true);
  if (s.resizetype == TResizeMode::Percent) ui->rPercent->setChecked(true);
  if (s.resizetype == TResizeMode::Preset) ui->rPreset->setChecked(true);
  ui->seManualWidth->setValue(s.NewWidth);
  ui->seManualHeight->setValue(s.NewHeight);
  ui->sePercent->setValue(s.Percent);
  const QString preset = QString::fromStdString(s.preset);
  // An unknown preset name is added first, so it can be shown and chosen.
  if (ui->cbPreset->findText(preset) < 0) ui->cbPreset->addItem(preset);
  ui->cbPreset->setCurrentText(preset);
  ui->rMethod->setItemIndex(int(s.ResizeMethod));
  ui->rgAspectRation->setItemIndex(int(s.keepRation));
  ui->cbShrinkOnly->setChecked(s.ShrinkOnly);
  ui->cbAutoOrient->setChecked(s.AutoOrient);
  // Effects; a switched-on filter empties its grid, which is filled after.
  ui->cbGrayscale->setChecked(s.Grayscale);
  ui->cbFlipVertical->setChecked(s.FlipVer);
  ui->cbFlipHorizontaly->setChecked(s.FlipHor);
  ui->cbInvert->setChecked(s.Invert);
  ui->cbAntialiasing->setChecked(s.Antialiasing);
  ui->tbEffectAALevel->setValue(s.AALevel);
  // With a depth of 0, the box is unchecked and the slider keeps its reset value.
  ui->cbEffectSepia->setChecked(s.SepiaDepth > 0);
  if (s.SepiaDepth > 0) ui->tbEffectSepiaDepth->setValue(s.SepiaDepth);
  ui->cbEffectFilter->setChecked(job.batch.filterGrid.has_value());
  if (job.batch.filterGrid) ui->sgFilterMatrix->setCells(*job.batch.filterGrid);
  ui->cbPhotoOptimization->setChecked(s.PhotoOptimization);
  ui->tbEffectPhotoOptimizationLightnesLevel->setValue(s.POLightnesLevel);
  ui->tbEffectPhotoOptimizationColorLevel->setValue(s.POColorLevel);
  ui->cbRotate->setChecked(s.Rotate);
  ui->seRotationAngle->setValue(s.RotateAngle);
  ui->cbRotateBackColor->setSelectedColor(ToQColor(s.RotateBackColor));
  // Watermark.
  ui->cbInsertWatermark->setChecked(s.WatermarkType != TWatermarkKind::None);
  (s.WatermarkType == TWatermarkKind::Image ? ui->rbWatermarkImage : ui->rbWatermarkText)
      ->setChecked(true);
  QString text = QString::fromStdString(s.WatermarkText);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  ui->mWatermarkText->setPlainText(text);
  // A job without a font keeps the font from the reset.
  if (s.WatermarkTextFont) fdWatermarkFont->setFromTFont(*s.WatermarkTextFont);
  ui->dgWatermarkPos->setPosition(int(s.WatermarkPos));
  ui->tbWatermarkTransparency->setValue(s.WatermarkAlpha);
  // Loaded only for picture watermarks. SetWatermarkPicture emits optionsChanged itself when the
  // name is not empty.
  if (s.WatermarkType == TWatermarkKind::Image)
    SetWatermarkPicture(FromNativePath(s.WatermarkImageFile));
  // Emitted once more after all the controls are set; the controls' own signals fired along the
  // way.
  emit optionsChanged();
}

PackFormat JobForm::packFormat() const {
  // Anything other than Zip counts as PDF, including neither button checked.
  return ui->rbToZipFile->isChecked() ? PackFormat::Zip : PackFormat::Pdf;
}

// The field's text as shown, not converted with NativePath.
QString JobForm::packagePath() const { return ui->feTargetArchive->text(); }

}  // namespace brisklume::ui
