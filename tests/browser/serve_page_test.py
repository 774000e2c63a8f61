#!/usr/bin/env python3
"""The page of `vxbody serve` in a real browser.

Starts `vxbody serve --demo` on an ephemeral loopback port and headless
Chromium, drives the page over the DevTools protocol: press Measure, wait for
the pictures and the statistics, start the finder and wait for a frame.  The
DOM is checked against the server's summary.json and a screenshot of the page
is kept as the test's artefact.  Ctrl-C ends the server with exit code 130.
"""
import argparse
import base64
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

import websocket

START_LIMIT = 180      # the demo calibration kit may be written first
STEP_LIMIT = 120
STOP_LIMIT = 30

CHROMIUM_FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--window-size=1400,1900", "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
]


class Failure(Exception):
    pass


def wait_until(what, limit, probe, interval=0.1):
    """Calls probe until it returns something true; fails after limit seconds."""
    deadline = time.monotonic() + limit
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(interval)


class DevTools:
    def __init__(self, url):
        self.ws = websocket.create_connection(url, timeout=STEP_LIMIT, suppress_origin=True)
        self.next_id = 0

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = json.loads(self.ws.recv())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise Failure(method + ": " + json.dumps(reply["error"]))
                return reply.get("result", {})

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise Failure("script failed: " + json.dumps(result["exceptionDetails"])[:500])
        return result["result"].get("value")

    def close(self):
        self.ws.close()


def start_server(vxbody, work, env):
    server = subprocess.Popen(
        [vxbody, "serve", "--demo", "--port", "0", "--out", os.path.join(work, "out")],
        stdout=subprocess.PIPE, stderr=sys.stderr, env=env, text=True)
    deadline = time.monotonic() + START_LIMIT
    while time.monotonic() < deadline:
        line = server.stdout.readline()
        if not line:
            break
        print("server:", line.rstrip())
        m = re.search(r"(http://127\.0\.0\.1:\d+/)", line)
        if m:
            return server, m.group(1)
    server.kill()
    raise Failure("the server printed no address")


def start_browser(chromium, work):
    profile = os.path.join(work, "profile")
    shutil.rmtree(profile, ignore_errors=True)
    browser = subprocess.Popen([chromium, *CHROMIUM_FLAGS, "--user-data-dir=" + profile, "about:blank"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    port_file = os.path.join(profile, "DevToolsActivePort")

    def devtools_port():
        if browser.poll() is not None:
            raise Failure("chromium ended with exit code %d" % browser.returncode)
        try:
            with open(port_file) as f:
                return f.readline().strip()
        except OSError:
            return None

    port = wait_until("chromium's DevTools port", START_LIMIT, devtools_port)
    targets = wait_until("a page in chromium", STEP_LIMIT, lambda: [
        t for t in json.load(urllib.request.urlopen("http://127.0.0.1:%s/json/list" % port, timeout=10))
        if t.get("type") == "page"])
    return browser, DevTools(targets[0]["webSocketDebuggerUrl"])


def check_page(tools, url, artefact):
    tools.call("Page.enable")
    tools.call("Page.navigate", url=url)
    # The form is built from the library's choice lists once the page has them.
    wait_until("the settings form", STEP_LIMIT, lambda: tools.evaluate(
        "document.readyState === 'complete' && document.querySelectorAll('#settings-fields select').length >= 5"))
    exposure_choices = tools.evaluate("document.getElementById('field-exposureIndex').options.length")
    if exposure_choices < 2:
        raise Failure("the exposure list is empty")
    wait_until("the event stream", STEP_LIMIT, lambda: tools.evaluate(
        "document.getElementById('connection').textContent === 'live'"))

    tools.evaluate("document.getElementById('measure').click()")
    wait_until("the pictures and the statistics", STEP_LIMIT, lambda: tools.evaluate("""
        (() => {
          const img = (id) => { const i = document.getElementById(id); return i.complete && i.naturalWidth > 0; };
          const mean = document.getElementById('stat-mean');
          return img('luminance') && img('chromaticity') && mean !== null && mean.textContent !== '';
        })()"""))
    page = tools.evaluate("""
        (() => {
          const stats = {};
          for (const td of document.querySelectorAll('#statistics td')) stats[td.id] = td.textContent;
          const size = (id) => { const i = document.getElementById(id); return [i.naturalWidth, i.naturalHeight]; };
          return { stats, luminance: size('luminance'), chromaticity: size('chromaticity'),
                   error: document.getElementById('error').hidden ? '' : document.getElementById('error').textContent,
                   status: document.getElementById('measure-status').textContent,
                   downloads: [...document.querySelectorAll('#downloads a')].map((a) => a.textContent),
                   measureEnabled: !document.getElementById('measure').disabled };
        })()""")
    print("page:", json.dumps(page))
    summary = json.load(urllib.request.urlopen(url + "api/result/summary.json", timeout=10))
    statistics = summary["statistics"]
    problems = []
    if page["error"]:
        problems.append("the page shows an error: " + page["error"])
    if "complete" not in page["status"]:
        problems.append("the measurement status reads: " + page["status"])
    for name in ("luminance", "chromaticity"):
        if min(page[name]) <= 0:
            problems.append(name + " picture has no size")
    expected = {"stat-valid": str(statistics["validPoints"]),
                "stat-too-dark": str(statistics["tooDarkPoints"]),
                "stat-saturated": str(statistics["saturatedPoints"])}
    for key, value in expected.items():
        if page["stats"].get(key) != value:
            problems.append("%s reads %r, the summary says %r" % (key, page["stats"].get(key), value))
    mean = statistics["luminance"]["mean"]
    shown = page["stats"].get("stat-mean", "")
    try:
        if abs(float(shown) - mean) > 1e-5 * abs(mean):
            problems.append("mean luminance reads %s, the summary says %s" % (shown, mean))
    except ValueError:
        problems.append("mean luminance reads %r" % shown)
    for f in ("luminance.png", "chromaticity.png", "X.tif", "Y.tif", "Z.tif", "summary.json"):
        if f not in page["downloads"]:
            problems.append("no download link for " + f)
    if not page["measureEnabled"]:
        problems.append("the measure button stays disabled after the measurement")

    # The live finder: a frame arrives in the page.
    tools.evaluate("document.getElementById('finder-start').click()")
    wait_until("a finder frame", STEP_LIMIT, lambda: tools.evaluate(
        "(() => { const i = document.getElementById('finder'); return i.complete && i.naturalWidth === 490; })()"))
    tools.evaluate("document.getElementById('finder-stop').click()")
    wait_until("the finder to stop", STEP_LIMIT, lambda: tools.evaluate(
        "document.getElementById('finder-status').textContent.startsWith('stopped')"))
    # The last frame stays; let the page settle on it before the picture.
    wait_until("the last finder frame", STEP_LIMIT, lambda: tools.evaluate(
        "(() => { const i = document.getElementById('finder'); return i.complete && i.naturalWidth === 490; })()"))
    shot = tools.call("Page.captureScreenshot", format="png", captureBeyondViewport=True)
    with open(artefact, "wb") as f:
        f.write(base64.b64decode(shot["data"]))
    print("screenshot:", artefact)
    if problems:
        raise Failure("; ".join(problems))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vxbody", required=True)
    parser.add_argument("--chromium", required=True)
    parser.add_argument("--work", required=True, help="folder for the profile, the output and the screenshot")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    env = dict(os.environ)
    env.setdefault("VX_DEMO_TIME_SCALE", "0.01")
    env.setdefault("XDG_CACHE_HOME", os.path.join(args.work, "cache"))

    server, url = start_server(args.vxbody, args.work, env)
    browser = tools = None
    outcome = 1
    try:
        browser, tools = start_browser(args.chromium, args.work)
        check_page(tools, url, os.path.join(args.work, "serve-page.png"))
        outcome = 0
    except Failure as e:
        print("FAILED:", e)
    finally:
        if tools:
            tools.close()
        if browser:
            os.killpg(browser.pid, signal.SIGTERM)
            try:
                browser.wait(STOP_LIMIT)
            except subprocess.TimeoutExpired:
                os.killpg(browser.pid, signal.SIGKILL)
                browser.wait()
        server.send_signal(signal.SIGINT)
        try:
            code = server.wait(STOP_LIMIT)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
            code = None
        if code != 130:
            print("FAILED: the server ended with %r after Ctrl-C, not 130" % code)
            outcome = 1
    print("1 passed, 0 failed" if outcome == 0 else "0 passed, 1 failed")
    return outcome


if __name__ == "__main__":
    sys.exit(main())
