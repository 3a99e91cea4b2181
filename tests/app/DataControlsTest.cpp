// The data-aware controls over a data window without the engine: the grid
// reads only its window of rows (a million rows cost no more than a few),
// follows keys, wheel, clicks and its record bar; the navigator's enabling
// rules; text and memo; the picture decoder and box.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "app/DBControls.h"
#include "app/DBGrid.h"
#include "app/FakeDataWindow.h"
#include "app/QtPrinters.h"

namespace {

// Field names, titles and widths of the grid's three columns; the widths 200, 195 and 195 are
// checked again in ColumnsTitlesAndReadOnlyCells.
std::vector<TGridColumn> LexiconColumns() {
  return {{"NEV", "Név", 200}, {"SZULETETT", "Született", 195}, {"ELHUNYT", "Elhunyt", 195}};
}

// Row i of a generated list: "Person 0000001", ...
void Generate(TFakeDataWindow &W, int Count) {
  // The count ignores the statement, so any SQL the window is given sees Count rows; Row builds
  // each row when asked, so nothing is stored however large Count is.
  W.Rows = [Count](const QString &) { return Count; };
  W.Row = [](int i) {
    // Row i is record i + 1, padded to seven digits: i = 0 gives "Person 0000001" and i = 999999
    // gives "Person 1000000", which is the text the tests compare cells against; the biography
    // holds a CR LF pair that the memo test expects to see as one line break.
    return TFakeRow{QString("Person %1").arg(i + 1, 7, 10, QChar('0')),
                    QString("Born %1").arg(i + 1),
                    QString("Died %1").arg(i + 1),
                    QString("Life %1\r\nsecond line").arg(i + 1),
                    {}};
  };
}

struct GridFixture : ::testing::Test {
  // Generates before activating because SetActive reads the row count only at open; the window is
  // opened before the grid is attached, so the grid starts over an open window at record 1, and
  // processEvents lets the shown grid lay itself out before any check.
  void Show(int Count) {
    Generate(window, Count);
    window.SetActive(true);
    grid.setGeometry(0, 0, 645, 454);
    grid.SetDataWindow(&window);
    grid.show();
    QApplication::processEvents();
  }
  // Reads through the model, so Row is a row of the data window, not a record number.
  QString CellText(int Row, int Column = 0) { return grid.Model()->index(Row, Column).data().toString(); }
  // The current row as the grid shows it: its selected cell and indicator.
  int GridRow() { return grid.Table()->currentIndex().row(); }

  // Declared before the grid, so the grid, which is given its address, is destroyed first.
  TFakeDataWindow window;
  TDBGrid grid{LexiconColumns()};
};

} // namespace

// A million generated rows take no memory, so any read beyond the window would show in
// HighestRowRead and TextCalls.
TEST_F(GridFixture, AMillionRowsAreNeverReadBeyondTheWindow) {
  // Fatal mode stops the test at the first breach of the item model's contract, which is checked
  // as the rows change below.
  QAbstractItemModelTester tester(grid.Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  Show(1000000);
  const int rows = grid.Model()->rowCount();
  // The model's row count equals the buffer count the window was given, so the model shows exactly
  // one window of rows.
  EXPECT_EQ(rows, window.BufferCount());
  EXPECT_GE(rows, 15); // the grid's height shows a screenful, not one row
  EXPECT_LT(rows, 40);
  EXPECT_EQ(CellText(0), "Person 0000001");
  // HighestRowRead is the highest record index RowText served; keeping it below the row count
  // means only the first window was read.
  EXPECT_LT(window.HighestRowRead, rows);

  // Ctrl+End goes to the last record: the fake's Place puts the window top at 1000000 minus the
  // buffer count, so the current record is the window's last row.
  QTest::keyClick(grid.Table(), Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(window.RecNo(), 1000000);
  EXPECT_EQ(grid.Model()->rowCount(), rows);
  EXPECT_EQ(CellText(rows - 1), "Person 1000000");
  EXPECT_EQ(GridRow(), rows - 1);
  // The bar runs over record numbers minus one: 1000000 records give a maximum of 999999, and
  // RecNo 1000000 gives the value 999999.
  EXPECT_EQ(grid.RecordBar()->maximum(), 999999);
  EXPECT_EQ(grid.RecordBar()->value(), 999999);
  // Only rows of the windows shown were read, a few times each.
  EXPECT_LT(window.TextCalls, 100 * rows);
}

TEST_F(GridFixture, KeysWheelClicksAndTheRecordBarMoveTheCurrentRow) {
  Show(1000);
  // Page keys are expected to move by the grid's visible row count, not by the buffer size.
  const int page = grid.VisibleRows();
  struct Step {
    const char *what;
    std::function<void()> act;
    int recNo;
  } steps[] = {
      {"down", [&] { QTest::keyClick(grid.Table(), Qt::Key_Down); }, 2},
      {"up", [&] { QTest::keyClick(grid.Table(), Qt::Key_Up); }, 1},
      {"up on the first row", [&] { QTest::keyClick(grid.Table(), Qt::Key_Up); }, 1},
      {"page down", [&] { QTest::keyClick(grid.Table(), Qt::Key_PageDown); }, 1 + page},
      {"page up", [&] { QTest::keyClick(grid.Table(), Qt::Key_PageUp); }, 1},
      {"ctrl+end", [&] { QTest::keyClick(grid.Table(), Qt::Key_End, Qt::ControlModifier); }, 1000},
      {"down on the last row", [&] { QTest::keyClick(grid.Table(), Qt::Key_Down); }, 1000},
      {"ctrl+home", [&] { QTest::keyClick(grid.Table(), Qt::Key_Home, Qt::ControlModifier); }, 1},
      {"wheel down one notch",
       [&] {
         // An angle delta of -120 is one notch that scrolls down; it goes to the viewport, where
         // the view receives wheel events, and is expected to move wheelScrollLines records.
         QWheelEvent e(QPointF(50, 50), grid.Table()->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                       QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
         QApplication::sendEvent(grid.Table()->viewport(), &e);
       },
       1 + QApplication::wheelScrollLines()},
      {"click on the sixth row",
       [&] {
         // Column 1 instead of 0 shows that a click anywhere in a row selects its record;
         // expecting record 6 relies on the window still starting at record 1 after the wheel
         // step.
         QRect cell = grid.Table()->visualRect(grid.Model()->index(5, 1));
         QTest::mouseClick(grid.Table()->viewport(), Qt::LeftButton, {}, cell.center());
       },
       6},
      {"record bar dragged to 500", [&] { grid.RecordBar()->setValue(499); }, 500},
      {"record bar one step down",
       [&] { grid.RecordBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd); }, 501},
      {"record bar to the end", [&] { grid.RecordBar()->triggerAction(QAbstractSlider::SliderToMaximum); },
       1000},
      {"tab past the last column",
       [&] {
         // Starts at record 1 in column 2, the last of the three, so Tab has no column left and is
         // expected to wrap to the next record.
         QTest::keyClick(grid.Table(), Qt::Key_Home, Qt::ControlModifier);
         grid.Table()->setCurrentIndex(grid.Model()->index(0, 2));
         QTest::keyClick(grid.Table(), Qt::Key_Tab);
       },
       2},
  };
  // Steps run in order and each starts where the previous one left the current row, so reordering
  // them changes the expected record numbers.
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(window.RecNo(), s.recNo);
    ASSERT_GE(GridRow(), 0);
    // The grid's selected row must be the window's active row, that is the current record minus
    // the window top.
    EXPECT_EQ(GridRow(), window.ActiveRow());
    EXPECT_EQ(CellText(GridRow()), QString("Person %1").arg(s.recNo, 7, 10, QChar('0')));
    // The current row's vertical header cell holds the row indicator glyph.
    EXPECT_EQ(grid.Model()->headerData(GridRow(), Qt::Vertical).toString(), QString::fromUtf8("\u25B6"));
    // While positions are known, the bar value is the record number minus one.
    EXPECT_EQ(grid.RecordBar()->value(), s.recNo - 1);
  }
}

TEST_F(GridFixture, WithoutKnownPositionsTheRecordBarHasThreeStops) {
  // Unsequenced makes RecordCount and RecNo return -1, so the bar cannot map records to values and
  // offers three stops instead: first, in between, last.
  window.Unsequenced = true;
  Show(100);
  QScrollBar *bar = grid.RecordBar();
  EXPECT_EQ(bar->maximum(), 2);
  EXPECT_EQ(bar->value(), 0);
  // One row down leaves the first record without reaching the last, which is the middle stop.
  QTest::keyClick(grid.Table(), Qt::Key_Down);
  EXPECT_EQ(bar->value(), 1);
  bar->triggerAction(QAbstractSlider::SliderToMaximum);
  // Position reads the fake's cursor directly, because RecNo gives -1 here.
  EXPECT_EQ(window.Position(), 100);
  EXPECT_EQ(bar->value(), 2);
  bar->triggerAction(QAbstractSlider::SliderSingleStepSub); // the middle stop: no jump
  // The cursor stays on record 100 and the bar goes back to 2: with no position to jump to, the
  // middle stop does not move the cursor.
  EXPECT_EQ(window.Position(), 100);
  EXPECT_EQ(bar->value(), 2);
  bar->triggerAction(QAbstractSlider::SliderToMinimum);
  EXPECT_EQ(window.Position(), 1);
  EXPECT_EQ(bar->value(), 0);
}

TEST_F(GridFixture, ColumnsTitlesAndReadOnlyCells) {
  Show(3);
  const char *titles[] = {"Név", "Született", "Elhunyt"};
  const int widths[] = {200, 195, 195};
  ASSERT_EQ(grid.Model()->columnCount(), 3);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(grid.Model()->headerData(c, Qt::Horizontal).toString(), QString::fromUtf8(titles[c]));
    EXPECT_EQ(grid.Table()->columnWidth(c), widths[c]);
  }
  EXPECT_TRUE(grid.Table()->horizontalHeader()->font().bold());
  EXPECT_EQ(grid.Model()->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::blue));
  // Read-only is checked twice, in the model's flags and in the view's edit triggers, so neither
  // path can open an editor.
  EXPECT_FALSE(grid.Model()->flags(grid.Model()->index(0, 0)) & Qt::ItemIsEditable);
  EXPECT_EQ(grid.Table()->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(CellText(2, 1), "Born 3");
  EXPECT_EQ(CellText(2, 2), "Died 3");
  // Three rows fill a window of three: the record bar covers them.
  EXPECT_EQ(grid.Model()->rowCount(), 3);
  // WindowRows is min(buffer, 3 - 0) = 3 here, and three records give a bar maximum of 2.
  EXPECT_EQ(grid.RecordBar()->maximum(), 2);
}

TEST_F(GridFixture, EmptyAndClosedGridsStillReportDoubleClicks) {
  // The spy is created before Show, so every double click from the empty state on is counted.
  QSignalSpy clicks(&grid, &TDBGrid::DblClick);
  Show(0);
  EXPECT_EQ(grid.Model()->rowCount(), 0);
  // With no records the bar has one position, maximum 0.
  EXPECT_EQ(grid.RecordBar()->maximum(), 0);
  QTest::mouseDClick(grid.Table()->viewport(), Qt::LeftButton, {}, QPoint(40, 40));
  EXPECT_EQ(clicks.count(), 1);
  // Keys on an empty or closed grid do nothing and raise nothing.
  QTest::keyClick(grid.Table(), Qt::Key_Down);
  // Closing makes the fake's moves throw "Dataset not open", so the Ctrl+End that follows checks
  // that the grid keeps such a failure inside.
  window.SetActive(false);
  QTest::keyClick(grid.Table(), Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(grid.Model()->rowCount(), 0);
  QTest::mouseDClick(grid.Table()->viewport(), Qt::LeftButton, {}, QPoint(40, 40));
  // Double clicks are reported on a closed window too; the count of 2 includes the one made on the
  // open, empty grid.
  EXPECT_EQ(clicks.count(), 2);
}

TEST(Navigator, ButtonsFollowThePositionAndTheirRules) {
  TFakeDataWindow window;
  Generate(window, 3);
  // Three rows in a buffer of three keep the whole result in the window, so moves never scroll it.
  window.SetBufferCount(3);
  TDBNavigator nav;
  nav.resize(615, 42);
  nav.show();
  nav.SetDataWindow(&window);
  using N = TDBNavigator;
  // Enabled flags as a string in the order First, Prior, Next, Last, Refresh; "00111" means the
  // two backward buttons are off.
  auto state = [&] {
    std::string s;
    for (N::TNavButton b : {N::nvFirst, N::nvPrior, N::nvNext, N::nvLast, N::nvRefresh})
      s += nav.Button(b)->isEnabled() ? '1' : '0';
    return s;
  };
  EXPECT_EQ(state(), "00000"); // closed
  window.SetActive(true);
  // At record 1 AtFirst is true, which disables First and Prior while Next, Last and Refresh stay
  // on.
  EXPECT_EQ(state(), "00111"); // first row
  nav.Click(N::nvNext);
  EXPECT_EQ(window.RecNo(), 2);
  EXPECT_EQ(state(), "11111");
  nav.Click(N::nvLast);
  EXPECT_EQ(window.RecNo(), 3);
  // At record 3 AtLast is true, which turns off Next and Last.
  EXPECT_EQ(state(), "11001");
  nav.Click(N::nvNext); // disabled: nothing moves
  EXPECT_EQ(window.RecNo(), 3);
  nav.Click(N::nvPrior);
  EXPECT_EQ(window.RecNo(), 2);
  nav.Click(N::nvFirst);
  EXPECT_EQ(window.RecNo(), 1);
  // Refresh sends the data-set-changed notice without moving, so the cursor stays on record 1.
  nav.Click(N::nvRefresh);
  EXPECT_EQ(window.Refreshes, 1);
  EXPECT_EQ(window.RecNo(), 1);

  // Changing Rows alone is not enough: the count is read only when the window opens, hence the
  // close and reopen.
  window.Rows = [](const QString &) { return 0; };
  window.SetActive(false);
  window.SetActive(true);
  EXPECT_EQ(state(), "00001"); // open without rows

  const char *hints[][2] = {{"Első rekord", "Első rekord !"},
                            {"Előző rekord", "Előző rekord !"},
                            {"Következő rekord", "Következő rekord !"},
                            {"Utolsó rekord", "Utolsó rekord !"},
                            {"Frissítés", "Frissítés !"}};
  // Each button is 123 pixels wide and placed edge to edge: five of them fill the navigator's 615
  // pixels, with button i at x = 123 * i.
  for (int i = 0; i < N::kButtons; ++i) {
    QToolButton *b = nav.Button(static_cast<N::TNavButton>(i));
    EXPECT_EQ(b->toolTip(), QString::fromUtf8(hints[i][0]));
    EXPECT_EQ(b->statusTip(), QString::fromUtf8(hints[i][1]));
    EXPECT_EQ(b->width(), 123);
    EXPECT_EQ(b->x(), 123 * i);
  }
}

TEST(Navigator, AFailedMoveGoesToTheErrorHandler) {
  TFakeDataWindow window;
  Generate(window, 3);
  window.SetActive(true);
  TDBNavigator nav;
  nav.SetDataWindow(&window);
  QStringList errors;
  nav.SetErrorHandler([&](const QString &m) { errors << m; });
  // FailMoves makes CheckActive throw before the cursor changes, for moves and Refresh alike.
  window.FailMoves = "Fetching record";
  nav.Click(TDBNavigator::nvNext);
  nav.Click(TDBNavigator::nvRefresh);
  // Both failures reach the handler as their message, in click order, and nothing escapes Click.
  EXPECT_EQ(errors, (QStringList{"Fetching record", "Fetching record"}));
  // The failed Next left the cursor where it was.
  EXPECT_EQ(window.RecNo(), 1);
}

TEST(TextAndMemo, ShowTheCurrentRowAndNothingWhenThereIsNone) {
  TFakeDataWindow window;
  Generate(window, 2);
  // A buffer of two keeps MoveBy(1) inside the window.
  window.SetBufferCount(2);
  TDBText text("NEV");
  TDBMemo memo("ELETRAJZ");
  text.SetDataWindow(&window);
  memo.SetDataWindow(&window);
  // Before opening there is no active row, so both controls show nothing.
  EXPECT_EQ(text.text(), "");
  window.SetActive(true);
  EXPECT_EQ(text.text(), "Person 0000001");
  EXPECT_EQ(text.size(), text.sizeHint()); // sized to its text
  // The stored CR LF pair shows as a single line break.
  EXPECT_EQ(memo.toPlainText(), "Life 1\nsecond line");
  EXPECT_TRUE(memo.isReadOnly());
  EXPECT_EQ(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(memo.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(memo.lineWrapMode(), QPlainTextEdit::WidgetWidth);
  window.MoveBy(1);
  EXPECT_EQ(text.text(), "Person 0000002");
  EXPECT_EQ(memo.toPlainText(), "Life 2\nsecond line");
  // A value that cannot be read shows as empty instead of raising in a slot.
  window.Row = [](int) -> TFakeRow { throw std::runtime_error("Reading Data"); };
  // First is used for its change notice, which makes the controls read the row again, and that
  // read now throws.
  window.First();
  EXPECT_EQ(text.text(), "");
  window.SetActive(false);
  // After closing, ActiveRow is -1, so the memo is emptied without reading a row.
  EXPECT_EQ(memo.toPlainText(), "");
}

namespace {

// Uses the non-fatal EXPECT, so a missing file fails the test but still returns, giving empty
// bytes for the case to check.
QByteArray ReadFile(const QString &Path) {
  QFile f(Path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << Path.toStdString();
  return f.readAll();
}

// Encodes in memory, so the PNG case needs no file on disk.
QByteArray Encoded(const QImage &Image, const char *Format) {
  QByteArray bytes;
  QBuffer b(&bytes);
  b.open(QIODevice::WriteOnly);
  Image.save(&b, Format);
  return bytes;
}

} // namespace

TEST(Picture, DecodedByContentOrRefused) {
  // Portrait files are read from the source tree, not from the working directory.
  const QString portraits = QString(VLM_SOURCE_DIR) + "/data/lexicon/portraits/";
  const struct {
    const char *what;
    QByteArray bytes;
    bool decodes;
  } cases[] = {
      {"JPEG", ReadFile(portraits + "ballenegger-robert.jpg"), true},
      {"GIF", ReadFile(portraits + "buchbock-gusztav.gif"), true},
      {"PNG", Encoded(QImage(5, 4, QImage::Format_RGB32), "PNG"), true},
      {"garbage", QByteArray("this is not a picture"), false},
      {"cut JPEG", ReadFile(portraits + "ballenegger-robert.jpg").left(40), false},
      {"empty", QByteArray(), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Accepted bytes must give a non-null image and refused ones must throw EPictureError rather
    // than return a null image; the cut JPEG keeps only its first 40 bytes, so its start looks
    // like a JPEG but the image cannot be read.
    if (c.decodes)
      EXPECT_FALSE(DecodePicture(c.bytes).isNull());
    else
      EXPECT_THROW(DecodePicture(c.bytes), EPictureError);
  }
}

TEST(Picture, ShownCentredAndNotScaled) {
  TPictureBox box;
  box.setGeometry(8, 8, 273, 273);
  EXPECT_TRUE(box.IsEmpty());
  QImage big(400, 300, QImage::Format_RGB32);
  big.fill(Qt::red);
  // A 400 by 300 picture in a 273 by 273 box is larger than the box on both sides, so a scaled
  // picture would not keep this size.
  box.SetPicture(big);
  EXPECT_EQ(box.PictureSize(), QSize(400, 300));
  EXPECT_EQ(box.size(), QSize(273, 273));
  EXPECT_FALSE(box.hasScaledContents());
  EXPECT_EQ(box.alignment(), Qt::AlignCenter);
  box.ClearPicture();
  EXPECT_TRUE(box.IsEmpty());
}
