// The single-file container under power loss (PowerLossSweep.h): units of
// work that overwrite tiles, grow a file, make, delete and rename files and
// cut the container, each ended by Commit. The container's own unit of
// atomicity is a flush (Commit's, or one its cache or background thread
// makes on the way), not a unit of work: after a power loss at any change
// every virtual file must be whole as some unit from the last acknowledged
// one on left it (acknowledged work is never lost, nothing is torn), and the
// container check must find nothing.
//
// Full sweep (every crash point, six losses each; opt-in):
//   build/bin/test_storage --gtest_also_run_disabled_tests
//       --gtest_filter='CompoundPowerLoss.DISABLED_Full*'
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/storage/lxCompoundFile.h"
#include "storage/PowerLossDisk.h"
#include "storage/PowerLossSweep.h"
#include "storage/TestDir.h"

namespace {

namespace fs = std::filesystem;

std::string Pattern(char C, size_t Size) {
  std::string s(Size, C);
  for (size_t i = 0; i < Size; i += 97)
    s[i] = static_cast<char>(C + 1);
  return s;
}

class TContainerSubject : public ISweepSubject {
public:
  void Make(const fs::path &Root) override {
    TLxCompoundFileIntf cf(Name(Root));
    cf.NewFile();
    cf.Open();
    Put(cf, "A", Pattern('a', 3 * 8192));
    Put(cf, "B", Pattern('b', 4 * 8192));
    cf.Close();
  }
  size_t UnitCount() const override { return 3; }
  bool Open(const fs::path &Root, std::string &Why) override {
    try {
      FCf = std::make_unique<TLxCompoundFileIntf>(Name(Root));
      FCf->Open();
      return true;
    } catch (const std::exception &e) {
      Why = e.what();
      FCf.reset();
      return false;
    }
  }
  bool RunUnit(size_t Unit) override {
    try {
      switch (Unit) {
      case 0: // tiles overwritten in place, a file grown, a file made
        if (!Put(*FCf, "A", Pattern('n', 5 * 8192)) || !Put(*FCf, "C", Pattern('c', 2 * 8192)))
          return false;
        break;
      case 1: // a file deleted, the container cut
        if (!FCf->DeleteFile("B") || !Put(*FCf, "A", Pattern('m', 100)))
          return false;
        break;
      default: // a file renamed and rewritten
        if (!FCf->RenameFile("C", "D") || !Put(*FCf, "D", Pattern('d', 3 * 8192)))
          return false;
        break;
      }
      FCf->Commit();
      return true;
    } catch (const std::exception &) {
      return false;
    }
  }
  std::string State() override {
    std::string state;
    for (const char *name : {"A", "B", "C", "D"}) {
      const int32_t h = FCf->OpenFile(name, 0);
      if (h < 0)
        continue;
      std::string data(static_cast<size_t>(FCf->GetFileSize(h)), '\0');
      const bool read = FCf->FileRead(h, 0, data.data(), static_cast<int32_t>(data.size())) ==
                        static_cast<int32_t>(data.size());
      FCf->CloseFile(h);
      state += std::string(name) + " " + std::to_string(data.size()) + " " +
               (read ? std::to_string(std::hash<std::string>()(data)) : std::string("unreadable")) + "; ";
    }
    return state;
  }
  // Each file as one of the states from Acknowledged to Started units left
  // it (absent included).
  std::string Judge(const std::string &State, const std::vector<std::string> &States, size_t Acknowledged,
                    size_t Started) override {
    for (const char *name : {"A", "B", "C", "D"}) {
      bool found = false;
      for (size_t j = Acknowledged; j <= Started && j < States.size() && !found; ++j)
        found = FileIn(States[j], name) == FileIn(State, name);
      if (!found)
        return std::string("file ") + name + " is \"" + FileIn(State, name) + "\" in \"" + State +
               "\", as no unit from " + std::to_string(Acknowledged) + " to " + std::to_string(Started) +
               " left it";
    }
    return "";
  }
  void Close() override {
    try {
      if (FCf)
        FCf->Close();
    } catch (const std::exception &) {
    }
    FCf.reset();
  }
  std::string Check(const fs::path &Root) override {
    std::string found;
    TLxCompoundFileIntf cf(Name(Root));
    cf.PerformCheck(
        [&](const std::string &Path, const std::string &Msg) { found += Path + ": " + Msg + "; "; });
    return found;
  }

  TLxCompoundFileIntf &Container() { return *FCf; }

private:
  // The part of a state about file Name ("" when absent).
  static std::string FileIn(const std::string &State, const std::string &Name) {
    const size_t at = State.rfind(Name + " ", 0) == 0 ? 0 : State.find("; " + Name + " ");
    if (at == std::string::npos)
      return "";
    const size_t from = at == 0 ? 0 : at + 2;
    return State.substr(from, State.find(';', from) - from);
  }
  static std::string Name(const fs::path &Root) { return (Root / "adat.vlmd").string(); }
  static bool Put(TLxCompoundFileIntf &Cf, const std::string &Name, const std::string &Data) {
    int32_t h = Cf.OpenFile(Name, 2);
    if (h < 0)
      h = Cf.CreateFile(Name);
    if (h < 0)
      return false;
    const bool ok = Cf.FileWrite(h, 0, Data.data(), static_cast<int32_t>(Data.size())) ==
                    static_cast<int32_t>(Data.size());
    if (ok)
      Cf.SetFileSize(h, static_cast<int64_t>(Data.size()));
    Cf.CloseFile(h);
    return ok;
  }

  std::unique_ptr<TLxCompoundFileIntf> FCf;
};

void SweepContainer(bool Full) {
  TTestDir dir;
  TContainerSubject subject;
  const fs::path work =
      std::getenv("VLM_POWERLOSS_KEEP") ? fs::path(std::getenv("VLM_POWERLOSS_KEEP")) : fs::path(dir.Path());
  fs::create_directories(work);
  TPowerLossSweeper sweeper(subject, work);
  for (const std::string &problem : sweeper.Sweep(Full))
    ADD_FAILURE() << problem;
}

} // namespace

TEST(CompoundPowerLoss, SampledCrashPointsKeepAcknowledgedFilesWhole) { SweepContainer(false); }

TEST(CompoundPowerLoss, DISABLED_FullSweep) { SweepContainer(true); }

// Commit without syncs: the same writes, none synced; the container as the
// process left it has the commit, the disk after a power loss has not, and
// both are whole.
TEST(CompoundPowerLoss, ACommitWithoutSyncsSurvivesTheProcessOnly) {
  TTestDir dir;
  const fs::path root = fs::path(dir.Path()) / "w";
  fs::create_directory(root);
  TContainerSubject subject;
  subject.Make(root);
  std::string why, before, after;
  {
    TPowerLossDisk disk(root.string());
    ASSERT_TRUE(subject.Open(root, why)) << why;
    before = subject.State();
    auto &cf = subject.Container();
    const int32_t h = cf.OpenFile("A", 2);
    ASSERT_GE(h, 0);
    const std::string data = Pattern('s', 300); // within the file: nothing to allocate
    ASSERT_EQ(cf.FileWrite(h, 8000, data.data(), static_cast<int32_t>(data.size())),
              static_cast<int32_t>(data.size()));
    // the handle stays open: closing the last one lets the container flush
    // (with syncs) as it gives its write lock back
    const int64_t first = disk.ChangeCount() + 1;
    cf.Commit(false);
    after = subject.State();
    std::string syncs;
    for (int64_t i = first; i <= disk.ChangeCount(); ++i)
      if (disk.Describe(i).rfind("sync", 0) == 0)
        syncs += disk.Describe(i) + "; ";
    EXPECT_EQ(syncs, "");
    EXPECT_GE(disk.ChangeCount(), first) << "the commit wrote nothing";
    disk.SetCrashPoint(disk.ChangeCount() + 1); // the power fails now
    cf.CloseFile(h);
    subject.Close();
    disk.WriteImage((fs::path(dir.Path()) / "kept").string(), TPowerLoss::plAllKept, 0);
    disk.WriteImage((fs::path(dir.Path()) / "lost").string(), TPowerLoss::plAllLost, 0);
  }
  ASSERT_NE(before, after);
  for (const char *image : {"kept", "lost"}) {
    const fs::path where = fs::path(dir.Path()) / image;
    ASSERT_TRUE(subject.Open(where, why)) << image << ": " << why;
    const std::string state = subject.State();
    EXPECT_EQ(state, image == std::string("kept") ? after : before) << image;
    subject.Close();
    EXPECT_EQ(subject.Check(where), "") << image;
  }
}
