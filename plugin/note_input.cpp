/*
 * Track lookup for Message: FindTrack gives a held key its present track, and FreeTrack otherwise
 * picks the first free track or, when all are taken, the one to steal.
 */
#include "plugin/note_input.h"

namespace tarsk::plugin {

NoteInput::NoteInput(int tracks) noexcept
    : tracks_(tracks < 1 ? 1 : (tracks > kMaxTracks ? kMaxTracks : tracks)) {}

void NoteInput::Clear() noexcept {
  pedal_ = false;
  for (Track& t : track_) t = Track{};
}

int NoteInput::FindTrack(int key) const noexcept {
  for (int t = 0; t < tracks_; ++t) {
    if (track_[t].key == key) return t;
  }
  return -1;
}

int NoteInput::FreeTrack() const noexcept {
  int oldest = 0;
  for (int t = 0; t < tracks_; ++t) {
    if (track_[t].key < 0) return t;
    // Ages 5, 3, 9 with no free track give track 1.
    if (track_[t].age < track_[oldest].age) oldest = t;
  }
  return oldest;
}

}  // namespace tarsk::plugin
