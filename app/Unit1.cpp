/*
 * Builds and runs the main window. The constructor connects the query (the one given, or a
 * TVlmQueryWindow) to the photograph loader, sets the database component's fixed values, and lays
 * out the menu, the three pages and the status bar at fixed pixel positions. After the first show,
 * FormShow extracts the database image into the current directory through FDatabaseFile, opens
 * FVlmDatabase1 on it and activates the query. Closing by either route first asks, then closes the
 * query, the database and the file lock, and deletes the file. Search and reset swap the query's
 * SQL and reopen it, and handlers run their bodies inside Guarded.
 */
#include "app/Unit1.h"

#include "app/DBGrid.h"
#include "app/Unit2.h"
#include "app/VlmQueryWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFrame>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabWidget>
#include <QTableView>

#include <exception>

// The maker of this edition; neutral values, reserved example domains.
const char *const TMakerInfo::Name = "Orvellan fejlesztői";
const char *const TMakerInfo::Address = "1000 Budapest, Példa utca 1.";
const char *const TMakerInfo::Phone = "+36 1 000 0000";
const char *const TMakerInfo::EMail = "orvellan@example.org";
const char *const TMakerInfo::Web1 = "https://www.example.org";
const char *const TMakerInfo::Web2 = "https://orvellan.example.net";
const char *const TMakerInfo::Web3 = "https://lexikon.example.com";
const char *const TMakerInfo::StoreUrl = "https://www.example.org/android";
const char *const TMakerInfo::SourceHost = "mek.oszk.hu";
const char *const TMakerInfo::SourceUrl = "https://mek.oszk.hu";

namespace {

// The extracted file's name inside v_prdir; DatabasePath joins the two.
const char *const kDatabaseFileName = "Tobrask.vlmd";
const char *const kExitQuestion = "Program használatásan befejezése ?";
const char *const kLinkHint = "Cím behívása Internet programba !";

const QColor kHotLight(0x00, 0x66, 0xCC);
const QColor kMenuHighlight(0x33, 0x99, 0xFF);
const QColor kTeal(0x00, 0x80, 0x80);
const QColor kGrey(0x80, 0x80, 0x80);

// Sizes are in pixels, to match the fixed pixel geometry given to every control.
QFont Tahoma(int PixelSize, bool Bold = false, bool Italic = false, bool Underline = false) {
  QFont f("Tahoma");
  f.setPixelSize(PixelSize);
  f.setBold(Bold);
  f.setItalic(Italic);
  f.setUnderline(Underline);
  return f;
}

// A hint "short|long": the short part is the tooltip, the long part goes to
// the status bar; without "|" both are the whole hint.
void SetHint(QWidget *W, const QString &Hint, bool ShowTooltip) {
  // Example: for "A|B" the bar is at 1, so the status tip is "B" and the tooltip is "A".
  const auto bar = Hint.indexOf('|');
  W->setStatusTip(bar < 0 ? Hint : Hint.mid(bar + 1));
  if (ShowTooltip)
    W->setToolTip(bar < 0 ? Hint : Hint.left(bar));
}

void SetColor(QWidget *W, const QColor &C) {
  // WindowText colours labels and Text colours grid cells and edit text; setting both lets either
  // kind of widget take C.
  QPalette p = W->palette();
  p.setColor(QPalette::WindowText, C);
  p.setColor(QPalette::Text, C);
  W->setPalette(p);
}

QFrame *Separator(QWidget *Parent, const char *Name, int Top) {
  auto *f = new QFrame(Parent);
  f->setObjectName(Name);
  f->setFrameShape(QFrame::HLine);
  f->setFrameShadow(QFrame::Sunken);
  // Spans x 48 to 617, the same width as the search page's edit box and buttons.
  f->setGeometry(48, Top, 569, 3);
  return f;
}

// The busy cursor while a query opens; the default shape again on every
// road out.
class TBusyCursor {
public:
  TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
  TBusyCursor(const TBusyCursor &) = delete;
  TBusyCursor &operator=(const TBusyCursor &) = delete;
};

// Text as an SQL string literal: in single quotes, each quote doubled.
QString QuotedStr(const QString &Text) {
  // Example: O'Neil becomes 'O''Neil'.
  QString quoted = Text;
  quoted.replace(QLatin1Char('\''), QLatin1String("''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The full list; both the constructor's initial statement and the reset button use it.
const char *const kFullListSql = "Select * FROM Tobrask ORDER By NEV";

} // namespace

void TLinkLabel::mouseReleaseEvent(QMouseEvent *Event) {
  QLabel::mouseReleaseEvent(Event);
  // Only a release inside the label counts, so pressing and then dragging off the label cancels
  // the click.
  if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()))
    emit clicked();
}

// Reports any exception from Body in FEnv's error box, with this window as parent, so nothing
// propagates back into Qt's event dispatch.
template <class F> void TForm1::Guarded(F &&Body) {
  try {
    Body();
  } catch (const std::exception &e) {
    FEnv->ShowError(this, QString::fromUtf8(e.what()));
  } catch (...) {
    FEnv->ShowError(this, QStringLiteral("Unknown error"));
  }
}

TForm1::TForm1(TAppEnvironment *Env, std::unique_ptr<TDataWindow> Query, QWidget *Parent)
    : QMainWindow(Parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint) {
  // Without Env the window creates and owns its own environment; FEnv points at whichever one is
  // in use.
  if (!Env)
    FOwnEnv = std::make_unique<TAppEnvironment>();
  FEnv = Env ? Env : FOwnEnv.get();
  // The default query is given the database name VlmDatabase1, the same name FVlmDatabase1
  // receives below.
  FDataSource1 = Query ? std::move(Query) : std::make_unique<TVlmQueryWindow>("VlmDatabase1");
  FDataSource1->setObjectName("DataSource1");
  FDataSource1->SetSql(kFullListSql); // the design-time statement
  // Every data change reloads the portrait through LoadPhoto.
  connect(FDataSource1.get(), &TDataWindow::DataChange, this, &TForm1::DataSource1DataChange);
  // A closed query shows no portrait either (a search that failed to open).
  connect(FDataSource1.get(), &TDataWindow::ActiveChanged, this, &TForm1::DataSource1DataChange);

  // The database component's design-time values; Location is set at start-up.
  FVlmDatabase1.SetDatabaseName("VlmDatabase1");
  FVlmDatabase1.SetDatabaseType(dbtSingleFile);
  FVlmDatabase1.SetIndexPageSize(4096);
  FVlmDatabase1.SetBlobBlockSize(512);

  setObjectName("Form1");
  setWindowTitle(" Orvellan:");
  setFont(Tahoma(11));

  BuildMenu();
  auto *client = new QWidget(this);
  client->setObjectName("ClientArea");
  FPageControl = new QTabWidget(client);
  FPageControl->setObjectName("PageControl1");
  FPageControl->setGeometry(8, 16, 681, 514);
  FPageControl->addTab(BuildLexikonPage(), "Lexikon");
  FPageControl->addTab(BuildSearchPage(), "Keresés");
  FPageControl->addTab(BuildAboutPage(), "Bemutatkozás");
  // The window starts on the search page; FormShow switches to the lexicon page once the query has
  // opened.
  FPageControl->setCurrentIndex(1); // the window definition's page
  setCentralWidget(client);
  BuildStatusBar();

  // The client area is 702 x 558 including the status bar; not resizable.
  client->setFixedSize(702, 558 - 19);
  // The menu bar's height is added on top, so the client area keeps its full 558 pixels.
  setFixedSize(702, menuBar()->sizeHint().height() + 558);
  // Centres the window on the primary screen's available area; with no screen, Qt's placement
  // stays.
  if (QScreen *screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

TForm1::~TForm1() {
  // The controls let go of the query before it closes and goes.
  FDBGrid1->SetDataWindow(nullptr);
  // FForm2 is a QPointer, so a detail window that has already been deleted reads as null here.
  if (FForm2)
    FForm2->SetDataWindow(nullptr);
  // FVlmDatabase1 and FDatabaseFile are declared earlier, so they are destroyed after the query is
  // gone.
  FDataSource1.reset();
}

void TForm1::BuildMenu() {
  QMenuBar *bar = menuBar();
  bar->setObjectName("MainMenu1");
  QMenu *menu = bar->addMenu("Lehetőségek");
  menu->setObjectName("Lehetsgek1");
  menu->menuAction()->setObjectName("Lehetsgek1Action");
  menu->menuAction()->setStatusTip("Kérem válasszon !");
  // A row with a null name stands for the separator between the page items and the exit item.
  struct Item {
    const char *name, *text, *hint;
    void (TForm1::*slot)();
  } items[] = {
      {"Lexikon1", "Lexikon", "Adatok megtekintése !", &TForm1::Lexikon1Click},
      {"Keress1", "Keresés", "Adatok keresése !", &TForm1::Keress1Click},
      {"Bemutatkozs1", "Bemutatkozás", "Névjegy !", &TForm1::Bemutatkozs1Click},
      {nullptr, nullptr, nullptr, nullptr},
      {"Kilps1", "Kilépés", "Program hasznáéatának befejezése !", &TForm1::Kilps1Click},
  };
  for (const Item &it : items) {
    if (!it.name) {
      menu->addSeparator()->setObjectName("N1");
      continue;
    }
    QAction *a = menu->addAction(QString::fromUtf8(it.text));
    a->setObjectName(it.name);
    a->setStatusTip(QString::fromUtf8(it.hint));
    connect(a, &QAction::triggered, this, it.slot);
  }
}

QWidget *TForm1::BuildLexikonPage() {
  auto *page = new QWidget;
  page->setObjectName("TabSheet1");
  // Each column is field, caption and width in pixels; 200+195+195 makes 590 of the grid's 645
  // pixels.
  FDBGrid1 =
      new TDBGrid({{"NEV", "Név", 200}, {"SZULETETT", "Született", 195}, {"ELHUNYT", "Elhunyt", 195}}, page);
  FDBGrid1->setObjectName("DBGrid1");
  FDBGrid1->setGeometry(3, 19, 645, 454);
  SetColor(FDBGrid1, Qt::blue);
  SetHint(FDBGrid1, "Dupla klikk: megtekintés.|Dupla klikk: aktuális tétel megtekintése.", true);
  // Errors the grid reports appear in the application's error box.
  FDBGrid1->SetErrorHandler([this](const QString &Message) { FEnv->ShowError(this, Message); });
  // The grid reads rows from the same query that the detail window and the hit counter use.
  FDBGrid1->SetDataWindow(FDataSource1.get());
  connect(FDBGrid1, &TDBGrid::DblClick, this, &TForm1::DBGrid1DblClick);
  return page;
}

QWidget *TForm1::BuildSearchPage() {
  auto *page = new QWidget;
  page->setObjectName("TabSheet2");
  auto *label10 = new QLabel("Keresendő kifejezés:", page);
  label10->setObjectName("Label10");
  label10->setFont(Tahoma(11, true));
  label10->move(48, 80);
  label10->adjustSize();

  // The box starts with the text "Edit1"; FormShow clears it once the query opens.
  FEdit1 = new QLineEdit("Edit1", page);
  FEdit1->setObjectName("Edit1");
  FEdit1->setFont(Tahoma(11, true));
  FEdit1->setGeometry(48, 99, 569, 21);

  auto *btn1 = new QPushButton("Keresés indítása", page);
  btn1->setObjectName("BitBtn1");
  btn1->setGeometry(48, 144, 569, 25);
  SetHint(btn1, "Keresés indítása !", false);
  connect(btn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);

  Separator(page, "Panel1", 192);

  auto *label11 = new QLabel("Keresés eredménye /találat/:", page);
  label11->setObjectName("Label11");
  label11->setFont(Tahoma(11, true));
  label11->move(48, 256);
  label11->adjustSize();

  // The hit counter; search and reset write the query's RecordCount into it.
  FLabel12 = new QLabel("0", page);
  FLabel12->setObjectName("Label12");
  FLabel12->setFont(Tahoma(11, true));
  FLabel12->move(240, 256);
  FLabel12->setMinimumWidth(60);

  Separator(page, "Panel2", 336);

  auto *btn2 = new QPushButton("Korábbi keresés törlése /alaphelyzet/", page);
  btn2->setObjectName("BitBtn2");
  btn2->setGeometry(48, 400, 569, 25);
  SetHint(btn2, "Keresés indítása !", false);
  connect(btn2, &QPushButton::clicked, this, &TForm1::BitBtn2Click);
  return page;
}

TLinkLabel *TForm1::AddAboutLabel(QWidget *Page, const char *Name, int Top, int PixelSize,
                                  const QString &Text) {
  auto *l = new TLinkLabel(Text, Page);
  l->setObjectName(Name);
  // Each about label spans the page's width, centred; callers change its font, geometry or
  // alignment afterwards.
  l->setGeometry(12, Top, 646, 39);
  l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  l->setFont(Tahoma(PixelSize));
  return l;
}

QWidget *TForm1::BuildAboutPage() {
  auto *page = new QWidget;
  page->setObjectName("TabSheet3");
  auto *l1 = AddAboutLabel(page, "Label1", 32, 32, "Orvellan");
  l1->setFont(Tahoma(32, true));
  SetColor(l1, kHotLight);
  auto *l2 = AddAboutLabel(page, "Label2", 96, 24, QString("Készítette: %1.").arg(TMakerInfo::Name));
  l2->setFont(Tahoma(24, true, true));
  SetColor(l2, kMenuHighlight);
  SetColor(AddAboutLabel(page, "Label3", 160, 21, TMakerInfo::Address), kTeal);
  SetColor(AddAboutLabel(page, "Label4", 192, 21, QString("Tel.: %1.").arg(TMakerInfo::Phone)), kTeal);

  // Turns a label into a link: underlined at its own pixel size, with a hand cursor and a hint,
  // and with clicked connected to Slot.
  auto link = [&](TLinkLabel *l, const QString &Hint, void (TForm1::*Slot)()) {
    l->setFont(Tahoma(l->font().pixelSize(), false, false, true));
    l->setCursor(Qt::PointingHandCursor);
    SetHint(l, Hint, true);
    connect(l, &TLinkLabel::clicked, this, Slot);
  };
  auto *l5 = AddAboutLabel(page, "Label5", 218, 21, QString("E-mail: %1").arg(TMakerInfo::EMail));
  SetColor(l5, kTeal);
  link(l5, "E-mail küldése a készítőnek !", &TForm1::Label5Click);
  const struct {
    const char *name;
    int top;
    const char *text;
    void (TForm1::*slot)();
  } webs[] = {
      {"Label6", 274, TMakerInfo::Web1, &TForm1::Label6Click},
      {"Label7", 308, TMakerInfo::Web2, &TForm1::Label7Click},
      {"Label8", 342, TMakerInfo::Web3, &TForm1::Label8Click},
      {"Label9", 376, "Android alkalmazások - Google Play ", &TForm1::Label9Click},
  };
  // The label tops 274, 308, 342 and 376 lie 34 pixels apart.
  for (const auto &w : webs) {
    auto *l = AddAboutLabel(page, w.name, w.top, 21, QString::fromUtf8(w.text));
    SetColor(l, kTeal);
    link(l, kLinkHint, w.slot);
  }
  auto *l15 = AddAboutLabel(page, "Label15", 448, 17, "* Adatok forrása nagyrészben:");
  // The two source labels read as one line; with a wider substitute for
  // Tahoma the first one grows to the left instead of being clipped.
  l15->setGeometry(12, 448, 372, 25);
  l15->setAlignment(Qt::AlignRight | Qt::AlignTop);
  SetColor(l15, kGrey);
  auto *l16 = AddAboutLabel(page, "Label16", 448, 17, TMakerInfo::SourceHost);
  l16->setGeometry(387, 448, 106, 25);
  l16->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Shrinks the label to its text, so only the text itself reacts to clicks.
  l16->adjustSize();
  SetColor(l16, kGrey);
  link(l16, kLinkHint, &TForm1::Label16Click);
  return page;
}

void TForm1::BuildStatusBar() {
  QStatusBar *bar = statusBar();
  bar->setObjectName("StatusBar1");
  bar->setSizeGripEnabled(false);
  // 19 pixels, the part of the 558-pixel client height that the constructor leaves for the bar.
  bar->setFixedHeight(19);
  FPanel0 = new QLabel(bar);
  FPanel0->setObjectName("StatusPanel0");
  FPanel0->setFixedWidth(500);
  FPanel1 = new QLabel(bar);
  FPanel1->setObjectName("StatusPanel1");
  FPanel1->setFixedWidth(200);
  FPanel1->setAlignment(Qt::AlignCenter);
  bar->addWidget(FPanel0);
  bar->addWidget(FPanel1);
}

QString TForm1::DatabasePath() const {
  // Example: with v_prdir "/data" the path is "/data/Tobrask.vlmd"; it stays empty until FormShow
  // has read the current directory.
  return Fv_prdir.isEmpty() ? QString() : Fv_prdir + "/" + kDatabaseFileName;
}

void TForm1::showEvent(QShowEvent *Event) {
  QMainWindow::showEvent(Event);
  // Only the first show starts the program up; later shows do nothing more.
  if (!FShown) {
    FShown = true;
    // Queued, so FormShow runs only after showEvent has returned and the event loop has taken
    // over.
    QMetaObject::invokeMethod(this, &TForm1::FormShow, Qt::QueuedConnection);
  }
}

bool TForm1::event(QEvent *Event) {
  // Status tips from every child, and those Form2 forwards, land in the first status panel instead
  // of QMainWindow's own status message.
  if (Event->type() == QEvent::StatusTip) {
    FPanel0->setText(static_cast<QStatusTipEvent *>(Event)->tip());
    return true;
  }
  return QMainWindow::event(Event);
}

void TForm1::StartupFailed(const QString &Message) {
  // The message comes first, then the request to end with 1, where the exit item uses 0.
  FEnv->ShowMessage(this, Message);
  FEnv->RequestEnd(1);
}

void TForm1::FormShow() {
  Guarded([&] {
    // The database is extracted into the current directory, which DatabasePath reads back through
    // Fv_prdir.
    Fv_prdir = FEnv->CurrentDirectory();
    std::vector<uint8_t> image;
    if (!FEnv->ReadResource("Resource_1", image))
      return StartupFailed("Hiba történt - 1 !");
    std::string error;
    // Write also takes the file's lock, so a second running copy stops here without touching the
    // first copy's file.
    if (!FDatabaseFile.Write(DatabasePath().toStdString(), image, error))
      return StartupFailed("Hiba történt - 2 !");
    // The path is checked again through the environment before the engine opens the file.
    if (!FEnv->FileExists(DatabasePath()))
      return StartupFailed("Nem található az adatállomány !");
    FVlmDatabase1.SetLocation(DatabasePath().toStdString());
    try {
      // The engine opens the file without a login dialog.
      FVlmDatabase1.LoginPrompt = false;
      FVlmDatabase1.Open();
    } catch (const std::exception &) {
      return StartupFailed("Adatállomány nem nyitható meg !");
    }
    try {
      TBusyCursor busy;
      FDataSource1->SetActive(true);
    } catch (const std::exception &e) {
      // The window stays as defined: empty grid, "Edit1", counter 0, page 1.
      FEnv->ShowError(this, QString::fromUtf8(e.what()));
      return;
    }
    // Only a query that opened replaces the initial state with an empty search box, a zero counter
    // and the lexicon page.
    FEdit1->clear();
    FLabel12->setText("0");
    FPageControl->setCurrentIndex(0);
  });
}

bool TForm1::AskExit() {
  // The question stays in the first status panel while the dialog is open; each caller decides
  // whether to clear it.
  FPanel0->setText(kExitQuestion);
  return FEnv->AskYesNo(this, "Figyelem:", "Biztosan be kívánja fejezni a program használatát ?");
}

void TForm1::CloseDatabase() {
  // The order is query, then database, then file lock, so nothing of ours holds the file when it
  // is deleted.
  FDataSource1->SetActive(false);
  FVlmDatabase1.Close();
  FDatabaseFile.Release();
  QString path = DatabasePath();
  // Skipped when start-up never set a path or the file is already gone.
  if (!path.isEmpty() && FEnv->FileExists(path))
    QFile::remove(path);
}

void TForm1::closeEvent(QCloseEvent *Event) {
  // The event is ignored first, so a refusal or an exception keeps the window open; it is accepted
  // only after the database has closed.
  Event->ignore();
  Guarded([&] {
    if (!AskExit())
      return; // the question stays in the status bar
    FPanel0->clear();
    CloseDatabase();
    Event->accept();
  });
}

void TForm1::Kilps1Click() {
  Guarded([&] {
    // The answer is taken before the panel is cleared, so the menu route clears the question
    // either way, unlike the close box.
    bool yes = AskExit();
    FPanel0->clear();
    if (yes) {
      CloseDatabase();
      // The database is closed and the file removed before the end is requested.
      FEnv->RequestEnd(0);
    }
  });
}

void TForm1::Lexikon1Click() { FPageControl->setCurrentIndex(0); }
void TForm1::Keress1Click() { FPageControl->setCurrentIndex(1); }
void TForm1::Bemutatkozs1Click() { FPageControl->setCurrentIndex(2); }

void TForm1::OpenLink(const QUrl &Url) {
  Guarded([&] { FEnv->OpenDocument(Url); });
}

// Hands a mailto: link with the address to OpenDocument.
void TForm1::Label5Click() { OpenLink(QUrl(QString("mailto:") + TMakerInfo::EMail)); }
void TForm1::Label6Click() { OpenLink(QUrl(TMakerInfo::Web1)); }
void TForm1::Label7Click() { OpenLink(QUrl(TMakerInfo::Web2)); }
void TForm1::Label8Click() { OpenLink(QUrl(TMakerInfo::Web3)); }
void TForm1::Label9Click() { OpenLink(QUrl(TMakerInfo::StoreUrl)); }
void TForm1::Label16Click() { OpenLink(QUrl(TMakerInfo::SourceUrl)); }

void TForm1::SetDetailWindow(TForm2 *Form2) {
  FForm2 = Form2;
  if (!FForm2)
    return;
  FForm2->SetDataWindow(FDataSource1.get());
  // The navigator's errors appear with the detail window as parent, so the box shows over that
  // window.
  FForm2->SetErrorHandler([this](const QString &Message) { FEnv->ShowError(FForm2, Message); });
  // Loads the current portrait at once, since no data change may arrive before the window is first
  // shown.
  Guarded([&] { LoadPhoto(); });
}

QString TForm1::SearchSql(const QString &Text) {
  // The text as typed, not trimmed. No blank before ORDER: the literal ends
  // at its quote.
  const QString q = QuotedStr("%" + Text + "%");
  // Example: for Kis, q is '%Kis%', and the statement ends with "ELHUNYT like '%Kis%'ORDER By
  // NEV".
  return "Select * FROM Tobrask WHERE NEV like " + q + " or ELETRAJZ like " + q + " or SZULETETT like " + q +
         " or ELHUNYT like " + q + "ORDER By NEV";
}

void TForm1::ReopenQuery(const QString &Sql) {
  // The busy cursor stays until the reopen returns or throws.
  TBusyCursor busy;
  // The query is closed before its SQL changes; the new statement runs on SetActive(true).
  FDataSource1->SetActive(false);
  FDataSource1->SetSql(Sql);
  FDataSource1->SetActive(true);
}

void TForm1::BitBtn1Click() {
  // A failure to open leaves the query closed, the counter and the page as
  // they were.
  Guarded([&] {
    ReopenQuery(SearchSql(FEdit1->text()));
    FLabel12->setText(QString::number(FDataSource1->RecordCount()));
    FPageControl->setCurrentIndex(0);
  });
}

void TForm1::BitBtn2Click() {
  Guarded([&] {
    // Reset runs the full list again and empties the search box; the counter then shows every row.
    ReopenQuery(kFullListSql);
    FEdit1->clear();
    FLabel12->setText(QString::number(FDataSource1->RecordCount()));
    FPageControl->setCurrentIndex(0);
  });
}

void TForm1::LoadPhoto() {
  if (!FForm2)
    return;
  TPictureBox *image = FForm2->Image1();
  // The picture is cleared first, so a closed query, a null FOTO or a DecodePicture that throws
  // all leave it blank.
  image->ClearPicture();
  if (!FDataSource1->Active() || FDataSource1->IsNull("FOTO"))
    return;
  image->SetPicture(DecodePicture(FDataSource1->Bytes("FOTO")));
}

void TForm1::DataSource1DataChange() {
  // The picture follows at once; an error box waits until the dataset has
  // finished the move that raised this event, so that nothing the user does
  // in the box's own event loop reaches the dataset in the middle of it.
  QString error;
  try {
    LoadPhoto();
    return;
  } catch (const std::exception &e) {
    error = QString::fromUtf8(e.what());
  } catch (...) {
    error = QStringLiteral("Unknown error");
  }
  // error is captured by value because the box opens after this handler has already returned.
  QMetaObject::invokeMethod(
      this, [this, error] { FEnv->ShowError(this, error); }, Qt::QueuedConnection);
}

void TForm1::DBGrid1DblClick() {
  // A portrait that cannot be shown is reported; the window still opens,
  // with an empty picture.
  Guarded([&] { LoadPhoto(); });
  // The portrait is loaded first, so the modal window opens with the current row's picture.
  if (FForm2)
    Guarded([&] { FEnv->ShowModal(FForm2); });
}
