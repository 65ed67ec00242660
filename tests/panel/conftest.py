"""A lockin-board --panel run driven as a client would: its URL read from
the one line it prints, requests over http.client to 127.0.0.1 only, and
every wait bounded."""
import csv
import http.client
import io
import json
import os
import re
import select
import signal
import subprocess
import time
import urllib.parse

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LOCKIN_BOARD = os.environ.get("LOCKIN_BOARD", os.path.join(ROOT, "build", "host", "lockin-board"))
LOCKIN_IMAGE = os.environ.get("LOCKIN_IMAGE", os.path.join(ROOT, "build", "firmware", "lockin.elf"))
URL_LINE = re.compile(r"^lockin-board: front panel at (http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})) ")


def board_run(*args):
    """lockin-board's summary of a batch run: (stdout, settled dac2Code)."""
    done = subprocess.run([LOCKIN_BOARD, "--image", LOCKIN_IMAGE, *args],
                          capture_output=True, text=True, check=False, timeout=300)
    assert done.returncode == 0, done.stderr
    settled = int(re.search(r"^settled dac2Code\s+(-?\d+)", done.stdout, re.M).group(1))
    return done.stdout, settled


def csv_rows(*setup, samples):
    """The CSV rows of a batch run of `samples` samples."""
    done = subprocess.run([LOCKIN_BOARD, "--image", LOCKIN_IMAGE, *setup, "--samples", str(samples),
                           "--csv", "-"], capture_output=True, text=True, check=True, timeout=300)
    return list(csv.DictReader(io.StringIO(done.stdout)))


def window_median(rows, last, size=2048):
    """The median dac2Code of rows last-size+1 .. last (numbered from 1), as the
    panel takes its reading."""
    codes = sorted(int(r["dac2Code"]) for r in rows[last - size:last])
    return codes[len(codes) // 2]


class Panel:
    """One lockin-board --panel process."""

    def __init__(self, *args):
        self.process = subprocess.Popen(
            [LOCKIN_BOARD, "--image", LOCKIN_IMAGE, "--panel", "0", *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.process.stdout], [], [], 60)
        assert ready, "lockin-board printed no URL within 60 s"
        line = self.process.stdout.readline()
        match = URL_LINE.match(line)
        assert match, f"not the URL line: {line!r} {self.process.stderr.read() if self.process.poll() is not None else ''}"
        self.url, port, self.token = match.group(1), match.group(2), match.group(3)
        self.port = int(port)
        self.host = f"127.0.0.1:{self.port}"

    def request(self, method, path, body=None, headers=None, token=True, host=None, timeout=10):
        """(status, headers, body) of one request; the token in its header
        unless token is False or a string to send instead."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            all_headers = {"Host": host or self.host}
            if token is True:
                all_headers["X-Lockin-Token"] = self.token
            elif token:
                all_headers["X-Lockin-Token"] = token
            data = body.encode() if isinstance(body, str) else body
            if data is not None:
                all_headers["Content-Type"] = "application/x-www-form-urlencoded"
                all_headers["Content-Length"] = str(len(data))
            all_headers.update(headers or {})
            connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            for k, v in all_headers.items():
                connection.putheader(k, v)
            connection.endheaders(data)
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def state(self):
        status, _, body = self.request("GET", "/api/state")
        assert status == 200, body
        return json.loads(body)

    def post(self, path, **fields):
        status, _, body = self.request("POST", path, body=urllib.parse.urlencode(fields))
        assert status == 200, body
        return body

    def frame(self):
        status, _, body = self.request("GET", "/api/frame")
        assert status == 200, body
        return json.loads(body)

    def wait_for(self, predicate, seconds=60, what="the panel's state"):
        """Polls the state until predicate(state) holds; the state."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            s = self.state()
            if predicate(s):
                return s
            time.sleep(0.05)
        pytest.fail(f"{what} did not come within {seconds} s: {s}")

    def events(self, seconds=60):
        """The stream's updates, each a dict, for at most `seconds`."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        connection.putrequest("GET", "/api/stream", skip_host=True)
        connection.putheader("Host", self.host)
        connection.putheader("X-Lockin-Token", self.token)
        connection.endheaders()
        response = connection.getresponse()
        assert response.status == 200
        assert response.getheader("Content-Type") == "text/event-stream"
        deadline = time.monotonic() + seconds
        try:
            while time.monotonic() < deadline:
                line = response.fp.readline()
                if not line:
                    return
                if line.startswith(b"data: "):
                    yield json.loads(line[6:])
        finally:
            connection.close()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                pytest.fail("lockin-board --panel did not stop at SIGINT")
        self.process.stdout.close()
        err = self.process.stderr.read()
        self.process.stderr.close()
        return self.process.returncode, err


@pytest.fixture
def panels():
    """Starts panels by their options; stops each at the end and checks
    it ended well."""
    started = []

    def start(*args):
        p = Panel(*args)
        started.append(p)
        return p

    yield start
    for p in started:
        status, err = p.stop()
        assert status == 0, err
