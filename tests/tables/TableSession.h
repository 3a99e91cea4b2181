// A session of the table tests (and the lexicon image they open): its own services on the test directory's
// file system, the lock files in the same directory, and a short locking
// timeout (a waiting lock gives up after 5 tries).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "LexiconImage.h"
#include "engine/foundation/VlmServices.h"
#include "engine/storage/lxFileSystem.h"
#include "storage/ChildProcess.h"

struct TSession {
  TSession(const std::string &Dir, int16_t Hdl, uint32_t Station, TLxOSFileSystem &Fs) : Services(Hdl) {
    Services.StationId = Station;
    Services.StationName = "S" + std::to_string(Station);
    Services.SetOSFileSystem(&Fs);
    auto lfs = std::make_unique<TLxOSFileSystem>();
    lfs->SetBaseDirectory(Dir);
    Services.SetLockFileSystem(std::move(lfs));
    Services.LockingTimeout = 25;
  }
  TVlmServices Services;
};
