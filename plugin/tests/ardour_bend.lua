-- SPDX-License-Identifier: GPL-3.0-or-later
-- Ardour session of the bend test, run by ardour_bend_test.sh in ardour7-lua on the dummy
-- backend.
--   TARSK_KIND     lv2 or vst3
--   TARSK_SESSION  folder of the session
--   TARSK_STEP     create: a MIDI track "synth" with the synthesizer playing a sine, Bend up 12
--                  and Bend down 7, reproducible tables; the session saved
--                  export: the saved session (with its MIDI region by now) exported from its
--                  start for TARSK_SECONDS seconds into TARSK_EXPORT (a folder)
local kind = os.getenv("TARSK_KIND")
local folder = os.getenv("TARSK_SESSION")
local step = os.getenv("TARSK_STEP")

dofile(debug.getinfo(1, "S").source:match("^@(.*/)") .. "ardour_synth.lua")
start_dummy_engine()

if step == "create" then
  local s = create_session(folder, "tarsk", 48000)
  assert(s, "no session")
  local track = new_synth_track(s, kind)
  local values = { Osc1Width = 0, Attack = 0, Decay = 0, Sustain = 128, Release = 0,
                   ["Bend up"] = 12, ["Bend down"] = 7, ["Reproducible tables (export)"] = 1 }
  local insert = track:nth_plugin(0):to_insert()
  local plugin = insert:plugin(0)
  local set = 0
  for p = 0, plugin:parameter_count() - 1 do
    local value = values[plugin:parameter_label(p)]
    if value then
      insert:to_automatable():automation_control(
        Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, p), false):set_value(
        value, PBD.GroupControlDisposition.NoGroup)
      set = set + 1
    end
  end
  assert(set == 8, "the parameters are not all there")
  -- A VST3 takes its values in its audio calls, and saves what it took: a moment's roll first.
  s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(300000)
  s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(200000)
  s:save_state("", false, false, false, false, false)
  print("created")
else
  local s = load_session(folder, "tarsk")
  assert(s, "no session")
  local regions = s:route_by_name("synth"):to_track():playlist():n_regions()
  assert(regions == 1, "the track has no MIDI region")
  local export = s:simple_export()
  export:set_name("bend")
  export:set_folder(os.getenv("TARSK_EXPORT"))
  export:set_range(0, math.floor(tonumber(os.getenv("TARSK_SECONDS")) * 48000))
  export:set_preset("6b1f6d1e-52b3-4a8e-9c57-0c6c1a3f7d11")  -- the test's own: 32-bit floats
  assert(export:check_outputs(), "nothing to export")
  assert(export:run_export(), "the export failed")
  print("exported")
end
close_session()
