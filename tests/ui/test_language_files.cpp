// The shipped language files: each loads into the program's windows without
// a single report, all three carry the same entries and every message
// string, a translation switches the windows over and English.lng switches
// them back exactly, format specifiers survive translation, and the
// translated texts fit the windows at their default sizes.
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFontDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "UiTestSupport.h"
#include "core/SkipReason.h"
#include "platform/lang/LanguageFile.h"
#include "ui/AppInfo.h"
#include "ui/Controls.h"
#include "ui/JobForm.h"
#include "ui/JobPresets.h"
#include "ui/MainWindow.h"
#include "ui/MessageStrings.h"
#include "ui/RunMessages.h"
#include "ui/uAbout.h"
#include "ui/uCompressProgress.h"
#include "ui/uFilterPresets.h"
#include "ui/uFontColorDialog.h"
#include "ui/uFreeLocalizer.h"
#include "ui/uProgress.h"

using namespace brisklume::ui;
using brisklume::ui::test::ScopedSettingsLocation;
using brisklume::ui::test::ScriptedDialogs;

namespace {

const QStringList kLanguages = {"English", "Russian", "Belorussian"};
const QStringList kTranslations = {"Russian", "Belorussian"};

QString LanguageFilePath(const QString& language) {
  return QStringLiteral(BRISKLUME_DATA_DIR "/Languages/") + language + QStringLiteral(".lng");
}

QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(path));
  return file.readAll();
}

QString FromU16(const std::u16string& text) { return QString::fromStdU16String(text); }

// The file as the reader sees it; message strings stay in file order here.
TLanguageFileContent ReadContent(const QString& language) {
  const QString path = LanguageFilePath(language);
  const QByteArray bytes = ReadBytes(path);
  TLanguageFileContent content;
  QStringList reports;
  ReadLanguageFile(
      std::string_view(bytes.constData(), std::size_t(bytes.size())), path.toStdU16String(),
      kCodePageUtf8, [&](const std::u16string& report) { reports << FromU16(report); }, content);
  if (!reports.isEmpty() || !content.Complete)
    qFatal("%s does not read cleanly: %s", qPrintable(language), qPrintable(reports.join('\n')));
  return content;
}

// Every entry of a file: "Section/path" or "RESOURCESTRINGS/id" to its text.
std::map<QString, QString> Entries(const TLanguageFileContent& content) {
  std::map<QString, QString> entries;
  for (const TResForm& form : content.ResForms)
    for (std::size_t i = 0; i < form.Props.size(); ++i)
      entries[FromU16(form.Name) + '/' + FromU16(form.Props[i])] = FromU16(form.Values[i]);
  if (content.ResStrings)
    for (const TResString& message : *content.ResStrings)
      entries[QStringLiteral("RESOURCESTRINGS/%1").arg(message.Id)] = FromU16(message.Text);
  return entries;
}

// The identifiers of the program's message strings: all that have a
// built-in text (they are resource-string numbers, so 16 bits).
QList<int> ProgramMessageIds() {
  QList<int> ids;
  for (int id = 0; id <= 0xFFFF; ++id)
    if (!BuiltInMessage(id).isEmpty()) ids << id;
  return ids;
}

// The format specifiers of a text, in order: %d and %s (also indexed, as
// %1:s), and the name-mask fields %n, %oe, %te and %c.
QStringList Specifiers(const QString& text) {
  static const QRegularExpression specifier(QStringLiteral("%(?:\\d+:)?[a-z]+"));
  QStringList found;
  for (auto it = specifier.globalMatch(text); it.hasNext();) found << it.next().captured();
  return found;
}

// ---- Windows ----------------------------------------------------------------

// Where an object sits in its window: object names, or class and position
// among unnamed siblings of its class.
QString ObjectKey(const QObject* object, const QObject* window) {
  QStringList parts;
  for (const QObject* o = object; o != nullptr && o != window; o = o->parent()) {
    QString part = o->objectName();
    if (part.isEmpty()) {
      int index = 0;
      for (const QObject* sibling : o->parent()->children()) {
        if (sibling == o) break;
        if (sibling->metaObject() == o->metaObject() && sibling->objectName().isEmpty()) ++index;
      }
      part = QStringLiteral("%1#%2").arg(QLatin1String(o->metaObject()->className())).arg(index);
    }
    parts.prepend(part);
  }
  return parts.join('/');
}

// One text a user can read, and the object showing it.
struct ReadableText {
  const QObject* object;
  QString text;
};

// Every text of a window a user can read, by where it is: window titles,
// captions, hints, tab captions, menu items and list items.
std::map<QString, ReadableText> ReadableTexts(QWidget* window) {
  std::map<QString, ReadableText> texts;
  QList<QObject*> objects{window};
  objects += window->findChildren<QObject*>();
  for (QObject* object : objects) {
    const QString key = ObjectKey(object, window);
    const auto add = [&](const QString& suffix, const QString& text) {
      texts[key + suffix] = ReadableText{object, text};
    };
    if (auto* widget = qobject_cast<QWidget*>(object)) {
      add(":hint", widget->toolTip());
      if (widget->isWindow()) add(":title", widget->windowTitle());
    }
    if (auto* button = qobject_cast<QAbstractButton*>(object)) {
      add({}, button->text());
    } else if (auto* label = qobject_cast<QLabel*>(object)) {
      add({}, label->text());
    } else if (auto* group = qobject_cast<QGroupBox*>(object)) {
      add({}, group->title());
    } else if (auto* menu = qobject_cast<QMenu*>(object)) {
      add({}, menu->title());
    } else if (auto* action = qobject_cast<QAction*>(object)) {
      add({}, action->text());
    } else if (auto* tabs = qobject_cast<QTabWidget*>(object)) {
      for (int i = 0; i < tabs->count(); ++i)
        add(QStringLiteral(":tab%1").arg(i), tabs->tabText(i));
    } else if (auto* combo = qobject_cast<QComboBox*>(object)) {
      for (int i = 0; i < combo->count(); ++i)
        add(QStringLiteral(":item%1").arg(i), combo->itemText(i));
    }
  }
  return texts;
}

bool HasAncestor(const QObject* object, const std::function<bool(const QObject*)>& is) {
  for (const QObject* o = object; o != nullptr; o = o->parent())
    if (is(o)) return true;
  return false;
}

bool NamedOrWithin(const QObject* object, const QString& name) {
  return HasAncestor(object, [&](const QObject* o) { return o->objectName() == name; });
}

// Parts of Qt's own dialogs, which Qt translates, not language files.
bool IsQtDialogPart(const QObject* object) {
  return HasAncestor(object, [](const QObject* o) {
    return qobject_cast<const QFontDialog*>(o) || qobject_cast<const QDialogButtonBox*>(o);
  });
}

// Texts no language file is meant to change: names, data, and what Qt's
// own dialogs and this program's code show without a way for a file to
// reach them.
bool ExemptFromTranslation(const QObject* object, const QString& text) {
  // "English" is the language's own name, the same in every file.
  static const QStringList names = {"Brisklume", "X",    "jpg",  "bmp",  "png", "gif",
                                    "webp",      "avif", "heic", "tiff", "jxl", "English"};
  if (names.contains(text) || text.contains(QLatin1String("://"))) return true;
  if (IsQtDialogPart(object)) return true;
  // Skin names, file-name masks, preset sizes and target file sizes (in
  // the command line's units) are data.
  for (const char* data : {"Skins1", "edtNameMask", "cbPreset", "edtTargetSize"})
    if (NamedOrWithin(object, QLatin1String(data))) return true;
  // The version line of the About window.
  return NamedOrWithin(object, QStringLiteral("lblVersion"));
}

bool HasLatinLetter(const QString& text) {
  return std::any_of(text.begin(), text.end(),
                     [](QChar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

bool HasCyrillicLetter(const QString& text) {
  return std::any_of(text.begin(), text.end(),
                     [](QChar c) { return c.unicode() >= 0x0400 && c.unicode() <= 0x04FF; });
}

// The class name a language file's section names: without the namespace.
QString UnqualifiedClassName(const QObject* object) {
  const QString name = QString::fromLatin1(object->metaObject()->className());
  const qsizetype colons = name.lastIndexOf(QLatin1String("::"));
  return colons < 0 ? name : name.mid(colons + 2);
}

// Every window of the program, made in the program's order (the main
// window first: it applies the skin, which every later window is laid out
// with), in a private settings location so that the main window starts
// plainly.
class ProgramWindows {
 public:
  explicit ProgramWindows(const QString& languageFolder = {}) {
    QSettings(kSettingsOrganisation, kSettingsApplication).setValue(kSettingNotFirstRun, 1);
    TForm1Seams seams;
    seams.dialogs = &dialogs;
    seams.showAbout = [] {};
    seams.languageFolder = languageFolder;
    form = std::make_unique<TForm1>(QStringList(), seams);
    progress = std::make_unique<TfrmProgress>();
    compressProgress = std::make_unique<TfrmCompressProgress>();
    about = std::make_unique<TfrmAbout>();
    presets =
        std::make_unique<TfrmFilterPresets>(presetFolder.filePath("Filters.ini"), dialogs, nullptr);
    jobPresets = std::make_unique<TfrmJobPresets>(form->presets(), dialogs, nullptr);
  }

  QList<QWidget*> all() {
    return {form.get(),      &form->jobForm().watermarkFontDialog(),
            progress.get(),  compressProgress.get(),
            about.get(),     presets.get(),
            jobPresets.get()};
  }

  void translate(TFreeLocalizer& localizer) {
    for (QWidget* window : all()) localizer.Translate(window);
  }

  // The main window's controls are found by name.
  template <typename T>
  T* control(const char* name) const {
    T* found = form->findChild<T*>(QLatin1String(name));
    if (found == nullptr) qFatal("the main window has no %s", name);
    return found;
  }

  ScopedSettingsLocation settings;
  QTemporaryDir presetFolder;
  ScriptedDialogs dialogs;
  std::unique_ptr<TForm1> form;
  std::unique_ptr<TfrmProgress> progress;
  std::unique_ptr<TfrmCompressProgress> compressProgress;
  std::unique_ptr<TfrmAbout> about;
  std::unique_ptr<TfrmFilterPresets> presets;
  std::unique_ptr<TfrmJobPresets> jobPresets;
};

// A localizer that has loaded one of the shipped files.
std::unique_ptr<TFreeLocalizer> LoadedLocalizer(const QString& language) {
  auto localizer = std::make_unique<TFreeLocalizer>();
  localizer->SetLanguageFile(LanguageFilePath(language));
  return localizer;
}

// ---- Fitting ------------------------------------------------------------------

// The width a push button needs for its text (and icon) in the current
// style, without the style's minimum width for buttons.
int PushButtonNeed(const QPushButton* button) {
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = button->text();
  option.icon = button->icon();
  option.iconSize = button->iconSize();
  const QFontMetrics metrics = button->fontMetrics();
  // A mnemonic's "&" is not drawn ("&&" draws one).
  QString shown = button->text();
  shown.replace(QLatin1String("&&"), QLatin1String("\x01")).remove(QLatin1Char('&'));
  shown.replace(QLatin1Char('\x01'), QLatin1Char('&'));
  QSize content(metrics.horizontalAdvance(shown), metrics.height());
  if (!button->icon().isNull()) content.rwidth() += button->iconSize().width() + 4;
  return button->style()->sizeFromContents(QStyle::CT_PushButton, &option, content, button).width();
}

// The controls of a shown window whose text does not fit them, by where
// they are, each with what it shows and needs.
std::map<QString, QString> ClippedTexts(QWidget* window) {
  std::map<QString, QString> clipped;
  const auto check = [&](QWidget* widget, const QString& text, int need, int have) {
    if (need > have)
      clipped[ObjectKey(widget, window)] =
          QStringLiteral("\"%1\" needs %2, has %3").arg(text).arg(need).arg(have);
  };
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (!widget->isVisible() || widget->width() <= 0 || IsQtDialogPart(widget)) continue;
    // Cut off by a panel around it: part of the control lies outside.
    // (A scroll bar is a part of its scroll area, placed by it.)
    if (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget) ||
        qobject_cast<QGroupBox*>(widget) ||
        (qobject_cast<QAbstractSlider*>(widget) && !qobject_cast<QScrollBar*>(widget)) ||
        qobject_cast<QAbstractSpinBox*>(widget) || qobject_cast<QComboBox*>(widget)) {
      // A page that scrolls up and down brings every control into sight:
      // from its viewport outwards only the sides count.
      const QRect own(widget->mapTo(window, QPoint(0, 0)), widget->size());
      QRect shown = own;
      bool scrolls = false;
      const auto clipBy = [&](QRect outer) {
        if (scrolls) outer = QRect(outer.left(), own.top(), outer.width(), own.height());
        shown &= outer;
      };
      for (QWidget* outer = widget->parentWidget(); outer != nullptr && outer != window;
           outer = outer->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(outer->parentWidget());
            area && area->viewport() == outer &&
            area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
          scrolls = true;
        clipBy(QRect(outer->mapTo(window, QPoint(0, 0)), outer->size()));
      }
      clipBy(window->rect());
      if (shown != own)
        clipped[ObjectKey(widget, window) + ":outside"] = QStringLiteral("shows %1x%2 of %3x%4")
                                                              .arg(shown.width())
                                                              .arg(shown.height())
                                                              .arg(own.width())
                                                              .arg(own.height());
    }
    // Squeezed below the height its text needs.
    if (auto* button = qobject_cast<QAbstractButton*>(widget);
        button && !button->text().isEmpty() &&
        button->height() < button->minimumSizeHint().height())
      clipped[ObjectKey(widget, window) + ":height"] =
          QStringLiteral("\"%1\" needs height %2, has %3")
              .arg(button->text())
              .arg(button->minimumSizeHint().height())
              .arg(button->height());
    if (auto* group = qobject_cast<QGroupBox*>(widget);
        group && group->height() < group->minimumSizeHint().height())
      clipped[ObjectKey(widget, window) + ":height"] =
          QStringLiteral("\"%1\" needs height %2, has %3")
              .arg(group->title())
              .arg(group->minimumSizeHint().height())
              .arg(group->height());
    // Overlapping a neighbour of its layout (or of the caption bar, where
    // the window places them itself).
    if (QWidget* parent = widget->parentWidget(); parent && !widget->isWindow()) {
      const bool placed = parent->objectName() == QLatin1String("pnlCaptions") ||
                          (parent->layout() && parent->layout()->indexOf(widget) >= 0);
      for (QWidget* other : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!placed || other == widget || !other->isVisible() || other->isWindow() ||
            !(parent->objectName() == QLatin1String("pnlCaptions") ||
              parent->layout()->indexOf(other) >= 0))
          continue;
        if (ObjectKey(other, window) < ObjectKey(widget, window) &&
            widget->geometry().intersects(other->geometry()))
          clipped[ObjectKey(widget, window) + ":overlaps"] = ObjectKey(other, window);
      }
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      if (label->text().isEmpty() || label->textFormat() == Qt::RichText) continue;
      if (!label->wordWrap() && label->height() < label->minimumSizeHint().height())
        clipped[ObjectKey(label, window) + ":height"] =
            QStringLiteral("\"%1\" needs height %2, has %3")
                .arg(label->text())
                .arg(label->minimumSizeHint().height())
                .arg(label->height());
      if (label->wordWrap())
        check(label, label->text(), label->heightForWidth(label->width()), label->height());
      else
        check(label, label->text(), label->minimumSizeHint().width(), label->width());
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
      check(button, button->text(), PushButtonNeed(button), button->width());
    } else if (auto* other = qobject_cast<QAbstractButton*>(widget)) {
      if (!other->text().isEmpty())
        check(other, other->text(), other->sizeHint().width(), other->width());
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
      check(group, group->title(), group->minimumSizeHint().width(), group->width());
    }
  }
  return clipped;
}

void Settle(QWidget* window) {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  if (window->layout() != nullptr) window->layout()->activate();
  QCoreApplication::processEvents();
}

// The inside of the window at its smallest, in a frame of 1 pixel at the
// sides and bottom and a title bar of 23.
constexpr QSize kSmallestClient(665, 375);

// What a translation clips that the built-in English texts leave whole.
QStringList NewlyClipped(const std::map<QString, QString>& english,
                         const std::map<QString, QString>& translated) {
  QStringList found;
  for (const auto& [key, description] : translated)
    if (english.count(key) == 0) found << key + ": " + description;
  return found;
}

// The main window in each state that shows other controls: every page,
// with every option panel open, for either kind of watermark.
std::map<QString, QString> ClippedOnEveryPage(ProgramWindows& windows) {
  std::map<QString, QString> clipped;
  auto* pages = windows.control<QTabWidget>("pcMainMenu");
  for (const char* option :
       {"cbResize", "cbInsertWatermark", "cbAntialiasing", "cbEffectSepia", "cbRotate",
        "cbPhotoOptimization", "cbEffectFilter", "cbInsertFramework"})
    windows.control<QCheckBox>(option)->setChecked(true);
  for (const char* watermarkKind : {"rbWatermarkText", "rbWatermarkImage"}) {
    // Chosen on its own page, as a user does; then every page is shown once,
    // since a hidden page lays itself out again only when shown.
    pages->setCurrentWidget(windows.control<QWidget>("tsWatermark"));
    Settle(windows.form.get());
    windows.control<QRadioButton>(watermarkKind)->setChecked(true);
    for (int page = 0; page < pages->count(); ++page) {
      pages->setCurrentIndex(page);
      Settle(windows.form.get());
    }
    for (int page = 0; page < pages->count(); ++page) {
      if (!pages->isTabVisible(page)) continue;
      pages->setCurrentIndex(page);
      Settle(windows.form.get());
      const QString state = pages->widget(page)->objectName() + "+" + watermarkKind + " ";
      for (const auto& [key, description] : ClippedTexts(windows.form.get()))
        clipped[state + key] = description;
    }
  }
  return clipped;
}

}  // namespace

class LanguageFilesTest : public QObject {
  Q_OBJECT

 private slots:
  // ---- The files ----------------------------------------------------------

  void writtenAsWindowsTextInUtf8_data() {
    QTest::addColumn<QString>("language");
    for (const QString& language : kLanguages) QTest::newRow(qPrintable(language)) << language;
  }
  void writtenAsWindowsTextInUtf8() {
    QFETCH(QString, language);
    const QByteArray bytes = ReadBytes(LanguageFilePath(language));
    QVERIFY2(bytes.startsWith("\xEF\xBB\xBF; Velmorin Language File.\r\n"),
             "a UTF-8 byte-order mark, then the signature line");
    const QByteArray withoutLineEnds = QByteArray(bytes).replace("\r\n", "");
    QVERIFY2(!withoutLineEnds.contains('\n') && !withoutLineEnds.contains('\r') &&
                 bytes.endsWith("\r\n"),
             "every line ends in CR LF");
    QCOMPARE(QString::fromUtf8(bytes.mid(3)).toUtf8(), bytes.mid(3));  // valid UTF-8 throughout
  }

  // Same sections, same paths in each, no path twice, and every message
  // string of the program once, in ascending order, and nothing else.
  void everyFileCarriesTheSameEntries() {
    const QList<int> programIds = ProgramMessageIds();
    QVERIFY(!programIds.isEmpty());
    std::set<QString> englishKeys;
    for (const QString& language : kLanguages) {
      const TLanguageFileContent content = ReadContent(language);
      std::set<QString> sections;
      for (const TResForm& form : content.ResForms) {
        QVERIFY2(sections.insert(FromU16(form.Name)).second,
                 qPrintable(language + ": section [" + FromU16(form.Name) + "] twice"));
        std::set<std::u16string> paths;
        for (const std::u16string& path : form.Props)
          QVERIFY2(paths.insert(path).second, qPrintable(language + ": " + FromU16(form.Name) +
                                                         "/" + FromU16(path) + " twice"));
      }

      QVERIFY2(content.ResStrings.has_value(), qPrintable(language + ": no [RESOURCESTRINGS]"));
      QList<int> ids;
      for (const TResString& message : *content.ResStrings) ids << message.Id;
      QCOMPARE(ids, programIds);  // each once, ascending, none unknown

      std::set<QString> keys;
      for (const auto& entry : Entries(content)) keys.insert(entry.first);
      if (language == kLanguages.first()) {
        englishKeys = keys;
        continue;
      }
      std::vector<QString> missing, extra;
      std::set_difference(englishKeys.begin(), englishKeys.end(), keys.begin(), keys.end(),
                          std::back_inserter(missing));
      std::set_difference(keys.begin(), keys.end(), englishKeys.begin(), englishKeys.end(),
                          std::back_inserter(extra));
      QVERIFY2(missing.empty() && extra.empty(),
               qPrintable(QStringLiteral("%1: missing {%2}, not in English {%3}")
                              .arg(language, QStringList(missing.begin(), missing.end()).join(", "),
                                   QStringList(extra.begin(), extra.end()).join(", "))));
    }
  }

  void englishMessagesAreTheBuiltInTexts() {
    const TLanguageFileContent content = ReadContent("English");
    for (const TResString& message : *content.ResStrings)
      QCOMPARE(FromU16(message.Text), BuiltInMessage(message.Id));
  }

  // A translation keeps every %d, %s and name-mask field of the English
  // text, in the same order (the values are filled in by position).
  // The engine's reasons for a skip are told in the window's language, the
  // files and particulars in their places; units too.
  void skipReasonsSpeakTheLanguage_data() {
    QTest::addColumn<QString>("language");
    for (const QString& language : kTranslations) QTest::newRow(qPrintable(language)) << language;
  }
  void skipReasonsSpeakTheLanguage() {
    QFETCH(QString, language);
    const auto localizer = LoadedLocalizer(language);
    const TLocalizerInstallation installed(localizer.get());
    struct Case {
      brisklume::PictureStatus status;
      const char* reason;
      QStringList kept;  // what the text must still hold
    };
    const std::vector<Case> cases = {
        {brisklume::PictureStatus::Skipped,
         "would replace /a/p.png, another picture of this run; add %oe or %c to the mask",
         {"/a/p.png", "%oe", "%c"}},
        {brisklume::PictureStatus::Skipped,
         "listed more than once (also as /a/q.jpg)",
         {"/a/q.jpg"}},
        {brisklume::PictureStatus::NotDone, "not done", {}},
    };
    for (const Case& c : cases) {
      const QString text = SkipReasonText(brisklume::ClassifySkipReason(c.status, c.reason));
      QVERIFY2(!text.isEmpty() && text != QString::fromUtf8(c.reason), c.reason);
      // Cyrillic words, no English one left.
      QVERIFY2(text.contains(QRegularExpression(QStringLiteral("[\\x{0400}-\\x{04FF}]{3}"))),
               qPrintable(text));
      QVERIFY2(
          !text.contains(QRegularExpression(QStringLiteral("\\b(would|listed|another|not)\\b"))),
          qPrintable(text));
      for (const QString& kept : c.kept) QVERIFY2(text.contains(kept), qPrintable(text));
    }
    QVERIFY2(!FormatFileSize(2500000).contains(QLatin1String("MB")),
             qPrintable(FormatFileSize(2500000)));
  }

  void formatSpecifiersSurvive_data() {
    QTest::addColumn<QString>("language");
    for (const QString& language : kTranslations) QTest::newRow(qPrintable(language)) << language;
  }
  void formatSpecifiersSurvive() {
    QFETCH(QString, language);
    const std::map<QString, QString> english = Entries(ReadContent("English"));
    const std::map<QString, QString> translated = Entries(ReadContent(language));
    int withSpecifiers = 0;
    for (const auto& [key, text] : english) {
      const QStringList specifiers = Specifiers(text);
      withSpecifiers += specifiers.isEmpty() ? 0 : 1;
      const auto other = translated.find(key);
      QVERIFY2(other != translated.end(), qPrintable(key));
      QVERIFY2(Specifiers(other->second) == specifiers,
               qPrintable(QStringLiteral("%1: \"%2\" for \"%3\"").arg(key, other->second, text)));
    }
    QVERIFY(withSpecifiers >= 3);  // the check has something to check

    // And they still work: the ZIP progress line is filled in.
    const auto localizer = LoadedLocalizer(language);
    const TLocalizerInstallation installed(localizer.get());
    const QString line = FormatCompressItem(2, 5, QStringLiteral("a.png"));
    QVERIFY2(line.contains(QLatin1String("2")) && line.contains(QLatin1String("5")) &&
                 line.contains(QLatin1String("(a.png)")) && !line.contains(QLatin1Char('%')),
             qPrintable(line));
    QVERIFY(line != FillMessagePlaceholders(BuiltInMessage(kMsgCompressItem), {"2", "5", "a.png"}));
  }

  // ---- On the program's windows --------------------------------------------

  // Every section names one of the program's windows, every path reaches a
  // property there and every value decodes: the localizer reports nothing.
  void loadsIntoEveryWindowWithoutReports_data() {
    QTest::addColumn<QString>("language");
    for (const QString& language : kLanguages) QTest::newRow(qPrintable(language)) << language;
  }
  void loadsIntoEveryWindowWithoutReports() {
    QFETCH(QString, language);
    ProgramWindows windows;
    const auto localizer = LoadedLocalizer(language);
    QCOMPARE(localizer->LanguageFile(), LanguageFilePath(language));
    windows.translate(*localizer);
    QVERIFY2(localizer->Reports().isEmpty(), qPrintable(localizer->Reports().join("\n---\n")));

    QStringList classes;
    for (const QWidget* window : windows.all()) classes << UnqualifiedClassName(window);
    for (const TResForm& form : localizer->Core().ResForms())
      QVERIFY2(classes.contains(FromU16(form.Name)),
               qPrintable("[" + FromU16(form.Name) + "] names no window of the program"));
    for (const QString& windowClass : classes)
      QVERIFY2(localizer->Core().FindResForm(windowClass.toStdU16String()) != nullptr,
               qPrintable(language + " has no section for " + windowClass));
  }

  // After a translation no caption, hint, tab, menu or list item is left
  // in English, except names and data.
  void everyTextIsTranslated_data() {
    QTest::addColumn<QString>("language");
    for (const QString& language : kTranslations) QTest::newRow(qPrintable(language)) << language;
  }
  void everyTextIsTranslated() {
    QFETCH(QString, language);
    ProgramWindows windows;
    const auto localizer = LoadedLocalizer(language);
    const TLocalizerInstallation installed(localizer.get());
    windows.translate(*localizer);
    windows.form->ShowMessageTexts();  // as after every language load
    QStringList untranslated;
    for (QWidget* window : windows.all()) {
      for (const auto& [key, readable] : ReadableTexts(window)) {
        const QString& text = readable.text;
        if (HasLatinLetter(text) && !HasCyrillicLetter(text) &&
            !ExemptFromTranslation(readable.object, text))
          untranslated << UnqualifiedClassName(window) + "/" + key + ": " + text;
      }
    }
    QVERIFY2(untranslated.isEmpty(), qPrintable(untranslated.join('\n')));
  }

  // The program's own way: the Language menu stores the choice and loads
  // the file, which translates the open windows at once and the windows made
  // later as they are made; English then brings back exactly the texts every
  // window had before the first file was loaded.
  void languageMenuSwitchesAndEnglishRestores_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("doIt");
    QTest::addColumn<QString>("effects");
    QTest::addColumn<QString>("aboutTitle");
    QTest::newRow("Russian") << "Russian"
                             << "Вы&полнить!"
                             << "&Эффекты"
                             << "О программе Brisklume";
    QTest::newRow("Belorussian") << "Belorussian"
                                 << "Выка&наць!"
                                 << "&Эфекты"
                                 << "Пра праграму Brisklume";
  }
  void languageMenuSwitchesAndEnglishRestores() {
    QFETCH(QString, language);
    QFETCH(QString, doIt);
    QFETCH(QString, effects);
    QFETCH(QString, aboutTitle);
    TFreeLocalizer localizer;
    const TLocalizerInstallation installed(&localizer);
    ProgramWindows windows(QStringLiteral(BRISKLUME_DATA_DIR "/Languages"));
    const auto textsOf = [](QWidget* window) {
      std::map<QString, QString> texts;
      for (const auto& [key, readable] : ReadableTexts(window)) texts[key] = readable.text;
      return texts;
    };
    std::map<QWidget*, std::map<QString, QString>> before;
    for (QWidget* window : windows.all()) before[window] = textsOf(window);

    windows.control<QAction>(qPrintable(language + "1"))->trigger();
    QCOMPARE(
        QSettings(kSettingsOrganisation, kSettingsApplication).value(kSettingLanguage).toString(),
        language);
    QCOMPARE(windows.control<QPushButton>("btnProcess")->text(), doIt);
    auto* tabs = windows.control<QTabWidget>("pcMainMenu");
    QCOMPARE(tabs->tabText(tabs->indexOf(windows.control<QWidget>("tsEffects"))), effects);
    TfrmAbout later;
    later.show();
    QCOMPARE(later.windowTitle(), aboutTitle);

    windows.control<QAction>("English1")->trigger();
    for (QWidget* window : windows.all()) {
      const auto after = textsOf(window);
      for (const auto& [key, text] : before[window]) {
        const auto now = after.find(key);
        QVERIFY2(now != after.end(), qPrintable(key + " is gone"));
        QVERIFY2(now->second == text,
                 qPrintable(QStringLiteral("%1/%2: \"%3\", was \"%4\"")
                                .arg(UnqualifiedClassName(window), key, now->second, text)));
      }
      QCOMPARE(after.size(), before[window].size());
    }
    QCOMPARE(later.windowTitle(), QStringLiteral("About Brisklume"));
    QVERIFY2(localizer.Reports().isEmpty(), qPrintable(localizer.Reports().join('\n')));
  }

  // In a translation each language is listed by its own name (English.lng
  // brings back the built-in captions, as for every text); Qt's own
  // texts (the buttons of message boxes, the file and font dialogs) and the
  // colour box's names follow the chosen language.
  void languagesByOwnNameAndQtTextsFollow() {
    TFreeLocalizer localizer;
    const TLocalizerInstallation installed(&localizer);
    ProgramWindows windows(QStringLiteral(BRISKLUME_DATA_DIR "/Languages"));
    const auto captions = [&] {
      return QStringList{windows.control<QAction>("English1")->text(),
                         windows.control<QAction>("Russian1")->text(),
                         windows.control<QAction>("Belorussian1")->text()};
    };
    const QStringList ownNames = {"English", "Русский", "Беларуская"};
    auto* colors = windows.control<TColorBox>("cbRotateBackColor");
    for (const QString& language : kLanguages) {
      windows.control<QAction>(qPrintable(language + "1"))->trigger();
      QCOMPARE(captions(), (language == "English" ? QStringList{"English", "Russian", "Belorussian"}
                                                  : ownNames));
      const QString yes = QCoreApplication::translate("QPlatformTheme", "&Yes");
      if (language == "Russian") {
        QCOMPARE(yes, QStringLiteral("&Да"));
        QCOMPARE(colors->itemText(0), QStringLiteral("Чёрный"));
      } else if (language == "English") {
        QCOMPARE(yes, QStringLiteral("&Yes"));
        QCOMPARE(colors->itemText(0), QStringLiteral("Black"));
      } else {
        QCOMPARE(colors->itemText(0), QStringLiteral("Чорны"));
      }
    }
  }

  // The "Same as original" item is handed to the run as the target
  // extension, which takes anything of four characters or fewer for an
  // extension: its translation must stay longer.
  void sameAsOriginalStaysNoExtension_data() {
    QTest::addColumn<QString>("language");
    for (const QString& language : kLanguages) QTest::newRow(qPrintable(language)) << language;
  }
  void sameAsOriginalStaysNoExtension() {
    QFETCH(QString, language);
    ProgramWindows windows;
    const auto localizer = LoadedLocalizer(language);
    windows.translate(*localizer);
    auto* extension = windows.control<QComboBox>("cbTargetExt");
    extension->setCurrentIndex(0);
    QCOMPARE(windows.form->batchOptions().job.TargetExt, brisklume::TOutputFormat::SameAsOriginal);
    for (int i = 1; i < extension->count(); ++i) {
      extension->setCurrentIndex(i);
      QCOMPARE(QString::fromStdString(
                   brisklume::ExtensionOf(windows.form->batchOptions().job.TargetExt)),
               QStringList({"jpg", "bmp", "png", "gif", "webp", "avif", "heic", "tiff", "jxl"})
                   .value(i - 1));
    }
  }

  // The input dialog gets its caption, prompt and buttons from the message
  // strings.
  void inputDialogSpeaksTheLanguage() {
    const auto localizer = LoadedLocalizer("Belorussian");
    const TLocalizerInstallation installed(localizer.get());
    QTemporaryDir folder;
    QStringList seen;
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      answer.stop();
      seen << dialog->windowTitle();
      for (const QLabel* label : dialog->findChildren<QLabel*>()) seen << label->text();
      for (const QPushButton* button : dialog->findChildren<QPushButton*>()) seen << button->text();
      for (const QLineEdit* edit : dialog->findChildren<QLineEdit*>()) seen << edit->text();
      dialog->reject();
    });
    answer.start();
    ScriptedDialogs dialogs;
    QVERIFY(!SaveFilterPreset(nullptr, folder.filePath("Filters.ini"), brisklume::TFilterGrid{},
                              dialogs));
    QCOMPARE(seen, (QStringList{"Назва фільтра", "Увядзіце назву новага фільтра", "ОК", "Скасаваць",
                                "Новы фільтр"}));
  }

  // ---- Room for the texts ----------------------------------------------------

  // The main window at its default size, on every page with every option
  // panel open: a translation clips no control that shows its whole English
  // text, and the tabs still fit side by side.
  void textsFitTheMainWindow_data() {
    QTest::addColumn<QString>("language");
    for (const QString& language : kTranslations) QTest::newRow(qPrintable(language)) << language;
  }

  // At the smallest size the window allows, in every language, on every
  // page with every option panel open: nothing is cut off or squeezed.
  void nothingIsCutOffAtTheMinimumSize_data() {
    QTest::addColumn<QString>("language");
    for (const QString& language : kLanguages) QTest::newRow(qPrintable(language)) << language;
  }
  void nothingIsCutOffAtTheMinimumSize() {
    QFETCH(QString, language);
    ProgramWindows windows;
    TForm1& form = *windows.form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const auto localizer = LoadedLocalizer(language);
    const TLocalizerInstallation installed(localizer.get());
    windows.translate(*localizer);
    form.ShowMessageTexts();
    form.resize(form.minimumSize());
    Settle(&form);
    QVERIFY2(form.frameGeometry().width() <= 667 && form.frameGeometry().height() <= 400,
             qPrintable(QStringLiteral("%1x%2")
                            .arg(form.frameGeometry().width())
                            .arg(form.frameGeometry().height())));
    // What the smallest outer size leaves inside a window manager's frame
    // (the offscreen platform draws none).
    form.setMinimumSize(kSmallestClient);
    form.resize(kSmallestClient);
    Settle(&form);
    QStringList clipped;
    for (const auto& [key, description] : ClippedOnEveryPage(windows))
      clipped << key + ": " + description;
    for (const QString& line : clipped) qWarning("%s", qPrintable(line));  // each, untruncated
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join('\n')));
    // The pages scroll rather than take the picture list's rows (every
    // panel is still open).
    auto* list = windows.control<QTableView>("lbImageList");
    const int rows = list->viewport()->height() / list->verticalHeader()->defaultSectionSize();
    QVERIFY2(rows >= 3, qPrintable(QStringLiteral("%1 rows").arg(rows)));
  }
  void textsFitTheMainWindow() {
    QFETCH(QString, language);
    ProgramWindows windows;
    TForm1& form = *windows.form;
    QCOMPARE(form.size(), QSize(717, 531));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const std::map<QString, QString> english = ClippedOnEveryPage(windows);

    const auto localizer = LoadedLocalizer(language);
    windows.translate(*localizer);
    form.LoadLanguage();  // which centres the pane titles again, as after every load
    const QStringList clipped = NewlyClipped(english, ClippedOnEveryPage(windows));
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join('\n')));
    auto* pages = windows.control<QTabWidget>("pcMainMenu");
    for (const QToolButton* scroller : pages->tabBar()->findChildren<QToolButton*>())
      QVERIFY2(!scroller->isVisible(), "the tabs do not fit side by side");
    // At this size every page shows whole, with no scroll bar.
    for (int page = 0; page < pages->count(); ++page) {
      pages->setCurrentIndex(page);
      Settle(&form);
      for (const QScrollArea* area : pages->widget(page)->findChildren<OptionPageScroller*>())
        QVERIFY2(!area->verticalScrollBar()->isVisibleTo(area), qPrintable(area->objectName()));
    }
  }

  // The other windows at their own sizes (fixed for most of them): a
  // translation clips no control that shows its whole English text.
  void textsFitTheOtherWindows_data() {
    QTest::addColumn<QString>("language");
    for (const QString& language : kTranslations) QTest::newRow(qPrintable(language)) << language;
  }
  void textsFitTheOtherWindows() {
    QFETCH(QString, language);
    ProgramWindows windows;
    std::map<QWidget*, std::map<QString, QString>> english;
    const auto others = windows.all().mid(1);
    for (QWidget* window : others) {
      window->show();
      QVERIFY(QTest::qWaitForWindowExposed(window));
      Settle(window);
      english[window] = ClippedTexts(window);
    }
    const auto localizer = LoadedLocalizer(language);
    windows.translate(*localizer);
    for (QWidget* window : others) {
      Settle(window);
      const QString name = UnqualifiedClassName(window);
      QStringList clipped = NewlyClipped(english[window], ClippedTexts(window));
      QVERIFY2(clipped.isEmpty(), qPrintable(name + ":\n" + clipped.join('\n')));
    }
  }
};

QTEST_MAIN(LanguageFilesTest)
#include "test_language_files.moc"
