// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer harness: each input becomes one machine's life, driven only through the host's table
// of operations. The first eight bytes choose the sample rate (8000..192000) and the tick length
// (1..2^20 samples) for the whole run; the rest is a sequence of operations, each an opcode byte
// followed by its operands (see Op). Missing operand bytes read as 0. The table service is
// stepped to idle after every render (the deterministic scheduling), so a run is reproducible.
//
// Besides the sanitizers, every run checks that rendered samples are finite and within the bound
// derived from the signal chain (tests/robustness/output_bound.h), that a render reporting
// silence leaves exactly zeros, that value texts fit their 20-character buffer, and that the
// destructor returns.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "machine/machine_info.h"
#include "machine/synth_machine.h"
#include "module/host_interface.h"
#include "robustness/output_bound.h"

namespace {

using namespace tarsk;

enum class Op : uint8_t {
  WriteGlobal,    // offset, length, bytes: raw bytes into the GlobalValueBlock
  WriteTrack,     // offset, length, bytes: raw bytes into the TrackValueBlock
  Apply,          // ApplyParameters
  Render,         // u16 count (taken modulo 4097)
  SetTrackCount,  // i32
  ReleaseAll,
  RunCommand,      // i32 index; 0 (the About box) is skipped
  FormatValue,     // i32 index, i32 value
  WriteNote,       // track, note, velocity, delay bytes into one track entry
  WriteParameter,  // parameter index (modulo 64), u16 value at its offset and width
  Count,
};

constexpr int kMaxRender = 4096;
constexpr int kMaxOperations = 4000;
// Per input: while shapes move, every render is followed by up to 80 table builds, so a budget of
// renders keeps each run to a few tens of milliseconds and the search broad. Renders beyond it
// are skipped (their operand bytes still read).
constexpr int kMaxRenders = 48;
constexpr int kMaxRenderedSamples = 1 << 16;

class Input {
public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  uint32_t U32() { return Word() | (uint32_t{Word()} << 16); }
  int32_t I32() { return static_cast<int32_t>(U32()); }

private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

[[noreturn]] void Fail(const char* what, int detail, double value) {
  std::fprintf(stderr, "tarsk_fuzz: %s (at %d, value %g)\n", what, detail, value);
  std::abort();
}

void WriteBytes(Input& in, uint8_t* block, int size) {
  const int offset = in.Byte() % size;
  const int length = in.Byte() % (size - offset + 1);
  for (int i = 0; i < length; ++i) block[offset + i] = in.Byte();
}

// The host's first tick, written before Initialize: every global parameter at its default.
void WriteDefaults(MachineBase& m) {
  StoreDefaultValues(m.globalValues);
  std::memset(m.trackValues, 0, kTrackValueBlockSize);
}

float buffer[kMaxRender];

void CheckRender(MachineBase& m, int count, double bound) {
  // A sentinel that fails the finiteness test shows any sample the machine left unwritten.
  std::fill_n(buffer, kMaxRender, std::numeric_limits<float>::quiet_NaN());
  const bool sounded = m.operations->render(&m, buffer, count, 0);
  if (!sounded) {
    for (int i = 0; i < count; ++i) {
      if (buffer[i] != 0.0f)
        Fail("Render returned false but the buffer is not all zero", i, buffer[i]);
    }
    return;
  }
  if (count <= 0) Fail("Render of no samples returned true", count, 0);
  const int bad = robustness::FirstSampleOutside(buffer, count, bound);
  if (bad >= 0) Fail("output sample not finite or beyond the derived bound", bad, buffer[bad]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const double bound = robustness::DeriveOutputBound(robustness::kAnyValues).machine;
  Input in(data, size);
  HostTiming timing{};
  timing.sampleRate = static_cast<int32_t>(8000 + in.U32() % (192000 - 8000 + 1));
  timing.samplesPerTick = static_cast<int32_t>(1 + in.U32() % (1u << 20));

  MachineBase* m = CreateMachine();
  if (m == nullptr) Fail("CreateMachine returned null", 0, 0);
  static_cast<SynthMachine*>(m)->SetServiceMode(ServiceMode::Deterministic);
  m->timing = &timing;
  WriteDefaults(*m);
  m->operations->initialize(m, nullptr);
  m->operations->applyParameters(m);

  int renders = 0;
  int rendered = 0;
  for (int n = 0; n < kMaxOperations && !in.Empty(); ++n) {
    switch (static_cast<Op>(in.Byte() % static_cast<uint8_t>(Op::Count))) {
      case Op::WriteGlobal: WriteBytes(in, m->globalValues, kGlobalValueBlockSize); break;
      case Op::WriteTrack: WriteBytes(in, m->trackValues, kTrackValueBlockSize); break;
      case Op::Apply: m->operations->applyParameters(m); break;
      case Op::Render: {
        const int count = in.Word() % (kMaxRender + 1);
        if (renders < kMaxRenders && rendered + count <= kMaxRenderedSamples) {
          ++renders;
          rendered += count;
          CheckRender(*m, count, bound);
        }
        break;
      }
      case Op::SetTrackCount: m->operations->setTrackCount(m, in.I32()); break;
      case Op::ReleaseAll: m->operations->releaseAll(m); break;
      case Op::RunCommand: {
        const int32_t index = in.I32();
        if (index != 0) m->operations->runCommand(m, index);
        break;
      }
      case Op::FormatValue: {
        const int32_t index = in.I32();
        const int32_t value = in.I32();
        const char* text = m->operations->formatValue(m, index, value);
        if (text != nullptr && strnlen(text, 64) >= 20) {
          Fail("value text longer than its 20-character buffer", index, value);
        }
        break;
      }
      case Op::WriteNote: {
        uint8_t* entry = m->trackValues + (in.Byte() % kMaxTracks) * kTrackEntrySize;
        entry[0] = in.Byte();
        entry[1] = in.Byte();
        entry[2] = in.Byte();
        break;
      }
      case Op::WriteParameter: {
        const int index = in.Byte() % kGlobalParameterCount;
        const uint16_t v = in.Word();
        uint8_t* at = m->globalValues + ParameterOffset(index);
        at[0] = static_cast<uint8_t>(v);
        if (ParameterWidth(index) == 2) at[1] = static_cast<uint8_t>(v >> 8);
        break;
      }
      case Op::Count: break;
    }
  }

  m->operations->destroy(m, kDeleteFlag);
  return 0;
}
