// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// A hook into the global operator new and delete, for tests that make chosen
// allocations fail. allocationhook.cpp replaces the forms that the library
// and the standard library use; only an executable that lists it among its
// sources gets them (the other tests keep the runtime's own, which the
// sanitizers check for mismatched pairs). Without a hook they only allocate.
#pragma once

#include <cstddef>

class AllocationHook {
 public:
  // True: this allocation of size bytes throws std::bad_alloc (the nothrow
  // form returns null).
  virtual bool Fails(std::size_t size) = 0;
  // A block that operator new returned, and one that operator delete frees.
  virtual void Allocated(void* /*block*/, std::size_t /*size*/) {}
  virtual void Released(void* /*block*/) {}

 protected:
  ~AllocationHook() = default;
};

// Installs hook (null: none) for every later allocation of the process.
void SetAllocationHook(AllocationHook* hook);
