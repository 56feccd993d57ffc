// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/render/midi_import.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <glib.h>
#include <map>
#include <memory>
#include <smf.h>
#include <span>
#include <vector>

namespace tarsk::tools {

namespace {

// The controllers the player's expression reads: the wheel and its low byte, timbre, data entry
// and its low byte, and the RPN selection.
bool IsExpressionController(uint8_t controller) noexcept {
  switch (controller) {
    case 1:
    case 33:
    case 74:
    case 6:
    case 38:
    case 100:
    case 101: return true;
    default: return false;
  }
}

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

struct TimedEvent {
  int64_t sample;  // position in the rendered output
  bool noteOn;     // a note-on of velocity > 0: at one instant, these come after everything else
  uint8_t status, data1, data2;
  int sysex = -1;  // a system-exclusive message: its index among the file's
};

uint32_t Big32(std::string_view bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

// libsmf reads past the end of its buffer when a chunk runs beyond the end of the file, so the
// chunk layout is checked before it sees the bytes: each chunk's 8-byte header and the length
// it declares must fit in what is left of the file (with lenient only the header chunk's: the
// others are read as far as the file goes). Returns "" or what is wrong.
std::string ChunkLayoutError(std::string_view bytes, bool lenient) {
  size_t at = 0;
  for (int chunk = 1; at < bytes.size() && (chunk == 1 || !lenient); ++chunk) {
    const size_t left = bytes.size() - at;
    if (left < 8) {
      return "truncated: the file ends inside the header of chunk " + std::to_string(chunk);
    }
    const uint32_t length = Big32(bytes, at + 4);
    if (length > left - 8) {
      return "truncated: chunk " + std::to_string(chunk) + " (" + std::string(bytes.substr(at, 4)) +
             ") declares " + std::to_string(length) + " bytes, " + std::to_string(left - 8) +
             " follow";
    }
    if (chunk == 1 && length < 6) return "the header chunk is shorter than 6 bytes";
    at += 8 + length;
  }
  return "";
}

uint16_t Big16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(bytes[at]) << 8) |
                               static_cast<uint8_t>(bytes[at + 1]));
}

std::string Hex(int byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte & 0xFF);
  return text;
}

// Where a track stops making sense, and what stood there.
struct TrackDamage {
  size_t goodLength = 0;  // bytes of the track's body before the damaged event
  size_t bodyLength = 0;
  size_t fileOffset = 0;        // of the damage, from the start of the file
  int notesBefore = 0;          // note-ons read before it
  bool keptEndOfTrack = false;  // the good part ends with the track's own End-of-Track
  std::string what;             // "expected ..., found ..."
};

// libsmf keeps an event's time in pulses as an int.
constexpr uint64_t kMaxPulses = 0x7FFFFFFF;

// Walks one MTrk body event by event and writes the body libsmf is given to `clean`: the same
// events, except that system-exclusive messages (which the renderer ignores, and whose 0xF7
// form stops libsmf 1.3 on an assertion) and meta events other than tempo and End-of-Track
// become empty meta events of type 0x7F at the same time. Returns true when the body ends with
// its End-of-Track and every event is whole; otherwise fills `damage`, and `clean` holds the
// events before it.
bool WalkTrack(std::string_view body, size_t bodyOffset, TrackDamage& damage, std::string& clean) {
  size_t at = 0;
  int running = 0, notes = 0;
  uint64_t pulses = 0;
  auto fail = [&](size_t eventStart, size_t where, std::string what) {
    damage = {eventStart, body.size(),           bodyOffset + where,
              notes,      damage.keptEndOfTrack, std::move(what)};
    return false;
  };
  auto byte = [&](size_t i) { return static_cast<uint8_t>(body[i]); };
  // A variable-length number of at most 4 bytes; false when it runs past the body or longer.
  auto variable = [&](uint32_t& value) {
    value = 0;
    for (int n = 0; n < 4; ++n) {
      if (at >= body.size()) return false;
      const uint8_t b = byte(at++);
      value = (value << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) return true;
    }
    return false;
  };
  while (at < body.size()) {
    const size_t eventStart = at;
    uint32_t delta = 0;
    if (!variable(delta)) {
      return fail(eventStart, eventStart,
                  "expected a delta time of at most 4 bytes, found " +
                      std::string(at >= body.size() ? "the chunk's end" : "a longer one"));
    }
    pulses += delta;
    if (pulses > kMaxPulses) {
      return fail(eventStart, eventStart,
                  "the track's time runs past pulse " + std::to_string(kMaxPulses));
    }
    const std::string_view deltaBytes = body.substr(eventStart, at - eventStart);
    if (at >= body.size())
      return fail(eventStart, at, "expected an event after a delta time, found the chunk's end");
    const uint8_t lead = byte(at);
    if (lead == 0xFF || lead == 0xF0 || lead == 0xF7) {
      const size_t lengthAt = at + (lead == 0xFF ? 2 : 1);
      if (lengthAt > body.size())
        return fail(eventStart, at, "expected a meta event's type, found the chunk's end");
      const int type = lead == 0xFF ? byte(at + 1) : -1;
      const size_t eventAt = at;
      at = lengthAt;
      uint32_t length = 0;
      if (!variable(length))
        return fail(eventStart, lengthAt, "expected a length of at most 4 bytes");
      const char* kind = lead == 0xFF ? "meta event" : "system-exclusive message";
      if (length > body.size() - at) {
        return fail(eventStart, lengthAt,
                    "a " + std::string(kind) + " of " + std::to_string(length) +
                        " bytes, but only " + std::to_string(body.size() - at) +
                        " are left in the chunk");
      }
      if (type == 0x51 && length != 3) {
        return fail(eventStart, lengthAt,
                    "a tempo event of " + std::to_string(length) + " bytes, expected 3");
      }
      at += length;
      running = 0;  // meta events and system-exclusive messages end running status
      clean += deltaBytes;
      // System-exclusive messages stay (tuning messages are played); an escaped F7 packet does
      // not.
      if (type == 0x51 || type == 0x2F || lead == 0xF0) {
        clean += body.substr(eventAt, at - eventAt);
      } else {
        clean += std::string_view("\xFF\x7F\x00", 3);
      }
      if (type == 0x2F) {
        if (at != body.size()) {
          damage.keptEndOfTrack = true;
          return fail(at, at,
                      "expected the chunk to end at its End-of-Track, found " +
                          std::to_string(body.size() - at) + " more bytes");
        }
        return true;
      }
      continue;
    }
    int status = running;
    if (lead >= 0x80) {
      if (lead >= 0xF0)
        return fail(eventStart, at, "expected a channel message, found status " + Hex(lead));
      status = lead;
      running = lead;
      ++at;
    } else if (running == 0) {
      return fail(eventStart, at, "expected a status byte, found data byte " + Hex(lead));
    }
    const int kind = status & 0xF0;
    const int count = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
    for (int i = 0; i < count; ++i, ++at) {
      if (at >= body.size())
        return fail(eventStart, at, "expected a data byte, found the chunk's end");
      if (byte(at) >= 0x80)
        return fail(eventStart, at, "expected a data byte (below 0x80), found " + Hex(byte(at)));
    }
    if (kind == 0x90 && byte(at - 1) > 0) ++notes;
    clean += body.substr(eventStart, at - eventStart);
  }
  return fail(body.size(), body.size(), "expected an End-of-Track event, found the chunk's end");
}

// Checks every track. Returns the bytes libsmf should read: the header chunk and each track's
// clean body (see WalkTrack); with lenient, a damaged track ends with an End-of-Track where its
// damage begins, and a chunk that declares more bytes than the file holds is read as far as the
// file goes. Chunks of other kinds are left out.
std::string CheckTracks(std::string_view bytes, const std::string& fileName, bool lenient,
                        MidiImportReport& report) {
  const int format = Big16(bytes, 8), division = Big16(bytes, 12);
  if (format > 1) {
    throw InputError(
        fileName, 0,
        "MIDI file of type " + std::to_string(format) + ": only types 0 and 1 are supported");
  }
  if ((division & 0x8000) != 0) {
    throw InputError(
        fileName, 0,
        "the MIDI file counts time in SMPTE frames, which is not supported (only pulses "
        "per quarter note)");
  }
  if (division == 0)
    throw InputError(fileName, 0, "not a readable Standard MIDI File (0 pulses per quarter note)");
  std::string checked;
  int track = 0, chunk = 2;
  size_t at = 8 + Big32(bytes, 4);
  for (; at + 8 <= bytes.size(); ++chunk) {
    const uint32_t declared = Big32(bytes, at + 4);
    const size_t length = std::min<size_t>(declared, bytes.size() - at - 8);
    const std::string_view body = bytes.substr(at + 8, length);
    const bool isTrack = bytes.substr(at, 4) == "MTrk";
    // With lenient, a chunk that declares more bytes than the file holds is read to the file's end.
    std::string cut;
    if (length < declared) {
      cut = "chunk " + std::to_string(chunk) + " (" + std::string(bytes.substr(at, 4)) +
            ") declares " + std::to_string(declared) + " bytes, " + std::to_string(length) +
            " follow";
    }
    at += 8 + length;
    if (!isTrack) {
      if (!cut.empty()) report.damage.push_back(cut + ": skipped");
      continue;
    }
    ++track;
    TrackDamage damage;
    std::string clean;
    const bool whole = WalkTrack(body, at - length, damage, clean);
    if (whole && !cut.empty()) {
      report.damage.push_back("track " + std::to_string(track) + " (" + cut +
                              "): read to the file's end");
    }
    if (!whole) {
      const std::string where =
          "track " + std::to_string(track) + " at byte " + std::to_string(damage.fileOffset);
      if (!lenient) {
        throw InputError(fileName, 0,
                         "damaged MIDI file: " + where + ": " + damage.what +
                             " (--lenient renders what can be read)");
      }
      if (!damage.keptEndOfTrack) clean += std::string_view("\x00\xFF\x2F\x00", 4);
      if (cut.empty()) {
        report.damage.push_back(where + " (" + damage.what + "): " +
                                std::to_string(damage.bodyLength - damage.goodLength) + " of its " +
                                std::to_string(damage.bodyLength) + " bytes skipped, " +
                                std::to_string(damage.notesBefore) + " notes read before them");
      } else {
        report.damage.push_back(where + " (" + cut + "): " + std::to_string(damage.notesBefore) +
                                " notes read before the file's end");
      }
    }
    checked += "MTrk";
    for (int shift = 24; shift >= 0; shift -= 8)
      checked += static_cast<char>((clean.size() >> shift) & 0xFF);
    checked += clean;
  }
  if (at < bytes.size()) {
    report.damage.push_back("the file ends inside the header of chunk " + std::to_string(chunk) +
                            ": its " + std::to_string(bytes.size() - at) + " bytes skipped");
  }
  if (track == 0) throw InputError(fileName, 0, "no notes: the MIDI file holds no track");
  // The header libsmf reads: 6 bytes (a longer header's extra bytes mean nothing to a reader of
  // this version), the tracks that are there, and type 1 for more than one, whatever the file
  // said.
  std::string header = "MThd";
  header += std::string_view("\0\0\0\6\0", 5);
  header += static_cast<char>(track > 1 ? 1 : 0);
  header += static_cast<char>(track >> 8);
  header += static_cast<char>(track & 0xFF);
  header += static_cast<char>(division >> 8);
  header += static_cast<char>(division & 0xFF);
  return header + checked;
}

}  // namespace

bool LooksLikeMidi(std::string_view bytes) noexcept { return bytes.substr(0, 4) == "MThd"; }

Song ImportMidi(std::string_view bytes, const std::string& fileName,
                const MidiImportOptions& options, MidiImportReport* report) {
  if (!LooksLikeMidi(bytes)) {
    throw InputError(fileName, 0, "not a Standard MIDI File (it does not begin with \"MThd\")");
  }
  if (const std::string layout = ChunkLayoutError(bytes, options.lenient); !layout.empty()) {
    throw InputError(fileName, 0, "not a readable Standard MIDI File (" + layout + ")");
  }
  MidiImportReport counts;
  // Zero bytes past the end, in case a malformed event inside a chunk still leads libsmf to
  // read a little too far; it is told the file's true length.
  std::string padded = CheckTracks(bytes, fileName, options.lenient, counts);
  const size_t length = padded.size();
  padded.append(16, '\0');
  std::unique_ptr<smf_t, SmfDeleter> smf;
  std::string reason;
  bool damaged = false;
  {
    LogCapture log;
    smf.reset(smf_load_from_memory(padded.data(), static_cast<int>(length)));
    reason = log.first();
    damaged = log.critical();
  }
  if (!smf || damaged) {
    throw InputError(fileName, 0,
                     "not a readable Standard MIDI File" +
                         (reason.empty() ? std::string() : " (" + reason + ")"));
  }

  Song song;
  song.trackCount = std::clamp(options.trackCount, 1, NoteAllocator::kMaxTracks);
  song.ticksPerBeat = options.ticksPerBeat;
  song.tempo = options.tempo;
  if (song.tempo == 0) {
    const smf_tempo_t* first = smf_get_tempo_by_pulses(smf.get(), 0);
    const int perQuarter = first != nullptr ? first->microseconds_per_quarter_note : 500000;
    const long bpm = std::lround(60e6 / std::max(perQuarter, 1));
    song.tempo = static_cast<int>(std::clamp<long>(bpm, kMinTempo, kMaxTempo));
  }
  const int samplesPerTick = SamplesPerTick(options.sampleRate, song.tempo, song.ticksPerBeat);

  std::array<int, 128> mapped;
  mapped.fill(-1);
  for (const ControllerMap& m : options.controllers)
    mapped[static_cast<size_t>(m.controller & 127)] = m.parameter;

  // The file's length (its last event, End-of-Track or not) is held to the renderer's limit
  // before anything is built for it.
  smf_rewind(smf.get());
  for (smf_event_t* e; (e = smf_get_next_event(smf.get())) != nullptr;) {
    if (!(e->time_seconds <= kMaxSongSeconds)) {
      throw InputError(fileName, 0, "the MIDI file " + TooLong(e->time_seconds));
    }
  }
  std::vector<TimedEvent> events;
  std::vector<std::vector<uint8_t>> sysex;
  smf_rewind(smf.get());
  for (smf_event_t* e; (e = smf_get_next_event(smf.get())) != nullptr;) {
    if (smf_event_is_eot(e)) counts.endSeconds = std::max(counts.endSeconds, e->time_seconds);
    if (smf_event_is_sysex(e)) {
      const auto sample = static_cast<int64_t>(std::llround(e->time_seconds * options.sampleRate));
      events.push_back({sample, false, 0xF0, 0, 0, static_cast<int>(sysex.size())});
      sysex.emplace_back(e->midi_buffer, e->midi_buffer + e->midi_buffer_length);
      continue;
    }
    if (smf_event_is_metadata(e) || e->midi_buffer_length < 2) continue;
    const uint8_t status = e->midi_buffer[0], kind = status & 0xF0;
    const uint8_t data1 = e->midi_buffer[1],
                  data2 = e->midi_buffer_length > 2 ? e->midi_buffer[2] : 0;
    const int channel = status & 0x0F;
    const bool noteOn = kind == 0x90 && data2 > 0;
    if (noteOn) {
      ++counts.notesInFile;
      counts.channelsWithNotes |= static_cast<uint16_t>(1u << channel);
    }
    if ((options.channels & (1u << channel)) == 0) {
      if (noteOn) ++counts.skippedNotes;
      continue;
    }
    switch (kind) {
      case 0xE0: ++counts.pitchBends; break;
      case 0xC0: ++counts.programChanges; continue;
      case 0xA0:
      case 0xD0: ++counts.aftertouch; break;
      case 0xB0:
        if (data1 != 64 && data1 != 120 && data1 != 121 && data1 != 123 && mapped[data1] < 0 &&
            !IsExpressionController(data1)) {
          ++counts.controllers;
          continue;
        }
        break;
      default: break;
    }
    const auto sample = static_cast<int64_t>(std::llround(e->time_seconds * options.sampleRate));
    events.push_back({sample, noteOn, status, data1, data2});
  }
  // At one instant note-ons go last: a repeated key then finds its track released, and a pedal
  // or a controller written beside a note acts before it starts.
  std::stable_sort(events.begin(), events.end(), [](const TimedEvent& a, const TimedEvent& b) {
    return a.sample != b.sample ? a.sample < b.sample : (!a.noteOn && b.noteOn);
  });

  // Rows by tick: the allocator's writes come out when their tick closes, after the controller
  // changes of later ticks may have been written.
  const size_t tracks = static_cast<size_t>(song.trackCount);
  std::map<int64_t, Row> rows;
  auto rowAt = [&](int64_t tick) -> Row& {
    Row& row = rows[tick];
    if (row.cells.empty()) {
      row.tick = tick;
      row.cells.resize(tracks);
    }
    return row;
  };
  auto take = [&](std::span<const NoteWrite> writes) {
    for (const NoteWrite& w : writes) {
      rowAt(w.tick).cells[static_cast<size_t>(w.track)] = Cell{w.note, w.velocity, w.offset};
    }
  };
  NoteAllocator allocator(song.trackCount);
  int64_t instant = -1;
  int onsetsAtInstant = 0;  // note-ons so far at the current event's sample, it included
  tarsk::Expression expression;
  bool expressive = false;
  // Each key plays the machine's nearest note, its voice offset by the rest.
  LiveTuning tuning;
  if (options.tuning != nullptr) {
    tuning.Load(KeyTableOf(*options.tuning));
    tuning.ForgetNotes();
    allocator.SetKeys(tuning.machineKeys());
    expressive = true;
  }
  // Each tick's expression once its last message is in, as the plug-ins take it at the end of
  // each grid call; from the first tick on once the file has any expression message.
  int64_t expressed = 0;  // ticks whose expression is written
  std::vector<TrackExpression> last(tracks);
  const double tickSeconds = static_cast<double>(samplesPerTick) / options.sampleRate;
  // Expression takes a row in every tick, each with a value per track: a long file at a fine tick
  // would ask for gigabytes of them, so it is refused before they are built.
  const int64_t expressionTicks =
      std::min<int64_t>(kMaxExpressionTicks, kMaxExpressionValues / static_cast<int64_t>(tracks));
  auto express = [&](int64_t until) {
    if (expressive && until > expressionTicks) {
      throw InputError(fileName, 0,
                       "the MIDI file's expression needs a row in each of its ticks, and at this "
                       "tick (--tempo, --ticks-per-beat) on " +
                           std::to_string(tracks) + " tracks it has more than " +
                           std::to_string(expressionTicks) + " of them");
    }
    for (; expressive && expressed < until; ++expressed) {
      expression.Advance(options.expression, tickSeconds);
      Row& row = rowAt(expressed);
      row.expression.resize(tracks);
      for (size_t t = 0; t < tracks; ++t) {
        const NoteAllocator::TrackNote note = allocator.Track(static_cast<int>(t));
        last[t] =
            expression.For(options.expression, note.channel, note.key, note.sounding, last[t]);
        double semitones = last[t].semitones;
        if (const double offset = tuning.Offset(note.channel, note.key, note.machineKey);
            offset != 0.0)
          semitones += offset;
        row.expression[t] = {static_cast<float>(semitones / 32.0),
                             static_cast<float>(last[t].cutoffFactor),
                             static_cast<float>(last[t].level)};
      }
    }
  };
  for (const TimedEvent& e : events) {
    if (e.sample != instant) {
      instant = e.sample;
      onsetsAtInstant = 0;
    }
    if (e.noteOn) counts.mostAtOnce = std::max(counts.mostAtOnce, ++onsetsAtInstant);
    const int64_t tick = e.sample / samplesPerTick;
    express(tick);
    if (e.sysex >= 0) {
      const std::vector<uint8_t>& bytes = sysex[static_cast<size_t>(e.sysex)];
      if (!expressive && bytes.size() > 4 && bytes[3] == 0x08) {
        // A tuning message: the ticks before it at rest, as for the first expression message.
        expressive = true;
        expressed = 0;
        express(tick);
      }
      const TuningMessage message = tuning.Push(bytes.data(), bytes.size());
      if (message == TuningMessage::BadChecksum) {
        counts.warnings.push_back(
            "a bulk tuning dump at " +
            std::to_string(static_cast<double>(e.sample) / options.sampleRate) +
            " s has a wrong checksum: ignored");
      } else if (message != TuningMessage::NotTuning) {
        ++counts.tuningMessages;
        allocator.SetKeys(tuning.machineKeys());
      }
      continue;
    }
    // Position inside the tick in 1/128: the machine starts the note delay * samplesPerTick / 128
    // samples into the tick, at most 1/128 of a tick before the file's time.
    const int delay = static_cast<int>((e.sample - tick * samplesPerTick) * 128 / samplesPerTick);
    const int parameter = (e.status & 0xF0) == 0xB0 ? mapped[e.data1 & 127] : -1;
    if (parameter >= 0) {
      const ParameterRange range = RangeOf(parameter);
      const int value =
          range.min + static_cast<int>((int64_t{e.data2} * (range.max - range.min) + 63) / 127);
      rowAt(tick).changes.push_back({parameter, value});
      ++counts.mappedValues;
      continue;
    }
    const uint8_t kind = e.status & 0xF0;
    if (kind == 0xE0 || kind == 0xA0 || kind == 0xD0 ||
        (kind == 0xB0 && IsExpressionController(e.data1))) {
      if (!expressive) {
        expressive = true;
        expressed = 0;
        express(tick);  // the ticks before, at rest but with the vibrato's clock running
      }
    }
    expression.Push(e.status, e.data1, e.data2);
    if (kind == 0xE0 || kind == 0xA0 || kind == 0xD0) continue;
    if (kind == 0x90 && e.data2 > 0) tuning.NoteOn(e.status & 0x0F, e.data1);
    allocator.SetPedalChannels(expression.PedalChannels(options.expression));
    const int64_t droppedBefore = allocator.counters().dropped;
    take(allocator.Push({tick, delay, e.status, e.data1, e.data2}));
    if (allocator.counters().dropped > droppedBefore) {
      if (droppedBefore == 0)
        counts.firstDropSeconds = static_cast<double>(e.sample) / options.sampleRate;
      if (onsetsAtInstant > song.trackCount) ++counts.droppedAtOnce;
    }
  }
  const int64_t lastTick = events.empty() ? 0 : events.back().sample / samplesPerTick;
  express(lastTick + 1);
  take(allocator.Finish());
  counts.notes = allocator.counters();
  // With lenient, what was skipped may be why nothing is left: the message says what and why.
  auto noNotes = [&](const std::string& message, const std::string& reason) {
    if (counts.damage.empty()) return InputError(fileName, 0, message);
    std::string skipped;
    for (const std::string& d : counts.damage) skipped += (skipped.empty() ? "" : "; ") + d;
    return InputError(fileName, 0,
                      "nothing playable is left of the damaged file (" + reason +
                          "): --lenient skipped " + skipped);
  };
  if (counts.notesInFile == 0) {
    throw noNotes("no notes: the MIDI file holds no note-on events",
                  "no note-on events before the damage");
  }
  if (counts.notes.seen == 0) {
    const std::string where =
        "the file's notes are on channels " + ChannelList(counts.channelsWithNotes);
    throw noNotes("no notes on the chosen channels (" + where + "; see --channels)", where);
  }
  if (counts.notes.played == 0) {
    throw noNotes(
        options.tuning != nullptr
            ? "no notes the machine can play (every key is above 119 or unmapped by the tuning)"
            : "no notes the machine can play (every key is above 119)",
        "every key read is above 119");
  }
  // The song lasts until the file's end, whole ticks, and at least until its last write.
  const auto endSample = static_cast<int64_t>(std::llround(counts.endSeconds * options.sampleRate));
  const int64_t endTick = (endSample + samplesPerTick - 1) / samplesPerTick;
  // The rest of the song keeps the values of its last tick, its vibrato moving on.
  express(std::max<int64_t>(endTick, rows.empty() ? 0 : rows.rbegin()->first + 1));
  song.ticks = endTick;
  if (!rows.empty()) song.ticks = std::max(song.ticks, rows.rbegin()->first + 1);
  song.rows.reserve(rows.size());
  for (auto& [tick, row] : rows) song.rows.push_back(std::move(row));
  if (report != nullptr) *report = counts;
  return song;
}

std::string ChannelList(uint16_t channels) {
  std::string list;
  for (int c = 0; c < 16; ++c) {
    if ((channels & (1u << c)) == 0) continue;
    int last = c;
    while (last + 1 < 16 && (channels & (1u << (last + 1))) != 0) ++last;
    if (!list.empty()) list += ",";
    list += std::to_string(c + 1);
    if (last > c) {
      list += last == c + 1 ? ',' : '-';
      list += std::to_string(last + 1);
    }
    c = last;
  }
  return list.empty() ? "none" : list;
}

uint16_t ParseChannelList(std::string_view text) {
  if (text == "all") return kAllChannels;
  uint16_t channels = 0;
  size_t at = 0;
  auto channel = [&](std::string_view item, std::string_view number) {
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) {
      throw LineError("expected channels 1..16 and ranges such as 1,3-5, or \"all\", found \"" +
                      std::string(item) + "\"");
    }
    return ParseInteger(number, 1, 16, "channel");
  };
  while (at <= text.size()) {
    const size_t comma = std::min(text.find(',', at), text.size());
    const std::string_view item = text.substr(at, comma - at);
    const size_t dash = item.find('-');
    const int first = channel(item, item.substr(0, dash));
    const int last = dash == std::string_view::npos ? first : channel(item, item.substr(dash + 1));
    if (last < first) {
      throw LineError("the range " + std::string(item) + " runs backwards (write " +
                      std::to_string(last) + "-" + std::to_string(first) + ")");
    }
    for (int c = first; c <= last; ++c) channels |= static_cast<uint16_t>(1u << (c - 1));
    at = comma + 1;
  }
  return channels;
}

}  // namespace tarsk::tools
