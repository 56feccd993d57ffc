// SPDX-License-Identifier: GPL-3.0-or-later
// Value texts the host shows next to each parameter.
#pragma once

#include <cstdint>

namespace tarsk {

// Text for a raw parameter value in the parameter's unit, or null where the host should show
// the number itself. The text lives in one buffer shared by the module and stays valid until
// the next call.
const char* FormatValue(int32_t index, int32_t value) noexcept;

}  // namespace tarsk
