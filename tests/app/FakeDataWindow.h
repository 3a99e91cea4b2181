// A data window over rows made by a function, for driving the controls
// without the engine: any number of rows (a million costs nothing), a window
// that moves like a dataset's buffer window, counters of what the controls
// asked for, and an open that can be made to fail.
#pragma once

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "app/DataWindow.h"

struct TFakeRow {
  QString Nev, Szuletett, Elhunyt, Eletrajz;
  QByteArray Foto; // empty: null
};

class TFakeDataWindow : public TDataWindow {
public:
  // Rows(sql) gives the row count of a statement; Row(i) row i (0-based).
  std::function<int(const QString &Sql)> Rows = [](const QString &) { return 0; };
  std::function<TFakeRow(int Index)> Row = [](int) { return TFakeRow{}; };
  QString FailOpen;         // not empty: SetActive(true) raises this message
  QString FailMoves;        // not empty: every move raises this message
  bool Unsequenced = false; // the walk knows neither its count nor positions

  // What the controls asked for.
  mutable int TextCalls = 0;
  mutable int HighestRowRead = -1;
  QStringList Opened; // statements opened, in order
  int Refreshes = 0;

  void SetSql(const QString &Sql) override {
    SetActive(false);
    FSql = Sql;
  }
  QString Sql() const override { return FSql; }
  void SetActive(bool Value) override {
    if (Value == FActive)
      return;
    if (Value) {
      if (!FailOpen.isEmpty())
        throw std::runtime_error(FailOpen.toStdString());
      FCount = Rows(FSql);
      FCurrent = 0;
      FTop = 0;
      Opened << FSql;
    }
    FActive = Value;
    NotifyActiveChanged();
  }
  bool Active() const override { return FActive; }

  int RecordCount() const override { return FActive && !Unsequenced ? FCount : -1; }
  int RecNo() const override { return FActive && FCount > 0 && !Unsequenced ? FCurrent + 1 : -1; }
  int Position() const { return FCurrent + 1; }
  bool AtFirst() const override { return !FActive || FCount == 0 || FCurrent == 0; }
  bool AtLast() const override { return !FActive || FCount == 0 || FCurrent == FCount - 1; }

  void First() override { Jump(0); }
  void Last() override { Jump(FCount - 1); }
  void SetRecNo(int RecNo) override { Jump(RecNo - 1); }
  void Refresh() override {
    CheckActive();
    ++Refreshes;
    NotifyDataSetChanged();
  }
  void MoveBy(int Distance) override {
    CheckActive();
    if (FCount == 0)
      return;
    const int target = std::clamp(FCurrent + Distance, 0, FCount - 1);
    const int oldTop = FTop;
    FCurrent = target;
    if (FCurrent < FTop)
      FTop = FCurrent;
    else if (FCurrent >= FTop + FBufferCount)
      FTop = FCurrent - FBufferCount + 1;
    NotifyScrolled(FTop - oldTop);
  }

  void SetBufferCount(int Count) override {
    FBufferCount = std::max(1, Count);
    if (!FActive)
      return;
    Place();
    NotifyDataSetChanged();
  }
  int BufferCount() const { return FBufferCount; }
  int WindowRows() const override { return FActive ? std::min(FBufferCount, FCount - FTop) : 0; }
  int ActiveRow() const override { return FActive && FCount > 0 ? FCurrent - FTop : -1; }
  QString RowText(int WindowRow, const QString &Field) const override {
    ++TextCalls;
    const int index = FTop + WindowRow;
    if (WindowRow < 0 || WindowRow >= WindowRows())
      throw std::out_of_range("row outside the window");
    HighestRowRead = std::max(HighestRowRead, index);
    const TFakeRow r = Row(index);
    if (Field == "NEV")
      return r.Nev;
    if (Field == "SZULETETT")
      return r.Szuletett;
    if (Field == "ELHUNYT")
      return r.Elhunyt;
    if (Field == "ELETRAJZ")
      return r.Eletrajz;
    throw std::invalid_argument("no text field " + Field.toStdString());
  }
  bool IsNull(const QString &Field) const override {
    if (ActiveRow() < 0)
      return true;
    const TFakeRow r = Row(FCurrent);
    return Field == "FOTO" ? r.Foto.isEmpty() : Text(Field).isEmpty();
  }
  QByteArray Bytes(const QString &Field) const override {
    if (ActiveRow() < 0)
      return {};
    return Field == "FOTO" ? Row(FCurrent).Foto : Text(Field).toUtf8();
  }

private:
  void CheckActive() const {
    if (!FActive)
      throw std::runtime_error("Dataset not open");
    if (!FailMoves.isEmpty())
      throw std::runtime_error(FailMoves.toStdString());
  }
  void Jump(int Index) {
    CheckActive();
    FCurrent = std::clamp(Index, 0, std::max(0, FCount - 1));
    Place();
    NotifyDataSetChanged();
  }
  // The window keeps the current row inside and is filled from below when
  // the result ends.
  void Place() {
    if (FCurrent < FTop || FCurrent >= FTop + FBufferCount)
      FTop = FCurrent - FBufferCount / 2;
    FTop = std::clamp(FTop, 0, std::max(0, FCount - FBufferCount));
    FTop = std::min(FTop, FCurrent);
  }

  QString FSql;
  bool FActive = false;
  int FCount = 0;
  int FCurrent = 0;
  int FTop = 0;
  int FBufferCount = 1;
};
