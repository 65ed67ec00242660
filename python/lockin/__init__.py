# The package lockin: the compiled part _lockin with real signatures for its
# functions; the docstring and the version are the compiled part's.

import ast as _ast
import functools as _functools
import inspect as _inspect
import os as _os
import typing as _typing

import numpy as _numpy

from . import _lockin
from ._lockin import (Board, BoardRecords, BoardRun, BoardSummary, BoardTrace, DeviceReading,
                      Gain, ResponseResult, SignalChain, SweepResult, ToneResult)

__doc__ = _lockin.__doc__
__version__ = _lockin.__version__
__all__ = ["Board", "BoardRecords", "BoardRun", "BoardSummary", "BoardTrace", "DeviceReading", "Gain",
           "ResponseResult", "SignalChain", "SweepResult", "ToneResult", "design", "response",
           "sweep", "tone", "__version__"]

# The compiled functions can only say they return "object"; what they do
# return, and the Python names of the types their signatures name.
_RETURNS = {
    "tone": ToneResult,
    "sweep": SweepResult,
    "response": ResponseResult,
    "design": _typing.Dict[str, object],
    "Board.run": BoardRun,
    "SignalChain.process": _typing.Union[_numpy.ndarray, _typing.Tuple[_numpy.ndarray,
                                                                       _numpy.ndarray]],
    "SignalChain.arms": _typing.Tuple[float, float],
}
# Parameters the compiled signature can only call "object".
_PARAMETERS = {
    ("Board.run", "on_records"): _typing.Optional[_typing.Callable[[BoardRecords], None]],
    ("SignalChain.__init__", "config"): _typing.Optional[_typing.Dict[str, _typing.Union[float, int, str]]],
}
_NAMES = {
    "float": float, "int": int, "str": str, "bool": bool, "None": None, "object": object,
    "Optional": _typing.Optional, "List": _typing.List, "Tuple": _typing.Tuple,
    "os.PathLike": _typing.Union[str, _os.PathLike], "handle": "numpy.typing.ArrayLike",
    "lockin._lockin.Board": Board, "lockin._lockin.SignalChain": SignalChain,
}


def _split(text):
    """The top-level comma-separated parts of a parameter list."""
    parts, depth, quote, start = [], 0, None, 0
    for i, c in enumerate(text):
        if quote:
            quote = None if c == quote else quote
        elif c in "'\"":
            quote = c
        elif c in "[(":
            depth += 1
        elif c in "])":
            depth -= 1
        elif c == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    if text[start:].strip():
        parts.append(text[start:].strip())
    return parts


def _annotation(text):
    if text in _NAMES:
        return _NAMES[text]
    try:
        return eval(text, {"__builtins__": {}}, _NAMES)  # the compiled module's own text
    except (NameError, SyntaxError, TypeError):
        return text


def _signature(doc, returns, qualname):
    """The signature of a compiled function from the first line pybind11
    writes into its docstring: name(params) -> returns."""
    head = doc.split("\n", 1)[0]
    params = head[head.index("(") + 1:head.rindex(") ->")]
    kind = _inspect.Parameter.POSITIONAL_OR_KEYWORD
    parameters = []
    for part in _split(params):
        if part == "*":
            kind = _inspect.Parameter.KEYWORD_ONLY
            continue
        name, _, rest = part.partition(":")
        annotation, _, default = rest.partition("=")
        if name.strip() == "self":
            parameters.append(_inspect.Parameter("self", kind))
            continue
        value = _inspect.Parameter.empty
        if default.strip():
            try:
                value = _ast.literal_eval(default.strip())
            except ValueError:
                value = default.strip()
        annotation = _PARAMETERS.get((qualname, name.strip()), _annotation(annotation.strip()))
        parameters.append(_inspect.Parameter(name.strip(), kind, default=value,
                                             annotation=annotation))
    result = head[head.rindex(") ->") + 4:].strip()
    return _inspect.Signature(parameters, return_annotation=(
        returns if returns is not None else _annotation(result)))


def _typed(owner, name, qualname):
    """Replaces a compiled function by one with its real signature."""
    compiled = getattr(owner, name) if owner is _lockin else owner.__dict__[name]
    doc = compiled.__doc__ or ""

    @_functools.wraps(compiled)
    def typed(*args, **kwargs):
        return compiled(*args, **kwargs)

    typed.__signature__ = _signature(doc, _RETURNS.get(qualname), qualname)
    typed.__doc__ = doc.split("\n", 1)[1].strip("\n") if "\n" in doc else ""
    typed.__module__ = "lockin"
    typed.__qualname__ = qualname
    del typed.__wrapped__
    return typed


tone = _typed(_lockin, "tone", "tone")
sweep = _typed(_lockin, "sweep", "sweep")
response = _typed(_lockin, "response", "response")
design = _typed(_lockin, "design", "design")
for _cls in (Board, SignalChain):
    _cls.__module__ = "lockin"
    for _name, _member in list(vars(_cls).items()):
        if callable(_member) and not _name.startswith("_") or _name == "__init__":
            setattr(_cls, _name, _typed(_cls, _name, f"{_cls.__name__}.{_name}"))
del _cls, _name, _member
