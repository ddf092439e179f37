#include "agent/local/page_assets.hpp"

namespace lumar::local {

const char* const PAGE_STYLE = R"CSS(
:root { color-scheme: dark; --good: #5fd59a; --warn: #ffc24b; --bad: #ff7d6e; --gold: #ffc24b; }
* { box-sizing: border-box; }
body { margin: 0; background: #090c12; color: #eef1f6;
  font: 15px/1.5 "Segoe UI Variable Text", "Segoe UI", system-ui, -apple-system, Roboto, Arial, sans-serif; }
.wrap { max-width: 1120px; margin: 0 auto; padding: 28px 20px 48px; }
header { display: flex; align-items: center; gap: 14px; margin-bottom: 6px; }
.logo { width: 44px; height: 44px; border-radius: 12px; background: linear-gradient(135deg, #ffc24b, #ff8a3d); }
h1 { margin: 0; font-size: 24px; line-height: 1.2; }
.sub { color: #8a93a3; font-size: 14px; }
.local { color: #b7bfcc; margin: 10px 0 22px; }
.cols { display: grid; gap: 18px; }
@media (min-width: 1000px) { .cols { grid-template-columns: minmax(0, 1fr) 400px; align-items: start; } }
.card { background: linear-gradient(180deg, #111620, #0d1119); border: 1px solid #1e2633; border-radius: 18px;
  padding: 20px 22px; margin-bottom: 18px; }
.card.bad { border-color: var(--bad); }
.card.warn { border-color: var(--warn); }
.card h2 { margin: 0; font-size: 18px; flex: 1; }
.head { display: flex; align-items: center; gap: 10px; margin-bottom: 12px; }
.badge { font-size: 13px; padding: 2px 10px; border-radius: 999px; background: #1c2330; color: #b7bfcc; }
.badge.warn { color: var(--warn); }
.rows { display: grid; grid-template-columns: max-content 1fr; gap: 6px 16px; margin: 0; }
.rows dt { color: #8a93a3; }
.rows dd { margin: 0; overflow-wrap: anywhere; }
.red { color: var(--bad); }
label { display: block; color: #eef1f6; margin-bottom: 8px; }
.hint { color: #8a93a3; font-size: 14px; margin: 8px 0; }
a { color: var(--gold); }
input { width: 100%; max-width: 260px; padding: 10px 12px; border-radius: 10px; border: 1px solid #2a3342;
  background: #0a0e15; color: #eef1f6; font: 600 18px/1.2 ui-monospace, Consolas, monospace; letter-spacing: 1px; }
input:focus, button:focus-visible, a:focus-visible { outline: 2px solid var(--gold); outline-offset: 2px; }
button { margin-top: 6px; padding: 10px 18px; border-radius: 10px; border: 0; background: var(--gold); color: #1a1300;
  font-family: inherit; font-size: 15px; font-weight: 600; line-height: 1.2; cursor: pointer; }
button:disabled { opacity: .5; cursor: default; }
.msg { min-height: 1.5em; margin: 10px 0 0; }
.msg.good { color: var(--good); }
.msg.bad { color: var(--bad); }
.next { display: flex; gap: 8px; flex-wrap: wrap; margin-top: 14px; }
.chip { font-size: 13px; padding: 2px 10px; border-radius: 999px; background: #1c2330; color: #b7bfcc; }
)CSS";

const char* const PAGE_SCRIPT = R"JS(
(() => {
  "use strict";
  const data = JSON.parse(document.getElementById("page-data").textContent);
  const key = new URLSearchParams(location.search).get("k") || "";
  const byId = (id) => document.getElementById(id);

  function say(line, text, good) {
    line.textContent = text;
    line.className = "msg" + (good === undefined ? "" : good ? " good" : " bad");
  }

  // The server answers a page it no longer knows with an empty 404, so an unreadable
  // answer means this tab outlived the server's secret.
  function stale(line) {
    if (line) say(line, data.texts.gone, false);
    byId("gone").hidden = false;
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

  // Takes the state card from a fresh copy of the page, so the lines show what pairing changed.
  async function refresh_state() {
    try {
      const answer = await fetch("/?k=" + encodeURIComponent(key), { cache: "no-store" });
      if (!answer.ok) throw new Error("stale");
      const fresh = new DOMParser().parseFromString(await answer.text(), "text/html").getElementById("state");
      if (fresh) byId("state").replaceWith(document.adoptNode(fresh));
    } catch (e) {
      stale(null);
    }
  }

  const code = byId("pair-code");
  const go = byId("pair-go");
  const line = byId("pair-msg");
  if (code && go && line) {
    async function pair() {
      go.disabled = true;
      say(line, data.texts.wait);
      const answer = await post("/pair", { code: code.value });
      if (!answer) {
        go.disabled = false;
        stale(line);
      } else if (answer.error) {
        go.disabled = false;
        say(line, String(answer.error), false);
      } else {
        say(line, answer.note ? String(answer.note) : data.texts.paired, true);
        code.remove();
        go.remove();
        refresh_state();
      }
    }
    go.addEventListener("click", pair);
    code.addEventListener("keydown", (event) => {
      if (event.key === "Enter" && !go.disabled) {
        event.preventDefault();
        pair();
      }
    });
    // The button works only through this script, so it stays off until the script runs.
    go.disabled = false;
  }
})();
)JS";

}  // namespace lumar::local
