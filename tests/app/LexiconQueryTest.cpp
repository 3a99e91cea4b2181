// The lexicon's windows over the real engine and the embedded database: the
// list of every person in Hungarian order, the searches and their counts,
// the reset, the detail window's values and portrait, the navigator at both
// ends. Expected hits come from the lexicon's source files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QImageReader>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <unistd.h>

#include "LexiconNames.h"
#include "app/DBGrid.h"
#include "app/QtPrinters.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "tools/lexicon-pack/LexiconSource.h"

namespace fs = std::filesystem;

namespace {

// The lexicon's names in the order the list shows them (Hungarian letters;
// hyphens and apostrophes weigh nothing at the first level).
const std::vector<std::string> &NamesInOrder() {
  // Built on the first call and kept for the rest of the process, so every test compares against
  // the same list.
  static const std::vector<std::string> names = LexiconNamesInHungarianOrder();
  return names;
}

// VLM_SOURCE_DIR is supplied by the build; the lexicon's source files and their portraits folder
// sit below this directory.
std::string SourceDir() { return std::string(VLM_SOURCE_DIR) + "/data/lexicon"; }

const std::vector<TLexiconPerson> &Persons() {
  // The source files are parsed once; Persons() then hands out the same vector to every test and
  // helper.
  static const std::vector<TLexiconPerson> persons = LoadLexicon(SourceDir());
  return persons;
}

// Linear search by exact name. An unknown name throws, which fails the calling test instead of
// returning a dangling reference.
const TLexiconPerson &PersonNamed(const QString &Name) {
  for (const TLexiconPerson &p : Persons())
    if (QString::fromStdString(p.Nev) == Name)
      return p;
  // Reached only when no person's Nev equals Name.
  throw std::runtime_error("no person " + Name.toStdString());
}

// What LIKE '%Text%' finds under a case-insensitive, accent-sensitive
// collation, for a Text without wildcards: the persons with a text that
// holds Text, case ignored.
int ExpectedHits(const QString &Text) {
  // Counts persons, not matching fields.
  int hits = 0;
  // Both sides are lowercased, so "KÉMIA" and "kémia" look for the same text. Accents are kept, so
  // an unaccented letter does not match its accented form.
  const QString needle = Text.toLower();
  for (const TLexiconPerson &p : Persons()) {
    bool hit = false;
    // A person whose name and biography both hold the text still adds one hit. The || also stops
    // the remaining fields from being lowercased once one field matched.
    for (const std::string *s : {&p.Nev, &p.Eletrajz, &p.Szuletett, &p.Elhunyt})
      hit = hit || QString::fromStdString(*s).toLower().contains(needle);
    // The bool adds 1 or 0.
    hits += hit;
  }
  // For an empty Text, contains("") is true for every string, so every person counts. That agrees
  // with the "" case below, which expects all.
  return hits;
}

// Stands in for the real message boxes and modal loop. Messages and errors are only collected in
// Errors, which every test expects to stay empty. A modal dialog does not block: OnModal sees it
// as a TForm2 and the call returns 0 at once.
class TQueryEnv : public TAppEnvironment {
public:
  void ShowMessage(QWidget *, const QString &Text) override { Errors << Text; }
  void ShowError(QWidget *, const QString &Text) override { Errors << Text; }
  int ShowModal(QDialog *Dialog) override {
    if (OnModal)
      OnModal(static_cast<TForm2 *>(Dialog));
    return 0;
  }
  // Ending the application is ignored so that the forms can be destroyed by TearDown.
  void RequestEnd(int) override {}
  QStringList Errors;
  std::function<void(TForm2 *)> OnModal;
};

class LexiconQuery : public ::testing::Test {
protected:
  // Each test gets its own empty working directory. The name holds the process id and the test
  // name, so parallel runs and successive tests never share it. Any leftover from an earlier run
  // is removed first.
  void SetUp() override {
    old = fs::current_path();
    dir = fs::temp_directory_path() / ("orvellan-query-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
    // form2 is built on form1, and is attached as the detail window before FormShow. The
    // assertions below require that FormShow left the query open without reporting an error.
    form1 = std::make_unique<TForm1>(&env);
    form2 = std::make_unique<TForm2>(form1.get());
    form1->SetDetailWindow(form2.get());
    form1->FormShow();
    // A fatal assertion in SetUp keeps gtest from running the test body on a half-built form.
    ASSERT_TRUE(env.Errors.isEmpty()) << env.Errors.join("; ").toStdString();
    ASSERT_NE(form1->DataSource1(), nullptr);
    ASSERT_TRUE(form1->DataSource1()->Active());
  }
  void TearDown() override {
    // form2 goes first, while the form1 it was built on still exists.
    form2.reset();
    form1.reset();
    // The old working directory is restored before the test directory is deleted.
    fs::current_path(old);
    fs::remove_all(dir);
  }
  TDataWindow &Query() { return *form1->DataSource1(); }
  // Every name of the result, walking it as the grid's keys do.
  QStringList WalkNames() {
    QStringList names;
    QWidget *table = form1->DBGrid1()->Table();
    QTest::keyClick(table, Qt::Key_Home, Qt::ControlModifier);
    // An empty result returns before Text("NEV") is read from a row that does not exist.
    if (Query().WindowRows() == 0)
      return names;
    for (int guard = 0; guard < 1000; ++guard) {
      names << Query().Text("NEV");
      if (Query().AtLast())
        break;
      QTest::keyClick(table, Qt::Key_Down);
    }
    return names;
  }
  // Types into Edit1 and clicks BitBtn1, the search button.
  void Search(const QString &Text) {
    form1->findChild<QLineEdit *>("Edit1")->setText(Text);
    QTest::mouseClick(form1->findChild<QPushButton *>("BitBtn1"), Qt::LeftButton);
  }
  // Label12 shows the hit count of the last search, or the total after a reset.
  QString Counter() { return form1->findChild<QLabel *>("Label12")->text(); }
  int Page() { return form1->findChild<QTabWidget *>("PageControl1")->currentIndex(); }

  fs::path old, dir;
  TQueryEnv env;
  std::unique_ptr<TForm1> form1;
  std::unique_ptr<TForm2> form2;
};

} // namespace

// The expected names come from LexiconNamesInHungarianOrder. Their count must equal the number of
// persons loaded from the source files, so the ordering test also covers completeness.
TEST_F(LexiconQuery, TheGridListsEveryPersonInHungarianOrder) {
  QStringList expected;
  for (const std::string &n : NamesInOrder())
    expected << QString::fromStdString(n);
  ASSERT_EQ(expected.size(), static_cast<int>(Persons().size()));
  // No search has run yet, so the counter still reads "0".
  EXPECT_EQ(Counter(), "0");
  EXPECT_EQ(Query().RecordCount(), expected.size());
  EXPECT_EQ(form1->DBGrid1()->Model()->index(0, 0).data().toString(), expected.first());
  EXPECT_EQ(WalkNames(), expected);
  // The record bar is zero-based: with N rows its maximum is N - 1.
  EXPECT_EQ(form1->DBGrid1()->RecordBar()->maximum(), expected.size() - 1);
  EXPECT_TRUE(env.Errors.isEmpty()) << env.Errors.join("; ").toStdString();
}

TEST_F(LexiconQuery, SearchesCountTheirHitsAndResetListsEveryoneAgain) {
  const int all = static_cast<int>(Persons().size());
  // A hits value of -1 is replaced by ExpectedHits. "%" and "_" are LIKE wildcards, which
  // ExpectedHits does not model, so their counts are fixed to all. "_" needs one character
  // anywhere in a text.
  const struct {
    QString text;
    int hits; // -1: from the source files
  } cases[] = {
      {"kémia", -1}, {"KÉMIA", -1},    {"Budapest", -1},
      {"1883", -1},  {"'Sigmond", -1}, {"%", all},
      {"_", all},    {"", all},        {"ez a kifejezés sehol sincs", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const int expected = c.hits >= 0 ? c.hits : ExpectedHits(c.text);
    // Page 1 is selected before each search so that the Page() check shows the search switching
    // back to page 0.
    form1->findChild<QTabWidget *>("PageControl1")->setCurrentIndex(1);
    Search(c.text);
    ASSERT_TRUE(env.Errors.isEmpty()) << env.Errors.join("; ").toStdString();
    EXPECT_EQ(Counter(), QString::number(expected));
    EXPECT_EQ(Page(), 0);
    const QStringList names = WalkNames();
    EXPECT_EQ(names.size(), expected);
    // With no hits the grid is empty and the detail window's portrait is cleared.
    if (expected == 0) {
      EXPECT_EQ(form1->DBGrid1()->Model()->rowCount(), 0);
      EXPECT_TRUE(form2->Image1()->IsEmpty());
    }
  }
  // Keeps the computed cases meaningful: "kémia" and "'Sigmond" must hit something, and upper and
  // lower case must count the same.
  EXPECT_GT(ExpectedHits("kémia"), 0);
  EXPECT_EQ(ExpectedHits("kémia"), ExpectedHits("KÉMIA"));
  EXPECT_GT(ExpectedHits("'Sigmond"), 0);

  // BitBtn2 resets: the counter shows every person again and the search field is cleared.
  QTest::mouseClick(form1->findChild<QPushButton *>("BitBtn2"), Qt::LeftButton);
  EXPECT_EQ(Counter(), QString::number(all));
  EXPECT_EQ(form1->findChild<QLineEdit *>("Edit1")->text(), "");
  EXPECT_EQ(WalkNames().size(), all);
}

TEST_F(LexiconQuery, DoubleClickShowsThePersonWithPortraitAndNavigator) {
  struct Seen {
    QString name, born, died, memo;
    QSize picture;
    std::string buttons;
  };
  std::vector<Seen> seen;
  // Captures what the detail window shows at the moment it would go modal. Each navigator button
  // adds one character in enum order: '1' when enabled, '0' when not.
  env.OnModal = [&](TForm2 *f) {
    std::string buttons;
    for (int i = 0; i < TDBNavigator::kButtons; ++i)
      buttons += f->DBNavigator2()->Button(static_cast<TDBNavigator::TNavButton>(i))->isEnabled() ? '1' : '0';
    seen.push_back({f->DBText1()->text(), f->DBText3()->text(), f->DBText4()->text(),
                    f->DBMemo1()->toPlainText(), f->Image1()->PictureSize(), buttons});
  };
  // The form is shown and events are processed so that the grid's cells are laid out and
  // visualRect returns a clickable rectangle.
  form1->show();
  QApplication::processEvents();
  TDBGrid *grid = form1->DBGrid1();
  auto doubleClickCurrent = [&] {
    // ActiveRow() may be -1, in which case row 0 is clicked.
    QRect cell = grid->Table()->visualRect(grid->Model()->index(std::max(0, Query().ActiveRow()), 0));
    QTest::mouseDClick(grid->Table()->viewport(), Qt::LeftButton, {}, cell.center());
  };
  auto expectPerson = [&](const Seen &s, const QString &name, const std::string &buttons) {
    SCOPED_TRACE(name.toStdString());
    const TLexiconPerson &p = PersonNamed(name);
    EXPECT_EQ(s.name, name);
    EXPECT_EQ(s.born, QString::fromStdString(p.Szuletett));
    EXPECT_EQ(s.died, QString::fromStdString(p.Elhunyt));
    // The source text may use CRLF, while the memo's plain text has only LF.
    EXPECT_EQ(s.memo, QString::fromStdString(p.Eletrajz).replace("\r\n", "\n"));
    // A person without Foto must give an invalid QSize. Otherwise the shown size must equal the
    // file's own dimensions, which QImageReader reports from the file.
    if (p.Foto.empty()) {
      EXPECT_FALSE(s.picture.isValid());
    } else {
      QImageReader source(QString::fromStdString(SourceDir() + "/portraits/" + p.Foto));
      EXPECT_EQ(s.picture, source.size());
    }
    EXPECT_EQ(s.buttons, buttons);
  };

  doubleClickCurrent();
  ASSERT_EQ(seen.size(), 1u);
  // On the first record the first two buttons are disabled and the rest enabled.
  expectPerson(seen[0], QString::fromStdString(NamesInOrder()[0]), "00111");

  // Ctrl+End goes to the last row. Index 110 is the last name; on that record the third and fourth
  // buttons are disabled.
  QTest::keyClick(grid->Table(), Qt::Key_End, Qt::ControlModifier);
  doubleClickCurrent();
  ASSERT_EQ(seen.size(), 2u);
  expectPerson(seen[1], QString::fromStdString(NamesInOrder()[110]), "11001");

  // A person without portrait shows an empty picture.
  QTest::keyClick(grid->Table(), Qt::Key_Home, Qt::ControlModifier);
  // Walks down from the top until the active name matches. The guard stops after 200 steps.
  for (int guard = 0; guard < 200 && Query().Text("NEV") != "Erdey László"; ++guard)
    QTest::keyClick(grid->Table(), Qt::Key_Down);
  doubleClickCurrent();
  ASSERT_EQ(seen.size(), 3u);
  // A middle record, so every button is enabled.
  expectPerson(seen[2], "Erdey László", "11111");
  EXPECT_TRUE(form2->Image1()->IsEmpty());
}

TEST_F(LexiconQuery, NavigatorMovesTheGridsRowAndRefreshKeepsIt) {
  // The navigator is driven without opening the detail window.
  TDBNavigator *nav = form2->DBNavigator2();
  using N = TDBNavigator;
  // Two steps from the first record land on record 3 (RecNo is 1-based), which is name index 2.
  // The grid's current row must follow the query's active row.
  nav->Click(N::nvNext);
  nav->Click(N::nvNext);
  EXPECT_EQ(Query().RecNo(), 3);
  EXPECT_EQ(form2->DBText1()->text(), QString::fromStdString(NamesInOrder()[2]));
  EXPECT_EQ(form1->DBGrid1()->Table()->currentIndex().row(), Query().ActiveRow());
  // Refresh re-reads the query but stays on record 3.
  nav->Click(N::nvRefresh);
  EXPECT_EQ(Query().RecNo(), 3);
  EXPECT_EQ(form2->DBText1()->text(), QString::fromStdString(NamesInOrder()[2]));
  // At the last record Next is disabled; at the first record Prior is disabled.
  nav->Click(N::nvLast);
  EXPECT_EQ(form2->DBText1()->text(), QString::fromStdString(NamesInOrder()[110]));
  EXPECT_FALSE(nav->Button(N::nvNext)->isEnabled());
  nav->Click(N::nvFirst);
  EXPECT_EQ(form2->DBText1()->text(), QString::fromStdString(NamesInOrder()[0]));
  EXPECT_FALSE(nav->Button(N::nvPrior)->isEnabled());
  EXPECT_TRUE(env.Errors.isEmpty()) << env.Errors.join("; ").toStdString();
}

TEST_F(LexiconQuery, EveryPortraitShowsInItsSourceSizeAndPersonsWithoutOneShowNone) {
  int jpeg = 0, gif = 0, none = 0;
  // Starts on the first row and steps down once per person, checking the portrait of each active
  // record.
  QTest::keyClick(form1->DBGrid1()->Table(), Qt::Key_Home, Qt::ControlModifier);
  for (int i = 0; i < static_cast<int>(Persons().size()); ++i) {
    const QString name = Query().Text("NEV");
    SCOPED_TRACE(name.toStdString());
    const TLexiconPerson &p = PersonNamed(name);
    if (p.Foto.empty()) {
      EXPECT_TRUE(form2->Image1()->IsEmpty());
      ++none;
    } else {
      QImageReader source(QString::fromStdString(SourceDir() + "/portraits/" + p.Foto));
      EXPECT_EQ(form2->Image1()->PictureSize(), source.size());
      // format() reads the type from the file content. All three counters must be positive, so
      // jpeg, gif and no-portrait persons are each exercised.
      jpeg += source.format() == "jpeg";
      gif += source.format() == "gif";
    }
    QTest::keyClick(form1->DBGrid1()->Table(), Qt::Key_Down);
  }
  EXPECT_GT(jpeg, 0);
  EXPECT_GT(gif, 0);
  EXPECT_GT(none, 0);
  EXPECT_TRUE(env.Errors.isEmpty()) << env.Errors.join("; ").toStdString();
}
