#include "tools/render/midi_import.h"

#include <glib.h>
#include <smf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarsk::tools {

namespace {

// libsmf reports what is wrong with a file through GLib's log, not through its results, and
// loads what it can of a damaged file (a truncated track simply ends early). While a file
// loads, its messages are collected here: a critical one means the file is damaged, and the
// first names the reason.
class LogCapture {
public:
  LogCapture() : previous_(g_log_set_default_handler(&LogCapture::Handle, this)) {}
  ~LogCapture() { g_log_set_default_handler(previous_, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // The first message: later ones tend to be consequences of it.
  const std::string& first() const { return first_; }
  bool critical() const { return critical_; }

private:
  static void Handle(const gchar*, GLogLevelFlags level, const gchar* message, gpointer self) {
    auto* capture = static_cast<LogCapture*>(self);
    if (capture->first_.empty() && message != nullptr) capture->first_ = message;
    if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) != 0) capture->critical_ = true;
  }
  GLogFunc previous_;
  std::string first_;
  bool critical_ = false;
};

struct SmfDeleter {
  void operator()(smf_t* smf) const { smf_delete(smf); }
};

struct NoteEvent {
  int64_t sample;  // position in the rendered output
  bool on;
  int key;         // channel * 128 + MIDI key
  int velocity;    // 1..127 for note-ons
  int order;       // position in the file's event order, to keep ties stable
};

constexpr int kHighestKey = 119;  // semitone 119, note byte 156 (B-9), the machine's top note

struct TrackState {
  bool sounding = false;
  bool releasing = false;  // a note-off waits for the next tick
  int key = -1;
  int64_t started = -1;    // note-on sequence number: smaller is older
  int64_t released = -1;   // note-off sequence number: smaller has been free longer
};

struct DeferredOff {
  int tick;
  int track;
};

uint32_t Big32(std::string_view bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

// libsmf reads past the end of its buffer when a chunk runs beyond the end of the file, so the
// chunk layout is checked before it sees the bytes: each chunk's 8-byte header and the length
// it declares must fit in what is left of the file. Returns "" or what is wrong.
std::string ChunkLayoutError(std::string_view bytes) {
  size_t at = 0;
  for (int chunk = 1; at < bytes.size(); ++chunk) {
    const size_t left = bytes.size() - at;
    if (left < 8) {
      return "truncated: the file ends inside the header of chunk " + std::to_string(chunk);
    }
    const uint32_t length = Big32(bytes, at + 4);
    if (length > left - 8) {
      return "truncated: chunk " + std::to_string(chunk) + " (" + std::string(bytes.substr(at, 4)) + ") declares " +
             std::to_string(length) + " bytes, " + std::to_string(left - 8) + " follow";
    }
    if (chunk == 1 && length < 6) return "the header chunk is shorter than 6 bytes";
    at += 8 + length;
  }
  return "";
}

// Machine velocity 0..128 from MIDI's 1..127, rounded.
int Velocity(int midiVelocity) { return (midiVelocity * kMaxVelocity + 63) / 127; }

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// libsmf 1.3 does not free its file object when a track fails to parse (80 bytes per damaged
// file, allocated in smf_new). The leak is the library's, once per refused file; it is kept
// out of the leak report so that a refused file still ends with the tool's own exit status.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsmf.so\n"; }
#endif

bool LooksLikeMidi(std::string_view bytes) noexcept { return bytes.substr(0, 4) == "MThd"; }

Song ImportMidi(std::string_view bytes, const std::string& fileName, const MidiImportOptions& options,
                MidiImportReport* report) {
  if (!LooksLikeMidi(bytes)) {
    throw InputError(fileName, 0, "not a Standard MIDI File (it does not begin with \"MThd\")");
  }
  if (const std::string layout = ChunkLayoutError(bytes); !layout.empty()) {
    throw InputError(fileName, 0, "not a readable Standard MIDI File (" + layout + ")");
  }
  // Zero bytes past the end, in case a malformed event inside a chunk still leads libsmf to
  // read a little too far; it is told the file's true length.
  std::string padded(bytes);
  padded.append(16, '\0');
  std::unique_ptr<smf_t, SmfDeleter> smf;
  std::string reason;
  bool damaged = false;
  {
    LogCapture log;
    smf.reset(smf_load_from_memory(padded.data(), static_cast<int>(bytes.size())));
    reason = log.first();
    damaged = log.critical();
  }
  if (!smf || damaged) {
    throw InputError(fileName, 0, "not a readable Standard MIDI File" +
                                      (reason.empty() ? std::string() : " (" + reason + ")"));
  }
  if (smf->format != 0 && smf->format != 1) {
    throw InputError(fileName, 0, "MIDI file of type " + std::to_string(smf->format) +
                                      ": only types 0 and 1 are supported");
  }

  Song song;
  song.trackCount = options.trackCount;
  song.ticksPerBeat = options.ticksPerBeat;
  song.tempo = options.tempo;
  if (song.tempo == 0) {
    const smf_tempo_t* first = smf_get_tempo_by_pulses(smf.get(), 0);
    const int perQuarter = first != nullptr ? first->microseconds_per_quarter_note : 500000;
    const long bpm = std::lround(60e6 / std::max(perQuarter, 1));
    song.tempo = static_cast<int>(std::clamp<long>(bpm, kMinTempo, kMaxTempo));
  }
  const int samplesPerTick = SamplesPerTick(options.sampleRate, song.tempo, song.ticksPerBeat);

  std::vector<NoteEvent> events;
  smf_rewind(smf.get());
  for (smf_event_t* e; (e = smf_get_next_event(smf.get())) != nullptr;) {
    if (smf_event_is_metadata(e) || smf_event_is_sysex(e) || e->midi_buffer_length < 3) continue;
    const int status = e->midi_buffer[0] & 0xF0, channel = e->midi_buffer[0] & 0x0F;
    const int key = e->midi_buffer[1], velocity = e->midi_buffer[2];
    if (status != 0x90 && status != 0x80) continue;
    const bool on = status == 0x90 && velocity > 0;  // a note-on of velocity 0 is a note-off
    const auto sample = static_cast<int64_t>(std::llround(e->time_seconds * options.sampleRate));
    events.push_back({sample, on, channel * 128 + key, velocity, static_cast<int>(events.size())});
  }
  if (std::none_of(events.begin(), events.end(), [](const NoteEvent& e) { return e.on; })) {
    throw InputError(fileName, 0, "no notes: the MIDI file holds no note-on events");
  }
  // At the same instant, releases go first: a repeated key then finds its track free again.
  std::stable_sort(events.begin(), events.end(), [](const NoteEvent& a, const NoteEvent& b) {
    return a.sample != b.sample ? a.sample < b.sample : (!a.on && b.on);
  });

  MidiImportReport counts;
  const size_t tracks = static_cast<size_t>(song.trackCount);
  std::vector<TrackState> state(tracks);
  std::vector<DeferredOff> deferred;
  int64_t sequence = 0;
  auto rowAt = [&](int tick) -> Row& {
    while (song.rows.size() <= static_cast<size_t>(tick)) song.rows.push_back(Row{std::vector<Cell>(tracks), {}});
    return song.rows[static_cast<size_t>(tick)];
  };
  auto release = [&](int tick, int track, int delay) {
    rowAt(tick).cells[static_cast<size_t>(track)] = Cell{kNoteOff, kNoVelocity, delay};
    state[static_cast<size_t>(track)] = TrackState{false, false, -1, -1, sequence++};
  };
  auto flushDeferred = [&](int beforeTick) {
    auto due = [&](const DeferredOff& d) { return d.tick < beforeTick; };
    for (const DeferredOff& d : deferred) {
      if (due(d)) release(d.tick, d.track, 0);
    }
    std::erase_if(deferred, due);
  };

  for (const NoteEvent& e : events) {
    const int tick = static_cast<int>(e.sample / samplesPerTick);
    // Position inside the tick in 1/128: the machine starts the note delay * samplesPerTick / 128
    // samples into the tick, at most 1/128 of a tick before the file's time.
    const int delay = static_cast<int>((e.sample - int64_t{tick} * samplesPerTick) * 128 / samplesPerTick);
    flushDeferred(tick + 1);
    Row& row = rowAt(tick);
    auto cellFree = [&](size_t t) { return row.cells[t].note == kNoNote; };
    if (!e.on) {
      // The oldest sounding note of this key; notes that were stolen or never placed are gone.
      int match = -1;
      for (size_t t = 0; t < tracks; ++t) {
        const TrackState& s = state[t];
        if (s.sounding && !s.releasing && s.key == e.key &&
            (match < 0 || s.started < state[static_cast<size_t>(match)].started)) {
          match = static_cast<int>(t);
        }
      }
      if (match < 0) continue;
      if (cellFree(static_cast<size_t>(match))) {
        release(tick, match, delay);
      } else {
        // Its note-on is in this very tick: a track holds one event per tick, so the release
        // waits for the start of the next one.
        state[static_cast<size_t>(match)].releasing = true;
        deferred.push_back({tick + 1, match});
      }
      continue;
    }
    if ((e.key & 127) > kHighestKey) {
      ++counts.outOfRange;
      continue;
    }
    // A free track, the one that has been free longest (its release tail is the quietest);
    // failing that, the oldest sounding note is cut off.
    int chosen = -1;
    for (size_t t = 0; t < tracks; ++t) {
      if (state[t].sounding || !cellFree(t)) continue;
      if (chosen < 0 || state[t].released < state[static_cast<size_t>(chosen)].released) chosen = static_cast<int>(t);
    }
    if (chosen < 0) {
      for (size_t t = 0; t < tracks; ++t) {
        if (state[t].releasing || !cellFree(t)) continue;
        if (chosen < 0 || state[t].started < state[static_cast<size_t>(chosen)].started) chosen = static_cast<int>(t);
      }
      if (chosen < 0) {
        ++counts.dropped;
        continue;
      }
      ++counts.stolen;
    }
    row.cells[static_cast<size_t>(chosen)] = Cell{NoteByteOfSemitone(e.key & 127), Velocity(e.velocity), delay};
    state[static_cast<size_t>(chosen)] = TrackState{true, false, e.key, sequence++, -1};
    ++counts.notes;
  }
  flushDeferred(INT32_MAX);
  if (counts.notes == 0) {
    throw InputError(fileName, 0, "no notes the machine can play (every key is above 119)");
  }
  if (report != nullptr) *report = counts;
  return song;
}

}  // namespace tarsk::tools
