// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the music host, built for 32-bit Windows and run under Wine. It knows the
// plug-in only by its file name and its binary interface: the records GetInfo returns, byte by
// byte, and the 19-slot table of __thiscall operations, each called with exactly its argument
// count while the stack pointer is measured around the call.
//
//   wine_host.exe <dll> binary | lifecycle | play | pitch | formats <out-file> | speed
//   wine_host.exe <dll> script <script-file> <out-file> | render <out-file>
#define WIN32_LEAN_AND_MEAN
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>
#include <windows.h>

#include "tests/support/heavy_patch.h"
#include "tests/wine/play_script.h"

// CallThiscall(fn, self, args, count, misalign, &espDelta): pushes `count` 32-bit arguments
// (right to left), puts `self` in ECX and calls fn, starting from a stack misaligned by
// `misalign` bytes from 16 as a host compiled for 4-byte alignment may leave it. espDelta is
// the stack pointer after the call minus before the pushes: 0 when the callee popped exactly
// its arguments. Returns EAX.
extern "C" uint32_t CallThiscall(const void* fn, void* self, const uint32_t* args, int count,
                                 int misalign, int32_t* espDelta);
asm(R"(
  .text
  .globl _CallThiscall
_CallThiscall:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  andl $-16, %esp
  subl 24(%ebp), %esp
  movl %esp, %edi
  movl 16(%ebp), %esi
  movl 20(%ebp), %ecx
1:
  testl %ecx, %ecx
  jz 2f
  decl %ecx
  pushl (%esi,%ecx,4)
  jmp 1b
2:
  movl 12(%ebp), %ecx
  call *8(%ebp)
  movl %esp, %edx
  subl %edi, %edx
  movl 28(%ebp), %ecx
  movl %edx, (%ecx)
  leal -12(%ebp), %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
)");

namespace {

int failures = 0;

void Check(bool ok, const char* what, long long got = 0, long long want = 0) {
  if (!ok) {
    ++failures;
    std::printf("FAIL: %s (got %lld, want %lld)\n", what, got, want);
  }
}

// The worker's pace made a deterministic one, as the native host's: the worker builds only
// between the host's render calls, and every set asked for in one call is built before the
// next. The DLL's worker sleeps only after a step that found nothing to build (a yield between
// builds is a sleep of 0), so the host points the DLL's import of Sleep at GatedSleep, and an
// idle sleep is where the worker waits while the host renders. The DLL itself is unchanged.
class WorkerGate {
public:
  // Points `module`'s import of KERNEL32's Sleep at GatedSleep; false if it has none.
  static bool Install(HMODULE module) {
    auto* base = reinterpret_cast<uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return false;
    for (auto* entry =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
      if (lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), "KERNEL32.dll") != 0)
        continue;
      const auto* names =
          reinterpret_cast<const IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
      auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
      for (; names->u1.AddressOfData != 0; ++names, ++slots) {
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
        const auto* named =
            reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
        if (std::strcmp(reinterpret_cast<const char*>(named->Name), "Sleep") != 0) continue;
        DWORD protection = 0;
        if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                            &protection)) {
          return false;
        }
        slots->u1.Function = reinterpret_cast<uintptr_t>(&GatedSleep);
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
        return true;
      }
    }
    return false;
  }

  // Holds the worker at its next idle sleep and waits until it is there: from then on it builds
  // only in CatchUp. Every render call between Hold and Release is to be followed by CatchUp.
  static void Hold() {
    wanted_.store(true);
    Await(true, "the worker parks at its idle sleep");
  }
  // After a render call: lets the worker build every set asked for so far, and holds it again.
  static void CatchUp() {
    wanted_.store(false);
    Await(false, "the worker leaves its gate");
    Hold();
  }
  static void Release() { wanted_.store(false); }

private:
  static void WINAPI GatedSleep(DWORD ms) {
    if (ms == 0 || !wanted_.load()) {
      Sleep(ms);
      return;
    }
    parked_.store(true);
    while (wanted_.load()) Sleep(0);
    parked_.store(false);
  }
  // A worker that never parks (there is none on one processor) fails the check once and lets
  // the host go on ungated.
  static void Await(bool parked, const char* what) {
    const DWORD start = GetTickCount();
    while (!broken_ && parked_.load() != parked) {
      if (GetTickCount() - start > 60000) {
        Check(false, what);
        broken_ = true;
        wanted_.store(false);
        return;
      }
      Sleep(0);
    }
  }

  static inline std::atomic<bool> wanted_{false};
  static inline std::atomic<bool> parked_{false};
  static inline bool broken_ = false;
};

int32_t Int32At(const void* base, int offset) {
  int32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, 4);
  return v;
}
const void* PointerAt(const void* base, int offset) {
  return reinterpret_cast<const void*>(static_cast<uintptr_t>(Int32At(base, offset)));
}

struct Expected {
  int type;
  const char* name;
  int max;
  int def;
};
// The host-visible parameter table: type (0 note, 2 byte, 3 word), name, max, default.
constexpr Expected kParameters[67] = {
    {2, "Osc1Mode", 128, 0},
    {3, "Osc1Shape", 32767, 0},
    {3, "Osc1ShapeFast", 32767, 16384},
    {3, "Osc1ShapeSlow", 32767, 16384},
    {3, "Osc1Strength", 32767, 0},
    {3, "Osc1StrengthFast", 32767, 16384},
    {3, "Osc1StrengthSlow", 32767, 16384},
    {3, "Osc1Width", 32767, 32767},
    {3, "Osc1Shift", 32767, 0},
    {3, "Osc1Pitch", 32768, 16384},
    {2, "Osc1Attack", 128, 0},
    {2, "Osc1Decay", 128, 0},
    {2, "Osc1Sustain", 128, 128},
    {2, "Osc1Release", 128, 128},
    {3, "Osc1Mix", 32767, 32767},
    {2, "Osc2Mode", 128, 0},
    {3, "Osc2Shape", 32767, 0},
    {3, "Osc2ShapeFast", 32767, 16384},
    {3, "Osc2ShapeSlow", 32767, 16384},
    {3, "Osc2Strength", 32767, 0},
    {3, "Osc2StrengthFast", 32767, 16384},
    {3, "Osc2StrengthSlow", 32767, 16384},
    {3, "Osc2Width", 32767, 32767},
    {3, "Osc2Shift", 32767, 0},
    {3, "Osc2Pitch", 32768, 16384},
    {3, "Osc2Double", 32767, 0},
    {3, "Osc2DblPitch", 32768, 16384},
    {3, "Osc2DblPitchLin", 32768, 16384},
    {2, "Osc2Attack", 128, 0},
    {2, "Osc2Decay", 128, 0},
    {2, "Osc2Sustain", 128, 128},
    {2, "Osc2Release", 128, 128},
    {3, "Osc2Mix", 32767, 0},
    {3, "Filter1Cut", 32767, 32767},
    {3, "Filter1Emph", 32767, 0},
    {3, "Filter1Envelope", 32767, 16384},
    {3, "Filter1KeyTrack", 32767, 16384},
    {2, "Filter1Depth", 127, 0},
    {2, "Filter1Speed", 127, 0},
    {2, "Filter1LfoWave", 2, 0},
    {2, "Filter1Mode", 2, 0},
    {2, "FilterAttack", 128, 6},
    {2, "FilterDecay", 128, 30},
    {2, "FilterSustain", 128, 50},
    {2, "FilterRelease", 128, 20},
    {2, "PitchAttack", 128, 6},
    {2, "PitchDecay", 128, 30},
    {2, "PitchSustain", 128, 50},
    {2, "PitchRelease", 128, 20},
    {2, "PitchEnv", 128, 64},
    {2, "PitchDepth", 127, 0},
    {2, "PitchSpeed", 127, 0},
    {2, "PitchWave", 2, 0},
    {2, "PitchGlide", 128, 0},
    {2, "Attack", 128, 6},
    {2, "Decay", 128, 30},
    {2, "Sustain", 128, 50},
    {2, "Release", 128, 20},
    {2, "AmpDepth", 127, 0},
    {2, "AmpSpeed", 127, 0},
    {2, "AmpWave", 2, 0},
    {2, "LFO1Depth", 127, 0},
    {2, "LFO1Speed", 127, 0},
    {2, "LFO1Wave", 2, 0},
    {0, "Note", 156, 0},
    {2, "Velocity", 128, 128},
    {2, "Delay", 127, 0},
};

struct HostTimingRecord {
  int32_t hostFields[2];
  int32_t sampleRate;
  int32_t samplesPerTick;
  int32_t more[8];
};

using GetInfoFn = const void* (*)();
using CreateMachineFn = void* (*)();

struct Plugin {
  GetInfoFn getInfo;
  CreateMachineFn createMachine;
};

// One machine driven through its table of operations.
class Machine {
public:
  Machine(void* self, HostTimingRecord* timing) : self_(self) {
    // The host stores its timing pointer at offset 16 after creation.
    std::memcpy(static_cast<uint8_t*>(self_) + 16, &timing, 4);
  }

  uint32_t Call(int slot, std::initializer_list<uint32_t> args, int misalign = 4) {
    const void* table = PointerAt(self_, 0);
    const void* fn = PointerAt(table, slot * 4);
    std::vector<uint32_t> a(args);
    int32_t delta = 0;
    const uint32_t r =
        CallThiscall(fn, self_, a.data(), static_cast<int>(a.size()), misalign, &delta);
    char what[64];
    std::snprintf(what, sizeof what, "stack balanced after slot %d", slot);
    Check(delta == 0, what, delta, 0);
    return r;
  }

  uint8_t* GlobalBlock() const {
    return static_cast<uint8_t*>(const_cast<void*>(PointerAt(self_, 4)));
  }
  uint8_t* TrackBlock() const {
    return static_cast<uint8_t*>(const_cast<void*>(PointerAt(self_, 8)));
  }

  void Initialize() { Call(1, {0}); }
  void Apply() { Call(2, {}); }
  bool Render(float* buffer, int count) {
    return (Call(3, {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer)),
                     static_cast<uint32_t>(count), 1}) &
            0xFF) != 0;
  }
  void Destroy() {
    Call(0, {1});
    self_ = nullptr;
  }

  // Writes every global parameter's "no value" code and clears the notes.
  // Renders 40 blocks of silence with a pause after each, so that the worker delivers every core's
  // first wave table set before a note is played; then writes the no-value codes.
  void SettleTables(int block = 256) {
    std::vector<float> buffer(static_cast<size_t>(block));
    for (int i = 0; i < 40; ++i) {
      Render(buffer.data(), block);
      Sleep(5);
    }
    WriteNoValues();
  }
  void WriteNoValues() {
    uint8_t* g = GlobalBlock();
    int at = 0;
    for (int i = 0; i < 64; ++i) {
      g[at++] = 0xFF;
      if (kParameters[i].type == 3) g[at++] = 0xFF;
    }
    std::memset(TrackBlock(), 0, 60);
  }
  void WriteDefaults() {
    uint8_t* g = GlobalBlock();
    int at = 0;
    for (int i = 0; i < 64; ++i) {
      const int v = kParameters[i].def;
      g[at++] = static_cast<uint8_t>(v);
      if (kParameters[i].type == 3) g[at++] = static_cast<uint8_t>(v >> 8);
    }
    std::memset(TrackBlock(), 0, 60);
  }
  // Writes one global parameter's value by name; false for a name the table does not have.
  bool SetParameter(const char* name, int value) {
    uint8_t* g = GlobalBlock();
    for (int i = 0, at = 0; i < 64; ++i) {
      if (std::strcmp(kParameters[i].name, name) == 0) {
        g[at] = static_cast<uint8_t>(value);
        if (kParameters[i].type == 3) g[at + 1] = static_cast<uint8_t>(value >> 8);
        return true;
      }
      at += kParameters[i].type == 3 ? 2 : 1;
    }
    return false;
  }
  void SetNote(int track, int note, int velocity = 128, int delay = 0) {
    uint8_t* t = TrackBlock() + 3 * track;
    t[0] = static_cast<uint8_t>(note);
    t[1] = static_cast<uint8_t>(velocity);
    t[2] = static_cast<uint8_t>(delay);
  }

private:
  void* self_;
};

int CheckBinary(const Plugin& plugin) {
  const void* info = plugin.getInfo();
  Check(info != nullptr && info == plugin.getInfo(), "GetInfo returns one pointer");
  const int32_t fields[] = {1, 15, 0, 1, 20, 64, 3};
  for (int i = 0; i < 7; ++i)
    Check(Int32At(info, 4 * i) == fields[i], "description field", Int32At(info, 4 * i), fields[i]);
  Check(Int32At(info, 32) == 0 && PointerAt(info, 36) == nullptr, "no attributes");
  Check(std::strcmp(static_cast<const char*>(PointerAt(info, 40)), "kx tarsk") == 0, "name");
  Check(std::strcmp(static_cast<const char*>(PointerAt(info, 44)), "tarsk") == 0, "short name");
  Check(std::strcmp(static_cast<const char*>(PointerAt(info, 48)), "Quennick") == 0, "author");
  Check(std::strcmp(static_cast<const char*>(PointerAt(info, 52)), "About kx tarsk...") == 0,
        "commands");
  for (int offset = 56; offset < 64; offset += 4)
    Check(Int32At(info, offset) == 0, "zero bytes up to 64");

  const void* table = PointerAt(info, 28);
  for (int i = 0; i < 67; ++i) {
    const void* p = PointerAt(table, 4 * i);
    const Expected& e = kParameters[i];
    const bool track = i >= 64;
    Check(Int32At(p, 0) == e.type, e.name, Int32At(p, 0), e.type);
    Check(std::strcmp(static_cast<const char*>(PointerAt(p, 4)), e.name) == 0, e.name);
    const char* description = i == 65 ? "Note velocity" : i == 66 ? "Trigger delay" : e.name;
    Check(std::strcmp(static_cast<const char*>(PointerAt(p, 8)), description) == 0, description);
    Check(Int32At(p, 12) == (i == 64 ? 1 : 0), "min", Int32At(p, 12), i == 64);
    Check(Int32At(p, 16) == e.max, "max", Int32At(p, 16), e.max);
    const int noValue = (i == 64 || i == 66) ? 0 : e.type == 3 ? 65535 : 255;
    Check(Int32At(p, 20) == noValue, "no-value", Int32At(p, 20), noValue);
    Check(Int32At(p, 24) == (track ? 0 : 2), "flags", Int32At(p, 24), track ? 0 : 2);
    Check(Int32At(p, 28) == e.def, "default", Int32At(p, 28), e.def);
  }

  // Every slot in order, each with exactly its argument count.
  HostTimingRecord timing = {{0, 0}, 44100, 5512, {}};
  void* self = plugin.createMachine();
  Check(self != nullptr, "CreateMachine");
  if (self == nullptr) return failures;
  Machine m(self, &timing);
  m.WriteDefaults();
  m.Initialize();
  m.Apply();
  float buffer[256];
  for (int misalign = 0; misalign < 16; misalign += 4)
    m.Call(3, {reinterpret_cast<uintptr_t>(buffer), 256, 0}, misalign);
  Check((m.Call(4, {1, 2, 3, 4}) & 0xFF) == 0, "slot 4 returns false");
  m.Call(5, {});
  m.Call(6, {7});
  m.Call(7, {});
  m.Call(8, {1});  // index 0 would open the About box
  m.Call(9, {4});
  m.Call(10, {1});
  Check((m.Call(11, {1}) & 0xFF) == 0, "slot 11 returns false");
  m.Call(12, {1, 2, 3});
  m.Call(13, {1});
  const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(m.Call(14, {9, 32768})));
  Check(text != nullptr && std::strcmp(text, "+12.0000 st") == 0, "FormatValue through slot 14");
  Check(m.Call(14, {58, 1}) == 0, "FormatValue outside the range is null");
  Check(m.Call(15, {}) == 0, "slot 15 returns 0");
  Check((m.Call(16, {1, 2, 3}) & 0xFF) == 0, "slot 16 returns false");
  m.Call(17, {});
  Check(static_cast<int32_t>(m.Call(18, {1})) == -1, "slot 18 returns -1");
  m.Destroy();
  return failures;
}

int CheckLifecycle(const Plugin& plugin) {
  HostTimingRecord timing = {{0, 0}, 44100, 5512, {}};
  float buffer[512];
  for (int cycle = 0; cycle < 50; ++cycle) {
    void* self = plugin.createMachine();
    Check(self != nullptr, "CreateMachine in a cycle");
    if (self == nullptr) return failures;
    Machine m(self, &timing);
    m.WriteDefaults();
    m.Initialize();
    m.Apply();
    m.Render(buffer, 512);
    m.Destroy();
  }
  // Two machines alive at once, rendering alternately.
  Machine a(plugin.createMachine(), &timing);
  Machine b(plugin.createMachine(), &timing);
  a.WriteDefaults();
  b.WriteDefaults();
  a.Initialize();
  b.Initialize();
  for (int i = 0; i < 20; ++i) {
    a.Apply();
    b.Apply();
    a.Render(buffer, 300);
    b.Render(buffer, 300);
  }
  a.Destroy();
  b.Destroy();
  return failures;
}

// Frequency from rising zero crossings with linear interpolation.
double MeasureFrequency(const std::vector<float>& x, int sampleRate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double t = (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) * sampleRate / (last - first);
}

int CheckPlay(const Plugin& plugin) {
  HostTimingRecord timing = {{0, 0}, 44100, 5512, {}};
  Machine m(plugin.createMachine(), &timing);
  m.WriteDefaults();
  // A plain sawtooth through an open filter, sustained: osc 1 only.
  m.Initialize();
  m.Call(9, {4});
  m.Apply();
  std::vector<float> block(256);
  m.SettleTables();
  m.SetNote(0, 4 * 16 + 10);  // octave 4, note 10: semitone 57, 220 Hz
  m.Apply();
  std::vector<float> out;
  bool sounding = true;
  for (int i = 0; i < 80; ++i) {
    sounding &= m.Render(block.data(), 256);
    out.insert(out.end(), block.begin(), block.end());
  }
  Check(sounding, "a held note sounds in every block");
  std::vector<float> tail(out.begin() + 8192, out.end());
  double peak = 0;
  for (float v : tail) peak = std::fmax(peak, std::fabs(v));
  Check(peak > 1000 && peak < 32768, "note level", static_cast<long long>(peak), 8000);
  const double f = MeasureFrequency(tail, 44100);
  Check(std::fabs(f / 220.00003 - 1) < 0.002, "note pitch (Hz x 1000)",
        static_cast<long long>(f * 1000), 220000);

  // A chord on three tracks, then release everything.
  m.WriteNoValues();
  m.SetNote(1, 5 * 16 + 2);
  m.SetNote(2, 5 * 16 + 5);
  m.Apply();
  double chordPeak = 0;
  for (int i = 0; i < 40; ++i) {
    m.Render(block.data(), 256);
    for (float v : block) chordPeak = std::fmax(chordPeak, std::fabs(v));
  }
  Check(chordPeak > peak, "a chord is louder than one note", static_cast<long long>(chordPeak),
        static_cast<long long>(peak));
  m.WriteNoValues();
  m.Call(5, {});  // release all
  bool silent = false;
  for (int i = 0; i < 2000 && !silent; ++i) silent = !m.Render(block.data(), 256);
  Check(silent, "release reaches silence");
  bool zeros = true;
  for (float v : block) zeros &= v == 0.0f;
  Check(zeros, "a silent block is all zeros");
  m.Destroy();
  return failures;
}

// A negative pitch envelope holds the pitch below half the note's: PitchEnv 0 (an amount of -1)
// with the pitch envelope's sustain at 50/128 plays 2^(-8/3 * 50/128) times the note.
int CheckHeldLowPitch(const Plugin& plugin) {
  HostTimingRecord timing = {{0, 0}, 44100, 5512, {}};
  Machine m(plugin.createMachine(), &timing);
  m.WriteDefaults();
  m.SetParameter("PitchEnv", 0);
  m.SetParameter("Sustain", 128);
  m.Initialize();
  m.Call(9, {1});
  m.Apply();
  std::vector<float> block(256);
  m.SettleTables();
  m.SetNote(0, 6 * 16 + 10);  // semitone 81, 880 Hz
  m.Apply();
  std::vector<float> out;
  for (int i = 0; i < 120; ++i) {
    m.Render(block.data(), 256);
    out.insert(out.end(), block.begin(), block.end());
  }
  std::vector<float> tail(out.begin() + 8192, out.end());
  double mean = 0;
  for (float v : tail) mean += v;
  mean /= static_cast<double>(tail.size());
  for (float& v : tail) v = static_cast<float>(v - mean);
  const double want = 8.1758 * std::pow(2.0, 81 / 12.0) * std::pow(2.0, -8.0 / 3.0 * 50 / 128);
  const double f = MeasureFrequency(tail, 44100);
  Check(std::fabs(f / want - 1) < 0.002, "held pitch below half the note (Hz x 1000)",
        static_cast<long long>(f * 1000), static_cast<long long>(want * 1000));
  m.Destroy();
  return failures;
}

// The Wine side of the comparison with the native build. The DLL's worker builds every wave
// table set asked for after each Render call and before the next (WorkerGate), so that every set
// arrives at the same voice update as in the native build's deterministic mode.
class ScriptHost {
public:
  explicit ScriptHost(Machine& m) : m_(m) {}
  bool Set(const std::string& name, int value) { return m_.SetParameter(name.c_str(), value); }
  void Note(int track, int note, int velocity, int delay) {
    m_.SetNote(track, note, velocity, delay);
  }
  void Apply() {
    m_.Apply();
    m_.WriteNoValues();
  }
  bool Render(float* buffer, int count) {
    const bool sounded = m_.Render(buffer, count);
    WorkerGate::CatchUp();
    return sounded;
  }
  void SetTrackCount(int count) { m_.Call(9, {static_cast<uint32_t>(count)}); }

private:
  Machine& m_;
};

int PlayScript(const Plugin& plugin, const char* path, const char* outPath) {
  tarsk::script::Script script;
  std::string error;
  if (!tarsk::script::Parse(path, script, error)) {
    std::printf("FAIL: %s\n", error.c_str());
    return 1;
  }
  HostTimingRecord timing = {{0, 0}, script.sampleRate, script.samplesPerTick, {}};
  Machine m(plugin.createMachine(), &timing);
  // As a host starts a machine: its first tick written before Initialize, then applied.
  m.WriteDefaults();
  m.Initialize();
  WorkerGate::Hold();
  ScriptHost host(m);
  host.Apply();
  std::vector<float> out;
  if (!tarsk::script::Play(script, host, out, error)) {
    std::printf("FAIL: %s\n", error.c_str());
    ++failures;
  }
  WorkerGate::Release();
  m.Destroy();
  Check(tarsk::script::WriteSamples(outPath, out), "samples written");
  return failures;
}

int64_t ThreadCpu100Ns() {
  FILETIME creation, exit, kernel, user;
  GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user);
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return ticks(kernel) + ticks(user);
}

// A new machine on `tracks` tracks with the benchmarks' heavy patch applied.
void SetUpHeavyPatch(Machine& m, int tracks) {
  m.WriteDefaults();
  m.Initialize();
  m.Call(9, {static_cast<uint32_t>(tracks)});
  for (const auto& p : tarsk::support::kHeavyPatch) Check(m.SetParameter(p.name, p.value), p.name);
  m.Apply();
}

// The DLL's render cost as the host sees it, for the benchmarks: the heavy patch on 20 tracks,
// one held note each, blocks of 256 at 44100 Hz with the parameters applied once per tick. After
// a second of pre-roll, five runs of 4000 blocks; prints the median host-thread CPU time per
// voice and sample, and the real-time factor it gives.
int MeasureSpeed(const Plugin& plugin) {
  constexpr int kTracks = 20, kBlock = 256, kRate = 44100, kTick = 5512, kBlocks = 4000;
  HostTimingRecord timing = {{0, 0}, kRate, kTick, {}};
  Machine m(plugin.createMachine(), &timing);
  SetUpHeavyPatch(m, kTracks);
  std::vector<float> block(kBlock);
  m.SettleTables(kBlock);
  for (int t = 0; t < kTracks; ++t) {
    m.SetNote(t, tarsk::support::NoteByte(tarsk::support::BenchSemitone(t)), 100);
  }
  m.Apply();
  m.WriteNoValues();
  const auto play = [&m, &block](int blocks) {
    bool sounding = true;
    for (int b = 0; b < blocks; ++b) {
      if (b % (kTick / kBlock) == 0) m.Apply();
      sounding &= m.Render(block.data(), kBlock);
    }
    return sounding;
  };
  play(kRate / kBlock);
  std::vector<double> perVoiceSample;
  bool sounding = true;
  for (int run = 0; run < 5; ++run) {
    const int64_t start = ThreadCpu100Ns();
    sounding &= play(kBlocks);
    perVoiceSample.push_back(static_cast<double>(ThreadCpu100Ns() - start) * 100.0 /
                             (static_cast<double>(kBlocks) * kBlock * kTracks));
  }
  Check(sounding, "every voice sounds while measured");
  std::sort(perVoiceSample.begin(), perVoiceSample.end());
  const double median = perVoiceSample[2];
  std::printf("dll_heavy_20v_host_ns_per_voice_sample %.3f ns/voice-sample\n", median);
  std::printf("dll_heavy_20v_realtime_factor %.2f x\n", 1e9 / (median * kTracks * kRate));
  m.Destroy();
  return failures;
}

// The heavy patch on 20 tracks through notes, retriggers and releases, every sample written to
// path as raw floats: two builds of the DLL that must sound the same write the same bytes. The
// worker builds between the render calls (WorkerGate), so the output does not depend on its
// timing; a silent pre-roll first smooths the shape settings to their targets.
int WriteRender(const Plugin& plugin, const char* path) {
  constexpr int kTracks = 20, kBlock = 256, kTick = 5512;
  HostTimingRecord timing = {{0, 0}, 44100, kTick, {}};
  Machine m(plugin.createMachine(), &timing);
  SetUpHeavyPatch(m, kTracks);
  WorkerGate::Hold();
  std::vector<float> out;
  std::vector<float> block(kBlock);
  for (int i = 0; i < 300; ++i) {
    m.Render(block.data(), kBlock);
    WorkerGate::CatchUp();
  }
  for (int b = 0; b < 700; ++b) {
    if (b % (kTick / kBlock) == 0) {
      const int tick = b / (kTick / kBlock);
      m.WriteNoValues();
      for (int t = 0; t < kTracks; ++t) {
        if ((tick + t) % 6 == 0)
          m.SetNote(t, tarsk::support::NoteByte(tarsk::support::BenchSemitone((t + tick) % 30)),
                    100);
        if ((tick + t) % 6 == 4) m.SetNote(t, 255, 100);
      }
      m.Apply();
    }
    if (!m.Render(block.data(), kBlock)) std::fill(block.begin(), block.end(), 0.0f);
    WorkerGate::CatchUp();
    out.insert(out.end(), block.begin(), block.end());
  }
  WorkerGate::Release();
  m.Destroy();
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return 1;
  const size_t written = std::fwrite(out.data(), sizeof(float), out.size(), file);
  std::fclose(file);
  Check(written == out.size(), "render written");
  return failures;
}

int WriteFormats(void* self, const char* path) {
  FILE* out = std::fopen(path, "w");
  if (out == nullptr) return 1;
  HostTimingRecord timing = {{0, 0}, 44100, 5512, {}};
  Machine m(self, &timing);
  for (int index = -1; index <= 67; ++index) {
    const int max = index >= 0 && index < 67 ? kParameters[index].max : 3;
    for (int value = 0; value <= max; ++value) {
      const uint32_t p = m.Call(14, {static_cast<uint32_t>(index), static_cast<uint32_t>(value)});
      const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(p));
      std::fprintf(out, "%d %d %s\n", index, value, text ? text : "(null)");
    }
  }
  std::fclose(out);
  m.Destroy();
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf(
        "usage: wine_host <dll> binary|lifecycle|play|pitch|formats <file>|speed|script <file> "
        "<out>|render <file>\n");
    return 2;
  }
  HMODULE module = LoadLibraryA(argv[1]);
  if (module == nullptr) {
    std::printf("FAIL: cannot load %s\n", argv[1]);
    return 1;
  }
  Plugin plugin{
      reinterpret_cast<GetInfoFn>(reinterpret_cast<void*>(GetProcAddress(module, "GetInfo"))),
      reinterpret_cast<CreateMachineFn>(
          reinterpret_cast<void*>(GetProcAddress(module, "CreateMachine")))};
  if (plugin.getInfo == nullptr || plugin.createMachine == nullptr) {
    std::printf("FAIL: exports missing\n");
    return 1;
  }
  const char* check = argv[2];
  if ((std::strcmp(check, "script") == 0 || std::strcmp(check, "render") == 0) &&
      !WorkerGate::Install(module)) {
    std::printf("FAIL: the DLL imports no Sleep\n");
    return 1;
  }
  int result = 1;
  if (std::strcmp(check, "binary") == 0)
    result = CheckBinary(plugin);
  else if (std::strcmp(check, "lifecycle") == 0)
    result = CheckLifecycle(plugin);
  else if (std::strcmp(check, "play") == 0)
    result = CheckPlay(plugin);
  else if (std::strcmp(check, "formats") == 0 && argc > 3)
    result = WriteFormats(plugin.createMachine(), argv[3]);
  else if (std::strcmp(check, "speed") == 0)
    result = MeasureSpeed(plugin);
  else if (std::strcmp(check, "pitch") == 0)
    result = CheckHeldLowPitch(plugin);
  else if (std::strcmp(check, "script") == 0 && argc > 4)
    result = PlayScript(plugin, argv[3], argv[4]);
  else if (std::strcmp(check, "render") == 0 && argc > 3)
    result = WriteRender(plugin, argv[3]);
  FreeLibrary(module);
  std::printf("%s: %s\n", check, result == 0 ? "ok" : "FAILED");
  return result == 0 ? 0 : 1;
}
