"""Uses the settings page's steps and pairing field as a person does, in headless Chromium,
and prints what the page showed as one JSON object, with every policy violation and script
error the browser reported.

Usage: drive_steps.py STEPS_ADDRESS PAIRING_ADDRESS PROFILE_FOLDER

On the steps page (whose status turns VK on after a few reads): the church title and the
platform badges as shown, a half-typed RUTUBE field across a refresh that redraws VK only,
and the sign-in link offered after pressing YouTube (a Google address) and RUTUBE (any other
address). On the pairing page: a pasted code (also one with spaces around it), a pasted
Cyrillic code, and physical keys pressed on a Russian layout, then Backspace after the hyphen.
"""

import json
import sys

from cdp import Browser

# The physical keys and what a Russian layout writes on them.
RUSSIAN = [("KeyA", "ф"), ("KeyB", "и"), ("KeyC", "с"), ("KeyD", "в"), ("KeyE", "у"), ("KeyF", "а"),
           ("Digit1", "1"), ("Digit2", "2")]


def badge(browser, step):
    return browser.run("(() => { const s = document.getElementById('step-%s');"
                       " return [s.className, s.querySelector('.badge').textContent]; })()" % step)


def steps_page(browser, address, seen):
    browser.open(address)
    seen["ready"] = browser.wait_for("document.readyState === 'complete' && !!document.getElementById('step-vk')")
    seen["title"] = browser.run("document.title")
    seen["church"] = browser.run("document.getElementById('church').textContent")
    seen["images"] = browser.run("document.querySelectorAll('img').length")
    seen["youtube"] = badge(browser, "youtube")
    seen["rutube"] = badge(browser, "rutube")
    seen["vk_before"] = badge(browser, "vk")
    browser.run("const f = document.querySelector('#step-rutube [name=jwt]'); f.closest('details').open = true;"
                "f.focus(); f.value = 'half-typed'; f.dispatchEvent(new Event('input', {bubbles: true}));"
                "f.dataset.mark = 'same';")
    seen["vk_after"] = browser.wait_for(
        "document.querySelector('#step-vk .badge').textContent === 'подключена'"
        " && [document.getElementById('step-vk').className, document.querySelector('#step-vk .badge').textContent]",
        limit=20)
    seen["kept"] = browser.run("(() => { const f = document.querySelector('#step-rutube [name=jwt]');"
                               " return [f.value, f.dataset.mark || '', document.activeElement === f,"
                               " f.closest('details').open]; })()")
    for step in ("youtube", "rutube"):
        browser.run("document.querySelector('#step-%s [data-act=connect]').click()" % step)
        browser.wait_for("document.querySelector('#step-%s > .msg').classList.contains('good')" % step)
        seen["link_" + step] = browser.run(
            "(() => { const a = document.querySelector('#step-%s > .fallback'); return [a.hidden, a.href]; })()"
            % step)


def key(browser, code, name):
    """Presses and releases the key at `code`, whose layout calls it `name`."""
    typed = name if len(name) == 1 else ""
    browser.call("Input.dispatchKeyEvent", {"type": "keyDown", "code": code, "key": name, "text": typed})
    browser.call("Input.dispatchKeyEvent", {"type": "keyUp", "code": code, "key": name})


def pairing_page(browser, address, seen):
    browser.open(address)
    seen["pair_ready"] = browser.wait_for("!!document.getElementById('pair-go') && !document.getElementById('pair-go').disabled")
    field = "document.getElementById('pair-code')"
    paste = ("(() => { const f = %s; f.focus(); f.select(); document.execCommand('insertText', false, %%s);"
             " return f.value; })()" % field)
    seen["pasted"] = browser.run(paste % json.dumps("abcd ef12"))
    seen["pasted_padded"] = browser.run(paste % json.dumps("  abcd-ef12  "))
    seen["cyrillic"] = browser.run(paste % json.dumps("ФИСВ"))
    browser.run("(() => { const f = %s; f.value = ''; f.focus(); })()" % field)
    for code, text in RUSSIAN:
        key(browser, code, text)
    seen["typed"] = browser.run(field + ".value")
    key(browser, "KeyA", "ф")
    seen["full"] = browser.run(field + ".value")
    browser.run("(() => { const f = %s; f.value = 'ABCD-'; f.setSelectionRange(5, 5); })()" % field)
    key(browser, "Backspace", "Backspace")
    seen["backspace"] = browser.run("[%s.value, %s.selectionStart]" % (field, field))


def main():
    steps, pairing, profile = sys.argv[1:4]
    browser = Browser(profile)
    try:
        seen = {}
        steps_page(browser, steps, seen)
        seen["steps_problems"] = browser.problems()
        pairing_page(browser, pairing, seen)
        seen["problems"] = browser.problems()
        print(json.dumps(seen, ensure_ascii=False))
    finally:
        browser.close()


if __name__ == "__main__":
    main()
