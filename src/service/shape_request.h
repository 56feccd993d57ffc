// SPDX-License-Identifier: GPL-3.0-or-later
// What the table service is asked for: a request is the asking oscillator core's shape request,
// read whole when its set is built, not when it was asked for. The core embeds it.
#pragma once

#include <cstdint>

#include "base/lock_free_queue.h"
#include "base/patch_settings.h"

namespace tarsk {

struct ShapeRequest {
  explicit ShapeRequest(OscillatorSettings& shapeSettings) noexcept : settings(shapeSettings) {}
  ShapeRequest(const ShapeRequest&) = delete;
  ShapeRequest& operator=(const ShapeRequest&) = delete;

  OscillatorSettings& settings;  // mode, shape, strength, width, shift and the drift amounts
  LockFreeQueue replyQueue{15};  // finished sets delivered by the builder
  // Samples since the note started, for the drift of the shape and of the strength: advanced by
  // the host thread at every voice update, read by the worker while it builds.
  Relaxed<uint32_t> shapeClock{0};
  Relaxed<uint32_t> strengthClock{0};
};

using TableRequest = ShapeRequest*;

}  // namespace tarsk
