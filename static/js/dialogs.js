// Dialogs (search help, data and storage, import, import queue, export, settings, about, media
// viewer): opening them modally, every way of closing them, the buttons that lead from one to
// the next, and "/" that leads back to the query field.

import {el} from "./lib.js";
import {clear_errors_in} from "./notice.js";

export function all_dialogs() {
  return document.querySelectorAll("#overlay > dialog.dialog");
}

// Where the keyboard was before the first dialog opened; going from one dialog to the next keeps
// it, so that closing the last one puts the user back where they started.
let dialog_opener = null;

export function show_dialog(id) {
  const dialog = document.getElementById(id);
  if (!dialog || !dialog.classList.contains("dialog")) {
    console.log("dialog not found: #" + id);
    return;
  }
  let switching = false;
  for (const d of all_dialogs()) {
    if (d.open) {
      switching = true;
      d.close();
    }
  }
  if (!switching) dialog_opener = document.activeElement;
  // What failed on an earlier visit is old news.
  clear_errors_in(dialog);
  // Modal: the page behind is inert, Tab stays inside and Escape is ours to handle.
  dialog.showModal();
  const first = dialog.querySelector("[autofocus], input:not([readonly]), textarea, select, button:not(.close-button):not([tabindex=\"-1\"])");
  (first && !first.closest("[hidden]") ? first : dialog.querySelector(".close-button")).focus();
}

export function close_dialogs(refresh) {
  for (const d of all_dialogs()) if (d.open) d.close();
  // A hidden video would go on playing.
  for (const m of document.querySelectorAll("#media_view_d video, #media_view_d audio")) m.pause();
  const opener = dialog_opener;
  dialog_opener = null;
  if (opener && opener.isConnected && opener !== document.body) opener.focus();
  if (refresh) document.getElementById("refresh").click();
}

// Every way of closing (×, Escape, a click beside the dialog) searches again, so that what an
// import or a setting changed shows at once; closing the media viewer changes nothing and
// keeps the results as they are (open threads, scroll position).
function close_any_dialog() {
  close_dialogs(!is_shown("media_view_d"));
}

export function is_shown(id) {
  const d = document.getElementById(id);
  return d !== null && d.open;
}

export function setup_dialogs() {
  for (const d of all_dialogs()) {
    const close = el("button", "×", (e) => (e.type = "button"), (e) => (e.className = "close-button"));
    close.title = "close";
    close.setAttribute("aria-label", "close");
    close.addEventListener("click", (ev) => {
      ev.preventDefault();
      close_any_dialog();
    });
    d.prepend(close);
    // Escape: the browser would close the dialog by itself, without the search that follows.
    d.addEventListener("cancel", (ev) => {
      ev.preventDefault();
      close_any_dialog();
    });
    // A click on the dark backdrop reaches the dialog itself, outside its box.
    d.addEventListener("click", (ev) => {
      if (ev.target !== d) return;
      const r = d.getBoundingClientRect();
      const inside = ev.clientX >= r.left && ev.clientX <= r.right && ev.clientY >= r.top && ev.clientY <= r.bottom;
      if (!inside) close_any_dialog();
    });
  }
  const openers = {
    search_help: "search_help_d",
    import: "data_d",
    to_import_archive: "import_archive_d",
    to_export_archive: "export_archive_d",
    settings: "settings_d",
    about: "about_d",
    import_archive_status: "import_progress_d",
    import_archive_back: "data_d",
    export_archive_back: "data_d",
    import_progress_back: "import_archive_d",
  };
  for (const [opener, dialog] of Object.entries(openers)) {
    document.getElementById(opener).addEventListener("click", (ev) => {
      ev.preventDefault();
      show_dialog(dialog);
    });
  }
}

// "/" leads to the query field from anywhere on the page, unless the user is typing elsewhere
// or a dialog holds the keyboard.
export function setup_search_key() {
  document.addEventListener("keydown", (ev) => {
    if (ev.key !== "/" || ev.ctrlKey || ev.metaKey || ev.altKey || ev.defaultPrevented) return;
    const t = ev.target;
    if (t instanceof Element && (t.closest("input, textarea, select, [contenteditable]") || t.isContentEditable)) return;
    if ([...all_dialogs()].some((d) => d.open)) return;
    const field = document.getElementById("query_field");
    ev.preventDefault();
    field.focus();
    field.select();
  });
}
