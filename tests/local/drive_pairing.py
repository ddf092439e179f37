"""Pairs through the settings page the way a person does, in headless Chromium driven over
its debugging pipe (file descriptors 3 and 4): opens the page, enters a wrong code and
presses the button, then the right code and presses Enter, and prints what the page showed
as one JSON object, with every policy violation and script error the browser reported.

Usage: drive_pairing.py PAGE_ADDRESS PROFILE_FOLDER WRONG_CODE RIGHT_CODE
"""

import json
import os
import subprocess
import sys
import time

FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"]


class Browser:
    def __init__(self, profile):
        to_child, self.out = os.pipe()
        self.inp, from_child = os.pipe()

        def wire():
            # Copied away first: a pipe end may itself hold 3 or 4.
            reading, writing = os.dup(to_child), os.dup(from_child)
            os.dup2(reading, 3)
            os.dup2(writing, 4)

        self.proc = subprocess.Popen(
            ["chromium", *FLAGS, "--user-data-dir=" + profile, "--remote-debugging-pipe", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=wire, pass_fds=(3, 4))
        os.close(to_child)
        os.close(from_child)
        self.buf = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def _read_message(self, deadline):
        while b"\0" not in self.buf:
            if time.monotonic() > deadline:
                raise TimeoutError("the browser did not answer")
            chunk = os.read(self.inp, 65536)
            if not chunk:
                raise EOFError("the browser closed its pipe")
            self.buf += chunk
        raw, self.buf = self.buf.split(b"\0", 1)
        return json.loads(raw)

    def call(self, method, params=None, limit=20):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if self.session:
            message["sessionId"] = self.session
        os.write(self.out, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + limit
        while True:
            answer = self._read_message(deadline)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(json.dumps(answer["error"]))
                return answer.get("result", {})
            self.events.append(answer)

    def run(self, expression):
        result = self.call("Runtime.evaluate",
                           {"expression": expression, "awaitPromise": True, "returnByValue": True})
        return result["result"].get("value")

    def wait_for(self, expression, limit=10):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            value = self.run(expression)
            if value:
                return value
            time.sleep(0.1)
        return self.run(expression)

    def close(self):
        self.proc.kill()
        self.proc.wait(timeout=10)


def main():
    address, profile, wrong, right = sys.argv[1:5]
    browser = Browser(profile)
    try:
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        browser.session = browser.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Runtime", "Log", "Page"):
            browser.call(domain + ".enable")
        browser.call("Page.navigate", {"url": address})
        seen = {}
        seen["ready"] = browser.wait_for("!!document.getElementById('pair-go') && !document.getElementById('pair-go').disabled")
        line = "document.getElementById('pair-msg')"
        browser.run("document.getElementById('pair-code').value = %s; document.getElementById('pair-go').click()"
                    % json.dumps(wrong))
        browser.wait_for("%s.classList.contains('bad')" % line)
        seen["wrong"] = browser.run("[%s.className, %s.textContent]" % (line, line))
        browser.run("const f = document.getElementById('pair-code'); f.value = %s;"
                    "f.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))" % json.dumps(right))
        browser.wait_for("%s.classList.contains('good')" % line)
        seen["right"] = browser.run("[%s.className, %s.textContent]" % (line, line))
        seen["form_left"] = browser.run("document.getElementById('pair-code') !== null")
        seen["state"] = browser.wait_for(
            "document.getElementById('state').textContent.includes(%s) && document.getElementById('state').textContent"
            % json.dumps("привязан"))
        browser.call("Runtime.evaluate", {"expression": "0"})
        seen["problems"] = [
            event["params"] for event in browser.events
            if event.get("method") == "Runtime.exceptionThrown"
            or (event.get("method") == "Log.entryAdded" and event["params"]["entry"].get("source") == "security")
        ]
        print(json.dumps(seen, ensure_ascii=False))
    finally:
        browser.close()


if __name__ == "__main__":
    main()
