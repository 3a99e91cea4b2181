/*
 * Sweeps power losses over a subject's work: Sweep builds a template database with Make, records
 * through States the subject's state before the work and after each unit, then calls Run once per
 * crash point and loss case. Each run copies the template, runs the units on a TPowerLossDisk set
 * to fail at that change, writes the image the loss leaves, reopens it and has Judge and Check
 * inspect it. FStates is shared between States and Run, so States must run first.
 */
#include "storage/PowerLossSweep.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace fs = std::filesystem;

std::string ISweepSubject::Judge(const std::string &State, const std::vector<std::string> &States,
                                 size_t Acknowledged, size_t Started) {
  // std::find takes the first equal state, so if two states match, the smaller unit count is
  // judged.
  const auto at = std::find(States.begin(), States.end(), State);
  const size_t j = static_cast<size_t>(at - States.begin());
  if (at == States.end())
    return "state \"" + State + "\" is no state of the work";
  // The state after j units is accepted only from Acknowledged through Started; with 1
  // acknowledged and 2 started, indexes 1 and 2 pass and 0 fails.
  if (j < Acknowledged || j > Started)
    return "state after " + std::to_string(j) + " units; " + std::to_string(Acknowledged) +
           " acknowledged, " + std::to_string(Started) + " started";
  return "";
}

TPowerLossSweeper::TPowerLossSweeper(ISweepSubject &Subject, const fs::path &Work)
    : FSubject(Subject), FWork(Work), FTemplate(Work / "template") {}

std::vector<std::string> TPowerLossSweeper::States() {
  const fs::path run = FWork / "states";
  fs::copy(FTemplate, run, fs::copy_options::recursive);
  std::vector<std::string> states;
  std::string why;
  if (FSubject.Open(run, why)) {
    states.push_back(FSubject.State());
    // Stops at the first unit that does not commit, which leaves fewer than UnitCount()+1 states
    // for Sweep to reject.
    for (size_t u = 0; u < FSubject.UnitCount() && FSubject.RunUnit(u); ++u)
      states.push_back(FSubject.State());
  }
  // Close is called even when Open failed.
  FSubject.Close();
  fs::remove_all(run);
  return states;
}

std::string TPowerLossSweeper::Run(int64_t CrashAt, TPowerLoss Loss, uint32_t Seed, int64_t &Count) {
  const fs::path run = FWork / ("run" + std::to_string(++FRunNo));
  const fs::path root = run / "w", image = run / "img";
  fs::create_directory(run);
  fs::copy(FTemplate, root, fs::copy_options::recursive);
  size_t acknowledged = 0, started = 0;
  std::string what;
  {
    TPowerLossDisk disk(root.string());
    disk.SetCrashPoint(CrashAt);
    std::string why;
    if (FSubject.Open(root, why))
      for (size_t u = 0; u < FSubject.UnitCount(); ++u) {
        // A unit counts as started before it runs and as acknowledged only once RunUnit returns
        // true, so the unit the crash refuses is started but not acknowledged.
        ++started;
        if (!FSubject.RunUnit(u))
          break;
        ++acknowledged;
      }
    FSubject.Close();
    // Read after Close, so any changes made while closing are counted too.
    Count = disk.ChangeCount();
    if ((CrashAt == 0 || std::getenv("VLM_POWERLOSS_TRACE_ALL")) && std::getenv("VLM_POWERLOSS_TRACE"))
      for (int64_t i = 1; i <= Count; ++i)
        std::printf("change %lld: %s\n", static_cast<long long>(i), disk.Describe(i).c_str());
    const char *lossName = Loss == TPowerLoss::plAllLost   ? "all unsynced changes lost"
                           : Loss == TPowerLoss::plAllKept ? "all unsynced changes kept"
                                                           : "random subset kept, seed ";
    what = "power lost before change " + std::to_string(CrashAt) + " of " + std::to_string(Count) + " (" +
           disk.Describe(CrashAt) + "), " + lossName +
           (Loss == TPowerLoss::plRandom ? std::to_string(Seed) : std::string()) + ": ";
    disk.WriteImage(image.string(), Loss, Seed);
  }
  std::string problem, why;
  // Reopening the image is what recovers it; a failure to open is itself a problem.
  if (!FSubject.Open(image, why)) {
    problem = "cannot open: " + why;
  } else {
    problem = FSubject.Judge(FSubject.State(), FStates, acknowledged, started);
  }
  FSubject.Close();
  // Check runs on the closed image whether or not it opened, and its finding is joined to any
  // earlier problem.
  if (std::string found = FSubject.Check(image); !found.empty())
    problem += (problem.empty() ? "" : "; ") + std::string("check: ") + found;
  // The runs that fail are kept below VLM_POWERLOSS_KEEP, for diagnosis (the
  // work directory goes with the test).
  fs::path kept;
  if (const char *keep = std::getenv("VLM_POWERLOSS_KEEP"); keep && !problem.empty()) {
    kept = fs::path(keep) / (FWork.filename().string() + "-" + run.filename().string());
    std::error_code ec;
    fs::create_directories(kept.parent_path(), ec);
    fs::copy(run, kept, fs::copy_options::recursive, ec);
  }
  fs::remove_all(run);
  return problem.empty() ? "" : what + problem + (kept.empty() ? "" : " in " + kept.string());
}

std::vector<std::string> TPowerLossSweeper::Sweep(bool Full, size_t MaxProblems) {
  fs::create_directory(FTemplate);
  FSubject.Make(FTemplate);
  FStates = States();
  if (std::getenv("VLM_POWERLOSS_TRACE"))
    for (const std::string &s : FStates)
      std::printf("state: %s\n", s.c_str());
  // Fewer states means some unit failed to commit even without a power loss.
  if (FStates.size() != FSubject.UnitCount() + 1)
    return {"the work does not run without a power loss"};
  int64_t n = 0;
  // CrashAt 0 never fails, so this run yields n, the change count, and must itself be sound.
  if (std::string problem = Run(0, TPowerLoss::plAllLost, 0, n); !problem.empty() || n == 0)
    return {problem.empty() ? "the work changes nothing" : problem};
  struct TLossCase {
    TPowerLoss Loss;
    uint32_t Seed;
  };
  std::vector<TLossCase> losses{{TPowerLoss::plAllLost, 0}, {TPowerLoss::plRandom, 1}};
  if (Full)
    losses = {{TPowerLoss::plAllLost, 0}, {TPowerLoss::plAllKept, 0}, {TPowerLoss::plRandom, 1},
              {TPowerLoss::plRandom, 2},  {TPowerLoss::plRandom, 3},  {TPowerLoss::plRandom, 4}};
  std::vector<std::string> problems;
  // A crash point beyond the last change is the run without power loss.
  for (int64_t k = 1; k <= n + 1; ++k) {
    // Without Full, only k 1 to 3, k from n-1 on, and multiples of max(1, n/8) run; with n = 40
    // that is 1, 2, 3, 5, 10, ..., 35, 39, 40, 41.
    if (!Full && k > 3 && k < n - 1 && k % std::max<int64_t>(1, n / 8) != 0)
      continue;
    for (const TLossCase &l : losses) {
      int64_t count = 0;
      if (std::string problem = Run(k, l.Loss, l.Seed, count); !problem.empty()) {
        problems.push_back(problem);
        // Returns early once MaxProblems problems have been collected, skipping the remaining
        // crash points.
        if (problems.size() >= MaxProblems)
          return problems;
      }
    }
  }
  return problems;
}
