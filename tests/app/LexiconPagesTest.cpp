// The lexicon and search pages and the detail window over a query made of
// test rows: the statements the buttons run, the hit counter, the page and
// cursor, failures to open, the photograph loader and the modal detail
// window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusTipEvent>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <unistd.h>

#include "app/DBGrid.h"
#include "app/FakeDataWindow.h"
#include "app/QtPrinters.h"
#include "app/Unit1.h"
#include "app/Unit2.h"

namespace fs = std::filesystem;

namespace {

// Encodes a one-colour W by H image in memory; the first person's 300 by 200 JPEG portrait is made
// this way.
QByteArray Picture(int W, int H, const char *Format) {
  QImage image(W, H, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer b(&bytes);
  b.open(QIODevice::WriteOnly);
  image.save(&b, Format);
  return bytes;
}

class TPagesEnv : public TAppEnvironment {
public:
  void ShowMessage(QWidget *, const QString &Text) override { Messages << Text; }
  // Notes whether an override cursor was still set when the error was shown; the failure tests
  // expect it not to be.
  void ShowError(QWidget *, const QString &Text) override {
    Errors << Text;
    CursorAtError = QApplication::overrideCursor() != nullptr;
  }
  // Runs OnModal on the dialog instead of a modal loop and returns at once, so a test can read the
  // detail window as it would be shown.
  int ShowModal(QDialog *Dialog) override {
    ++Modals;
    if (OnModal)
      OnModal(Dialog);
    return 0;
  }
  void RequestEnd(int) override {}

  QStringList Messages, Errors;
  bool CursorAtError = false;
  int Modals = 0;
  std::function<void(QDialog *)> OnModal;
};

// Three persons; the second has no portrait, the third one that cannot be
// decoded. A search finds the persons whose name holds the search text.
const TFakeRow kPersons[] = {
    {"Irinyi János", "Albis, 1817. május 17.", "Vértes, 1895. december 17.", "A gyufa\r\nfeltalálója.",
     Picture(300, 200, "JPEG")},
    {"Kitaibel Pál", "Nagymarton, 1757. február 3.", "Pest, 1817. december 13.", "Botanikus és kémikus.", {}},
    {"Than Károly", "Óbecse, 1834. december 20.", "Budapest, 1908. július 5.", "Vegyész.", "not a picture"},
};

struct PagesFixture : ::testing::Test {
  void SetUp() override {
    old = fs::current_path();
    // Named by process id only, so the tests of this fixture reuse one directory, which is emptied
    // at each set-up.
    dir = fs::temp_directory_path() / ("orvellan-pages-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
    auto query = std::make_unique<TFakeDataWindow>();
    // The raw pointer is taken before the query is moved into the form, which owns it from then
    // on.
    fake = query.get();
    // The fake's count decides which persons a statement finds: without WHERE, all three;
    // otherwise those whose first name word appears between % signs. A search for the second
    // person's first word builds a statement holding it that way, so only index 1 is kept.
    fake->Rows = [this](const QString &Sql) {
      hits.clear();
      for (int i = 0; i < 3; ++i)
        if (!Sql.contains("WHERE") || Sql.contains("'%" + kPersons[i].Nev.section(' ', 0, 0) + "%'"))
          hits.push_back(i);
      return static_cast<int>(hits.size());
    };
    // Maps a result row to its person through hits, which Rows refilled at the last open.
    fake->Row = [this](int i) { return kPersons[hits.at(static_cast<size_t>(i))]; };
    form1 = std::make_unique<TForm1>(&env, std::move(query));
    // The detail window is built over the main window and then handed to it.
    form2 = std::make_unique<TForm2>(form1.get());
    form1->SetDetailWindow(form2.get());
  }
  void TearDown() override {
    // The detail window goes first, before the main window it was built with.
    form2.reset();
    form1.reset();
    fs::current_path(old);
    fs::remove_all(dir);
  }
  void Search(const QString &Text) {
    form1->findChild<QLineEdit *>("Edit1")->setText(Text);
    // Clicks the button, so the search runs the way a user would start it.
    QTest::mouseClick(form1->findChild<QPushButton *>("BitBtn1"), Qt::LeftButton);
  }
  void Reset() { QTest::mouseClick(form1->findChild<QPushButton *>("BitBtn2"), Qt::LeftButton); }
  QString Counter() { return form1->findChild<QLabel *>("Label12")->text(); }
  int Page() { return form1->findChild<QTabWidget *>("PageControl1")->currentIndex(); }
  QString Edit1() { return form1->findChild<QLineEdit *>("Edit1")->text(); }

  fs::path old, dir;
  TPagesEnv env;
  TFakeDataWindow *fake = nullptr;
  std::vector<int> hits;
  std::unique_ptr<TForm1> form1;
  std::unique_ptr<TForm2> form2;
};

} // namespace

TEST(SearchSql, QuotesTheTextAndKeepsTheStatementsForm) {
  // The text fills four LIKE patterns, one for each searched column.
  EXPECT_EQ(TForm1::SearchSql("kémia"),
            "Select * FROM Tobrask WHERE NEV like '%kémia%' or ELETRAJZ like '%kémia%' or SZULETETT like "
            "'%kémia%' or ELHUNYT like '%kémia%'ORDER By NEV");
  const struct {
    const char *text, *literal;
  } cases[] = {
      {"O'Brien", "'%O''Brien%'"}, {"''", "'%''''%'"}, {"", "'%%'"},
      {" szén ", "'% szén %'"},    {"50%", "'%50%%'"}, {"a:b", "'%a:b%'"},
  };
  // Quotes are doubled: O'Brien becomes O''Brien and two quotes become four, while percent signs,
  // spaces and colons pass unchanged, so each pattern is '%' + text + '%'; every literal must
  // occur four times and end the statement.
  for (const auto &c : cases) {
    const QString sql = TForm1::SearchSql(QString::fromUtf8(c.text));
    EXPECT_EQ(sql.count(QString::fromUtf8(c.literal)), 4) << c.text << " -> " << sql.toStdString();
    EXPECT_TRUE(sql.endsWith(QString::fromUtf8(c.literal) + "ORDER By NEV")) << c.text;
  }
}

TEST_F(PagesFixture, StartupOpensTheFullListAndTheButtonsReopenIt) {
  form1->FormShow();
  ASSERT_TRUE(env.Errors.isEmpty()) << env.Errors.join("; ").toStdString();
  // Start-up opens exactly one statement, the unfiltered list sorted by NEV.
  EXPECT_EQ(fake->Opened, QStringList{"Select * FROM Tobrask ORDER By NEV"});
  EXPECT_EQ(Counter(), "0"); // not the number of persons
  EXPECT_EQ(Page(), 0);
  EXPECT_EQ(form1->DBGrid1()->Model()->rowCount(), 3);

  form1->findChild<QTabWidget *>("PageControl1")->setCurrentIndex(1);
  Search("Kitaibel");
  EXPECT_EQ(fake->Opened.last(), TForm1::SearchSql("Kitaibel"));
  // One hit, and the search switches to the list page.
  EXPECT_EQ(Counter(), "1");
  EXPECT_EQ(Page(), 0);
  EXPECT_EQ(Edit1(), "Kitaibel"); // kept until a reset
  EXPECT_EQ(form1->DBGrid1()->Model()->index(0, 0).data().toString(), "Kitaibel Pál");
  // No busy cursor is left set after the search.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  Search("nobody");
  EXPECT_EQ(Counter(), "0");
  EXPECT_EQ(Page(), 0);
  EXPECT_EQ(form1->DBGrid1()->Model()->rowCount(), 0);
  // With no rows, the portrait is cleared.
  EXPECT_TRUE(form2->Image1()->IsEmpty());

  form1->findChild<QTabWidget *>("PageControl1")->setCurrentIndex(1);
  Reset();
  EXPECT_EQ(fake->Opened.last(), "Select * FROM Tobrask ORDER By NEV");
  // Reset reopens the full list, counts its 3 rows and empties Edit1.
  EXPECT_EQ(Counter(), "3");
  EXPECT_EQ(Edit1(), "");
  EXPECT_EQ(Page(), 0);
  EXPECT_TRUE(env.Errors.isEmpty()) << env.Errors.join("; ").toStdString();
}

TEST_F(PagesFixture, AQueryThatCannotOpenShowsItsMessageAndLeavesThePageAsItWas) {
  // SetActive throws this message before anything changes, so the start-up open fails.
  fake->FailOpen = "Opening Velmora query: Table not found";
  form1->FormShow(); // step 6 fails: the window definition's values stay
  EXPECT_EQ(env.Errors, QStringList{"Opening Velmora query: Table not found"});
  // Edit1 keeps its design text, the counter stays 0 and the page stays 1.
  EXPECT_EQ(Edit1(), "Edit1");
  EXPECT_EQ(Counter(), "0");
  EXPECT_EQ(Page(), 1);
  EXPECT_FALSE(env.CursorAtError); // the busy cursor is gone before the box

  fake->FailOpen.clear();
  Reset();
  ASSERT_EQ(Counter(), "3");
  ASSERT_FALSE(form2->Image1()->IsEmpty());
  form1->findChild<QTabWidget *>("PageControl1")->setCurrentIndex(1);
  fake->FailOpen = "Preparing SQL statement: syntax";
  Search("x");
  EXPECT_EQ(env.Errors.last(), "Preparing SQL statement: syntax");
  EXPECT_FALSE(env.CursorAtError);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // The counter keeps the 3 of the last good open, and the page stays at 1.
  EXPECT_EQ(Counter(), "3");
  EXPECT_EQ(Page(), 1);
  // The query is left closed after the failed open, so the grid has no rows and the portrait is
  // cleared.
  EXPECT_FALSE(fake->Active());
  EXPECT_EQ(form1->DBGrid1()->Model()->rowCount(), 0);
  EXPECT_TRUE(form2->Image1()->IsEmpty()); // no portrait of a row no longer shown
}

TEST_F(PagesFixture, ThePortraitFollowsTheCurrentRow) {
  form1->FormShow();
  ASSERT_TRUE(env.Errors.isEmpty());
  TPictureBox *image = form2->Image1();
  EXPECT_EQ(image->PictureSize(), QSize(300, 200)); // the first person's, also while hidden
  // The second person has empty Foto bytes, so the box is emptied without an error.
  fake->MoveBy(1);
  EXPECT_TRUE(image->IsEmpty()); // no portrait
  EXPECT_TRUE(env.Errors.isEmpty());
  fake->MoveBy(1); // a portrait that cannot be decoded
  EXPECT_TRUE(image->IsEmpty());
  EXPECT_TRUE(env.Errors.isEmpty()); // reported once the move is over
  // The decode error is reported from the event loop, after the move that caused it.
  QApplication::processEvents();
  EXPECT_EQ(env.Errors.size(), 1);
  EXPECT_TRUE(env.Errors.value(0).startsWith("The picture cannot be shown"));
  EXPECT_TRUE(image->IsEmpty());
  // Returning to the first person shows its portrait again.
  fake->First();
  EXPECT_EQ(image->PictureSize(), QSize(300, 200));
}

TEST_F(PagesFixture, DoubleClickShowsTheDetailWindowModally) {
  form1->FormShow();
  form1->show();
  QApplication::processEvents();
  struct Seen {
    QString name, born, died, memo;
    QSize picture;
    std::string buttons;
  };
  std::vector<Seen> seen;
  // Records the detail window as it would appear modally: the three texts, the memo, the picture
  // size and the navigator's enabled flags in button order.
  env.OnModal = [&](QDialog *d) {
    auto *f = static_cast<TForm2 *>(d);
    std::string buttons;
    for (int i = 0; i < TDBNavigator::kButtons; ++i)
      buttons += f->DBNavigator2()->Button(static_cast<TDBNavigator::TNavButton>(i))->isEnabled() ? '1' : '0';
    seen.push_back({f->DBText1()->text(), f->DBText3()->text(), f->DBText4()->text(),
                    f->DBMemo1()->toPlainText(), f->Image1()->PictureSize(), buttons});
  };
  QWidget *viewport = form1->DBGrid1()->Table()->viewport();
  QRect first = form1->DBGrid1()->Table()->visualRect(form1->DBGrid1()->Model()->index(0, 0));
  // A double click on the first row opens the window there, so First and Prior are off.
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, first.center());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "Irinyi János");
  EXPECT_EQ(seen[0].born, "Albis, 1817. május 17.");
  EXPECT_EQ(seen[0].died, "Vértes, 1895. december 17.");
  EXPECT_EQ(seen[0].memo, "A gyufa\nfeltalálója.");
  EXPECT_EQ(seen[0].picture, QSize(300, 200));
  EXPECT_EQ(seen[0].buttons, "00111");

  // The second row: no portrait, both directions open.
  QRect second = form1->DBGrid1()->Table()->visualRect(form1->DBGrid1()->Model()->index(1, 0));
  // A double click on the second row moves there first, so all five buttons are on.
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, second.center());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].name, "Kitaibel Pál");
  EXPECT_FALSE(seen[1].picture.isValid());
  EXPECT_EQ(seen[1].buttons, "11111");

  // After a search without hits: empty fields, no portrait, still opens.
  Search("nobody");
  // Any point of the empty viewport still opens the window, with empty fields and only Refresh on.
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(30, 30));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].name, "");
  EXPECT_EQ(seen[2].memo, "");
  EXPECT_FALSE(seen[2].picture.isValid());
  EXPECT_EQ(seen[2].buttons, "00001");
}

TEST_F(PagesFixture, DetailWindowLayoutAndHints) {
  EXPECT_EQ(form2->windowTitle(), " Találat:");
  EXPECT_EQ(form2->size(), QSize(654, 528));
  // Neither maximise nor minimise is offered.
  EXPECT_FALSE(form2->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(form2->windowFlags() & Qt::WindowMinimizeButtonHint);
  const struct {
    const char *name;
    QRect geometry; // inside the parent
  } controls[] = {
      {"Panel1", {0, 0, 654, 129}},        {"Panel2", {0, 130, 654, 327}}, {"DBMemo1", {16, 16, 313, 289}},
      {"Panel3", {344, 16, 289, 289}},     {"Image1", {8, 8, 273, 273}},   {"Panel4", {0, 457, 654, 72}},
      {"DBNavigator2", {16, 15, 615, 42}},
  };
  // Geometries are relative to each control's parent, so Image1 at 8,8 lies inside Panel3.
  for (const auto &c : controls) {
    QWidget *w = form2->findChild<QWidget *>(c.name);
    ASSERT_NE(w, nullptr) << c.name;
    EXPECT_EQ(w->geometry(), c.geometry) << c.name;
  }
  const struct {
    const char *name, *text;
    QPoint at;
  } labels[] = {{"Label1", "Név:", {16, 16}},
                {"Label3", "Született:", {16, 56}},
                {"Label4", "Elhalálozott:", {16, 83}}};
  for (const auto &l : labels) {
    auto *label = form2->findChild<QLabel *>(l.name);
    ASSERT_NE(label, nullptr) << l.name;
    EXPECT_EQ(label->text(), QString::fromUtf8(l.text));
    EXPECT_EQ(label->pos(), l.at);
    // The field labels use a 15 pixel bold italic font.
    EXPECT_EQ(label->font().pixelSize(), 15);
    EXPECT_TRUE(label->font().bold() && label->font().italic());
  }
  EXPECT_EQ(form2->DBText1()->pos(), QPoint(152, 16));
  EXPECT_TRUE(form2->DBText1()->font().italic());
  EXPECT_FALSE(form2->DBText3()->font().italic());
  EXPECT_TRUE(form2->DBText4()->font().bold());

  // A navigator hint reaches the main window's status bar.
  form1->show();
  QStatusTipEvent tip("Következő rekord !");
  // A status tip event sent to a navigator button of the detail window is expected in the main
  // window's first status panel.
  QApplication::sendEvent(form2->DBNavigator2()->Button(TDBNavigator::nvNext), &tip);
  EXPECT_EQ(form1->StatusPanel(0)->text(), "Következő rekord !");
}
