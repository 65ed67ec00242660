"""The example notebook, run as Jupyter runs it: every cell without an error,
and each of its four figures written."""
import os

import nbclient
import nbformat

from conftest import LOCKIN_IMAGE, ROOT

SOURCE = os.environ.get("LOCKIN_SOURCE", ROOT)
FIGURES = ["chain.png", "device.png", "calibration.png", "noise.png"]


def test_the_notebook_runs_and_writes_its_figures(tmp_path, monkeypatch):
    monkeypatch.setenv("LOCKIN_FIGURES", str(tmp_path))
    monkeypatch.setenv("LOCKIN_IMAGE", LOCKIN_IMAGE)
    notebook = nbformat.read(os.path.join(SOURCE, "examples", "lockin.ipynb"), as_version=4)
    nbclient.NotebookClient(notebook, timeout=600, kernel_name="python3",
                            resources={"metadata": {"path": SOURCE}}).execute()
    errors = [o for c in notebook.cells if c.cell_type == "code" for o in c.outputs
              if o.output_type == "error"]
    assert not errors, errors
    for name in FIGURES:
        with open(tmp_path / name, "rb") as f:
            assert f.read(8) == b"\x89PNG\r\n\x1a\n", name
    text = "".join(o.get("text", "") for c in notebook.cells if c.cell_type == "code"
                   for o in c.outputs)
    assert f"lockin {__import__('lockin').__version__}" in text
    nbformat.write(notebook, str(tmp_path / "lockin.ipynb"))  # the run, for a look
