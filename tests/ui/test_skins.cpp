// Skins: choosing, falling back to the internal skin, applying, the skin menu,
// palettes expanded into the skin template (and refused when faulty), and the
// shipped skins themselves (they parse, their pictures exist, their text is
// readable, their palette is the application's).
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGroupBox>
#include <QMap>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

#include "UiTestSupport.h"
#include "ui/Controls.h"
#include "ui/Skins.h"
#include "ui/WindowSettings.h"

using namespace brisklume::ui;

namespace {

// The internal skin's name as a QString, the expected value wherever a name falls back.
const QString kInternal = QString::fromLatin1(kInternalSkinName);

// Writes `content` over any earlier file. A failed open records a test failure naming the path and
// returns from this helper only.
void WriteFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
  // An empty `content` leaves an empty file, which is enough where a test only needs the name to
  // exist.
  file.write(content);
}

// Gives an empty string when the file cannot be opened, so a missing shipped palette reads as ""
// and then expands to nothing. Text mode turns CRLF into LF.
QString ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  return QString::fromUtf8(file.readAll());
}

// The data folder macro is a string literal, joined to "/Skins" at compile time.
QString ShippedSkinFolder() { return QStringLiteral(BRISKLUME_DATA_DIR "/Skins"); }

QString ShippedPalette(const QString& name) {
  return ReadFile(ShippedSkinFolder() + "/" + name + ".palette");
}

// The "name: value" entries of a palette text, read here independently of
// the program's own reading.
QMap<QString, QString> PaletteEntries(const QString& palette) {
  // MultilineOption lets ^ match at each line start. A line opening with '#' never matches, since
  // only spaces may come before the lowercase name. The value stops at the first blank, so "
  // accent :  #b3122a  # note" gives accent → #b3122a.
  static const QRegularExpression entry(QStringLiteral("^\\s*([a-z-]+)\\s*:\\s*(\\S+)"),
                                        QRegularExpression::MultilineOption);
  QMap<QString, QString> entries;
  for (auto it = entry.globalMatch(palette); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    // insert replaces an earlier value, so a name given twice keeps its last value.
    entries.insert(match.captured(1), match.captured(2));
  }
  return entries;
}

// `palette` with the line of `name` replaced by `line` (removed when empty).
QString WithLine(const QString& palette, const QString& name, const QString& line) {
  QStringList lines = palette.split('\n');
  for (QString& each : lines)
    if (each.startsWith(name + ":")) each = line;
  // Removes every empty line, including blank lines that were already in the palette, not just the
  // one emptied above.
  if (line.isEmpty()) lines.removeAll(QString());
  return lines.join('\n');
}

// The sRGB relative luminance: each channel is made linear, then weighted. Black gives 0 and white
// gives 1.
double RelativeLuminance(const QColor& color) {
  const auto channel = [](double value) {
    value /= 255.0;
    // Low channels are scaled straight; others follow the curve. For 128: 128/255 ≈ 0.502, then
    // ((0.502 + 0.055) / 1.055)^2.4 ≈ 0.216.
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  // The weights add up to 1, so a grey keeps its linear channel value; green counts most.
  return 0.2126 * channel(color.red()) + 0.7152 * channel(color.green()) +
         0.0722 * channel(color.blue());
}

// The WCAG contrast ratio of two colours (1 to 21).
double Contrast(const QColor& a, const QColor& b) {
  const double la = RelativeLuminance(a);
  const double lb = RelativeLuminance(b);
  // Argument order does not matter. White on black gives (1 + 0.05) / (0 + 0.05) = 21, and a
  // colour on itself gives 1.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Polishes one widget of every kind a skin styles, so that the whole
// application style sheet is parsed.
void PolishSampleWidgets() {
  // Every widget below is a child of this stack object, or of the tab widget, and is deleted with
  // it when the function returns.
  QWidget window;
  auto* tabs = new QTabWidget(&window);
  tabs->addTab(new QWidget, "Main");
  new QPushButton("Do it!", &window);
  new QCheckBox("Resize", &window);
  new QGroupBox("New size", &window);
  new QSlider(Qt::Horizontal, &window);
  new QSpinBox(&window);
  new QComboBox(&window);
  new QProgressBar(&window);
  new QTableWidget(2, 2, &window);
  // The program's own controls are included so that the sheet's rules for them are parsed as well.
  new Gauge(&window);
  new TMatrixGrid(&window);
  new TPositionGrid(&window);
  new TRadioGroup(&window);
  // Polishing happens as widgets are shown. processEvents handles what is pending, so any style
  // sheet warning is raised while the calling test still watches for it.
  window.show();
  QApplication::processEvents();
}

}  // namespace

// Each test may set the application style sheet. cleanup clears it after every test function and
// data row, so one skin does not leak into the next test.
class SkinsTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { qApp->setStyleSheet(QString()); }

  // A stored name is kept only when the skin folder holds a .qss or .palette file of that name.
  // Otherwise the internal skin is used.
  void storedNameFallsBackToTheInternalSkin_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");
    QTest::newRow("file present") << "Graphite"
                                  << "Graphite";
    QTest::newRow("palette present") << "Porcelain"
                                     << "Porcelain";
    QTest::newRow("file missing") << "Bronze" << kInternal;
    QTest::newRow("internal name found again") << kInternal << kInternal;
    QTest::newRow("nothing stored") << "" << kInternal;
    // Only notes.txt exists, and a file of another kind is no skin.
    QTest::newRow("a file of another kind only") << "notes" << kInternal;
    // outside.qss does exist one level up, but a name is not followed as a path out of the skin
    // folder.
    QTest::newRow("a path out of the folder") << "../outside" << kInternal;
  }
  void storedNameFallsBackToTheInternalSkin() {
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    // Each row gets a fresh folder, removed when `root` goes out of scope.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString skins = root.filePath("Skins");
    QVERIFY(QDir().mkpath(skins));
    WriteFile(skins + "/Graphite.qss", "QWidget { color: #eee; }");
    // A real shipped palette is copied so that this skin is a valid one.
    WriteFile(skins + "/Porcelain.palette", ShippedPalette("Porcelain").toUtf8());
    WriteFile(skins + "/notes.txt", "not a skin");
    WriteFile(root.filePath("outside.qss"), "QWidget { color: red; }");
    QCOMPARE(ResolveSkinName(stored, skins), expected);
  }

  // What the desktop tells a starting program about its look.
  void desktopLookIsRead_data() {
    // Columns: the GTK_THEME value, the text of a GTK settings file, the window colour of the
    // current palette, and whether a dark look is expected.
    QTest::addColumn<QString>("gtkTheme");
    QTest::addColumn<QString>("gtkSettings");
    QTest::addColumn<QColor>("window");
    QTest::addColumn<bool>("dark");
    const QColor light(0xef, 0xef, 0xef);
    QTest::newRow("nothing said, light palette") << "" << "" << light << false;
    QTest::newRow("nothing said, dark palette") << "" << "" << QColor(0x30, 0x30, 0x30) << true;
    // An invalid colour, meaning no palette, counts as light.
    QTest::newRow("nothing said, no palette") << "" << "" << QColor() << false;
    // A ":dark" variant counts as dark even when the palette is light.
    QTest::newRow("GTK_THEME dark variant") << "Adwaita:dark" << "" << light << true;
    QTest::newRow("GTK_THEME light") << "Adwaita" << "" << light << false;
    // The prefer-dark key takes 1 or true, with or without spaces around '='. A 0 is not dark.
    QTest::newRow("prefer-dark set") << ""
                                     << "[Settings]\ngtk-application-prefer-dark-theme = 1\n"
                                     << light << true;
    QTest::newRow("prefer-dark true") << ""
                                      << "[Settings]\ngtk-application-prefer-dark-theme=true"
                                      << light << true;
    QTest::newRow("prefer-dark off") << ""
                                     << "[Settings]\ngtk-application-prefer-dark-theme=0\n"
                                     << light << false;
    // A theme name ending in "-Dark" counts as dark.
    QTest::newRow("dark theme named") << "" << "gtk-theme-name=Yaru-Dark\n" << light << true;
    // A commented-out line whose key mentions dark is not read as dark.
    QTest::newRow("dark only in a comment's key") << "" << "# gtk-theme-name-dark=x\n" << light
                                                  << false;
  }
  void desktopLookIsRead() {
    QFETCH(QString, gtkTheme);
    QFETCH(QString, gtkSettings);
    QFETCH(QColor, window);
    QFETCH(bool, dark);
    QCOMPARE(PrefersDarkLook(gtkTheme, gtkSettings, window), dark);
  }

  // Until the user picks a skin, each start follows the desktop: Graphite
  // on a dark one, the internal skin on a light one; the pick is kept.
  void firstStartFollowsTheDesktopUntilASkinIsPicked() {
    test::ScopedSettingsLocation settings;
    // Saved here and put back at the end, so later tests see the value they started with.
    const QByteArray theme = qgetenv("GTK_THEME");
    // A new SkinManager on each call acts like a fresh start under the given desktop look.
    const auto look = [](const char* gtkTheme) {
      qputenv("GTK_THEME", gtkTheme);
      SkinManager skins;
      SelectStoredSkin(skins, ShippedSkinFolder());
      return skins.skinName();
    };
    QCOMPARE(look("Adwaita:dark"), QStringLiteral("Graphite"));
    QCOMPARE(look("Adwaita"), kInternal);
    // Going back to dark shows that nothing is fixed by earlier starts while no skin has been
    // picked.
    QCOMPARE(look("Adwaita:dark"), QStringLiteral("Graphite"));
    StoreSkinName(QStringLiteral("Porcelain"));
    StopFollowingDesktopLook();
    // Once a pick is stored and following is stopped, both looks give the picked skin.
    QCOMPARE(look("Adwaita:dark"), QStringLiteral("Porcelain"));
    QCOMPARE(look("Adwaita"), QStringLiteral("Porcelain"));
    qputenv("GTK_THEME", theme);
  }

  void skinNamesListTheInternalSkinFirstThenFilesByName() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Expected: A, b and C follow the internal skin, sorted without regard to case. b is listed
    // once though it has both files, and .txt and .ini files are left out.
    for (const char* name : {"b.qss", "A.qss", "c.txt", "b.palette", "C.palette", "e.ini"})
      WriteFile(folder.filePath(name), "");
    QVERIFY(QDir().mkpath(folder.filePath("d.qss")));  // a folder is no skin
    QVERIFY(QDir().mkpath(folder.filePath("d.palette")));
    SkinManager skins;
    skins.setSkinFolder(folder.path());
    // A name with a sheet and a palette is one skin.
    QCOMPARE(skins.skinNames(), (QStringList{kInternal, "A", "b", "C"}));
    // A missing folder leaves only the internal skin.
    skins.setSkinFolder(folder.filePath("missing"));
    QCOMPARE(skins.skinNames(), QStringList{kInternal});
  }

  void applyingASkinFileSetsTheApplicationStyleSheet() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QByteArray sheet = "QPushButton { color: #123456; }";
    WriteFile(folder.filePath("Plain.qss"), sheet);
    // Windows is set first so that the final check shows the skin put Fusion beneath its sheet,
    // rather than Fusion having been there already.
    QApplication::setStyle(QStringLiteral("Windows"));
    SkinManager skins;
    skins.setSkinFolder(folder.path());
    // The spy is made before applying, so exactly one skinChanged is counted, with the name as its
    // first argument.
    QSignalSpy changed(&skins, &SkinManager::skinChanged);

    skins.setSkinName("Plain");
    QCOMPARE(qApp->styleSheet(), QString::fromUtf8(sheet));
    QCOMPARE(skins.skinName(), QStringLiteral("Plain"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().first().toString(), QStringLiteral("Plain"));

    QPushButton button;
    // Polishing carries the sheet's colour into the button's palette: #123456 becomes (0x12, 0x34,
    // 0x56).
    button.ensurePolished();
    QCOMPARE(button.palette().color(QPalette::ButtonText), QColor(0x12, 0x34, 0x56));

    qApp->setStyleSheet(QString());  // uncovers the style beneath the sheet
    QCOMPARE(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
  }

  void unknownSkinAppliesTheInternalOne() {
    SkinManager skins;
    skins.setSkinFolder(ShippedSkinFolder());
    // An unknown name reports and applies the internal skin rather than keeping the name asked
    // for.
    skins.setSkinName("No such skin");
    QCOMPARE(skins.skinName(), kInternal);
    QCOMPARE(qApp->styleSheet(), SkinManager::InternalStyleSheet());
  }

  void internalSkinIsCompiledIn() {
    const QString sheet = SkinManager::InternalStyleSheet();
    // More than 1000 characters is taken as a sign that the resource is linked in.
    QVERIFY2(sheet.size() > 1000, "the internal skin's resource is linked in");
    // In Qt style sheets a namespaced class is written with "--" in place of "::", so this is a
    // rule for the Gauge control.
    QVERIFY(sheet.contains("brisklume--ui--Gauge"));
  }

  void skinMenuOffersEverySkinAndAppliesTheChoice() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    WriteFile(folder.filePath("Dusk.qss"), "QLabel { color: #010203; }");
    SkinManager skins;
    skins.setSkinFolder(folder.path());
    // The internal skin is applied first, so the first action is the checked one.
    skins.setSkinName(kInternal);
    QMenu menu;
    skins.makeSkinMenu(&menu);
    QList<QAction*> actions = menu.actions();
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions[0]->text(), kInternal);
    QVERIFY(actions[0]->isChecked());
    QVERIFY(!actions[1]->isChecked());

    // Triggering an action applies that skin straight away.
    actions[1]->trigger();
    QCOMPARE(skins.skinName(), QStringLiteral("Dusk"));
    QCOMPARE(qApp->styleSheet(), QStringLiteral("QLabel { color: #010203; }"));

    // A skin file added later shows up the next time the menu opens.
    WriteFile(folder.filePath("Alpine.qss"), "");
    // aboutToShow rebuilds the list. Alpine sorts before Dusk, so Dusk moves to index 2 and keeps
    // its check.
    emit menu.aboutToShow();
    actions = menu.actions();
    QCOMPARE(actions.size(), 3);
    QCOMPARE(actions[1]->text(), QStringLiteral("Alpine"));
    QVERIFY(actions[2]->isChecked());
    // Exactly one action is checked, so the actions are exclusive.
    int checked = 0;
    for (const QAction* action : actions) checked += action->isChecked();
    QCOMPARE(checked, 1);
  }

  void relativePicturesOfASkinFileAreFoundBesideIt() {
    const QString folder = QDir::cleanPath(QDir::tempPath() + "/skins");
    const QString sheet =
        "QCheckBox::indicator:checked { image: url(tick.png); }\n"
        "QRadioButton::indicator { image: url('img/dot.png'); }\n"
        "QSpinBox::up-arrow { image: url(:/skins/images/arrow-up-dark.png); }\n"
        "QLabel { background: url(\"/abs/picture.png\"); }";
    // A relative url gets the skin folder in front and double quotes, so url(tick.png) becomes
    // url("<folder>/tick.png"). Resource (":/") and absolute paths stay as they are.
    const QString anchored = AnchorSkinUrls(sheet, folder);
    QVERIFY(anchored.contains(QStringLiteral("url(\"%1/tick.png\")").arg(folder)));
    QVERIFY(anchored.contains(QStringLiteral("url(\"%1/img/dot.png\")").arg(folder)));
    QVERIFY(anchored.contains("url(:/skins/images/arrow-up-dark.png)"));
    QVERIFY(anchored.contains("url(\"/abs/picture.png\")"));
  }

  // --- skins made of the template and a palette ----------------------------

  void aPaletteFileIsASkinOfItsOwnName() {
    // A shipped palette copied under another name, as a user makes a skin.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString palette = ShippedPalette("Graphite");
    // The palette is copied under a new name, so the skin takes the file's name, not the palette
    // it came from.
    WriteFile(folder.filePath("Mine.palette"), palette.toUtf8());
    SkinManager skins;
    skins.setSkinFolder(folder.path());
    QCOMPARE(skins.skinNames(), (QStringList{kInternal, "Mine"}));
    skins.setSkinName("Mine");
    QCOMPARE(skins.skinName(), QStringLiteral("Mine"));
    QCOMPARE(qApp->styleSheet(), ExpandSkinTemplate(palette));
    // Applying a palette skin also sets the application palette; its window colour is the
    // palette's "window" entry.
    QCOMPARE(QApplication::palette().color(QPalette::Window),
             QColor(PaletteEntries(palette).value("window")));
  }

  void aStyleSheetOfTheSameNameComesBeforeThePalette() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    WriteFile(folder.filePath("Graphite.palette"), ShippedPalette("Graphite").toUtf8());
    WriteFile(folder.filePath("Graphite.qss"), "QLabel { color: #0a0b0c; }");
    SkinManager skins;
    skins.setSkinFolder(folder.path());
    skins.setSkinName("Graphite");
    QCOMPARE(skins.skinName(), QStringLiteral("Graphite"));
    // When a sheet and a palette share a name, the sheet file is used word for word.
    QCOMPARE(qApp->styleSheet(), QStringLiteral("QLabel { color: #0a0b0c; }"));
  }

  void expandingFillsEveryNameOfTheTemplate() {
    const QString palette = SkinManager::InternalPalette();
    const QMap<QString, QString> entries = PaletteEntries(palette);
    // Filled with a stale entry beforehand, so an empty list afterwards shows that the expansion
    // clears the list rather than only adding to it.
    QStringList problems{"stale"};
    const QString sheet = ExpandSkinTemplate(palette, &problems);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    // The built-in sheet is the internal palette expanded into the template.
    QCOMPARE(sheet, SkinManager::InternalStyleSheet());
    // A '$' left over would be a name of the template that got no value.
    QVERIFY(!sheet.contains('$'));
    // Each colour of the palette is in the sheet, and the arrows it names.
    for (auto it = entries.begin(); it != entries.end(); ++it)
      if (it.key() != "arrows") QVERIFY2(sheet.contains(it.value()), qPrintable(it.key()));
    // The "arrows" value is no colour, which is why the loop skips it. Here it picks the arrow
    // pictures, for example arrow-down-dark.png.
    QVERIFY(sheet.contains("arrow-down-" + entries.value("arrows") + ".png"));
  }

  void aPaletteIsReadWhateverItsLayout() {
    // Lines in another order, spacing, comments, CRLF line ends, a BOM.
    const QString palette = SkinManager::InternalPalette();
    QStringList lines = palette.split('\n');
    std::reverse(lines.begin(), lines.end());
    for (QString& line : lines)
      if (!line.startsWith('#') && line.contains(':'))
        line = "   " + line.simplified().replace(": ", " :\t") + "\t# a comment # and more";
    // A BOM in front and CRLF line ends. The result must still expand to the same sheet with no
    // problems reported.
    const QString reordered = QChar(0xFEFF) + lines.join("\r\n");
    QStringList problems;
    QCOMPARE(ExpandSkinTemplate(reordered, &problems), SkinManager::InternalStyleSheet());
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
  }

  void aFaultyPaletteGivesNoSheet_data() {
    QTest::addColumn<QString>("palette");
    QTest::addColumn<QString>("problem");
    const QString good = SkinManager::InternalPalette();
    // An empty replacement line removes the "text" entry altogether.
    QTest::newRow("a name missing") << WithLine(good, "text", "") << "\"text\" is missing";
    QTest::newRow("an unknown name") << good + "txet: #000000\n"
                                     << "\"txet\" is no name of the skin template";
    QTest::newRow("a name twice") << good + "base: #000000\n"
                                  << "\"base\" is given twice";
    // Only the six-digit form #rrggbb is a colour; the short form is refused.
    QTest::newRow("a short colour")
        << WithLine(good, "base", "base: #fff") << "\"#fff\" is no colour #rrggbb for \"base\"";
    QTest::newRow("a colour by name")
        << WithLine(good, "base", "base: white") << "\"white\" is no colour #rrggbb";
    QTest::newRow("not hexadecimal")
        << WithLine(good, "accent", "accent: #b3122g") << "\"#b3122g\" is no colour";
    // A line must hold exactly one value after its name.
    QTest::newRow("two values") << WithLine(good, "link", "link: #a3102a #000000")
                                << "\"link: #a3102a #000000\" is not \"name: value\"";
    QTest::newRow("no colon") << WithLine(good, "link", "link #a3102a")
                              << "\"link #a3102a\" is not \"name: value\"";
    // "arrows" takes only the words dark or light, neither a colour nor another word.
    QTest::newRow("a colour for the arrows")
        << WithLine(good, "arrows", "arrows: #000000") << "\"arrows\" takes dark or light";
    QTest::newRow("other arrows") << WithLine(good, "arrows", "arrows: muted") << "not \"muted\"";
    // The template itself, read as a palette, gives no entries and so reports names as missing.
    QTest::newRow("a style sheet") << ReadFile(":/skins/skin-template.qss") << "is missing";
    QTest::newRow("nothing") << QString() << "\"window\" is missing";
  }
  void aFaultyPaletteGivesNoSheet() {
    QFETCH(QString, palette);
    QFETCH(QString, problem);
    QStringList problems;
    // Any fault gives an empty sheet rather than a partly filled one.
    QCOMPARE(ExpandSkinTemplate(palette, &problems), QString());
    // The expected problem is matched within the joined list, so further problems may be reported
    // alongside it.
    QVERIFY2(problems.join('\n').contains(problem), qPrintable(problems.join('\n')));
    // The result is the same when no problem list is passed.
    QCOMPARE(ExpandSkinTemplate(palette), QString());  // without asking for the problems
  }

  void aFaultyPaletteFileAppliesTheInternalSkinWithAWarning() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    WriteFile(folder.filePath("Broken.palette"),
              WithLine(ShippedPalette("Graphite"), "text", "text: #e4e7e").toUtf8());
    SkinManager skins;
    skins.setSkinFolder(folder.path());
    // The name resolves because the file exists; its content is only checked when the skin is
    // applied.
    QCOMPARE(ResolveSkinName("Broken", folder.path()), QStringLiteral("Broken"));
    // Must come before applying. The warning has to name the file and the bad colour, and QTest
    // fails if an expected message never comes.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("Broken\\.palette.*\"#e4e7e\" is no colour"));
    QSignalSpy changed(&skins, &SkinManager::skinChanged);
    skins.setSkinName("Broken");
    QCOMPARE(skins.skinName(), kInternal);
    QCOMPARE(qApp->styleSheet(), SkinManager::InternalStyleSheet());
    // One change is reported, carrying the internal name rather than "Broken".
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().first().toString(), kInternal);
  }

  void paletteBlockSetsTheApplicationPalette() {
    // The "@palette" block inside a comment gives role colours. An unknown name and a value that
    // is no colour are passed over without spoiling the rest.
    const QPalette palette = SkinPalette(
        "/* @palette\n window: #202329;\n text: #e4e7eb;\n highlight: #2f78c4;\n"
        " disabled-text: #6d7580;\n bogus: #ffffff;\n button: nonsense;\n*/\nQLabel {}");
    QCOMPARE(palette.color(QPalette::Active, QPalette::Window), QColor("#202329"));
    // A colour is set for the inactive group as well as the active one.
    QCOMPARE(palette.color(QPalette::Inactive, QPalette::Text), QColor("#e4e7eb"));
    QCOMPARE(palette.color(QPalette::Active, QPalette::Highlight), QColor("#2f78c4"));
    // "disabled-text" goes to the Disabled group.
    QCOMPARE(palette.color(QPalette::Disabled, QPalette::Text), QColor("#6d7580"));
    const QPalette plain = SkinPalette("QLabel { color: red; }");
    // A sheet with no @palette block gives the same palette as an empty sheet.
    QCOMPARE(plain.color(QPalette::Button), SkinPalette(QString()).color(QPalette::Button));
  }

  // --- the skins this program ships ----------------------------------------

  void shippedSkinsParse_data() { AddShippedSkinRows(); }
  // These four tests share one set of rows, so each runs once for every shipped skin.
  void shippedSkinsUseOnlyPicturesThatExist_data() { AddShippedSkinRows(); }
  void shippedSkinsKeepTextReadable_data() { AddShippedSkinRows(); }
  void shippedPalettesAreTheApplicationPalette_data() { AddShippedSkinRows(); }

 private:
  // The internal skin and every skin of the shipped folder: its name, its
  // style sheet (a palette expanded into the template) and its palette.
  static void AddShippedSkinRows() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("palette");
    // The first row is the internal skin, under its own name.
    QTest::newRow(kInternalSkinName)
        << kInternal << SkinManager::InternalStyleSheet() << SkinManager::InternalPalette();
    // QDirIterator gives files in the order the file system lists them, so row order can vary.
    QDirIterator files(ShippedSkinFolder(), {"*.palette", "*.qss"}, QDir::Files);
    int shipped = 0;
    while (files.hasNext()) {
      const QString path = files.next();
      // completeBaseName turns "Graphite.palette" into "Graphite".
      const QString name = QFileInfo(path).completeBaseName();
      // A .qss file in the shipped folder fails: every shipped skin must be a palette of the
      // template.
      QVERIFY2(path.endsWith(".palette"), "the shipped skins are palettes of the template");
      const QString palette = ReadFile(path);
      QStringList problems;
      const QString sheet = ExpandSkinTemplate(palette, &problems);
      // A palette that does not expand fails while the rows are built, naming the skin.
      QVERIFY2(problems.isEmpty(), qPrintable(name + ": " + problems.join("; ")));
      QVERIFY2(!sheet.contains('$'), qPrintable(name));
      QTest::newRow(qPrintable(name)) << name << sheet << palette;
      ++shipped;
    }
    // At least two shipped files, besides the internal skin, are required.
    QVERIFY2(shipped >= 2, "a light and a dark skin are shipped");
  }

 private slots:

  void shippedSkinsParse() {
    QFETCH(QString, name);
    // Any warning that mentions "style sheet" or "stylesheet", in any case, fails this row. This
    // catches parse errors Qt reports while polishing.
    QTest::failOnWarning(
        QRegularExpression("style ?sheet", QRegularExpression::CaseInsensitiveOption));
    SkinManager skins;
    skins.setSkinFolder(ShippedSkinFolder());
    skins.setSkinName(name);
    // The name must stay as asked, with no fallback to the internal skin.
    QCOMPARE(skins.skinName(), name);
    PolishSampleWidgets();
  }

  void shippedSkinsUseOnlyPicturesThatExist() {
    QFETCH(QString, sheet);
    SkinManager skins;
    skins.setSkinName(kInternal);  // registers the built-in pictures
    // url( then an optional quote, then the picture's path
    static const QRegularExpression url(QStringLiteral("url\\(\\s*[\"']?([^)\"']+)"));
    for (auto it = url.globalMatch(sheet); it.hasNext();) {
      const QString picture = it.next().captured(1).trimmed();
      // QFile::exists also finds ":/" resource paths once they are registered.
      QVERIFY2(QFile::exists(picture), qPrintable(picture));
    }
  }

  void shippedSkinsKeepTextReadable() {
    QFETCH(QString, sheet);
    // Without a group, QPalette::color uses the current colour group, Active by default.
    const QPalette palette = SkinPalette(sheet);
    // Without the block the pairs below would only test the default palette.
    QVERIFY2(sheet.contains("@palette"), "every shipped skin sets its palette");
    const struct {
      QPalette::ColorRole text;
      QPalette::ColorRole background;
    } pairs[] = {
        {QPalette::WindowText, QPalette::Window},
        {QPalette::Text, QPalette::Base},
        {QPalette::Text, QPalette::AlternateBase},
        {QPalette::ButtonText, QPalette::Button},
        {QPalette::HighlightedText, QPalette::Highlight},
        {QPalette::ToolTipText, QPalette::ToolTipBase},
        {QPalette::Link, QPalette::Window},
    };
    for (const auto& pair : pairs) {
      const double contrast = Contrast(palette.color(pair.text), palette.color(pair.background));
      // 4.5:1 is the WCAG AA minimum for normal text.
      QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("roles %1 on %2: contrast %3")
                                               .arg(pair.text)
                                               .arg(pair.background)
                                               .arg(contrast)));
    }
    // Disabled text is held to a lower 2:1 minimum, and only against the window colour.
    const double disabled = Contrast(palette.color(QPalette::Disabled, QPalette::Text),
                                     palette.color(QPalette::Window));
    QVERIFY2(disabled >= 2.0, qPrintable(QStringLiteral("disabled text: %1").arg(disabled)));
  }

  // The sheet's "@palette" block hands the palette file's colours to the
  // application palette, role by role.
  void shippedPalettesAreTheApplicationPalette() {
    QFETCH(QString, sheet);
    QFETCH(QString, palette);
    // The palette file is read with this test's own parser, so the check does not lean on the
    // program's reading.
    const QMap<QString, QString> colours = PaletteEntries(palette);
    // The palette is read from the expanded sheet's @palette block.
    const QPalette applied = SkinPalette(sheet);
    const struct {
      QPalette::ColorGroup group;
      QPalette::ColorRole role;
      const char* name;
    } roles[] = {
        {QPalette::Active, QPalette::Window, "window"},
        {QPalette::Active, QPalette::WindowText, "text"},
        {QPalette::Active, QPalette::Base, "base"},
        {QPalette::Active, QPalette::AlternateBase, "alternate-base"},
        {QPalette::Active, QPalette::Text, "text"},
        {QPalette::Active, QPalette::Button, "button"},
        {QPalette::Active, QPalette::ButtonText, "text"},
        {QPalette::Active, QPalette::Highlight, "accent"},
        {QPalette::Active, QPalette::HighlightedText, "highlighted-text"},
        {QPalette::Active, QPalette::ToolTipBase, "tool-tip-base"},
        {QPalette::Active, QPalette::ToolTipText, "tool-tip-text"},
        {QPalette::Active, QPalette::PlaceholderText, "placeholder-text"},
        {QPalette::Active, QPalette::Link, "link"},
        {QPalette::Active, QPalette::LinkVisited, "link"},
        {QPalette::Active, QPalette::BrightText, "highlighted-text"},
        {QPalette::Inactive, QPalette::Window, "window"},
        {QPalette::Disabled, QPalette::Text, "disabled-text"},
        {QPalette::Disabled, QPalette::WindowText, "disabled-text"},
        {QPalette::Disabled, QPalette::ButtonText, "disabled-text"},
    };
    // One palette entry may feed several roles: "text" sets WindowText, Text and ButtonText;
    // "link" sets both link roles; "accent" sets Highlight.
    for (const auto& each : roles) {
      // Each name listed must be in the palette file before its colour is compared.
      QVERIFY2(colours.contains(each.name), each.name);
      QCOMPARE(applied.color(each.group, each.role), QColor(colours.value(each.name)));
    }
  }
};

// QTEST_MAIN makes a full QApplication, which style sheets, styles and shown widgets need.
QTEST_MAIN(SkinsTest)
#include "test_skins.moc"
