-- SPDX-License-Identifier: GPL-3.0-or-later
-- Ardour session test, run by ardour_test.sh in ardour7-lua on the dummy backend.
--   TARSK_KIND     lv2 or vst3
--   TARSK_SESSION  folder of the session
--   TARSK_STEP     create: a MIDI track with the synthesizer, non-default values (Osc1Pitch
--                  an octave up), a note played, the session saved
--                  reload: the saved session opened again and the same note played
-- Prints the parameters' values, and "before LEVEL pitch HZ peak LEVEL" for the note.
local kind = os.getenv("TARSK_KIND")
local folder = os.getenv("TARSK_SESSION")
local step = os.getenv("TARSK_STEP")

dofile(debug.getinfo(1, "S").source:match("^@(.*/)") .. "ardour_synth.lua")
start_dummy_engine()

local s
if step == "create" then
  s = create_session(folder, "tarsk", 48000)
else
  s = load_session(folder, "tarsk")
end
assert(s, "no session")

local track
if step == "create" then
  track = new_synth_track(s, kind)
  add_pitch_probe(s, track)
else
  track = s:route_by_name("synth"):to_track():to_midi_track()
end
assert(track and not track:isnil(), "no track")

-- Parameters by name (VST3 puts hidden parameters before the machine's): Osc1Pitch an octave
-- up, which the note's pitch shows, and neighbours whose values show a restore that shifts them.
local values = { Osc1Mode = 0, Osc1Pitch = 32768, Osc1Attack = 3, Osc1Decay = 40, Osc1Sustain = 128 }
local insert = track:nth_plugin(0):to_insert()
local plugin = insert:plugin(0)
local shown = {}
for p = 0, plugin:parameter_count() - 1 do
  local name = plugin:parameter_label(p)
  if values[name] then
    local control = insert:to_automatable():automation_control(
      Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, p), false)
    if step == "create" then control:set_value(values[name], PBD.GroupControlDisposition.NoGroup) end
    shown[#shown + 1] = string.format("%s=%g", name, control:get_value())
  end
end
assert(#shown == 5, "the parameters are not all there")
table.sort(shown)
print("values " .. table.concat(shown, " "))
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
local function send(a, b, c)
  parser:process_byte(a)
  parser:process_byte(b)
  if parser:process_byte(c) then
    track:write_immediate_event(Evoral.EventType.MIDI_EVENT, parser:buffer_size(), parser:midi_buffer())
  end
end
local silent = memory[4]
send(0x90, 69, 100)
ARDOUR.LuaAPI.usleep(300000)
local c0, n0 = memory[1], memory[2]
memory[4] = 0
ARDOUR.LuaAPI.usleep(1000000)
local c1, n1 = memory[1], memory[2]
send(0x80, 69, 0)
print(string.format("before %.6f pitch %.2f peak %.6f", silent, (c1 - c0) * 48000 / (n1 - n0), memory[4]))
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(200000)
if step == "create" then s:save_state("", false, false, false, false, false) end
close_session()
