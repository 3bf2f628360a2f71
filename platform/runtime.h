// SPDX-License-Identifier: MIT
// The C++ runtime's per-thread exception state, kept where throwing needs no
// memory. On Windows the statically linked runtime would allocate that state
// for each thread on its first throw and end the process when it cannot; for
// the length of a TeskRuntimeScope the state of the calling thread lives in
// the scope object instead, on the caller's stack. Every call into the
// library from outside (the factory, a command's operations) opens one
// before anything in it can throw, and lets no exception leave it. Elsewhere
// (POSIX) the runtime's thread-local storage needs no allocation and the
// scope does nothing.
#pragma once

class TeskRuntimeScope {
 public:
#ifdef _WIN32
  TeskRuntimeScope();
  ~TeskRuntimeScope();
#else
  TeskRuntimeScope() {}
#endif
  TeskRuntimeScope(const TeskRuntimeScope&) = delete;
  TeskRuntimeScope& operator=(const TeskRuntimeScope&) = delete;

#ifdef _WIN32
  // The runtime's state words (the caught-exception chain and the count of
  // exceptions in flight), zero while nothing is thrown.
  struct State {
    void* caughtExceptions;
    unsigned int uncaughtExceptions;
    void* reserved[2];
  };

 private:
  State state;
  // The state that the thread had before, put back when the scope ends.
  void* previous;
  bool entered;
#endif
};

#ifdef _WIN32
// Reserves the thread slot that scopes use; true once it is there. Scopes
// and throws reserve it on first use as well; a DLL calls this when it is
// loaded, so that the first call into it does not have to.
bool TeskPrepareRuntimeScopes();
// Gives the slot back, for a DLL being unloaded: no scope may be open and no
// thread of it throwing any more.
void TeskReleaseRuntimeScopes();
#endif
