// VlmQuietErrors: a thread that records no last error. A session's catalog
// thread gives idle table locks back (writing what they held) beside the
// session's own thread; the session's last error belongs to that thread,
// so while a TVlmQuietErrors lives on the catalog thread, nothing it does
// records, saves or restores a last error in any session's services. What
// it fails to do stays with the table and is reported to the session's
// thread at its next lock.
//
// Thread-safety: the state is per thread.
#pragma once

class TVlmQuietErrors {
public:
  TVlmQuietErrors();
  ~TVlmQuietErrors();
  TVlmQuietErrors(const TVlmQuietErrors &) = delete;
  TVlmQuietErrors &operator=(const TVlmQuietErrors &) = delete;

  // Whether the calling thread records no last error now.
  static bool Active();
};
