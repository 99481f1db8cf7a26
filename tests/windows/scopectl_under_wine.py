#!/usr/bin/env python3
"""scopectl.exe, run by wine, against the Linux simulators on loopback.

The Windows program meets the world here the way it would on a user's machine: UDP sockets
through Winsock (the LAN listener, a probe, a capture, the rendezvous relay), a COM port through
the Win32 serial API (wine maps COM7 or COM8 onto the pseudo-terminal of `scope-sim serial`), a
deployment.ini beside the .exe, and a file with a Chinese name. wine binds every loopback address it does not know to the wildcard address,
so every peer here sits on 127.0.0.1 and is told apart by its port.

Usage: scopectl_under_wine.py --scopectl PATH.exe --sim PATH [unittest arguments]
Needs WINEPREFIX (scripts/windows-test makes it and keeps the wine server up).
"""

import argparse
import json
import os
import pathlib
import socket
import subprocess
import sys
import tempfile
import time
import unittest

SCOPECTL = ""
SIM = ""


def free_udp_ports(count):
    """Ports that are free on 127.0.0.1 now (held together, so they differ)."""
    held = []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        held.append(s)
    ports = [s.getsockname()[1] for s in held]
    for s in held:
        s.close()
    return ports


def windows_path(path):
    """wine's Z: drive is the Linux root."""
    return "Z:" + str(path).replace("/", "\\")


class Simulator:
    """scope-sim with its arguments; waits for the line that says it serves."""

    def __init__(self, args, ready_prefix):
        self.process = subprocess.Popen([SIM] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.line = self.process.stdout.readline().strip()
        if not self.line.startswith(ready_prefix):
            self.stop()
            raise RuntimeError(f"scope-sim did not start: {self.line!r} {self.process.stderr.read()}")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdout, self.process.stderr):
            stream.close()


class WineScopectl(unittest.TestCase):
    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="scopectl-wine-"))
        self.sims = []

    def tearDown(self):
        for sim in reversed(self.sims):
            sim.stop()
        for path in sorted(self.dir.rglob("*"), reverse=True):
            path.unlink() if path.is_file() or path.is_symlink() else path.rmdir()
        self.dir.rmdir()

    def sim(self, args, ready_prefix):
        sim = Simulator(args, ready_prefix)
        self.sims.append(sim)
        return sim

    def deployment(self, text):
        path = self.dir / "deployment.ini"
        path.write_text(text, encoding="utf-8")
        return path

    def scopectl(self, args, deployment=None, timeout=90):
        # wine converts the arguments with the locale's character set: UTF-8, for the Chinese names.
        env = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8", LANGUAGE="")
        if deployment is not None:
            env["SCOPE_DEPLOYMENT"] = windows_path(deployment)
        done = subprocess.run(["wine", SCOPECTL] + args, env=env, cwd=self.dir, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)
        return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")

    def lan_instrument(self, unique_id, name, listener_port=None):
        port = free_udp_ports(1)[0]
        args = ["lan", "--address", "127.0.0.1", "--port", str(port), "--unique-id", str(unique_id),
                "--name", name]
        if listener_port:
            args += ["--announce", f"127.0.0.1:{listener_port}", "--announce-every", "200"]
        else:
            args += ["--no-announce"]
        self.sim(args, "lan: ")
        return port

    def test_lan_list_probe_and_capture_into_a_chinese_file_name(self):
        listen = free_udp_ports(3)
        deployment = self.deployment("[Lan]\nBindAddress=127.0.0.1\nPorts=%d,%d,%d\n" % tuple(listen))
        port = self.lan_instrument(5150, "窗口示波器", listener_port=listen[1])

        code, out, err = self.scopectl(["lan-list", "--seconds", "2"], deployment)
        self.assertEqual(code, 0, err)
        self.assertIn("5150@127.0.0.1\t窗口示波器\t127.0.0.1\tonline\n", out)

        code, out, err = self.scopectl(["probe", f"lan:127.0.0.1:{port}"], deployment)
        self.assertEqual(code, 0, err)
        answer = json.loads(out.strip().splitlines()[-1])
        self.assertEqual((answer["uniqueId"], answer["name"], answer["channelCount"]), (5150, "窗口示波器", 2))
        # The same probe where nothing listens: no answer within --timeout, nothing on stdout.
        silent = free_udp_ports(1)[0]
        code, out, _ = self.scopectl(["probe", f"lan:127.0.0.1:{silent}", "--timeout", "1"], deployment)
        self.assertEqual((code, out), (5, ""))

        target = self.dir / "波形数据" / "通道一.csv"
        target.parent.mkdir()
        code, out, err = self.scopectl(["capture", f"lan:127.0.0.1:{port}", "--channel", "1", "--frames", "3",
                                        "--out", windows_path(target)], deployment)
        self.assertEqual(code, 0, err)
        self.assertEqual([p.name for p in target.parent.iterdir()], ["通道一.csv"])
        rows = [line for line in target.read_text(encoding="utf-8").splitlines() if line[:1].isdigit()]
        self.assertGreater(len(rows), 0, target.read_text(encoding="utf-8"))

    def test_the_deployment_file_beside_the_exe_is_read(self):
        # No SCOPE_DEPLOYMENT: the copy of scopectl.exe in a folder with a Chinese name must find
        # the deployment.ini beside it, whose listener ports are the ones the instrument announces to.
        listen = free_udp_ports(3)
        folder = self.dir / "示波器程序"
        folder.mkdir()
        exe = folder / "scopectl.exe"
        exe.write_bytes(pathlib.Path(SCOPECTL).read_bytes())
        (folder / "deployment.ini").write_text("[Lan]\nBindAddress=127.0.0.1\nPorts=%d,%d,%d\n" % tuple(listen),
                                               encoding="utf-8")
        self.lan_instrument(6161, "身边的配置", listener_port=listen[2])
        env = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")
        env.pop("SCOPE_DEPLOYMENT", None)
        done = subprocess.run(["wine", str(exe), "lan-list", "--seconds", "2"], env=env, cwd=self.dir,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=90)
        out, err = done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")
        self.assertEqual(done.returncode, 0, err)
        self.assertIn("6161@127.0.0.1\t身边的配置\t127.0.0.1\tonline\n", out)

    def test_probe_through_the_rendezvous_relay(self):
        port = self.lan_instrument(7171, "中转示波器")
        rendezvous = free_udp_ports(1)[0]
        self.sim(["rendezvous", "--listen", f"127.0.0.1:{rendezvous}", "--passwd", "482913", "--token-prefix",
                  "LoopbackTestPrefix0123", "--device", f"7171=127.0.0.1:{port}", "--drop-direct"], "rendezvous: ")
        deployment = self.deployment(
            f"[Rendezvous]\nEndpoints=127.0.0.1:{rendezvous}\nPasswd=482913\nTokenPrefix=LoopbackTestPrefix0123\n"
            "DirectSeconds=1\n[Lan]\nBindAddress=127.0.0.1\nPorts=0,0,0\n")
        code, out, err = self.scopectl(["probe", "cloud:7171"], deployment)
        self.assertEqual(code, 0, err)
        self.assertIn(f"cloud: relay via 127.0.0.1:{rendezvous}", out + err)
        self.assertEqual(json.loads(out.strip().splitlines()[-1])["uniqueId"], 7171)

    def com_port(self, number, name, unique_id):
        """`scope-sim serial` mapped by wine onto COM<number> (removed again in tearDown). Each
        scenario has a port number of its own: ctest runs them side by side in one prefix."""
        serial = self.sim(["serial", "--unique-id", str(unique_id), "--name", name], "serial: ")
        pty = serial.line.split(": ", 1)[1]
        com = pathlib.Path(os.environ["WINEPREFIX"], "dosdevices", f"com{number}")
        if com.is_symlink() or com.exists():
            com.unlink()
        com.symlink_to(pty)
        self.addCleanup(com.unlink)
        return serial

    def test_probe_and_capture_over_a_wine_com_port(self):
        self.com_port(7, "串口示波器", 4242)
        code, out, err = self.scopectl(["probe", "COM7"])
        self.assertEqual(code, 0, err)
        answer = json.loads(out.strip().splitlines()[-1])
        self.assertEqual((answer["uniqueId"], answer["name"]), (4242, "串口示波器"))

        code, out, err = self.scopectl(["capture", "COM7", "--channel", "1", "--frames", "2", "--out", "-"])
        self.assertEqual(code, 0, err)
        rows = [line for line in out.splitlines() if line[:1].isdigit()]
        self.assertGreater(len(rows), 0, out)

        # A port nobody mapped is not found (exit 3), not a hang.
        code, _, err = self.scopectl(["probe", "COM9", "--timeout", "2"])
        self.assertEqual(code, 3, err)

    def test_a_wine_com_port_unplugged_during_a_capture(self):
        serial = self.com_port(8, "拔出示波器", 4343)
        env = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")
        capture = subprocess.Popen(["wine", SCOPECTL, "capture", "COM8", "--channel", "1", "--frames", "1000000",
                                    "--out", "-"], env=env, cwd=self.dir, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            # Points flowing first: the port works before it goes away.
            rows = 0
            while rows < 100:
                line = capture.stdout.readline()
                self.assertTrue(line, "the capture ended before any points came")
                rows += line[:1].isdigit()
            serial.stop()
            out, err = capture.communicate(timeout=30)
        finally:
            if capture.poll() is None:
                capture.kill()
                capture.communicate()
        self.assertEqual(capture.returncode, 1, err)
        self.assertIn("COM8 was disconnected during the capture", err.decode("utf-8", "replace"))


def main():
    global SCOPECTL, SIM
    parser = argparse.ArgumentParser()
    parser.add_argument("--scopectl", required=True)
    parser.add_argument("--sim", required=True)
    known, rest = parser.parse_known_args()
    SCOPECTL, SIM = known.scopectl, known.sim
    if "WINEPREFIX" not in os.environ:
        print("scopectl_under_wine.py: WINEPREFIX is not set (run scripts/windows-test)", file=sys.stderr)
        return 2
    return 0 if unittest.main(argv=[sys.argv[0]] + rest, exit=False).result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
