#!/usr/bin/env python3
"""The catalogue check itself: it reports each kind of fault in a small catalogue and a small
source, and passes clean ones."""
import os
import sys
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


if __name__ == "__main__":
    unittest.main()
