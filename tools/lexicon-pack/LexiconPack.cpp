/*
 * Writes the lexicon's database image: a new compound container in a temporary file beside
 * OutputFile, holding one table shaped by MakeDefs with one record per person, all under one write
 * lock. The engine's clock is set to Days for the whole run and reset on both the success and the
 * failure path. On any failure the temporary file is removed and the exception is rethrown, so the
 * final rename replaces OutputFile only after the container was fully written and closed.
 */
#include "tools/lexicon-pack/LexiconPack.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/foundation/VlmData.h"
#include "engine/foundation/VlmServices.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/storage/lxCompoundFile.h"
#include "engine/tables/VlmTableFileSet.h"

namespace {

// A fixed signature keeps the image reproducible (40 letters with the marks
// "v", "l", "m" at 7, 24 and 37).
const char *const kSignature = "orvellavhungarianchemistlexiconorvellmns";

const char *const kCollation = "Hungarian_ci_as";

// The columns' order here gives the column numbers 0 to 4 that PackLexicon writes.
void MakeDefs(TVlmTableDefs &Defs) {
  Defs.CollationName = kCollation;
  Defs.Capacity = 10000000;
  for (const char *name : {"NEV", "SZULETETT", "ELHUNYT"})
    Defs.ColumnDefs.Add(name, TVlmDataType::GetStringType(ctString, true, 50, kCollation, 6), 0);
  Defs.ColumnDefs.Add("ELETRAJZ", TVlmDataType::GetStringType(ctMemo, true, 0, kCollation, 6), 0);
  Defs.ColumnDefs.Add("FOTO", TVlmDataType::GetBinaryType(ctBlob, true, 0, 6), 0);
}

std::string ReadFile(const std::string &Path) {
  std::ifstream in(Path, std::ios::binary);
  if (!in)
    throw ELexiconSourceError(Path + ": cannot be read");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A result that did not fail returns at once. A failure becomes std::runtime_error carrying the
// services' last error message, with "file: name: " in front when Person is given.
void Check(TVlmResult Result, const TVlmServices &Services, const TLexiconPerson *Person) {
  if (!VlmFailed(Result))
    return;
  std::string who = Person ? Person->FileName + ": " + Person->Nev + ": " : "";
  throw std::runtime_error(who + Services.LastErrorMsg());
}

// An empty text is stored as null, for example the empty ELHUNYT of a living person.
void SetText(TVlmRecord &Record, int Col, const std::string &Cp1250) {
  if (Cp1250.empty())
    Record.SetNull(Col);
  else
    Record.SetAnsiString(Col, Cp1250);
}

} // namespace

// 25569 is the number of days from 1899-12-30 to the Unix epoch. For example, 86400 seconds gives
// 25570.0 and 43200 gives 25569.5.
double LexiconUnixToDays(long long UnixSeconds) {
  return 25569.0 + static_cast<double>(UnixSeconds) / 86400.0;
}

void PackLexicon(const std::vector<TLexiconPerson> &Persons, const std::string &PortraitDir,
                 const std::string &OutputFile, double Days) {
  const std::string tmp = OutputFile + ".tmp";
  // Any temporary file left over is removed first; OutputFile itself is untouched until the
  // rename.
  std::filesystem::remove(tmp);
  LxSetClockOverride(Days);
  try {
    TLxCompoundFileIntf container(tmp);
    container.NewFile();
    container.Open();
    // One write lock for the whole pack: the background thread never finds
    // the container idle, so the header's change counter ends the same on
    // every run and the image is reproducible.
    if (!container.BeginWrite())
      throw std::runtime_error("Cannot lock " + tmp + " for writing.");
    {
      TVlmServices services;
      TVlmPageManager pm;
      pm.RegisterClient(1, 40960);
      TVlmTableDefs defs;
      MakeDefs(defs);
      TVlmTableFileSet table(services, pm, container, "", "Tobrask");
      TVlmTableFileOptions options;
      options.Signature = kSignature;
      options.BlobBlockSize = 512;
      Check(table.Create(defs, options), services, nullptr);
      for (const TLexiconPerson &p : Persons) {
        TVlmRecord r = table.NewRecord();
        SetText(r, 0, LexiconToCp1250(p, "NEV", p.Nev, kLexiconShortTextMax));
        SetText(r, 1, LexiconToCp1250(p, "SZULETETT", p.Szuletett, kLexiconShortTextMax));
        SetText(r, 2, LexiconToCp1250(p, "ELHUNYT", p.Elhunyt, kLexiconShortTextMax));
        Check(table.SetMemo(r, 3, LexiconToCp1250(p, "ELETRAJZ", p.Eletrajz)), services, &p);
        // A picture is stored as two zero bytes followed by the file's bytes. A person without a
        // picture leaves the blob unset, and ReadFile raises ELexiconSourceError naming the path.
        if (!p.Foto.empty())
          Check(table.SetBlob(r, 4, std::string(2, '\0') + ReadFile(PortraitDir + "/" + p.Foto)), services,
                &p);
        int32_t recno = table.AppendRecord(r);
        // AppendRecord gives a record number or a negative result; only a negative value is passed
        // on as a failure, and a record number turns into 0.
        Check(recno < 0 ? static_cast<TVlmResult>(recno) : 0, services, &p);
      }
      Check(table.Close(), services, nullptr);
    }
    // The inner block has ended, so the table and its managers are destroyed before the lock is
    // released and the container closed.
    container.EndWrite();
    container.Close();
  } catch (...) {
    // The clock is reset and the partial file removed before the exception goes on.
    LxClearClockOverride();
    std::filesystem::remove(tmp);
    throw;
  }
  LxClearClockOverride();
  std::filesystem::rename(tmp, OutputFile);
}
