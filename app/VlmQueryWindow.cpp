/*
 * Adapts a query component to the TDataWindow interface that the grid, texts and navigator use. A
 * TLink attached to a data source over the query turns the dataset's notifications into this
 * window's Notify calls. Grid rows are read through the link's record buffer, switching its active
 * record for each read. The accessors return neutral values (-1, 0, true, empty) while HasRows is
 * false.
 */
#include "app/VlmQueryWindow.h"

#include <exception>

class TVlmQueryWindow::TLink : public TDataLink {
public:
  explicit TLink(TVlmQueryWindow &Owner) : FOwner(Owner) {}

  // The dataset is mid-event while these run: nothing may escape into it.
  template <class F> void Pass(F &&Notify) {
    try {
      Notify();
    } catch (...) {
    }
  }

protected:
  void ActiveChanged() override {
    Pass([&] { FOwner.NotifyActiveChanged(); });
  }
  void DataSetChanged() override {
    Pass([&] { FOwner.NotifyDataSetChanged(); });
  }
  void DataSetScrolled(int Distance) override {
    Pass([&] { FOwner.NotifyScrolled(Distance); });
  }
  void RecordChanged(TField *) override {
    Pass([&] { FOwner.NotifyDataSetChanged(); });
  }

private:
  TVlmQueryWindow &FOwner;
};

TVlmQueryWindow::TVlmQueryWindow(const std::string &DatabaseName, QObject *Parent)
    : TDataWindow(Parent), FSource(&FQuery), FLink(std::make_unique<TLink>(*this)) {
  FQuery.SetDatabaseName(DatabaseName);
  // The destructor detaches the link first, so closing the query sends no notifications into a
  // window being destroyed.
  FLink->SetDataSource(&FSource);
}

TVlmQueryWindow::~TVlmQueryWindow() {
  FLink->SetDataSource(nullptr);
  try {
    FQuery.Close();
  } catch (...) {
  }
}

void TVlmQueryWindow::SetSql(const QString &Sql) {
  FQuery.SQL().Clear();
  FQuery.SQL().Add(Sql.toStdString());
}

QString TVlmQueryWindow::Sql() const {
  QString text = QString::fromStdString(FQuery.SQL().Text());
  // Drops the line breaks that the statement's line list leaves at the end, so Sql returns what
  // SetSql was given.
  while (text.endsWith('\n') || text.endsWith('\r'))
    text.chop(1);
  return text;
}

void TVlmQueryWindow::SetActive(bool Value) { FQuery.SetActive(Value); }

int TVlmQueryWindow::RecordCount() const { return FQuery.Active() ? FQuery.RecordCount() : -1; }

int TVlmQueryWindow::RecNo() const {
  if (!HasRows())
    return -1;
  const int recNo = FQuery.RecNo();
  // A record number that is zero or below is reported as -1, the same as no rows.
  return recNo > 0 ? recNo : -1;
}

// The dataset's Bof and Eof hold only after a move tried to pass an end;
// the controls want to know whether the current row is the first or last.
bool TVlmQueryWindow::AtFirst() const {
  if (!HasRows() || FQuery.Bof())
    return true;
  return RecNo() == 1;
}

bool TVlmQueryWindow::AtLast() const {
  if (!HasRows() || FQuery.Eof())
    return true;
  const int count = RecordCount();
  // Example: with 10 rows, RecNo 10 is last; a count of 0 never counts as last here.
  return count > 0 && RecNo() == count;
}

void TVlmQueryWindow::SetRecNo(int RecNo) { FQuery.SetRecNo(RecNo); }

// Keeps at least one buffered record, even for a grid with no visible rows.
void TVlmQueryWindow::SetBufferCount(int Count) { FLink->SetBufferCount(std::max(1, Count)); }

int TVlmQueryWindow::WindowRows() const { return HasRows() ? FLink->RecordCount() : 0; }

int TVlmQueryWindow::ActiveRow() const { return HasRows() ? FLink->ActiveRecord() : -1; }

QString TVlmQueryWindow::RowText(int Row, const QString &Field) const {
  TField &field = FQuery.FieldByName(Field.toStdString());
  const int active = FLink->ActiveRecord();
  // The link's active record picks which buffered row the field reads; TRestore puts the old one
  // back even if reading throws.
  FLink->SetActiveRecord(Row);
  struct TRestore {
    TLink &Link;
    int Record;
    ~TRestore() { Link.SetActiveRecord(Record); }
  } restore{*FLink, active};
  const std::u16string text = field.AsWideString();
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

bool TVlmQueryWindow::IsNull(const QString &Field) const {
  if (!HasRows())
    return true;
  return FQuery.FieldByName(Field.toStdString()).IsNull();
}

QByteArray TVlmQueryWindow::Bytes(const QString &Field) const {
  if (!HasRows())
    return {};
  TField &field = FQuery.FieldByName(Field.toStdString());
  std::string bytes;
  if (auto *blob = dynamic_cast<TBlobField *>(&field))
    bytes = blob->AsBytes();
  else
    bytes = field.AsString();
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
