// The window controls: what their owners rely on and what is easy to get
// wrong (index ranges, the matrix key rule, the single selected position, the
// colour box's custom colours, the path edit's signals and filter).
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include "ui/Controls.h"

using namespace brisklume::ui;

namespace {

// Tests index this list by item position, so they rely on the buttons coming back in item order.
QList<QAbstractButton*> RadioButtons(const TRadioGroup& group) {
  return group.findChildren<QAbstractButton*>();
}

int CheckedCount(const TRadioGroup& group) {
  int checked = 0;
  // A bool adds as 0 or 1. The count is 0 when no item is chosen and should never be more than 1.
  for (const QAbstractButton* button : RadioButtons(group)) checked += button->isChecked();
  return checked;
}

}  // namespace

class ControlsTest : public QObject {
  Q_OBJECT

 private slots:
  // --- radio group -------------------------------------------------------

  void radioGroupKeepsIndexOnlyWhileInRange() {
    TRadioGroup group;
    group.setItems({"None", "By width", "By height"});
    QCOMPARE(RadioButtons(group).size(), 3);
    // Setting items does not choose one: the index stays -1 until something sets it.
    QCOMPARE(group.itemIndex(), -1);
    QCOMPARE(CheckedCount(group), 0);

    group.setItemIndex(2);
    // Index 2 is still below the new count of 4, so the choice survives the new list.
    group.setItems({"a", "b", "c", "d"});  // still in range: kept
    QCOMPARE(group.itemIndex(), 2);
    QVERIFY(RadioButtons(group)[2]->isChecked());

    // The spy starts only here, so it counts just the change that the shrink causes.
    QSignalSpy changed(&group, &TRadioGroup::itemIndexChanged);
    // With two items, index 2 is out of range. The group clears to -1 and reports that -1 once.
    group.setItems({"only", "two"});  // out of range now: nothing checked
    QCOMPARE(group.itemIndex(), -1);
    QCOMPARE(CheckedCount(group), 0);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().first().toInt(), -1);
  }

  // Every row starts from index 1 in a three-item group. A valid index replaces it. An invalid one
  // does not leave 1 in place but clears the group to -1.
  void radioGroupRefusesIndexesOutOfRange_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("expected");
    QTest::newRow("first") << 0 << 0;
    QTest::newRow("last") << 2 << 2;
    QTest::newRow("past the end") << 3 << -1;
    QTest::newRow("negative") << -4 << -1;
  }
  void radioGroupRefusesIndexesOutOfRange() {
    QFETCH(int, index);
    QFETCH(int, expected);
    TRadioGroup group;
    group.setItems({"x", "y", "z"});
    group.setItemIndex(1);
    group.setItemIndex(index);
    QCOMPARE(group.itemIndex(), expected);
    // A cleared group has no checked button and a valid index has exactly one.
    QCOMPARE(CheckedCount(group), expected < 0 ? 0 : 1);
  }

  void radioGroupPropertiesAreSettableByName() {
    // A language file sets the items of a radio group through its property.
    TRadioGroup group;
    // setProperty returns true only for a declared Qt property, so these checks also prove that
    // items and itemIndex are declared, not stored as dynamic properties.
    QVERIFY(group.setProperty("items", QStringList{"Box (speed)", "Triangle", "Lanczos 3"}));
    QVERIFY(group.setProperty("itemIndex", 2));
    QCOMPARE(group.items(), (QStringList{"Box (speed)", "Triangle", "Lanczos 3"}));
    QCOMPARE(group.property("itemIndex").toInt(), 2);
    QCOMPARE(RadioButtons(group)[2]->text(), QStringLiteral("Lanczos 3"));

    // The list has the same length as before, so index 2 stays chosen while every button label is
    // replaced.
    QVERIFY(group.setProperty("items", QStringList{"Caixa", "Triângulo", "Lanczos"}));
    QCOMPARE(group.itemIndex(), 2);  // translated in place, choice kept
    QCOMPARE(RadioButtons(group)[0]->text(), QStringLiteral("Caixa"));
  }

  void radioGroupFollowsTheUsersClick() {
    TRadioGroup group;
    group.setItems({"None", "By width", "By height"});
    group.setItemIndex(0);
    QSignalSpy changed(&group, &TRadioGroup::itemIndexChanged);
    // A real click on the second button must update the index and emit one signal carrying 1. The
    // old button must also be unchecked, so only one stays checked.
    RadioButtons(group)[1]->click();
    QCOMPARE(group.itemIndex(), 1);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().first().toInt(), 1);
    QCOMPARE(CheckedCount(group), 1);
  }

  // --- gauge and track bar -------------------------------------------------

  void gaugeShowsPercent() {
    Gauge gauge;
    // A new gauge ranges 0..100, so the value reads directly as a percent.
    QCOMPARE(gauge.minimum(), 0);
    QCOMPARE(gauge.maximum(), 100);
    gauge.setValue(42);
    QCOMPARE(gauge.text(), QStringLiteral("42%"));
  }

  void trackBarTipSitsUnderTheThumb() {
    // The bar is shown and exposed so that mapToGlobal returns real screen coordinates for the
    // tip.
    TTrackBar bar;
    bar.setRange(0, 100);
    bar.resize(220, 24);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    bar.setValue(0);
    const QPoint atStart = bar.valueTipPosition();
    bar.setValue(100);
    const QPoint atEnd = bar.valueTipPosition();
    // The tip's top is the bar's bottom edge, in global coordinates.
    QCOMPARE(atStart.y(), bar.mapToGlobal(QPoint(0, bar.height())).y());
    // Across a 220-pixel bar, moving from the minimum to the maximum must move the tip by more
    // than 100 pixels.
    QVERIFY2(atEnd.x() > atStart.x() + 100, "the tip follows the thumb");
  }

  void trackBarKeysShowTheNewValue() {
    TTrackBar bar;
    bar.setRange(10, 100);
    bar.setValue(80);
    bar.resize(220, 24);
    bar.show();
    bar.activateWindow();
    bar.setFocus();
    QVERIFY(QTest::qWaitForWindowActive(&bar));
    // One Right key steps by 1: 80 becomes 81.
    QTest::keyClick(&bar, Qt::Key_Right);
    QCOMPARE(bar.value(), 81);
    // The tooltip appears after the key event is handled, so the check retries until it shows.
    QTRY_COMPARE(QToolTip::text(), QStringLiteral("81"));
    // Hiding it keeps a stale tooltip from leaking into later tests.
    QToolTip::hideText();
  }

  // --- colour box ----------------------------------------------------------

  void colorBoxListsTheClassicColoursInOrder() {
    TColorBox box;
    // Index 0 is black and is the starting selection.
    QCOMPARE(box.selectedColor(), QColor(Qt::black));
    // Items 0..15 are the classic named colours. Items 16..19 are four extras. The custom item
    // comes after them.
    QCOMPARE(box.itemText(0), QStringLiteral("Black"));
    QCOMPARE(box.itemText(15), QStringLiteral("White"));
    QCOMPARE(box.itemText(16), QStringLiteral("Money Green"));
    QCOMPARE(box.itemText(17), QStringLiteral("Sky Blue"));
    QCOMPARE(box.itemText(18), QStringLiteral("Cream"));
    QCOMPARE(box.itemText(19), QStringLiteral("Medium Gray"));
    QCOMPARE(box.itemText(box.customItemIndex()), QStringLiteral("Custom..."));
    // Each item's data is a QColor. Item 9 holds pure red.
    QCOMPARE(box.itemData(9).value<QColor>(), QColor(0xFF, 0, 0));  // Red
  }

  void colorBoxSelectsNamedAndAddsCustomColours() {
    TColorBox box;
    // This is the count before any custom colour is added.
    const int named = box.count();
    QSignalSpy changed(&box, &TColorBox::colorChanged);

    // A colour that equals a listed one selects that item by value and adds nothing.
    box.setSelectedColor(QColor(0x80, 0x00, 0x00));  // Maroon: already listed
    QCOMPARE(box.count(), named);
    QCOMPARE(box.currentText(), QStringLiteral("Maroon"));

    const QColor custom(0x12, 0x34, 0x56);
    box.setSelectedColor(custom);
    // An unlisted colour adds exactly one item. That item is not the custom entry, which still
    // reads "Custom...".
    QCOMPARE(box.count(), named + 1);
    QCOMPARE(box.selectedColor(), custom);
    QCOMPARE(box.itemText(box.customItemIndex()), QStringLiteral("Custom..."));
    // Both changes emit: once for Maroon and once for the custom colour.
    QCOMPARE(changed.size(), 2);
    QCOMPARE(changed.last().first().value<QColor>(), custom);

    box.setSelectedColor(custom);  // found again, not added twice
    QCOMPARE(box.count(), named + 1);
  }

  void colorBoxCustomItemAsksForAColour() {
    TColorBox box;
    box.setSelectedColor(QColor(Qt::blue));
    QColor offered;
    // The injected chooser replaces the real dialog. It records the colour it was offered and
    // returns a fixed pick.
    box.setColorChooser([&](QWidget*, const QColor& initial) {
      offered = initial;
      return QColor(0xAB, 0xCD, 0xEF);
    });
    box.setCurrentIndex(box.customItemIndex());
    // setCurrentIndex alone does not emit activated. The test emits it by hand, as a user's pick
    // would.
    emit box.activated(box.customItemIndex());
    QCOMPARE(offered, QColor(Qt::blue));  // the dialog starts at the current colour
    QCOMPARE(box.selectedColor(), QColor(0xAB, 0xCD, 0xEF));
    // After a pick, the box moves off the custom entry onto the item that now holds the chosen
    // colour.
    QVERIFY(box.currentIndex() != box.customItemIndex());
  }

  void colorBoxCancelledDialogKeepsTheColour() {
    TColorBox box;
    box.setSelectedColor(QColor(Qt::red));
    const int before = box.count();
    // An invalid QColor stands for a cancelled dialog.
    box.setColorChooser([](QWidget*, const QColor&) { return QColor(); });
    box.setCurrentIndex(box.customItemIndex());
    emit box.activated(box.customItemIndex());
    QCOMPARE(box.selectedColor(), QColor(Qt::red));
    // A cancel returns the selection to the previous colour's item and adds nothing.
    QCOMPARE(box.currentText(), QStringLiteral("Red"));
    QCOMPARE(box.count(), before);
  }

  // --- path edits ----------------------------------------------------------

  void pathEditTurnsPipeFiltersIntoQtFilters_data() {
    // A pipe filter alternates description and masks. Masks split on ';' become a space-separated
    // list in parentheses. Pairs join with ";;".
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zip") << "zip|*.zip"
                         << "zip (*.zip)";
    QTest::newRow("pdf") << "pdf|*.pdf"
                         << "pdf (*.pdf)";
    QTest::newRow("two pairs, several masks") << "Pictures|*.jpg;*.png|All files|*.*"
                                              << "Pictures (*.jpg *.png);;All files (*.*)";
    QTest::newRow("empty") << ""
                           << "";
    // An odd part count, meaning a description with no pattern, yields no filter at all, not a
    // partial one.
    QTest::newRow("description without pattern") << "zip"
                                                 << "";
  }
  void pathEditTurnsPipeFiltersIntoQtFilters() {
    QFETCH(QString, filter);
    QFETCH(QString, expected);
    // QtFileFilter is static, so no widget is needed.
    QCOMPARE(TPathEdit::QtFileFilter(filter), expected);
  }

  void pathEditSignalsWhenTheFocusLeaves() {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* edit = new TFileEdit;
    auto* other = new QLineEdit;
    layout->addWidget(edit);
    layout->addWidget(other);
    window.show();
    window.activateWindow();
    // Focus only moves between widgets of an active window, so the test waits for activation
    // first.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QSignalSpy left(edit, &TPathEdit::editingLeft);

    edit->setFocus();
    QTRY_VERIFY(edit->lineEdit()->hasFocus());
    // Gaining focus emits nothing. Only losing it counts.
    QCOMPARE(left.size(), 0);
    other->setFocus();
    // Focus events arrive later, so the count is polled.
    QTRY_COMPARE(left.size(), 1);
  }

  void pathEditAsksBeforeTheDialogAndTakesItsAnswer() {
    TFileEdit edit;
    edit.setText("old.zip");
    QStringList events;
    QString filterSeen;
    QString startSeen;
    // beforeDialog fires before the chooser runs, so a filter set here is the one the dialog
    // receives.
    connect(&edit, &TPathEdit::beforeDialog, &edit, [&] {
      events << "before";
      edit.setFilter("pdf|*.pdf");  // the owner sets the filter now
    });
    connect(&edit, &TPathEdit::editingLeft, &edit, [&] { events << "left"; });
    edit.setPathChooser([&](QWidget*, TPathEdit::Kind kind, const QString&, const QString& start,
                            const QString& qtFilter) {
      events << "dialog";
      filterSeen = qtFilter;
      startSeen = start;
      // The chooser returns a path only for SaveFile. Getting the path back therefore also proves
      // that TFileEdit asks with that kind.
      return kind == TPathEdit::Kind::SaveFile ? QStringLiteral("/tmp/album.pdf") : QString();
    });
    edit.button()->click();
    // The order is: owner hook, then the dialog, then editingLeft, which fires only after a path
    // was taken.
    QCOMPARE(events, (QStringList{"before", "dialog", "left"}));
    QCOMPARE(filterSeen, QStringLiteral("pdf (*.pdf)"));
    QCOMPARE(startSeen, QStringLiteral("old.zip"));
    // The taken path is shown with the platform's separators.
    QCOMPARE(edit.text(), QDir::toNativeSeparators("/tmp/album.pdf"));
  }

  void pathEditCancelledDialogKeepsTheText() {
    TFolderEdit edit;
    edit.setText("/somewhere");
    QSignalSpy left(&edit, &TPathEdit::editingLeft);
    edit.setPathChooser([](QWidget*, TPathEdit::Kind, const QString&, const QString&,
                           const QString&) { return QString(); });
    edit.pick();
    QCOMPARE(edit.text(), QStringLiteral("/somewhere"));
    // A cancel neither changes the text nor emits editingLeft.
    QCOMPARE(left.size(), 0);
  }

  void folderEditStartsAtTheRootUnlessItNamesAFolder() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    TFolderEdit edit;
    QStringList starts;
    // The chooser only records the start folder and cancels, so the text never changes between
    // picks.
    edit.setPathChooser(
        [&](QWidget*, TPathEdit::Kind, const QString&, const QString& start, const QString&) {
          starts << start;
          return QString();
        });
    edit.pick();
    edit.setText(folder.path());
    edit.pick();
    edit.setText(folder.path() + "/missing");
    edit.pick();
    // An empty text and a path to a folder that does not exist both start at the root. An existing
    // folder is used as given.
    QCOMPARE(starts, (QStringList{QDir::rootPath(), folder.path(), QDir::rootPath()}));
  }

  void pathEditHonoursMaxLength() {
    TFolderEdit edit;
    edit.setMaxLength(255);
    // A 300-character text is cut to the 255-character limit.
    edit.setText(QString(300, QLatin1Char('a')));
    QCOMPARE(edit.text().size(), 255);
  }

  // --- matrix grid ---------------------------------------------------------

  void matrixGridKeyRule_data() {
    // Rows give a key code, its text and whether a cell accepts it. Digits, the minus sign and
    // editing or navigation keys pass. Anything else is refused.
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("0") << int(Qt::Key_0) << "0" << true;
    QTest::newRow("9") << int(Qt::Key_9) << "9" << true;
    QTest::newRow("minus") << int(Qt::Key_Minus) << "-" << true;
    QTest::newRow("backspace") << int(Qt::Key_Backspace) << "\b" << true;
    QTest::newRow("delete") << int(Qt::Key_Delete) << "" << true;
    QTest::newRow("tab") << int(Qt::Key_Tab) << "\t" << true;
    QTest::newRow("left") << int(Qt::Key_Left) << "" << true;
    QTest::newRow("enter") << int(Qt::Key_Return) << "\r" << true;
    QTest::newRow("letter") << int(Qt::Key_A) << "a" << false;
    QTest::newRow("plus") << int(Qt::Key_Plus) << "+" << false;
    QTest::newRow("dot") << int(Qt::Key_Period) << "." << false;
    QTest::newRow("space") << int(Qt::Key_Space) << " " << false;
    // Superscript two is refused even though it reads as a digit.
    QTest::newRow("superscript two") << int(Qt::Key_twosuperior) << "²" << false;
    // A non-ASCII decimal digit with no key code is refused, so only ASCII digits pass.
    QTest::newRow("arabic-indic three") << 0 << "٣" << false;
  }
  void matrixGridKeyRule() {
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QCOMPARE(TMatrixGrid::AcceptsKey(key, text), accepted);
  }

  void matrixGridTypingKeepsOnlyAcceptedCharacters() {
    TMatrixGrid grid;
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QSignalSpy edited(&grid, &TMatrixGrid::cellEdited);
    // Row 1, column 2 is the middle row's right cell.
    QLineEdit* cell = grid.cellEditor(1, 2);
    QVERIFY(cell);
    // Of the seven typed characters, only 1, 2, - and 3 are accepted. A minus is allowed after
    // digits too.
    QTest::keyClicks(cell, "1a2 -.3");
    QCOMPARE(grid.cellText(1, 2), QStringLiteral("12-3"));
    // Each signal carries the row and column of the edited cell.
    QCOMPARE(edited.size(), 4);  // once for every accepted character
    for (const QList<QVariant>& signal : edited) {
      QCOMPARE(signal.at(0).toInt(), 1);
      QCOMPARE(signal.at(1).toInt(), 2);
    }
    // A deletion counts as an edit as well, so the spy reaches 5.
    QTest::keyClick(cell, Qt::Key_Backspace);
    QCOMPARE(grid.cellText(1, 2), QStringLiteral("12-"));
    QCOMPARE(edited.size(), 5);
  }

  void matrixGridKeyboardMovesThroughTheCellsAndOut() {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* before = new QLineEdit;
    auto* grid = new TMatrixGrid;
    auto* after = new QLineEdit;
    layout->addWidget(before);
    layout->addWidget(grid);
    layout->addWidget(after);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    grid->setFocus();
    // Focusing the grid passes focus on to cell (0,0). The keys below are therefore sent to
    // whichever cell editor holds focus.
    QTRY_VERIFY(grid->cellEditor(0, 0)->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(grid->cellEditor(0, 1)->hasFocus());  // reading order
    // Down and Up move within a column: (0,1) to (1,1) and back.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QVERIFY(grid->cellEditor(1, 1)->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QVERIFY(grid->cellEditor(0, 1)->hasFocus());

    grid->cellEditor(0, 0)->setFocus();
    // Tab and Shift+Tab at the first and last cells hand focus to the neighbouring widgets instead
    // of wrapping inside the grid.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY2(before->hasFocus(), "Shift+Tab leaves the grid backwards");
    grid->cellEditor(2, 2)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY2(after->hasFocus(), "Tab leaves the grid forwards");
  }

  void matrixGridPasteCannotBringOtherCharacters() {
    TMatrixGrid grid;
    QLineEdit* cell = grid.cellEditor(0, 0);
    cell->setText("5");
    // The cursor is moved to the end so that each insert, which works like a paste, appends.
    cell->end(false);
    // An insert that holds a refused character is rejected whole, not filtered: the 7 does not get
    // in either.
    cell->insert("x7");
    QCOMPARE(grid.cellText(0, 0), QStringLiteral("5"));
    cell->insert("-7");
    QCOMPARE(grid.cellText(0, 0), QStringLiteral("5-7"));
  }

  void matrixGridCellsRoundTripRowByRow() {
    TMatrixGrid grid;
    // Cells are row by row, so index = row * 3 + column. For example, (2,0) is index 6.
    const std::array<std::string, 9> cells{"1", "-2", "3", "", "2147483647", "6", "7", "8", "-9"};
    QSignalSpy edited(&grid, &TMatrixGrid::cellEdited);
    // The empty cell already matches the grid's empty start, so only the eight changed cells emit
    // cellEdited.
    grid.setCells(cells);
    // Texts are kept as strings, so 2147483647 comes back unchanged.
    QCOMPARE(grid.cells(), cells);
    QCOMPARE(grid.cellText(0, 1), QStringLiteral("-2"));          // cell 1: top row, middle
    QCOMPARE(grid.cellText(1, 1), QStringLiteral("2147483647"));  // cell 4: the centre
    QCOMPARE(grid.cellText(2, 2), QStringLiteral("-9"));
    QCOMPARE(edited.size(), 8);  // the empty cell did not change

    grid.setCellText(2, 0, "42");
    QCOMPARE(grid.cells()[6], std::string("42"));
    grid.clearCells();
    for (const std::string& cell : grid.cells()) QVERIFY(cell.empty());
    // Row 3 is past the last row. Reading it gives an empty string instead of failing.
    QCOMPARE(grid.cellText(3, 0), QString());  // outside the grid
  }

  void matrixGridFitsItsCellsExactly() {
    TMatrixGrid grid;
    // One size sets both the column width and the row height.
    grid.setCellSize(24);
    QCOMPARE(grid.columnWidth(0), 24);
    QCOMPARE(grid.rowHeight(2), 24);
    QCOMPARE(grid.sizeHint(), grid.size());
    // The widget is fixed at three cells plus its frame on both sides: 72 pixels plus twice the
    // frame width.
    QCOMPARE(grid.size().width(), 3 * 24 + 2 * grid.frameWidth());
  }

  // --- position grid -------------------------------------------------------

  void positionGridStartsTopLeftAndCountsRowByRow() {
    TPositionGrid grid;
    // A new grid starts at position 0, the top-left cell, with 30-pixel cells.
    QCOMPARE(grid.position(), 0);
    QCOMPARE(grid.columnWidth(1), 30);
    QCOMPARE(grid.rowHeight(1), 30);
    QSignalSpy changed(&grid, &TPositionGrid::positionChanged);
    // Position = row * 3 + column, so 7 is row 2, column 1.
    grid.setPosition(7);
    QCOMPARE(grid.currentRow(), 2);
    QCOMPARE(grid.currentColumn(), 1);
    QCOMPARE(grid.position(), 7);
    QCOMPARE(grid.selectedItems().size(), 1);
    QCOMPARE(changed.last().first().toInt(), 7);
    // Out-of-range positions 9 and -1 are ignored and the position stays 7. The radio group, by
    // contrast, clears on a bad index.
    grid.setPosition(9);
    grid.setPosition(-1);
    QCOMPARE(grid.position(), 7);
  }

  void positionGridKeepsExactlyOneCellSelected() {
    TPositionGrid grid;
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    // Cell (1,2) is position 1 * 3 + 2 = 5.
    const QRect cell = grid.visualItemRect(grid.item(1, 2));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(grid.position(), 5);
    QCOMPARE(grid.selectedItems().size(), 1);
    // Ctrl-click would normally deselect the cell.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::ControlModifier, cell.center());
    QCOMPARE(grid.selectedItems().size(), 1);
    QCOMPARE(grid.position(), 5);
    // Left steps to column 1 of the same row, position 4, and the selection still holds a single
    // cell.
    QTest::keyClick(&grid, Qt::Key_Left);
    QCOMPARE(grid.position(), 4);
    QCOMPARE(grid.selectedItems().size(), 1);
  }

  // --- picture view --------------------------------------------------------

  void pictureViewFitsProportionally_data() {
    // The view is 200x100. A picture larger than the view is scaled by min(200/w, 100/h) to keep
    // its shape: 400x100 by 0.5 gives 200x50, and 100x400 by 0.25 gives 25x100.
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<bool>("stretch");
    QTest::addColumn<QSize>("shown");
    QTest::newRow("wide, shrunk") << QSize(400, 100) << false << QSize(200, 50);
    QTest::newRow("tall, shrunk") << QSize(100, 400) << false << QSize(25, 100);
    // A smaller picture stays at its natural size unless stretch is on. With stretch, 40x20 grows
    // by min(5, 5) = 5 to 200x100.
    QTest::newRow("small, natural size") << QSize(40, 20) << false << QSize(40, 20);
    QTest::newRow("small, stretched") << QSize(40, 20) << true << QSize(200, 100);
  }
  void pictureViewFitsProportionally() {
    QFETCH(QSize, picture);
    QFETCH(bool, stretch);
    QFETCH(QSize, shown);
    TPictureView view;
    view.setStretch(stretch);
    view.resize(200, 100);
    QImage image(picture, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    view.setPicture(image);
    QCOMPARE(view.pixmap().deviceIndependentSize().toSize(), shown);
    // Drawn with the screen's own pixels (run again at 2x: ui.test_controls_2x).
    const qreal ratio = qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble();
    // QT_SCALE_FACTOR defaults to 1 when unset.
    QCOMPARE(view.devicePixelRatioF(), ratio);
    // The pixmap's pixel size is the shown size times the ratio, e.g. 200x50 becomes 400x100 at
    // 2x.
    QCOMPARE(view.pixmap().size(), (QSizeF(shown) * ratio).toSize());
    QCOMPARE(view.picture().size(), picture);  // the original is kept
    view.clearPicture();
    QVERIFY(!view.hasPicture());
    // Clearing drops both the picture and the scaled pixmap.
    QVERIFY(view.pixmap().isNull());
  }

  void pictureViewDoesNotGrowWithItsPicture() {
    TPictureView view;
    const QSize hint = view.sizeHint();
    QImage big(3000, 2000, QImage::Format_RGB32);
    big.fill(Qt::white);
    view.setPicture(big);
    // The size hint is computed before and after a 3000x2000 picture and must not change.
    QCOMPARE(view.sizeHint(), hint);
  }

  // Two fields on one line while they fit, the second under the first when
  // not: the panel follows the width it is given, either way, and asks only
  // for the folded width.
  void foldingPanelFollowsItsWidth() {
    QWidget window;
    auto* windowLayout = new QHBoxLayout(&window);
    auto* panel = new QWidget;
    windowLayout->addWidget(panel);
    auto* grid = new QGridLayout(panel);
    auto* first = new QLineEdit;
    auto* second = new QLineEdit;
    // Each field needs 150 pixels, so side by side the panel needs at least 300 plus spacing.
    first->setMinimumWidth(150);
    second->setMinimumWidth(150);
    grid->addWidget(first, 0, 0);
    grid->addWidget(second, 0, 1);
    // The callback only moves the second field: to row 1, column 0 when folded, and back to row 0,
    // column 1 when not.
    TFoldingPanel folding(panel, [&](bool folded) {
      grid->removeWidget(second);
      grid->addWidget(second, folded ? 1 : 0, folded ? 0 : 1);
    });
    QVERIFY(panel->minimumWidth() < 300);  // what the folded form needs
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (const auto& [width, folded] :
         {std::pair{500, false}, {250, true}, {500, false}, {200, true}}) {
      window.resize(width, 100);
      // The short wait lets the resize and the relayout that follows be processed.
      QTest::qWait(20);
      QCOMPARE(folding.folded(), folded);
      QCOMPARE(second->geometry().top() > first->geometry().top(), folded);
      // In both forms the second field must end inside the panel.
      QVERIFY(second->geometry().right() < panel->width());
    }
  }
};

// QTEST_MAIN builds the application object that the widgets need and runs the private slots. The
// moc include supplies the Q_OBJECT code for a class declared in a .cpp file.
QTEST_MAIN(ControlsTest)
#include "test_controls.moc"
