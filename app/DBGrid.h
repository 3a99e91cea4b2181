// DBGrid: the read-only data grid of the lexicon page — a table model over
// the rows of a TDataWindow's window (never more rows than the grid shows),
// and the grid control: the table with its row indicator, bold column titles
// and blue text, plus a vertical scroll bar that stands for the record
// number in the whole result.
//
// The grid drives the dataset, never the other way round: arrow and page
// keys, Ctrl+Home / Ctrl+End, the wheel, a click on a row and the scroll bar
// move the dataset's current row, and the grid follows the dataset's
// notifications. Exceptions of the dataset never leave a Qt handler: they go
// to the error handler given with SetErrorHandler (default: ignored).
//
// Thread-safety: window thread only.
#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QTableView>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/DataWindow.h"

class QScrollBar;

struct TGridColumn {
  QString Field;
  QString Title;
  int Width;
};

// Table model of the window rows: row r is window row r of the data window.
// The vertical header is the row indicator ("▶" on the current row).
class TDBGridModel : public QAbstractTableModel {
  Q_OBJECT
public:
  explicit TDBGridModel(std::vector<TGridColumn> Columns, QObject *Parent = nullptr);

  void SetDataWindow(TDataWindow *Window);
  TDataWindow *DataWindow() const { return FWindow; }
  const std::vector<TGridColumn> &Columns() const { return FColumns; }

  int rowCount(const QModelIndex &Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex &Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &Index, int Role = Qt::DisplayRole) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex &Index) const override;

  // Re-reads the window: a reset when the number of rows changed, else a
  // change of every cell and of the row indicator.
  void WindowChanged();

private:
  std::vector<TGridColumn> FColumns;
  QPointer<TDataWindow> FWindow;
  int FRows = 0;
};

class TDBGrid;

// The table part of the grid: keys, wheel, clicks and double clicks.
class TDBGridTable : public QTableView {
  Q_OBJECT
public:
  explicit TDBGridTable(TDBGrid *Grid);

protected:
  void keyPressEvent(QKeyEvent *Event) override;
  void wheelEvent(QWheelEvent *Event) override;
  void mouseDoubleClickEvent(QMouseEvent *Event) override;
  void resizeEvent(QResizeEvent *Event) override;
  void currentChanged(const QModelIndex &Current, const QModelIndex &Previous) override;

private:
  friend class TDBGrid;
  TDBGrid *FGrid;
  int FWheelRest = 0;
};

class TDBGrid : public QWidget {
  Q_OBJECT
public:
  explicit TDBGrid(std::vector<TGridColumn> Columns, QWidget *Parent = nullptr);

  // The data source; null detaches.
  void SetDataWindow(TDataWindow *Window);
  TDataWindow *DataWindow() const { return FModel->DataWindow(); }
  void SetErrorHandler(std::function<void(const QString &)> Handler) { FOnError = std::move(Handler); }

  // Rows that fit entirely into the table (at least 1); estimated from the
  // grid's own height while it has not been laid out.
  int VisibleRows() const;

  TDBGridTable *Table() const { return FTable; }
  TDBGridModel *Model() const { return FModel; }
  QScrollBar *RecordBar() const { return FScrollBar; }

signals:
  // A double click anywhere in the rows' area, also when the grid is empty.
  void DblClick();

private:
  friend class TDBGridTable;
  // Runs a move of the dataset; its exception goes to the error handler.
  template <class F> void Move(F &&Body);
  void Follow();
  void UpdateScrollBar();
  void ScrollBarMoved(int Value);
  void UpdateBufferCount();

  TDBGridModel *FModel;
  TDBGridTable *FTable;
  QScrollBar *FScrollBar;
  std::function<void(const QString &)> FOnError;
  bool FFollowing = false;
};
