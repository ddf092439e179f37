"""Pairs through the settings page the way a person does, in headless Chromium: opens the
page, enters a wrong code and presses the button, then the right code and presses Enter,
and prints what the page showed as one JSON object, with every policy violation and script
error the browser reported.

Usage: drive_pairing.py PAGE_ADDRESS PROFILE_FOLDER WRONG_CODE RIGHT_CODE
"""

import json
import sys

from cdp import Browser


def main():
    address, profile, wrong, right = sys.argv[1:5]
    browser = Browser(profile)
    try:
        browser.open(address)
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
        seen["problems"] = browser.problems()
        print(json.dumps(seen, ensure_ascii=False))
    finally:
        browser.close()


if __name__ == "__main__":
    main()
