-- SPDX-License-Identifier: GPL-3.0-or-later
-- What the Ardour tests' scripts share (each loads it with dofile from its own folder): the
-- dummy backend at 48 kHz, a MIDI track "synth" with the synthesizer, the pitch probe after it.

function start_dummy_engine()
  AudioEngine:set_backend("None (Dummy)", "", "")
  AudioEngine:set_sample_rate(48000)
  assert(AudioEngine:start(false) == 0, "the dummy backend did not start")
end

-- A new MIDI track "synth" in session S with the KIND ("lv2" or "vst3") synthesizer on two audio
-- outputs.
function new_synth_track(s, kind)
  local info
  if kind == "vst3" then
    info = ARDOUR.LuaAPI.new_plugin_info("kx tarsk", ARDOUR.PluginType.VST3)
  else
    info = ARDOUR.LuaAPI.new_plugin_info("urn:kx:tarsk", ARDOUR.PluginType.LV2)
  end
  assert(not info:isnil(), "Ardour does not know the plug-in")
  local list = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
                                ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1,
                                "synth", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
  return list:front()
end

-- The pitch probe (ardour_probe.lua, installed as a script) after the synthesizer on TRACK.
function add_pitch_probe(s, track)
  local probe = ARDOUR.LuaAPI.new_luaproc(s, "tarsk pitch probe")
  assert(not probe:isnil(), "no probe")
  track:add_processor_by_index(probe, -1, nil, true)
end
