// Unit2: the detail window "Form2" — name, birth and death lines, the
// biography and the portrait of the main window's current person, with a
// navigator through the list. Every control is bound to the main window's
// data source, so the window always shows the row that is current in the
// grid; the portrait is put into Image1 by the main window's photograph
// loader. Created hidden at start and shown modally from the grid.
//
// Window thread only.
#pragma once

#include <QDialog>

#include "app/DBControls.h"

class QFrame;

class TForm2 : public QDialog {
  Q_OBJECT
public:
  explicit TForm2(QWidget *Parent = nullptr);

  // Binds every data-aware control to Window (the main window's data source).
  void SetDataWindow(TDataWindow *Window);
  void SetErrorHandler(const std::function<void(const QString &)> &Handler);

  TPictureBox *Image1() const { return FImage1; }
  TDBNavigator *DBNavigator2() const { return FNavigator; }
  TDBText *DBText1() const { return FText1; }
  TDBText *DBText3() const { return FText3; }
  TDBText *DBText4() const { return FText4; }
  TDBMemo *DBMemo1() const { return FMemo1; }

protected:
  // Hints of the window's controls go to the main window's status bar.
  bool event(QEvent *Event) override;

private:
  TDBText *FText1, *FText3, *FText4;
  TDBMemo *FMemo1;
  TPictureBox *FImage1;
  TDBNavigator *FNavigator;
};
