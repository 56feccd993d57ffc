-- SPDX-License-Identifier: GPL-3.0-or-later
-- Ardour keeps the plug-in's tuning with its session: run by ardour_tuning_test.sh in
-- ardour7-lua on the dummy backend.
--   TARSK_SESSION  folder of the session
--   TARSK_STEP     create: a MIDI track with the LV2 synthesizer, the tuning chosen by loading
--                  the preset "test tuning" (which names a scale file), A4 played, the session
--                  saved
--                  reload: the saved session opened again (the scale file gone) and A4 played
--                  mts: a new session with the TARSK_KIND (lv2 or vst3) synthesizer; A4 played,
--                  then retuned to D5 by a MIDI Tuning Standard single-note change
-- Prints "pitch HZ" for the note ("pitch HZ retuned HZ" for mts).
local folder = os.getenv("TARSK_SESSION")
local step = os.getenv("TARSK_STEP")
local kind = os.getenv("TARSK_KIND") or "lv2"

dofile(debug.getinfo(1, "S").source:match("^@(.*/)") .. "ardour_synth.lua")
start_dummy_engine()

local s
if step ~= "reload" then
  s = create_session(folder, "tuned", 48000)
else
  s = load_session(folder, "tuned")
end
assert(s, "no session")

local track
if step ~= "reload" then
  track = new_synth_track(s, kind)
  add_pitch_probe(s, track)
  if step == "create" then
    local plugin = track:nth_plugin(0):to_insert():plugin(0)
    local preset = plugin:preset_by_label("test tuning")
    assert(preset, "no preset \"test tuning\"")
    assert(plugin:load_preset(preset), "the preset did not load")
  end
else
  track = s:route_by_name("synth"):to_track():to_midi_track()
end
assert(track and not track:isnil(), "no track")

local probe = track:nth_processor(0)
for i = 0, 16 do
  local p = track:nth_processor(i)
  if p:isnil() then break end
  if p:display_name() == "tarsk pitch probe" then probe = p end
end
local memory = probe:to_insert():plugin(0):to_luaproc():shmem():to_float(0):array()

s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(300000)
local parser = ARDOUR.RawMidiParser()
local function send(...)
  for _, byte in ipairs({...}) do
    if parser:process_byte(byte) then
      track:write_immediate_event(Evoral.EventType.MIDI_EVENT, parser:buffer_size(), parser:midi_buffer())
    end
  end
end
send(0x90, 69, 100)
ARDOUR.LuaAPI.usleep(300000)
local c0, n0 = memory[1], memory[2]
ARDOUR.LuaAPI.usleep(1500000)
local c1, n1 = memory[1], memory[2]
local pitch = string.format("pitch %.2f", (c1 - c0) * 48000 / (n1 - n0))
if step == "mts" then
  -- Key 69 to semitone 74 (D5, 587.33 Hz), all-call device, program 0.
  send(0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x01, 69, 74, 0x00, 0x00, 0xF7)
  ARDOUR.LuaAPI.usleep(300000)
  local c2, n2 = memory[1], memory[2]
  ARDOUR.LuaAPI.usleep(1500000)
  local c3, n3 = memory[1], memory[2]
  pitch = pitch .. string.format(" retuned %.2f", (c3 - c2) * 48000 / (n3 - n2))
end
send(0x80, 69, 0)
print(pitch)
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(200000)
if step == "create" then s:save_state("", false, false, false, false, false) end
close_session()
