#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Reduces the benchmarks' results to a short table of figures with their targets and verdicts,
also written as JSON (one object per figure: name, value, unit).

    bench/reduce.py RAW OUT DLL LV2 BASELINE NATIVE32 ROUNDS AB [UI]

RAW is tarsk_bench's JSON (repetitions with their medians); OUT the JSON of figures to write. The
others are text files of records, one 'name value unit' a line (a record without its unit is
read too), each possibly empty: the DLL's render cost under Wine (and its 128-bit twin's), the
LV2 host's runs, the A/B against another build's binary in alternating processes, the native
32-bit build, the DLL's rounds against the native build, and the A/B of two builds in one
process. scripts/run-bench.sh runs the programs and
hands their output here.
"""
import json
import math
import sys

raw, out, dll, lv2, baseline, native32, rounds, ab = sys.argv[1:9]
ui = sys.argv[9] if len(sys.argv) > 9 else None  # the interface's cost, when measured
runs = json.load(open(raw))["benchmarks"]
NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def median(name, key):
    for r in runs:
        if r.get("run_name") == name and r.get("aggregate_name") == "median":
            if key in ("cpu_time", "real_time"):
                return r[key] * NS[r["time_unit"]]
            return r[key]
    return None


def largest(name, key):
    values = [r[key] for r in runs if r.get("run_name") == name and r.get("run_type") == "iteration"]
    return max(values) if values else None


def records(path):
    """The (name, value) of each record of a program's output: 'name value unit' a line (the unit
    may be missing); other lines are not records."""
    for line in open(path):
        parts = line.split()
        if len(parts) in (2, 3):
            try:
                yield parts[0], float(parts[1])
            except ValueError:
                pass


def paired(path, first, second):
    """Pairs of (first, second) figures from alternating records named first and second."""
    a, b = [], []
    for name, value in records(path):
        if name == first:
            a.append(value)
        elif name == second and len(b) < len(a):
            b.append(value)
    return list(zip(a, b))


def name_values(paths, prefixes=("",)):
    """The figures of the records whose name has one of the prefixes, the last of each."""
    values = {}
    for path in paths:
        for name, value in records(path):
            if name.startswith(prefixes):
                values[name] = value
    return values


figures = []  # (name, value, unit, target text or "", met or None)


def add(name, value, unit, target="", met=None):
    if value is not None:
        figures.append((name, value, unit, target, met))


for patch in ("Default", "Heavy", "Drifting"):
    for voices in (1, 8, 20):
        run = f"BM_Render/{patch}/{voices}"
        add(f"render_{patch.lower()}_{voices}v_host", median(run, "host_ns_per_voice_sample"),
            "ns/voice-sample")
for patch in ("Default", "Heavy", "Drifting"):
    rtf = median(f"BM_Render/{patch}/20", "realtime_factor")
    if rtf:
        target = "heavy: >= 50x (< 2 % of a core)" if patch == "Heavy" else ""
        add(f"realtime_factor_{patch.lower()}_20v_host", rtf, "x", target,
            rtf >= 50 if patch == "Heavy" else None)
        add(f"core_share_{patch.lower()}_20v_host", 100.0 / rtf, "% of one core")
# The native stereo render against the mono one, the heavy patch on 20 voices in turns: the
# voices spread by key, Oscillator 2's double apart from its main reader (every voice then filters
# both of its channels), and both.
stereo = "BM_StereoSpread"
add("render_heavy_20v_mono_host", median(stereo, "mono_ns_per_voice_sample"), "ns/voice-sample")
for kind, key, limit in (("spread", "stereo", 1.05), ("width", "width", 1.15),
                         ("spread_width", "stereo_width", None)):
    add(f"render_heavy_20v_{kind}_host", median(stereo, f"{key}_ns_per_voice_sample"),
        "ns/voice-sample")
    ratio = median(stereo, f"{key}_to_mono")
    if limit is None:
        add(f"render_heavy_20v_{kind}_to_mono", ratio, "x")
    else:
        add(f"render_heavy_20v_{kind}_to_mono", ratio, "x", f"<= {limit:g}x",
            None if ratio is None else ratio <= limit)
# The DLL under Wine: the same heavy patch on 20 tracks, through the host's binary interface.
dll_values = name_values((dll, native32), ("dll_", "native32_"))
add("render_heavy_20v_dll_host", dll_values.get("dll_heavy_20v_host_ns_per_voice_sample"),
    "ns/voice-sample")
add("realtime_factor_heavy_20v_dll", dll_values.get("dll_heavy_20v_realtime_factor"), "x")
# Where the DLL's cost goes: the native build with every kernel in its 128-bit form, and the DLL's
# twin fixed to that form; the target is the DLL within twice the native figure of the same run.
add("render_heavy_20v_host_sse2", median("BM_RenderSse2/Heavy/20", "host_ns_per_voice_sample"),
    "ns/voice-sample")
add("render_heavy_20v_dll_sse2_host",
    dll_values.get("dll_sse2_heavy_20v_host_ns_per_voice_sample"), "ns/voice-sample")
native_heavy = median("BM_Render/Heavy/20", "host_ns_per_voice_sample")
dll_heavy = dll_values.get("dll_heavy_20v_host_ns_per_voice_sample")
if native_heavy and dll_heavy:
    add("dll_to_native_heavy_20v_unpaired", dll_heavy / native_heavy, "x")
# Interference only ever adds time, and its phases outlast a round (a build reads 26 ns for six
# processes in a row, then 17), so a pair does not cancel it: the targets take each side's best
# round, the least disturbed; the paired ratios' median (and for the DLL the largest) is stated
# beside them.
def best_rounds(pairs, names, ratio_name, limit, largest=None):
    """names: the two sides' best-round figures; ratio_name: second over first, target limit."""
    if not pairs:
        return
    ratios = sorted(b / a for a, b in pairs)
    best_a, best_b = min(a for a, _ in pairs), min(b for _, b in pairs)
    add(names[0], best_a, "ns/voice-sample")
    add(names[1], best_b, "ns/voice-sample")
    add(ratio_name + "_paired_median", ratios[len(ratios) // 2], "x")
    if largest:
        add(largest, ratios[-1], "x")
    add(ratio_name, best_b / best_a, "x", f"<= {limit:g}x (best rounds)", best_b / best_a <= limit)


# The DLL's rounds: native, DLL, native, DLL, ... each line one process's median of five runs.
best_rounds(paired(rounds, "round_native_ns", "round_dll_ns"),
            ("render_heavy_20v_host_rounds_min", "render_heavy_20v_dll_host_rounds_min"),
            "dll_to_native_heavy_20v", 2, "dll_to_native_heavy_20v_rounds_largest")
# The A/B: the baseline's best round first, this build's second.
best_rounds([(b, c) for c, b in paired(baseline, "ab_current_ns", "ab_baseline_ns")],
            ("render_heavy_20v_host_baseline_ab_min", "render_heavy_20v_host_ab_min"),
            "render_heavy_20v_host_to_baseline", 1)
# The A/B in one process: each build's best turn, and this build's time over the baseline's as the
# median over paired turns, the two loading orders' medians taken together (their geometric mean),
# so that what the order itself costs falls out.
ab_values = name_values((ab,))
if "current_first_ab_paired_median" in ab_values and "baseline_first_ab_paired_median" in ab_values:
    add("render_heavy_20v_ab_baseline_best",
        min(ab_values["current_first_ab_best_b"], ab_values["baseline_first_ab_best_a"]),
        "ns/voice-sample")
    add("render_heavy_20v_ab_current_best",
        min(ab_values["current_first_ab_best_a"], ab_values["baseline_first_ab_best_b"]),
        "ns/voice-sample")
    for order in ("current_first", "baseline_first"):
        add(f"render_heavy_20v_ab_{order}_paired_median",
            ab_values[f"{order}_ab_paired_median"], "x")
    to_baseline = math.sqrt(ab_values["current_first_ab_paired_median"] /
                            ab_values["baseline_first_ab_paired_median"])
    add("render_heavy_20v_to_baseline_in_one_process", to_baseline, "x",
        "<= 1x (paired turns, both orders)", to_baseline <= 1.0)
add("render_heavy_20v_native32_host",
    dll_values.get("native32_heavy_20v_host_ns_per_voice_sample"), "ns/voice-sample")
add("render_heavy_20v_native32_sse2_host",
    dll_values.get("native32_heavy_20v_sse2_host_ns_per_voice_sample"), "ns/voice-sample")
native32_heavy = dll_values.get("native32_heavy_20v_host_ns_per_voice_sample")
if native32_heavy and dll_heavy:
    add("dll_to_native32_heavy_20v", dll_heavy / native32_heavy, "x")
native_sse2 = median("BM_RenderSse2/Heavy/20", "host_ns_per_voice_sample")
dll_sse2 = dll_values.get("dll_sse2_heavy_20v_host_ns_per_voice_sample")
if native_sse2 and dll_sse2:
    add("dll_sse2_to_native_sse2_heavy_20v", dll_sse2 / native_sse2, "x")

for case in ("Defaults", "Shaped", "EmptyHarmonics", "FittedToRange"):
    t = median(f"BM_TableBuild/{case}", "cpu_time")
    if t is not None:
        add(f"table_build_{case.lower()}", t / 1e3, "us", "< 20 us", t / 1e3 < 20)
add("service_builds", median("BM_ServiceBuildRate", "builds_per_s"), "builds/s")

for direction in ("Forward", "Inverse"):
    ours = median(f"BM_RealFft{direction}", "cpu_time")
    theirs = median(f"BM_Fftw{direction}", "cpu_time")
    add(f"realfft_{direction.lower()}", ours, "ns")
    add(f"fftw_{direction.lower()}", theirs, "ns")
    # The ratio from the turns of the two in one run, where there is one.
    ratio = median(f"BM_RealFftToFftw/{direction}/iterations:1", "ratio")
    if ratio is None and ours and theirs:
        ratio = ours / theirs
    if ratio is not None:
        # The forward is asked to come within 1.1x; float storage between passes with double
        # arithmetic costs conversions the other library's float arithmetic does not pay.
        limit = 1.1 if direction == "Forward" else 2.0
        add(f"realfft_{direction.lower()}_to_fftw", ratio, "x", f"<= {limit:g}x", ratio <= limit)

memory = "BM_MachineMemory/iterations:3"
add("create_machine", largest(memory, "create_bytes"), "bytes")
add("create_machine_allocations", largest(memory, "create_allocations"), "allocations")
add("initialize", largest(memory, "initialize_bytes"), "bytes")
add("initialize_allocations", largest(memory, "initialize_allocations"), "allocations")
add("machine_with_first_sets", largest(memory, "live_bytes_after_first_sets"), "bytes")
peaks = [largest(f"BM_Render/Drifting/{v}", "peak_live_sets") for v in (1, 8, 20)]
peaks = [p for p in peaks if p is not None]
if peaks:
    add("largest_live_table_sets_drifting", max(peaks), "sets")

# The worker as a host sees it: blocks rendered in real time, 20 notes starting 47 ms apart; each
# scenario once with the service as it is and once with its baseline seam (every request built,
# the old polling back-off), in this same run.
def paced(name, key):
    run = f"BM_PacedWorker/{name}/iterations:1/repeats:1/manual_time"
    values = [r[key] for r in runs if r.get("run_name", r.get("name")) == run and key in r]
    return values[0] if values else None


for window in ("0_1", "5_10", "10_20"):
    before = paced("Drifting_Baseline", f"worker_cores_{window}")
    after = paced("Drifting", f"worker_cores_{window}")
    add(f"paced_drifting_{window}s_builds_baseline",
        paced("Drifting_Baseline", f"builds_per_s_{window}"), "builds/s")
    add(f"paced_drifting_{window}s_builds", paced("Drifting", f"builds_per_s_{window}"), "builds/s")
    add(f"paced_drifting_{window}s_worker_baseline", before, "cores")
    if window == "10_20" and before is not None and after is not None:
        add(f"paced_drifting_{window}s_worker", after, "cores", "<= half the baseline",
            after <= before / 2)
    else:
        add(f"paced_drifting_{window}s_worker", after, "cores")
# The age of each sounding core's newest set at every block of the notes' first second.
for stat in ("p50", "p99"):
    before = paced("Drifting_Baseline", f"set_age_{stat}_0_1")
    after = paced("Drifting", f"set_age_{stat}_0_1")
    add(f"paced_drifting_0_1s_set_age_{stat}_baseline", before, "samples")
    add(f"paced_drifting_0_1s_set_age_{stat}", after, "samples", "<= baseline",
        None if before is None or after is None else after <= before)
# The same first second in blocks of 64 samples (1.45 ms, about the back-off period).
for stat in ("p50", "p99"):
    add(f"paced_drifting64_0_1s_set_age_{stat}_baseline",
        paced("DriftingStart_Baseline", f"set_age_{stat}_0_1"), "samples")
    add(f"paced_drifting64_0_1s_set_age_{stat}", paced("DriftingStart", f"set_age_{stat}_0_1"),
        "samples")
add("paced_drifting64_0_1s_worker_baseline", paced("DriftingStart_Baseline", "worker_cores_0_1"),
    "cores")
add("paced_drifting64_0_1s_worker", paced("DriftingStart", "worker_cores_0_1"), "cores")
add("paced_returned_knob_builds_baseline", paced("Returned_Baseline", "builds_per_s_held"),
    "builds/s")
add("paced_returned_knob_builds", paced("Returned", "builds_per_s_held"), "builds/s")
add("paced_returned_knob_worker_baseline", paced("Returned_Baseline", "worker_cores_held"),
    "cores")
returned = paced("Returned", "worker_cores_held")
add("paced_returned_knob_worker", returned, "cores", "<= 0.05",
    None if returned is None else returned <= 0.05)
add("paced_idle_worker_baseline", paced("Idle_Baseline", "worker_cores_idle"), "cores")
idle = paced("Idle", "worker_cores_idle")
add("paced_idle_worker", idle, "cores", "<= 0.001", None if idle is None else idle <= 0.001)
idle16 = next((r["worker_cores_idle"] for r in runs if r.get("run_name", r.get("name")) ==
               "BM_IdleMachines/16/iterations:1/repeats:1/manual_time"), None)
add("paced_idle_16_machines_workers", idle16, "cores", "<= 0.01",
    None if idle16 is None else idle16 <= 0.01)

tail = "BM_ReleaseTail/iterations:1/manual_time"
add("sounding_block", median(tail, "sounding_ns_per_block"), "ns/block")
add("released_tail_block", median(tail, "tail_ns_per_block"), "ns/block")
ratio = median(tail, "tail_to_sounding")
add("released_tail_to_sounding", ratio, "x", "<= 1", None if ratio is None else ratio <= 1)
add("worst_second_after_release_to_sounding", median(tail, "worst_window_to_sounding"), "x")

lv2_runs = {}
for name, value in records(lv2):
    if name.startswith("lv2_"):
        lv2_runs.setdefault(name, []).append(value)


def lv2_median(key):
    values = sorted(lv2_runs.get(key, []))
    return values[len(values) // 2] if values else None


add("render_heavy_20v_lv2_host", lv2_median("lv2_heavy_20v_host_ns_per_voice_sample"), "ns/voice-sample")
# The native machine in the plug-ins' calls of 128 samples: what the grid itself costs.
add("render_heavy_20v_native_grid128_host",
    lv2_median("lv2_native_grid128_heavy_20v_host_ns_per_voice_sample"), "ns/voice-sample")
lv2_ratio = lv2_median("lv2_to_native")
add("render_heavy_20v_lv2_to_native", lv2_ratio, "x", "<= 1.1x",
    None if lv2_ratio is None else lv2_ratio <= 1.1)

# The interface: its process's CPU in the JACK program, idle and with a drifting chord, and the
# audio thread's read of the sounding voices for it against one render call of them.
ui_figures = dict(records(ui)) if ui else {}
idle_ui = ui_figures.get("ui_idle_interface_cpu_percent")
add("ui_idle_interface_cpu", idle_ui, "% of a core", "<= 0.5 %",
    None if idle_ui is None else idle_ui <= 0.5)
add("ui_chord_interface_cpu", ui_figures.get("ui_chord_interface_cpu_percent"), "% of a core")
add("ui_voice_snapshot_of_render_call", median("BM_ReadSoundingVoices", "of_a_render_call"), "x")
add("ui_idle_rest_cpu", ui_figures.get("ui_idle_rest_cpu_percent"), "% of a core")
add("ui_chord_rest_cpu", ui_figures.get("ui_chord_rest_cpu_percent"), "% of a core")

json.dump([{"name": n, "value": v, "unit": u} for n, v, u, _, _ in figures], open(out, "w"),
          indent=1)

print()
print(f"{'figure':42} {'value':>12}  {'unit':16} target")
for n, v, u, target, met in figures:
    text = f"{v:12.4g}" if abs(v) < 1e5 else f"{v:12.0f}"
    verdict = "" if met is None else ("met" if met else "MISSED")
    print(f"{n:42} {text}  {u:16} {target} {verdict}".rstrip())
print(f"\n(medians of repeated runs; written to {out})")
