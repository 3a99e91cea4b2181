// PowerLossSweep: the harness of the power-loss sweeps. A subject (a
// database and a piece of work made of units, each committed on its own)
// runs on a copy of its template whose disk (PowerLossDisk.h) loses its
// power before its Nth change, for each N of a sweep; what the power loss
// left is opened again (which recovers it) and must hold the state after
// some number of units: at least every unit whose commit was acknowledged,
// at most every unit that was started, never anything else; and the
// subject's check of it must be clean.
//
// The normal suites run a sample of crash points with every unsynced change
// lost and with one random subset of them kept; the full sweep runs every
// crash point with every unsynced change lost, all kept (the death of the
// process) and four random subsets.
//
// For diagnosis: VLM_POWERLOSS_TRACE prints the states and the changes of
// the run without power loss (with VLM_POWERLOSS_TRACE_ALL those of every
// run); VLM_POWERLOSS_KEEP=DIR keeps the failing runs (the crashed
// directory and its image) below DIR;
// VLM_POWERLOSS_ALL lists every problem instead of the first five (SQL
// sweeps).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "storage/PowerLossDisk.h"

class ISweepSubject {
public:
  virtual ~ISweepSubject() = default;
  // Makes the database before the work below Root (an existing directory).
  virtual void Make(const std::filesystem::path &Root) = 0;
  virtual size_t UnitCount() const = 0;
  // Opens the database below Root; false when it cannot ("" or the reason
  // in Why).
  virtual bool Open(const std::filesystem::path &Root, std::string &Why) = 0;
  // Runs unit Unit (0-based) of the work: true when it was committed.
  virtual bool RunUnit(size_t Unit) = 0;
  // The contents of the open database.
  virtual std::string State() = 0;
  // Closes the database; failures are ignored.
  virtual void Close() = 0;
  // What a check of the closed database below Root finds ("" nothing).
  virtual std::string Check(const std::filesystem::path &Root) = 0;
  // Whether State may follow a power loss after Acknowledged units were
  // committed and Started were begun, States being the states before the
  // work and after each unit: "" when it may, else why not. By default it
  // must be one of the states from Acknowledged to Started units.
  virtual std::string Judge(const std::string &State, const std::vector<std::string> &States,
                            size_t Acknowledged, size_t Started);
};

class TPowerLossSweeper {
public:
  // Runs below Work (an existing, empty directory).
  TPowerLossSweeper(ISweepSubject &Subject, const std::filesystem::path &Work);

  // Runs the sweep; the problems found (at most MaxProblems), each naming
  // its crash point and loss. Empty when every run was sound.
  std::vector<std::string> Sweep(bool Full, size_t MaxProblems = 5);

private:
  // The states with no power loss: before the work and after each unit.
  std::vector<std::string> States();
  // One run: "" when sound, else what is wrong. Count: the changes asked for.
  std::string Run(int64_t CrashAt, TPowerLoss Loss, uint32_t Seed, int64_t &Count);

  ISweepSubject &FSubject;
  std::filesystem::path FWork, FTemplate;
  std::vector<std::string> FStates;
  int FRunNo = 0;
};
