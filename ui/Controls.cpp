/*
 * Builds the custom widgets the option pages are made of, each wrapping a Qt widget and keeping
 * its own state in step with it. Controls that hold an index or a choice emit their own change
 * signal only for a real change, and block Qt's signals while the program rebuilds or sets them.
 * Colour and path dialogs go through replaceable chooser functions that default to the Qt dialogs.
 * Layout helpers measure fresh minimum widths and move margins so that crowded pages fold or
 * scroll rather than widen the window. Radio buttons are set up so that Tab stops only at a
 * group's checked choice.
 */
#include "ui/Controls.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QButtonGroup>
#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabBar>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

#include "core/JobOptions.h"
#include "ui/MessageStrings.h"

namespace brisklume::ui {

// ---------------------------------------------------------------------------
// TRadioGroup

TRadioGroup::TRadioGroup(QWidget* parent)
    : QGroupBox(parent), buttons_(new QButtonGroup(this)), layout_(new QVBoxLayout(this)) {
  // The closing stretch stays last, because setItems inserts buttons before it; this keeps the
  // buttons packed at the top.
  layout_->setSpacing(4);
  layout_->addStretch(1);
  // idToggled also fires for the button being unchecked. Only a newly checked id that differs from
  // index_ moves the index and emits.
  connect(buttons_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    if (!checked || id == index_) return;
    index_ = id;
    emit itemIndexChanged(index_);
  });
}

QStringList TRadioGroup::items() const { return items_; }

void TRadioGroup::setItems(const QStringList& items) {
  // The index survives a rebuild only while it still fits: index 3 with a new list of two items
  // becomes -1.
  const int keptIndex = index_ < items.size() ? index_ : -1;
  for (QAbstractButton* button : buttons_->buttons()) {
    // Old buttons are dropped and deleted; the new ones get ids from 0 in item order.
    buttons_->removeButton(button);
    delete button;
  }
  items_ = items;
  const QSignalBlocker quiet(buttons_);  // rebuilding is not a user's choice
  for (int i = 0; i < items_.size(); ++i) {
    auto* button = new QRadioButton(items_[i], this);
    buttons_->addButton(button, i);
    layout_->insertWidget(i, button);  // before the closing stretch
  }
  // Tab focus is refitted to the new buttons; TabToTheChoice's property check keeps each button to
  // one connection.
  for (QAbstractButton* button : buttons_->buttons())
    TabToTheChoice(static_cast<QRadioButton*>(button));
  // checkButton runs while the group's signals are still blocked, so the only signal is this one,
  // sent only when the kept index differs from the old one.
  const int oldIndex = index_;
  index_ = keptIndex;
  checkButton(index_);
  if (index_ != oldIndex) emit itemIndexChanged(index_);
}

int TRadioGroup::itemIndex() const { return index_; }

void TRadioGroup::setItemIndex(int index) {
  // Any out-of-range index means no choice (-1), which unchecks every button.
  if (index < 0 || index >= items_.size()) index = -1;
  if (index == index_) return;
  index_ = index;
  {
    // Blocked so that the idToggled handler does not emit a second time for this change.
    const QSignalBlocker quiet(buttons_);
    checkButton(index_);
  }
  emit itemIndexChanged(index_);
}

void TRadioGroup::checkButton(int index) {
  // button(-1) is null, so an index of -1 falls through to unchecking all buttons.
  if (QAbstractButton* button = buttons_->button(index)) {
    button->setChecked(true);
    return;
  }
  // An exclusive group refuses to uncheck its last button.
  buttons_->setExclusive(false);
  for (QAbstractButton* button : buttons_->buttons()) button->setChecked(false);
  buttons_->setExclusive(true);
}

// ---------------------------------------------------------------------------
// TTrackBar

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setTickPosition(QSlider::NoTicks);
  // actionTriggered covers dragging, keys, page clicks and the wheel, and
  // never a value set by the program.
  connect(this, &QSlider::actionTriggered, this, [this](int) { showValueTip(); });
  connect(this, &QSlider::sliderPressed, this, &TTrackBar::showValueTip);
  // The tip shown while dragging closes when the slider is let go.
  connect(this, &QSlider::sliderReleased, this, [] { QToolTip::hideText(); });
}

namespace {

// A control the tip must leave visible: anything that shows text or takes
// input, not the panels that hold them.
bool IsControl(const QWidget* widget) {
  // An empty label is only spacing and may be covered.
  if (const auto* label = qobject_cast<const QLabel*>(widget)) return !label->text().isEmpty();
  return qobject_cast<const QAbstractButton*>(widget) ||
         qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QComboBox*>(widget) ||
         qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractItemView*>(widget) ||
         qobject_cast<const QAbstractSlider*>(widget) || qobject_cast<const QTabBar*>(widget) ||
         qobject_cast<const QPlainTextEdit*>(widget);
}

// Checks every visible control in the window except the slider itself, its value label, and the
// slider's ancestors, whose rectangles always contain the slider.
bool CoversAControl(const QWidget& self, const QWidget* own, const QRect& globalRect) {
  const QWidget* window = self.window();
  for (const QWidget* widget : window->findChildren<QWidget*>()) {
    if (widget == &self || widget == own || !widget->isVisible() || !IsControl(widget) ||
        widget->isAncestorOf(&self))
      continue;
    const QRect rect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    if (rect.intersects(globalRect)) return true;
  }
  return false;
}

}  // namespace

QSize TTrackBar::valueTipSize() const {
  // A tool tip's text with its frame and margins, for the widest value.
  const QFontMetrics metrics(QToolTip::font());
  // Sized for the longer bound written as digits: a range of -100 to 100 counts four characters,
  // the minus included.
  const int digits = std::max(QString::number(minimum()).size(), QString::number(maximum()).size());
  return {metrics.horizontalAdvance(QString(digits, QLatin1Char('0'))) + 12, metrics.height() + 8};
}

QRect TTrackBar::valueTipRectAt(bool below) const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  // The style places the handle at the value. During a drag or key action the position is already
  // ahead of the value, so both are set to the position.
  option.sliderPosition = sliderPosition();
  option.sliderValue = sliderPosition();
  const QRect thumb =
      style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  const QSize size = valueTipSize();
  // Qt puts a tip's top-left corner a little right of and below the point.
  const QPoint point =
      mapToGlobal(QPoint(thumb.center().x(), below ? height() : -size.height() - 4));
  return {point + QPoint(2, 2), size};
}

QPoint TTrackBar::valueTipPosition() const {
  const QRect below = valueTipRectAt(true);
  // Below is preferred. The returned point takes off the offset that showText adds again.
  if (!CoversAControl(*this, valueLabel_, below)) return below.topLeft() - QPoint(2, 2);
  const QRect above = valueTipRectAt(false);
  // Without a value label there is no third place, so the tip goes above even if it covers a
  // control.
  if (!valueLabel_ || !CoversAControl(*this, valueLabel_, above))
    return above.topLeft() - QPoint(2, 2);
  // Controls close above and below: the tip stands over the value label,
  // which says the same.
  const QPoint label =
      valueLabel_->mapToGlobal(QPoint(0, (valueLabel_->height() - valueTipSize().height()) / 2));
  return label - QPoint(2, 2);
}

QRect TTrackBar::valueTipRect() const {
  return {valueTipPosition() + QPoint(2, 2), valueTipSize()};
}

void TTrackBar::showValueTip() {
  // The position, not the value: during an action the value is not yet set.
  QToolTip::showText(valueTipPosition(), QString::number(sliderPosition()), this);
  // The label follows the position live; valueChanged sets it again once the value itself changes.
  if (valueLabel_) valueLabel_->setText(QString::number(sliderPosition()));
}

void TTrackBar::attachValueLabel() {
  // Runs only once, and only for a slider already placed in its parent's layout, because the
  // holder takes over the slider's slot in that layout.
  if (valueLabel_ || !parentWidget() || !parentWidget()->layout()) return;
  auto* holder = new QWidget(parentWidget());
  holder->setObjectName(objectName() + QStringLiteral("Holder"));
  // Reparenting hides a widget, so the visibility is read first and restored at the end.
  const bool wasHidden = isHidden();
  // replaceWidget hands back the slider's old layout item, which the layout no longer owns.
  QLayoutItem* old = parentWidget()->layout()->replaceWidget(this, holder);
  delete old;
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  setParent(holder);
  row->addWidget(this, 1);
  // The value's room comes off the slider's own.
  setMinimumWidth(std::max(60, minimumWidth() - 40));
  valueLabel_ = new QLabel(holder);
  valueLabel_->setObjectName(objectName() + QStringLiteral("Value"));
  valueLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  const int digits = std::max(QString::number(minimum()).size(), QString::number(maximum()).size());
  // Wide enough for the widest value, so the slider does not shift as the number of digits
  // changes.
  valueLabel_->setMinimumWidth(
      valueLabel_->fontMetrics().horizontalAdvance(QString(digits, QLatin1Char('0'))));
  valueLabel_->setText(QString::number(value()));
  row->addWidget(valueLabel_);
  // The holder keeps the slider's horizontal policy and a fixed height.
  holder->setSizePolicy(sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  connect(this, &QSlider::valueChanged, valueLabel_,
          [this](int v) { valueLabel_->setText(QString::number(v)); });
  // A new range can add digits, as when the maximum is raised from 99 to 100, so the label's width
  // is measured again.
  connect(this, &QSlider::rangeChanged, valueLabel_, [this] {
    const int width =
        std::max(QString::number(minimum()).size(), QString::number(maximum()).size());
    valueLabel_->setMinimumWidth(
        valueLabel_->fontMetrics().horizontalAdvance(QString(width, QLatin1Char('0'))));
  });
  QSizePolicy labelPolicy = valueLabel_->sizePolicy();
  // The label keeps its room while hidden only if the slider does.
  labelPolicy.setRetainSizeWhenHidden(sizePolicy().retainSizeWhenHidden());
  valueLabel_->setSizePolicy(labelPolicy);
  setVisible(!wasHidden);
}

// Hiding or showing the slider carries the value label along, and the retain-size flag is copied
// again in case the slider's own flag has changed.
void TTrackBar::setVisible(bool visible) {
  QSlider::setVisible(visible);
  if (!valueLabel_) return;
  QSizePolicy policy = valueLabel_->sizePolicy();
  policy.setRetainSizeWhenHidden(sizePolicy().retainSizeWhenHidden());
  valueLabel_->setSizePolicy(policy);
  valueLabel_->setVisible(visible);
}

// ---------------------------------------------------------------------------
// Gauge

Gauge::Gauge(QWidget* parent) : QProgressBar(parent) {
  // Values are percentages from 0 to 100, shown as centred "%p%" text.
  setRange(0, 100);
  setValue(0);
  setFormat(QStringLiteral("%p%"));
  setTextVisible(true);
  setAlignment(Qt::AlignCenter);
}

QSize Gauge::sizeHint() const {
  const QSize base = QProgressBar::sizeHint();
  // At least 150 pixels wide, and tall enough for one text line plus 6 pixels.
  return {qMax(base.width(), 150), qMax(base.height(), fontMetrics().height() + 6)};
}

// ---------------------------------------------------------------------------
// TColorBox

namespace {

QColor ToQColor(TColor color) { return QColor(RedOf(color), GreenOf(color), BlueOf(color)); }

QIcon ColorSwatch(const QColor& color) {
  QPixmap swatch(16, 16);
  swatch.fill(color);
  QPainter painter(&swatch);
  painter.setPen(QColor(0x60, 0x60, 0x60));
  // The 15×15 outline draws a 1-pixel grey border inside the 16×16 swatch.
  painter.drawRect(0, 0, 15, 15);
  return QIcon(swatch);
}

QColor ChooseColorWithDialog(QWidget* parent, const QColor& initial) {
  return QColorDialog::getColor(initial, parent);
}

}  // namespace

TColorBox::TColorBox(QWidget* parent) : QComboBox(parent), chooser_(ChooseColorWithDialog) {
  setEditable(false);
  // The job's colour table, in its order.
  for (const NamedColor& named : kNamedColors) {
    const QColor color = ToQColor(named.color);
    addItem(ColorSwatch(color), QString::fromLatin1(named.caption), color);
  }
  // A closing item without colour data stands for the custom choice; ShowMessageTexts gives it its
  // text.
  addItem(QString());
  ShowMessageTexts();
  // Long colour names must not widen the page: the box shows as much of
  // them as it has room for.
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  setMinimumContentsLength(8);
  // lastColorIndex_ is set by hand because the index-changed connection is made only after this
  // point.
  setCurrentIndex(0);
  lastColorIndex_ = 0;
  connect(this, &QComboBox::currentIndexChanged, this, &TColorBox::onCurrentIndexChanged);
  connect(this, &QComboBox::activated, this, &TColorBox::onActivated);
}

// Can be called again after a language change. Custom colours inserted later keep their hex names,
// because only the named items and the custom entry are renamed.
void TColorBox::ShowMessageTexts() {
  // The named colours come first, in the order of their message strings.
  for (int i = 0; i < int(std::size(kNamedColors)); ++i)
    setItemText(i, MessageText(kMsgColorFirst + i));
  setItemText(customItemIndex(), MessageText(kMsgCustomColor));
}

// Reads lastColorIndex_, not the current index, so while the custom entry is highlighted the
// previous colour still counts.
QColor TColorBox::selectedColor() const { return itemData(lastColorIndex_).value<QColor>(); }

void TColorBox::setSelectedColor(const QColor& color) {
  if (!color.isValid()) return;
  // Compared as opaque RGB, so alpha is ignored: a half-transparent red matches a listed opaque
  // red.
  const QRgb wanted = color.rgb();
  for (int i = 0; i < customItemIndex(); ++i) {
    if (itemData(i).value<QColor>().rgb() == wanted) {
      setCurrentIndex(i);
      return;
    }
  }
  // An unlisted colour becomes a new item just before the custom entry, named by its upper-case
  // hex code such as #1A2B3C. Each new colour adds one more item.
  const QColor opaque = QColor::fromRgb(wanted);
  const int index = customItemIndex();
  insertItem(index, ColorSwatch(opaque), opaque.name(QColor::HexRgb).toUpper(), opaque);
  // setCurrentIndex fires onCurrentIndexChanged, which records the index and emits colorChanged.
  setCurrentIndex(index);
}

void TColorBox::setColorChooser(ColorChooser chooser) {
  // An empty chooser brings back the Qt colour dialog, so chooser_ is never empty.
  chooser_ = chooser ? std::move(chooser) : ColorChooser(ChooseColorWithDialog);
}

void TColorBox::onCurrentIndexChanged(int index) {
  // Selecting the custom entry, or the colour already held, emits nothing; the custom case is
  // handled in onActivated.
  if (index < 0 || index == customItemIndex() || index == lastColorIndex_) return;
  lastColorIndex_ = index;
  emit colorChanged(selectedColor());
}

void TColorBox::onActivated(int index) {
  if (index != customItemIndex()) return;
  // The dialog starts at the colour held before the custom entry was picked.
  const QColor chosen = chooser_(this, selectedColor());
  if (chosen.isValid()) {
    setSelectedColor(chosen);
  } else {
    setCurrentIndex(lastColorIndex_);  // cancelled: "Custom..." is not a colour
  }
}

// ---------------------------------------------------------------------------
// TPathEdit

namespace {

QString ChoosePathWithDialog(QWidget* parent, TPathEdit::Kind kind, const QString& title,
                             const QString& start, const QString& qtFilter) {
  // A folder kind ignores the filter; every other kind asks for a file name to save under.
  if (kind == TPathEdit::Kind::Folder)
    return QFileDialog::getExistingDirectory(parent, title, start);
  return QFileDialog::getSaveFileName(parent, title, start, qtFilter);
}

}  // namespace

TPathEdit::TPathEdit(QWidget* parent, Kind kind)
    : QWidget(parent),
      kind_(kind),
      chooser_(ChoosePathWithDialog),
      edit_(new QLineEdit(this)),
      button_(new QToolButton(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(edit_, 1);
  layout->addWidget(button_);
  button_->setText(QStringLiteral("..."));
  ShowMessageTexts();
  button_->setFocusPolicy(Qt::TabFocus);
  setFocusProxy(edit_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  edit_->installEventFilter(this);
  connect(edit_, &QLineEdit::textChanged, this, &TPathEdit::textChanged);
  connect(button_, &QToolButton::clicked, this, &TPathEdit::pick);
}

void TPathEdit::ShowMessageTexts() { button_->setToolTip(MessageText(kMsgBrowse)); }

void TPathEdit::setKind(Kind kind) { kind_ = kind; }
QString TPathEdit::text() const { return edit_->text(); }
void TPathEdit::setText(const QString& text) { edit_->setText(text); }
void TPathEdit::setMaxLength(int length) { edit_->setMaxLength(length); }
void TPathEdit::setFilter(const QString& filter) { filter_ = filter; }
QString TPathEdit::filter() const { return filter_; }
void TPathEdit::setDialogTitle(const QString& title) { title_ = title; }

void TPathEdit::setPathChooser(PathChooser chooser) {
  chooser_ = chooser ? std::move(chooser) : PathChooser(ChoosePathWithDialog);
}

// Turns "JPEG files|*.jpg; *.jpeg|All|*.*" into "JPEG files (*.jpg *.jpeg);;All (*.*)". A trailing
// name without masks is dropped, and an empty filter gives an empty string.
QString TPathEdit::QtFileFilter(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList entries;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QStringList masks = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& mask : masks) mask = mask.trimmed();
    entries << QStringLiteral("%1 (%2)").arg(parts[i].trimmed(), masks.join(QLatin1Char(' ')));
  }
  return entries.join(QStringLiteral(";;"));
}

QString TPathEdit::startLocation() const {
  const QString current = edit_->text().trimmed();
  // The last picked folder is used only while it still exists.
  const QString fallback =
      !lastFolder_.isEmpty() && QFileInfo(lastFolder_).isDir() ? lastFolder_ : QString();
  if (kind_ == Kind::Folder) {
    // Browsing starts where the field points, else where the last pick was
    // made, else at the top of the file system.
    if (!current.isEmpty() && QFileInfo(current).isDir()) return current;
    return fallback.isEmpty() ? QDir::rootPath() : fallback;
  }
  // For a file with an empty field, the trailing slash marks the start as a folder rather than a
  // file name.
  if (current.isEmpty() && !fallback.isEmpty()) return fallback + QLatin1Char('/');
  // A typed file path, whether it exists or not, is used as the start just as it stands.
  return current;
}

void TPathEdit::pick() {
  emit beforeDialog();  // the owner may still change the filter
  const QString chosen = chooser_(this, kind_, title_, startLocation(), QtFileFilter(filter_));
  // An empty result means the dialog was cancelled; the field and lastFolder_ stay as they were.
  if (chosen.isEmpty()) return;
  // After a file pick, the next browse starts in that file's folder.
  lastFolder_ = kind_ == Kind::Folder ? chosen : QFileInfo(chosen).absolutePath();
  edit_->setText(QDir::toNativeSeparators(chosen));
  // A pick counts as leaving the field, so the owner handles it like a finished edit.
  emit editingLeft();
}

bool TPathEdit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::FocusOut) {
    // A context menu takes the focus only for a moment.
    if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) emit editingLeft();
  }
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// TMatrixGrid

namespace {

constexpr int kGridSide = 3;

// Keys that move between cells or leave them, and modifier keys pressed alone, always pass the key
// filter.
bool IsCellNavigationKey(int key) {
  switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Delete:
    case Qt::Key_Escape:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
      return true;
    default:
      return false;
  }
}

// Clipboard and undo shortcuts stay available; a paste is then checked by
// the cell's validator.
bool IsEditingShortcut(const QKeyEvent* event) {
  static constexpr QKeySequence::StandardKey kShortcuts[] = {
      QKeySequence::Copy,      QKeySequence::Cut,  QKeySequence::Paste,
      QKeySequence::SelectAll, QKeySequence::Undo, QKeySequence::Redo};
  for (const auto shortcut : kShortcuts)
    if (event->matches(shortcut)) return true;
  return false;
}

// Square cells of `pixels`, and a widget that shows exactly the nine of them.
void FitSquareCells(QTableWidget& grid, int pixels) {
  for (int i = 0; i < kGridSide; ++i) {
    grid.setColumnWidth(i, pixels);
    grid.setRowHeight(i, pixels);
  }
  // Cells of 20 pixels with a 1-pixel frame give a fixed 62×62 widget.
  const int side = kGridSide * pixels + 2 * grid.frameWidth();
  grid.setFixedSize(side, side);
}

void MakePlainGrid(QTableWidget& grid) {
  grid.setRowCount(kGridSide);
  grid.setColumnCount(kGridSide);
  grid.horizontalHeader()->hide();
  grid.verticalHeader()->hide();
  // Fixed sections with a minimum of 1 keep the hidden headers from imposing their own minimum on
  // small cells.
  grid.horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid.horizontalHeader()->setMinimumSectionSize(1);
  grid.verticalHeader()->setMinimumSectionSize(1);
  grid.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Qt's item editors never open. The matrix grid puts its own line edits in the cells, and the
  // position grid only selects.
  grid.setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab leaves the table instead of walking its cells.
  grid.setTabKeyNavigation(false);
}

}  // namespace

TMatrixGrid::TMatrixGrid(QWidget* parent) : QTableWidget(parent) {
  MakePlainGrid(*this);
  setSelectionMode(QAbstractItemView::NoSelection);
  // The cell editors take the focus themselves, in reading order; the grid
  // in between would trap Shift+Tab.
  setFocusPolicy(Qt::NoFocus);
  // A paste may bring any text; the editors keep to the characters typing allows.
  const QRegularExpression cellCharacters(QStringLiteral("[-0-9]*"));
  for (int row = 0; row < kGridSide; ++row) {
    for (int column = 0; column < kGridSide; ++column) {
      auto* editor = new QLineEdit(this);
      editor->setFrame(false);
      editor->setAlignment(Qt::AlignCenter);
      editor->setValidator(new QRegularExpressionValidator(cellCharacters, editor));
      // The grid handles each editor's keys and focus in eventFilter.
      editor->installEventFilter(this);
      connect(editor, &QLineEdit::textChanged, this,
              [this, row, column] { emit cellEdited(row, column); });
      setCellWidget(row, column, editor);
      // Stored row by row: cell (1, 2) is editors_[5].
      editors_[row * kGridSide + column] = editor;
    }
  }
  // Focus given to the grid goes to the top-left cell.
  setFocusProxy(editors_[0]);
  // The starting size goes through the same clamp as later calls.
  setCellSize(cellSize_);
}

// A key passes if it is Backspace, a navigation or modifier key, or typed text of exactly one
// digit or minus sign. Text of several characters is refused.
bool TMatrixGrid::AcceptsKey(int key, const QString& text) {
  if (key == Qt::Key_Backspace || IsCellNavigationKey(key)) return true;
  if (text.size() != 1) return false;
  const QChar c = text.front();
  return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
}

QLineEdit* TMatrixGrid::cellEditor(int row, int column) const {
  // Coordinates outside the grid give null, which the accessors and moveToCell turn into doing
  // nothing.
  if (row < 0 || row >= kGridSide || column < 0 || column >= kGridSide) return nullptr;
  return editors_[row * kGridSide + column];
}

std::array<std::string, 9> TMatrixGrid::cells() const {
  std::array<std::string, 9> texts;
  for (size_t i = 0; i < texts.size(); ++i) texts[i] = editors_[i]->text().toStdString();
  return texts;
}

void TMatrixGrid::setCells(const std::array<std::string, 9>& cells) {
  // setText fires textChanged, so each cell whose text changes also emits cellEdited.
  for (size_t i = 0; i < cells.size(); ++i) editors_[i]->setText(QString::fromStdString(cells[i]));
}

QString TMatrixGrid::cellText(int row, int column) const {
  const QLineEdit* editor = cellEditor(row, column);
  return editor ? editor->text() : QString();
}

void TMatrixGrid::setCellText(int row, int column, const QString& text) {
  if (QLineEdit* editor = cellEditor(row, column)) editor->setText(text);
}

void TMatrixGrid::clearCells() {
  for (QLineEdit* editor : editors_) editor->clear();
}

void TMatrixGrid::setCellSize(int pixels) {
  // Never below 8 pixels: setCellSize(3) gives 8.
  cellSize_ = qMax(pixels, 8);
  FitSquareCells(*this, cellSize_);
  // sizeHint depends on cellSize_, so the layout is told the hint has changed.
  updateGeometry();
}

QSize TMatrixGrid::sizeHint() const {
  const int side = kGridSide * cellSize_ + 2 * frameWidth();
  return {side, side};
}

void TMatrixGrid::moveToCell(int row, int column) {
  if (QLineEdit* editor = cellEditor(row, column)) {
    editor->setFocus(Qt::OtherFocusReason);
    editor->selectAll();
  }
}

bool TMatrixGrid::eventFilter(QObject* watched, QEvent* event) {
  // Events of any other object, the grid itself included, go to the table's own handling.
  const auto found = std::find(editors_.begin(), editors_.end(), watched);
  if (found == editors_.end()) return QTableWidget::eventFilter(watched, event);
  const int cell = int(found - editors_.begin());
  const int row = cell / kGridSide;
  const int column = cell % kGridSide;

  if (event->type() == QEvent::FocusIn) {
    // Keeps the table's current cell on the focused editor.
    setCurrentCell(row, column);
  } else if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Shortcuts are checked first, so Ctrl+V passes even though its text is not a digit; the
    // validator then judges the pasted text.
    if (IsEditingShortcut(key)) return false;
    if (!AcceptsKey(key->key(), key->text())) {
      // Every other key beeps and is swallowed, so no character reaches the editor.
      QApplication::beep();
      return true;
    }
    switch (key->key()) {
      case Qt::Key_Up:
        // Up on the top row asks for row -1, which is ignored, and the key is still consumed.
        moveToCell(row - 1, column);
        return true;
      case Qt::Key_Down:
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (row + 1 < kGridSide) {
          moveToCell(row + 1, column);
          return true;
        }
        // Enter on the last row goes on to the window (its default button).
        return key->key() == Qt::Key_Down;
      default:
        break;
    }
  }
  // Left and Right stay with the editor's cursor, and Tab follows the normal focus chain through
  // the editors.
  return false;
}

// ---------------------------------------------------------------------------
// TPositionGrid

namespace {
constexpr int kPositionCellPixels = 30;
}

TPositionGrid::TPositionGrid(QWidget* parent) : QTableWidget(parent) {
  MakePlainGrid(*this);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setFocusPolicy(Qt::StrongFocus);
  for (int row = 0; row < kGridSide; ++row) {
    for (int column = 0; column < kGridSide; ++column) {
      auto* item = new QTableWidgetItem;
      // Cells are selectable but never editable.
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      setItem(row, column, item);
    }
  }
  FitSquareCells(*this, kPositionCellPixels);
  // Set before the connection is made, so construction emits no positionChanged.
  setCurrentCell(0, 0);
  connect(this, &QTableWidget::currentCellChanged, this, [this](int row, int column) {
    // A cleared current cell reports -1 and is ignored. Positions count row by row from 0 to 8.
    if (row >= 0 && column >= 0) emit positionChanged(row * kGridSide + column);
  });
}

int TPositionGrid::position() const {
  // With no current cell the row and column are clamped to 0, so the position reads 0.
  const int row = qMax(currentRow(), 0);
  const int column = qMax(currentColumn(), 0);
  return row * kGridSide + column;
}

void TPositionGrid::setPosition(int position) {
  // Values outside 0 to 8 are ignored.
  if (position < 0 || position >= kGridSide * kGridSide) return;
  setCurrentCell(position / kGridSide, position % kGridSide, QItemSelectionModel::ClearAndSelect);
}

QSize TPositionGrid::sizeHint() const {
  const int side = kGridSide * kPositionCellPixels + 2 * frameWidth();
  return {side, side};
}

// Any selection the table would make becomes ClearAndSelect, so a Ctrl+click selects its cell
// instead of toggling it, and one cell stays the sole selection.
QItemSelectionModel::SelectionFlags TPositionGrid::selectionCommand(const QModelIndex& index,
                                                                    const QEvent* event) const {
  // A click outside the cells changes nothing.
  if (!index.isValid()) return QItemSelectionModel::NoUpdate;
  const QItemSelectionModel::SelectionFlags flags = QTableWidget::selectionCommand(index, event);
  if (flags == QItemSelectionModel::NoUpdate) return flags;
  return QItemSelectionModel::ClearAndSelect;
}

// ---------------------------------------------------------------------------
// TPictureView

TPictureView::TPictureView(QWidget* parent) : QLabel(parent) {
  setAlignment(Qt::AlignCenter);
  // The size hints are fixed (not the pixmap's), so that showing a picture
  // never makes the layout grow the view.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TPictureView::setPicture(const QImage& picture) {
  picture_ = picture;
  refresh();
}

void TPictureView::clearPicture() {
  picture_ = QImage();
  refresh();
}

void TPictureView::setStretch(bool stretch) {
  stretch_ = stretch;
  refresh();
}

void TPictureView::setComparison(const Side& left, const Side& right) {
  comparing_ = true;
  sides_[0] = left;
  sides_[1] = right;
  // Only a repaint: comparison mode is drawn in paintEvent and leaves the label's pixmap
  // untouched.
  update();
}

void TPictureView::clearComparison() {
  // Without a comparison running, nothing is repainted.
  if (!comparing_) return;
  comparing_ = false;
  sides_[0] = sides_[1] = {};
  update();
}

QSize TPictureView::sizeHint() const { return {160, 120}; }
QSize TPictureView::minimumSizeHint() const { return {16, 16}; }

void TPictureView::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  refresh();
}

void TPictureView::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // Moved to a screen of another density: drawn anew with its pixels.
  if (event->type() == QEvent::ScreenChangeInternal) refresh();
}

void TPictureView::refresh() {
  if (picture_.isNull()) {
    clear();
    return;
  }
  // A view not yet laid out has an empty area; the picture is then scaled on the first resize.
  const QSize area = contentsRect().size();
  if (area.isEmpty()) return;
  QSize target = picture_.size();
  // Smaller pictures keep their size unless stretching is on. Larger ones always shrink to fit
  // while keeping their aspect ratio: 800×600 in a 400×400 area becomes 400×300.
  if (stretch_ || target.width() > area.width() || target.height() > area.height())
    target = picture_.size().scaled(area, Qt::KeepAspectRatio);
  // At least one pixel each way, so an extreme aspect ratio never scales to nothing.
  target = target.expandedTo(QSize(1, 1));
  // Scaled to the device's pixels, which the label draws at its size.
  const qreal ratio = devicePixelRatioF();
  // At ratio 2, a 400×300 target becomes 800×600 device pixels, which are marked with the ratio so
  // that they draw at 400×300.
  const QSize pixels = (QSizeF(target) * ratio).toSize().expandedTo(QSize(1, 1));
  // When the device pixels equal the picture's size, the image is used without rescaling.
  QPixmap shown =
      QPixmap::fromImage(pixels == picture_.size() ? picture_
                                                   : picture_.scaled(pixels, Qt::IgnoreAspectRatio,
                                                                     Qt::SmoothTransformation));
  shown.setDevicePixelRatio(ratio);
  setPixmap(shown);
}

QRect TPictureView::comparisonRect(int side) const {
  // A 4-pixel inset, two halves 8 pixels apart, and a caption strip along the bottom.
  const QRect area = contentsRect().adjusted(4, 4, -4, -4);
  const int gap = 8;
  const int captionHeight = fontMetrics().height() + 4;
  // An inset area 408 pixels wide gives halves of 200.
  const int half = (area.width() - gap) / 2;
  const QSize room(std::max(1, half), std::max(1, area.height() - captionHeight));
  // The same zoom for both: the one at which both fit.
  double zoom = 0;
  bool any = false;
  for (const Side& each : sides_) {
    // fullSize, when it is set, decides the zoom, so a reduced image is placed as if it were at
    // its real size.
    const QSize full = each.fullSize.isValid() ? each.fullSize : each.image.size();
    if (full.isEmpty()) continue;
    const double fits =
        std::min(double(room.width()) / full.width(), double(room.height()) / full.height());
    // In halves of 200×150, a 400×300 side fits at 0.5 and a 1000×500 side at 0.2, so both draw at
    // 0.2.
    zoom = any ? std::min(zoom, fits) : fits;
    any = true;
  }
  const Side& shown = sides_[side];
  const QSize full = shown.fullSize.isValid() ? shown.fullSize : shown.image.size();
  // An invalid rectangle, which paintEvent skips, when neither side has a size or this side has
  // none.
  if (!any || full.isEmpty()) return {};
  const QSize size = (QSizeF(full) * zoom).toSize().expandedTo(QSize(1, 1));
  // Centred in its half; the right half starts half plus gap from the left edge.
  const int left = area.left() + side * (half + gap) + (half - size.width()) / 2;
  const int top = area.top() + (room.height() - size.height()) / 2;
  return {QPoint(left, top), size};
}

void TPictureView::paintEvent(QPaintEvent* event) {
  if (!comparing_) {
    QLabel::paintEvent(event);
    return;
  }
  QFrame::paintEvent(event);  // the frame, without the label's own picture
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRect area = contentsRect().adjusted(4, 4, -4, -4);
  // Uses the same inset, gap and caption height as comparisonRect, so the two must change
  // together.
  const int half = (area.width() - 8) / 2;
  const int captionHeight = fontMetrics().height() + 4;
  for (int side = 0; side < 2; ++side) {
    const Side& shown = sides_[side];
    if (const QRect target = comparisonRect(side); !shown.image.isNull() && target.isValid())
      painter.drawImage(target, shown.image);
    // Each caption sits along the bottom of the inset area, under its own half.
    const QRect caption(area.left() + side * (half + 8), area.bottom() - captionHeight + 1, half,
                        captionHeight);
    painter.setPen(palette().color(QPalette::WindowText));
    // Captions are cut with an ellipsis to the width of their half.
    painter.drawText(caption, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(shown.caption, Qt::ElideRight, half));
  }
}

OptionPageScroller::OptionPageScroller(QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The page shows through, as it did unwrapped.
  setBackgroundRole(QPalette::NoRole);
  viewport()->setAutoFillBackground(false);
  // Tab goes to the page's controls, and the scroller brings each into sight.
  setFocusPolicy(Qt::NoFocus);
  // The bar's show, hide and resize events drive fitMarginToScrollBar.
  verticalScrollBar()->installEventFilter(this);
}

// Moves the page layout's side margins into the viewport margins, so they can be given up while
// the bar shows. A second call adds nothing, because the layout margins are zero by then.
void OptionPageScroller::takeOverSideMargins() {
  if (widget() == nullptr || widget()->layout() == nullptr) return;
  // The scroll area paints the page it holds; the page control's pane
  // shows through instead, as it does around the page.
  widget()->setAutoFillBackground(false);
  QMargins margins = widget()->layout()->contentsMargins();
  leftMargin_ += margins.left();
  rightMargin_ += margins.right();
  margins.setLeft(0);
  margins.setRight(0);
  widget()->layout()->setContentsMargins(margins);
  fitMarginToScrollBar();
}

void OptionPageScroller::fitMarginToScrollBar() {
  // The bar stands in for both margins: what is left of them is not worth
  // the width a crowded page needs.
  if (verticalScrollBar()->isVisibleTo(this))
    setViewportMargins(0, 0, 0, 0);
  else
    setViewportMargins(leftMargin_, 0, rightMargin_, 0);
}

bool OptionPageScroller::eventFilter(QObject* watched, QEvent* event) {
  if (watched == verticalScrollBar() &&
      (event->type() == QEvent::Show || event->type() == QEvent::Hide ||
       event->type() == QEvent::Resize))
    fitMarginToScrollBar();
  return QScrollArea::eventFilter(watched, event);
}

QSize OptionPageScroller::sizeHint() const {
  // Unlike the scroll area's own hint, not capped at a few dozen lines.
  if (widget() == nullptr) return QScrollArea::sizeHint();
  // The page's preferred size plus the moved margins, with no room set aside for the scroll bar.
  return widget()->sizeHint().expandedTo(widget()->minimumSizeHint()) +
         QSize(leftMargin_ + rightMargin_, 0);
}

QSize OptionPageScroller::minimumSizeHint() const {
  if (widget() == nullptr) return QScrollArea::minimumSizeHint();
  // A minimum set on the page (a folding panel's) wins over its layout's.
  const QSize hint = widget()->minimumSizeHint();
  const QSize page(widget()->minimumWidth() > 0 ? widget()->minimumWidth() : hint.width(),
                   widget()->minimumHeight() > 0 ? widget()->minimumHeight() : hint.height());
  const int bar = verticalScrollBar()->sizeHint().width();
  // Leaves room for the margins or the bar, whichever is wider, since the bar takes the margins'
  // place.
  const int width = page.width() + std::max(leftMargin_ + rightMargin_, bar);
  const int lines = kShownLines * fontMetrics().lineSpacing();
  // At most kShownLines lines tall; a taller page scrolls.
  return {width, std::min(page.height(), lines)};
}

// A child of the panel, so it is destroyed with the panel. place_ receives true for the folded
// arrangement and false for side by side.
TFoldingPanel::TFoldingPanel(QWidget* panel, Placement place)
    : QObject(panel), panel_(panel), place_(std::move(place)) {
  // Every resize of the panel runs follow.
  panel_->installEventFilter(this);
  refit();
}

bool TFoldingPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == panel_ && event->type() == QEvent::Resize) follow();
  return QObject::eventFilter(watched, event);
}

namespace {

// Layouts keep their items' size hints until the window is laid out again;
// measuring at once needs every nested one dropped, inner ones first.
int FreshMinimumWidth(QWidget* panel) {
  const QList<QWidget*> inside = panel->findChildren<QWidget*>();
  for (auto widget = inside.rbegin(); widget != inside.rend(); ++widget) {
    if ((*widget)->layout()) (*widget)->layout()->invalidate();
    (*widget)->updateGeometry();
  }
  panel->layout()->invalidate();
  // Only after every inner layout has been invalidated is the panel's minimum width current.
  return panel->minimumSizeHint().width();
}

}  // namespace

void TFoldingPanel::refit() {
  // The width minimum is cleared first, so neither measurement is held up by the earlier minimum.
  panel_->setMinimumWidth(0);
  place_(false);
  // The width needed side by side; below it the panel folds.
  sideBySideWidth_ = FreshMinimumWidth(panel_);
  place_(true);
  // The folded arrangement's minimum becomes the panel's hard minimum, so the layout cannot
  // squeeze it further.
  panel_->setMinimumWidth(FreshMinimumWidth(panel_));
  // Marked folded to match the arrangement just placed, so follow switches back only if the width
  // allows side by side.
  folded_ = true;
  follow();
}

void TFoldingPanel::follow() {
  // With sideBySideWidth_ at 500, the panel folds at 480 pixels wide and unfolds at 500.
  const bool fold = panel_->width() < sideBySideWidth_;
  if (fold == folded_) return;
  folded_ = fold;
  place_(fold);
}

// ---------------------------------------------------------------------------
// Radio groups and Tab

namespace {

// Gives the QButtonGroup's members if the button has a group. Otherwise it gives the
// auto-exclusive radio buttons that are direct children of the same parent. A non-exclusive or
// parentless button stands alone.
QList<QAbstractButton*> GroupOf(QAbstractButton* button) {
  if (QButtonGroup* group = button->group()) return group->buttons();
  QList<QAbstractButton*> members;
  if (!button->autoExclusive() || !button->parentWidget()) return {button};
  for (QRadioButton* other :
       button->parentWidget()->findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly))
    if (other->autoExclusive()) members << other;
  return members;
}

void FollowTheChoice(QAbstractButton* button) {
  const QList<QAbstractButton*> group = GroupOf(button);
  const bool anyChecked = std::any_of(group.begin(), group.end(),
                                      [](const QAbstractButton* b) { return b->isChecked(); });
  for (QAbstractButton* member : group)
    member->setFocusPolicy(!anyChecked || member->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

}  // namespace

void TabToTheChoice(QRadioButton* button) {
  FollowTheChoice(button);
  if (button->property("tabsToChoice").toBool()) return;  // connected once
  button->setProperty("tabsToChoice", true);
  // Refits the whole group whenever this button toggles, so each button's connection keeps all
  // members in step.
  QObject::connect(button, &QAbstractButton::toggled, button,
                   [button] { FollowTheChoice(button); });
}

void KeepRadioGroupsTabbingToTheirChoice(QWidget& root) {
  // Covers radio buttons at any depth below root. Calling it again adds no second connection,
  // because of the property check.
  for (QRadioButton* button : root.findChildren<QRadioButton*>()) TabToTheChoice(button);
}

}  // namespace brisklume::ui
