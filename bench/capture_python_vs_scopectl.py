#!/usr/bin/env python3
"""Capture of 100 frames through the Python module against `scopectl capture` of the same frames,
both from the simulated instrument (scope-sim on a pseudo-terminal), in one run.

Both are measured from the first frame requested to the last frame held, as the difference
between taking 101 frames and taking 1 (which cancels opening the port, the handshake and the
wait for the first frame): in Python around Instrument.capture in one open session, for scopectl
as whole-process wall times. Target: Python <= 1.2 x scopectl. Medians of --runs runs.

usage: PYTHONPATH=build/python bench/capture_python_vs_scopectl.py [--build build] [--fps 200] [--runs 5]
"""

import argparse
import os
import statistics
import subprocess
import tempfile
import time

import scope


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--fps", type=int, default=200)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    sim = subprocess.Popen([os.path.join(args.build, "sim", "scope-sim"), "serial", "--fps", str(args.fps)],
                           stdout=subprocess.PIPE, text=True)
    port = sim.stdout.readline().split(": ", 1)[1].strip()
    scopectl = os.path.join(args.build, "tools", "scopectl")
    try:
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "c.csv")

            def cli(frames):
                t = time.perf_counter()
                subprocess.run([scopectl, "capture", port, "--channel", "0", "--frames", str(frames), "--out", out],
                               check=True, stdout=subprocess.DEVNULL)
                return time.perf_counter() - t

            cli_runs = [cli(101) - cli(1) for _ in range(args.runs)]
        py_runs = []
        with scope.open(port) as inst:
            for _ in range(args.runs):
                t = time.perf_counter()
                inst.capture(0, 1)
                one = time.perf_counter() - t
                t = time.perf_counter()
                volts, _ = inst.capture(0, 101)
                py_runs.append(time.perf_counter() - t - one)
                assert len(volts) == 101 * 600
    finally:
        sim.terminate()
        sim.wait()
    c, p = statistics.median(cli_runs), statistics.median(py_runs)
    print("frames per second of the simulator: %d" % args.fps)
    print("scopectl capture, 100 frames: %.1f ms (runs: %s)" % (c * 1e3, ", ".join("%.0f" % (x * 1e3) for x in cli_runs)))
    print("Instrument.capture, 100 frames: %.1f ms (runs: %s)" % (p * 1e3, ", ".join("%.0f" % (x * 1e3) for x in py_runs)))
    print("ratio Python / scopectl: %.3f (target <= 1.2)" % (p / c))


if __name__ == "__main__":
    main()
