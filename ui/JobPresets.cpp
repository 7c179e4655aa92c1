/*
 * Keeps named job presets as job files in one folder and gives a dialog to manage them.
 * JobPresetStore maps a name to "<folder>/<name>.job" and reads and writes through ReadJobFile and
 * WriteJobFile on the native path. TfrmJobPresets lists store_.names(), enables its per-preset
 * buttons only while a row is selected, and lists the names again after each rename, delete or
 * import, selecting the affected one. Load records the selection in chosen_ and accepts the
 * dialog; exceptions from the store are shown through dialogs_.
 */
#include "ui/JobPresets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/FileError.h"
#include "ui/AppPaths.h"
#include "ui/Dialogs.h"
#include "ui/MessageStrings.h"
#include "ui/PictureFileList.h"
#include "ui/uCompressProgress.h"

namespace brisklume::ui {

namespace {

const QString kJobExtension = QStringLiteral(".job");
constexpr int kMostNameLength = 100;

}  // namespace

JobPresetStore::JobPresetStore(const QString& folder, const QString& startersFolder)
    : folder_(folder.isEmpty() ? QDir(UserConfigFolder()).filePath(QStringLiteral("Jobs"))
                               : folder) {
  // A folder that already exists, even an empty one, gets no starters, so they are copied only on
  // the start that makes it.
  if (QFileInfo::exists(folder_)) return;
  QDir().mkpath(folder_);
  // The starters, once: what the user deletes stays deleted.
  const QDir starters(startersFolder.isEmpty() ? DataFolder() + QStringLiteral("/Jobs")
                                               : startersFolder);
  // Only files matching "*.job" are copied, each under its own file name.
  for (const QFileInfo& starter : starters.entryInfoList({QStringLiteral("*.job")}, QDir::Files))
    QFile::copy(starter.absoluteFilePath(), QDir(folder_).filePath(starter.fileName()));
}

// The emptiness test is on the trimmed name, so "   " is refused while "Web 1600 px" passes;
// ".hidden" fails on the dot and a 101-character name on length.
bool JobPresetStore::IsValidName(const QString& name) {
  if (name.trimmed().isEmpty() || name.startsWith(QLatin1Char('.')) ||
      name.size() > kMostNameLength)
    return false;
  // Backslash is refused on every platform, not only where it separates folders.
  return std::none_of(name.begin(), name.end(), [](QChar c) {
    return c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control;
  });
}

QStringList JobPresetStore::names() const {
  QStringList names;
  // completeBaseName drops only the last suffix, so "Web.v2.job" lists as "Web.v2".
  for (const QFileInfo& file :
       QDir(folder_).entryInfoList({QStringLiteral("*") + kJobExtension}, QDir::Files))
    names << file.completeBaseName();
  return SortedPaths(names);
}

// The name is not checked here; callers pass names from names() or ones that passed IsValidName.
QString JobPresetStore::fileOf(const QString& name) const {
  return QDir(folder_).filePath(name + kJobExtension);
}

JobDescription JobPresetStore::Read(const QString& name) const {
  return ReadJobFile(NativePath(fileOf(name)));
}

void JobPresetStore::Write(const QString& name, const JobDescription& job) const {
  // The folder is made again in case it was removed after the store was built.
  QDir().mkpath(folder_);
  WriteJobFile(NativePath(fileOf(name)), job);
}

bool JobPresetStore::Rename(const QString& name, const QString& newName) const {
  // Refusing a taken name means a rename never replaces another preset.
  if (!IsValidName(newName) || QFileInfo::exists(fileOf(newName))) return false;
  return QFile::rename(fileOf(name), fileOf(newName));
}

bool JobPresetStore::Remove(const QString& name) const { return QFile::remove(fileOf(name)); }

QString JobPresetStore::Import(const QString& file) const {
  // "C:/x/Web 1600 px.job" imports as "Web 1600 px"; the file is read before anything is written,
  // so an unreadable file throws and leaves the store as it was.
  const QString name = QFileInfo(file).completeBaseName();
  if (!IsValidName(name)) throw JobFileError(0, "the file's name cannot name a preset");
  Write(name, ReadJobFile(NativePath(file)));
  return name;
}

void JobPresetStore::Export(const QString& name, const QString& file) const {
  WriteJobFile(NativePath(file), Read(name));
}

// ---------------------------------------------------------------------------
// TfrmJobPresets

TfrmJobPresets::TfrmJobPresets(JobPresetStore& store, TDialogs& dialogs, QWidget* owner)
    : QDialog(owner), store_(store), dialogs_(dialogs) {
  setObjectName(QStringLiteral("TfrmJobPresets"));
  setWindowTitle(tr("Presets"));
  lwJobPresets = new QListWidget(this);
  lwJobPresets->setObjectName(QStringLiteral("lwJobPresets"));
  const auto button = [this](const char* name, const QString& text) {
    auto* made = new QPushButton(text, this);
    made->setObjectName(QLatin1String(name));
    // No button becomes default by taking focus, so Enter keeps going to Load, the only default.
    made->setAutoDefault(false);
    return made;
  };
  btnLoad = button("btnLoad", tr("&Load"));
  btnRename = button("btnRename", tr("&Rename..."));
  btnDelete = button("btnDelete", tr("&Delete"));
  btnExport = button("btnExport", tr("&Export..."));
  btnImport = button("btnImport", tr("&Import..."));
  btnClose = button("btnClose", tr("Close"));
  btnLoad->setDefault(true);

  auto* buttons = new QVBoxLayout;
  for (QPushButton* each : {btnLoad, btnRename, btnDelete, btnExport, btnImport})
    buttons->addWidget(each);
  buttons->addStretch(1);
  buttons->addWidget(btnClose);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(lwJobPresets, 1);
  layout->addLayout(buttons);
  resize(420, 300);

  connect(btnLoad, &QPushButton::clicked, this, &TfrmJobPresets::btnLoadClick);
  connect(btnRename, &QPushButton::clicked, this, &TfrmJobPresets::btnRenameClick);
  connect(btnDelete, &QPushButton::clicked, this, &TfrmJobPresets::btnDeleteClick);
  connect(btnExport, &QPushButton::clicked, this, &TfrmJobPresets::btnExportClick);
  connect(btnImport, &QPushButton::clicked, this, &TfrmJobPresets::btnImportClick);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(lwJobPresets, &QListWidget::itemDoubleClicked, this, &TfrmJobPresets::btnLoadClick);
  // Keeps the buttons' enabled state in step with the selection as it moves.
  connect(lwJobPresets, &QListWidget::currentRowChanged, this, &TfrmJobPresets::UpdateButtons);
  ShowNames();
}

QString TfrmJobPresets::selected() const {
  const QListWidgetItem* item = lwJobPresets->currentItem();
  return item ? item->text() : QString();
}

void TfrmJobPresets::ShowNames(const QString& select) {
  lwJobPresets->clear();
  lwJobPresets->addItems(store_.names());
  const QList<QListWidgetItem*> found = lwJobPresets->findItems(select, Qt::MatchExactly);
  // An empty or missing `select` picks row 0; with no presets at all there is no current item, so
  // selected() is empty and UpdateButtons disables the per-preset buttons.
  lwJobPresets->setCurrentRow(found.isEmpty() ? 0 : lwJobPresets->row(found.first()));
  UpdateButtons();
}

void TfrmJobPresets::UpdateButtons() {
  const bool any = !selected().isEmpty();
  for (QPushButton* each : {btnLoad, btnRename, btnDelete, btnExport}) each->setEnabled(any);
}

void TfrmJobPresets::btnLoadClick() {
  if (selected().isEmpty()) return;
  chosen_ = selected();
  accept();
}

void TfrmJobPresets::btnRenameClick() {
  const QString name = selected();
  if (name.isEmpty()) return;
  const std::optional<QString> newName =
      dialogs_.AskText(this, MessageText(kMsgPresetName), MessageText(kMsgEnterPresetName), name);
  // A cancelled dialog or an unchanged name does nothing.
  if (!newName || *newName == name) return;
  if (!store_.Rename(name, *newName))
    dialogs_.ShowError(this, FillMessagePlaceholders(MessageText(kMsgPresetNotSaved), {*newName}));
  // After a failed rename newName is not in the list, so the first row is selected instead.
  ShowNames(*newName);
}

void TfrmJobPresets::btnDeleteClick() {
  const QString name = selected();
  if (name.isEmpty() ||
      !dialogs_.Confirm(this, FillMessagePlaceholders(MessageText(kMsgDeletePreset), {name})))
    return;
  store_.Remove(name);
  ShowNames();
}

void TfrmJobPresets::btnExportClick() {
  const QString name = selected();
  if (name.isEmpty()) return;
  // The suggested file is the preset's name with ".job".
  const QString file = dialogs_.ChooseJobFile(this, true, name + kJobExtension);
  if (file.isEmpty()) return;
  try {
    store_.Export(name, file);
  } catch (const std::exception& error) {
    dialogs_.ShowError(this, FillMessagePlaceholders(MessageText(kMsgPresetNotSaved),
                                                     {QString::fromLocal8Bit(error.what())}));
  }
}

void TfrmJobPresets::btnImportClick() {
  const QString file = dialogs_.ChooseJobFile(this, false);
  if (file.isEmpty()) return;
  const QString name = QFileInfo(file).completeBaseName();
  // The question comes only when the imported file's name matches an existing preset; an invalid
  // name is refused by Import and reported below.
  if (store_.names().contains(name) &&
      !dialogs_.Confirm(this, FillMessagePlaceholders(MessageText(kMsgReplacePreset), {name})))
    return;
  try {
    ShowNames(store_.Import(file));
  } catch (const std::exception& error) {
    dialogs_.ShowError(this, FillMessagePlaceholders(MessageText(kMsgPresetUnreadable),
                                                     {QFileInfo(file).fileName(),
                                                      QString::fromLocal8Bit(error.what())}));
  }
}

}  // namespace brisklume::ui
