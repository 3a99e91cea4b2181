// DataWindow: TDataWindow, what the lexicon's data-aware controls see of the
// query they show — a window of rows around the current one (never the whole
// result), the moves through it, and the current row's values — together
// with the query operations of the main window (SQL text, open, close).
//
// The grid asks for as many window rows as it can show (SetBufferCount) and
// paints only those; everything else (record count, position) comes from
// the dataset, so a result of a million rows costs the controls no more
// than one of a hundred.
//
// Notifications follow every change of the window or the current row:
// ActiveChanged (opened or closed), DataSetChanged (the window was re-read:
// open, first, last, refresh, a jump), Scrolled (the current row moved; the
// window shifted by Distance rows, 0 when it stayed), and after each of these
// DataChange while the dataset is open (also when it opened without rows).
//
// Values are UTF-16 texts as the fields give them; memo texts keep their
// stored line breaks. Blob values are the payload bytes. Operations raise
// what the dataset raises (std::exception); the controls catch it.
//
// Thread-safety: window thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class TDataWindow : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

  // --- query operations
  // Replaces the SQL text by one line (closes the dataset first).
  virtual void SetSql(const QString &Sql) = 0;
  virtual QString Sql() const = 0;
  virtual void SetActive(bool Value) = 0;
  virtual bool Active() const = 0;

  // --- position
  // Rows of the whole result; -1 when unknown.
  virtual int RecordCount() const = 0;
  // 1-based position of the current row in the walk; -1 when unknown.
  virtual int RecNo() const = 0;
  // True on the first (last) row, and when there is no row.
  virtual bool AtFirst() const = 0;
  virtual bool AtLast() const = 0;

  // --- moves (each notifies)
  virtual void First() = 0;
  virtual void Last() = 0;
  virtual void MoveBy(int Distance) = 0;
  // Positions on the 1-based row RecNo, clamped to the result.
  virtual void SetRecNo(int RecNo) = 0;
  // Re-reads the rows around the current one without running the query again.
  virtual void Refresh() = 0;

  // --- the window
  // Number of rows the window should hold (at least 1).
  virtual void SetBufferCount(int Count) = 0;
  // Rows currently in the window (0 when closed or empty).
  virtual int WindowRows() const = 0;
  // Index of the current row inside the window; -1 without rows.
  virtual int ActiveRow() const = 0;
  // The text of Field in window row Row; empty for a null value.
  virtual QString RowText(int Row, const QString &Field) const = 0;

  // --- the current row (empty / null without a current row)
  QString Text(const QString &Field) const {
    int row = ActiveRow();
    return row < 0 ? QString() : RowText(row, Field);
  }
  virtual bool IsNull(const QString &Field) const = 0;
  // The payload of a memo or blob field.
  virtual QByteArray Bytes(const QString &Field) const = 0;

signals:
  // Emitted through the Notify helpers below, which add DataChange.
  void ActiveChanged();
  void DataSetChanged();
  void Scrolled(int Distance);
  // Any of the above while open: the data source's data change.
  void DataChange();

protected:
  // For implementations: the event, then DataChange while open.
  void NotifyActiveChanged() {
    emit ActiveChanged();
    if (Active())
      emit DataChange();
  }
  void NotifyDataSetChanged() {
    emit DataSetChanged();
    if (Active())
      emit DataChange();
  }
  void NotifyScrolled(int Distance) {
    emit Scrolled(Distance);
    if (Active())
      emit DataChange();
  }
};
