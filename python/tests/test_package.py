"""The package as users and editors see it: its version, real signatures,
the stub, the records' field types, and the image checked when a Board is
made."""
import dataclasses
import inspect
import os
import re
import subprocess
import sys
import typing

import numpy as np
import pytest

import lockin
from conftest import LOCKIN_BOARD, LOCKIN_IMAGE, ROOT, run_tool

SOURCE = os.environ.get("LOCKIN_SOURCE", ROOT)


def test_version_is_the_projects():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        version = re.search(r"project\(lockin VERSION ([\d.]+)", f.read()).group(1)
    assert lockin.__version__ == version


def public_callables():
    for name in lockin.__all__:
        obj = getattr(lockin, name)
        if inspect.isfunction(obj):
            yield name, obj
        elif isinstance(obj, type) and not dataclasses.is_dataclass(obj):
            for member, value in vars(obj).items():
                if inspect.isfunction(value):
                    yield f"{name}.{member}", value


@pytest.mark.parametrize("name, function", list(public_callables()))
def test_every_function_has_a_real_signature(name, function):
    sig = inspect.signature(function)
    assert sig.return_annotation is not inspect.Signature.empty, name
    assert sig.return_annotation is not object, f"{name} says it returns object"
    for p in sig.parameters.values():
        if p.name != "self":
            assert p.annotation is not p.empty and p.annotation is not object, (name, p.name)
    text = subprocess.run([sys.executable, "-m", "pydoc", f"lockin.{name}"], capture_output=True,
                          text=True, check=True).stdout
    assert f"{name.split('.')[-1]}(...)" not in text and "PyCapsule" not in text, text
    assert str(sig) in text, text


def test_the_stub_is_the_package():
    done = subprocess.run([sys.executable, os.path.join(SOURCE, "python", "generate_stub.py"),
                           "--check", os.path.join(SOURCE, "python", "lockin", "__init__.pyi")],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    # The stub installed beside the package is that file.
    with open(os.path.join(os.path.dirname(lockin.__file__), "__init__.pyi")) as f, \
            open(os.path.join(SOURCE, "python", "lockin", "__init__.pyi")) as g:
        assert f.read() == g.read()


def holds(value, annotation):
    """Whether value is of the field's declared type."""
    origin, args = typing.get_origin(annotation), typing.get_args(annotation)
    if origin is typing.Union:
        return any(holds(value, a) for a in args)
    if annotation is type(None):
        return value is None
    if origin is tuple:
        if len(args) == 2 and args[1] is Ellipsis:
            return isinstance(value, tuple) and all(holds(v, args[0]) for v in value)
        return isinstance(value, tuple) and len(value) == len(args) and all(
            holds(v, a) for v, a in zip(value, args))
    if annotation is float:
        return isinstance(value, float)
    if annotation is int:
        return isinstance(value, int) and not isinstance(value, bool)
    return isinstance(value, annotation)


def records():
    board = lockin.Board(LOCKIN_IMAGE, trace=True)
    board.set_dut("gain=0.05")
    run = board.run(samples=200)
    chunks = []
    lockin.Board(LOCKIN_IMAGE).run(samples=300, on_records=chunks.append, chunk=100)
    response = lockin.response(at=[100.0])
    return [lockin.tone(samples=600), lockin.tone(amplitude=400.0, samples=3000),
            lockin.sweep(points=3, samples=600), response, response.gains[0], run, run.summary,
            run.device, run.trace, lockin.Board(LOCKIN_IMAGE).run(samples=2), chunks[0],
            lockin.Board(LOCKIN_IMAGE).run(samples=2, records=False)]


def test_record_fields_hold_their_declared_types():
    for record in records():
        for field in dataclasses.fields(record):
            value = getattr(record, field.name)
            assert holds(value, field.type), (type(record).__name__, field.name, field.type, value)


def test_an_image_is_resolved_and_checked_when_the_board_is_made(tmp_path, monkeypatch):
    monkeypatch.chdir(os.path.dirname(LOCKIN_IMAGE))
    board = lockin.Board("lockin.elf")  # relative to the folder of now
    monkeypatch.chdir(tmp_path)
    assert board.run(samples=2).summary.samples == 2
    with pytest.raises(ValueError, match=r"cannot open lockin\.elf \(.*/lockin\.elf\): no such "
                                         r"file \(build it: cmake --preset firmware"):
        lockin.Board("lockin.elf")
    (tmp_path / "text.elf").write_text("not an image\n")
    status, _, err = run_tool("--image", str(tmp_path / "text.elf"), tool=LOCKIN_BOARD)
    assert status == 2
    with pytest.raises(ValueError) as raised:
        lockin.Board(tmp_path / "text.elf")  # a path object
    assert str(raised.value) == err.strip().removeprefix("lockin-board: ")
