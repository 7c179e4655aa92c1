// The resize progress window, the packing progress window, the About
// window, and Escape in every dialog the window opens.
#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "ui/AppInfo.h"
#include "ui/Controls.h"
#include "ui/Dialogs.h"
#include "ui/JobPresets.h"
#include "ui/MessageStrings.h"
#include "ui/RunMessages.h"
#include "ui/uAbout.h"
#include "ui/uCompressProgress.h"
#include "ui/uFilterPresets.h"
#include "ui/uFontColorDialog.h"
#include "ui/uInputQueryEx.h"
#include "ui/uProgress.h"

using namespace brisklume::ui;

namespace {

// Compares the frame's centre, window border included, with the centre of the screen's available
// area and allows a Manhattan distance of up to 2 pixels: an offset of (1, 1) sums to 2 and
// passes, while (2, 1) sums to 3 and fails.
bool IsCentredOnItsScreen(const QWidget& window) {
  const QPoint offset =
      window.frameGeometry().center() - window.screen()->availableGeometry().center();
  return offset.manhattanLength() <= 2;
}

// Presses Escape in the first modal window that opens; true when one did.
std::shared_ptr<bool> PressEscapeInTheNextDialog() {
  // The flag is shared so the timer's handler can still set it after this function has returned;
  // the caller reads it only after the dialog's exec has come back.
  auto pressed = std::make_shared<bool>(false);
  // The timer has no parent and removes itself after its single press.
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, pressed] {
    QWidget* dialog = QApplication::activeModalWidget();
    // A modal widget can be registered before it is shown, so the poll waits, checking every 20
    // ms, until the dialog is visible.
    if (!dialog || !dialog->isVisible()) return;
    // The key goes to the focused child so it takes the usual route up to the dialog; the dialog
    // itself is the fallback when nothing has focus.
    QWidget* focus = dialog->focusWidget() ? dialog->focusWidget() : dialog;
    QTest::keyClick(focus, Qt::Key_Escape);
    *pressed = true;
    // deleteLater is used because this runs inside the timer's own timeout handler.
    poll->deleteLater();
  });
  poll->start(20);
  return pressed;
}

}  // namespace

class SmallWindowsTest : public QObject {
  Q_OBJECT

 private slots:
  // --- resize progress -----------------------------------------------------

  void progressWindowShowsOneGaugePerWorker_data() {
    // The expected height comes from the formula in the comment below; for one thread it is 1×30 +
    // 33 + 38 + 34 = 135.
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("gaugesInside");
    // threads × 30 + 33, the overall line's 38 and the Stop button's row of 34.
    QTest::newRow("one thread") << 1 << 135 << 1;
    QTest::newRow("two threads") << 2 << 165 << 2;
    QTest::newRow("four threads") << 4 << 225 << 4;
    // Seven threads get the four-gauge height, 4×30 + 33 + 38 + 34 = 225, because gauges stop at
    // the fourth, as progressWindowHasNoGaugeBeyondTheFourth checks.
    QTest::newRow("seven threads: no room for gauges that do not exist") << 7 << 225 << 4;
  }
  void progressWindowShowsOneGaugePerWorker() {
    QFETCH(int, threads);
    QFETCH(int, height);
    QFETCH(int, gaugesInside);
    TfrmProgress window;
    window.prepareForRun(threads);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.width(), 319);
    QCOMPARE(window.height(), height);
    int inside = 0;
    for (int worker = 0; worker < TfrmProgress::kGaugeCount; ++worker) {
      const Gauge* gauge = window.gaugeOfWorker(worker);
      // The bool adds 0 or 1, and a gauge counts only if it is visible and its whole rectangle
      // lies within the window.
      inside += gauge->isVisible() && window.rect().contains(gauge->geometry());
    }
    QCOMPARE(inside, gaugesInside);
    // The Stop button sits inside, below the last gauge shown, at the right.
    const QRect stop = window.stopButton()->geometry();
    QVERIFY(window.rect().contains(stop));
    // gaugesInside - 1 is the last gauge shown, which is index 3 in the seven-thread row.
    QVERIFY(stop.top() > window.gaugeOfWorker(gaugesInside - 1)->geometry().bottom());
    // The overall line lies between them, wide enough for two lines of text.
    const QRect overall = window.overallLabel()->geometry();
    QVERIFY(overall.top() > window.gaugeOfWorker(gaugesInside - 1)->geometry().bottom());
    QVERIFY(overall.bottom() < stop.top());
    QVERIFY(window.overallLabel()->wordWrap());
    // Two line spacings of the label's own font give room for the overall line after it wraps.
    QVERIFY(overall.height() >= 2 * window.overallLabel()->fontMetrics().lineSpacing());
    // The Stop button's right edge lines up with the gauges' right edge, taken from the first
    // gauge.
    QCOMPARE(stop.right(), window.gaugeOfWorker(0)->geometry().right());
    QVERIFY(window.stopButton()->isVisible());
    // Centring is checked only after the window is exposed, when its frame geometry is settled.
    QVERIFY(IsCentredOnItsScreen(window));
  }

  void progressWindowLayout() {
    TfrmProgress window;
    // These properties are checked straight after construction, without showing the window.
    QCOMPARE(window.windowTitle(), QStringLiteral("Resizing in progress..."));
    QVERIFY(!window.isModal());
    QVERIFY(window.windowFlags().testFlag(Qt::Tool));
    QVERIFY(window.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QCOMPARE(window.stopButton()->objectName(), QStringLiteral("btnStop"));
    QCOMPARE(window.stopButton()->text(), QStringLiteral("Stop"));
    // Enter in the window must not stop the run.
    QVERIFY(!window.stopButton()->autoDefault());
    QVERIFY(!window.stopButton()->isDefault());
    const auto* label = window.findChild<QLabel*>();
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("Resize are in progress, please wait..."));
    QVERIFY(label->font().bold());
    // The tops are 30 apart starting at 33, which matches the 30 per thread and the 33 base used
    // in the height table.
    const int tops[] = {33, 63, 93, 123};
    for (int worker = 0; worker < 4; ++worker) {
      Gauge* gauge = window.gaugeOfWorker(worker);
      QVERIFY(gauge);
      // Object names count from 1, so worker 0 is pbResizeProgress1.
      QCOMPARE(gauge->objectName(), QStringLiteral("pbResizeProgress%1").arg(worker + 1));
      QCOMPARE(gauge->y(), tops[worker]);
      QCOMPARE(gauge->width(), 300);
      QCOMPARE(gauge->format(), QStringLiteral("%p%"));
    }
  }

  // The time left comes from the pace of the pictures done, once a few are.
  void overallLineTellsTheTimeLeft_data() {
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<QString>("line");
    // Rows with fewer than three pictures done, here 0 and 2, show no estimate; the "seconds" row
    // shows that three is enough.
    QTest::newRow("at the start") << 0 << 12 << 0 << 0.0 << "0 of 12 pictures, 0 skipped";
    QTest::newRow("too few to tell") << 2 << 12 << 1 << 4.0 << "2 of 12 pictures, 1 skipped";
    // 3 pictures in 3.0 s is 1 s each, and 9 remain, so about 9.0 s are left.
    QTest::newRow("seconds") << 3 << 12 << 0 << 3.0
                             << "3 of 12 pictures, 0 skipped, about 9.0 s left";
    // 20 s over 10 pictures is 2 s each, and the 90 remaining take 180 s, shown as 3:00; skipped
    // pictures do not change the pace here.
    QTest::newRow("minutes") << 10 << 100 << 2 << 20.0
                             << "10 of 100 pictures, 2 skipped, about 3:00 left";
    // 60 s over 4 pictures is 15 s each, and 996 remain, which is 14940 s, or 4:09:00.
    QTest::newRow("hours") << 4 << 1000 << 0 << 60.0
                           << "4 of 1000 pictures, 0 skipped, about 4:09:00 left";
    // When every picture is done, the estimate part is left off.
    QTest::newRow("all done") << 12 << 12 << 0 << 9.0 << "12 of 12 pictures, 0 skipped";
  }
  void overallLineTellsTheTimeLeft() {
    QFETCH(int, done);
    QFETCH(int, total);
    QFETCH(int, skipped);
    QFETCH(double, elapsed);
    QFETCH(QString, line);
    // The C locale fixes the decimal separator as "." so the expected "9.0" matches; this sets the
    // process-wide default for every test that runs later.
    QLocale::setDefault(QLocale::c());
    QCOMPARE(OverallProgressLine(done, total, skipped, elapsed), line);
  }

  void progressWindowHasNoGaugeBeyondTheFourth() {
    TfrmProgress window;
    QVERIFY(window.gaugeOfWorker(3));
    // Indexes past the fourth gauge, and negative ones, return nullptr rather than a gauge.
    QCOMPARE(window.gaugeOfWorker(4), nullptr);
    QCOMPARE(window.gaugeOfWorker(31), nullptr);
    QCOMPARE(window.gaugeOfWorker(-1), nullptr);
  }

  void progressWindowStartsEveryRunAtZero() {
    TfrmProgress window;
    // All four gauges are set to 90 before the run, so the check proves that prepareForRun resets
    // every gauge, including those a two-thread run does not show.
    for (int worker = 0; worker < 4; ++worker) window.gaugeOfWorker(worker)->setValue(90);
    window.prepareForRun(2);
    for (int worker = 0; worker < 4; ++worker) QCOMPARE(window.gaugeOfWorker(worker)->value(), 0);
  }

  // Escape does not hide the window: it asks the run's owner to ask the
  // user. The program itself still closes it unasked. (The close button's
  // event comes from the window system alone, which the offscreen platform
  // does not send.)
  void progressWindowAsksInsteadOfClosing() {
    TfrmProgress window;
    QSignalSpy asked(&window, &TfrmProgress::stopAsked);
    QSignalSpy clicked(&window, &TfrmProgress::stopClicked);
    window.prepareForRun(1);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Escape emits stopAsked only; stopClicked stays silent and the window stays open with Stop
    // still enabled.
    QTest::keyClick(&window, Qt::Key_Escape);
    QCOMPARE(asked.count(), 1);
    QCOMPARE(clicked.count(), 0);
    QVERIFY(window.isVisible());
    QVERIFY(window.stopButton()->isEnabled());
    // A close started by the program does not emit stopAsked again, so the count stays 1.
    window.close();  // the program's own close
    QVERIFY(!window.isVisible());
    QCOMPARE(asked.count(), 1);
  }

  void stopButtonStopsOnceAndIsBackForTheNextRun() {
    TfrmProgress window;
    QSignalSpy asked(&window, &TfrmProgress::stopAsked);
    QSignalSpy clicked(&window, &TfrmProgress::stopClicked);
    window.prepareForRun(2);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Return clicks nothing because the Stop button is not the default button.
    QTest::keyClick(&window, Qt::Key_Return);  // no default button
    QCOMPARE(clicked.count(), 0);
    QTest::mouseClick(window.stopButton(), Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(asked.count(), 0);
    // After the first click the button is disabled, so the second click below emits nothing.
    QVERIFY(!window.stopButton()->isEnabled());
    QTest::mouseClick(window.stopButton(), Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    window.hide();
    // A new run enables the button again.
    window.prepareForRun(2);
    QVERIFY(window.stopButton()->isEnabled());
  }

  // --- packing progress ----------------------------------------------------

  void compressWindowLayout() {
    TfrmCompressProgress window;
    QCOMPARE(window.objectName(), QStringLiteral("frmCompressProgress"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Compression"));
    QVERIFY(!window.isModal());
    // Unlike the resize window, this one has no close button hint.
    QVERIFY(!window.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The fixed size is checked only once the window is shown.
    QCOMPARE(window.size(), QSize(390, 119));
    QVERIFY(IsCentredOnItsScreen(window));
    auto* itemLabel = window.findChild<QLabel*>("lblCompressItemProgress");
    auto* totalLabel = window.findChild<QLabel*>("lblCompressTotalProgress");
    QVERIFY(itemLabel && totalLabel);
    QCOMPARE(itemLabel->text(), QStringLiteral("Compress item"));
    QCOMPARE(itemLabel->pos(), QPoint(8, 8));
    QCOMPARE(totalLabel->text(), QStringLiteral("Total progress"));
    QCOMPARE(totalLabel->pos(), QPoint(8, 64));
    QCOMPARE(window.itemGauge()->objectName(), QStringLiteral("pbItem"));
    // The gauges are 374 wide, which is 390 less 8 pixels of margin on each side; each gauge
    // starts 19 pixels below its label, at 27 and 83, and the last ends at 105.
    QCOMPARE(window.itemGauge()->geometry(), QRect(8, 27, 374, 22));
    QCOMPARE(window.totalGauge()->objectName(), QStringLiteral("pbTotal"));
    QCOMPARE(window.totalGauge()->geometry(), QRect(8, 83, 374, 22));
  }

  void compressWindowResetRestoresItsOwnLabel() {
    TfrmCompressProgress window;
    auto* itemLabel = window.findChild<QLabel*>("lblCompressItemProgress");
    // reset must bring back whatever the label held before setItemLabel was first called, not the
    // untranslated "Compress item".
    itemLabel->setText("Élément");  // as a translation leaves it
    window.itemGauge()->setValue(100);
    window.totalGauge()->setValue(75);
    window.setItemLabel("Compress item 2 of 4 (b.jpg)");
    // A second setItemLabel does not replace the saved text, so reset still returns "Élément"
    // rather than an earlier item's line.
    window.setItemLabel("Compress item 3 of 4 (c.jpg)");
    QCOMPARE(window.itemLabel(), QStringLiteral("Compress item 3 of 4 (c.jpg)"));
    window.reset();
    QCOMPARE(window.itemLabel(), QStringLiteral("Élément"));
    QCOMPARE(window.itemGauge()->value(), 0);
    QCOMPARE(window.totalGauge()->value(), 0);
  }

  void compressItemLabel() {
    QCOMPARE(FormatCompressItem(3, 10, "photo_1.jpg"),
             QStringLiteral("Compress item 3 of 10 (photo_1.jpg)"));
  }

  void messagePlaceholders_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    // The %d and %s placeholders are filled from the values in order.
    QTest::newRow("in order") << "Compress item %d of %d (%s)" << QStringList{"1", "2", "a.png"}
                              << "Compress item 1 of 2 (a.png)";
    // Substitution is a single pass, so placeholder-like text inside an inserted value stays
    // literal.
    QTest::newRow("a file name that looks like a placeholder is not filled again")
        << "Item %d of %d (%s)" << QStringList{"1", "2", "100%d %s.jpg"}
        << "Item 1 of 2 (100%d %s.jpg)";
    // "%%" becomes a single "%" and uses up no value.
    QTest::newRow("percent sign") << "%d%% of %d" << QStringList{"50", "7"} << "50% of 7";
    // "%N:" picks the value at index N counting from 0, so %2:s takes "x.gif".
    QTest::newRow("translation reorders by index")
        << "(%2:s) %0:d/%1:d" << QStringList{"3", "10", "x.gif"} << "(x.gif) 3/10";
    // A placeholder with no value left stays as written, and a value with no placeholder, as in
    // the last row, is ignored.
    QTest::newRow("more placeholders than values stay")
        << "%d %d %s %d" << QStringList{"1", "2", "z"} << "1 2 z %d";
    QTest::newRow("no placeholders") << "Compress item" << QStringList{"1"} << "Compress item";
  }
  void messagePlaceholders() {
    QFETCH(QString, text);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    QCOMPARE(FillMessagePlaceholders(text, arguments), expected);
  }

  // --- About ---------------------------------------------------------------

  void aboutShowsNameVersionAndIcon() {
    TfrmAbout about;
    QVERIFY(about.isModal());
    // Joining every label's text means the checks do not depend on which label holds the name, the
    // version or the link.
    const auto texts = [&] {
      QStringList all;
      for (const QLabel* label : about.findChildren<QLabel*>()) all << label->text();
      return all.join('\n');
    }();
    QVERIFY(texts.contains(QStringLiteral("Brisklume")));
    QVERIFY(texts.contains(QStringLiteral("Version 2.9")));
    QVERIFY(texts.contains(QString::fromLatin1(kHomePageUrl)));
    const auto* logo = about.findChild<QLabel*>("imgLogo");
    QVERIFY(logo);
    // A null pixmap would mean the logo image was not loaded.
    QVERIFY2(!logo->pixmap().isNull(), "the icon resources are linked in");
  }

  void programIconComesInEveryShippedSize() {
    const QIcon icon = ProgramIcon();
    // QIcon::pixmap may return a smaller image than requested, so an exact size shows an image
    // exists at each of these sizes.
    for (const int pixels : {16, 32, 48, 64, 128, 256})
      QCOMPARE(icon.pixmap(pixels, pixels).size(), QSize(pixels, pixels));
  }

  void aboutHomePageLinkOpensTheHomePage() {
    TfrmAbout about;
    QList<QUrl> opened;
    // The opener is swapped for one that records the URL, so the test sees what would be opened
    // without launching anything.
    about.setUrlOpener([&](const QUrl& url) { opened << url; });
    auto* link = about.findChild<QLabel*>("lblHomePage");
    QVERIFY(link);
    // Emitting linkActivated directly stands in for a click on the link text.
    emit link->linkActivated(QString::fromLatin1(kHomePageUrl));
    QCOMPARE(opened, (QList<QUrl>{QUrl(QString::fromLatin1(kHomePageUrl))}));
  }

  void aboutClosesWithItsButton() {
    TfrmAbout about;
    auto* close = about.findChild<QPushButton*>("btnClose");
    QVERIFY(close);
    QCOMPARE(close->text(), QStringLiteral("Close"));
    // The zero-delay click is queued, so it runs inside exec's event loop; clicking before exec
    // would fire before the dialog is open.
    QTimer::singleShot(0, close, &QPushButton::click);
    // Close answers Accepted, whereas Escape gives Rejected in the About row further down.
    QCOMPARE(about.exec(), int(QDialog::Accepted));
    QVERIFY(!about.isVisible());
  }

  // --- Escape ------------------------------------------------------------

  // Escape closes every dialog as its Cancel, No or Close does: it returns,
  // and what it answers is the answer that changes nothing.
  void escapeClosesEveryDialog_data() {
    QTest::addColumn<std::function<bool()>>("open");  // true: the dialog answered "change nothing"
    // These objects are static so the capture-less lambdas can reach them and they outlive this
    // data function; the two preset rows share the one temporary directory.
    static TDialogs dialogs;
    static QTemporaryDir dir;
    // An error box has no answer, so this row passes as soon as the box returns.
    QTest::newRow("error box") << std::function<bool()>([] {
      dialogs.ShowError(nullptr, "error");
      return true;
    });
    QTest::newRow("question") << std::function<bool()>([] { return !dialogs.Confirm(nullptr, "?"); });
    QTest::newRow("question with Don't ask again") << std::function<bool()>([] {
      bool dontAsk = false;
      // Escape must also leave "Don't ask again" unticked.
      return !dialogs.ConfirmWithDontAsk(nullptr, "?", "Don't ask again", &dontAsk) && !dontAsk;
    });
    QTest::newRow("report") << std::function<bool()>([] {
      dialogs.ShowReport(nullptr, "title", "text", "details");
      return true;
    });
    QTest::newRow("run summary") << std::function<bool()>([] {
      return !dialogs.ShowRunSummary(nullptr, "title", "text", "details", "Open folder", true);
    });
    QTest::newRow("text question") << std::function<bool()>([] {
      QString value = "kept";
      // The value must come back unchanged after Escape.
      return !InputQueryEx("caption", "prompt", value, nullptr) && value == "kept";
    });
    QTest::newRow("About") << std::function<bool()>([] {
      TfrmAbout about;
      return about.exec() == QDialog::Rejected;
    });
    QTest::newRow("font and colour") << std::function<bool()>([] {
      TFontColorDialog dialog;
      return !dialog.execute();
    });
    QTest::newRow("job presets") << std::function<bool()>([] {
      JobPresetStore store(dir.filePath("jobs"));
      TfrmJobPresets presets(store, dialogs, nullptr);
      // A job preset dialog closed by Escape must have no chosen preset.
      return presets.exec() == QDialog::Rejected && presets.chosen().isEmpty();
    });
    QTest::newRow("filter presets") << std::function<bool()>([] {
      TfrmFilterPresets presets(dir.filePath("Filters.ini"), dialogs, nullptr);
      return presets.exec() == QDialog::Rejected;
    });
  }
  void escapeClosesEveryDialog() {
    QFETCH(std::function<bool()>, open);
    // The poll starts before open(), because open blocks in the dialog's exec, and the Escape
    // press arrives from inside that loop.
    const auto pressed = PressEscapeInTheNextDialog();
    QVERIFY(open());
    // The flag confirms that it was Escape that ended the dialog, and the next check confirms that
    // no modal window is left open.
    QVERIFY(*pressed);
    QVERIFY(!QApplication::activeModalWidget());
  }
};

// QTEST_MAIN supplies main and the QApplication, and the moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(SmallWindowsTest)
#include "test_small_windows.moc"
