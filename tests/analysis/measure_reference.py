#!/usr/bin/env python3
"""Independent numpy computation of the measurement set, for the cross-check in MeasurementsTest.

usage: measure_reference.py SAMPLES_FILE INTERVAL_US
SAMPLES_FILE holds one sample in volts per line. Prints one JSON object: key -> value in base
units (V, s, Hz, %) or null.
"""
import json
import sys

import numpy as np

BINS = 256
HALF = BINS // 2


def level(counts, sums, lo_bin, hi_bin, upper, extreme):
    c = counts[lo_bin:hi_bin]
    total = c.sum()
    if total == 0:
        return extreme
    # The outermost of equal bins wins.
    order = c[::-1] if upper else c
    k = int(np.argmax(order))
    mode = (hi_bin - 1 - k) if upper else (lo_bin + k)
    rail = (hi_bin - 1) if upper else lo_bin
    if mode == rail or counts[mode] * HALF < 4.0 * total:
        return extreme
    a, b = max(lo_bin, mode - 1), min(hi_bin - 1, mode + 1)
    return sums[a:b + 1].sum() / counts[a:b + 1].sum()


def crossing(x, j, level_):
    return j + (level_ - x[j]) / (x[j + 1] - x[j])


def measure(x, dt_us):
    r = dict.fromkeys(["frequency", "period", "duty", "pp", "min", "max", "mean", "rms", "acrms", "top", "base",
                       "amplitude", "rise", "fall", "pwidth", "nwidth", "overshoot", "undershoot"])
    n = len(x)
    lo, hi = float(x.min()), float(x.max())
    mean = float(x.mean())
    r.update(min=lo, max=hi, pp=hi - lo, mean=mean)
    acrms = float(np.sqrt(np.mean((x - mean) ** 2)))
    r.update(acrms=acrms, rms=float(np.sqrt(mean * mean + acrms * acrms)))
    top, base = hi, lo
    if hi > lo:
        idx = np.minimum(((x - lo) * (BINS / (hi - lo))).astype(np.int64), BINS - 1)
        counts = np.bincount(idx, minlength=BINS).astype(np.float64)
        sums = np.bincount(idx, weights=x, minlength=BINS)
        base = level(counts, sums, 0, HALF, False, lo)
        top = level(counts, sums, HALF, BINS, True, hi)
    amp = top - base
    r.update(top=top, base=base, amplitude=amp)
    if not amp > 0:
        return r
    r.update(overshoot=(hi - top) / amp * 100, undershoot=(base - lo) / amp * 100)

    mid = base + amp / 2
    up, down = mid + 0.1 * amp, mid - 0.1 * amp
    edges = []  # (time in samples, index before the crossing, rising)
    state = 0
    for i in range(n):
        v = x[i]
        if state != 1 and v > up:
            if state == -1:
                j = int(np.nonzero(x[:i + 1] <= mid)[0][-1])
                edges.append((crossing(x, j, mid), j, True))
            state = 1
        elif state != -1 and v < down:
            if state == 1:
                j = int(np.nonzero(x[:i + 1] > mid)[0][-1])
                edges.append((crossing(x, j, mid), j, False))
            state = -1

    dt = dt_us * 1e-6
    rises = [e[0] for e in edges if e[2]]
    falls = [e[0] for e in edges if not e[2]]
    period = None
    if len(rises) >= 2 and len(rises) >= len(falls):
        period = (rises[-1] - rises[0]) / (len(rises) - 1) * dt
    elif len(falls) >= 2:
        period = (falls[-1] - falls[0]) / (len(falls) - 1) * dt
    if period:
        r.update(period=period, frequency=1 / period)
    pw = [(b[0] - a[0]) * dt for a, b in zip(edges, edges[1:]) if a[2]]
    nw = [(b[0] - a[0]) * dt for a, b in zip(edges, edges[1:]) if not a[2]]
    if pw:
        r["pwidth"] = float(np.mean(pw))
    if nw:
        r["nwidth"] = float(np.mean(nw))
    if pw and period:
        r["duty"] = min(max(r["pwidth"] / period * 100, 0.0), 100.0)

    p10, p90 = base + 0.1 * amp, base + 0.9 * amp
    times = {True: [], False: []}
    for k, (_, j, rising) in enumerate(edges):
        floor = edges[k - 1][1] + 1 if k > 0 else 0
        ceil = edges[k + 1][1] if k + 1 < len(edges) else n - 1
        start, end = (p10, p90) if rising else (p90, p10)
        back = x[floor:j + 1]
        hit = np.nonzero(back <= start if rising else back >= start)[0]
        if len(hit) == 0:
            continue
        s = floor + int(hit[-1])
        fwd = x[j + 1:ceil + 1]
        hit = np.nonzero(fwd >= end if rising else fwd <= end)[0]
        if len(hit) == 0:
            continue
        e = j + 1 + int(hit[0])
        t_start = crossing(x, s, start)
        t_end = crossing(x, e - 1, end)
        times[rising].append((t_end - t_start) * dt)
    if times[True]:
        r["rise"] = float(np.mean(times[True]))
    if times[False]:
        r["fall"] = float(np.mean(times[False]))
    return r


def main():
    x = np.loadtxt(sys.argv[1], dtype=np.float64, ndmin=1)
    out = measure(x, float(sys.argv[2]))
    print(json.dumps({k: (None if v is None else float(v)) for k, v in out.items()}))


if __name__ == "__main__":
    main()
