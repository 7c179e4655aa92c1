/*
 * Keeps named filter matrices as sections of an INI file and implements the manager dialog over
 * them. Each preset's section name is the hex-encoded preset name plus a random number, and the
 * section holds a Name key and a Matrix key with the grid as text. SaveFilterPreset asks for a
 * name and appends a section. The dialog reads all sections when it is created and keeps sections_
 * parallel to the list rows, writing each rename, matrix edit or deletion to the file at once.
 * Selecting a row loads its matrix into the grid, and each grid edit redraws the preview by
 * filtering a fresh copy of the sample picture. IniFile errors are caught by Guarded and shown
 * through TDialogs.
 */
#include "ui/uFilterPresets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPixmap>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <chrono>
#include <cstring>
#include <random>

#include "ui/AppPaths.h"
#include "ui/Dialogs.h"
#include "ui/IniFile.h"
#include "ui/MessageStrings.h"
#include "ui/uInputQueryEx.h"
#include "ui_uFilterPresets.h"

// The library's resources are linked only when something refers to them.
static void InitPresetResources() { Q_INIT_RESOURCE(presets); }

namespace brisklume::ui {

namespace {

// The display name is stored under its own key, because the section name only encodes it.
const QString kNameKey = QStringLiteral("Name");
const QString kMatrixKey = QStringLiteral("Matrix");
const QString kIniFileName = QStringLiteral("Filters.ini");
// Qt resource path of the preview picture. It loads only after InitPresetResources has registered
// the resources.
const QString kSamplePicture = QStringLiteral(":/presets/FilterPreviewSample.png");

constexpr int kMaxNameLength = 255;
constexpr int kNameColumnWidth = 200;
// Cell size and cell font size in pixels. The constructor sets both before it sizes the grid from
// its size hint.
constexpr int kCellPixels = 48;
constexpr int kCellFontPixels = 21;
constexpr int kPreviewWidth = 185;
constexpr int kPreviewHeight = 164;

// A section no other preset has, with a number drawn from a generator seeded
// from the clock now. Drawing again on a clash keeps a second preset of the
// same name from overwriting the first.
QString NewPresetSection(const QString& name, const QStringList& existing) {
  // The clock count is split into its low and high 32 bits, so the whole tick count seeds the
  // generator.
  const auto now = std::chrono::system_clock::now().time_since_epoch().count();
  std::seed_seq seed{std::uint32_t(now), std::uint32_t(std::uint64_t(now) >> 32)};
  std::mt19937 generator(seed);
  // Draws from 0 to kMaxPresetNumber inclusive.
  std::uniform_int_distribution<std::uint32_t> numbers(0, kMaxPresetNumber);
  QString section;
  do {
    section = FilterPresetSection(name, numbers(generator));
  } while (existing.contains(section, Qt::CaseInsensitive));
  return section;
}

// The sample picture drawn at (0, 0) on a white 24-bit raster of the
// preview's size.
TBitmap SampleRaster() {
  TBitmap raster(kPreviewWidth, kPreviewHeight, pf24bit);
  // The picture is converted to 3-byte BGR rows so that each scan line can be copied byte for byte
  // into the 24-bit raster. If the resource cannot be loaded, the null image has zero size, copies
  // nothing and leaves the raster as it was created.
  const QImage picture = QImage(kSamplePicture).convertToFormat(QImage::Format_BGR888);
  // Only the overlap is copied: a larger picture is cropped to 185 by 164, and a smaller one fills
  // the top-left corner.
  const int width = qMin(picture.width(), raster.width());
  const int height = qMin(picture.height(), raster.height());
  for (int y = 0; y < height; ++y)
    std::memcpy(raster.scanLine(y), picture.constScanLine(y), std::size_t(width) * 3);
  return raster;
}

QImage ToImage(const TBitmap& raster) {
  // Copied one row at a time because QImage pads each scan line to a multiple of 4 bytes. For
  // example, 185 pixels at 3 bytes are 555 bytes of data in a 556-byte line.
  QImage image(raster.width(), raster.height(), QImage::Format_BGR888);
  for (int y = 0; y < raster.height(); ++y)
    std::memcpy(image.scanLine(y), raster.scanLine(y), std::size_t(raster.width()) * 3);
  return image;
}

// Keeps in-place names to the length a preset name may have.
class TNameEditDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    // Only line-edit editors get the length limit; other editors are returned unchanged.
    if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setMaxLength(kMaxNameLength);
    return editor;
  }
};

}  // namespace

QString FilterPresetSection(const QString& name, std::uint32_t number) {
  QString section;
  // Example: "Ab" gives 41 and 62, so with number 7 the section is "41627". A code unit above 0xFF
  // gives more digits, for example 0x100 gives "100".
  for (const QChar unit : name)
    section += QStringLiteral("%1").arg(uint(unit.unicode()), 2, 16, QLatin1Char('0')).toUpper();
  return section + QString::number(number);
}

QString FiltersIniPathIn(const QString& configFolder, const QString& dataFolder) {
  const QString path = QDir(configFolder).filePath(kIniFileName);
  // An existing user file is returned without being compared to the shipped one.
  if (QFileInfo::exists(path)) return path;
  const QString shipped = QDir(dataFolder).filePath(kIniFileName);
  // The copy keeps the shipped file's permissions, which may be read-only.
  if (QFileInfo::exists(shipped) && QFile::copy(shipped, path))
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ReadOwner | QFile::WriteOwner);
  return path;
}

QString FiltersIniPath() { return FiltersIniPathIn(UserConfigFolder(), DataFolder()); }

bool SaveFilterPreset(QWidget* owner, const QString& iniPath, const TFilterGrid& grid,
                      TDialogs& dialogs) {
  // The prefilled name comes from the message table, so it follows the current language.
  QString name = MessageText(kMsgNewFilter);
  if (!InputQueryEx(MessageText(kMsgFilterName), MessageText(kMsgEnterFilterName), name, owner) ||
      name.isEmpty())
    return false;
  try {
    IniFile ini(iniPath);
    // The existing sections are read first, so the new section cannot collide with any of them.
    const QString section = NewPresetSection(name, ini.ReadSections());
    ini.WriteString(section, kNameKey, name);
    ini.WriteString(section, kMatrixKey, QString::fromStdString(GridToMatrixText(grid)));
    return true;
  } catch (const IniFileError& error) {
    dialogs.ShowError(owner, QString::fromStdString(error.what()));
    return false;
  }
}

// Reports errors through a local TDialogs.
bool SaveFilterPreset(QWidget* owner, const QString& iniPath, const TFilterGrid& grid) {
  TDialogs dialogs;
  return SaveFilterPreset(owner, iniPath, grid, dialogs);
}

// ---------------------------------------------------------------------------
// TfrmFilterPresets

TfrmFilterPresets::TfrmFilterPresets(const QString& iniPath, TDialogs& dialogs, QWidget* owner)
    : QDialog(owner),
      ui_(std::make_unique<::Ui::TfrmFilterPresets>()),
      ini_(std::make_unique<IniFile>(iniPath)),
      dialogs_(dialogs) {
  // Must run before FormCreate loads the sample picture from the resources.
  InitPresetResources();
  ui_->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(414, 398);  // QDialog centres itself on its owner when shown

  QTreeWidget* list = ui_->lwFilterPresets;
  list->setColumnWidth(0, kNameColumnWidth);
  list->setItemDelegate(new TNameEditDelegate(list));
  QPalette palette = list->palette();  // the selection stays visible without focus
  // Copies the active highlight colours into the inactive group.
  for (const auto role : {QPalette::Highlight, QPalette::HighlightedText})
    palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
  list->setPalette(palette);

  TMatrixGrid* grid = ui_->sgMatrixPreview;
  QFont cellFont = grid->font();
  cellFont.setPixelSize(kCellFontPixels);
  grid->setFont(cellFont);
  grid->setCellSize(kCellPixels);
  grid->resize(grid->sizeHint());
  ui_->imgPreview->setFixedSize(kPreviewWidth, kPreviewHeight);

  // Runs before the connections below are made. Adding rows and setting their editable flag
  // therefore never reaches lwFilterPresetsEdited, so no names are written back.
  FormCreate();

  // Only the newly selected range is passed on; the deselected range is ignored.
  connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected) { lwFilterPresetsSelectItem(selected); });
  connect(list, &QTreeWidget::itemChanged, this, &TfrmFilterPresets::lwFilterPresetsEdited);
  connect(list, &QTreeWidget::itemDoubleClicked, this, &TfrmFilterPresets::lwFilterPresetsDblClick);
  connect(grid, &TMatrixGrid::cellEdited, this, &TfrmFilterPresets::sgMatrixPreviewSetEditText);
  connect(ui_->btnEditName, &QPushButton::clicked, this, &TfrmFilterPresets::btnEditNameClick);
  connect(ui_->btnDelete, &QPushButton::clicked, this, &TfrmFilterPresets::btnDeleteClick);
}

TfrmFilterPresets::~TfrmFilterPresets() {
  // Hiding in QDialog's destructor ends an open name edit, whose handler must
  // not run on the members destroyed by then.
  ui_->lwFilterPresets->disconnect(this);
  // The selection model is a separate object and needs its own disconnect.
  ui_->lwFilterPresets->selectionModel()->disconnect(this);
  ui_->sgMatrixPreview->disconnect(this);
}

TFilterGrid TfrmFilterPresets::grid() const { return ui_->sgMatrixPreview->cells(); }

template <class Access>
bool TfrmFilterPresets::Guarded(Access&& access) {
  try {
    access();
    return true;
  } catch (const IniFileError& error) {
    dialogs_.ShowError(this, QString::fromStdString(error.what()));
    return false;
  }
}

void TfrmFilterPresets::FormCreate() {
  QStringList sections;
  QStringList names;
  // The result is not checked here. After a failure the name count tells whether the list may be
  // filled.
  Guarded([&] {
    sections = ini_->ReadSections();
    for (const QString& section : sections) names << ini_->ReadString(section, kNameKey);
  });
  // If a read fails partway, there are fewer names than sections. The list then stays empty rather
  // than pairing names with the wrong sections. A failed ReadSections gives zero of each and an
  // empty list.
  if (names.size() == sections.size()) {
    sections_ = sections;
    for (const QString& name : names) {
      auto* item = new QTreeWidgetItem(ui_->lwFilterPresets, QStringList{name});
      item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
  }
  sample_ = SampleRaster();
  work_ = sample_;
  ShowWork();  // unfiltered: the empty grid would filter it to black
}

int TfrmFilterPresets::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = ui_->lwFilterPresets->selectedItems();
  // Returns -1 when nothing is selected; the list holds only top-level rows.
  return selected.isEmpty() ? -1 : ui_->lwFilterPresets->indexOfTopLevelItem(selected.first());
}

void TfrmFilterPresets::ShowPreview() {
  // Each preview starts from the unfiltered sample, so successive edits do not filter the picture
  // twice.
  work_ = sample_;
  try {
    ApplyFilterGrid(work_, grid());
  } catch (const std::exception&) {
    // A picture the filter cannot take: show it as it is.
    work_ = sample_;
  }
  ShowWork();
}

void TfrmFilterPresets::ShowWork() {
  ui_->imgPreview->setPixmap(QPixmap::fromImage(ToImage(work_)));
  ui_->imgPreview->update();
}

void TfrmFilterPresets::lwFilterPresetsSelectItem(const QItemSelection& selected) {
  if (selected.indexes().isEmpty()) return;  // only a row becoming selected
  // The first selected index gives the row.
  const int row = selected.indexes().first().row();
  // Also skips a row that has no loaded section.
  if (row < 0 || row >= sections_.size()) return;
  QString text;
  // A failed read has already been reported, and the grid keeps its previous cells.
  if (!Guarded([&] { text = ini_->ReadString(sections_[row], kMatrixKey); })) return;

  TFilterGrid cells{};  // a short matrix leaves the cells after its last value empty
  QString shortMatrix;
  try {
    MatrixTextToGrid(text.toStdString(), cells);
  } catch (const MatrixTextError& error) {
    shortMatrix = QString::fromStdString(error.what());
  }
  {
    // Blocking signals keeps setCells from firing cellEdited, which would write the matrix back
    // before it is known to be whole.
    const QSignalBlocker quiet(ui_->sgMatrixPreview);
    ui_->sgMatrixPreview->setCells(cells);
  }
  if (shortMatrix.isEmpty()) {
    sgMatrixPreviewSetEditText();  // also writes the matrix back in its written form
    return;
  }
  // Writing back now would store the gaps as if the user had made them.
  ShowPreview();
  dialogs_.ShowError(this, QStringLiteral("The filter \"%1\" cannot be shown whole. %2; "
                                          "the cells without a value are left empty.")
                               .arg(ui_->lwFilterPresets->topLevelItem(row)->text(0), shortMatrix));
}

void TfrmFilterPresets::sgMatrixPreviewSetEditText() {
  ShowPreview();
  // With no row selected, the preview is still redrawn but nothing is written.
  const int row = SelectedRow();
  if (row < 0 || row >= sections_.size()) return;
  const QString text = QString::fromStdString(GridToMatrixText(grid()));
  Guarded([&] { ini_->WriteString(sections_[row], kMatrixKey, text); });
}

void TfrmFilterPresets::lwFilterPresetsEdited(QTreeWidgetItem* item, int column) {
  const int row = ui_->lwFilterPresets->indexOfTopLevelItem(item);
  if (column != 0 || row < 0 || row >= sections_.size()) return;
  // Only column 0 holds the name, and its text is written exactly as edited.
  Guarded([&] { ini_->WriteString(sections_[row], kNameKey, item->text(0)); });
}

void TfrmFilterPresets::btnEditNameClick() {
  const int row = SelectedRow();
  if (row < 0) return;
  QTreeWidget* list = ui_->lwFilterPresets;
  // Focus goes to the list first so that the in-place editor opens there.
  list->setFocus();
  list->editItem(list->topLevelItem(row), 0);
}

void TfrmFilterPresets::btnDeleteClick() {
  const int row = SelectedRow();
  if (row < 0 || row >= sections_.size()) return;
  QTreeWidgetItem* item = ui_->lwFilterPresets->topLevelItem(row);
  QString question = MessageText(kMsgDeleteFilter);
  // Every "%s" is replaced with the name by plain text replacement, without
  // FillMessagePlaceholders.
  question.replace(QStringLiteral("%s"), item->text(0));
  if (!dialogs_.Confirm(this, question)) return;
  // The row and its section are removed only after the file erase succeeds, which keeps sections_
  // parallel to the rows.
  if (!Guarded([&] { ini_->EraseSection(sections_[row]); })) return;
  sections_.removeAt(row);
  // Deleting the item removes its row, so later rows move up in step with sections_.
  delete item;
}

// A double-click accepts the dialog, and the caller then takes grid().
void TfrmFilterPresets::lwFilterPresetsDblClick() { accept(); }

}  // namespace brisklume::ui
