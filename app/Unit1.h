// Unit1: the main window "Form1" — start-up and extraction of the database
// file, the menu, the three pages, the status bar with its hints, the about
// page's links and the exit question on both roads; the lexicon page's grid,
// the search page (search, reset, hit counter), the photograph loader that
// follows every data change, and the double click that shows the detail
// window.
//
// Start-up runs once, as a queued call after the window is first shown, so
// ending the program from it works. Every handler catches what it raises and
// shows the application's general error box. Window thread only.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QUrl>

#include <memory>

#include "app/AppEnvironment.h"
#include "app/DataWindow.h"
#include "app/DatabaseFile.h"
#include "components/VlmDatabase.h"

class QAction;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class TDBGrid;
class TForm2;

// A label that reports clicks (the about page's links).
class TLinkLabel : public QLabel {
  Q_OBJECT
public:
  using QLabel::QLabel;
signals:
  void clicked();

protected:
  void mouseReleaseEvent(QMouseEvent *Event) override;
};

// The personal values of the about page.
struct TMakerInfo {
  static const char *const Name;
  static const char *const Address;
  static const char *const Phone;
  static const char *const EMail;
  static const char *const Web1;
  static const char *const Web2;
  static const char *const Web3;
  static const char *const StoreUrl;
  static const char *const SourceHost;
  static const char *const SourceUrl;
};

class TForm1 : public QMainWindow {
  Q_OBJECT
public:
  // Env is borrowed when given (tests); otherwise the platform's own is used.
  // Query is the query all pages show (tests give their own); by default the
  // query component on VlmDatabase1.
  explicit TForm1(TAppEnvironment *Env = nullptr, std::unique_ptr<TDataWindow> Query = nullptr,
                  QWidget *Parent = nullptr);
  ~TForm1() override;

  // The database file's path, v_prdir + "/Tobrask.vlmd" (empty before start-up).
  QString DatabasePath() const;
  const QString &v_prdir() const { return Fv_prdir; }
  QLabel *StatusPanel(int Index) const { return Index == 0 ? FPanel0 : FPanel1; }
  // The connection to the extracted database file.
  TVlmDatabase &VlmDatabase1() { return FVlmDatabase1; }
  // The query VlmQuery1 as the data-aware controls see it (DataSource1).
  TDataWindow *DataSource1() const { return FDataSource1.get(); }
  TDBGrid *DBGrid1() const { return FDBGrid1; }
  // The detail window, bound to DataSource1; borrowed.
  void SetDetailWindow(TForm2 *Form2);

  // The search statement for the text of the search box.
  static QString SearchSql(const QString &Text);

public slots:
  void FormShow();
  void Lexikon1Click();
  void Keress1Click();
  void Bemutatkozs1Click();
  void Kilps1Click();
  void Label5Click();
  void Label6Click();
  void Label7Click();
  void Label8Click();
  void Label9Click();
  void Label16Click();
  void BitBtn1Click();
  void BitBtn2Click();
  void DBGrid1DblClick();
  void DataSource1DataChange();

protected:
  void showEvent(QShowEvent *Event) override;
  void closeEvent(QCloseEvent *Event) override; // FormClose
  bool event(QEvent *Event) override;

private:
  void BuildMenu();
  QWidget *BuildLexikonPage();
  QWidget *BuildSearchPage();
  QWidget *BuildAboutPage();
  void BuildStatusBar();
  TLinkLabel *AddAboutLabel(QWidget *Page, const char *Name, int Top, int PixelSize, const QString &Text);
  bool AskExit();
  void CloseDatabase();
  void StartupFailed(const QString &Message);
  void OpenLink(const QUrl &Url);
  template <class F> void Guarded(F &&Body);
  void LoadPhoto();
  void ReopenQuery(const QString &Sql);

  std::unique_ptr<TAppEnvironment> FOwnEnv;
  TAppEnvironment *FEnv;
  TExtractedDatabaseFile FDatabaseFile;
  TVlmDatabase FVlmDatabase1{"VlmDatabase1"};
  QString Fv_prdir;
  bool FShown = false;

  QTabWidget *FPageControl = nullptr;
  QLabel *FPanel0 = nullptr;
  QLabel *FPanel1 = nullptr;
  QLineEdit *FEdit1 = nullptr;
  QLabel *FLabel12 = nullptr;
  TDBGrid *FDBGrid1 = nullptr;
  QPointer<TForm2> FForm2;
  std::unique_ptr<TDataWindow> FDataSource1;
};
