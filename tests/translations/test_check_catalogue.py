#!/usr/bin/env python3
"""The catalogue check itself: it reports each kind of fault in a small catalogue and a small
source, and passes clean ones."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_catalogue as check  # noqa: E402


def ts(*messages):
    body = "".join("<message><source>%s</source>%s</message>" % m for m in messages)
    return ('<?xml version="1.0" encoding="utf-8"?><TS version="2.1" language="en" '
            'sourcelanguage="zh_CN"><context><name>Panel</name>%s</context></TS>' % body)


class CatalogueTest(unittest.TestCase):
    def test_finished_translations_with_their_placeholders_pass(self):
        self.assertEqual(check.catalogue_problems(ts(
            ("时基", "<translation>Timebase</translation>"),
            ("从 v%1 降到 v%2", "<translation>v%2 back to v%1</translation>"))), [])

    def test_each_fault_is_reported(self):
        cases = [
            ("missing", ("时基", ""), "no translation"),
            ("unfinished", ("时基", '<translation type="unfinished"></translation>'), "not translated"),
            ("empty", ("时基", "<translation> </translation>"), "not translated"),
            ("obsolete", ("时基", '<translation type="vanished">Timebase</translation>'), "obsolete"),
            ("dropped", ("记录中 %1 点", "<translation>Recording</translation>"), "placeholders"),
            ("added", ("已保存", "<translation>Saved %1</translation>"), "placeholders"),
            ("renumbered", ("余额 %1", "<translation>Balance %2</translation>"), "placeholders"),
        ]
        for what, message, expected in cases:
            with self.subTest(what):
                problems = check.catalogue_problems(ts(message))
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(expected, problems[0])

    def test_literals_outside_a_marker_are_reported(self):
        code = '\n'.join([
            'QString a = tr("时基");',
            'QString b = QCoreApplication::translate("Panel", "触发");',
            'QString c = QCoreApplication::translate("Panel",',
            '                                        "单次");',
            'const char* d = QT_TRANSLATE_NOOP("Panel", "耦合");',
            '// a comment may say "注释"',
            'QString e = QStringLiteral("未翻译");',
            'QString f = QStringLiteral("CH1");',
            'std::string g = "也未翻译" + h;',
            'std::string i = formatText(SCOPE_TR("SessionFile", "会话文件已损坏：%1"), {where});',
            'lines.push_back(SCOPE_UNTRANSLATED("设备: ") + name);',
            'say(SCOPE_UNTRANSLATED(name) + "失败");',
        ])
        problems = check.literal_problems("Panel.cpp", code)
        self.assertEqual(problems, ['Panel.cpp:7: untranslated text "未翻译"',
                                    'Panel.cpp:9: untranslated text "也未翻译"',
                                    'Panel.cpp:12: untranslated text "失败"'])


def scopectl_ts(*messages):
    body = "".join("<message><source>%s</source>%s</message>" % m for m in messages)
    return ('<?xml version="1.0" encoding="utf-8"?><TS version="2.1" language="zh_CN" '
            'sourcelanguage="en"><context><name>scopectl</name>%s</context></TS>' % body)


ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


class ScopectlCatalogueTest(unittest.TestCase):
    SOURCE = "\n".join([
        'return fail(Exit::Usage, SCOPECTL_TR("--tel is required"));',
        'say(SCOPECTL_TR("cannot open %1: %2", {path, why}));',
        'say(SCOPECTL_TR("interrupted after the last block: "',
        '                "run it again"));',
    ])
    GOOD = [("--tel is required", "<translation>必须给出 --tel</translation>"),
            ("cannot open %1: %2", "<translation>无法打开 %1：%2</translation>"),
            ("interrupted after the last block: run it again", "<translation>最后一块后中断：请再次运行</translation>")]

    def problems(self, messages, extra_source=""):
        with tempfile.TemporaryDirectory() as tmp:
            os.mkdir(os.path.join(tmp, "tools"))
            with open(os.path.join(tmp, "tools", "Command.cpp"), "w", encoding="utf-8") as f:
                f.write(self.SOURCE + "\n" + extra_source)
            path = os.path.join(tmp, "scopectl_zh.ts")
            with open(path, "w", encoding="utf-8") as f:
                f.write(scopectl_ts(*messages))
            return [p.replace(tmp, "") for p in check.scopectl_problems(path, os.path.join(tmp, "tools"))]

    def test_a_complete_catalogue_passes(self):
        self.assertEqual(self.problems(self.GOOD), [])

    def test_each_fault_is_reported(self):
        cases = [
            ("missing entry", self.GOOD[1:], "", "'--tel is required': not in the catalogue"),
            ("unfinished", [(self.GOOD[0][0], '<translation type="unfinished"></translation>')] + self.GOOD[1:],
             "", "not translated"),
            ("dropped placeholder", [self.GOOD[0], ("cannot open %1: %2", "<translation>无法打开 %1</translation>"),
                                     self.GOOD[2]], "", "placeholders"),
            ("text gone from the sources", self.GOOD + [("no port given", "<translation>没有给出端口</translation>")],
             "", "'no port given': obsolete entry"),
            ("bare message", self.GOOD, 'return fail(Exit::NotFound, "no such file: " + path);',
             'scopectl message outside SCOPECTL_TR "no such file: "'),
            ("bare reason", self.GOOD, 'why = "--board needs a number";',
             'scopectl message outside SCOPECTL_TR "--board needs a number"'),
        ]
        for what, messages, extra, expected in cases:
            with self.subTest(what):
                problems = self.problems(messages, extra)
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(expected, problems[0])

    def test_command_syntax_and_data_are_not_messages(self):
        extra = "\n".join(['return fail(Exit::Usage, "usage: scopectl probe PORT");',
                            'writeData(path + "\\n");', 'say(bar + number + text);'])
        self.assertEqual(self.problems(self.GOOD, extra), [])

    def test_the_shipped_catalogue_fails_without_one_of_its_entries(self):
        # Positive control on the real tree: the shipped catalogue passes, and the same catalogue
        # with one translation taken out does not.
        shipped = os.path.join(ROOT, "translations", "scopectl_zh.ts")
        tools = os.path.join(ROOT, "tools")
        self.assertEqual(check.scopectl_problems(shipped, tools), [])
        with open(shipped, encoding="utf-8") as f:
            text = f.read()
        entry = "<source>--tel is required</source>"
        self.assertIn(entry, text)
        start = text.rfind("<message>", 0, text.index(entry))
        end = text.index("</message>", start) + len("</message>")
        with tempfile.TemporaryDirectory() as tmp:
            broken = os.path.join(tmp, "scopectl_zh.ts")
            with open(broken, "w", encoding="utf-8") as f:
                f.write(text[:start] + text[end:])
            problems = check.scopectl_problems(broken, tools)
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("'--tel is required': not in the catalogue", problems[0])


if __name__ == "__main__":
    unittest.main()
