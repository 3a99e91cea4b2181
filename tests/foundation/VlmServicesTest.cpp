// Message catalog, formatter, last-error record and error log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "engine/foundation/VlmCommon.h"
#include "engine/foundation/VlmServices.h"

namespace fs = std::filesystem;

// Codes 1 to 191 make up the catalog. The 14 listed codes inside that range have no text, and
// codes outside it, such as 0, -5, 192 and 9999, also read as empty.
TEST(VlmCatalog, TextsAndEmptySlots) {
  EXPECT_EQ(VlmMessageText(1), "Cannot open file \"%s\"");
  EXPECT_EQ(VlmMessageText(88), "Table \"%s\" not found");
  EXPECT_EQ(VlmMessageText(190), "Ungültige Relationstabelle");
  EXPECT_EQ(VlmMessageText(191), "Invalid database name \"%s\". Using a relative file path is not allowed");
  for (int code : {15, 17, 21, 24, 27, 39, 40, 62, 63, 96, 100, 131, 148, 163, 0, -5, 192, 9999})
    EXPECT_EQ(VlmMessageText(code), "") << code;
  int withText = 0;
  for (int code = 1; code <= 191; ++code)
    withText += !VlmMessageText(code).empty();
  // 177 codes have text: 191 codes minus the 14 empty ones.
  EXPECT_EQ(withText, 191 - 14);
}

TEST(VlmCatalog, ResultTexts) {
  EXPECT_EQ(VlmResultText(0), "No error");
  EXPECT_EQ(VlmResultText(-1), "Cannot open table");
  EXPECT_EQ(VlmResultText(-105), "The session handle is invalid");
  EXPECT_EQ(VlmResultText(-205), "Import failed");
  // Results missing from the table, and positive ones such as 1, fall back to "Unknown error".
  EXPECT_EQ(VlmResultText(-4), "Unknown error"); // not in the table
  EXPECT_EQ(VlmResultText(1), "Unknown error");
  char buf[8];
  // With a limit of 6, ErrorText copies "Cannot", terminates it inside the 8-byte buffer and
  // returns 0.
  EXPECT_EQ(ErrorText(-1, buf, 6), 0);
  EXPECT_STREQ(buf, "Cannot");
}

// A formatter case: ok says whether VlmTryFormat should succeed, and out is compared only when it
// does.
struct FormatCase {
  const char *fmt;
  TVlmArgs args;
  bool ok;
  const char *out;
};

TEST(VlmFormat, PlaceholdersAndMismatches) {
  // %.2d pads to at least two digits with the sign outside the padding, so -5 gives "-05" while
  // 123 stays whole, and the int64 minimum prints in full. Failures come from a missing argument,
  // a mismatched kind, an unknown conversion or a lone trailing percent; surplus arguments are
  // ignored.
  const FormatCase cases[] = {
      {"Table \"%s\" not found", {"Tobrask"}, true, "Table \"Tobrask\" not found"},
      {"VlmLog%d_%.2d.txt", {7, 3}, true, "VlmLog7_03.txt"},
      {"%.2d", {123}, true, "123"},
      {"%.2d", {-5}, true, "-05"},
      {"100%% %d", {-9223372036854775807LL - 1}, true, "100% -9223372036854775808"},
      {"row %d, column %d", {1}, false, ""},              // too few arguments
      {"Type mismatch: %s", {}, false, ""},               // no argument
      {"%d", {"text"}, false, ""},                        // wrong kind
      {"%s", {5}, false, ""},                             // wrong kind
      {"%x", {5}, false, ""},                             // unknown conversion
      {"trailing %", {}, false, ""},                      // lone percent
      {"%s and more", {"a", "b", 3}, true, "a and more"}, // surplus ignored
  };
  for (const auto &c : cases) {
    std::string out;
    EXPECT_EQ(VlmTryFormat(c.fmt, c.args, out), c.ok) << c.fmt;
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.fmt;
    }
  }
  // VlmFormat is the throwing counterpart: it raises EConvertError where VlmTryFormat would return
  // false.
  EXPECT_THROW(VlmFormat("%d", {}), EConvertError);
}

TEST(VlmEngineError, MessagesAndFallbacks) {
  EXPECT_EQ(EVlmEngine(88, "Tobrask").Message(), "Table \"Tobrask\" not found");
  // When formatting fails, the message is the raw template.
  EXPECT_EQ(EVlmEngine(44, TVlmArgs{}).Message(), "Type mismatch: %s");
  // Code 15 has no catalog text, so the message is empty.
  EXPECT_EQ(EVlmEngine(15, "x").Message(), "");
  // CreateMsg uses the given text as the message instead of looking up the code.
  EXPECT_EQ(EVlmEngine::CreateMsg(7, "ready").Message(), "ready");
  // kVlmSignalCode is 9999, beyond the catalog, and its message starts with a fixed text.
  EVlmEngine signal(kVlmSignalCode, TVlmArgs{});
  EXPECT_EQ(signal.Code(), 9999);
  EXPECT_EQ(signal.Message().rfind("Non-critical internal Velmora exception", 0), 0u);

  // Non-negative results pass through. A negative one throws EVlmEngine with the negated code, so
  // -88 becomes code 88, formatted with the given arguments.
  EXPECT_EQ(CheckEngineResult(5), 5);
  try {
    CheckEngineResult(-88, {"T"});
    FAIL();
  } catch (const EVlmEngine &e) {
    EXPECT_EQ(e.Code(), 88);
    EXPECT_EQ(e.Message(), "Table \"T\" not found");
  }
  try {
    // CheckInternalResult throws the signal code, not an engine code derived from -19.
    CheckInternalResult(-19);
    FAIL();
  } catch (const EVlmEngine &e) {
    EXPECT_EQ(e.Code(), kVlmSignalCode);
  }
  EXPECT_THROW(Require(false, "Invalid time stamp in CompareTimeStamps"), ELxPreconditionFailed);
}

TEST(VlmServicesLastError, RecordingRules) {
  TVlmServices s(1);
  EXPECT_EQ(s.LastErrorCode(), 0);
  EXPECT_EQ(s.CreateLastErrorExc(), nullptr);

  // SetLastError returns the negated code, so a caller can hand it straight back as its result.
  EXPECT_EQ(s.SetLastError(88, "Tobrask"), -88);
  EXPECT_EQ(s.LastErrorMsg(), "Table \"Tobrask\" not found");
  auto exc = s.CreateLastErrorExc();
  ASSERT_NE(exc, nullptr);
  EXPECT_EQ(exc->Code(), 88);
  EXPECT_EQ(exc->Message(), "Table \"Tobrask\" not found");

  // The signal keeps the first, most specific error.
  EXPECT_EQ(s.SetLastError(kVlmSignalCode, "ignored"), -88);
  // Both the argument form and the exception form of the signal keep the recorded error and return
  // its result, -88.
  EXPECT_EQ(s.SetLastError(EVlmEngine(kVlmSignalCode, TVlmArgs{})), -88);
  EXPECT_EQ(s.LastErrorMsg(), "Table \"Tobrask\" not found");

  EXPECT_EQ(s.SetLastError(44, TVlmArgs{}), -44);
  // Unlike EVlmEngine's own Message, the record stores a failed format as the raw template behind
  // an "Invalid error message: " prefix.
  EXPECT_EQ(s.LastErrorMsg(), "Invalid error message: Type mismatch: %s");

  // The line comes back with its tab turned into a space, as with the compiler error below.
  s.SetLastErrorPos(25, "a +* b", 3, "a\t+* b");
  EXPECT_EQ(s.LastErrorLine(), "a +* b");
  EXPECT_EQ(s.LastErrorPos(), 3);

  // The compiler error carries a unit, a line, a line number, a position and the two arguments for
  // code 56's expected-but-found text. SetLastError copies all of them into the record.
  EVlmCompilerError ce(56, "unit", "x\ty", 4, 9, {"FROM", "WHERE"});
  EXPECT_EQ(s.SetLastError(ce), -56);
  EXPECT_EQ(s.LastErrorMsg(), "\"FROM\" expected but \"WHERE\" found");
  EXPECT_EQ(s.LastErrorUnitName(), "unit");
  EXPECT_EQ(s.LastErrorLine(), "x y");
  EXPECT_EQ(s.LastErrorLineNo(), 4);
  EXPECT_EQ(s.LastErrorPos(), 9);

  // Clearing resets the line as well as the code.
  s.ClearLastError();
  EXPECT_EQ(s.LastErrorCode(), 0);
  EXPECT_EQ(s.LastErrorLine(), "");
}

TEST(VlmServicesLastError, SignalWithNothingRecordedStillFails) {
  TVlmServices s(1);
  // With nothing recorded, the signal still returns a negative result, -vecUnknownError, so the
  // caller sees a failure.
  int16_t r = s.SetLastError(kVlmSignalCode, "x");
  EXPECT_LT(r, 0);
  EXPECT_EQ(r, -vecUnknownError);
  s.ClearLastError();
  // The same holds for the exception form after a clear.
  EXPECT_LT(s.SetLastError(EVlmEngine(kVlmSignalCode, TVlmArgs{})), 0);
}

TEST(VlmServicesDefaults, ConstructionAndHelpers) {
  TVlmServices s(3);
  EXPECT_EQ(s.DecimalChar, ',');
  EXPECT_TRUE(s.AutoCreateIndexes);
  EXPECT_EQ(s.AutoCreateIndexesOption(), tifoCreate);
  EXPECT_EQ(s.DefBlobBlockSize, 512);
  EXPECT_EQ(s.DefIndPageSize, 4096);
  EXPECT_TRUE(s.DoRead);
  // The maximum strings repeat character 0x7F the requested number of times.
  EXPECT_EQ(s.MaximumStringL(3), "\x7f\x7f\x7f");
  EXPECT_EQ(s.MaximumStringW(2), u"\x7f\x7f");
  // A private dir always ends with a slash: an empty one still gets one, and a given path has one
  // appended.
  s.SetPrivateDir("");
  EXPECT_EQ(s.PrivateDir().back(), '/');
  s.SetPrivateDir("/var/x");
  EXPECT_EQ(s.PrivateDir(), "/var/x/");

  // A minimal expression source whose syntax and text are set directly.
  struct Expr : IVlmExpressionSource {
    TVlmExpressionSyntax syn;
    std::string src;
    TVlmExpressionSyntax Syntax() const override { return syn; }
    std::string Source() const override { return src; }
  };
  std::string body;
  // A leading @ marks Velscript, and the number decides whether the @ is kept. With 4 it stays in
  // body, with 5 it is removed, and an empty expression counts as Velsql.
  EXPECT_EQ(VlmChooseExpressionSyntax("@a+b", 4, body), tesVelscript);
  EXPECT_EQ(body, "@a+b");
  EXPECT_EQ(VlmChooseExpressionSyntax("@a+b", 5, body), tesVelscript);
  EXPECT_EQ(body, "a+b");
  EXPECT_EQ(VlmChooseExpressionSyntax("", 6, body), tesVelsql);
  Expr vs;
  vs.syn = tesVelscript;
  vs.src = "a+b";
  // The @ is added back for Velscript at 6 but not at 3. Velsql at 6 gives an empty definition.
  EXPECT_EQ(VlmExpressionDef(vs, 6), "@a+b");
  EXPECT_EQ(VlmExpressionDef(vs, 3), "a+b");
  Expr sql;
  sql.syn = tesVelsql;
  sql.src = "A > 1";
  EXPECT_EQ(VlmExpressionDef(sql, 6), "");
}

// Each test gets its own temporary directory, named by process id and test name, so parallel runs
// and leftovers don't collide. StationId 7 puts 7 into the log file names.
class VlmServicesLog : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vlmlog-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    s.StationId = 7;
    s.SetPrivateDir(dir.string());
  }
  void TearDown() override { fs::remove_all(dir); }
  // Returns a slot's whole content, or an empty string when the file does not exist.
  std::string Read(int slot) {
    std::ifstream f(s.LogFileName(slot));
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  fs::path dir;
  TVlmServices s{1};
};

TEST_F(VlmServicesLog, LevelsAndEntries) {
  EXPECT_EQ(s.LogFileName(1), dir.string() + "/VlmLog7_01.txt");
  // Levels are clamped to 0..4, so -1 gives 0 and 7 gives 4. Level 0 opens no file.
  EXPECT_EQ(s.SetLogLevel(-1), 0);
  EXPECT_EQ(s.LogLevel(), 0);
  EXPECT_FALSE(fs::exists(s.LogFileName(1)));

  EXPECT_EQ(s.SetLogLevel(7), 0);
  EXPECT_EQ(s.LogLevel(), 4);
  // At level 2, the level-3 message is dropped. The routine error 19 is not logged, while error 88
  // is. Going back to level 0 closes the file and writes the closing line.
  s.SetLogLevel(2);
  s.LogMessage(3, "Test", "level three");
  s.LogMessage(2, "Test", "level two");
  s.SetLastError(19, TVlmArgs{}); // routine: not logged
  s.SetLastError(88, "T");
  s.SetLogLevel(0);
  std::string log = Read(1);
  EXPECT_NE(log.find("Velmora log file opened"), std::string::npos);
  EXPECT_EQ(log.find("level three"), std::string::npos);
  EXPECT_NE(log.find("level two"), std::string::npos);
  EXPECT_EQ(log.find("Record not found"), std::string::npos);
  EXPECT_NE(log.find("Error 88 Table \"T\" not found"), std::string::npos);
  EXPECT_NE(log.find("Velmora log file closed"), std::string::npos);
  // One entry per line: the level is right-aligned in two, the subsystem in twenty.
  EXPECT_NE(log.find("  2                 Test level two\n"), std::string::npos);
}

// Opening the log shifts slots 1 to 4 up by one, drops the old slot 5 and starts slot 1 fresh.
TEST_F(VlmServicesLog, RotationShiftsFiveSlots) {
  for (int n = 1; n <= 5; ++n)
    std::ofstream(s.LogFileName(n)) << "old" << n;
  ASSERT_EQ(s.SetLogLevel(1), 0);
  s.SetLogLevel(0);
  for (int n = 2; n <= 5; ++n)
    EXPECT_EQ(Read(n), "old" + std::to_string(n - 1)) << n;
  EXPECT_EQ(Read(1).find("old"), std::string::npos);
}

TEST_F(VlmServicesLog, UncreatableLogIsRecordedAsError3) {
  s.SetPrivateDir((dir / "missing" / "deeper").string());
  // A log that cannot be created makes SetLogLevel return -3. The level stays at 0, and the
  // recorded message names the file.
  EXPECT_EQ(s.SetLogLevel(2), -3);
  EXPECT_EQ(s.LogLevel(), 0);
  EXPECT_NE(s.LastErrorMsg().find("VlmLog7_01.txt"), std::string::npos);
}
