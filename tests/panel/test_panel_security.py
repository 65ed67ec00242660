"""The panel as a local server on a shared machine: each request below is
refused as documented, changes nothing, and the board serves on."""
import socket
import time

import pytest

TOKEN_WRONG = "0" * 64


@pytest.fixture(scope="module")
def panel():
    from conftest import Panel
    p = Panel("--dut", "gain=0.05")  # paced to real time, as a user runs it
    yield p
    status, err = p.stop()
    assert status == 0, err


def raw(panel, data, read=True):
    """Sends bytes on a connection of its own; the status of the reply."""
    with socket.create_connection(("127.0.0.1", panel.port), timeout=10) as s:
        try:
            s.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # refused before it was all sent: the reply says why
        reply = b""
        while read and b"\r\n" not in reply:
            chunk = s.recv(4096)
            if not chunk:
                break
            reply += chunk
    return int(reply.split(b" ")[1]) if reply.startswith(b"HTTP/1.1 ") else None


def still_serving(panel, before):
    """The board has run on and the panel answers with the token."""
    s = panel.wait_for(lambda s: s["samples"] > before["samples"], seconds=20,
                       what="samples after the refused request")
    assert s["running"] and s["device"] == "gain=0.05"
    return s


def http(panel, method="GET", path="/api/state", **kw):
    return lambda: panel.request(method, path, **kw)[0]


CASES = {
    # name: (request, status)
    "no token, the state": (lambda p: http(p, token=False), 401),
    "no token, a control": (lambda p: http(p, "POST", "/api/control", body="action=pause",
                                           token=False), 401),
    "no token, a device": (lambda p: http(p, "POST", "/api/device", body="spec=gain%3D1",
                                          token=False), 401),
    "no token, the stream": (lambda p: http(p, path="/api/stream", token=False), 401),
    "no token, the script": (lambda p: http(p, path="/panel.js", token=False), 401),
    "wrong token in a header": (lambda p: http(p, token=TOKEN_WRONG), 403),
    "wrong token in the URL": (lambda p: http(p, path="/?token=" + TOKEN_WRONG, token=False), 403),
    "wrong token in a cookie": (lambda p: http(p, token=False,
                                               headers={"Cookie": "lockin_panel=" + TOKEN_WRONG}),
                                403),
    "a token one digit short": (lambda p: http(p, token=p.token[:-1]), 403),
    "foreign Host": (lambda p: http(p, host=f"attacker.example:{p.port}"), 403),
    "Host without the port": (lambda p: http(p, host="localhost"), 403),
    "Host with another port": (lambda p: http(p, host=f"127.0.0.1:{p.port + 1}"), 403),
    "no Host": (lambda p: lambda: raw(p, f"GET /api/state HTTP/1.1\r\nX-Lockin-Token: "
                                         f"{p.token}\r\n\r\n".encode()), 403),
    "a post from another site": (lambda p: http(p, "POST", "/api/control", body="action=pause",
                                                headers={"Origin": "http://attacker.example"}),
                                 403),
    "path up and out": (lambda p: http(p, path="/../../../../etc/passwd"), 404),
    "path up, escaped": (lambda p: http(p, path="/%2e%2e/%2e%2e/etc/passwd"), 404),
    "the page's folder by name": (lambda p: http(p, path="/page/index.html"), 404),
    "a file beside the page": (lambda p: http(p, path="/panel_server.cpp"), 404),
    "a script's path and more": (lambda p: http(p, path="/panel.js/../../CMakeLists.txt"), 404),
    "headers too large": (lambda p: http(p, headers={"X-Padding": "x" * 9000}), 431),
    "a target too long": (lambda p: http(p, path="/api/state?" + "a" * 9000), 431),
    "a body too large": (lambda p: http(p, "POST", "/api/device",
                                        body="spec=" + "gain=1," * 1000), 413),
    "a malformed request": (lambda p: lambda: raw(p, b"GET /\x01 HTTP/9\r\n\r\n"), 400),
    "a method not served": (lambda p: http(p, "DELETE", "/api/state"), 405),
    "HEAD, which is not served either": (lambda p: http(p, "HEAD", "/api/state"), 405),
    "an unknown action": (lambda p: http(p, "POST", "/api/control", body="action=explode"), 400),
    "a device that does not parse": (lambda p: http(p, "POST", "/api/device",
                                                    body="spec=lowpass%3D-5"), 400),
    "a scope without a time base": (lambda p: http(p, "POST", "/api/scope", body="seconds=x"),
                                    400),
}


@pytest.mark.parametrize("case", CASES)
def test_refused_and_the_board_runs_on(panel, case):
    request, status = CASES[case]
    before = panel.state()
    assert request(panel)() == status
    still_serving(panel, before)


def test_without_the_token_only_the_login_page_is_read(panel):
    status, headers, body = panel.request("GET", "/", token=False)
    assert status == 200 and b"needs the token" in body and b"panel.js" not in body
    assert "Set-Cookie" not in headers
    # The control: with the token the same path is the page.
    status, _, body = panel.request("GET", "/")
    assert status == 200 and b"panel.js" in body


def test_the_token_in_the_url_becomes_a_strict_cookie(panel):
    status, headers, _ = panel.request("GET", "/?token=" + panel.token, token=False)
    assert status == 303 and headers["Location"] == "/"
    cookie = headers["Set-Cookie"]
    assert cookie.startswith("lockin_panel=" + panel.token + ";")
    assert "HttpOnly" in cookie and "SameSite=Strict" in cookie
    status, _, body = panel.request("GET", "/api/state", token=False,
                                    headers={"Cookie": "other=1; lockin_panel=" + panel.token})
    assert status == 200 and b'"samples"' in body
    # localhost is the server's own name too.
    assert panel.request("GET", "/api/state", host=f"localhost:{panel.port}")[0] == 200


def test_a_flood_of_connections_is_refused_beyond_the_bound(panel):
    before = panel.state()
    held, refused = [], 0
    try:
        for _ in range(200):
            s = socket.create_connection(("127.0.0.1", panel.port), timeout=10)
            held.append(s)
        # Those beyond the bound are told so at once and closed.
        for s in held:
            s.settimeout(0.2)
            try:
                data = s.recv(64)
            except socket.timeout:
                continue
            refused += data.startswith(b"HTTP/1.1 503")
    finally:
        for s in held:
            s.close()
    assert 150 <= refused <= 200 - 8
    still_serving(panel, before)


def open_stream(panel):
    """A stream's first event on a connection of its own, which then closes;
    None when all the streams' places were taken."""
    with socket.create_connection(("127.0.0.1", panel.port), timeout=10) as s:
        s.sendall(f"GET /api/stream HTTP/1.1\r\nHost: {panel.host}\r\nX-Lockin-Token: "
                  f"{panel.token}\r\n\r\n".encode())
        data = b""
        while b"data: " not in data:
            chunk = s.recv(65536)
            if not chunk:
                assert data.startswith(b"HTTP/1.1 503"), data
                return None
            data += chunk
        assert data.startswith(b"HTTP/1.1 200")
        return data


def test_a_browser_that_goes_away_costs_nothing(panel):
    before = panel.state()
    busy = 0
    for _ in range(30):  # five times the streams served at once
        for _ in range(50):  # a stream's place is free once it sees its client gone
            if open_stream(panel):
                break
            busy += 1
            time.sleep(0.05)
        else:
            pytest.fail("the places of streams whose clients went were not freed")
    assert busy < 30 * 10
    still_serving(panel, before)
