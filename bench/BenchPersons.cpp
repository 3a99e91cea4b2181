/*
 * Generates repeatable sample persons and place names, then stores them as two tables through the
 * table-file layer. MakePersons draws every value from one std::mt19937 with a constant seed, so
 * the order of its rng() calls determines the data, and adding or moving a draw changes every
 * later row. WriteVelmora converts each UTF-8 text to code page 1250 with Cp1250 before storing
 * it. It creates Tobrask and then Helyek with one services object, file system and page manager.
 * Check turns any failing step into a std::runtime_error.
 */
#include "bench/BenchPersons.h"

#include <iterator>
#include <random>
#include <stdexcept>

#include "engine/foundation/VlmData.h"
#include "engine/foundation/VlmServices.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmTableFileSet.h"
#include "platform/IcuText.h"

const char *const kBenchCollation = "Hungarian_ci_as";
const char *const kBenchPhrase = "kémia";

namespace {
// File-local aliases, so the table definitions and the inserted phrase use exactly the exported
// values.
const char *const kCollation = kBenchCollation;
const char *const kPhrase = kBenchPhrase;

// Throws only when VlmFailed reports failure; the message is the step name followed by the
// services' last error text, so the failing call can be identified.
void Check(TVlmResult Result, const TVlmServices &Services, const char *What) {
  if (VlmFailed(Result))
    throw std::runtime_error(std::string(What) + ": " + Services.LastErrorMsg());
}
} // namespace

std::vector<TPerson> MakePersons(int Rows, std::vector<std::string> &Places) {
  static const char *const kFamily[] = {
      "Nagy",    "Kovács",  "Tóth",     "Szabó",  "Horváth", "Varga",   "Kiss",     "Molnár", "Németh",
      "Farkas",  "Balogh",  "Papp",     "Takács", "Juhász",  "Lakatos", "Mészáros", "Oláh",   "Simon",
      "Rácz",    "Fekete",  "Szilágyi", "Török",  "Fehér",   "Balázs",  "Gál",      "Kis",    "Szűcs",
      "Kocsis",  "Orsós",   "Pintér",   "Fodor",  "Szalai",  "Sipos",   "Magyar",   "Lukács", "Gulyás",
      "Biró",    "Király",  "Katona",   "László", "Jakab",   "Bogdán",  "Balog",    "Sándor", "Boros",
      "Fazekas", "Kelemen", "Antal",    "Orosz",  "Somogyi", "Ábrahám", "Élő",      "Öreg",   "Üveges",
      "Csonka",  "Dzsida",  "Zsigmond", "Győri",  "Cseh",    "Szekeres"};
  static const char *const kGiven[] = {"László",    "István",   "József",  "János", "Zoltán", "Sándor",
                                       "Gábor",     "Ferenc",   "Attila",  "Péter", "Tamás",  "Zsolt",
                                       "Mária",     "Erzsébet", "Katalin", "Ilona", "Éva",    "Anna",
                                       "Zsuzsanna", "Margit",   "Judit",   "Ágnes", "Andrea", "Erika",
                                       "Krisztina", "Ödön",     "Ürmös",   "Árpád", "Győző",  "Csaba"};
  static const char *const kWords[] = {
      "egyetem",  "tanár",  "laboratórium", "vegyész", "kutatás",   "professzor", "akadémia",  "intézet",
      "könyv",    "cikk",   "gyógyszer",    "ipar",    "gyár",      "mérnök",     "tanulmány", "díj",
      "elnök",    "tag",    "vizsgálat",    "módszer", "anyag",     "oldat",      "elem",      "vegyület",
      "Budapest", "Szeged", "Debrecen",     "Pécs",    "Kolozsvár", "Bécs",       "Berlin",    "Párizs"};
  std::mt19937 rng(20261213);
  // Copies a random element; std::size gives the array's length, so the modulo result is always a
  // valid index.
  auto pick = [&](auto &Array) { return std::string(Array[rng() % std::size(Array)]); };
  Places.clear();
  // The numeric suffix makes all 1,000 place names distinct even though the words repeat.
  for (int i = 0; i < 1000; ++i)
    Places.push_back(pick(kWords) + "-" + std::to_string(i));
  std::vector<TPerson> persons;
  persons.reserve(static_cast<size_t>(Rows));
  for (int i = 0; i < Rows; ++i) {
    TPerson p;
    p.Nev = pick(kFamily) + " " + pick(kGiven) + " " + std::to_string(rng() % 1000000);
    // rng() % 280 gives 0..279, so birth years fall in 1700..1979; death years are then 30..89
    // years later.
    const int born = 1700 + static_cast<int>(rng() % 280);
    p.Szuletett = pick(kWords) + ", " + std::to_string(born) + ". " + std::to_string(1 + rng() % 12) + ".";
    p.Elhunyt = pick(kWords) + ", " + std::to_string(born + 30 + static_cast<int>(rng() % 60)) + ".";
    // Words are appended until the biography reaches at least 1,000 bytes of UTF-8; it ends with a
    // space and may overshoot by up to one word.
    while (p.Eletrajz.size() < 1000)
      p.Eletrajz += pick(kWords) + " ";
    // Taken on average once per 100 persons; the phrase is inserted at half the current byte
    // length.
    if (rng() % 100 == 0)
      p.Eletrajz.insert(p.Eletrajz.size() / 2, std::string("szerves ") + kPhrase + " ");
    // Place numbers 0..999 match the ID values written to Helyek.
    p.Hely = static_cast<int32_t>(rng() % 1000);
    persons.push_back(std::move(p));
  }
  return persons;
}

std::string Cp1250(const std::string &Utf8) {
  std::string out;
  // Converts through UTF-16 first; a false result from IcuEncode means the code page could not be
  // used.
  if (!IcuEncode(1250, IcuUtf8ToUtf16(Utf8), out))
    throw std::runtime_error("code page 1250 is not available");
  return out;
}

// Both tables, record by record, through the table files.
void WriteVelmora(const std::string &Dir, const std::vector<TPerson> &Persons,
                  const std::vector<std::string> &Places) {
  TVlmServices services;
  TLxOSFileSystem osfs;
  osfs.SetBaseDirectory(Dir);
  services.SetOSFileSystem(&osfs);
  // The file system and page manager are declared before both table scopes, so they outlive each
  // TVlmTableFileSet that uses them.
  TVlmPageManager pm;
  pm.RegisterClient(1, 40960);
  {
    TVlmTableDefs defs;
    defs.CollationName = kCollation;
    for (const char *name : {"NEV", "SZULETETT", "ELHUNYT"})
      defs.ColumnDefs.Add(name, TVlmDataType::GetStringType(ctString, true, 50, kCollation, 6), 0);
    defs.ColumnDefs.Add("ELETRAJZ", TVlmDataType::GetStringType(ctMemo, true, 0, kCollation, 6), 0);
    defs.ColumnDefs.Add("HELY", TVlmDataType::GetDataType(ctLongInt, true, 6), 0);
    TVlmTableFileSet t(services, pm, osfs, "", "Tobrask");
    Check(t.Create(defs), services, "create Tobrask");
    // Column 4 is HELY; its data type formats the integer in a value holder before the value is
    // stored in the record.
    const TVlmDataType *intType = t.Columns()[4].DataType;
    for (const TPerson &p : Persons) {
      TVlmRecord r = t.NewRecord();
      r.SetAnsiString(0, Cp1250(p.Nev));
      r.SetAnsiString(1, Cp1250(p.Szuletett));
      r.SetAnsiString(2, Cp1250(p.Elhunyt));
      // The memo goes through the table set rather than the record, and its result is checked on
      // its own.
      Check(t.SetMemo(r, 3, Cp1250(p.Eletrajz)), services, "memo");
      TVlmValueHolder v;
      intType->SetInteger(*v, p.Hely);
      r.SetValue(4, *v);
      const int32_t recno = t.AppendRecord(r);
      // AppendRecord returns the new record number; a negative value is passed on as the result
      // code, and any other value becomes 0.
      Check(recno < 0 ? static_cast<TVlmResult>(recno) : 0, services, "append Tobrask");
    }
    // Closing inside the block finishes Tobrask before the Helyek table set is created.
    Check(t.Close(), services, "close Tobrask");
  }
  {
    TVlmTableDefs defs;
    defs.CollationName = kCollation;
    defs.ColumnDefs.Add("ID", TVlmDataType::GetDataType(ctLongInt, true, 6), 0);
    defs.ColumnDefs.Add("NEV", TVlmDataType::GetStringType(ctString, true, 50, kCollation, 6), 0);
    TVlmTableFileSet t(services, pm, osfs, "", "Helyek");
    Check(t.Create(defs), services, "create Helyek");
    const TVlmDataType *intType = t.Columns()[0].DataType;
    for (size_t i = 0; i < Places.size(); ++i) {
      TVlmRecord r = t.NewRecord();
      TVlmValueHolder v;
      // The ID is the place's index in Places, which ties HELY values to rows of this table.
      intType->SetInteger(*v, static_cast<int64_t>(i));
      r.SetValue(0, *v);
      r.SetAnsiString(1, Cp1250(Places[i]));
      const int32_t recno = t.AppendRecord(r);
      Check(recno < 0 ? static_cast<TVlmResult>(recno) : 0, services, "append Helyek");
    }
    Check(t.Close(), services, "close Helyek");
  }
}
