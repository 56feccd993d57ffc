// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>

namespace tarsk::platform {

inline std::atomic<int> processorCountOverride{0};

}  // namespace tarsk::platform
