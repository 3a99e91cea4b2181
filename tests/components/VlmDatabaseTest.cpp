// The database component: connecting to a single-file database and a
// directory, the connect and disconnect events, closing registered
// datasets, the property rules while connected, name lookups, and the
// exceptions of failed connects.
#include <gtest/gtest.h>

#include <filesystem>

#include "LexiconImage.h"
#include "components/VlmDatabase.h"
#include "engine/session/VlmFlatInterface.h"
#include "engine/session/VlmSession.h"
#include "storage/ChildProcess.h"
#include "storage/TestDir.h"

namespace {

namespace fs = std::filesystem;

// Each fake dataset registers itself with the connection when it is built, and when the connection
// closes its clients it logs "close " plus its Name and then unregisters itself. The close order
// can therefore be read from Log, and the test expects the reverse of registration (Query2 before
// Query1).
struct TFakeDataSet : IVlmConnectionClient {
  TFakeDataSet(TVlmCustomConnection &C, std::vector<std::string> &L, std::string N)
      : Conn(C), Log(L), Name(N) {
    Conn.RegisterClient(this);
  }
  void CloseForConnection() override {
    Log.push_back("close " + Name);
    Conn.UnregisterClient(this);
  }
  TVlmCustomConnection &Conn;
  std::vector<std::string> &Log;
  std::string Name;
};

class DatabaseTest : public ::testing::Test {
protected:
  // Every session is deleted after each test, so a test that stops between open and close leaves
  // none behind for the next test's session count checks.
  ~DatabaseTest() override { TSessionList::Instance().DeleteAll(); }
  // Each of the four events appends its own name to Log, so Log records the order in which they
  // fired.
  void Watch(TVlmDatabase &Db) {
    Db.BeforeConnect = [this](TVlmCustomConnection &) { Log.push_back("BeforeConnect"); };
    Db.AfterConnect = [this](TVlmCustomConnection &) { Log.push_back("AfterConnect"); };
    Db.BeforeDisconnect = [this](TVlmCustomConnection &) { Log.push_back("BeforeDisconnect"); };
    Db.AfterDisconnect = [this](TVlmCustomConnection &) { Log.push_back("AfterDisconnect"); };
  }
  TTestDir Dir;
  std::vector<std::string> Log;
};

TEST_F(DatabaseTest, ConnectsToTheLexiconAndDisconnectsClosingItsDataSets) {
  const std::string path = CopyOfLexiconImage(Dir);
  if (path.empty())
    FAIL() << kLexiconImageMissing;
  TVlmDatabase db("VlmDatabase1");
  EXPECT_EQ(db.DatabaseName(), "VlmDatabase1");
  Watch(db);
  db.SetLocation(path);
  db.LoginPrompt = false;
  ASSERT_NO_THROW(db.SetConnected(true));
  EXPECT_TRUE(db.Connected());
  EXPECT_GT(db.Handle(), 0);
  EXPECT_NE(db.ConnectionId(), 0u);
  EXPECT_EQ(db.DatabaseType(), dbtSingleFile);
  EXPECT_EQ(db.ServerTimeout, 20000);
  EXPECT_EQ(VlmSessIsSingleFile(db.Handle()), 1);
  EXPECT_GT(VlmSessOpenTable(db.Handle(), "Tobrask", "", 0x0F, false, false), 0);
  db.SetConnected(true); // the same value: nothing
  // Only one connect pair is logged, which shows that the repeated SetConnected(true) fired no
  // events.
  EXPECT_EQ(Log, (std::vector<std::string>{"BeforeConnect", "AfterConnect"}));

  // While connected, changing the location, the name or the private directory throws
  // EDatabaseError; the try block below checks the exact message of one of them.
  EXPECT_THROW(db.SetLocation("/x.vlmd"), EDatabaseError);
  EXPECT_THROW(db.SetDatabaseName("Other"), EDatabaseError);
  EXPECT_THROW(db.SetPrivateDir("/tmp"), EDatabaseError);
  try {
    db.SetLocation("/x.vlmd");
  } catch (const EDatabaseError &e) {
    EXPECT_STREQ(e.what(), "Cannot change location while database is open");
  }

  // Both fake datasets register after the connect, and Log is cleared so that only the Close
  // sequence is compared.
  TFakeDataSet first(db, Log, "Query1"), second(db, Log, "Query2");
  // The handle is kept before the close because Handle() reads 0 afterwards; the kept value then
  // shows the session is gone.
  const int16_t handle = db.Handle();
  Log.clear();
  db.Close();
  EXPECT_EQ(
      Log, (std::vector<std::string>{"BeforeDisconnect", "close Query2", "close Query1", "AfterDisconnect"}));
  EXPECT_EQ(db.Handle(), 0);
  EXPECT_EQ(db.DataSetCount(), 0);
  EXPECT_EQ(VlmSessIsSingleFile(handle), vrcInvalidSessionHandle) << "the session is deleted";
  // Closing also removes this file, which is named after the Tobrask table opened above.
  EXPECT_FALSE(fs::exists(Dir / "Tobrask!Tobrask.vlml"));
}

TEST_F(DatabaseTest, FailedConnectRaisesAReadableMessageAndStaysDisconnected) {
  TVlmDatabase db("Db");
  Watch(db);
  const std::string missing = Dir / "nincs.vlmd";
  db.SetLocation(missing);
  db.SetDatabaseType(dbtSingleFile);
  try {
    db.Open();
    FAIL() << "connected to a missing database";
  } catch (const EVelmoraError &e) {
    // The message is "Opening database", the quoted path, then the engine's error text, which
    // repeats the path.
    EXPECT_EQ(std::string(e.what()), "Opening database \"" + missing + "\": Database not found. " +
                                         "File not found or access denied: \"" + missing + "\"");
    EXPECT_EQ(e.VlmError(), vrcDatabaseNotFound);
    EXPECT_EQ(e.Reason(), -37);
  }
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(db.Handle(), 0);
  EXPECT_FALSE(db.ReadOnly()) << "the read-only retry failed too";
  // AfterConnect never fires when the open fails; only BeforeConnect is logged.
  EXPECT_EQ(Log, std::vector<std::string>{"BeforeConnect"});
  EXPECT_EQ(TSessionList::Instance().Count(), 0) << "the session was deleted";

  // A relative location is already rejected when the session is created, so the message reports a
  // session failure rather than a missing database.
  db.SetLocation("relative/dir");
  try {
    db.Open();
    FAIL();
  } catch (const EVelmoraError &e) {
    EXPECT_EQ(std::string(e.what()),
              "Opening database \"relative/dir\": Could not create session. Invalid "
              "database name \"relative/dir\". Using a relative file path is not allowed");
  }
}

TEST_F(DatabaseTest, DirectoryDatabaseAndNameRules) {
  TVlmDatabase a("A"), b("B");
  a.SetLocation(Dir.Path());
  b.SetLocation(Dir.Path());
  // The single-file type is overridden: after the open, DatabaseType follows the directory
  // location.
  a.SetDatabaseType(dbtSingleFile);
  a.Open();
  EXPECT_EQ(a.DatabaseType(), dbtDirectory);
  // FindDatabase matches names ignoring case ("a" finds "A") and returns nullptr for a name no
  // database has.
  EXPECT_EQ(TVlmDatabase::FindDatabase("a"), &a);
  EXPECT_EQ(TVlmDatabase::FindDatabase("nobody"), nullptr);

  // An exact clash with a connected database's name makes Open throw, and b stays disconnected.
  b.SetDatabaseName("A");
  try {
    b.Open();
    FAIL();
  } catch (const EDatabaseError &e) {
    EXPECT_STREQ(e.what(), "Duplicate database name: \"B\"");
  }
  EXPECT_FALSE(b.Connected());
  b.SetDatabaseName("a"); // differs in case only: connects, but is not unique
  b.Open();
  EXPECT_TRUE(b.Connected());
  EXPECT_NE(a.Handle(), b.Handle());
  // When two databases match a name ignoring case, FindDatabase throws instead of picking one.
  try {
    (void)TVlmDatabase::FindDatabase("A");
    FAIL();
  } catch (const EDatabaseError &e) {
    EXPECT_STREQ(e.what(), "Database name \"A\" is not unique");
  }

  // ReadOnly disconnects even when unchanged; settings reach the session
  b.SetReadOnly(false);
  EXPECT_FALSE(b.Connected());
  // Settings changed on a connected database are written into its session's services, which are
  // read back through the session list.
  a.SetIndexPageSize(8192);
  a.SetCaseSensitive(true);
  TVlmServices &s = TSessionList::Instance().FindLocal(a.Handle())->Services();
  EXPECT_EQ(s.DefIndPageSize, 8192);
  EXPECT_TRUE(s.CaseSensitive);
  // The locking timeout equals the ServerTimeout default checked in the first test.
  EXPECT_EQ(s.LockingTimeout, 20000);
  // b was disconnected by SetReadOnly, so CloseCachedTables throws.
  EXPECT_THROW(b.CloseCachedTables(), EDatabaseError);
}

// Between BeginLoading and Loaded, SetConnected(true) is only stored; Loaded applies it.
TEST_F(DatabaseTest, ConnectedStoredInAFormIsAppliedAfterLoading) {
  TVlmDatabase db("Db");
  db.SetLocation(Dir.Path());
  db.BeginLoading();
  db.SetConnected(true);
  EXPECT_FALSE(db.Connected());
  db.Loaded();
  EXPECT_TRUE(db.Connected());
}

} // namespace
