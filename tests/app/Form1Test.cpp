// The main window: start-up and the database file's life, start-up failures,
// the exit question on both roads, the status bar's hints and the about
// page's links. Runs on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QFile>
#include <QLineEdit>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>

#include "app/FakeDataWindow.h"
#include "app/Unit1.h"

namespace fs = std::filesystem;

namespace {

// Records what the window asks of the platform instead of showing dialogs.
class TFakeEnv : public TAppEnvironment {
public:
  // A non-empty Resource replaces the embedded image; otherwise ResourceMissing fails the read,
  // and without it the call falls through to the real environment.
  bool ReadResource(const std::string &Name, std::vector<uint8_t> &Bytes) override {
    if (!Resource.empty()) {
      Bytes = Resource;
      return true;
    }
    return ResourceMissing ? false : TAppEnvironment::ReadResource(Name, Bytes);
  }
  void ShowMessage(QWidget *, const QString &Text) override { Messages << Text; }
  void ShowError(QWidget *, const QString &Text) override { Errors << Text; }
  // Counts each question and checks its caption and text, so both ways of exiting are seen to ask
  // the same thing; the reply is whatever the test put in Answer.
  bool AskYesNo(QWidget *, const QString &Caption, const QString &Text) override {
    ++Asks;
    EXPECT_EQ(Caption, "Figyelem:");
    EXPECT_EQ(Text, "Biztosan be kívánja fejezni a program használatát ?");
    return Answer;
  }
  // Records the exit code instead of ending the process, so tests can check it after the form
  // returns.
  void RequestEnd(int Code) override { Ended = Code; }
  // FileVanishes makes the file look absent even right after it was written.
  bool FileExists(const QString &Path) override {
    return FileVanishes ? false : TAppEnvironment::FileExists(Path);
  }

  bool ResourceMissing = false;
  std::vector<uint8_t> Resource; // given instead of the embedded one when not empty
  bool FileVanishes = false;
  bool Answer = false;
  int Asks = 0;
  // Empty until RequestEnd is called, which tells "no end" apart from an end with code 0.
  std::optional<int> Ended;
  QStringList Messages, Errors;
};

class Form1Test : public ::testing::Test {
protected:
  // Each test gets a fresh directory named after the process id and the test name, and runs inside
  // it, since start-up writes the database file into the working directory.
  void SetUp() override {
    old = fs::current_path();
    dir = fs::temp_directory_path() / ("orvellan-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
  }
  // The old directory is restored before the test directory is removed, so later tests do not run
  // in a deleted directory.
  void TearDown() override {
    fs::current_path(old);
    fs::remove_all(dir);
  }
  // Reads the file that start-up wrote, byte for byte, to compare it with the embedded image.
  std::vector<uint8_t> FileBytes() const {
    std::ifstream f(dir / "Tobrask.vlmd", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
  }
  static QString Panel0(TForm1 &F) { return F.StatusPanel(0)->text(); }
  static int Page(TForm1 &F) { return F.findChild<QTabWidget *>("PageControl1")->currentIndex(); }
  static QString Edit1(TForm1 &F) { return F.findChild<QLineEdit *>("Edit1")->text(); }

  fs::path old, dir;
  TFakeEnv env;
};

} // namespace

TEST_F(Form1Test, StartupWritesTheImageIntoTheWorkingDirectory) {
  // An older file in the way must be replaced with the embedded image, not kept.
  std::ofstream(dir / "Tobrask.vlmd") << "edits of an earlier run";
  // A query of test rows: the real one writes its sort index into the file.
  TForm1 form(&env, std::make_unique<TFakeDataWindow>());
  EXPECT_EQ(form.windowTitle(), " Orvellan:");
  EXPECT_EQ(Page(form), 1); // the window definition's page until start-up ends
  form.FormShow();
  EXPECT_TRUE(env.Messages.isEmpty());
  EXPECT_FALSE(env.Ended.has_value());
  EXPECT_EQ(form.v_prdir(), QString::fromStdString(dir.string()));
  // The written file equals the embedded resource exactly, so the earlier run's edits are gone.
  EXPECT_EQ(FileBytes(), EmbeddedResource1());
  EXPECT_EQ(Edit1(form), "");
  // Label12 is the hit counter; start-up leaves it at 0.
  EXPECT_EQ(form.findChild<QLabel *>("Label12")->text(), "0");
  EXPECT_EQ(Page(form), 0);
  // The database component is connected to the extracted file.
  EXPECT_TRUE(form.VlmDatabase1().Connected());
  EXPECT_EQ(form.VlmDatabase1().DatabaseName(), "VlmDatabase1");
  EXPECT_EQ(form.VlmDatabase1().Location(), (dir / "Tobrask.vlmd").string());
  EXPECT_EQ(form.VlmDatabase1().DatabaseType(), dbtSingleFile);
}

TEST_F(Form1Test, StartupRunsOnceAfterTheWindowIsShown) {
  TForm1 form(&env);
  form.show();
  // show alone does not start up: the file appears only once queued events have run.
  EXPECT_FALSE(fs::exists(dir / "Tobrask.vlmd"));
  QApplication::processEvents();
  EXPECT_TRUE(fs::exists(dir / "Tobrask.vlmd"));
  form.hide();
  // Showing again must not rerun start-up; a second extraction over the open database would fail
  // with a message, as SecondCopyCannotOverwriteTheLiveDatabase shows, and the empty Messages
  // rules that out.
  form.show();
  QApplication::processEvents();
  EXPECT_TRUE(env.Messages.isEmpty());
}

TEST_F(Form1Test, StartupFailuresShowTheirMessageAndEndTheProgram) {
  struct Case {
    const char *name;
    std::function<void(TFakeEnv &, const fs::path &)> arrange;
    const char *message;
  } cases[] = {
      {"resource", [](TFakeEnv &e, const fs::path &) { e.ResourceMissing = true; }, "Hiba történt - 1 !"},
      {"not writable", [](TFakeEnv &, const fs::path &d) { fs::create_directory(d / "Tobrask.vlmd"); },
       "Hiba történt - 2 !"},
      {"vanished", [](TFakeEnv &e, const fs::path &) { e.FileVanishes = true; },
       "Nem található az adatállomány !"},
      {"damaged container", // the container's header promises more tiles than the file has
       [](TFakeEnv &e, const fs::path &) {
         // Cut to 8192 bytes, the image keeps its header but loses the tiles it promises, so the
         // failure comes at the open, with its own message.
         e.Resource = EmbeddedResource1();
         e.Resource.resize(8192);
       },
       "Adatállomány nem nyitható meg !"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts with no file and its own environment, so no case's setup leaks into the
    // next.
    fs::remove_all(dir / "Tobrask.vlmd");
    TFakeEnv e;
    c.arrange(e, dir);
    TForm1 form(&e);
    form.FormShow();
    EXPECT_EQ(e.Messages, QStringList{c.message});
    // Each failure shows its one message and ends with code 1, and the later steps are skipped:
    // Edit1 keeps its design text and the page stays at 1.
    EXPECT_EQ(e.Ended, std::optional<int>(1));
    EXPECT_EQ(Edit1(form), "Edit1"); // later steps did not run
    EXPECT_EQ(Page(form), 1);
    EXPECT_FALSE(form.VlmDatabase1().Connected());
  }
}

TEST_F(Form1Test, SecondCopyCannotOverwriteTheLiveDatabase) {
  // The first form keeps its database open, so the second form's write over the same file fails.
  TForm1 first(&env, std::make_unique<TFakeDataWindow>());
  first.FormShow();
  ASSERT_TRUE(env.Messages.isEmpty());
  TFakeEnv env2;
  TForm1 second(&env2);
  second.FormShow();
  EXPECT_EQ(env2.Messages, QStringList{"Hiba történt - 2 !"});
  EXPECT_EQ(env2.Ended, std::optional<int>(1));
  // The live file stays byte for byte as the first form wrote it.
  EXPECT_EQ(FileBytes(), EmbeddedResource1());
}

TEST_F(Form1Test, ClosingTheWindowAsksFirst) {
  TForm1 form(&env);
  form.FormShow();
  form.show();
  env.Answer = false;
  // Refusing makes close() return false and leaves the window, the connection and the file in
  // place.
  EXPECT_FALSE(form.close());
  EXPECT_EQ(env.Asks, 1);
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(Panel0(form), "Program használatásan befejezése ?");
  EXPECT_TRUE(fs::exists(dir / "Tobrask.vlmd"));

  EXPECT_TRUE(form.VlmDatabase1().Connected());

  env.Answer = true;
  // Accepting clears the status hint, disconnects and deletes the extracted file.
  EXPECT_TRUE(form.close());
  EXPECT_EQ(env.Asks, 2);
  EXPECT_EQ(Panel0(form), "");
  EXPECT_FALSE(form.VlmDatabase1().Connected());
  EXPECT_FALSE(fs::exists(dir / "Tobrask.vlmd"));
}

TEST_F(Form1Test, KilepesAsksOnceAndEndsWithoutTheCloseHandler) {
  TForm1 form(&env);
  form.FormShow();
  form.show();
  QAction *kilepes = form.findChild<QAction *>("Kilps1");
  ASSERT_NE(kilepes, nullptr);
  env.Answer = false;
  // A refused exit still clears the hint and does not end.
  kilepes->trigger();
  EXPECT_EQ(env.Asks, 1);
  EXPECT_EQ(Panel0(form), "");
  EXPECT_FALSE(env.Ended.has_value());

  env.Answer = true;
  kilepes->trigger();
  EXPECT_EQ(env.Asks, 2);
  // The accepted exit ends with code 0 through RequestEnd, and the cleanup still runs: the
  // database is disconnected and the file removed.
  EXPECT_EQ(env.Ended, std::optional<int>(0));
  EXPECT_EQ(Panel0(form), "");
  EXPECT_FALSE(form.VlmDatabase1().Connected());
  EXPECT_FALSE(fs::exists(dir / "Tobrask.vlmd"));
  EXPECT_TRUE(form.isVisible()); // the window was not closed through its handler
}

TEST_F(Form1Test, MenuSwitchesPagesAndHintsReachStatusPanel0) {
  TForm1 form(&env);
  form.show();
  const struct {
    const char *action;
    int page;
    const char *hint;
  } items[] = {{"Bemutatkozs1", 2, "Névjegy !"},
               {"Lexikon1", 0, "Adatok megtekintése !"},
               {"Keress1", 1, "Adatok keresése !"},
               {"Kilps1", -1, "Program hasznáéatának befejezése !"}};
  for (const auto &it : items) {
    QAction *a = form.findChild<QAction *>(it.action);
    ASSERT_NE(a, nullptr) << it.action;
    // showStatusText sends the action's status tip to the window, which the test expects in panel
    // 0.
    a->showStatusText(&form);
    EXPECT_EQ(Panel0(form), QString::fromUtf8(it.hint));
    // Exit has page -1 and is not triggered, because triggering it would ask the exit question.
    if (it.page >= 0) {
      a->trigger();
      EXPECT_EQ(Page(form), it.page);
    }
  }
  QLabel *label5 = form.findChild<QLabel *>("Label5");
  // An enter event on the mail label shows its hint in panel 0, as hovering would.
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(label5, &enter);
  EXPECT_EQ(Panel0(form), "E-mail küldése a készítőnek !");
  EXPECT_EQ(label5->toolTip(), "E-mail küldése a készítőnek !");
  QWidget *grid = form.findChild<QWidget *>("DBGrid1");
  EXPECT_EQ(grid->toolTip(), "Dupla klikk: megtekintés.");
  EXPECT_EQ(grid->statusTip(), "Dupla klikk: aktuális tétel megtekintése.");
}

class TUrlCatcher : public QObject {
  Q_OBJECT
public slots:
  // QDesktopServices calls this by name, so it must stay a slot called Open that takes a QUrl; the
  // moc include at the end builds its meta-object.
  void Open(const QUrl &Url) { Opened << Url; }

public:
  QList<QUrl> Opened;
};

TEST_F(Form1Test, AboutLinksOpenTheirAddresses) {
  TUrlCatcher catcher;
  // Handlers for the three schemes catch the links instead of letting the platform open them; they
  // are removed at the end, so no later test sends links to a destroyed catcher.
  for (const char *scheme : {"http", "https", "mailto"})
    QDesktopServices::setUrlHandler(scheme, &catcher, "Open");
  TForm1 form(&env);
  form.show();
  // Page 2 holds the link labels.
  form.findChild<QTabWidget *>("PageControl1")->setCurrentIndex(2);
  const struct {
    const char *label;
    QString url;
  } links[] = {
      {"Label5", QString("mailto:") + TMakerInfo::EMail},
      {"Label6", TMakerInfo::Web1},
      {"Label7", TMakerInfo::Web2},
      {"Label8", TMakerInfo::Web3},
      {"Label9", TMakerInfo::StoreUrl},
      {"Label16", TMakerInfo::SourceUrl},
  };
  for (const auto &l : links) {
    QLabel *label = form.findChild<QLabel *>(l.label);
    ASSERT_NE(label, nullptr) << l.label;
    QTest::mouseClick(label, Qt::LeftButton);
    ASSERT_FALSE(catcher.Opened.isEmpty()) << l.label;
    // takeLast checks the newest address after each label's click.
    EXPECT_EQ(catcher.Opened.takeLast(), QUrl(l.url)) << l.label;
  }
  EXPECT_EQ(form.findChild<QLabel *>("Label9")->text(), "Android alkalmazások - Google Play ");
  EXPECT_EQ(form.findChild<QLabel *>("Label2")->text(), "Készítette: Orvellan fejlesztői.");
  for (const char *scheme : {"http", "https", "mailto"})
    QDesktopServices::unsetUrlHandler(scheme);
}

#include "Form1Test.moc"
