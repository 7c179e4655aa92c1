// The image list's pictures and what it shows of each: the name and the
// folder at once, and the size on disk, the dimensions, the format and the
// date taken as a thread of their own reads them (the rows being painted
// first, then every other row, so that sorting and the totals can use
// them). The rows are the order a run deals the pictures out in: sorting
// by a column reorders the list, and with it the %c of the results. At
// first it is sorted by folder, which is the order of the full paths.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/PictureFacts.h"

namespace brisklume::ui {

class PictureListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kName, kFolder, kSize, kDimensions, kFormat, kDateTaken, kColumnCount };
  // The data role that gives an entry's path, in every column.
  static constexpr int kPathRole = Qt::UserRole;

  explicit PictureListModel(QObject* parent = nullptr);
  ~PictureListModel() override;  // stops the reading thread

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  // Reorders the rows (the selection and current row go with them); rows
  // whose value is not known yet come last, in their order by path.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
  int sortColumn() const { return sortColumn_; }
  Qt::SortOrder sortOrder() const { return sortOrder_; }

  QString path(int row) const;
  QStringList paths() const;
  // The row of a path; -1 when it is not listed.
  int rowOf(const QString& path) const;
  // Adds pictures the list does not hold yet, in the list's sort order.
  void Add(const QStringList& paths);
  // Removes the rows (in any order).
  void Remove(QList<int> rows);
  void Clear();

  // What has been read of the row's picture; nothing until then.
  const PictureFacts* facts(int row) const;
  // The bytes of the pictures whose size is known, and how many are not.
  std::uint64_t knownBytes() const { return knownBytes_; }
  int unknownSizes() const { return int(entries_.size()) - knownSizes_; }

  // The column titles, after each language load.
  void ShowMessageTexts();

 signals:
  // Facts of some rows have been read.
  void factsRead();

 private:
  struct Entry {
    QString path;
    QString name;
    QString folder;
    std::optional<PictureFacts> facts;
    mutable bool asked = false;  // its facts have been asked for as urgent
  };
  // A text for a column of a row.
  QString Text(const Entry& entry, int column) const;
  // The rows in the order of `column`, ascending or not.
  std::vector<int> OrderBy(int column, Qt::SortOrder order) const;
  void Reorder(const std::vector<int>& order);  // order[i]: the old row that becomes row i
  void IndexRows();

  // The reading thread's side: the paths asked for and the facts read.
  void Ask(const QString& path, bool urgent) const;
  void ReadFacts();
  void TakeFacts();

  std::vector<Entry> entries_;
  QHash<QString, int> rowOfPath_;
  int sortColumn_ = kFolder;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
  std::uint64_t knownBytes_ = 0;
  int knownSizes_ = 0;
  mutable QTimer delivery_;  // hands the facts read to this thread, some at a time

  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
  mutable std::deque<QString> urgent_;  // rows being painted
  std::deque<QString> sweep_;           // every row
  std::vector<std::pair<QString, PictureFacts>> read_;
  QSet<QString> readAlready_;  // asked for twice: read once
  bool quit_ = false;
  std::thread reader_;  // last: started once the rest is in place
};

}  // namespace brisklume::ui
