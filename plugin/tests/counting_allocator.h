// SPDX-License-Identifier: GPL-3.0-or-later
// Counts the allocations a thread makes while a CountAllocations lives on it. The program that
// includes counting_allocator.cpp replaces malloc and friends for every library it loads, so a
// plug-in's operator new is counted as well.
#pragma once

namespace tarsk::plugin::test {

class CountAllocations {
public:
  CountAllocations() noexcept;
  ~CountAllocations();
  CountAllocations(const CountAllocations&) = delete;
  CountAllocations& operator=(const CountAllocations&) = delete;
  long Count() const noexcept;
};

}  // namespace tarsk::plugin::test
