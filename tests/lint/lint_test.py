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
    "src/platform/linux/environment.cpp": 'auto v = std::getenv("HOME");\n::setenv("A", "b", 1);\n',
    "src/platform/linux/plain_files.cpp": 'std::ofstream out(p);\nfs::rename(a, b);\n',
    "src/base/atomic_file.cpp": "std::filesystem::create_directories(p, ec);\n",
    "src/games/reads.cpp": '#include <fstream>\nstd::ifstream in(p);\nauto f = fopen(p, "rb");\nauto t = fs::last_write_time(p, ec);\nfs::remove_if_old(p);\n',
    "src/shell/host/gtk_host.cpp": "#include <gtk/gtk.h>\n",
    "src/storage/store.cpp": '#include "base/result.h"\n#include "platform/files.h"\nauto v = json::parse(text);\n',
    "tests/support/test_home.cpp": '::setenv("HOME", root.c_str(), 1);\n::unsetenv("KORVEL_STORAGE_DIR");\n',
    "tests/commands/log_test.cpp": 'bool record = std::getenv("KORVEL_CMDLOG_RECORD") != nullptr;\nmachine.environment().set("PATH", bin);\n',
    "gamebox/page/assets/js/app.js": "import { boot } from './app/start.js';\nboot();\n",
    "gamebox/page/assets/js/app/start.js": "import {\n  sync\n} from './sync.js';\nexport function boot() { sync(); }\n",
    "gamebox/page/assets/js/app/sync.js": "export function sync() {}\n",
}

PLANTED = [
    ("layers", "src/storage/bad.cpp", '#include "shell/desktop_shell.h"\n'),
    ("os-headers", "src/storage/bad.cpp", "#include <sys/stat.h>\n"),
    ("os-headers", "gamebox/src/bad.cpp", "#include <fcntl.h>\n"),
    ("window-headers", "src/shell/bad.cpp", "#include <webkit2/webkit2.h>\n"),
    ("json-reader", "src/storage/bad.cpp", "auto v = nlohmann::json::parse(text);\n"),
    ("json-reader", "src/storage/bad.cpp", "using nlohmann::json;\nauto v = json::parse(text);\n"),
    ("command-names", "src/storage/bad.cpp", 'auto op = "delete_mod";\n'),
    ("environment", "src/shell/bad.cpp", 'auto port = std::getenv("PORT");\n'),
    ("environment", "src/app/bad.cpp", '::setenv("A", "b", 1);\n'),
    ("environment", "src/shell/host/bad.cpp", 'putenv(text);\n'),
    ("environment", "gamebox/src/bad.cpp", 'unsetenv("A");\n'),
    ("environment", "src/storage/bad.cpp", "extern char** environ;\n"),
    ("file-writes", "src/games/bad.cpp", "std::ofstream out(target, std::ios::binary);\n"),
    ("file-writes", "src/games/bad.cpp", "std::fstream io(target);\n"),
    ("file-writes", "src/storage/bad.cpp", 'FILE* f = std::fopen(path.c_str(), "wb");\n'),
    ("file-writes", "src/storage/bad.cpp", 'FILE* f = fopen(path, "r+");\n'),
    ("file-writes", "src/shell/bad.cpp", "fs::create_directories(dir, ec);\n"),
    ("file-writes", "src/shell/bad.cpp", "std::filesystem::remove_all(dir);\n"),
    ("file-writes", "gamebox/src/bad.cpp", "fs::copy_file(a, b, fs::copy_options::overwrite_existing, ec);\n"),
    ("file-writes", "src/storage/bad.cpp", "fs::rename(a, b, ec);\n"),
    ("file-writes", "src/storage/bad.cpp", "fs::permissions(a, perms, ec);\n"),
    ("file-writes", "src/storage/bad.cpp", "fs::last_write_time(a, when, ec);\n"),
    ("file-writes", "src/base/log.cpp", "std::filesystem::create_directory(dir);\n"),
    ("test-environment", "tests/games/bad_test.cpp", '::setenv("TZ", "UTC", 1);\n'),
    ("test-environment", "tests/support/bad_env.h", "unsetenv(name.c_str());\n"),
    ("test-environment", "tests/platform/bad_test.cpp", "std::putenv(text);\n"),
    ("format", "src/storage/bad.cpp", "int  f( ) {return 1;}\n"),
    ("module-cycles", "gamebox/page/assets/js/app/sync.js", "import { boot } from './start.js';\nexport function sync() {}\n"),
    ("module-cycles", "gamebox/page/assets/js/app/sync.js", "export { boot } from '../app/start.js';\nexport function sync() {}\n"),
]


def make_tree(base: Path, extra: dict[str, str]):
    for rel, text in {**CLEAN, **extra}.items():
        path = base / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


def lint(base: Path, format_check: bool = True):
    extra = [] if format_check else ["--no-format"]
    return subprocess.run([sys.executable, str(LINT), "--root", str(base), *extra], capture_output=True, text=True)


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
                # The format check runs clang-format over the tree; only its own case needs it.
                run = lint(Path(tmp), format_check=rule == "format")
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn(f"{rule}: {rel}", run.stdout)

    def test_no_list_of_exceptions_lets_a_finding_pass(self):
        with tempfile.TemporaryDirectory() as tmp:
            known = "os-headers src/storage/old.cpp\n"
            make_tree(Path(tmp), {"scripts/lint-known.txt": known, "src/storage/old.cpp": "#include <unistd.h>\n"})
            run = lint(Path(tmp))
            self.assertEqual(run.returncode, 1)
            self.assertIn("os-headers: src/storage/old.cpp", run.stdout)

    def test_a_name_that_merely_ends_like_an_environment_call_is_no_violation(self):
        with tempfile.TemporaryDirectory() as tmp:
            make_tree(Path(tmp), {"src/storage/ok.cpp": "auto v = machine.environment->get(\"HOME\");\nmy_getenv(x);\nenv.setenv_like(1);\n"})
            run = lint(Path(tmp))
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def test_a_comment_is_no_violation(self):
        with tempfile.TemporaryDirectory() as tmp:
            make_tree(Path(tmp), {"src/storage/ok.cpp": "// see delete_mod and json::parse( in the commands\n"})
            run = lint(Path(tmp))
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
