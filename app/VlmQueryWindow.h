// VlmQueryWindow: TVlmQueryWindow, the lexicon's query "VlmQuery1" with its
// data source "DataSource1" as the data-aware controls see them — a data
// link whose buffer count is the grid's row count, window rows read by
// making each the dataset's active record for a moment, and the link's
// events passed on as the window's notifications.
//
// The query finds its database component by name when it opens; the
// window owns the query, the data source and the link.
//
// Thread-safety: window thread only.
#pragma once

#include <memory>
#include <string>

#include "app/DataWindow.h"
#include "components/VlmQuery.h"

class TVlmQueryWindow : public TDataWindow {
  Q_OBJECT
public:
  explicit TVlmQueryWindow(const std::string &DatabaseName, QObject *Parent = nullptr);
  // Closes the query; errors are swallowed.
  ~TVlmQueryWindow() override;

  VlmQuery::TVlmQuery &VlmQuery1() { return FQuery; }

  void SetSql(const QString &Sql) override;
  QString Sql() const override;
  void SetActive(bool Value) override;
  bool Active() const override { return FQuery.Active(); }

  int RecordCount() const override;
  int RecNo() const override;
  bool AtFirst() const override;
  bool AtLast() const override;

  void First() override { FQuery.First(); }
  void Last() override { FQuery.Last(); }
  void MoveBy(int Distance) override { FQuery.MoveBy(Distance); }
  void SetRecNo(int RecNo) override;
  void Refresh() override { FQuery.Refresh(); }

  void SetBufferCount(int Count) override;
  int WindowRows() const override;
  int ActiveRow() const override;
  QString RowText(int Row, const QString &Field) const override;
  bool IsNull(const QString &Field) const override;
  QByteArray Bytes(const QString &Field) const override;

private:
  class TLink;
  bool HasRows() const { return FQuery.Active() && !FQuery.IsEmpty(); }

  // The dataset's own operations are not const; reading a value moves
  // nothing a caller can see.
  mutable VlmQuery::TVlmQuery FQuery;
  TDataSource FSource;
  std::unique_ptr<TLink> FLink;
};
