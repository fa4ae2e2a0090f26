"""The speech commands in the real engine, with stand-ins for `which` and
`spd-say` on PATH that log how they were started."""

import os

from harness import case, pages
from harness.shell import _BASE_PATH

# Each run writes one line: its arguments, each followed by "|".
SPD_SAY = """#!/bin/sh
line=""
for a in "$@"; do line="$line$a|"; done
echo "$line" >> %s
"""


class SpeechTest(case.ShellCase):

    def test_the_panel_speaks_through_spd_say(self):
        stand_ins = os.path.join(self.session.folder, "bin")
        log = os.path.join(self.session.folder, "spd-say.log")
        os.makedirs(stand_ins)
        for name, body in (("which", "#!/bin/sh\n[ \"$1\" = spd-say ]\n"), ("spd-say", SPD_SAY % log)):
            path = os.path.join(stand_ins, name)
            with open(path, "w") as f:
                f.write(body)
            os.chmod(path, 0o755)

        calls = [("tts_available", {}),
                 ("tts_speak", {"text": "-r 100 h\u00e9llo", "lang": "fa-IR", "rate": 0.5}),
                 ("tts_speak", {"text": " \n\t "}),
                 ("tts_speak", {"text": "x" * 401}),
                 ("tts_speak", {"text": "hi", "rate": "fast"}),
                 ("tts_stop", {})]
        self.service.route("/app/duomir", pages.invoke_page("speech", calls))
        self.start_shell(env={"PATH": stand_ins + ":" + _BASE_PATH})
        rep = self.expect_report({"tag": "speech"}, timeout=60)
        got = [(r["outcome"], r["value"]) for r in rep["results"]]
        self.assertEqual(got, [
            ("resolved", True),
            ("resolved", None),
            ("resolved", None),
            ("resolved", None),
            ("rejected", "invalid args `rate` for command `tts_speak`: "
                         "invalid type: string \"fast\", expected f32"),
            ("resolved", None),
        ])
        expected = sorted(["-C|",  # before the first utterance
                           "-r|-50|-l|fa|--|-r 100 h\u00e9llo|",
                           "-C|",  # before the long one; none for the blank text
                           "-r|0|--|%s|" % ("x" * 400),
                           "-C|"])  # the stop
        lines = self.wait_until(
            lambda: len(open(log, encoding="utf-8").read().splitlines()) >= len(expected)
            and open(log, encoding="utf-8").read().splitlines(), timeout=10)
        self.assertEqual(sorted(lines or []), expected)
