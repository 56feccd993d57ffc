// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's global parameters as the plug-ins read them: each row of the parameter table
// with its record's range and default, whole numbers, and the facts the row adds.
#include <array>
#include <utility>

#include "machine/machine_info.h"
#include "machine/parameter_table.h"

namespace tarsk {

namespace {

constexpr ParameterDescription Describe(const ParameterRow& row) {
  uint32_t flags = parameter_flags::kInteger | row.facts.flags;
  if (row.text != ValueText::None) flags |= parameter_flags::kMachineTexts;
  return {row.info.name,
          row.info.name,
          nullptr,
          static_cast<float>(row.info.minValue),
          static_cast<float>(row.info.maxValue),
          static_cast<float>(row.info.defaultValue),
          flags,
          "",
          row.facts.words,
          nullptr};
}

template <std::size_t... I>
constexpr std::array<ParameterDescription, kGlobalParameterCount> DescribeAll(
    std::index_sequence<I...>) {
  return {Describe(kParameterTable[I])...};
}

constexpr auto kGlobalRows = DescribeAll(std::make_index_sequence<kGlobalParameterCount>{});

}  // namespace

std::span<const ParameterDescription> GlobalParameterRows() noexcept { return kGlobalRows; }

}  // namespace tarsk
