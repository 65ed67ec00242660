"""The transcript checker on small pages of its own: what it must accept, and
each fault it must report."""

import os
import subprocess
import sys

import pytest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "transcripts.py")
F = "```"


def Check(tmp_path, page, *extra, files=None):
    src = tmp_path / "src"
    for d in ("src", "host", "firmware", "bin"):
        (tmp_path / d).mkdir(exist_ok=True)
    for name, text in (files or {}).items():
        (src / name).write_text(text)
    (src / "page.md").write_text(page)
    env = dict(os.environ, PATH=f"{tmp_path / 'bin'}:{os.environ['PATH']}")
    r = subprocess.run([sys.executable, CHECKER, "--source", str(src), "--host-build",
                        str(tmp_path / "host"), "--firmware-build", str(tmp_path / "firmware"),
                        *extra, str(src / "page.md")],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
    return r.returncode, r.stdout


# (name, page, files, passes, text the report must hold)
CASES = [
    ("output as shown", f"{F}console\n$ echo one; echo two >&2\none\ntwo\n{F}\n", None, True, ""),
    ("output differs", f"{F}console\n$ echo one\nonce\n{F}\n", None, False, "+one"),
    ("a line missing", f"{F}console\n$ printf 'a\\nb\\n'\na\n{F}\n", None, False, "+b"),
    ("an extra line", f"{F}console\n$ echo a\na\nb\n{F}\n", None, False, "-b"),
    ("wall-clock figures masked",
     f"{F}console\n$ echo 'speed 9 samples per wall-clock second (1.5 s wall), 0.2 s of a thread'\n"
     f"speed 12345 samples per wall-clock second (0.001 s wall), 7.25 s of a thread\n{F}\n",
     None, True, ""),
    ("other seconds are not masked", f"{F}console\n$ echo '1.5 s simulated'\n2.5 s simulated\n{F}\n",
     None, False, "+1.5 s simulated"),
    ("other numbers are not masked", f"{F}console\n$ echo 'samples 8768'\nsamples 8767\n{F}\n",
     None, False, "+samples 8768"),
    ("the clone's path masked", f"{F}console\n$ echo $PWD/x\n/path/to/lockin/x\n{F}\n", None, True, ""),
    ("other absolute paths are not", f"{F}console\n$ echo /bin/ls\n/usr/bin/ls\n{F}\n", None, False,
     "+/bin/ls"),
    ("a continued command", f"{F}console\n$ echo a \\\n  b\na b\n{F}\n", None, True, ""),
    ("commands share a folder", f"{F}console\n$ echo hi > f.txt\n$ cat f.txt\nhi\n{F}\n", None, True, ""),
    ("the host build is build/host", f"{F}console\n$ cat build/host/tool.txt\nbuilt\n{F}\n", None,
     True, ""),
    ("a background command's first line",
     f"{F}console\n$ (echo started; sleep 0.2; echo later) &\nstarted\n$ echo after\nafter\n{F}\n",
     None, True, ""),
    ("a block without a command", f"{F}console\nno command\n{F}\n", None, False, "starts with"),
    ("a block of no kind", f"{F}text\nsome output\n{F}\n", None, False, "neither a transcript"),
    ("an illustration is not run", f"{F}sh illustration\nexit 1\n{F}\n", None, True, ""),
    ("measured figures are not run", f"{F}text measured\n1 2 3\n{F}\n", None, True, ""),
    ("an indented block", f"- item\n\n  {F}console\n  $ echo x\n  x\n  {F}\n", None, True, ""),
    ("a file's text", f"{F}python file=ex.py\nprint(1)\n{F}\n", {"ex.py": "print(1)\n"}, True, ""),
    ("a file changed", f"{F}python file=ex.py\nprint(1)\n{F}\n", {"ex.py": "print(2)\n"}, False,
     "not the text of ex.py"),
    ("a link to a file", "[a](ex.py) [b](https://example.org/x)\n", {"ex.py": ""}, True, ""),
    ("a link to nothing", "[a](docs/none.md#part)\n", None, False, "docs/none.md names no file"),
    ("an unclosed block", f"{F}console\n$ echo x\n", None, False, "never closed"),
    ("gdb commands run in batch",
     f"{F}console\n$ gdb-multiarch image\n(gdb) print 1\nran print 1\n(gdb) bt\nran bt\n{F}\n",
     None, True, ""),
]


@pytest.mark.parametrize("name,page,files,passes,report", CASES, ids=[c[0] for c in CASES])
def test_page(tmp_path, name, page, files, passes, report):
    (tmp_path / "host").mkdir()
    (tmp_path / "host" / "tool.txt").write_text("built\n")
    (tmp_path / "bin").mkdir()
    # A stand-in for gdb: it prints each -ex command it is given, the
    # echoes as gdb's echo prints them, the others as "ran COMMAND".
    fake = tmp_path / "bin" / "gdb-multiarch"
    fake.write_text("#!/usr/bin/env python3\nimport sys\na = sys.argv[1:]\n"
                    "assert '-batch' in a\n"
                    "for i, x in enumerate(a):\n"
                    "    if x == '-ex':\n"
                    "        c = a[i + 1]\n"
                    "        print(c[5:].replace('\\\\n', '\\n'), end='') if c.startswith('echo ')"
                    " else print('ran', c)\n")
    fake.chmod(0o755)
    status, out = Check(tmp_path, page, files=files)
    assert (status == 0) == passes, out
    assert report in out


def test_update_writes_the_output_then_the_page_passes(tmp_path):
    (tmp_path / "host").mkdir()
    page = f"Text.\n\n  {F}console\n  $ printf 'a\\n\\nb\\n'\n  old\n  {F}\n\n{F}console\n$ echo $PWD\n{F}\n"
    status, out = Check(tmp_path, page, "--update")
    assert status == 0, out
    text = (tmp_path / "src" / "page.md").read_text()
    assert text == (f"Text.\n\n  {F}console\n  $ printf 'a\\n\\nb\\n'\n  a\n\n  b\n  {F}\n\n"
                    f"{F}console\n$ echo $PWD\n/path/to/lockin\n{F}\n")
    status, out = Check(tmp_path, text)
    assert status == 0, out
