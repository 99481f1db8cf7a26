"""The scope module against the simulated instrument (scope-sim on a pseudo-terminal) and real files."""

import os
import signal
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import wave

import numpy

import scope

SCOPE_SIM = os.environ["SCOPE_SIM"]


class Simulator:
    """scope-sim serving one instrument on a pseudo-terminal of its own."""

    def __init__(self, *options):
        self.process = subprocess.Popen([SCOPE_SIM, "serial", "--fps", "50", *options],
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("serial: "):
            self.process.kill()
            raise RuntimeError("scope-sim did not start: " + line)
        self.port = line.split(": ", 1)[1].strip()

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.process.stdout.close()


class InstrumentTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.sim = Simulator("--sample-interval", "50", "--range", "500")
        # The deployment of this test only: the simulator's port is an extra instrument.
        ini = os.path.join(self.dir.name, "deployment.ini")
        with open(ini, "w") as f:
            f.write("[Serial]\nExtraPorts=%s\n" % self.sim.port)
        os.environ["SCOPE_DEPLOYMENT"] = ini

    def tearDown(self):
        self.sim.stop()
        self.dir.cleanup()

    def test_list_shows_the_extra_port(self):
        ports = [entry["port"] for entry in scope.list()]
        self.assertIn(self.sim.port, ports)
        entry = next(e for e in scope.list() if e["port"] == self.sim.port)
        self.assertEqual(sorted(entry), ["instanceId", "name", "port"])

    def test_capture_gives_volts_at_the_instruments_interval(self):
        with scope.open(self.sim.port) as inst:
            info = inst.info
            self.assertEqual(list(info), ["board", "uniqueId", "version", "channelCount", "name",
                                          "sampleIntervalUs", "channels"])
            self.assertEqual(info["sampleIntervalUs"], 0.5)
            self.assertEqual(inst.channels, [c["name"] for c in info["channels"]])
            volts, interval = inst.capture(0, frames=3)
            self.assertIsInstance(volts, numpy.ndarray)
            self.assertEqual(volts.dtype, numpy.float64)
            self.assertEqual(volts.shape, (1800,))
            self.assertEqual(interval, 0.5)
            # A sine of some amplitude, within the screen's ±4 divisions of 500 mV.
            self.assertGreater(volts.max() - volts.min(), 0.1)
            self.assertLessEqual(numpy.abs(volts).max(), 2.0 + 1e-9)
            volts, _ = inst.capture(1)
            self.assertEqual(len(volts), 600)
        with self.assertRaisesRegex(scope.Error, "closed"):
            inst.capture(0)

    def test_settings_are_confirmed_by_the_instrument(self):
        with scope.open(self.sim.port) as inst:
            inst.set_range(1, 2000)
            self.assertEqual(inst.info["channels"][1]["mvPerDiv"], 2000)
            inst.set_range(1, 20)
            self.assertEqual(inst.info["channels"][1]["mvPerDiv"], 20)
            with self.assertRaisesRegex(scope.Error, "123 mV/div 不是设备的量程"):
                inst.set_range(0, 123)
            with self.assertRaisesRegex(scope.Error, "通道 7 未显示"):
                inst.set_range(7, 1000)
            before = inst.info["sampleIntervalUs"]
            inst.set_timebase(1.0)
            self.assertEqual(inst.info["sampleIntervalUs"], 1.0)
            self.assertNotEqual(before, 1.0)
            _, interval = inst.capture(0)
            self.assertEqual(interval, 1.0)
            with self.assertRaisesRegex(scope.Error, "没有 0.7 us 的采样间隔"):
                inst.set_timebase(0.7)
            inst.set_trigger(source=1, mode="normal", edge="falling", level_mv=100)
            with self.assertRaises(ValueError):
                inst.set_trigger(mode="sometimes")
            with self.assertRaisesRegex(scope.Error, "触发源 5"):
                inst.set_trigger(source=5)
            inst.stop()
            inst.run()
            volts, _ = inst.capture(0)
            self.assertEqual(len(volts), 600)

    def test_blocking_calls_let_other_threads_run_and_stop_at_ctrl_c(self):
        with scope.open(self.sim.port) as inst:
            ticks = []
            done = threading.Event()

            def count():
                while not done.is_set():
                    ticks.append(1)
                    time.sleep(0.01)

            counter = threading.Thread(target=count)
            counter.start()
            started = time.monotonic()
            inst.capture(0, frames=25)  # about half a second at 50 frames/s
            elapsed = time.monotonic() - started
            done.set()
            counter.join()
            self.assertGreater(elapsed, 0.3)
            self.assertGreater(len(ticks), 10)  # the other thread ran during the capture

            timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
            timer.start()
            started = time.monotonic()
            with self.assertRaises(KeyboardInterrupt):
                inst.capture(0, frames=100000)  # half an hour unless interrupted
            self.assertLess(time.monotonic() - started, 5)
            timer.join()
            # The instrument is still usable afterwards.
            volts, _ = inst.capture(0)
            self.assertEqual(len(volts), 600)

    def test_open_failures_raise_the_programs_texts(self):
        with self.assertRaisesRegex(scope.Error, "无法打开 " + os.path.join(self.dir.name, "none")):
            scope.open(os.path.join(self.dir.name, "none"))


def riff_chunks(path):
    """The chunks of a RIFF file: {id: bytes} (the float WAV the wave module cannot read)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
    chunks, at = {}, 12
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        chunks[cid] = data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    return chunks


class RecordingTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_every_format_reads_back(self):
        volts = numpy.sin(numpy.arange(5000) * 0.01) * 1.5
        for fmt in ("wav", "sr", "csv"):
            with self.subTest(fmt):
                path = self.path("x." + fmt)
                scope.write_recording(path, volts, 0.25, "CH1", format=fmt)
                back, interval, name = scope.read_recording(path)
                self.assertEqual((interval, name), (0.25, "CH1"))
                self.assertEqual(back.shape, volts.shape)
                # float32 in WAV and sessions; CSV holds the player's 1/50 division steps.
                tolerance = 1e-6 if fmt != "csv" else 0.375 / 50
                self.assertLessEqual(numpy.abs(back - volts).max(), tolerance)

    def test_the_wav_export_is_float32_with_the_exact_interval(self):
        volts = numpy.array([0.5, -0.25, 3.0, -4.0])
        path = self.path("x.wav")
        scope.write_recording(path, volts, 0.3, "CH1", format="wav")
        chunks = riff_chunks(path)
        tag, channels, rate, _, align, bits = struct.unpack("<HHIIHH", chunks[b"fmt "][:16])
        self.assertEqual((tag, channels, rate, align, bits), (3, 1, 3333333, 4, 32))
        self.assertIn(b"interval_us=0.3\0", chunks[b"LIST"])
        numpy.testing.assert_array_equal(numpy.frombuffer(chunks[b"data"], "<f4"), volts.astype(numpy.float32))
        # Python's wave module reads PCM only: it recognises the file and names the float format.
        with self.assertRaisesRegex(wave.Error, "unknown format: 3"):
            wave.open(path)

    def test_pcm_from_the_wave_module_reads_at_full_scale_one_volt(self):
        for width, codes, expected in (
                (1, bytes([0, 128, 255, 64]), [-1.0, 0.0, 127 / 128, -0.5]),
                (2, struct.pack("<4h", -32768, 0, 16384, -8192), [-1.0, 0.0, 0.5, -0.25]),
                (3, b"".join(v.to_bytes(3, "little", signed=True) for v in (-8388608, 0, 4194304, 1)),
                 [-1.0, 0.0, 0.5, 1 / 8388608]),
                (4, struct.pack("<4i", -2 ** 31, 0, 2 ** 30, -2 ** 29), [-1.0, 0.0, 0.5, -0.25])):
            with self.subTest(width=width):
                path = self.path("pcm%d.wav" % width)
                with wave.open(path, "wb") as w:
                    w.setnchannels(2)
                    w.setsampwidth(width)
                    w.setframerate(48000)
                    # Channel 1 holds the codes; channel 0 a constant.
                    frames = b"".join(bytes(width) + codes[i * width:(i + 1) * width] for i in range(4))
                    w.writeframes(frames)
                back, interval, name = scope.read_recording(path, channel=1)
                numpy.testing.assert_allclose(back, expected, rtol=1e-7)
                self.assertAlmostEqual(interval, 1e6 / 48000)
                self.assertEqual(name, "CH2")

    def test_errors_carry_the_readers_texts(self):
        with open(self.path("notes.txt"), "w") as f:
            f.write("hello\n")
        with self.assertRaisesRegex(scope.Error, "缺少采样行"):
            scope.read_recording(self.path("notes.txt"))
        with self.assertRaisesRegex(scope.Error, "打不开这个文件"):
            scope.read_recording(self.path("missing.wav"))
        scope.write_recording(self.path("one.sr"), numpy.zeros(4), 1.0, "A", format="sr")
        with self.assertRaisesRegex(scope.Error, "没有这个通道"):
            scope.read_recording(self.path("one.sr"), channel=1)
        with self.assertRaisesRegex(scope.Error, "没有可导出的数据"):
            scope.write_recording(self.path("empty.wav"), numpy.zeros(0), 1.0, "A")
        with self.assertRaises(ValueError):
            scope.write_recording(self.path("x.mp3"), numpy.zeros(3), 1.0, "A", format="mp3")
        with self.assertRaises(ValueError):
            scope.write_recording(self.path("x.wav"), numpy.zeros((2, 2)), 1.0, "A")


class AnalysisTest(unittest.TestCase):
    """measure() and spectrum() on signals whose answers are known."""

    DT_US = 1.0  # 1 MHz sampling

    def t(self, n):
        return numpy.arange(n) * self.DT_US * 1e-6

    def test_measure_reads_known_signals(self):
        t = self.t(10000)
        sine = numpy.sin(2 * numpy.pi * 1000 * t) + 0.5
        pwm = numpy.where((t * 2000) % 1 < 0.25, 3.3, 0.0)
        for name, volts, expected in (
                ("sine", sine, {"frequencyHz": 1000, "periodUs": 1000, "vppMv": 2000, "meanMv": 500,
                                "acRmsMv": 1000 / numpy.sqrt(2), "maxMv": 1500, "minMv": -500}),
                ("pwm", pwm, {"frequencyHz": 2000, "dutyPercent": 25, "topMv": 3300, "baseMv": 0,
                              "amplitudeMv": 3300, "positiveWidthUs": 125, "negativeWidthUs": 375})):
            with self.subTest(name):
                got = scope.measure(volts, self.DT_US)
                for key, value in expected.items():
                    self.assertAlmostEqual(got[key], value, delta=abs(value) * 0.005 + 1.5, msg=key)
                # RMS agrees with numpy on the same samples.
                self.assertAlmostEqual(got["rmsMv"], numpy.sqrt(numpy.mean(volts ** 2)) * 1000, places=3)

    def test_measure_names_every_value_and_leaves_undefined_ones_empty(self):
        got = scope.measure(numpy.full(100, 0.25), self.DT_US)
        self.assertEqual(len(got), 18)
        self.assertIn("overshootPercent", got)
        self.assertAlmostEqual(got["meanMv"], 250)
        for key in ("frequencyHz", "periodUs", "dutyPercent", "riseUs", "fallUs"):
            self.assertIsNone(got[key], key)
        # Any array-like converts; a wrong shape or interval is the caller's error.
        self.assertAlmostEqual(scope.measure([0, 1, 0, 1], 1.0)["maxMv"], 1000)
        with self.assertRaises(ValueError):
            scope.measure(numpy.zeros((2, 2)), 1.0)
        with self.assertRaises(ValueError):
            scope.measure(numpy.zeros(4), 0.0)

    def test_spectrum_of_a_one_volt_sine_reads_minus_3_dbv_on_every_window(self):
        n = 4096
        t = self.t(n)
        freq = 100 * 1e6 / n  # exactly on bin 100
        volts = numpy.sin(2 * numpy.pi * freq * t) + 0.1 * numpy.sin(2 * numpy.pi * 3 * freq * t)
        for window in ("rect", "hann", "hamming", "blackman-harris", "flattop"):
            with self.subTest(window):
                hz, dbv = scope.spectrum(volts, self.DT_US, window=window)
                self.assertEqual(hz.shape, (n // 2 + 1,))
                self.assertEqual(dbv.shape, hz.shape)
                self.assertAlmostEqual(hz[1] - hz[0], 1e6 / n)
                self.assertAlmostEqual(hz[-1], 5e5)
                self.assertEqual(int(numpy.argmax(dbv)), 100)
                self.assertAlmostEqual(dbv[100], -3.0103, delta=0.05)
                self.assertAlmostEqual(dbv[300], -23.0103, delta=0.05)
        # The default window is Hann.
        numpy.testing.assert_array_equal(scope.spectrum(volts, self.DT_US)[1],
                                         scope.spectrum(volts, self.DT_US, window="hann")[1])
        with self.assertRaisesRegex(ValueError, "window"):
            scope.spectrum(volts, self.DT_US, window="kaiser")


if __name__ == "__main__":
    unittest.main()
