/*
 * Keeps the list's rows in a vector of entries with a hash from path to row, and fills in each
 * row's facts from a separate reading thread. Add, Remove, Clear and sort change the rows on the
 * window's thread and rebuild the path index after each change. Add queues every new path for the
 * sweep, and Text queues a painted row's path as urgent, both under one mutex. The reader takes
 * urgent paths before sweep ones and leaves its results in read_. A timer on the window's thread
 * takes those results in batches, fills the entries and keeps the size totals; once every queue is
 * empty it stops and sorts again if a facts column is the sort key.
 */
#include "ui/PictureListModel.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <numeric>

#include "platform/Collation.h"
#include "ui/MessageStrings.h"
#include "ui/PictureFileList.h"
#include "ui/RunMessages.h"

namespace brisklume::ui {

namespace {

// How often TakeFacts runs; the timer runs only from an Add or Ask until nothing is left to read
// or hand over.
constexpr int kDeliveryInterval = 100;  // ms
// Facts handed over at once: few enough that taking them never holds up
// the window.
constexpr std::size_t kMostFactsAtOnce = 2000;

// "2024:05:01 14:03:59" -> "2024-05-01 14:03"
QString DateText(const std::string& exifDate) {
  // Keeps the first 16 characters, which drops the seconds. The colons at positions 4 and 7 become
  // dashes only when both are there, so a text of another shape passes through unchanged apart
  // from the cut.
  QString text = QString::fromStdString(exifDate).left(16);
  if (text.size() >= 10 && text[4] == QLatin1Char(':') && text[7] == QLatin1Char(':')) {
    text[4] = QLatin1Char('-');
    text[7] = QLatin1Char('-');
  }
  return text;
}

}  // namespace

PictureListModel::PictureListModel(QObject* parent) : QAbstractTableModel(parent) {
  delivery_.setInterval(kDeliveryInterval);
  connect(&delivery_, &QTimer::timeout, this, &PictureListModel::TakeFacts);
  // Started last, once the timer is wired; the thread waits on wake_ until there is a path to read
  // or quit_ is set.
  reader_ = std::thread([this] { ReadFacts(); });
}

PictureListModel::~PictureListModel() {
  {
    // quit_ is set under the mutex so the reader's wait predicate sees it. join waits for any read
    // in progress; queued paths are abandoned.
    const std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  reader_.join();
}

int PictureListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(entries_.size());
}

int PictureListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QString PictureListModel::Text(const Entry& entry, int column) const {
  switch (column) {
    case kName:
      return entry.name;
    case kFolder:
      return entry.folder;
    default:
      break;
  }
  // The first time a row without facts is drawn, its path is asked for as urgent. The mutable
  // asked flag makes this happen once per entry, and the cell stays empty until TakeFacts fills
  // the entry.
  if (!entry.facts) {
    if (!entry.asked) {
      entry.asked = true;
      Ask(entry.path, true);
    }
    return {};
  }
  const PictureFacts& facts = *entry.facts;
  switch (column) {
    case kSize:
      // Only an absent size gives an empty cell, so a size of 0 bytes still shows; dimensions show
      // only for a positive width.
      return facts.bytes ? FormatFileSize(*facts.bytes) : QString();
    case kDimensions:
      return facts.width > 0 ? QStringLiteral("%1x%2").arg(facts.width).arg(facts.height)
                             : QString();
    case kFormat:
      return facts.format ? QString::fromStdString(FormatName(*facts.format)) : QString();
    case kDateTaken:
      return DateText(facts.dateTaken);
  }
  return {};
}

QVariant PictureListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(entries_.size())) return {};
  const Entry& entry = entries_[std::size_t(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return Text(entry, index.column());
    case Qt::ToolTipRole:
      // The tooltip gives the path with the platform's separators, while kPathRole gives it as
      // stored.
      return QDir::toNativeSeparators(entry.path);
    case kPathRole:
      return entry.path;
    case Qt::TextAlignmentRole:
      if (index.column() == kSize || index.column() == kDimensions)
        return int(Qt::AlignRight | Qt::AlignVCenter);
      return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
      return {};
  }
}

QVariant PictureListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section < 0 || section >= kColumnCount) return {};
  // Titles are consecutive messages starting at kMsgColumnName, one for each Column value in enum
  // order, so the enum and the message list must stay in step.
  return MessageText(kMsgColumnName + section);
}

void PictureListModel::ShowMessageTexts() {
  // Makes the views fetch every title again through headerData.
  emit headerDataChanged(Qt::Horizontal, 0, kColumnCount - 1);
}

QString PictureListModel::path(int row) const {
  return row >= 0 && row < int(entries_.size()) ? entries_[std::size_t(row)].path : QString();
}

QStringList PictureListModel::paths() const {
  QStringList all;
  all.reserve(qsizetype(entries_.size()));
  for (const Entry& entry : entries_) all << entry.path;
  return all;
}

int PictureListModel::rowOf(const QString& path) const { return rowOfPath_.value(path, -1); }

// The pointer points into entries_, and it stays valid only until the rows next change.
const PictureFacts* PictureListModel::facts(int row) const {
  if (row < 0 || row >= int(entries_.size())) return nullptr;
  const std::optional<PictureFacts>& facts = entries_[std::size_t(row)].facts;
  return facts ? &*facts : nullptr;
}

// Paths already listed, and repeats within `paths`, are dropped. The rest are appended and the
// whole list is put back in the current sort order.
void PictureListModel::Add(const QStringList& paths) {
  QStringList added;
  QSet<QString> seen;  // a list's own repeats: a set, as a long list's search would crawl
  seen.reserve(paths.size());
  for (const QString& path : paths)
    if (!rowOfPath_.contains(path) && !seen.contains(path)) {
      seen.insert(path);
      added << path;
    }
  if (added.isEmpty()) return;
  // A reset rather than row inserts, because the reorder can move any row.
  beginResetModel();
  for (const QString& path : added) {
    const QFileInfo info(path);
    entries_.push_back({path, info.fileName(), QDir::toNativeSeparators(info.path()), {}, false});
  }
  // New entries have no facts yet, so under a facts column they land among the unknown values at
  // the end, in path order.
  const std::vector<int> order = OrderBy(sortColumn_, sortOrder_);
  std::vector<Entry> sorted;
  sorted.reserve(entries_.size());
  for (const int row : order) sorted.push_back(std::move(entries_[std::size_t(row)]));
  entries_ = std::move(sorted);
  IndexRows();
  endResetModel();
  {
    const std::lock_guard lock(mutex_);
    for (const QString& path : added) {
      readAlready_.remove(path);  // added again: read afresh
      sweep_.push_back(path);
    }
  }
  // Wakes the reader for the sweep and starts the timer that takes its results.
  wake_.notify_one();
  delivery_.start();
}

void PictureListModel::Remove(QList<int> rows) {
  // Rows are removed in descending order with duplicates dropped, so no erase shifts a row still
  // to be removed. For example {2,5,2} becomes {5,2}, and erasing row 5 leaves row 2 in place.
  std::sort(rows.begin(), rows.end(), std::greater<>());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // A removed row's known size leaves the totals, so that knownBytes and unknownSizes keep
  // matching the rows.
  const auto forget = [this](const Entry& entry) {
    if (entry.facts && entry.facts->bytes) {
      knownBytes_ -= *entry.facts->bytes;
      --knownSizes_;
    }
  };
  // Many rows at once go in one reset: row by row would move the rest
  // for each.
  const bool many = rows.size() > 64;
  // Above 64 rows, one reset covers everything; otherwise each row gets its own begin/end remove,
  // so the views can track the rows that remain.
  if (many) beginResetModel();
  for (const int row : rows) {
    // Rows out of range are skipped.
    if (row < 0 || row >= int(entries_.size())) continue;
    if (!many) beginRemoveRows({}, row, row);
    forget(entries_[std::size_t(row)]);
    entries_.erase(entries_.begin() + row);
    if (!many) endRemoveRows();
  }
  // The path index is rebuilt once, after every erase has shifted the later rows down.
  IndexRows();
  if (many) endResetModel();
}

void PictureListModel::Clear() {
  beginResetModel();
  entries_.clear();
  rowOfPath_.clear();
  knownBytes_ = 0;
  knownSizes_ = 0;
  endResetModel();
  // Pending paths are dropped. A read already in progress still lands in read_, and TakeFacts
  // applies only what matches a listed row.
  const std::lock_guard lock(mutex_);
  urgent_.clear();
  sweep_.clear();
  read_.clear();
  readAlready_.clear();  // read afresh when added again
}

// Maps each path to its current row. This must run after every change to entries_, because rowOf
// and the duplicate check in Add rely on it.
void PictureListModel::IndexRows() {
  rowOfPath_.clear();
  rowOfPath_.reserve(qsizetype(entries_.size()));
  for (std::size_t row = 0; row < entries_.size(); ++row)
    rowOfPath_.insert(entries_[row].path, int(row));
}

// Returns old row numbers in their new order, so element i is the old row that goes to row i. Rows
// are first ranked by the locale order of their native 8-bit names (name column) or full paths
// (every other column), which makes folder order the same as full-path order.
std::vector<int> PictureListModel::OrderBy(int column, Qt::SortOrder order) const {
  // By path first: the order of equal values, and of the unknown ones.
  std::vector<std::string> texts;
  texts.reserve(entries_.size());
  for (const Entry& entry : entries_)
    texts.push_back(NativePath(column == kName ? entry.name : entry.path));
  const std::vector<std::size_t> byText = LocaleOrder(texts);
  std::vector<int> rows(byText.begin(), byText.end());
  const bool ascending = order == Qt::AscendingOrder;
  if (column == kName || column == kFolder) {
    // Name and folder use that ranking as it is, reversed for descending.
    if (!ascending) std::reverse(rows.begin(), rows.end());
    return rows;
  }
  // A number or text to compare by, and whether it is known.
  const auto key = [&](int row) -> std::pair<bool, QVariant> {
    const std::optional<PictureFacts>& facts = entries_[std::size_t(row)].facts;
    if (!facts) return {false, {}};
    switch (column) {
      case kSize:
        // A missing size is unknown; the 0 only fills the slot.
        return {facts->bytes.has_value(), QVariant::fromValue(facts->bytes.value_or(0))};
      case kDimensions:
        // Compares by pixel count, so 4000x3000 (12,000,000) sorts above 3500x3400 (11,900,000).
        // qint64 keeps the product from overflowing an int.
        return {facts->width > 0, QVariant::fromValue(qint64(facts->width) * facts->height)};
      case kFormat:
        return {facts->format.has_value(),
                QString::fromStdString(facts->format ? FormatName(*facts->format) : "")};
      case kDateTaken:
        // An EXIF date has a fixed-width year-first form, so comparing it as text follows time
        // order.
        return {!facts->dateTaken.empty(), QString::fromStdString(facts->dateTaken)};
    }
    return {false, {}};
  };
  std::vector<std::pair<bool, QVariant>> keys(entries_.size());
  // Keys are computed once per row, not once per comparison.
  for (std::size_t row = 0; row < entries_.size(); ++row) keys[row] = key(int(row));
  std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
    const auto& [knownA, valueA] = keys[std::size_t(a)];
    const auto& [knownB, valueB] = keys[std::size_t(b)];
    if (knownA != knownB) return knownA;  // the unknown last, either way
    // Two unknown keys compare as equal, so the stable sort leaves them in path order.
    if (!knownA) return false;
    const QPartialOrdering compared = QVariant::compare(valueA, valueB);
    // Descending checks for Greater instead of negating Less, so equal values keep their path
    // order in both directions.
    return ascending ? compared == QPartialOrdering::Less : compared == QPartialOrdering::Greater;
  });
  return rows;
}

void PictureListModel::sort(int column, Qt::SortOrder order) {
  // Columns out of range are ignored. The column and order are remembered so that Add and
  // TakeFacts can sort by them again.
  if (column < 0 || column >= kColumnCount) return;
  sortColumn_ = column;
  sortOrder_ = order;
  Reorder(OrderBy(column, order));
}

void PictureListModel::Reorder(const std::vector<int>& order) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  std::vector<int> newRowOf(order.size());
  // Inverts order. For order {2,0,1}, old row 2 becomes row 0, row 0 becomes 1 and row 1 becomes
  // 2, so newRowOf is {1,2,0}.
  for (std::size_t i = 0; i < order.size(); ++i) newRowOf[std::size_t(order[i])] = int(i);
  std::vector<Entry> sorted;
  sorted.reserve(entries_.size());
  for (const int row : order) sorted.push_back(std::move(entries_[std::size_t(row)]));
  entries_ = std::move(sorted);
  IndexRows();
  // Persistent indexes, such as the selection and the current row, are moved through newRowOf
  // between the two layout signals, so they stay on the same entries.
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex& index : before)
    after << this->index(newRowOf[std::size_t(index.row())], index.column());
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---- Reading the facts ---------------------------------------------------

void PictureListModel::Ask(const QString& path, bool urgent) const {
  {
    const std::lock_guard lock(mutex_);
    // A non-urgent ask queues nothing; it only wakes the reader and starts the timer. Ask is const
    // because Text calls it while painting, which is why the members it touches are mutable.
    if (urgent) urgent_.push_back(path);
  }
  wake_.notify_one();
  delivery_.start();
}

void PictureListModel::ReadFacts() {
  for (;;) {
    QString path;
    {
      std::unique_lock lock(mutex_);
      // Runs on its own thread. Urgent paths are taken before sweep ones.
      wake_.wait(lock, [this] { return quit_ || !urgent_.empty() || !sweep_.empty(); });
      if (quit_) return;
      std::deque<QString>& queue = urgent_.empty() ? sweep_ : urgent_;
      path = std::move(queue.front());
      queue.pop_front();
      // A path that was both painted and swept is read once, from whichever queue reaches it
      // first.
      if (readAlready_.contains(path)) continue;
      readAlready_.insert(path);
    }
    // The file is read outside the lock, so the window's thread can keep queueing meanwhile.
    PictureFacts facts = ReadPictureFacts(NativePath(path));
    const std::lock_guard lock(mutex_);
    // Results are only handed over here; entries_ is changed only by TakeFacts, on the window's
    // thread.
    read_.emplace_back(std::move(path), std::move(facts));
  }
}

void PictureListModel::TakeFacts() {
  std::vector<std::pair<QString, PictureFacts>> taken;
  bool idle = false;
  {
    const std::lock_guard lock(mutex_);
    // At most kMostFactsAtOnce results per tick; the rest wait for the next one.
    const std::size_t count = std::min(read_.size(), kMostFactsAtOnce);
    taken.assign(std::make_move_iterator(read_.begin()),
                 std::make_move_iterator(read_.begin() + std::ptrdiff_t(count)));
    read_.erase(read_.begin(), read_.begin() + std::ptrdiff_t(count));
    // Idle only when nothing is left to read or hand over; the timer then stays stopped until the
    // next Add or Ask.
    idle = read_.empty() && urgent_.empty() && sweep_.empty();
  }
  // first starts past the end and last at -1, so last >= 0 means at least one row changed.
  int first = int(entries_.size()), last = -1;
  for (auto& [path, facts] : taken) {
    const int row = rowOf(path);
    if (row < 0) continue;  // removed meanwhile
    Entry& entry = entries_[std::size_t(row)];
    if (entry.facts) continue;  // read twice: asked for while in the sweep
    if (facts.bytes) {
      knownBytes_ += *facts.bytes;
      ++knownSizes_;
    }
    entry.facts = std::move(facts);
    first = std::min(first, row);
    last = std::max(last, row);
  }
  if (last >= 0) {
    // One signal covers the fact columns of every row from the lowest to the highest one changed.
    emit dataChanged(index(first, kSize), index(last, kDateTaken), {Qt::DisplayRole});
    emit factsRead();
  }
  if (!idle) return;
  delivery_.stop();
  // Sorted by a column whose values were still coming: in order now.
  if (sortColumn_ != kName && sortColumn_ != kFolder) sort(sortColumn_, sortOrder_);
}

}  // namespace brisklume::ui
