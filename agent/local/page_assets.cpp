/*
 * Holds the local status page's stylesheet and script as two raw string literals. The script reads
 * its data from a JSON block with id "page-data" and the access key from the page address's "k"
 * parameter. It keeps the page current by fetching it again and swapping in only the parts that
 * changed. Actions post JSON to paths such as /connect, /hold, /keys, /pair, /update and the lock
 * paths, sending the key in an X-Lumar-Key header. The script finds elements by class names
 * defined in the stylesheet, such as card, msg, fallback, way-form and chosen, so renaming one
 * means changing both.
 */
#include "agent/local/page_assets.hpp"

namespace lumar::local {

// The text must not contain the closing delimiter ")CSS". The :empty rules on .num, .badge and
// .msg hide those elements when they hold no text, so the script's say(line, "") collapses a
// message line. .fallback[hidden] is needed because display: inline-block would otherwise override
// the hidden attribute the script toggles. The aside only becomes sticky at 1000px and wider,
// where .cols has two columns. .speed .bar rect colours an SVG bar, and .speed.low switches it to
// the warning colour.
const char* const PAGE_STYLE = R"CSS(
:root { color-scheme: dark; --good: #5fd59a; --warn: #ffc24b; --bad: #ff7d6e; --live: #ff4d5e; --gold: #ffc24b;
  --text: #eef1f6; --soft: #b7bfcc; --dim: #8a93a3; --line: #1e2633; }
* { box-sizing: border-box; }
body { margin: 0; background: #090c12; color: var(--text);
  font: 15px/1.5 "Segoe UI Variable Text", "Segoe UI", system-ui, -apple-system, Roboto, Arial, sans-serif; }
.wrap { max-width: 1120px; margin: 0 auto; padding: 28px 20px 48px; }
header { display: flex; align-items: center; gap: 14px; margin-bottom: 6px; }
header .logo { width: 44px; height: 44px; flex: none; }
header .title { flex: 1; min-width: 0; }
h1 { margin: 0; font-size: 24px; line-height: 1.2; }
.sub { color: var(--dim); font-size: 14px; overflow-wrap: anywhere; }
.air-chip { display: flex; align-items: center; gap: 8px; padding: 6px 14px; border-radius: 999px; background: #151b26;
  color: var(--soft); font-size: 14px; white-space: nowrap; }
.air-chip small { color: var(--dim); font-size: 13px; }
.air-chip .dot { width: 9px; height: 9px; border-radius: 50%; background: currentColor; }
.air-chip.live { color: var(--live); }
.air-chip.warn { color: var(--warn); }
.air-chip.wait { color: var(--gold); }
.local { color: var(--soft); margin: 10px 0 22px; }
.cols { display: grid; gap: 18px; }
@media (min-width: 1000px) {
  .cols { grid-template-columns: minmax(0, 1fr) 400px; align-items: start; }
  aside { position: sticky; top: 16px; max-height: calc(100vh - 32px); overflow-y: auto; }
}
.card { background: linear-gradient(180deg, #111620, #0d1119); border: 1px solid var(--line); border-radius: 18px;
  padding: 20px 22px; margin-bottom: 18px; }
.card.good { border-color: var(--good); }
.card.warn { border-color: var(--warn); }
.card.bad { border-color: var(--bad); }
.card h2 { margin: 0; font-size: 18px; flex: 1; }
.head { display: flex; align-items: center; gap: 10px; margin-bottom: 12px; }
.num { width: 26px; height: 26px; border-radius: 50%; background: #1c2330; color: var(--soft); font-weight: 600;
  display: grid; place-items: center; font-size: 14px; flex: none; }
.num:empty { display: none; }
.tile { width: 34px; height: 34px; border-radius: 10px; display: grid; place-items: center; flex: none; color: #fff; }
.tile svg { width: 20px; height: 20px; }
.tile.small { width: 22px; height: 22px; border-radius: 6px; }
.tile.small svg { width: 14px; height: 14px; }
.tile.pair { background: #3a2f12; color: var(--gold); }
.tile.youtube { background: #3a1216; color: #ff3b3b; }
.tile.rutube { background: #1d1b4a; color: #b9b3ff; }
.tile.vk { background: #12284a; color: #4c8dff; }
.tile.obs { background: #232833; color: #c9ced8; }
.tile.air { background: #3a1216; color: var(--live); }
.tile.image { background: #1c2330; color: var(--soft); }
.badge { font-size: 13px; padding: 2px 10px; border-radius: 999px; background: #1c2330; color: var(--soft); }
.badge:empty { display: none; }
.badge.good { color: var(--good); }
.badge.warn { color: var(--warn); }
.badge.bad { color: var(--bad); }
.rows { display: grid; grid-template-columns: max-content 1fr; gap: 6px 16px; margin: 0; }
.rows dt { color: var(--dim); }
.rows dd { margin: 0; overflow-wrap: anywhere; }
.red, .said { color: var(--bad); }
p { margin: 8px 0; overflow-wrap: anywhere; }
label { display: block; color: var(--text); margin-bottom: 8px; }
.hint { color: var(--dim); font-size: 14px; margin: 8px 0; }
a { color: var(--gold); }
input, textarea { width: 100%; padding: 10px 12px; border-radius: 10px; border: 1px solid #2a3342; background: #0a0e15;
  color: var(--text); font: inherit; }
textarea { font: 13px/1.4 ui-monospace, Consolas, monospace; resize: vertical; }
input.code { max-width: 260px; font: 600 18px/1.2 ui-monospace, Consolas, monospace; letter-spacing: 1px;
  text-transform: uppercase; }
input.code.wide { max-width: 360px; }
.mono { font: 13px/1.3 ui-monospace, Consolas, monospace; }
input:focus, textarea:focus, button:focus-visible, a:focus-visible, summary:focus-visible {
  outline: 2px solid var(--gold); outline-offset: 2px; }
button { margin-top: 6px; padding: 10px 18px; border-radius: 10px; border: 0; background: #232b38; color: var(--text);
  font-family: inherit; font-size: 15px; font-weight: 600; line-height: 1.2; cursor: pointer; }
button.primary { background: var(--gold); color: #1a1300; }
button.secondary { background: #1c2330; color: var(--soft); border: 1px solid #2a3342; }
button.danger { background: #3a1418; color: var(--bad); }
button.small { padding: 5px 12px; font-size: 13px; margin: 0 0 0 8px; }
button:disabled { opacity: .5; cursor: default; }
.msg { min-height: 1.5em; margin: 10px 0 0; }
.msg:empty { min-height: 0; margin: 0; }
.msg.good { color: var(--good); }
.msg.bad { color: var(--bad); }
.fallback { display: inline-block; margin-top: 6px; }
.fallback[hidden] { display: none; }
.next { display: flex; gap: 8px; flex-wrap: wrap; margin-top: 14px; }
.chip { font-size: 13px; padding: 2px 10px; border-radius: 999px; background: #1c2330; color: var(--soft); }
.chip b { color: var(--gold); margin-right: 4px; }
.strip { display: flex; align-items: center; flex-wrap: wrap; padding: 8px 12px; margin-bottom: 10px; border-radius: 10px;
  background: #1a1116; color: var(--live); }
.strip.held { background: #1c1a10; color: var(--warn); }
.fold { margin-top: 12px; border-top: 1px solid var(--line); padding-top: 10px; }
.fold summary { cursor: pointer; color: var(--soft); }
.panel { margin-top: 12px; padding: 14px 16px; border-radius: 12px; background: #0b0f16; border: 1px solid var(--line); }
.guide { padding-left: 22px; margin: 8px 0; }
.guide li { margin-bottom: 12px; }
.field { margin: 8px 0; }
.field span { display: block; color: var(--soft); font-size: 14px; margin-bottom: 4px; }
.field small { color: var(--dim); }
.copy { display: grid; grid-template-columns: max-content minmax(0, 1fr) max-content; gap: 8px; align-items: center;
  margin: 6px 0; }
.copy-label { color: var(--soft); font-size: 14px; }
.copy button { margin: 0; }
.ways { display: flex; gap: 10px; flex-wrap: wrap; }
.way { display: flex; flex-direction: column; align-items: flex-start; gap: 2px; }
.way small { color: var(--dim); font-weight: 400; font-size: 12px; }
.way.chosen { outline: 2px solid var(--gold); }
.way-form { margin-top: 12px; }
.lead { color: var(--text); }
.speeds { margin: 12px 0; }
.speed { display: grid; grid-template-columns: 110px minmax(0, 1fr) max-content; gap: 10px; align-items: center;
  margin: 6px 0; color: var(--soft); }
.speed-name { display: flex; align-items: center; gap: 6px; }
.speed .bar { width: 100%; height: 6px; background: #1c2330; border-radius: 3px; }
.speed .bar rect { fill: var(--good); }
.speed.low { color: var(--warn); }
.speed.low .bar rect { fill: var(--warn); }
.speed-held { grid-column: 2 / 4; color: var(--warn); }
.warn-line { color: var(--warn); font-size: 14px; }
.player { margin-top: 14px; }
.player-head { display: flex; align-items: center; gap: 8px; margin-bottom: 6px; }
.player-head b { flex: 1; }
.player iframe { width: 100%; aspect-ratio: 16 / 9; border: 0; border-radius: 10px; background: #000; }
)CSS";

// Polling happens every 3 s while fastUntil lasts, every 4 s when #chip has data-live="1", and
// otherwise every min(20, idle/3) s. For example, an idle of 900 gives 20 s and an idle of 30
// gives 10 s. Polling stops 30 minutes after the last activity. plan keeps an earlier timer rather
// than replacing it. Two failed refreshes in a row mark the page stale and stop polling. If
// step-pair, lock-card or step-air appears or disappears, the whole page reloads. A step's head
// and body are swapped only when its data-key changes. The pairing field keeps eight hex
// characters, shown as XXXX-XXXX.
const char* const PAGE_SCRIPT = R"JS(
(() => {
  "use strict";
  const byId = (id) => document.getElementById(id);
  const data = JSON.parse(byId("page-data").textContent);
  const texts = data.texts;
  const key = new URLSearchParams(location.search).get("k") || "";
  const root = byId("page");
  const idle = Number(root && root.dataset.idle) > 0 ? Number(root.dataset.idle) : 900;

  const FAST = 3000;
  const LIVE = 4000;
  const SLOW = Math.min(20, idle / 3) * 1000;
  const ACTIVE = 30 * 60 * 1000;
  const WATCH = 660 * 1000;
  const SHORT = 20 * 1000;

  let activeUntil = 0;
  let fastUntil = 0;
  let watchUntil = 0;
  let timer = null;
  let timerAt = 0;
  let misses = 0;
  let stale = false;

  function say(line, text, good) {
    if (!line) return;
    line.textContent = text;
    line.className = "msg" + (good === undefined ? "" : good ? " good" : " bad");
  }

  // The server answers a page it no longer knows with an empty 404, so an unreadable
  // answer means this tab outlived the server's secret.
  function showStale(line) {
    say(line, texts.gone, false);
    byId("gone").hidden = false;
    stale = true;
    clearTimeout(timer);
    timer = null;
  }

  // Only Google's own sign-in address is ever offered as a link.
  function loginUrl(url) {
    if (typeof url !== "string") return false;
    const head = "https://" + data.login_host + "/";
    return url.startsWith(head) && !/[\s"'<>\u0000-\u001f\u007f]/.test(url);
  }

  // Polling: fast while something is being watched, every few seconds while the person is
  // active (faster on the air), not at all once they have gone, so the server can stop.
  function isLive() {
    const chip = byId("chip");
    return !!chip && chip.dataset.live === "1";
  }

  function period() {
    const now = Date.now();
    if (now < fastUntil) return FAST;
    if (now < activeUntil) return isLive() ? LIVE : SLOW;
    return 0;
  }

  function plan() {
    if (stale) return;
    const wait = period();
    if (!wait) return;
    const at = Date.now() + wait;
    if (timer && timerAt <= at) return;
    clearTimeout(timer);
    timerAt = at;
    timer = setTimeout(tick, wait);
  }

  async function tick() {
    timer = null;
    await refresh();
    plan();
  }

  function fast(ms) {
    fastUntil = Math.max(fastUntil, Date.now() + ms);
    plan();
  }

  function watch(ms) {
    watchUntil = Math.max(watchUntil, Date.now() + ms);
    fast(ms);
  }

  // The first action after the window ran out asks at once: the server may have stopped
  // meanwhile, and the person should learn it now rather than on their next press.
  function active() {
    const lapsed = Date.now() >= activeUntil;
    activeUntil = Date.now() + ACTIVE;
    if (!lapsed) {
      plan();
      return;
    }
    refresh()
      .then(() => (misses ? refresh() : null))
      .then(plan);
  }

  function swap(current, fresh) {
    if (current && fresh) current.replaceWith(document.adoptNode(fresh));
  }

  // Reads the page again and swaps in only what changed, so half-typed fields survive.
  async function refresh() {
    if (stale) return;
    let fresh;
    try {
      const answer = await fetch("/?k=" + encodeURIComponent(key), { cache: "no-store" });
      if (!answer.ok) throw new Error("stale");
      fresh = new DOMParser().parseFromString(await answer.text(), "text/html");
      if (!fresh.getElementById("page")) throw new Error("stale");
    } catch (e) {
      misses += 1;
      if (misses >= 2) showStale(null);
      return;
    }
    misses = 0;
    for (const id of ["step-pair", "lock-card", "step-air"]) {
      if (!!byId(id) !== !!fresh.getElementById(id)) {
        location.reload();
        return;
      }
    }
    swap(byId("state"), fresh.getElementById("state"));
    swap(byId("top"), fresh.getElementById("top"));
    swap(byId("speeds"), fresh.getElementById("speeds"));
    for (const rate of document.querySelectorAll("[data-rate]")) {
      const now = fresh.querySelector('[data-rate="' + rate.dataset.rate + '"]');
      if (now) rate.textContent = now.textContent;
    }
    if (byId("pair-code") && !fresh.getElementById("pair-code")) {
      byId("pair-code").remove();
      if (byId("pair-go")) byId("pair-go").remove();
    }
    for (const step of document.querySelectorAll("[data-step]")) {
      const now = fresh.getElementById(step.id);
      if (!now || now.dataset.key === step.dataset.key) continue;
      step.className = now.className;
      step.dataset.key = now.dataset.key;
      for (const part of [".head", ".body"]) swap(step.querySelector(":scope > " + part), now.querySelector(":scope > " + part));
      say(step.querySelector(":scope > .msg"), "");
      step.querySelector(":scope > .fallback").hidden = true;
    }
    const state = byId("state");
    const told = state && state.dataset.telegram === "ok";
    if (told && !byId("pair-code") && Date.now() >= watchUntil) fastUntil = 0;
  }

  async function post(path, body) {
    try {
      const answer = await fetch(path, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Lumar-Key": key },
        body: JSON.stringify(body),
        cache: "no-store",
      });
      const parsed = await answer.json();
      return parsed && typeof parsed === "object" ? parsed : null;
    } catch (e) {
      return null;
    }
  }

  // Posts, tells the answer in the card's message line, and gives the answer on success.
  async function send(line, path, body, otherwise) {
    say(line, texts.wait);
    const answer = await post(path, body);
    if (!answer) {
      showStale(line);
      return null;
    }
    if (answer.error) {
      say(line, String(answer.error), false);
      return null;
    }
    say(line, answer.note ? String(answer.note) : otherwise, true);
    return answer;
  }

  function offer(card, url) {
    const link = card.querySelector(":scope > .fallback");
    if (!link || !loginUrl(url)) return false;
    link.href = url;
    link.hidden = false;
    return true;
  }

  async function pressed(button, work) {
    button.disabled = true;
    try {
      await work();
    } finally {
      button.disabled = false;
    }
  }

  const actions = {
    async connect(button, card, line) {
      const answer = await send(line, "/connect", { name: button.dataset.name }, texts.done);
      if (!answer) return;
      offer(card, answer.url);
      watch(WATCH);
      refresh();
    },
    async hold(button, card, line) {
      const stop = button.dataset.stop === "1";
      if (stop && !window.confirm(texts.hold_ask.replace("{title}", card.dataset.title || ""))) return;
      const answer = await send(line, "/hold", { name: button.dataset.name, stop: stop }, texts.done);
      if (answer) watch(SHORT);
    },
    async save(button, card, line) {
      const form = button.closest("[data-kind]");
      const fields = {};
      for (const field of form.querySelectorAll("[name]")) fields[field.name] = field.value;
      const answer = await send(line, "/keys", { kind: form.dataset.kind, fields: fields }, texts.taken);
      if (!answer) return;
      for (const field of form.querySelectorAll("[name]")) field.value = field.defaultValue;
      watch(offer(card, answer.url) ? WATCH : SHORT);
    },
    async choose(button, card) {
      card.querySelector('[data-act="gfile"]').click();
    },
    async unfold(button, card) {
      const panel = card.querySelector("#" + button.dataset.panel);
      if (panel) panel.hidden = false;
      button.hidden = true;
    },
    async way(button, card) {
      for (const way of card.querySelectorAll("[data-act=way]")) way.classList.toggle("chosen", way === button);
      for (const form of card.querySelectorAll(".way-form")) form.hidden = form.dataset.way !== button.dataset.way;
    },
    async copy(button) {
      const field = button.parentElement.querySelector("input");
      try {
        if (navigator.clipboard && window.isSecureContext) {
          await navigator.clipboard.writeText(field.value);
        } else {
          field.select();
          document.execCommand("copy");
        }
      } catch (e) {
        field.select();
        document.execCommand("copy");
      }
      const was = button.textContent;
      button.textContent = texts.copied;
      setTimeout(() => { button.textContent = was; }, 1500);
    },
    async update(button, card, line) {
      await send(line, "/update", {}, texts.checked);
    },
    async recover(button, card, line) {
      const answer = await send(line, "/lock_recover", { code: byId("lock-code").value }, texts.done);
      if (answer) setTimeout(() => location.reload(), 1500);
    },
    async reset(button, card, line) {
      if (!window.confirm(texts.reset_ask)) return;
      const answer = await send(line, "/lock_reset", { sure: true }, texts.done);
      if (answer) setTimeout(() => location.reload(), 1500);
    },
  };

  document.addEventListener("click", (event) => {
    const button = event.target.closest("button[data-act]");
    if (!button || button.disabled || !actions[button.dataset.act]) return;
    const card = button.closest(".card");
    const line = card && card.querySelector(":scope > .msg");
    pressed(button, () => actions[button.dataset.act](button, card, line));
  });

  // The Google project file: posted as soon as it is chosen.
  document.addEventListener("change", async (event) => {
    const input = event.target;
    if (!input.matches || !input.matches('input[data-act="gfile"]') || !input.files || !input.files[0]) return;
    const card = input.closest(".card");
    const line = card.querySelector(":scope > .msg");
    const file = input.files[0];
    input.value = "";
    if (file.size > 65536) {
      say(line, texts.too_big, false);
      return;
    }
    const text = await file.text();
    const answer = await send(line, "/keys", { kind: "google_app", fields: { file: text } }, texts.taken);
    if (!answer) return;
    offer(card, answer.url);
    watch(WATCH);
  });

  // The pairing code: eight characters 0-9 and A-F in two groups of four. Keys count by
  // their place on the keyboard, so the layout and Caps Lock do not matter, and Cyrillic
  // letters on those keys (and look-alikes) are read as the letters they stand for.
  const CYRILLIC = { "Ф": "A", "И": "B", "С": "C", "В": "D", "У": "E", "А": "F", "Е": "E", "Б": "B" };
  const CODE_MAX = 8;

  function codeChars(text) {
    let out = "";
    for (const c of text.toUpperCase()) {
      if (/[0-9A-F]/.test(c)) out += c;
      else if (CYRILLIC[c]) out += CYRILLIC[c];
    }
    return out;
  }

  function physical(event) {
    const m = /^(?:Key([A-F])|Digit([0-9])|Numpad([0-9]))$/.exec(event.code || "");
    return m ? m[1] || m[2] || m[3] : "";
  }

  function formatCode(chars, deleting) {
    if (chars.length > 4) return chars.slice(0, 4) + "-" + chars.slice(4);
    if (chars.length === 4 && !deleting) return chars + "-";
    return chars;
  }

  // Writes the code and puts the caret after the same number of code characters.
  function setCode(field, chars, count, deleting) {
    chars = chars.slice(0, CODE_MAX);
    field.value = formatCode(chars, deleting);
    let at = count > 4 ? count + 1 : count;
    if (count === 4 && field.value.length === 5) at = 5;
    field.setSelectionRange(at, at);
  }

  function codeKey(field, event, pair) {
    if (event.key === "Enter") {
      event.preventDefault();
      pair();
      return;
    }
    if (event.ctrlKey || event.metaKey || event.altKey || event.isComposing) return;
    const value = field.value;
    const start = field.selectionStart;
    const end = field.selectionEnd;
    const before = codeChars(value.slice(0, start));
    const after = codeChars(value.slice(end));
    const typed = physical(event);
    if (typed) {
      event.preventDefault();
      if (start === end && before.length + after.length >= CODE_MAX) return;
      setCode(field, before + typed + after, before.length + 1, false);
    } else if (event.key === "Backspace" || event.key === "Delete") {
      event.preventDefault();
      if (start !== end) setCode(field, before + after, before.length, true);
      else if (event.key === "Backspace" && before) setCode(field, before.slice(0, -1) + after, before.length - 1, true);
      else if (event.key === "Delete") setCode(field, before + after.slice(1), before.length, true);
    } else if (event.key.length === 1) {
      event.preventDefault();
    }
  }

  // Pasted text, and anything else that changed the field without a key.
  function codeInput(field, event) {
    const count = codeChars(field.value.slice(0, field.selectionStart)).length;
    const chars = codeChars(field.value).slice(0, CODE_MAX);
    const deleting = !!event.inputType && event.inputType.startsWith("delete");
    setCode(field, chars, Math.min(count, chars.length), deleting);
  }

  const code = byId("pair-code");
  const go = byId("pair-go");
  const pairLine = byId("pair-msg");
  if (code && go && pairLine) {
    async function pair() {
      if (go.disabled) return;
      go.disabled = true;
      const answer = await send(pairLine, "/pair", { code: code.value }, texts.paired);
      if (!answer) {
        go.disabled = false;
        return;
      }
      code.remove();
      go.remove();
      fast(120 * 1000);
      refresh();
    }
    go.addEventListener("click", pair);
    code.addEventListener("keydown", (event) => codeKey(code, event, pair));
    code.addEventListener("input", (event) => codeInput(code, event));
    // The button works only through this script, so it stays off until the script runs.
    go.disabled = false;
  }

  for (const type of ["pointerdown", "keydown", "input", "change", "scroll", "focus"]) {
    window.addEventListener(type, active, { capture: true, passive: true });
  }
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState !== "visible") return;
    activeUntil = Date.now() + ACTIVE;
    refresh().then(plan);
  });

  activeUntil = Date.now() + ACTIVE;
  const state = byId("state");
  if (state && state.dataset.telegram === "wait") fast(60 * 1000);
  for (const step of document.querySelectorAll("[data-step]")) {
    if ((step.dataset.key || "").endsWith("|run")) watch(WATCH);
  }
  plan();
})();
)JS";

}  // namespace lumar::local
