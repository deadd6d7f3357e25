// Where the page tells of a request that failed. Inside an open dialog the page behind is
// inert and covered, so the message goes into that dialog; otherwise into the line under the
// search form. Each kind of request has its own line (`key`), so that one that succeeds again
// clears its own message and leaves the others.

import {el} from "./lib.js";

function open_dialog() {
  return [...document.querySelectorAll("#overlay > dialog.dialog")].find((d) => d.open) || null;
}

function lines(root, key) {
  return root.querySelectorAll(".request-error[data-key=\"" + key + "\"]");
}

// Shows error's message (a RequestError's, or any other error's) for the request kind key.
export function show_error(key, error) {
  const text = error instanceof Error ? error.message : String(error);
  const dialog = open_dialog();
  const host = dialog || document.getElementById("page_errors");
  if (!host) return;
  let line = lines(host, key)[0];
  if (!line) {
    line = el("p", (e) => (e.className = "request-error"), (e) => (e.dataset.key = key),
        (e) => e.setAttribute("role", "alert"));
    host.appendChild(line);
  }
  line.textContent = text;
}

// Removes the message of the request kind key, in the page and in every dialog.
export function clear_error(key) {
  for (const line of lines(document, key)) line.remove();
}

// Removes every message shown inside root (a dialog being opened afresh).
export function clear_errors_in(root) {
  for (const line of root.querySelectorAll(".request-error")) line.remove();
}
