#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Feeds bench/reduce.py a small fixture of every kind of input and checks the figures it derives
and the verdicts it gives against their targets."""
import json
import pathlib
import subprocess
import sys
import tempfile
import unittest

REDUCE = pathlib.Path(__file__).resolve().parent / "reduce.py"


def median(name, unit="ns", **counters):
    return {"run_name": name, "run_type": "aggregate", "aggregate_name": "median",
            "time_unit": unit, "cpu_time": 0.0, "real_time": 0.0, **counters}


def iteration(name, **counters):
    return {"run_name": name, "run_type": "iteration", "time_unit": "ns", **counters}


PACED = "BM_PacedWorker/{}/iterations:1/repeats:1/manual_time"

RUNS = [
    median("BM_Render/Heavy/20", host_ns_per_voice_sample=10.0, realtime_factor=40.0),
    median("BM_Render/Default/20", host_ns_per_voice_sample=4.0, realtime_factor=100.0),
    # A median of another kind for the same run is not taken.
    {**median("BM_Render/Heavy/1", host_ns_per_voice_sample=99.0), "aggregate_name": "mean"},
    median("BM_Render/Heavy/1", host_ns_per_voice_sample=12.0),
    median("BM_TableBuild/Defaults", "us", cpu_time=15.0),
    median("BM_TableBuild/Shaped", "ns", cpu_time=25000.0),
    median("BM_RealFftForward", cpu_time=100.0),
    median("BM_FftwForward", cpu_time=80.0),
    median("BM_RealFftInverse", cpu_time=90.0),
    median("BM_FftwInverse", cpu_time=100.0),
    median("BM_RealFftToFftw/Inverse/iterations:1", ratio=2.5),
    median("BM_StereoSpread", mono_ns_per_voice_sample=10.0, stereo_ns_per_voice_sample=10.2,
           width_ns_per_voice_sample=11.6, stereo_width_ns_per_voice_sample=11.8,
           stereo_to_mono=1.02, width_to_mono=1.16, stereo_width_to_mono=1.18),
    *(iteration("BM_MachineMemory/iterations:3", create_bytes=b, create_allocations=3.0,
                initialize_bytes=b, initialize_allocations=1.0, live_bytes_after_first_sets=b)
      for b in (100.0, 300.0, 200.0)),
    iteration(PACED.format("Idle"), worker_cores_idle=0.002),
    iteration(PACED.format("Drifting"), worker_cores_10_20=0.1, set_age_p50_0_1=300.0),
    iteration(PACED.format("Drifting_Baseline"), worker_cores_10_20=0.3, set_age_p50_0_1=200.0),
]

# Records are 'name value unit' (one without its unit is read too), and lines that are no record
# are passed over.
TEXTS = {
    "dll": "dll_heavy_20v_host_ns_per_voice_sample 13 ns/voice-sample\nnoise\ndll_x is text\n",
    "lv2": "lv2_to_native 1.0 x\nlv2_to_native 1.3 x\nlv2_to_native 1.05\n",
    "baseline": "",
    "native32": "native32_heavy_20v_host_ns_per_voice_sample 6.5 ns/voice-sample\n",
    # Native, DLL, native, DLL: the best rounds are 8 and 12, the paired ratios 1.2 and 2.5; a DLL
    # round before any native one has no pair.
    "rounds": "".join(f"round_{side}_ns {ns} ns/voice-sample\n" for side, ns in
                      (("dll", 1), ("native", 10), ("dll", 12), ("native", 8), ("dll", 20))),
    "ab": "current_first_ab_paired_median 1.02 x\nbaseline_first_ab_paired_median 0.98 x\n"
          "current_first_ab_best_a 5 ns/voice-sample\ncurrent_first_ab_best_b 6 ns/voice-sample\n"
          "baseline_first_ab_best_a 4 ns/voice-sample\nbaseline_first_ab_best_b 7 ns/voice-sample\n",
    "ui": "ui_idle_interface_cpu_percent 0.8\nui_chord_interface_cpu_percent 6.5\n",
}


class Reduce(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as folder:
            folder = pathlib.Path(folder)
            (folder / "raw.json").write_text(json.dumps({"benchmarks": RUNS}))
            paths = []
            for key in ("dll", "lv2", "baseline", "native32", "rounds", "ab", "ui"):
                (folder / key).write_text(TEXTS[key])
                paths.append(str(folder / key))
            out = folder / "figures.json"
            result = subprocess.run([sys.executable, str(REDUCE), str(folder / "raw.json"),
                                     str(out), *paths], capture_output=True, text=True)
            if result.returncode != 0:
                raise AssertionError(result.stderr)
            cls.figures = {f["name"]: (f["value"], f["unit"]) for f in json.loads(out.read_text())}
        cls.verdicts = {}
        for line in result.stdout.splitlines():
            words = line.split()
            if words and words[-1] in ("met", "MISSED"):
                cls.verdicts[words[0]] = words[-1]

    def test_figures(self):
        cases = {
            "render_heavy_20v_host": (10.0, "ns/voice-sample"),
            "render_heavy_1v_host": (12.0, "ns/voice-sample"),
            "core_share_heavy_20v_host": (2.5, "% of one core"),
            "core_share_default_20v_host": (1.0, "% of one core"),
            "table_build_defaults": (15.0, "us"),
            "table_build_shaped": (25.0, "us"),
            "realfft_forward_to_fftw": (1.25, "x"),
            "realfft_inverse_to_fftw": (2.5, "x"),
            "create_machine": (300.0, "bytes"),
            "dll_to_native_heavy_20v_unpaired": (1.3, "x"),
            "dll_to_native32_heavy_20v": (2.0, "x"),
            "render_heavy_20v_host_rounds_min": (8.0, "ns/voice-sample"),
            "render_heavy_20v_dll_host_rounds_min": (12.0, "ns/voice-sample"),
            "dll_to_native_heavy_20v": (1.5, "x"),
            "dll_to_native_heavy_20v_paired_median": (2.5, "x"),
            "dll_to_native_heavy_20v_rounds_largest": (2.5, "x"),
            "render_heavy_20v_ab_baseline_best": (4.0, "ns/voice-sample"),
            "render_heavy_20v_ab_current_best": (5.0, "ns/voice-sample"),
            "render_heavy_20v_to_baseline_in_one_process": ((1.02 / 0.98) ** 0.5, "x"),
            "render_heavy_20v_lv2_to_native": (1.05, "x"),
            "render_heavy_20v_width_host": (11.6, "ns/voice-sample"),
            "render_heavy_20v_spread_to_mono": (1.02, "x"),
            "render_heavy_20v_width_to_mono": (1.16, "x"),
            "render_heavy_20v_spread_width_to_mono": (1.18, "x"),
            "paced_drifting_10_20s_worker": (0.1, "cores"),
            "paced_idle_worker": (0.002, "cores"),
            "ui_idle_interface_cpu": (0.8, "% of a core"),
            "ui_chord_interface_cpu": (6.5, "% of a core"),
        }
        for name, (value, unit) in cases.items():
            with self.subTest(name):
                self.assertIn(name, self.figures)
                self.assertAlmostEqual(self.figures[name][0], value, places=9)
                self.assertEqual(self.figures[name][1], unit)

    def test_verdicts(self):
        cases = {
            "realtime_factor_heavy_20v_host": "MISSED",  # 40 against >= 50
            "table_build_defaults": "met",
            "table_build_shaped": "MISSED",
            "realfft_forward_to_fftw": "MISSED",  # 1.25 against <= 1.1
            "realfft_inverse_to_fftw": "MISSED",
            "dll_to_native_heavy_20v": "met",
            "render_heavy_20v_to_baseline_in_one_process": "MISSED",
            "render_heavy_20v_lv2_to_native": "met",
            "render_heavy_20v_spread_to_mono": "met",
            "render_heavy_20v_width_to_mono": "MISSED",  # 1.16 against <= 1.15
            "render_heavy_20v_spread_width_to_mono": None,  # no target
            "paced_drifting_10_20s_worker": "met",
            "paced_drifting_0_1s_set_age_p50": "MISSED",
            "paced_idle_worker": "MISSED",
            "ui_idle_interface_cpu": "MISSED",  # 0.8 against <= 0.5
        }
        for name, verdict in cases.items():
            with self.subTest(name):
                self.assertEqual(self.verdicts.get(name), verdict)
        # A figure without a target has no verdict.
        self.assertNotIn("realtime_factor_default_20v_host", self.verdicts)

    def test_missing_inputs_give_no_figure(self):
        for name in ("render_drifting_20v_host", "service_builds", "paced_returned_knob_worker",
                     "render_heavy_20v_host_to_baseline", "paced_idle_16_machines_workers"):
            with self.subTest(name):
                self.assertNotIn(name, self.figures)


if __name__ == "__main__":
    unittest.main()
