#!/usr/bin/env python3
"""Writes the stub of the package lockin (lockin/__init__.pyi) from the built
package, so that editors and type checkers see what help() shows.

  PYTHONPATH=build/host/python /usr/bin/python3 python/generate_stub.py > python/lockin/__init__.pyi
  ... generate_stub.py --check python/lockin/__init__.pyi   (exit 1 when it differs)
"""

import collections.abc
import dataclasses
import difflib
import inspect
import sys
import typing

# This folder holds the package's sources without its compiled part: the
# built package comes from PYTHONPATH.
del sys.path[0]
import lockin  # noqa: E402

HEADER = '''# The typed interface of the package lockin, for editors and type checkers.
# Written by python/generate_stub.py from the built package; a test keeps
# the two equal.
import os
from typing import Callable, Dict, List, Optional, Tuple, Union

import numpy
import numpy.typing

__version__: str
'''


def Name(annotation):
    if annotation is None or annotation is type(None):
        return "None"
    if isinstance(annotation, str):
        return annotation
    if isinstance(annotation, type) and not typing.get_args(annotation):
        module = annotation.__module__
        if module == "builtins":
            return annotation.__qualname__
        if module in ("lockin", "lockin._lockin"):
            return annotation.__name__
        return f"{module}.{annotation.__qualname__}"
    origin, args = typing.get_origin(annotation), typing.get_args(annotation)
    if origin is typing.Union:
        others = [a for a in args if a is not type(None)]
        if len(others) < len(args) and len(others) == 1:
            return f"Optional[{Name(others[0])}]"
        return "Union[" + ", ".join(Name(a) for a in args) + "]"
    if origin is collections.abc.Callable:
        return "Callable[[" + ", ".join(Name(a) for a in args[0]) + "], " + Name(args[1]) + "]"
    if origin is list:
        return "List[" + Name(args[0]) + "]"
    if origin is dict:
        return "Dict[" + Name(args[0]) + ", " + Name(args[1]) + "]"
    if origin is tuple:
        return "Tuple[" + ", ".join("..." if a is Ellipsis else Name(a) for a in args) + "]"
    raise SystemExit(f"generate_stub: no stub name for {annotation!r}")


def Signature(sig):
    parts, keyword_only = [], False
    for p in sig.parameters.values():
        if p.kind == p.KEYWORD_ONLY and not keyword_only:
            parts.append("*")
            keyword_only = True
        text = p.name
        if p.annotation is not p.empty:
            text += f": {Name(p.annotation)}"
        if p.default is not p.empty:
            text += f" = {p.default!r}"
        parts.append(text)
    returns = "" if sig.return_annotation is sig.empty else f" -> {Name(sig.return_annotation)}"
    return "(" + ", ".join(parts) + ")" + returns


def Doc(obj, indent):
    doc = inspect.getdoc(obj)
    if not doc:
        return ""
    pad = " " * indent
    body = "\n".join((pad + line) if line else "" for line in doc.replace('"""', "'''").split("\n"))
    return f'{pad}"""\n{body}\n{pad}"""\n'


def Record(cls):
    out = f"\n\nclass {cls.__name__}:\n" + Doc(cls, 4)
    fields = dataclasses.fields(cls)
    for f in fields:
        out += f"    {f.name}: {Name(f.type)}\n"
    params = ", ".join(f"{f.name}: {Name(f.type)}" for f in fields)
    return out + f"    def __init__(self, {params}) -> None: ...\n"


def PropertyType(prop):
    """The type pybind11 writes after "->" in a getter's first doc line,
    without an array's element type."""
    head = (prop.fget.__doc__ or "").split("\n", 1)[0]
    return head.rpartition("-> ")[2].split("[")[0].strip() if "-> " in head else "object"


def Class(cls):
    out = f"\n\nclass {cls.__name__}:\n" + Doc(cls, 4)
    for name, member in vars(cls).items():
        if isinstance(member, property):
            out += f"    @property\n    def {name}(self) -> {PropertyType(member)}:\n"
            out += Doc(member, 8) or "        ...\n"
        elif inspect.isfunction(member):
            out += f"    def {name}{Signature(inspect.signature(member))}:\n"
            out += Doc(member, 8) or "        ...\n"
    return out


def Stub():
    out = HEADER
    for name in sorted(lockin.__all__):
        obj = getattr(lockin, name)
        if name == "__version__":
            continue
        if dataclasses.is_dataclass(obj):
            out += Record(obj)
        elif isinstance(obj, type):
            out += Class(obj)
        else:
            out += f"\n\ndef {name}{Signature(inspect.signature(obj))}:\n" + Doc(obj, 4)
    return out


def main():
    text = Stub()
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        with open(sys.argv[2], encoding="utf-8") as f:
            kept = f.read()
        if kept != text:
            sys.stdout.writelines(difflib.unified_diff(kept.splitlines(True), text.splitlines(True),
                                                       sys.argv[2], "the built package"))
            print(f"\n{sys.argv[2]} is stale: rewrite it with python/generate_stub.py",
                  file=sys.stderr)
            return 1
        return 0
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
