#!/usr/bin/env python3
"""The layer checker on small source trees: rows that hold and rows that must fail."""

import pathlib
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_layers  # noqa: E402

# (file inside src/, its text, what the report must name; None: no problem)
ROWS = [
    ("model/A.cpp", '#include "protocol/MessageCodec.h"\n#include <vector>\n', None),
    ("app/Main.cpp", '#include "cloud/ui/AccountPages.h"\n#include "views/X.h"\n#include <QWidget>\n', None),
    ("cloud/ui/Page.cpp",
     '#include "cloud/ui/Panel.h"\n#include "cloud/AccountClient.h"\n#include "views/PagePaint.h"\n'
     "#include <QWidget>\n#include <qt6keychain/keychain.h>\n", None),
    ("views/View.cpp", '#include "tabs/TabMeasure.h"\n#include <QPainter>\n', None),
    ("model/Commented.cpp", '// #include "app/MainFrame.h"\n/* #include <QString> */\n', None),
    ("protocol/Session.cpp", '#include "model/ChannelModel.h"\n', "a higher folder"),
    ("model/Qt.cpp", "#include <QString>\n", "Qt header <QString>"),
    ("protocol/Qt.h", "#include <QtCore/QObject>\n", "Qt header <QtCore/QObject>"),
    ("support/Key.cpp", "#include <qt6keychain/keychain.h>\n", "Qt header"),
    ("links/UsesView.cpp", '#include "views/Theme.h"\n', "views/Theme.h (Qt layer)"),
    ("record/UsesUi.cpp", '#include "record/ui/Screenshot.h"\n', "record/ui/Screenshot.h (Qt layer)"),
    ("model/UsesApp.h", '#include "app/Profile.h"\n', "app/Profile.h (Qt layer)"),
    ("model/Up.cpp", '#include "record/CsvRecorder.h"\n', "a higher folder"),
    ("support/Up.cpp", '  #  include "platform/UdpSocket.h"\n', "a higher folder"),
    ("platform/Down.cpp", '#include "support/Tr.h"\n#include <cerrno>\n#include <csignal>\n', None),
    ("platform/Poller_posix.cpp", "#include <poll.h>\n#include <sys/eventfd.h>\n#include <unistd.h>\n", None),
    ("platform/Serial_win.cpp", "#include <windows.h>\n#include <setupapi.h>\n#include <openssl/evp.h>\n", None),
    ("record/Posix.cpp", "#include <vector>\n#include <unistd.h>\n", "system header <unistd.h>"),
    ("links/Term.cpp", "#include <sys/ioctl.h>\n", "system header <sys/ioctl.h>"),
    ("links/Win.cpp", "#include <Windows.h>\n", "system header <Windows.h>"),
    ("cloud/Net.h", "#include <winsock2.h>\n", "system header <winsock2.h>"),
    ("tabs/Udev.cpp", "#include <libudev.h>\n", "system header <libudev.h>"),
    ("firmware/Md5.cpp", "#include <openssl/evp.h>\n", "system header <openssl/evp.h>"),
    ("app/ui/Sig.cpp", "#include <signal.h>\n", "system header <signal.h>"),
    ("firmware/Peer.cpp", '#include "cloud/AccountClient.h"\n', "a folder of the same rank"),
    ("views/UsesApp.cpp", '#include "app/MainFrame.h"\n', "a higher folder"),
    ("views/UsesUi.cpp", '#include "cloud/ui/SettingsPanel.h"\n', "a higher folder"),
    ("cloud/ui/UsesApp.cpp", '#include "app/Profile.h"\n', "a higher folder"),
    ("firmware/ui/OtherUi.cpp", '#include "cloud/ui/AccountPages.h"\n', "a folder of the same rank"),
    ("links/NotExcepted.cpp", '#include "model/Synth.h"\n', "a higher folder"),
    ("gadgets/New.cpp", "", "not in the layer order"),
    ("Loose.cpp", "", "outside any layer folder"),
]


class CheckLayers(unittest.TestCase):
    def run_row(self, path, text):
        with tempfile.TemporaryDirectory() as root:
            file = pathlib.Path(root, path)
            file.parent.mkdir(parents=True, exist_ok=True)
            file.write_text(text, encoding="utf-8")
            return check_layers.check(root)[0]

    def test_rows(self):
        for path, text, expected in ROWS:
            with self.subTest(path=path):
                problems = self.run_row(path, text)
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertEqual(len(problems), 1, problems)
                    self.assertIn(expected, problems[0])
                    self.assertTrue(problems[0].startswith(path), problems[0])

    @mock.patch.object(check_layers, "KNOWN_EXCEPTIONS", {("protocol", "model")})
    def test_exception_covers_only_its_edge(self):
        # With protocol -> model listed, that edge is allowed; protocol -> record is not, and the
        # edge is reported as unused once nothing takes it.
        self.assertEqual(self.run_row("protocol/S.cpp", '#include "model/Synth.h"\n'), [])
        self.assertEqual(len(self.run_row("protocol/S.cpp", '#include "record/CsvRecorder.h"\n')), 1)
        with tempfile.TemporaryDirectory() as root:
            pathlib.Path(root, "protocol").mkdir()
            pathlib.Path(root, "protocol", "S.cpp").write_text('#include "model/Synth.h"\n')
            self.assertEqual(check_layers.check(root)[1], set())
            pathlib.Path(root, "protocol", "S.cpp").write_text('#include "support/Notify.h"\n')
            self.assertEqual(check_layers.check(root), ([], {("protocol", "model")}))

    @mock.patch.object(check_layers, "OS_HEADER_PENDING", {"record/Old.cpp"})
    def test_pending_system_header_covers_only_its_file(self):
        with tempfile.TemporaryDirectory() as root:
            pathlib.Path(root, "record").mkdir()
            old = pathlib.Path(root, "record", "Old.cpp")
            old.write_text("#include <fcntl.h>\n")
            pathlib.Path(root, "record", "New.cpp").write_text("#include <fcntl.h>\n")
            problems, unused = check_layers.check(root)
            self.assertEqual(len(problems), 1, problems)
            self.assertTrue(problems[0].startswith("record/New.cpp"), problems)
            self.assertEqual(unused, set())
            # Once the file no longer needs it, the entry is reported.
            old.write_text('#include "platform/File.h"\n')
            self.assertEqual(check_layers.check(root)[1], {("record/Old.cpp", "system header")})

    def test_exit_status(self):
        with tempfile.TemporaryDirectory() as root:
            pathlib.Path(root, "model").mkdir()
            pathlib.Path(root, "model", "Ok.h").write_text('#include "support/Notify.h"\n')
            self.assertEqual(check_layers.main(["check_layers.py", root]), 0)
            pathlib.Path(root, "model", "Bad.h").write_text("#include <QObject>\n")
            self.assertEqual(check_layers.main(["check_layers.py", root]), 1)
        self.assertEqual(check_layers.main(["check_layers.py"]), 2)


if __name__ == "__main__":
    unittest.main()
