-- SPDX-License-Identifier: GPL-3.0-or-later
-- A measuring processor for the Ardour session test: after the synthesizer on its track it
-- counts rising zero crossings (with a small hysteresis), samples and the peak, in shared
-- memory that the session script reads.
ardour { ["type"] = "dsp", name = "tarsk pitch probe", category = "Utility", license = "MIT", author = "kx",
         description = "Counts rising zero crossings and the peak of its first input" }
function dsp_ioconfig () return { { audio_in = -1, audio_out = -1 } } end
function dsp_init (rate)
  self:shmem():allocate(4)
  self:shmem():clear()
end
function dsp_run (ins, outs, n_samples)
  local s = self:shmem():to_float(0):array()
  -- s[1] rising crossings, s[2] samples seen, s[3] 1 once below the hysteresis, s[4] peak
  local a = ins[1]:array()
  for i = 1, n_samples do
    local x = a[i]
    if x < -0.02 then s[3] = 1 end
    if x > 0.02 and s[3] == 1 then s[1] = s[1] + 1; s[3] = 0 end
    if math.abs(x) > s[4] then s[4] = math.abs(x) end
    s[2] = s[2] + 1
  end
  for c = 1, #ins do
    if ins[c] ~= outs[c] then ARDOUR.DSP.copy_vector(outs[c], ins[c], n_samples) end
  end
end
