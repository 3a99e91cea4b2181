// Sessions and the catalog: creating and deleting sessions, opening a
// single-file and a directory database, finding and sharing tables through
// the catalog, relation handles, and the flat functions' result codes with
// the recorded engine errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "LexiconImage.h"
#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmFlatInterface.h"
#include "engine/session/VlmSession.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/storage/lxCompoundFile.h"
#include "engine/tables/VlmBaseTable.h"
#include "engine/tables/VlmRelationList.h"
#include "platform/IcuText.h"
#include "storage/ChildProcess.h"
#include "tables/MemoryRelation.h"
#include "tables/TableFilesFixture.h"

namespace {

namespace fs = std::filesystem;

// Exercises sessions through the flat Vlm* functions and through their catalogs. A helper reads a
// session's last recorded error, and a fixture creates sessions, reaches their catalogs and
// deletes every session when a test ends. The tests open a single-file container copied from a
// lexicon image as well as directory databases. They share tables and containers between
// statements and sessions, decode relation handles, and fill the catalog to its relation limit.
// They also check what keeps a relation open, result codes with their messages, net parameters and
// settings, and the unlock thread. A last test shuts the whole engine down and uses it again.
std::string LastError(int16_t Sess, int16_t *Reason = nullptr) {
  int16_t reason = 0;
  std::string msg;
  // The read must itself succeed, so asking with a handle that has no session shows up as a
  // failure here.
  EXPECT_EQ(VlmSessGetLastError(Sess, reason, msg), vrcOk);
  if (Reason)
    *Reason = reason;
  return msg;
}

class SessionTest : public TableFilesTest {
protected:
  // The session list is a single instance, so deleting every session here keeps one test's open
  // databases and handles out of the next test.
  ~SessionTest() override { TSessionList::Instance().DeleteAll(); }

  int16_t NewSession() {
    int16_t h = VlmCreateSession(u"");
    EXPECT_GT(h, 0);
    return h;
  }
  // FindLocal's result is dereferenced without a check, so Sess must be a live local session.
  TVlmCatalog &Catalog(int16_t Sess) { return TSessionList::Instance().FindLocal(Sess)->Catalog(); }
};

TEST_F(SessionTest, LexiconImageOpensAsSingleFileAndSharesItsTable) {
  const std::string path = CopyOfLexiconImage(Dir);
  // CopyOfLexiconImage returns an empty path when the image is absent; the test then fails rather
  // than being skipped.
  if (path.empty())
    FAIL() << kLexiconImageMissing;
  int16_t s = NewSession();
  ASSERT_EQ(VlmSessOpenDb(s, path, "", "", 40960, 0), vrcOk) << LastError(s);
  EXPECT_EQ(VlmSessIsSingleFile(s), 1);
  TVlmDatabaseInfo info{};
  ASSERT_EQ(VlmSessGetDbInfo(s, info), vrcOk);
  EXPECT_EQ(info.ManagementLevel, tmlUnmanaged);
  EXPECT_TRUE(Catalog(s).IsOpen());
  EXPECT_EQ(VlmSessFindRltnHdl(s, "Tobrask"), 0) << "tables open on demand";

  // two statements naming the table share one relation
  TVlmCatalog &c = Catalog(s);
  TVlmResult first = c.TryOpenTable("Tobrask", "", false, false, 0x0F);
  ASSERT_GT(first, 0) << LastError(s);
  // The lookup ignores case: "tobrask" finds the relation already opened as "Tobrask" and opens
  // nothing new.
  EXPECT_EQ(c.TryOpenTable("tobrask", "", false, false, 0x0F), first);
  EXPECT_EQ(c.RelationCount(), 1);
  const int32_t hdl = VlmSessFindRltnHdl(s, "Tobrask");
  // The handle packs the session and the catalog index: session 1, index 1 gives 0 * 256 + 1 = 1,
  // and session 2, index 3 would give 259.
  EXPECT_EQ(hdl, (s - 1) * 256 + first);
  // TRelationList turns the packed handle back into the catalog's own relation object.
  TVlmRelation *r = TRelationList::Instance().GetRelation(hdl);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r, c.GetRelation(first));
  EXPECT_TRUE(TRelationList::Instance().IsValidRltnHdl(hdl));
  EXPECT_GT(r->RecordCount(), 0);
  std::vector<uint8_t> rec(static_cast<size_t>(r->RecordSize()));
  // Records are numbered from 1, and column 1 of the first record reads as a non-empty ANSI
  // string.
  ASSERT_EQ(r->ReadRecord(1, rec.data()), 0);
  std::string name;
  EXPECT_TRUE(r->GetAnsiString(rec.data(), 1, name));
  EXPECT_FALSE(name.empty());
  EXPECT_TRUE(fs::exists(Dir / "Tobrask!Tobrask.vlml")) << "lock files go beside the container";

  // an explicit open of a table open already is error 35
  EXPECT_EQ(VlmSessOpenTable(s, "Tobrask", "", 0x0F, false, false), vrcCannotOpenTable);
  EXPECT_EQ(LastError(s), "A table named \"Tobrask\" is already open");

  // a user keeps the relation; closing it then is 175
  c.AddUser(first);
  // While a user is registered, the close is refused with -175 and a message naming the table, and
  // closing unneeded tables closes nothing.
  EXPECT_EQ(VlmSessCloseRelation(s, hdl), -175);
  EXPECT_EQ(LastError(s), "The table \"Tobrask\" is still accessed by this session");
  EXPECT_EQ(VlmSessCloseUnneededTables(s), 0);
  c.ReleaseUser(first);
  // After the last user is released the close succeeds, the handle stops resolving, a second close
  // is refused and the lock file is removed.
  EXPECT_EQ(VlmSessCloseRelation(s, hdl), vrcOk);
  EXPECT_EQ(TRelationList::Instance().GetRelation(hdl), nullptr);
  EXPECT_FALSE(TRelationList::Instance().IsValidRltnHdl(hdl));
  EXPECT_EQ(VlmSessCloseRelation(s, hdl), vrcInvalidRelationHandle);
  EXPECT_FALSE(fs::exists(Dir / "Tobrask!Tobrask.vlml"));

  // through the flat function the table comes back under a handle
  const int32_t opened = VlmSessOpenTable(s, "Tobrask", "", 0x0F, false, false);
  ASSERT_GT(opened, 0) << LastError(s);
  EXPECT_EQ(VlmSessFindRltnHdl(s, "Tobrask"), opened);
  // Closing the database drops every open relation, and calls that need an open database then
  // answer vrcInvalidSessionHandle.
  ASSERT_EQ(VlmSessCloseDb(s), vrcOk);
  EXPECT_EQ(TRelationList::Instance().GetRelation(opened), nullptr);
  EXPECT_EQ(VlmSessIsSingleFile(s), vrcInvalidSessionHandle) << "closed";
  EXPECT_EQ(VlmSessDelete(s), vrcOk);
  // Once the session is deleted, the page manager no longer holds a file system for the
  // container's path.
  EXPECT_EQ(VlmPageManager().GetFileSystem(path), nullptr) << "the container was released";
}

TEST_F(SessionTest, CloseHooksRunBeforeTheDatabaseCloses) {
  static std::vector<std::pair<int16_t, bool>> calls; // session, still open
  // For each call, the hook records the session and whether VlmSessIsSingleFile still succeeded
  // for it, that is, whether the database was still open.
  VlmAddSessionCloseHook([](int16_t Sess) { calls.emplace_back(Sess, VlmSessIsSingleFile(Sess) >= 0); });
  int16_t s = NewSession();
  ASSERT_EQ(VlmSessOpenDb(s, Dir.Path(), "", "", 40960, 0), vrcOk);
  ASSERT_EQ(VlmSessCloseDb(s), vrcOk);
  ASSERT_EQ(VlmSessDelete(s), vrcOk);
  // The close and the delete give at least two calls between them, and the first must have seen
  // the database still open.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front(), std::make_pair(s, true));
}

TEST_F(SessionTest, TwoSessionsShareOneContainerAndExclusiveIsRefused) {
  const std::string path = CopyOfLexiconImage(Dir);
  if (path.empty())
    FAIL() << kLexiconImageMissing;
  int16_t a = NewSession(), b = NewSession(), c = NewSession();
  // Handles are handed out in order, so the second new session gets the next number.
  EXPECT_EQ(b, a + 1);
  ASSERT_EQ(VlmSessOpenDb(a, path, "", "", 40960, 0), vrcOk) << LastError(a);
  ASSERT_EQ(VlmSessOpenDb(b, path, "", "", 40960, 0), vrcOk) << LastError(b);
  // Both sessions opened the same path and end up with one shared data file system object.
  EXPECT_EQ(TSessionList::Instance().FindLocal(a)->Services().DataFileSystem(),
            TSessionList::Instance().FindLocal(b)->Services().DataFileSystem());
  // An exclusive open is refused while other sessions hold the container, with
  // vrcCouldNotCreateSession and the in-use message.
  EXPECT_EQ(VlmSessOpenDb(c, path, "", "", 40960, kVlmOpenExclusive), vrcCouldNotCreateSession);
  EXPECT_EQ(LastError(c), "The file is in use by another user");
  EXPECT_EQ(VlmSessIsSingleFile(c), vrcInvalidSessionHandle) << "a failed open leaves the session closed";
  // The same file under other names is the same container.
  const fs::path file(path);
  fs::create_directory(file.parent_path() / "al");
  fs::create_symlink(file, file.parent_path() / "Masik.vlmd");
  // A path through a subdirectory and "..", and a symlink to the file, both count as the same
  // container: exclusive opens through them are refused, and shared opens join the existing file
  // system.
  for (const std::string &alias : {(file.parent_path() / "al" / ".." / file.filename()).string(),
                                   (file.parent_path() / "Masik.vlmd").string()}) {
    EXPECT_EQ(VlmSessOpenDb(c, alias, "", "", 40960, kVlmOpenExclusive), vrcCouldNotCreateSession) << alias;
    EXPECT_EQ(LastError(c), "The file is in use by another user") << alias;
    ASSERT_EQ(VlmSessOpenDb(c, alias, "", "", 40960, 0), vrcOk) << alias << LastError(c);
    EXPECT_EQ(TSessionList::Instance().FindLocal(c)->Services().DataFileSystem(),
              TSessionList::Instance().FindLocal(a)->Services().DataFileSystem())
        << alias;
    ASSERT_EQ(VlmSessCloseDb(c), vrcOk);
  }

  const int32_t ha = VlmSessOpenTable(a, "Tobrask", "", 0x0F, false, false);
  const int32_t hb = VlmSessOpenTable(b, "Tobrask", "", 0x0F, false, false);
  ASSERT_GT(ha, 0);
  ASSERT_GT(hb, 0);
  EXPECT_NE(ha, hb);
  EXPECT_EQ(TRelationList::GetSessionHandle(hb), b);
  // A session cannot close a relation handle that encodes another session's number.
  EXPECT_EQ(VlmSessCloseRelation(a, hb), vrcInvalidRelationHandle) << "another session's handle";
  // the deleted session's handle is taken by the next new session
  EXPECT_EQ(VlmSessDelete(a), vrcOk);
  EXPECT_EQ(TRelationList::Instance().GetRelation(ha), nullptr);
  // The lowest free session handle is reused, so the new session gets a's number but has no
  // database open.
  EXPECT_EQ(VlmCreateSession(u""), a);
  EXPECT_EQ(VlmSessOpenTable(a, "Tobrask", "", 0x0F, false, false), vrcInvalidSessionHandle) << "not open";
  // The open with flags 0x10F is refused for b, and its message is matched only by a fragment.
  EXPECT_EQ(VlmSessOpenTable(b, "Tobrask", "", 0x10F, false, false), vrcCannotOpenTable);
  EXPECT_NE(LastError(b).find("Exlusive"), std::string::npos);
  // the refused exclusive open gave its reference back: the last session
  // releases the container
  EXPECT_EQ(VlmSessDelete(b), vrcOk);
  EXPECT_EQ(VlmSessDelete(c), vrcOk);
  // With every session gone, the page manager has released the container.
  EXPECT_EQ(VlmPageManager().GetFileSystem(path), nullptr);
}

TEST_F(SessionTest, OpenDbErrors) {
  TTestDir other;
  // A file that exists but holds only a short header followed by 8000 zero bytes, so it cannot be
  // opened as a database.
  other.WriteFile("broken.vlmd",
                  std::string("\x81\x75\xE4\x39\x07\x00\x00\x00", 8) + std::string(8000, '\0'));
  struct Case {
    std::string Location;
    int16_t Result;
    int16_t Reason;
    std::string Message;
  } cases[] = {
      {other / "missing.vlmd", vrcDatabaseNotFound, -37,
       "File not found or access denied: \"" + other / "missing.vlmd" + "\""},
      {other / "missing", vrcDatabaseNotFound, -37,
       "File not found or access denied: \"" + other / "missing.vlmd" + "\""},
      {"rel/x.vlmd", vrcCouldNotCreateSession, -191,
       "Invalid database name \"rel/x.vlmd\". Using a relative file path is not allowed"},
      {other / "broken.vlmd", vrcCouldNotCreateSession, -123, ""},
  };
  // Each case uses a fresh session. A path without an extension is reported with .vlmd added, a
  // relative path is refused with -191, and the broken file's message is not compared.
  for (const Case &k : cases) {
    SCOPED_TRACE(k.Location);
    int16_t s = NewSession();
    EXPECT_EQ(VlmSessOpenDb(s, k.Location, "", "", 40960, 0), k.Result);
    int16_t reason = 0;
    std::string msg = LastError(s, &reason);
    EXPECT_EQ(reason, k.Reason) << msg;
    if (!k.Message.empty()) {
      EXPECT_EQ(msg, k.Message);
    }
    // A failed open leaves the session without a database, but the session can still be deleted.
    EXPECT_EQ(VlmSessIsSingleFile(s), vrcInvalidSessionHandle);
    EXPECT_EQ(VlmSessDelete(s), vrcOk);
  }
  // The failed open of the broken file leaves no file system registered for it.
  EXPECT_EQ(VlmPageManager().GetFileSystem(other / "broken.vlmd"), nullptr);
}

TEST_F(SessionTest, PathWithoutExtensionOpensTheContainerWithVlmd) {
  const std::string path = CopyOfLexiconImage(Dir, "Lexikon.vlmd");
  if (path.empty())
    FAIL() << kLexiconImageMissing;
  int16_t s = NewSession();
  // The path has no extension, yet the open finds Lexikon.vlmd, and lock files take the
  // container's stem as their prefix.
  ASSERT_EQ(VlmSessOpenDb(s, Dir / "Lexikon", "", "", 40960, 0), vrcOk) << LastError(s);
  EXPECT_EQ(VlmSessIsSingleFile(s), 1);
  EXPECT_GT(VlmSessOpenTable(s, "Tobrask", "", 0x0F, false, false), 0) << LastError(s);
  EXPECT_TRUE(fs::exists(Dir / "Lexikon!Tobrask.vlml"));
}

TEST_F(SessionTest, BareFileNameIsTakenInTheCurrentDirectory) {
  const std::string path = CopyOfLexiconImage(Dir);
  if (path.empty())
    FAIL() << kLexiconImageMissing;
  const fs::path cwd = fs::current_path();
  // The working directory is restored right after the open and before any assertion can return
  // early, so a failure cannot leave later tests running in Dir.
  fs::current_path(Dir.Path());
  int16_t s = NewSession();
  const int16_t r = VlmSessOpenDb(s, "Tobrask.vlmd", "", "", 40960, 0);
  fs::current_path(cwd);
  ASSERT_EQ(r, vrcOk) << LastError(s);
  // The bare name is resolved against the working directory at open time, so the stored location
  // is absolute and names the copied file.
  EXPECT_TRUE(fs::path(Catalog(s).Location()).is_absolute());
  EXPECT_TRUE(fs::equivalent(Catalog(s).Location(), path));
  EXPECT_GT(VlmSessOpenTable(s, "Tobrask", "", 0x0F, false, false), 0) << LastError(s);
  EXPECT_TRUE(fs::exists(Dir / "Tobrask!Tobrask.vlml"))
      << "lock files beside the container, not in the new cwd";
}

TEST_F(SessionTest, DirectoryDatabaseWritesItsControlFileOnce) {
  MakeLexiconTable(3);
  // The control file is named after the directory itself: a directory foo gets foo/foo.vlmd.
  const std::string control = Dir / (fs::path(Dir.Path()).filename().string() + ".vlmd");
  int16_t s = NewSession();
  ASSERT_EQ(VlmSessOpenDb(s, Dir.Path(), "", "", 40960, 0), vrcOk) << LastError(s);
  EXPECT_EQ(VlmSessIsSingleFile(s), 0);
  // Opening writes kVlmControlFileText into the control file, and a table's lock file sits in the
  // directory with no container prefix.
  EXPECT_EQ(Dir.ReadFile(fs::path(control).filename()), kVlmControlFileText);
  const int32_t h = VlmSessOpenTable(s, "Tobrask", "", 0x0F, false, false);
  ASSERT_GT(h, 0) << LastError(s);
  EXPECT_EQ(TRelationList::Instance().GetRelation(h)->RecordCount(), 3);
  EXPECT_TRUE(fs::exists(Dir / "Tobrask.vlml"));
  // A table with no file gives vrcCannotOpenTable and a not-found message naming the table.
  EXPECT_EQ(VlmSessOpenTable(s, "Nincs", "", 0x0F, false, false), vrcCannotOpenTable);
  EXPECT_EQ(LastError(s), "File not found or access denied: \"Nincs\"");
  ASSERT_EQ(VlmSessCloseDb(s), vrcOk);
  EXPECT_FALSE(fs::exists(Dir / "Tobrask.vlml"));

  // the control file names the directory; an existing one is left alone
  Dir.WriteFile(fs::path(control).filename(), "sajat");
  // Opening the control file's path opens its directory, and the text already in that file is
  // kept.
  ASSERT_EQ(VlmSessOpenDb(s, control, "", "", 40960, 0), vrcOk) << LastError(s);
  EXPECT_EQ(VlmSessIsSingleFile(s), 0);
  EXPECT_GT(VlmSessOpenTable(s, "Tobrask", "", 0x0F, false, false), 0) << LastError(s);
  EXPECT_EQ(Dir.ReadFile(fs::path(control).filename()), "sajat");
}

TEST_F(SessionTest, CatalogHoldsAtMost254Relations) {
  int16_t s = NewSession();
  ASSERT_EQ(VlmSessOpenDb(s, Dir.Path(), "", "", 40960, 0), vrcOk) << LastError(s);
  TVlmCatalog &c = Catalog(s);
  TVlmServices &services = TSessionList::Instance().FindLocal(s)->Services();
  // Each added relation takes the lowest free index, 1 up to kVlmMaxRltnIdx; index 0 is never a
  // relation.
  for (int i = 1; i <= kVlmMaxRltnIdx; ++i)
    ASSERT_EQ(c.AddRelation(std::make_unique<TMemoryRelation>(services, "T" + std::to_string(i))), i);
  EXPECT_EQ(c.GetFreeRltnIdx(), 0);
  // One more is refused with -94 and the per-session limit message; indexes 0 and 255 resolve to
  // no relation.
  EXPECT_EQ(c.AddRelation(std::make_unique<TMemoryRelation>(services, "Over")), -94);
  EXPECT_EQ(LastError(s), "Cannot open more than 255 tables per session");
  EXPECT_EQ(c.GetRelation(255), nullptr);
  EXPECT_EQ(c.GetRelation(0), nullptr);
  EXPECT_EQ(c.CalcTemporaryTableName("TableResultSet"), "TableResultSet1");
  // temporary relations not in use go when a slot is needed
  c.AddUser(7);
  // With index 7 held, CloseUnneededTables(true, false) closes the other kVlmMaxRltnIdx - 1
  // relations and returns that count.
  EXPECT_EQ(c.CloseUnneededTables(true, false), kVlmMaxRltnIdx - 1);
  EXPECT_EQ(c.RelationCount(), 1);
  EXPECT_NE(c.GetRelation(7), nullptr);
}

TEST_F(SessionTest, AccessorsAndUsesKeepTheirRelationsOpen) {
  int16_t s = NewSession();
  ASSERT_EQ(VlmSessOpenDb(s, Dir.Path(), "", "", 40960, 0), vrcOk) << LastError(s);
  TVlmCatalog &c = Catalog(s);
  TVlmServices &services = TSessionList::Instance().FindLocal(s)->Services();
  // add makes an open in-memory relation with Rows zeroed rows, registers it and returns its
  // catalog index.
  auto add = [&](const char *Name, int Rows) {
    auto rel = std::make_unique<TMemoryRelation>(services, Name);
    EXPECT_EQ(rel->Open(false), 0);
    std::vector<uint8_t> row(static_cast<size_t>(rel->RecordSize()), 0);
    for (int i = 0; i < Rows; ++i)
      EXPECT_GT(rel->AppendRecord(row.data(), nullptr), 0);
    const TVlmResult index = c.AddRelation(std::move(rel));
    EXPECT_GT(index, 0);
    return static_cast<int>(index);
  };
  const int walked = add("Walked", 3), used = add("Used", 0), idle = add("Idle", 0), held = add("Held", 0);
  // Four ways of holding a relation: an accessor on it, a TVlmRelationUse, nothing but its default
  // accessor, and an accessor built from a use.
  auto walker = std::make_unique<TVlmAccessor>(*c.GetRelation(walked), "W");
  TVlmRelationUse use(c, used);
  ASSERT_NE(c.DefaultAccessor(idle), nullptr);
  auto holder = std::make_unique<TVlmAccessor>(TVlmRelationUse(c, held), "H");

  // only the relation with nothing but its default accessor goes
  EXPECT_EQ(VlmSessCloseUnneededTables(s), 1);
  EXPECT_EQ(c.GetRelation(idle), nullptr);
  for (int index : {walked, used, held}) {
    EXPECT_TRUE(c.IsInUse(index)) << index;
    EXPECT_EQ(c.TryCloseRelation(index, false, true), -175) << index;
  }
  // The walker can still move through its three rows, so the close did not touch its relation.
  ASSERT_EQ(walker->First(), 0);
  EXPECT_EQ(walker->Next(), 0) << "the walked relation is still there";

  // moving a use keeps the relation held; the last holder's end frees it
  TVlmRelationUse moved = std::move(use);
  // The moved-from use is empty and the moved-to use still points at the relation, so nothing can
  // be closed yet.
  EXPECT_FALSE(use);
  EXPECT_EQ(moved.Relation(), c.GetRelation(used));
  EXPECT_EQ(c.CloseUnneededTables(true, false), 0);
  moved.Release();
  walker.reset();
  holder.reset();
  // Once the use is released and both accessors are destroyed, the three remaining relations all
  // close.
  EXPECT_EQ(c.CloseUnneededTables(true, false), 3);
  EXPECT_EQ(c.RelationCount(), 0);

  // a use whose relation the catalog closed anyway does not release the
  // relation that takes the slot next
  const int first = add("First", 0);
  TVlmRelationUse stale(c, first);
  // CloseRelation closes the relation even though stale holds it, and stale then reports no
  // relation.
  ASSERT_EQ(c.CloseRelation(first, false, true), 0);
  EXPECT_EQ(stale.Relation(), nullptr);
  // The freed index is reused by the next add, so Second lands in first's slot.
  ASSERT_EQ(add("Second", 0), first);
  TVlmRelationUse current(c, first);
  // Releasing the stale use must not drop current's hold on the new relation in the same slot.
  stale.Release();
  EXPECT_TRUE(c.IsInUse(first));
  current.Release();
  EXPECT_FALSE(c.IsInUse(first));

  // the database closing takes a relation from under a holding accessor:
  // the accessor goes quietly afterwards
  const int last = add("Last", 1);
  auto orphan = std::make_unique<TVlmAccessor>(TVlmRelationUse(c, last), "O");
  // The relation is closed while orphan still holds it, so orphan's destructor runs after its
  // relation is gone.
  ASSERT_EQ(c.CloseRelation(last, false, true), 0);
  orphan.reset();
}

// A table that cannot be written out at close: the close reports it.
class TUnwritableRelation : public TMemoryRelation {
public:
  using TMemoryRelation::TMemoryRelation;
  TVlmResult DoClose() override {
    (void)TMemoryRelation::DoClose();
    return Fail(vecWriteError, TVlmArgs{"Unwritable.vlmt"});
  }
};

TEST_F(SessionTest, CloseDbReportsATableThatCouldNotBeWrittenOut) {
  int16_t s = NewSession();
  ASSERT_EQ(VlmSessOpenDb(s, Dir.Path(), "", "", 40960, 0), vrcOk) << LastError(s);
  TVlmServices &services = TSessionList::Instance().FindLocal(s)->Services();
  auto rel = std::make_unique<TUnwritableRelation>(services, "Unwritable");
  ASSERT_EQ(rel->Open(false), 0);
  ASSERT_GT(Catalog(s).AddRelation(std::move(rel)), 0);
  // The failed write turns the close into vrcEngineError, with the negated error code as reason
  // and the file name in the message; the database is closed anyway, so a second close has nothing
  // left to do.
  EXPECT_EQ(VlmSessCloseDb(s), vrcEngineError);
  int16_t reason = 0;
  EXPECT_NE(LastError(s, &reason).find("Unwritable.vlmt"), std::string::npos);
  EXPECT_EQ(reason, -vecWriteError);
  EXPECT_EQ(VlmSessIsSingleFile(s), vrcInvalidSessionHandle) << "closed all the same";
  EXPECT_EQ(Catalog(s).RelationCount(), 0);
  EXPECT_EQ(VlmSessCloseDb(s), vrcOk) << "nothing left to close";
}

TEST_F(SessionTest, SessionListAndHandleErrors) {
  // Handles 0, -1 and 101 lie outside 1..100, while 77 is in range but has no session; every flat
  // call refuses all four in the same way.
  for (int16_t bad : {int16_t{0}, int16_t{-1}, int16_t{101}, int16_t{77}}) {
    SCOPED_TRACE(bad);
    int16_t reason;
    std::string msg;
    TVlmNetParams p{};
    TVlmDatabaseInfo info{};
    EXPECT_EQ(VlmSessGetLastError(bad, reason, msg), vrcInvalidSessionHandle);
    EXPECT_EQ(VlmSessOpenDb(bad, Dir.Path(), "", "", 40960, 0), vrcInvalidSessionHandle);
    EXPECT_EQ(VlmSessGetDefaultNetParams(bad, p), vrcInvalidSessionHandle);
    EXPECT_EQ(VlmSessGetDbInfo(bad, info), vrcInvalidSessionHandle);
    EXPECT_EQ(VlmSessOpenTable(bad, "T", "", 0x0F, false, false), vrcInvalidSessionHandle);
    EXPECT_EQ(VlmSessFindRltnHdl(bad, "T"), vrcInvalidSessionHandle);
    EXPECT_EQ(VlmSessCloseDb(bad), vrcInvalidSessionHandle);
    EXPECT_EQ(VlmSessDelete(bad), vrcInvalidSessionHandle);
  }
  EXPECT_EQ(VlmResultText(vrcInvalidSessionHandle), "The session handle is invalid");
  // A server-style name is refused as remote before any slot is taken, since the next session
  // still gets handle 1.
  EXPECT_EQ(VlmCreateSession(u"server@host"), vrcNotSupportedRemote);

  std::vector<int16_t> handles;
  // Filling every slot gives handles 1 through 100, and the next create fails. After 42 is
  // deleted, the next create gets 42.
  for (int i = 0; i < kVlmMaxSessions; ++i)
    handles.push_back(VlmCreateSession(u""));
  EXPECT_EQ(handles.front(), 1);
  EXPECT_EQ(handles.back(), 100);
  EXPECT_EQ(VlmCreateSession(u""), vrcCouldNotCreateSession);
  ASSERT_EQ(VlmSessDelete(42), vrcOk);
  EXPECT_EQ(VlmSessDelete(42), vrcInvalidSessionHandle);
  EXPECT_EQ(VlmCreateSession(u""), 42) << "the lowest free slot is reused";
}

TEST_F(SessionTest, NetParamsAndSettings) {
  int16_t s = NewSession();
  TVlmLocalSession &ls = *TSessionList::Instance().FindLocal(s);
  EXPECT_GT(ls.FConnectionId, 0);
  // The station name starts as the connection id written in decimal.
  EXPECT_EQ(ls.Services().StationName, std::to_string(ls.FConnectionId));
  TVlmNetParams p{};
  ASSERT_EQ(VlmSessGetDefaultNetParams(s, p), vrcOk);
  EXPECT_EQ(std::u16string(p.NetDirs), u"AUTO");
  EXPECT_EQ(std::u16string(p.StationName), u"Undefined");
  EXPECT_EQ(p.ServerTimeout, 20000);
  EXPECT_LE(p.StationNo, 2147483646u);
  p.StationNo = 4711;
  const std::u16string priv = IcuUtf8ToUtf16(Dir / "priv/ate");
  std::copy(priv.begin(), priv.end(), p.PrivateDir);
  // StationName is filled to the end with no terminator; the setter stops at the array's size,
  // which the expected 41 characters show.
  std::fill(std::begin(p.StationName), std::end(p.StationName), u'x'); // no terminator
  ASSERT_EQ(VlmSessSetNetParams(s, p), vrcOk);
  EXPECT_EQ(ls.FConnectionId, 4711);
  EXPECT_EQ(ls.Services().StationId, 4711u);
  EXPECT_EQ(ls.Services().StationName, std::string(41, 'x'));
  // Setting the net parameters creates the private directory, nested path included.
  EXPECT_TRUE(fs::is_directory(Dir / "priv/ate"));

  // System settings are refused before a database is open, and the default index page size stays
  // 4096 until then.
  EXPECT_EQ(VlmSessSetSystemSettings(s, 8192, 1024), vrcInvalidSessionHandle) << "only when open";
  EXPECT_EQ(ls.Services().DefIndPageSize, 4096);
  ASSERT_EQ(VlmSessOpenDb(s, Dir.Path(), "", "", 40960, 0), vrcOk);
  EXPECT_EQ(VlmSessSetSystemSettings(s, 8192, 1024), vrcOk);
  EXPECT_EQ(ls.Services().DefIndPageSize, 8192);
  ASSERT_EQ(VlmSessSetSettings(s, true, false, false, 1234), vrcOk);
  EXPECT_TRUE(ls.Services().CaseSensitive);
  EXPECT_FALSE(ls.Services().AutoCreateIndexes);
  EXPECT_EQ(ls.Services().LockingTimeout, 1234);
}

TEST_F(SessionTest, UnlockThreadGivesBackIdleTableLocks) {
  MakeLexiconTable(2);
  int16_t s = NewSession();
  ASSERT_EQ(VlmSessOpenDb(s, Dir.Path(), "", "", 40960, 0), vrcOk);
  // An open directory database has an unlock thread, and closing the database removes it.
  const TVlmUnlockThread *t = Catalog(s).UnlockThread();
  ASSERT_NE(t, nullptr);
  const int32_t h = VlmSessOpenTable(s, "Tobrask", "", 0x0F, false, false);
  ASSERT_GT(h, 0) << LastError(s);
  auto *table = dynamic_cast<TVlmBaseTable *>(TRelationList::Instance().GetRelation(h));
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->BeginRead(true), 0);
  EXPECT_EQ(table->HeldTableLock(), tltRead);
  (void)table->EndRead();
  // The read lock is still held after EndRead; the loop polls up to 400 times, 5 ms apart (about 2
  // s), for the unlock thread to give it back.
  for (int i = 0; i < 400 && table->HeldTableLock() != tltNone; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(table->HeldTableLock(), tltNone) << "the idle physical lock was released by the thread";
  EXPECT_GE(t->Passes(), 1u);
  ASSERT_EQ(VlmSessCloseDb(s), vrcOk);
  EXPECT_EQ(Catalog(s).UnlockThread(), nullptr);
}

} // namespace

namespace {

// VlmShutdownEngine ends both sessions and replaces the page manager. The engine stays usable: the
// next session gets handle 1 and can open the same directory again.
TEST(EngineShutdownTest, EndsEverySessionAndThePageManager) {
  TTestDir dir;
  int16_t a = VlmCreateSession(u""), b = VlmCreateSession(u"");
  ASSERT_EQ(VlmSessOpenDb(a, dir.Path(), "", "", 40960, 0), vrcOk);
  ASSERT_EQ(VlmSessOpenDb(b, dir.Path(), "", "", 40960, 0), vrcOk);
  VlmShutdownEngine();
  EXPECT_EQ(TSessionList::Instance().Count(), 0);
  EXPECT_EQ(VlmSessIsSingleFile(a), vrcInvalidSessionHandle);
  EXPECT_EQ(VlmSessIsSingleFile(b), vrcInvalidSessionHandle);
  EXPECT_EQ(VlmPageManager().GetFileSystem(dir.Path()), nullptr) << "a fresh page manager";
  // the engine can be used again
  int16_t c = VlmCreateSession(u"");
  EXPECT_EQ(c, 1);
  EXPECT_EQ(VlmSessOpenDb(c, dir.Path(), "", "", 40960, 0), vrcOk);
  VlmShutdownEngine();
}

} // namespace
