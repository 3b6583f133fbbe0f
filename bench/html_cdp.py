#!/usr/bin/python3
"""Loads one page in headless Chromium over the DevTools protocol (a pipe, no network port) and
prints what the load cost, one line of numbers:

  READY_MS PARSE_MS SCRIPTS_MS THREAD_MS PROCESS_MS TASK_MS LAYOUT_MS STYLE_MS

READY_MS is the page's own data-ready-ms mark (parsed, scripts run, laid out); PARSE_MS and
SCRIPTS_MS come from the marks bench/html_budget.sh adds around the page's scripts ("-" when the
page has none); the rest are the renderer's counters at the load event: THREAD_MS the CPU time of
its main thread, PROCESS_MS of the whole renderer process, TASK_MS the wall time its main thread
spent in tasks, LAYOUT_MS and STYLE_MS the wall time of layout and style. CPU time well below the
ready mark is time the page spent waiting for a core, not working.

Usage: bench/html_cdp.py PAGE.html
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile


class Browser:
    """Headless Chromium with --remote-debugging-pipe: commands on fd 3, answers on fd 4."""

    def __init__(self, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        # The child's fds 3 and 4, set in the child before exec (through spare numbers, so that
        # neither end is overwritten by the other's move); pass_fds keeps them open.
        def wire():
            spare_r, spare_w = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(spare_r, 3)
            os.dup2(spare_w, 4)
        self.process = subprocess.Popen(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
             "--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--user-data-dir=" + profile, "--remote-debugging-pipe",
             "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=wire, pass_fds=(3, 4))
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.next_id = 0
        self.buffer = b""
        self.events = []

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        return self.next_id

    def receive(self):
        while b"\0" not in self.buffer:
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise RuntimeError("the browser closed its pipe")
            self.buffer += chunk
        text, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(text)

    def call(self, method, params=None, session=None):
        wanted = self.send(method, params, session)
        while True:
            message = self.receive()
            if message.get("id") == wanted:
                if "error" in message:
                    raise RuntimeError(method + ": " + json.dumps(message["error"]))
                return message["result"]
            self.events.append(message)

    def wait_for(self, method):
        for i, message in enumerate(self.events):
            if message.get("method") == method:
                del self.events[: i + 1]
                return message
        while True:
            message = self.receive()
            if message.get("method") == method:
                return message

    def close(self):
        try:
            self.send("Browser.close")
            self.process.wait(timeout=30)
        except Exception:
            self.process.kill()
            self.process.wait()


def main():
    page = "file://" + os.path.abspath(sys.argv[1])
    profile = tempfile.mkdtemp(prefix="html-cdp-")
    browser = Browser(profile)
    try:
        targets = browser.call("Target.getTargets")["targetInfos"]
        target = next(t["targetId"] for t in targets if t["type"] == "page")
        session = browser.call("Target.attachToTarget",
                               {"targetId": target, "flatten": True})["sessionId"]
        browser.call("Page.enable", session=session)
        browser.call("Performance.enable", {"timeDomain": "threadTicks"}, session=session)
        before = {m["name"]: m["value"] for m in
                  browser.call("Performance.getMetrics", session=session)["metrics"]}
        browser.call("Page.navigate", {"url": page}, session=session)
        browser.wait_for("Page.loadEventFired")
        after = {m["name"]: m["value"] for m in
                 browser.call("Performance.getMetrics", session=session)["metrics"]}
        marks = browser.call("Runtime.evaluate", {
            "expression": "[document.documentElement.getAttribute('data-ready-ms') || '-',"
                          " document.documentElement.getAttribute('data-bench') || '- -'].join(' ')",
            "returnByValue": True}, session=session)["result"]["value"]

        def ms(name):
            return "%.0f" % ((after.get(name, 0) - before.get(name, 0)) * 1000)
        print(marks, ms("ThreadTime"), ms("ProcessTime"), ms("TaskDuration"),
              ms("LayoutDuration"), ms("RecalcStyleDuration"))
    finally:
        browser.close()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
