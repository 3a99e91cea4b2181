/*
 * Implements the grid in three cooperating parts. TDBGridModel exposes the data window's buffered
 * rows as table rows. TDBGridTable turns keys, the wheel and clicks on cells into dataset moves
 * through TDBGrid::Move. TDBGrid connects the window's notifications to Follow, which re-reads the
 * model, puts the table's current cell on the active row and resynchronises the record scroll bar.
 * The FFollowing flag keeps Follow's own cell change from being taken as a user click that would
 * move the dataset again. Resizing the table feeds back into the window's buffer size through
 * UpdateBufferCount.
 */
#include "app/DBGrid.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWheelEvent>

#include <cstdlib>
#include <exception>

namespace {

// The row indicator of the current row.
const QString kIndicator = QString::fromUtf8("\u25B6");

} // namespace

// ---------------------------------------------------------------- model

TDBGridModel::TDBGridModel(std::vector<TGridColumn> Columns, QObject *Parent)
    : QAbstractTableModel(Parent), FColumns(std::move(Columns)) {}

// The reset makes views drop every cached row. FRows caches WindowRows, so rowCount stays fixed
// between notifications even if the window changes underneath.
void TDBGridModel::SetDataWindow(TDataWindow *Window) {
  beginResetModel();
  FWindow = Window;
  FRows = FWindow ? FWindow->WindowRows() : 0;
  endResetModel();
}

int TDBGridModel::rowCount(const QModelIndex &Parent) const { return Parent.isValid() ? 0 : FRows; }

int TDBGridModel::columnCount(const QModelIndex &Parent) const {
  return Parent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

QVariant TDBGridModel::data(const QModelIndex &Index, int Role) const {
  // The FRows bound rejects rows the view may still ask for before the next WindowChanged.
  if (!Index.isValid() || !FWindow || Index.row() >= FRows)
    return {};
  switch (Role) {
  case Qt::DisplayRole:
    // A value that cannot be read shows as empty; painting is no place for
    // an error box, and the same failure surfaces on the next move.
    try {
      return FWindow->RowText(Index.row(), FColumns[static_cast<size_t>(Index.column())].Field);
    } catch (...) {
      return QString();
    }
  case Qt::ForegroundRole:
    // Every cell's text is blue, whatever the row or column.
    return QColor(Qt::blue);
  case Qt::TextAlignmentRole:
    return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
  default:
    return {};
  }
}

QVariant TDBGridModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Role != Qt::DisplayRole)
    return {};
  if (Orientation == Qt::Horizontal)
    return Section >= 0 && Section < columnCount() ? FColumns[static_cast<size_t>(Section)].Title
                                                   : QVariant();
  // ActiveRow is -1 without rows, so no section gets the indicator in that case.
  return FWindow && Section == FWindow->ActiveRow() ? kIndicator : QString();
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex &Index) const {
  return Index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void TDBGridModel::WindowChanged() {
  int rows = FWindow ? FWindow->WindowRows() : 0;
  // A change in the row count (for example, 10 window rows growing to 12 after the table got
  // taller) needs a reset. Otherwise the window may have shifted, so every cell is reported as
  // changed.
  if (rows != FRows) {
    beginResetModel();
    FRows = rows;
    endResetModel();
    return;
  }
  // With zero rows, index(FRows - 1, …) would be invalid, so nothing is emitted.
  if (FRows > 0) {
    emit dataChanged(index(0, 0), index(FRows - 1, columnCount() - 1));
    emit headerDataChanged(Qt::Vertical, 0, FRows - 1);
  }
}

// ---------------------------------------------------------------- table

TDBGridTable::TDBGridTable(TDBGrid *Grid) : QTableView(Grid), FGrid(Grid) {}

void TDBGridTable::keyPressEvent(QKeyEvent *Event) {
  TDataWindow *w = FGrid->DataWindow();
  // Without an open window, keys fall back to QTableView's default handling.
  if (!w || !w->Active()) {
    QTableView::keyPressEvent(Event);
    return;
  }
  const bool ctrl = Event->modifiers() & Qt::ControlModifier;
  const int lastColumn = model()->columnCount() - 1;
  switch (Event->key()) {
  case Qt::Key_Up:
    return FGrid->Move([&] { w->MoveBy(-1); });
  case Qt::Key_Down:
    return FGrid->Move([&] { w->MoveBy(1); });
  case Qt::Key_PageUp:
    // A page is as many rows as are visible; with 15 visible rows, PageUp is MoveBy(-15).
    return FGrid->Move([&] { w->MoveBy(-FGrid->VisibleRows()); });
  case Qt::Key_PageDown:
    return FGrid->Move([&] { w->MoveBy(FGrid->VisibleRows()); });
  case Qt::Key_Home:
    if (ctrl)
      return FGrid->Move([&] { w->First(); });
    // A plain Home or End falls through to the default handling.
    break;
  case Qt::Key_End:
    if (ctrl)
      return FGrid->Move([&] { w->Last(); });
    break;
  case Qt::Key_Tab:
    // Past the last column the next row's first cell, beyond the window too.
    if (!ctrl && currentIndex().column() == lastColumn) {
      // The column is changed before the move. The row is still the same, so currentChanged sees a
      // distance of 0 and moves nothing, and Follow then keeps column 0 on the next row.
      setCurrentIndex(currentIndex().siblingAtColumn(0));
      return FGrid->Move([&] { w->MoveBy(1); });
    }
    break;
  case Qt::Key_Backtab:
    if (!ctrl && currentIndex().column() == 0) {
      setCurrentIndex(currentIndex().siblingAtColumn(lastColumn));
      return FGrid->Move([&] { w->MoveBy(-1); });
    }
    break;
  default:
    break;
  }
  QTableView::keyPressEvent(Event);
}

void TDBGridTable::wheelEvent(QWheelEvent *Event) {
  // The event is always accepted, so it never reaches the parent, even while the grid is closed.
  Event->accept();
  TDataWindow *w = FGrid->DataWindow();
  if (!w || !w->Active())
    return;
  // Partial deltas from high-resolution wheels accumulate until they reach 120, one standard
  // notch. For example, two deltas of 60 make one notch, which becomes MoveBy(-3) with three
  // scroll lines. Integer division truncates toward zero, so -180 gives -1 notch and keeps -60 as
  // the remainder.
  FWheelRest += Event->angleDelta().y();
  const int notches = FWheelRest / 120;
  FWheelRest -= notches * 120;
  if (notches != 0)
    FGrid->Move([&] { w->MoveBy(-notches * QApplication::wheelScrollLines()); });
}

void TDBGridTable::mouseDoubleClickEvent(QMouseEvent *Event) {
  QTableView::mouseDoubleClickEvent(Event);
  // Emitted after the base handling, for any left-button double click on the table.
  if (Event->button() == Qt::LeftButton)
    emit FGrid->DblClick();
}

void TDBGridTable::resizeEvent(QResizeEvent *Event) {
  QTableView::resizeEvent(Event);
  // A new height changes how many rows fit, so the window's buffer is resized to match.
  FGrid->UpdateBufferCount();
}

void TDBGridTable::currentChanged(const QModelIndex &Current, const QModelIndex &Previous) {
  QTableView::currentChanged(Current, Previous);
  TDataWindow *w = FGrid->DataWindow();
  // While Follow sets the current cell, the change comes from the dataset, and moving again would
  // loop.
  if (FGrid->FFollowing || !w || !Current.isValid())
    return;
  // The clicked row's offset from the active row is the move. For example, a click on window row 7
  // while row 3 is active gives MoveBy(4). Without an active row there is nothing to move from.
  const int distance = Current.row() - w->ActiveRow();
  if (distance != 0 && w->ActiveRow() >= 0)
    FGrid->Move([&] { w->MoveBy(distance); });
}

// ---------------------------------------------------------------- grid

TDBGrid::TDBGrid(std::vector<TGridColumn> Columns, QWidget *Parent)
    : QWidget(Parent), FModel(new TDBGridModel(std::move(Columns), this)), FTable(new TDBGridTable(this)),
      FScrollBar(new QScrollBar(Qt::Vertical, this)) {
  // The grid's own scroll bar sits beside the table, whose vertical bar is turned off: this bar
  // stands for the whole result, not the window.
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(FTable);
  layout->addWidget(FScrollBar);
  // Focusing the grid focuses the table.
  setFocusProxy(FTable);

  FTable->setObjectName("DBGrid1Table");
  FTable->setModel(FModel);
  FTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FTable->setSelectionMode(QAbstractItemView::SingleSelection);
  FTable->setSelectionBehavior(QAbstractItemView::SelectItems);
  FTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  FTable->setTabKeyNavigation(true);
  FTable->setShowGrid(true);
  FTable->setWordWrap(false);
  FTable->setAutoScroll(false);

  QHeaderView *rows = FTable->verticalHeader();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  // The row height is fixed; VisibleRows divides by this value.
  rows->setDefaultSectionSize(FTable->fontMetrics().height() + 5);
  rows->setFixedWidth(14);
  rows->setDefaultAlignment(Qt::AlignCenter);
  rows->setSectionsClickable(false);

  QHeaderView *titles = FTable->horizontalHeader();
  QFont bold = titles->font();
  bold.setBold(true);
  titles->setFont(bold);
  titles->setSectionsClickable(true);
  titles->setHighlightSections(false);
  titles->setSectionResizeMode(QHeaderView::Interactive);
  titles->setStretchLastSection(false);
  titles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  titles->setMouseTracking(true); // hot-tracked titles
  // Initial column widths come from the column definitions and can then be changed by dragging the
  // titles.
  for (int c = 0; c < FModel->columnCount(); ++c)
    FTable->setColumnWidth(c, FModel->Columns()[static_cast<size_t>(c)].Width);

  FScrollBar->setObjectName("DBGrid1RecordBar");
  FScrollBar->setTracking(false); // a drag positions once, when released
  // The range is empty until a window is bound and UpdateScrollBar sets it.
  FScrollBar->setRange(0, 0);
  connect(FScrollBar, &QScrollBar::valueChanged, this, &TDBGrid::ScrollBarMoved);
}

template <class F> void TDBGrid::Move(F &&Body) {
  try {
    Body();
  } catch (const std::exception &e) {
    if (FOnError)
      FOnError(QString::fromUtf8(e.what()));
  } catch (...) {
    if (FOnError)
      FOnError(QStringLiteral("Unknown error"));
  }
  // A failed move may have left the window anywhere: show what it holds.
  Follow();
}

int TDBGrid::VisibleRows() const {
  int height = FTable->viewport()->height();
  // Before the grid is shown, the viewport height is not yet laid out, so it is estimated. For
  // example, a height of 300 minus a 24-pixel header and two 1-pixel frames leaves 274; with
  // 21-pixel rows that gives 13 rows.
  if (!isVisible())
    height = this->height() - FTable->horizontalHeader()->sizeHint().height() - 2 * FTable->frameWidth();
  const int rowHeight = FTable->verticalHeader()->defaultSectionSize();
  return rowHeight > 0 ? std::max(1, height / rowHeight) : 1;
}

void TDBGrid::SetDataWindow(TDataWindow *Window) {
  // Removes every connection from the old window to this grid, so it no longer drives Follow.
  if (TDataWindow *old = DataWindow())
    disconnect(old, nullptr, this, nullptr);
  FModel->SetDataWindow(Window);
  if (Window) {
    connect(Window, &TDataWindow::ActiveChanged, this, &TDBGrid::Follow);
    connect(Window, &TDataWindow::DataSetChanged, this, &TDBGrid::Follow);
    connect(Window, &TDataWindow::Scrolled, this, &TDBGrid::Follow);
    connect(Window, &QObject::destroyed, this, [this] { SetDataWindow(nullptr); });
    // The buffer is sized before Follow, so the model reads a window of the right size.
    UpdateBufferCount();
  }
  Follow();
}

void TDBGrid::UpdateBufferCount() {
  TDataWindow *w = DataWindow();
  if (!w)
    return;
  const int rows = VisibleRows();
  try {
    w->SetBufferCount(rows);
  } catch (const std::exception &e) {
    if (FOnError)
      FOnError(QString::fromUtf8(e.what()));
  } catch (...) {
    if (FOnError)
      FOnError(QStringLiteral("Unknown error"));
  }
}

void TDBGrid::Follow() {
  FFollowing = true;
  FModel->WindowChanged();
  TDataWindow *w = DataWindow();
  const int row = w ? w->ActiveRow() : -1;
  if (row >= 0 && row < FModel->rowCount()) {
    // The current column is kept; without a current index, column() is -1 and column 0 is used.
    const int column = std::max(0, FTable->currentIndex().column());
    FTable->setCurrentIndex(FModel->index(row, column));
  }
  // Repaints the row indicator column, also after a model reset.
  FTable->verticalHeader()->viewport()->update();
  UpdateScrollBar();
  // The flag is only cleared here, so the whole of Follow runs with it set.
  FFollowing = false;
}

void TDBGrid::UpdateScrollBar() {
  // Blocks valueChanged while the bar is repositioned; otherwise ScrollBarMoved would run and move
  // the dataset.
  QSignalBlocker block(FScrollBar);
  TDataWindow *w = DataWindow();
  if (!w || !w->Active() || w->WindowRows() == 0) {
    FScrollBar->setRange(0, 0);
    return;
  }
  const int count = w->RecordCount();
  const int recNo = w->RecNo();
  // With a known count and position, the value is RecNo - 1. For example, 500 rows with RecNo 42
  // gives a range of 0 to 499 and a value of 41.
  if (count > 0 && recNo > 0) {
    FScrollBar->setRange(0, count - 1);
    FScrollBar->setPageStep(VisibleRows());
    FScrollBar->setValue(recNo - 1);
  } else {
    // Position unknown: top, middle or bottom only.
    FScrollBar->setRange(0, 2);
    FScrollBar->setPageStep(1);
    FScrollBar->setValue(w->AtFirst() ? 0 : w->AtLast() ? 2 : 1);
  }
}

void TDBGrid::ScrollBarMoved(int Value) {
  TDataWindow *w = DataWindow();
  // When the window is closed, the bar snaps back to its empty state.
  if (!w || !w->Active())
    return UpdateScrollBar();
  const bool known = w->RecordCount() > 0 && w->RecNo() > 0;
  // The ends of the bar map to First and Last, which also covers the 0, 1, 2 bar used when the
  // position is unknown.
  if (Value <= FScrollBar->minimum())
    return Move([&] { w->First(); });
  if (Value >= FScrollBar->maximum())
    return Move([&] { w->Last(); });
  // The middle value of the three-position bar has no record number, so the bar is simply reset.
  if (!known)
    return UpdateScrollBar();
  // For example, from RecNo 42 (value 41) a drag to 45 gives a distance of 4, within a page of 13,
  // so it becomes MoveBy(4). A drag to 300 becomes SetRecNo(301).
  const int distance = Value - (w->RecNo() - 1);
  if (std::abs(distance) <= FScrollBar->pageStep())
    Move([&] { w->MoveBy(distance); });
  else
    Move([&] { w->SetRecNo(Value + 1); });
}
