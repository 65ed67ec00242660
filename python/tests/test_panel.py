"""Board.panel(): lockin-board --panel's front panel for a board set up in
Python, served while the interpreter goes on."""
import http.client
import os
import json
import time
import urllib.parse

import pytest

import lockin
from conftest import LOCKIN_BOARD, LOCKIN_IMAGE, run_tool


def get(url, path):
    parts = urllib.parse.urlsplit(url)
    token = urllib.parse.parse_qs(parts.query)["token"][0]
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=10)
    try:
        connection.request("GET", path, headers={"X-Lockin-Token": token})
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def window_median(args, last):
    """The median dac2Code of lockin-board's samples last-2047 .. last."""
    status, out, err = run_tool("--image", LOCKIN_IMAGE, *args, "--samples", str(last),
                                "--csv", "-", tool=LOCKIN_BOARD)
    assert status == 0, err
    codes = sorted(int(line.split(",")[3]) for line in out.splitlines()[1:][-2048:])
    return codes[1024]


@pytest.mark.parametrize("configure,args", [
    (lambda b: b.set_dut("gain=0.1,lowpass=2000"), ["--dut", "gain=0.1,lowpass=2000"]),
    (lambda b: b.set_tone(1830.84, amplitude=150.0), ["--amplitude", "150"]),
    (lambda b: b.set_constant(2048), ["--constant", "2048"]),
], ids=["device", "tone", "constant"])
def test_the_panel_serves_the_board_as_python_set_it_up(configure, args):
    board = lockin.Board(LOCKIN_IMAGE)
    configure(board)
    url = board.panel(port=0, real_time=False)
    try:
        assert url.startswith("http://127.0.0.1:") and "/?token=" in url
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            status, body = get(url, "/api/state")
            assert status == 200
            state = json.loads(body)
            if state["readingSample"] > 8192:
                break
            time.sleep(0.05)
        assert state["reading"] == window_median(args, state["readingSample"])
        assert state["realTime"] is False
        # The page comes from the package, wherever it was installed.
        with open(os.path.join(os.path.dirname(lockin.__file__), "panel", "index.html"), "rb") as f:
            assert get(url, "/") == (200, f.read())
        # Without the token the panel serves only its login page.
        parts = urllib.parse.urlsplit(url)
        bare = f"http://{parts.hostname}:{parts.port}/"
        assert get(bare + "?token=" + "0" * 64, "/api/state")[0] in (401, 403)
    finally:
        board.close_panel()
    with pytest.raises(OSError):  # closed: nothing listens there any more
        http.client.HTTPConnection(parts.hostname, parts.port, timeout=2).request("GET", "/")


def test_panel_refuses_a_bad_port_and_a_bad_image():
    with pytest.raises(ValueError, match="port"):
        lockin.Board(LOCKIN_IMAGE).panel(port=70000)
    with pytest.raises(ValueError, match="(?i)no such file"):
        lockin.Board("/nonexistent.elf").panel()
