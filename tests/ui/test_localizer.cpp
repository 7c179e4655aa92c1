// The localizer on live windows: property paths, list lines, ancestor
// sections, language switches, translation of windows created later, and
// message strings through the installed localizer.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

#include "platform/lang/LanguageErrors.h"
#include "ui/Controls.h"
#include "ui/MessageStrings.h"
#include "ui/uFreeLocalizer.h"

namespace brisklume::ui::test {

// A window with controls nested the way the program's windows nest them.
class TForm1 : public QWidget {
  Q_OBJECT
 public:
  // Each object gets an object name that the language file's dotted paths use, and most get that
  // same name as their starting text, so an entry that was not applied stays visible (btnProcess
  // still reads "btnProcess"). The combo box and the radio group start on their second line so the
  // list tests can check whether the choice survives.
  TForm1() {
    setObjectName("Form1");
    auto* layout = new QVBoxLayout(this);
    gbOptions = Named(new QGroupBox("gbOptions", this), "gbOptions");
    cbSharpen = Named(new QCheckBox("cbSharpen", gbOptions), "cbSharpen");
    pcPages = Named(new QTabWidget(this), "pcPages");
    // The two pages have no parent at first. addTab reparents them into pcPages, which lets
    // "pcPages.tsResize.lblWidth" walk down to the label inside the first tab.
    tsResize = Named(new QWidget, "tsResize");
    tsOutput = Named(new QWidget, "tsOutput");
    pcPages->addTab(tsResize, "tsResize");
    pcPages->addTab(tsOutput, "tsOutput");
    lblWidth = Named(new QLabel("lblWidth", tsResize), "lblWidth");
    seCount = Named(new QSpinBox(tsResize), "seCount");
    seFactor = Named(new QDoubleSpinBox(tsResize), "seFactor");
    cbTargetExt = Named(new QComboBox(tsOutput), "cbTargetExt");
    // Three lines with index 1 selected. After a replacement list of two or more lines, the list
    // test expects index 1 to still be selected.
    cbTargetExt->addItems({"a", "b", "c"});
    cbTargetExt->setCurrentIndex(1);
    lbNames = Named(new QListWidget(tsOutput), "lbNames");
    lbNames->addItems({"a", "b", "c"});
    rgAspect = Named(new TRadioGroup(tsOutput), "rgAspect");
    rgAspect->setItems({"a", "b", "c"});
    rgAspect->setItemIndex(1);
    edtName = Named(new QLineEdit(tsOutput), "edtName");
    mmText = Named(new QPlainTextEdit(tsOutput), "mmText");
    btnProcess = Named(new QPushButton("btnProcess", this), "btnProcess");
    // The menu and its actions are not put in the layout. The test still reaches them by name
    // ("English1") and by position: "pmTitleButtonMenu.(1)" is expected to reach Russian1, the
    // second action added.
    pmTitleButtonMenu = Named(new QMenu(this), "pmTitleButtonMenu");
    English1 = Named(pmTitleButtonMenu->addAction("English1"), "English1");
    Russian1 = Named(pmTitleButtonMenu->addAction("Russian1"), "Russian1");
    // Only the three direct children go into the layout. Every other control already has one of
    // them as its parent.
    for (QWidget* widget : {static_cast<QWidget*>(gbOptions), static_cast<QWidget*>(pcPages),
                            static_cast<QWidget*>(btnProcess)})
      layout->addWidget(widget);
  }

  QGroupBox* gbOptions;
  QCheckBox* cbSharpen;
  QTabWidget* pcPages;
  QWidget* tsResize;
  QWidget* tsOutput;
  QLabel* lblWidth;
  QSpinBox* seCount;
  QDoubleSpinBox* seFactor;
  QComboBox* cbTargetExt;
  QListWidget* lbNames;
  TRadioGroup* rgAspect;
  QLineEdit* edtName;
  QPlainTextEdit* mmText;
  QPushButton* btnProcess;
  QMenu* pmTitleButtonMenu;
  QAction* English1;
  QAction* Russian1;

 private:
  // Sets the object name and returns the same pointer, so each control is created, named and
  // stored in one statement.
  template <typename T>
  static T* Named(T* object, const char* name) {
    object->setObjectName(name);
    return object;
  }
};

// A dialog class and a descendant: the ancestor's section applies first.
class TBaseDialog : public QDialog {
  Q_OBJECT
 public:
  // The labels are named, but the dialog itself is not. Its entries are found through the
  // [TBaseDialog] section, which matches the class name that Q_OBJECT gives it.
  TBaseDialog() {
    lblTitle = new QLabel("lblTitle", this);
    lblTitle->setObjectName("lblTitle");
    lblNote = new QLabel("lblNote", this);
    lblNote->setObjectName("lblNote");
  }
  QLabel* lblTitle;
  QLabel* lblNote;
};

// It adds no members. Q_OBJECT gives it a class name of its own, so [TfrmDerived] entries can be
// applied on top of those from [TBaseDialog].
class TfrmDerived : public TBaseDialog {
  Q_OBJECT
};

// A window that asks to be translated as soon as its controls exist; what
// its constructor does afterwards comes on top of the translation.
class TfrmExplicit : public QDialog {
  Q_OBJECT
 public:
  TfrmExplicit() {
    lblStatus = new QLabel("lblStatus", this);
    lblStatus->setObjectName("lblStatus");
    // It is called after the label exists and before the constructor changes it further. The
    // expected result is therefore "translated status (ready)", and showing the window later must
    // not translate it again.
    TFreeLocalizer::TranslateAtCreation(this);
    lblStatus->setText(lblStatus->text() + " (ready)");
  }
  QLabel* lblStatus;
};

class TestLocalizer : public QObject {
  Q_OBJECT

 private:
  // All slots share one temporary directory. A second WriteLanguage call with the same name
  // overwrites the file, and the directory is deleted together with the test object.
  QTemporaryDir dir_;

  // Writes a language file (signature, then the lines) and returns its path.
  QString WriteLanguage(const QString& name, const QStringList& lines) {
    // The QFile is destroyed after the return value is built and before the caller goes on. That
    // closes and flushes the file before the localizer reads it. The first line is the signature,
    // and every line ends in CRLF and is written as UTF-8.
    QFile file(dir_.filePath(name));
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(file.fileName()));
    file.write("; Velmorin Language File.\r\n");
    for (const QString& line : lines) file.write(line.toUtf8() + "\r\n");
    return file.fileName();
  }

  // Reads the current lines of a combo box, a list widget or a TRadioGroup. Each list test passes
  // exactly one of these three, so the answer can be compared the same way for all of them.
  static QStringList ItemsOf(QObject* list) {
    QStringList items;
    if (auto* combo = qobject_cast<QComboBox*>(list))
      for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    else if (auto* widget = qobject_cast<QListWidget*>(list))
      for (int i = 0; i < widget->count(); ++i) items << widget->item(i)->text();
    else
      items = qobject_cast<TRadioGroup*>(list)->items();
    return items;
  }

 private slots:
  // Covers how a path reaches a control. It can start at the window, walk through nested children,
  // or pick a child by position with "(1)". "gbOptions.lblWidth" does not lead to the label
  // through gbOptions, yet the hint is expected to be found again from the window. Capitalised
  // names such as Caption, Hint and Text are expected to land in title, text or toolTip.
  // Lower-case names set Qt properties, and #13 between quoted parts becomes a line break.
  void propertyPathsReachNestedControls() {
    TFreeLocalizer localizer;
    localizer.SetLanguageFile(
        WriteLanguage("Paths.lng", {
                                       "[TForm1]",
                                       "Caption='Main window'",
                                       "gbOptions.Caption='Options'",
                                       "gbOptions.cbSharpen.Caption='Sharpen'",
                                       "gbOptions.cbSharpen.Hint='Makes edges crisp'",
                                       "tsResize.Caption='Resize'",
                                       "pcPages.tsResize.lblWidth.Caption='Width:'",
                                       "gbOptions.lblWidth.Hint='found again from the window'",
                                       "pcPages.(1).Caption='Output'",
                                       "edtName.Text='%n_small'",
                                       "mmText.Lines.Strings='one'#13'two'",
                                       "seCount.maximum='99'",
                                       "seCount.Value='42'",
                                       "seFactor.value='2.5'",
                                       "cbSharpen.checked='True'",
                                       "lblWidth.alignment='[AlignRight,AlignVCenter]'",
                                       "btnProcess.Caption='Do it!'",
                                       "pmTitleButtonMenu.Caption='Menu'",
                                       "English1.Caption='English (en)'",
                                       "pmTitleButtonMenu.(1).Hint='Russian language'",
                                       "lblMissing.Caption='x'",
                                       "lblWidth.NoSuchProperty='x'",
                                       "seCount.value='many'",
                                       "cbSharpen.checked='Maybe'",
                                       "lblWidth.x='300'",
                                   }));
    // LanguageFile() gives back exactly the path that was set.
    QCOMPARE(localizer.LanguageFile(), dir_.filePath("Paths.lng"));
    TForm1 form;
    // The bad entries are the last lines of the file, and every good line before them is expected
    // to have been applied.
    localizer.Translate(&form);

    QCOMPARE(form.windowTitle(), QString("Main window"));
    QCOMPARE(form.gbOptions->title(), QString("Options"));
    QCOMPARE(form.cbSharpen->text(), QString("Sharpen"));
    QCOMPARE(form.cbSharpen->toolTip(), QString("Makes edges crisp"));
    QCOMPARE(form.pcPages->tabText(0), QString("Resize"));
    QCOMPARE(form.pcPages->tabText(1), QString("Output"));
    QCOMPARE(form.lblWidth->text(), QString("Width:"));
    QCOMPARE(form.lblWidth->toolTip(), QString("found again from the window"));
    QCOMPARE(form.edtName->text(), QString("%n_small"));
    QCOMPARE(form.mmText->toPlainText(), QString("one\ntwo"));
    QCOMPARE(form.seCount->maximum(), 99);
    QCOMPARE(form.seCount->value(), 42);
    QCOMPARE(form.seFactor->value(), 2.5);
    QVERIFY(form.cbSharpen->isChecked());
    QCOMPARE(form.lblWidth->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    QCOMPARE(form.btnProcess->text(), QString("Do it!"));
    QCOMPARE(form.pmTitleButtonMenu->title(), QString("Menu"));
    QCOMPARE(form.English1->text(), QString("English (en)"));
    QCOMPARE(form.Russian1->toolTip(), QString("Russian language"));

    // Reports come in file order, with CRLF separating the headline from its cause. A missing
    // control and a missing property both count as "Unknown property". A value that cannot be
    // parsed, or a property that cannot be written, counts as "Translation error".
    QCOMPARE(localizer.Reports(),
             QStringList({
                 "Unknown property \"lblMissing.Caption\" found in component \"Form1\".\r\n"
                 "Remove it from language file",
                 "Unknown property \"lblWidth.NoSuchProperty\" found in component \"Form1\".\r\n"
                 "Remove it from language file",
                 "Translation error of property \"seCount.value\" in component \"Form1\"\r\n"
                 "'many' is not a valid integer value",
                 "Translation error of property \"cbSharpen.checked\" in component \"Form1\"\r\n"
                 "'Maybe' is not a valid boolean value",
                 "Translation error of property \"lblWidth.x\" in component \"Form1\"\r\n"
                 "Property x is read-only",
             }));
  }

  // Each of the three list kinds gets five rows. They cover fewer lines than before, more lines,
  // '' for an empty list, and 'x'#13#13'z' keeping an empty middle line so the expected list is x,
  // "", z. The last row checks that plain ".Items" behaves like ".Items.Strings".
  void itemsStringsReplaceListLines_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("expected");
    for (const char* list : {"cbTargetExt", "rgAspect", "lbNames"}) {
      const QString items = QString(list) + ".Items.Strings";
      QTest::addRow("%s shorter", list) << items << "'x'#13'y'" << QStringList{"x", "y"};
      QTest::addRow("%s longer", list)
          << items << "'p'#13'q'#13'r'#13's'" << QStringList{"p", "q", "r", "s"};
      QTest::addRow("%s empty", list) << items << "''" << QStringList{};
      QTest::addRow("%s empty line kept", list)
          << items << "'x'#13#13'z'" << QStringList{"x", "", "z"};
      QTest::addRow("%s as Items", list) << QString(list) + ".Items"
                                         << "'x'#13'y'#13'z'" << QStringList{"x", "y", "z"};
    }
  }

  void itemsStringsReplaceListLines() {
    QFETCH(QString, path);
    QFETCH(QString, value);
    QFETCH(QStringList, expected);
    TFreeLocalizer localizer;
    localizer.SetLanguageFile(WriteLanguage("Items.lng", {"[TForm1]", path + "=" + value}));
    TForm1 form;
    localizer.Translate(&form);
    QCOMPARE(localizer.Reports(), QStringList());
    // The first part of the path, for example "rgAspect" from "rgAspect.Items.Strings", is used to
    // look up the list by object name.
    QObject* list = form.findChild<QObject*>(path.section('.', 0, 0));
    QCOMPARE(ItemsOf(list), expected);
    // The choice survives when its line still exists.
    if (expected.size() > 1) {
      if (list == form.cbTargetExt) QCOMPARE(form.cbTargetExt->currentIndex(), 1);
      if (list == form.rgAspect) QCOMPARE(form.rgAspect->itemIndex(), 1);
    }
  }

  // Section names must match the class name exactly, so [tform1] is ignored and btnProcess keeps
  // its own text. For TfrmDerived, the [TBaseDialog] section is applied first and [TfrmDerived]
  // afterwards, whatever their order in the file. That is why the derived title wins while the
  // note still comes from the ancestor.
  void sectionsApplyToTheirClassExactlyAndAncestorsFirst() {
    TFreeLocalizer localizer;
    localizer.SetLanguageFile(
        WriteLanguage("Classes.lng", {
                                         "[tform1]",
                                         "btnProcess.Caption='lower case section'",
                                         "[TForm1]",
                                         "gbOptions.Caption='exact section'",
                                         "[TfrmDerived]",
                                         "lblTitle.Caption='derived title'",
                                         "[TBaseDialog]",
                                         "lblTitle.Caption='base title'",
                                         "lblNote.Caption='base note'",
                                     }));
    TForm1 form;
    localizer.Translate(&form);
    QCOMPARE(form.gbOptions->title(), QString("exact section"));
    QCOMPARE(form.btnProcess->text(), QString("btnProcess"));

    TfrmDerived derived;
    localizer.Translate(&derived);
    QCOMPARE(derived.lblTitle->text(), QString("derived title"));
    QCOMPARE(derived.lblNote->text(), QString("base note"));

    // A plain TBaseDialog uses only its own section. It is untouched by the descendant's section.
    TBaseDialog base;
    localizer.Translate(&base);
    QCOMPARE(base.lblTitle->text(), QString("base title"));
    QCOMPARE(localizer.Reports(), QStringList());
  }

  // With AutoTranslate on, each SetLanguageFile call retranslates the open window. Properties,
  // list lines and resource strings all follow the newest file, and the combo box goes from three
  // lines to two and back.
  void languageSwitchOfALiveWindow() {
    const QString english = WriteLanguage(
        "English.lng", {"[TForm1]", "btnProcess.Caption='Do it!'", "English1.Caption='English'",
                        "cbTargetExt.Items.Strings='Same as original'#13'jpg'", "[RESOURCESTRINGS]",
                        "64905_Ok='OK'"});
    const QString russian =
        WriteLanguage("Russian.lng",
                      {"[TForm1]", "btnProcess.Caption='Сделать!'", "English1.Caption='Английский'",
                       "cbTargetExt.Items.Strings='Как у исходного'#13'jpg'#13'png'",
                       "[RESOURCESTRINGS]", "64905_Ok='Хорошо'"});
    TFreeLocalizer localizer;
    localizer.SetAutoTranslate(true);
    QStringList events;
    // Before receives the old path and the new one. The first load has no old file, so only the
    // new name appears.
    localizer.BeforeLanguageLoad = [&](TFreeLocalizer*, const QString& from, const QString& to) {
      events << "before " + QFileInfo(from).fileName() + " -> " + QFileInfo(to).fileName();
    };
    localizer.AfterLanguageLoad = [&](TFreeLocalizer*, const QString& file) {
      events << "after " + QFileInfo(file).fileName();
    };
    TForm1 form;
    form.show();

    localizer.SetLanguageFile(russian);
    QCOMPARE(form.btnProcess->text(), QString("Сделать!"));
    QCOMPARE(form.English1->text(), QString("Английский"));
    QCOMPARE(ItemsOf(form.cbTargetExt), QStringList({"Как у исходного", "jpg", "png"}));
    QCOMPARE(*localizer.TranslatedMessage(kMsgOk), QString("Хорошо"));

    localizer.SetLanguageFile(english);
    QCOMPARE(form.btnProcess->text(), QString("Do it!"));
    QCOMPARE(form.English1->text(), QString("English"));
    QCOMPARE(ItemsOf(form.cbTargetExt), QStringList({"Same as original", "jpg"}));
    QCOMPARE(*localizer.TranslatedMessage(kMsgOk), QString("OK"));

    localizer.SetLanguageFile(russian);
    QCOMPARE(form.btnProcess->text(), QString("Сделать!"));

    // A file that cannot be read changes no open window.
    localizer.SetLanguageFile(dir_.filePath("Missing.lng"));
    QCOMPARE(form.btnProcess->text(), QString("Сделать!"));
    QCOMPARE(localizer.LanguageFile(), russian);

    QCOMPARE(events, QStringList({
                         "before  -> Russian.lng",
                         "after Russian.lng",
                         "before Russian.lng -> English.lng",
                         "after English.lng",
                         "before English.lng -> Russian.lng",
                         "after Russian.lng",
                         "before Russian.lng -> Missing.lng",
                     }));
  }

  // TLocalizerInstallation makes this localizer the installed one for the rest of the slot. That
  // is how windows built later can find it.
  void windowsCreatedLaterAreTranslatedOnceBeforeShowing() {
    TFreeLocalizer localizer;
    TLocalizerInstallation installed(&localizer);
    localizer.SetLanguageFile(
        WriteLanguage("Later.lng", {"[TBaseDialog]", "lblTitle.Caption='translated title'",
                                    "[TfrmExplicit]", "lblStatus.Caption='translated status'"}));

    {  // Not while AutoTranslate is off.
      // While AutoTranslate is off, showing a window translates nothing.
      TBaseDialog dialog;
      dialog.show();
      QCOMPARE(dialog.lblTitle->text(), QString("lblTitle"));
    }
    localizer.SetAutoTranslate(true);

    TBaseDialog dialog;
    // With AutoTranslate on, nothing happens at construction. Translation comes at the first show
    // only, so text the program sets afterwards survives hiding and showing the window again.
    QCOMPARE(dialog.lblTitle->text(), QString("lblTitle"));
    dialog.show();
    QCOMPARE(dialog.lblTitle->text(), QString("translated title"));
    dialog.lblTitle->setText("changed by the program");
    dialog.hide();
    dialog.show();
    QCOMPARE(dialog.lblTitle->text(), QString("changed by the program"));

    // This window already translated itself in its constructor, so show must not apply the file a
    // second time.
    TfrmExplicit explicitly;
    QCOMPARE(explicitly.lblStatus->text(), QString("translated status (ready)"));
    explicitly.show();
    QCOMPARE(explicitly.lblStatus->text(), QString("translated status (ready)"));
  }

  void messageTextAsksTheInstalledLocalizer() {
    // With no localizer installed, MessageText gives the built-in English text.
    QCOMPARE(MessageText(kMsgOk), QString("OK"));
    auto localizer = std::make_unique<TFreeLocalizer>();
    // In this file the values are not quoted, and the C++ "\\" puts a single backslash in the
    // file. The test expects that backslash to come out as a line break.
    localizer->SetLanguageFile(WriteLanguage(
        "Messages.lng",
        {"Humanize=1", "[RESOURCESTRINGS]", "64905_Ok=Хорошо", "64909_Dir=Нет папки\\вывода"}));
    {
      TLocalizerInstallation installed(localizer.get());
      QCOMPARE(MessageText(kMsgOk), QString("Хорошо"));
      QCOMPARE(MessageText(kMsgOutputDirectory), QString("Нет папки\nвывода"));
      QCOMPARE(MessageText(kMsgCancel), QString("Cancel"));  // not in the file
      // Turning resource-string translation off makes MessageText fall back to English. It is
      // turned back on before the installation ends.
      localizer->SetTranslateResourceStrings(false);
      QCOMPARE(MessageText(kMsgOk), QString("OK"));
      localizer->SetTranslateResourceStrings(true);
    }
    // The installation has ended with its scope, so the English text returns.
    QCOMPARE(MessageText(kMsgOk), QString("OK"));

    // Install is called without an installation object. Destroying the localizer must still clear
    // Installed(), so that MessageText never reaches a deleted object.
    TFreeLocalizer::Install(localizer.get());
    localizer.reset();  // a localizer that goes uninstalls itself
    QCOMPARE(TFreeLocalizer::Installed(), nullptr);
    QCOMPARE(MessageText(kMsgOk), QString("OK"));
  }

  // In Raise mode, the first failing line throws TLanguageFileError. The line after it is never
  // applied, and exactly one report has been recorded when the exception leaves Translate.
  void raisingModeEndsTranslationAtTheFirstFailure() {
    TFreeLocalizer localizer;
    localizer.SetLanguageFile(WriteLanguage(
        "Raise.lng", {"[TForm1]", "lblMissing.Caption='x'", "btnProcess.Caption='not reached'"}));
    localizer.SetErrorProcessing(TErrorProcessing::Raise);
    TForm1 form;
    QVERIFY_THROWS_EXCEPTION(TLanguageFileError, localizer.Translate(&form));
    QCOMPARE(form.btnProcess->text(), QString("btnProcess"));
    QCOMPARE(localizer.Reports().size(), 1);

    // Translating at creation happens inside event handling, which must not
    // throw: the report is recorded and the window still comes up.
    localizer.SetAutoTranslate(true);
    // ignoreMessage both silences the expected warning and makes the test fail if the warning
    // never appears.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Translating .*TForm1: Unknown property"));
    TForm1 later;
    later.show();
    QCOMPARE(localizer.Reports().size(), 2);
  }
};

}  // namespace brisklume::ui::test

// QTEST_MAIN creates the application object that widgets need and runs each private slot as a
// test. The moc include after it compiles the meta-object code for the Q_OBJECT classes in this
// file, which the class-name sections depend on.
QTEST_MAIN(brisklume::ui::test::TestLocalizer)
#include "test_localizer.moc"
