// Unit1: the main window "Form1" — start-up and extraction of the database
// file, the menu, the three pages, the status bar with its hints, the about
// page's links and the exit question on both roads.
//
// Start-up runs once, as a queued call after the window is first shown, so
// ending the program from it works. Every handler catches what it raises and
// shows the application's general error box. Window thread only.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QUrl>

#include <memory>

#include "app/AppEnvironment.h"
#include "app/DatabaseFile.h"
#include "components/VlmDatabase.h"

class QAction;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;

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
  explicit TForm1(TAppEnvironment *Env = nullptr, QWidget *Parent = nullptr);
  ~TForm1() override;

  // The database file's path, v_prdir + "/Tobrask.vlmd" (empty before start-up).
  QString DatabasePath() const;
  const QString &v_prdir() const { return Fv_prdir; }
  QLabel *StatusPanel(int Index) const { return Index == 0 ? FPanel0 : FPanel1; }
  // The connection to the extracted database file.
  TVlmDatabase &VlmDatabase1() { return FVlmDatabase1; }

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
};
