// The command line: switches that preset the resize options, picture and
// folder arguments, the start timer that runs "/resize", and the program
// started as a file manager starts it, running and closing by itself.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "UiTestSupport.h"
#include "ui/AppInfo.h"
#include "ui/Controls.h"
#include "ui/ImageListPanel.h"
#include "ui/MainWindow.h"
#include "ui/PictureFileList.h"

using namespace brisklume::ui;
using brisklume::ui::test::ScopedSettingsLocation;
using brisklume::ui::test::ScriptedDialogs;
using brisklume::ui::test::WriteTestPicture;

class CommandLineTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<ScopedSettingsLocation> settings_;
  ScriptedDialogs dialogs_;

  std::unique_ptr<TForm1> MakeForm(const QStringList& arguments = {}) {
    TForm1Seams seams;
    seams.dialogs = &dialogs_;
    seams.showAbout = [] {};
    return std::make_unique<TForm1>(arguments, seams);
  }

 private slots:
  void init() {
    settings_ = std::make_unique<ScopedSettingsLocation>();
    QSettings(kSettingsOrganisation, kSettingsApplication).setValue(kSettingNotFirstRun, 1);
    dialogs_ = ScriptedDialogs();
  }
  void cleanup() { settings_.reset(); }

  // Each row: the arguments, then one control property they must leave as
  // given ("" names the window itself).
  void switches_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("object");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("expected");
    const auto row = [](const char* name, const QStringList& arguments, const char* object,
                        const char* property, const QVariant& expected) {
      QTest::newRow(name) << arguments << QString::fromLatin1(object) << QByteArray(property)
                          << expected;
    };
    row("/MW=800 width", {"/MW=800"}, "seManualWidth", "value", 800);
    row("/MW=800 manual", {"/MW=800"}, "rManual", "checked", true);
    row("/MW=800 resize on", {"/MW=800"}, "cbResize", "checked", true);
    // A size switch whose value does not convert or lies outside its range
    // is refused and changes nothing (see refusedSizeSwitches).
    row("/mw=abc width kept", {"/mw=abc"}, "seManualWidth", "value", 1);
    row("/mw=abc not manual", {"/mw=abc"}, "rManual", "checked", false);
    row("/mw=abc resize off", {"/mw=abc"}, "cbResize", "checked", false);
    row("/mw=0 leaves the width", {"/mw=5", "/mw=0"}, "seManualWidth", "value", 5);
    row("/mw= largest", {"/mw=99999999"}, "seManualWidth", "value", 99999999);
    row("/mh= largest", {"/mh=9999999"}, "seManualHeight", "value", 9999999);
    row("/mh=600", {"/mh=600"}, "seManualHeight", "value", 600);
    row("/rm=12 reads one digit", {"/rm=12"}, "rMethod", "itemIndex", 1);
    row("/rm= changes nothing", {"/rm="}, "rMethod", "itemIndex", 5);
    row("/rm=x changes nothing", {"/rm=x"}, "rMethod", "itemIndex", 5);
    row("/rm=9 selects the last", {"/rm=9"}, "rMethod", "itemIndex", 6);
    row("/RM=0", {"/RM=0"}, "rMethod", "itemIndex", 0);
    row("/rm= leaves resize off", {"/rm=2"}, "cbResize", "checked", false);
    row("/jq=5 brought to 10", {"/jq=5"}, "tbJpegQuality", "value", 10);
    row("/jq=101 brought to 100", {"/jq=101"}, "tbJpegQuality", "value", 100);
    row("/jq=55", {"/jq=55"}, "tbJpegQuality", "value", 55);
    row("/jq=x ignored", {"/jq=x"}, "tbJpegQuality", "value", 80);
    row("/ar=2", {"/ar=2"}, "rgAspectRation", "itemIndex", 2);
    row("/ar=7 selects the last", {"/ar=7"}, "rgAspectRation", "itemIndex", 2);
    row("/pv=50", {"/pv=50"}, "sePercent", "value", 50.0);
    row("/pv=50 percent", {"/rm=1", "/mw=3", "/pv=50"}, "rPercent", "checked", true);
    row("/pv=50 resize on", {"/pv=50"}, "cbResize", "checked", true);
    row("/pv=65535 largest", {"/pv=65535"}, "sePercent", "value", 65535.0);
    row("/pv=1 smallest", {"/pv=1"}, "sePercent", "value", 1.0);
    row("/pv=0 leaves the percent", {"/pv=0"}, "sePercent", "value", 100.0);
    row("/pv=0 resize off", {"/pv=0"}, "cbResize", "checked", false);
    row("/ps=2", {"/ps=2"}, "cbPreset", "currentText", "800x600");
    row("/ps=2 preset", {"/ps=2"}, "rPreset", "checked", true);
    row("/ps=2 resize on", {"/ps=2"}, "cbResize", "checked", true);
    row("/ps=7 keeps the item", {"/ps=7"}, "cbPreset", "currentIndex", 0);
    row("/ps=x keeps the item", {"/ps=x"}, "cbPreset", "currentIndex", 0);
    row("/ps=x not preset", {"/ps=x"}, "rPreset", "checked", false);
    row("/resize", {"/resize"}, "", "runSwitch", true);
    row("/RESIZE", {"/RESIZE"}, "", "runSwitch", true);
    row("/resizeme is no switch", {"/resizeme"}, "", "runSwitch", false);
    row("/close", {"/Close"}, "", "closeAfterRun", true);
    row("/close is not /resize", {"/close"}, "", "runSwitch", false);
    row("unknown switch", {"/xx=5", "/w=3", "/"}, "cbResize", "checked", false);
    row("unknown switch leaves the width", {"/xx=5"}, "seManualWidth", "value", 1);
    row("empty argument", {""}, "cbResize", "checked", false);
  }
  void switches() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, object);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);
    auto form = MakeForm();
    form->ProcessCommandLine(arguments);
    const QObject* control = object.isEmpty() ? form.get() : form->findChild<QObject*>(object);
    QVERIFY2(control, qPrintable("no control " + object));
    QCOMPARE(control->property(property.constData()), expected);
  }

  // Each refused with what it expects; a valid switch beside it is not.
  void refusedSizeSwitches_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("expects");
    const QString percent = "Percent from 1 to 65535";
    for (const char* value : {"0", "-50", "0.4", "abc", "nan", "inf", "50,5", "70000", ""})
      QTest::newRow(value) << QStringLiteral("/pv=%1").arg(QLatin1String(value)) << percent;
    QTest::newRow("width 0") << "/mw=0"
                             << "Manual width from 1 to 99999999";
    QTest::newRow("width too large") << "/mw=123456789"
                                     << "Manual width from 1 to 99999999";
    QTest::newRow("height 12x") << "/mh=12x"
                                << "Manual height from 1 to 9999999";
    QTest::newRow("preset 7") << "/ps=7"
                              << "a preset number from 0 to 3";
    QTest::newRow("preset -1") << "/ps=-1"
                               << "a preset number from 0 to 3";
  }
  void refusedSizeSwitches() {
    QFETCH(QString, argument);
    QFETCH(QString, expects);
    auto form = MakeForm();
    form->ProcessCommandLine({"/jq=55", argument, "/resize"});
    QCOMPARE(form->refusedSwitches(), QStringList{argument + " (" + expects + ")"});
    QCOMPARE(form->findChild<QObject*>("tbJpegQuality")->property("value"), QVariant(55));
  }

  // Refused on the command line: nothing is processed, the window says why.
  void startWithRefusedSwitchProcessesNothing() {
    QTemporaryDir dir;
    const QString picture = dir.filePath("kept.png");
    WriteTestPicture(picture, QSize(40, 20));
    auto form = MakeForm({"/pv=0", "/resize", picture});
    QSignalSpy finished(form.get(), &TForm1::runFinished);
    QVERIFY(!finished.wait(500));
    QCOMPARE(QImage(picture).size(), QSize(40, 20));
    QCOMPARE(dialogs_.errors.size(), 1);
    QVERIFY2(dialogs_.errors[0].contains("/pv=0 (Percent from 1 to 65535)"),
             qPrintable(dialogs_.errors[0]));
  }

  void switchesOnTheConstructorsCommandLine() {
    auto form = MakeForm({"/mw=640", "/mh=480", "/close"});
    QCOMPARE(form->findChild<QSpinBox*>("seManualWidth")->value(), 640);
    QCOMPARE(form->findChild<QSpinBox*>("seManualHeight")->value(), 480);
    QVERIFY(form->closeAfterRun());
    QVERIFY(!form->runSwitch());
  }

  void pictureArguments() {
    auto form = MakeForm();
    // Picture names are taken unchecked; other names are not.
    form->ProcessCommandLine({"/x/b.jpg", "/x/a.PNG", "notes.txt", "/x/c.Gif", "/x/d.jpeg",
                              "/x/e.bmp", "/x/f.psd", "/x/g.webp"});
    QCOMPARE(form->imageList().items(), SortedPaths({"/x/a.PNG", "/x/b.jpg", "/x/c.Gif",
                                                     "/x/d.jpeg", "/x/e.bmp", "/x/g.webp"}));
  }

  void folderArguments() {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("Trip/Day1");
    QDir(dir.path()).mkpath("album.jpg");
    WriteTestPicture(dir.filePath("Trip/Day1/IMG_1.JPG"), QSize(4, 4));
    WriteTestPicture(dir.filePath("Trip/map.png"), QSize(4, 4));
    QFile gif(dir.filePath("album.jpg/inside.gif"));  // only its name matters
    QVERIFY(gif.open(QIODevice::WriteOnly));
    gif.close();
    auto form = MakeForm();
    form->ProcessCommandLine({dir.filePath("Trip"), dir.filePath("album.jpg")});
    // A folder named like a picture is an entry and is searched as well.
    QCOMPARE(form->imageList().items(),
             SortedPaths({dir.filePath("Trip/Day1/IMG_1.JPG"), dir.filePath("Trip/map.png"),
                          dir.filePath("album.jpg"), dir.filePath("album.jpg/inside.gif")}));
  }

  void startTimerRunsOnceWithResize() {
    QTemporaryDir dir;
    const QString picture = dir.filePath("timer.png");
    WriteTestPicture(picture, QSize(40, 20));
    auto form = MakeForm({"/pv=50", "/resize", picture});
    QSignalSpy finished(form.get(), &TForm1::runFinished);
    QVERIFY(finished.wait(60000));
    QCOMPARE(QImage(picture).size(), QSize(20, 10));
    QTest::qWait(300);
    QCOMPARE(finished.count(), 1);
  }

  void startTimerDoesNothingWithoutResize() {
    auto form = MakeForm({"/close"});
    QSignalSpy finished(form.get(), &TForm1::runFinished);
    QVERIFY(!finished.wait(400));
  }

  // The program run as a file manager or a script starts it, with its own
  // settings and data folders beneath `dir`, on its first start; its exit
  // status, or -1 when it did not end by itself.
  static int RunProgram(const QTemporaryDir& dir, const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    // The file-manager actions the program registers at start go here too.
    environment.insert("XDG_DATA_HOME", dir.filePath("data"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(BRISKLUME_GUI_PATH), arguments);
    if (!program.waitForStarted()) return -1;
    if (!program.waitForFinished(120000)) {
      program.kill();
      return -1;
    }
    return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
  }

  // Two pictures halved in place, and the program ends by itself: on a
  // first start too, whose About window waits for a start by hand.
  void programRunsAndClosesByItself() {
    QTemporaryDir dir;
    const QString first = dir.filePath("pictures/one.jpg");
    const QString second = dir.filePath("pictures/two.png");
    QDir(dir.path()).mkpath("pictures");
    WriteTestPicture(first, QSize(64, 48));
    WriteTestPicture(second, QSize(50, 30));
    QCOMPARE(RunProgram(dir, {"/pv=50", "/resize", "/close", first, second}), 0);
    QCOMPARE(QImage(first).size(), QSize(32, 24));
    QCOMPARE(QImage(second).size(), QSize(25, 15));
    // It ran with the private settings: it stored its path and skin there.
    QSettings stored(dir.filePath("config/Brisklume/Brisklume.conf"), QSettings::IniFormat);
    QVERIFY(stored.contains(kSettingExePath));
    QVERIFY(stored.contains(kSettingSkinName));
    QVERIFY(!stored.contains(kSettingNotFirstRun));
    QVERIFY(QFile::exists(dir.filePath("data/applications/brisklume-filemanager.desktop")));
  }

  // A size that means nothing ends the unattended program at once, with
  // the command line's usage status, and leaves the originals as they were.
  void programRefusesASwitchThatMeansNothing() {
    QTemporaryDir dir;
    const QString picture = dir.filePath("original.png");
    WriteTestPicture(picture, QSize(64, 48));
    QFile file(picture);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    for (const char* size : {"/pv=0", "/pv=abc", "/mw=0"}) {
      QCOMPARE(RunProgram(dir, {QLatin1String(size), "/resize", "/close", picture}), 2);
      QVERIFY(file.open(QIODevice::ReadOnly));
      QCOMPARE(file.readAll(), before);
      file.close();
    }
  }
};

QTEST_MAIN(CommandLineTest)
#include "test_command_line.moc"
