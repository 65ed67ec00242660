#!/usr/bin/env python3
"""Runs the command blocks of the user documentation and compares their output.

Every fenced block of a Markdown file is one of:

  ```console          a transcript: each line starting with "$ " is a command
                      (a line ending in "\\" continues it), the lines up to the
                      next command are what it prints, standard output and
                      standard error in the order written. A command ending in
                      "&" runs in the background; the lines shown under it are
                      its first lines, and it must end by the end of the block.
                      A gdb-multiarch command followed by "(gdb) COMMAND" lines
                      is run in batch mode with those commands, each echoed
                      before its output as gdb's prompt shows it.
  ```LANG file=PATH   the text of the file PATH of the repository, as it stands.
  ```LANG illustration
  ```LANG measured    not run: an example of a form, or figures measured on one
                      machine at one time (benchmarks).

Anything else is an error, so a block cannot show output that nobody checks.
The commands run from a scratch folder laid out as the repository's root
(build/host, build/firmware and the source folders the commands name are
links), so `build/host/lockin-board` and the default image path work as a user
types them. Relative links of the file must name files that exist.

What may differ from run to run is masked by the one rule in Mask(), on both
sides: wall-clock figures, and the absolute path of the clone, which a page
writes as /path/to/lockin. Nothing else is.
"""

import argparse
import difflib
import fcntl
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

# Wall-clock figures: a number directly followed by one of the units the
# tools print for time measured on the host.
WALL_CLOCK = re.compile(
    r"\d+(?:\.\d+)?(?= (?:s wall|samples per wall-clock second|s of a thread))")
# A page writes the absolute path of the user's clone as this.
CLONE = "/path/to/lockin"


def Mask(text, roots=()):
    """The one rule for what may differ between a page and a run: wall-clock
    figures, and the absolute path of the clone (the repository's folder, or
    the scratch folder that stands in for it), written CLONE on a page."""
    for root in sorted(roots, key=len, reverse=True):
        text = text.replace(root, CLONE)
    return WALL_CLOCK.sub("<wall>", text)


FENCE = re.compile(r"^( *)(```+)(.*)$")
LINK = re.compile(r"\]\(([^)#\s]+)(?:#[^)]*)?\)")


class Block:
    def __init__(self, path, line, indent, info, lines):
        self.path, self.line, self.indent, self.lines = path, line, indent, lines
        self.printed = None  # the lines as run, for --update
        words = info.split()
        self.language = words[0] if words else ""
        self.attributes = words[1:]

    def where(self):
        return f"{self.path}:{self.line}"


def ReadBlocks(path):
    """The fenced blocks of a Markdown file, with their indentation removed."""
    blocks, current = [], None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            m = FENCE.match(line)
            if current is None:
                if m:
                    current = (number, len(m.group(1)), m.group(2), m.group(3).strip(), [])
                continue
            start, indent, ticks, info, lines = current
            if m and m.group(2) == ticks and not m.group(3).strip():
                blocks.append(Block(path, start, indent, info, lines))
                current = None
                continue
            lines.append(line[indent:] if line[:indent].strip() == "" else line)
    if current is not None:
        raise SystemExit(f"{path}:{current[0]}: the block is never closed")
    return blocks


def Commands(block):
    """(command, shown output lines, line number, the command's own lines)
    for each "$ " command."""
    commands, i, lines = [], 0, block.lines
    if lines and not lines[0].startswith("$ "):
        raise Failure(block.where(), "a console block starts with a \"$ \" command")
    while i < len(lines):
        number, first = block.line + 1 + i, i
        command = lines[i][2:]
        while command.endswith("\\") and i + 1 < len(lines):
            i += 1
            command = command[:-1] + lines[i]
        i += 1
        own = lines[first:i]
        shown = []
        while i < len(lines) and not lines[i].startswith("$ "):
            shown.append(lines[i])
            i += 1
        commands.append((command, shown, number, own))
    return commands


class Failure(Exception):
    def __init__(self, where, message):
        super().__init__(f"{where}: {message}")


class Scratch:
    """The folder commands run in, laid out as the repository's root."""

    def __init__(self, args):
        self.dir = tempfile.mkdtemp(prefix="lockin-transcripts-")
        os.makedirs(os.path.join(self.dir, "build", "out"))
        os.symlink(args.host_build, os.path.join(self.dir, "build", "host"))
        os.symlink(args.firmware_build, os.path.join(self.dir, "build", "firmware"))
        if args.instrument_build:
            os.symlink(args.instrument_build, os.path.join(self.dir, "build", "instrument"))
        for name in os.listdir(args.source):
            if name not in ("build", ".git") and not name.startswith("."):
                os.symlink(os.path.join(args.source, name), os.path.join(self.dir, name))
        self.env = dict(os.environ, LC_ALL="C.UTF-8", TERM="dumb", COLUMNS="80")
        self.python_env = dict(kv.split("=", 1) for kv in args.python_env)
        self.background = []
        self.update = args.update
        self.roots = [args.source, self.dir, os.path.realpath(self.dir)]

    def Env(self, command):
        if "python3" in command:
            return dict(self.env, **self.python_env)
        return self.env

    def Run(self, command, stdin=subprocess.DEVNULL, timeout=600):
        r = subprocess.run(["bash", "-c", command], cwd=self.dir, env=self.Env(command),
                           stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=timeout)
        return r.stdout.decode("utf-8", "replace")

    def Start(self, command):
        p = subprocess.Popen(["bash", "-c", command], cwd=self.dir, env=self.Env(command),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        self.background.append(p)
        return p

    def FinishBackground(self, where, timeout=600):
        for p in self.background:
            try:
                p.communicate(timeout=timeout)
            except subprocess.TimeoutExpired:
                p.kill()
                p.communicate()
                raise Failure(where, "a background command did not end")
        self.background = []


def Compare(scratch, where, command, shown, actual):
    if scratch.update:
        return
    expected = Mask("\n".join(shown)).rstrip("\n")
    got = Mask(actual, scratch.roots).rstrip("\n")
    if expected != got:
        diff = "\n".join(difflib.unified_diff(expected.split("\n"), got.split("\n"),
                                              "shown", "printed", lineterm=""))
        raise Failure(where, f"$ {command}\n{diff}")


def GdbBatch(command, shown):
    """gdb in batch mode running the "(gdb) " lines of a shown session."""
    script = []
    for line in shown:
        if line.startswith("(gdb) "):
            script.append(line[len("(gdb) "):])
    args = [command, "-batch"]
    for s in script:
        echoed = s.replace("\\", "\\\\")
        args.append("-ex " + shlex.quote(f"echo (gdb) {echoed}\\n"))
        args.append("-ex " + shlex.quote(s))
    return " ".join(args)


def ReadLines(process, count, timeout):
    """The first `count` lines a background command prints."""
    lines, deadline = [], time.monotonic() + timeout
    os.set_blocking(process.stdout.fileno(), True)
    while len(lines) < count and time.monotonic() < deadline:
        line = process.stdout.readline()
        if not line:
            break
        lines.append(line.decode("utf-8", "replace"))
    return "".join(lines)


def PortLock(block):
    """A lock on each fixed debugger port the block listens on: the same
    transcripts may run from several builds at once."""
    locks = []
    for port in sorted(set(re.findall(r"--gdb (\d+)", "\n".join(block.lines)))):
        if port != "0":
            f = open(os.path.join(tempfile.gettempdir(), f"lockin-transcripts-port-{port}.lock"), "w")
            fcntl.flock(f, fcntl.LOCK_EX)
            locks.append(f)
    return locks


def RunConsole(scratch, block):
    locks = PortLock(block)
    try:
        RunCommands(scratch, block)
    finally:
        for f in locks:
            f.close()


def RunCommands(scratch, block):
    printed = []
    for command, shown, number, own in Commands(block):
        where = f"{block.path}:{number}"
        if command.rstrip().endswith("&"):
            p = scratch.Start(command.rstrip()[:-1])
            actual = ReadLines(p, len(shown), 120)
        elif command.startswith("gdb-multiarch") and any(l.startswith("(gdb) ") for l in shown):
            actual = scratch.Run(GdbBatch(command, shown))
        else:
            actual = scratch.Run(command)
        Compare(scratch, where, command, shown, actual)
        if Mask("\n".join(shown)).rstrip("\n") == Mask(actual, scratch.roots).rstrip("\n"):
            printed += own + shown  # unchanged but for what is masked: kept as shown
            continue
        out = actual.rstrip("\n")
        for root in sorted(scratch.roots, key=len, reverse=True):
            out = out.replace(root, CLONE)
        printed += own + (out.split("\n") if out else [])
    scratch.FinishBackground(block.where())
    block.printed = printed


def CheckFile(scratch, args, path, failures):
    relative = os.path.relpath(path, args.source)
    blocks = ReadBlocks(path)
    for block in blocks:
        block.path = relative
        try:
            file_attribute = [a for a in block.attributes if a.startswith("file=")]
            if "illustration" in block.attributes or "measured" in block.attributes:
                continue
            if file_attribute:
                name = file_attribute[0][len("file="):]
                with open(os.path.join(args.source, name), encoding="utf-8") as f:
                    text = f.read().rstrip("\n")
                if "\n".join(block.lines).rstrip("\n") != text:
                    raise Failure(block.where(), f"the block is not the text of {name}")
            elif block.language == "console":
                RunConsole(scratch, block)
            else:
                raise Failure(block.where(), f"a ```{block.language} block is neither a "
                              "transcript (```console), a file (file=PATH) nor marked "
                              "illustration or measured")
        except Failure as e:
            failures.append(str(e))
        except subprocess.TimeoutExpired as e:
            failures.append(f"{block.where()}: timed out: {e.cmd}")
    if args.update:
        Rewrite(path, blocks)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for target in LINK.findall(text):
        if "://" in target or target.startswith("mailto:"):
            continue
        if not os.path.exists(os.path.join(os.path.dirname(path), target)):
            failures.append(f"{relative}: the link to {target} names no file")


def Rewrite(path, blocks):
    """The page with each transcript's output as printed (--update)."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for block in reversed(blocks):
        if block.printed is None:
            continue
        pad = " " * block.indent
        lines[block.line:block.line + len(block.lines)] = [
            (pad + l) if l else l for l in block.printed]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", required=True, help="the repository's root")
    parser.add_argument("--host-build", required=True, help="the host build's folder")
    parser.add_argument("--firmware-build", required=True, help="the firmware build's folder")
    parser.add_argument("--instrument-build", default="",
                        help="the folder of the configured images scripts/test builds")
    parser.add_argument("--python-env", action="append", default=[],
                        help="KEY=VALUE set for commands that run python3")
    parser.add_argument("--update", action="store_true",
                        help="write each transcript's output into the page instead of comparing")
    parser.add_argument("files", nargs="+", help="Markdown files")
    args = parser.parse_args()
    for name in ("source", "host_build", "firmware_build"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    failures = []
    for path in args.files:
        scratch = Scratch(args)
        try:
            CheckFile(scratch, args, os.path.abspath(path), failures)
        finally:
            for p in scratch.background:
                p.kill()
            subprocess.run(["rm", "-rf", scratch.dir], check=False)
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
