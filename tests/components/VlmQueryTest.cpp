// The query component without a statement engine behind it: parameter
// parsing (literals, comments, "::"), the texts parameters are sent as
// (numbers and dates without the process locale), the SQL list's change
// handling, and the failures of an open that leave the query closed.
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>

#include "LexiconImage.h"
#include "components/VlmDatabase.h"
#include "components/VlmQuery.h"
#include "engine/session/VlmSession.h"
#include "platform/IcuText.h"
#include "storage/ChildProcess.h"
#include "storage/TestDir.h"

namespace {

namespace fs = std::filesystem;

// Parses Sql with VlmParseSQL into a fresh TParams and returns the parameter names in the order
// they were found; if Text is given, it receives the statement text the parser returns.
std::vector<std::string> ParamNames(const std::string &Sql, std::string *Text = nullptr) {
  TParams params;
  const std::string text = VlmParseSQL(Sql, &params);
  if (Text)
    *Text = text;
  std::vector<std::string> out;
  for (int i = 0; i < params.Count(); ++i)
    out.push_back(params.Items(i).Name);
  return out;
}

TEST(VlmParseSQL, ParametersAreFoundOutsideLiteralsAndComments) {
  using V = std::vector<std::string>;
  struct TCase {
    const char *Sql;
    V Names;
  } cases[] = {
      {"SELECT * FROM T WHERE A = :x AND B = :y", V{"x", "y"}},
      {"SELECT * FROM T WHERE NEV LIKE '%a:b%'", V{}},
      {"SELECT * FROM T WHERE NEV LIKE 'it''s :no' OR X = :yes", V{"yes"}},
      {"SELECT \"a:b\" FROM [c:d]", V{}},
      {"SELECT a::b FROM T", V{}},
      {"SELECT 1 -- :comment\nFROM T /* :block */ WHERE A = :a", V{"a"}},
      {"WHERE A = :p OR B = :P OR C = :q", V{"p", "q"}},
      {"WHERE A = :", V{}},
      {"WHERE NEV LIKE 'unterminated :x", V{}},
  };
  // Each case's SQL is attached to its failure message, so the failing statement is named.
  for (const TCase &c : cases)
    EXPECT_EQ(ParamNames(c.Sql), c.Names) << c.Sql;
  std::string text;
  // The returned text shows that "::" becomes ":" outside literals but stays doubled inside them.
  ParamNames("SELECT a::b, ':: stays' FROM T", &text);
  EXPECT_EQ(text, "SELECT a:b, ':: stays' FROM T") << "a double colon outside literals is one colon";
}

TEST(VlmParamText, ValuesAreSentInTheirLocaleFreeForms) {
  // a process locale with a decimal comma must not leak into the texts
  const char *former = std::setlocale(LC_ALL, nullptr);
  // The former locale name is copied into a std::string, because the pointer setlocale returns may
  // be overwritten by the next setlocale call. If hu_HU.UTF-8 is not installed, setlocale fails
  // and the cases run under the former locale.
  const std::string keep = former ? former : "C";
  std::setlocale(LC_ALL, "hu_HU.UTF-8");
  struct TCase {
    const char *What;
    TVariant Value;
    TFieldType Type;
    std::string Text;
  } cases[] = {
      {"integer", int64_t{-42}, ftInteger, "-42"},
      {"string", std::string("K\xC3\xA9mia"), ftString, "K\xC3\xA9mia"},
      {"double", 1.5, ftFloat, "1.5"},
      {"double, no exponent", 1e20, ftFloat, "100000000000000000000"},
      {"double, small", 0.000125, ftFloat, "0.000125"},
      {"double, 15 digits", 0.1 + 0.2, ftFloat, "0.3"},
      {"whole double", 3.0, ftFloat, "3"},
      {"true", true, ftBoolean, "true"},
      {"false", false, ftBoolean, "false"},
      {"date", VlmEncodeDateTime(VlmDaysOfDate(1883, 3, 7), 0), ftDate, "07.03.1883"},
      {"time", VlmEncodeDateTime(0, 13 * 3600000 + 4 * 60000 + 5 * 1000 + 6), ftTime, "13:04:05.006"},
      {"zero is a time", TDateTime{0}, ftDateTime, "00:00:00.000"},
      {"date-time without time", VlmEncodeDateTime(VlmDaysOfDate(2001, 12, 24), 0), ftDateTime, "24.12.2001"},
      {"date-time", VlmEncodeDateTime(VlmDaysOfDate(2001, 2, 3), 3600000 + 20), ftDateTime,
       "3.2.2001_01:00:00.020"},
  };
  // Doubles are written without an exponent and with at most 15 significant digits, so 0.1 + 0.2
  // reads "0.3". Under ftDateTime a value with no time part prints as a date only, and zero prints
  // as a time only.
  for (const TCase &c : cases) {
    TParam p("p");
    p.Value = c.Value;
    p.DataType = c.Type;
    std::u16string text;
    bool isNull = true;
    ASSERT_TRUE(VlmParamText(p, text, isNull)) << c.What;
    EXPECT_FALSE(isNull) << c.What;
    EXPECT_EQ(IcuUtf16ToUtf8(text), c.Text) << c.What;
  }
  // A parameter that was never given a value still succeeds: it reports isNull and clears text.
  // text starts as "x" and isNull as false, so both are seen to be overwritten.
  TParam null("n");
  std::u16string text = u"x";
  bool isNull = false;
  ASSERT_TRUE(VlmParamText(null, text, isNull));
  EXPECT_TRUE(isNull);
  EXPECT_TRUE(text.empty());
  std::setlocale(LC_ALL, keep.c_str());
}

TEST(VlmDateText, DatesAndTimesKeepThreeMillisecondDigits) {
  // Each day number, converted to year, month and day and back, must give the same number again.
  for (int32_t days : {-693593, 0, 1, 36526, 2958465}) {
    int y = 0, m = 0, d = 0;
    VlmDateOfDays(days, y, m, d);
    EXPECT_EQ(VlmDaysOfDate(y, m, d), days);
  }
  EXPECT_EQ(VlmDateTimeText(VlmEncodeDateTime(VlmDaysOfDate(1900, 1, 1), 999)), "1900-01-01 00:00:00.999");
  EXPECT_EQ(VlmTimeText(VlmEncodeDateTime(0, 86399999)), "23:59:59.999");
}

class QueryTest : public ::testing::Test {
protected:
  // The query is closed before the database it uses, and the sessions are deleted last.
  ~QueryTest() override {
    Q.Close();
    Db.Close();
    TSessionList::Instance().DeleteAll();
  }
  TTestDir Dir;
  TVlmDatabase Db{"Lexicon"};
  VlmQuery::TVlmQuery Q;
};

// The version text is fixed, and SetVersion does not change it. The cursor type is 2 by default, 1
// with RequestStable, and 0 once RequestLive is off as well.
TEST_F(QueryTest, SqlChangesReparseAndKeepSameNamedValues) {
  EXPECT_EQ(Q.Version(), "6.1.13/8.1.2");
  Q.SetVersion("1.0");
  EXPECT_EQ(Q.Version(), "6.1.13/8.1.2");
  EXPECT_EQ(Q.CursorType(), 2) << "live result by default";
  Q.RequestStable = true;
  EXPECT_EQ(Q.CursorType(), 1);
  Q.RequestLive = false;
  EXPECT_EQ(Q.CursorType(), 0);

  Q.SQL().Add("SELECT * FROM Tobrask WHERE NEV = :nev");
  Q.ParamByName("nev").SetAsString("x");
  // Replacing the text reparses it. ":NEV" keeps the value given to "nev", because parameter names
  // match ignoring case, and the new ":hely" starts as null.
  Q.SQL().SetText("SELECT * FROM Tobrask WHERE NEV = :NEV OR SZULETETT = :hely");
  EXPECT_EQ(Q.Params().Count(), 2);
  EXPECT_EQ(std::get<std::string>(Q.ParamByName("nev").Value), "x") << "the value survives the change";
  EXPECT_TRUE(Q.ParamByName("hely").IsNull());
  EXPECT_THROW(Q.ParamByName("nosuch"), EDatabaseError);
  // The SQL list joins its lines with "\r\n", so even a single line ends with it.
  EXPECT_EQ(Q.SQLW(), "SELECT * FROM Tobrask WHERE NEV = :NEV OR SZULETETT = :hely\r\n");
}

TEST_F(QueryTest, AFailedOpenLeavesTheQueryClosedWithoutAStatement) {
  if (CopyOfLexiconImage(Dir).empty())
    FAIL() << kLexiconImageMissing;
  // Only the location is set and the database is not opened here; with no SQL, Open throws, and
  // the second attempt reads the message.
  Db.SetLocation(Dir / "Tobrask.vlmd");
  Q.SetDatabaseName("Lexicon");
  EXPECT_THROW(Q.Open(), EDatabaseError);
  try {
    Q.Open();
  } catch (const EDatabaseError &e) {
    EXPECT_EQ(e.Message(), "The SQL statement contains no text");
  }
  EXPECT_FALSE(Q.Active());
  Q.SQL().Add("Select * FROM Tobrask ORDER By NEV");
  // whatever the statement engine answers, a failure leaves nothing open
  try {
    Q.Open();
  } catch (const EDatabaseError &) {
    EXPECT_FALSE(Q.Active());
    EXPECT_FALSE(Q.Prepared());
    EXPECT_EQ(Q.StmtHandle(), 0);
    EXPECT_EQ(Q.TableHdl(), 0);
    // On the failure path the test ends here; reaching the checks below means the open succeeded.
    return;
  }
  EXPECT_TRUE(Q.Active());
  EXPECT_FALSE(Q.Prepared()) << "an implicit prepare is released after the open";
  EXPECT_GT(Q.RecordCount(), 0);
}

} // namespace

namespace {

// The lexicon's statements through the query component and the statement
// engine.
class LexiconQueryTest : public QueryTest {
protected:
  // Returns false when the lexicon image cannot be copied. The query finds the fixture's database
  // through the shared name "Lexicon".
  bool Connect() {
    if (CopyOfLexiconImage(Dir).empty())
      return false;
    Db.SetLocation(Dir / "Tobrask.vlmd");
    Q.SetDatabaseName("Lexicon");
    return true;
  }
  // Walks from First to Eof and collects the NEV field of each row.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (Q.First(); !Q.Eof(); Q.Next())
      out.push_back(Q.FieldByName("NEV").AsString());
    return out;
  }
  // The phrase goes into the literal as given, so "d''Or" searches for d'Or. The same '%phrase%'
  // is tested against four columns, ordered by NEV like the full list.
  static std::string Search(const std::string &Phrase) {
    const std::string p = "'%" + Phrase + "%'";
    return "SELECT * FROM Tobrask WHERE NEV LIKE " + p + " OR SZULETETT LIKE " + p + " OR ELHUNYT LIKE " + p +
           " OR ELETRAJZ LIKE " + p + " ORDER BY NEV";
  }
};

TEST_F(LexiconQueryTest, FullListAndSearchesOpenThroughTheStatementEngine) {
  if (!Connect())
    FAIL() << kLexiconImageMissing;
  // The data source counts OnDataChange calls raised by the query's opens.
  TDataSource source(&Q);
  int dataChanges = 0;
  source.OnDataChange = [&](TDataSource &, TField *) { ++dataChanges; };

  Q.SQL().Add("Select * FROM Tobrask ORDER By NEV");
  Q.Open();
  EXPECT_FALSE(Q.Prepared()) << "the statement is released after the open";
  EXPECT_GT(Q.TableHdl(), 0);
  // The full list must hold more than 20 rows, and walking it must visit exactly RecordCount rows.
  const int32_t all = Q.RecordCount();
  ASSERT_GT(all, 20);
  const std::vector<std::string> names = Names();
  EXPECT_EQ(static_cast<int32_t>(names.size()), all);
  EXPECT_EQ(Q.FieldCount(), 5);
  EXPECT_GT(dataChanges, 0);

  // a search: the same persons, fewer of them, in the same order
  struct TCase {
    const char *Phrase;
    bool Some;
  } cases[] = {{"k\xC3\xA9mia", true}, {"K\xC3\x89MIA", true},          {"Budapest", true},
               {"1883", true},         {"nobody has this text", false}, {"d''Or", false}};
  for (const TCase &c : cases) {
    Q.Close();
    Q.SQL().SetText(Search(c.Phrase));
    dataChanges = 0;
    Q.Open();
    EXPECT_EQ(dataChanges, 1) << c.Phrase << ": OnDataChange also without rows";
    const std::vector<std::string> found = Names();
    EXPECT_EQ(Q.RecordCount(), static_cast<int32_t>(found.size())) << c.Phrase;
    EXPECT_EQ(!found.empty(), c.Some) << c.Phrase;
    EXPECT_LT(found.size(), names.size()) << c.Phrase;
    // at only moves forward through the full list, so each found name must appear after the
    // previous one. A name out of order or missing pushes at past the end.
    size_t at = 0;
    for (const std::string &n : found) {
      while (at < names.size() && names[at] != n)
        ++at;
      EXPECT_LT(at, names.size()) << c.Phrase << ": " << n << " out of order or unknown";
    }
  }
  // "kémia" and "KÉMIA" find the same persons
  Q.SQL().SetText(Search("k\xC3\xA9mia"));
  Q.Open();
  const std::vector<std::string> lower = Names();
  Q.SQL().SetText(Search("K\xC3\x89MIA"));
  Q.Open();
  EXPECT_EQ(Names(), lower);

  // a literal closed right before a keyword opens like one with a blank
  Q.SQL().SetText("SELECT * FROM Tobrask WHERE NEV LIKE '%a%'ORDER By NEV");
  Q.Open();
  const int32_t tight = Q.RecordCount();
  Q.SQL().SetText("SELECT * FROM Tobrask WHERE NEV LIKE '%a%' ORDER By NEV");
  Q.Open();
  EXPECT_EQ(Q.RecordCount(), tight);

  // an empty search text is "%%": every person with any text
  Q.SQL().SetText(Search(""));
  Q.Open();
  EXPECT_EQ(Q.RecordCount(), all);
}

TEST_F(LexiconQueryTest, ParametersAndStatementErrors) {
  if (!Connect())
    FAIL() << kLexiconImageMissing;
  Q.SQL().SetText("SELECT * FROM Tobrask WHERE NEV LIKE :pattern ORDER BY NEV");
  ASSERT_EQ(Q.Params().Count(), 1);
  // The pattern is passed as a parameter value, so every row found must start with "B".
  Q.ParamByName("pattern").SetAsString("B%");
  Q.Open();
  EXPECT_GT(Q.RecordCount(), 0);
  for (Q.First(); !Q.Eof(); Q.Next())
    EXPECT_EQ(Q.FieldByName("NEV").AsString().substr(0, 1), "B");
  Q.Close();

  // The statement ends right after WHERE. Catch clauses are tried in order, so an EVelsqlError is
  // handled first, and its error row must be at least 1.
  Q.SQL().SetText("SELECT * FROM Tobrask WHERE");
  try {
    Q.Open();
    ADD_FAILURE() << "an SQL error opens nothing";
  } catch (const EVelsqlError &e) {
    EXPECT_GE(e.ErrorRow(), 1);
  } catch (const EDatabaseError &e) {
    ADD_FAILURE() << "not an SQL error: " << e.Message();
  }
  EXPECT_FALSE(Q.Active());
  // The failed open leaves no statement handle behind.
  EXPECT_EQ(Q.StmtHandle(), 0);
  // An unknown table also throws, and the query stays closed.
  Q.SQL().SetText("SELECT * FROM NoSuchTable");
  EXPECT_THROW(Q.Open(), EDatabaseError);
  EXPECT_FALSE(Q.Active());
}

} // namespace
