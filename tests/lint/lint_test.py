#!/usr/bin/env python3
"""Each rule of scripts/lint fails on a planted violation, naming the rule and the file."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

LINT = Path(__file__).resolve().parents[2] / "scripts" / "lint"

CLEAN = {
    "CMakeLists.txt": "set(KORVEL_AREAS\n    base platform storage commands shell)\n",
    ".clang-format": "BasedOnStyle: WebKit\n",
    "src/commands/contract.json": '{"commands": [{"name": "delete_mod"}], "records": [], "events": []}',
    "src/commands/register.cpp": 'char const* name = "delete_mod";\n',
    "src/base/json/reader.cpp": "auto value = nlohmann::json::parse(text);\n",
    "src/platform/linux/files.cpp": "#include <unistd.h>\n",
    "src/shell/host/gtk_host.cpp": "#include <gtk/gtk.h>\n",
    "src/storage/store.cpp": '#include "base/result.h"\n#include "platform/files.h"\nauto v = json::parse(text);\n',
}

PLANTED = [
    ("layers", "src/storage/bad.cpp", '#include "shell/desktop_shell.h"\n'),
    ("os-headers", "src/storage/bad.cpp", "#include <sys/stat.h>\n"),
    ("os-headers", "gamebox/src/bad.cpp", "#include <fcntl.h>\n"),
    ("window-headers", "src/shell/bad.cpp", "#include <webkit2/webkit2.h>\n"),
    ("json-reader", "src/storage/bad.cpp", "auto v = nlohmann::json::parse(text);\n"),
    ("json-reader", "src/storage/bad.cpp", "using nlohmann::json;\nauto v = json::parse(text);\n"),
    ("command-names", "src/storage/bad.cpp", 'auto op = "delete_mod";\n'),
    ("format", "src/storage/bad.cpp", "int  f( ) {return 1;}\n"),
]


def make_tree(base: Path, extra: dict[str, str]):
    for rel, text in {**CLEAN, **extra}.items():
        path = base / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


def lint(base: Path):
    return subprocess.run([sys.executable, str(LINT), "--root", str(base)], capture_output=True, text=True)


class LintRules(unittest.TestCase):
    def test_a_clean_tree_passes(self):
        with tempfile.TemporaryDirectory() as tmp:
            make_tree(Path(tmp), {})
            run = lint(Path(tmp))
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def test_each_planted_violation_fails_with_its_rule_and_file(self):
        for rule, rel, text in PLANTED:
            with self.subTest(rule=rule, file=rel), tempfile.TemporaryDirectory() as tmp:
                make_tree(Path(tmp), {rel: text})
                run = lint(Path(tmp))
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn(f"{rule}: {rel}", run.stdout)

    def test_a_known_finding_passes_only_while_it_stands(self):
        with tempfile.TemporaryDirectory() as tmp:
            known = "# debt\nos-headers src/storage/old.cpp\n"
            make_tree(Path(tmp), {"scripts/lint-known.txt": known, "src/storage/old.cpp": "#include <unistd.h>\n"})
            self.assertEqual(lint(Path(tmp)).returncode, 0)
            (Path(tmp) / "src/storage/old.cpp").write_text("", encoding="utf-8")
            run = lint(Path(tmp))
            self.assertEqual(run.returncode, 1)
            self.assertIn("known-list: scripts/lint-known.txt: 'os-headers src/storage/old.cpp' no longer applies", run.stdout)

    def test_a_comment_is_no_violation(self):
        with tempfile.TemporaryDirectory() as tmp:
            make_tree(Path(tmp), {"src/storage/ok.cpp": "// see delete_mod and json::parse( in the commands\n"})
            run = lint(Path(tmp))
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
