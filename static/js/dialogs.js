"use strict";
// Dialogs (search help, data and storage, import, import queue, export, settings, about, media
// viewer) and the display settings kept in the browser's local storage.

// ---- dialogs

function all_dialogs() {
  return document.querySelectorAll("#overlay > dialog.dialog");
}

// Where the keyboard was before the first dialog opened; going from one dialog to the next keeps
// it, so that closing the last one puts the user back where they started.
let dialog_opener = null;

function show_dialog(id) {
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
  // Modal: the page behind is inert, Tab stays inside and Escape is ours to handle.
  dialog.showModal();
  const first = dialog.querySelector("[autofocus], input:not([readonly]), textarea, select, button:not(.close-button):not([tabindex=\"-1\"])");
  (first && !first.closest("[hidden]") ? first : dialog.querySelector(".close-button")).focus();
}

function close_dialogs(refresh) {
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

function is_shown(id) {
  const d = document.getElementById(id);
  return d !== null && d.open;
}

function setup_dialogs() {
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
function setup_search_key() {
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

// ---- data, import and the import queue

// Runs action (a promise-returning call) and marks the button ": done" once it answered.
function done_button(id, action) {
  const button = document.getElementById(id);
  button.addEventListener("click", (ev) => {
    ev.preventDefault();
    button.textContent = button.textContent.replace(": done", "");
    action().then(() => {
      button.textContent += ": done";
    });
  });
}

// "…/" followed by the last two segments of a long path; Windows-only separators stay whole.
function short_path(path) {
  if (path.length <= 80) return path;
  const segments = path.split("/");
  if (segments.length < 3) return path;
  return "…/" + segments[segments.length - 2] + "/" + segments.last();
}

function render_queue(queue) {
  const rows = document.getElementById("import_queue_rows");
  rows.replaceChildren();
  if (!Array.isArray(queue) || queue.length === 0) {
    const cell = el("td", "no task in queue", el("br"), "files can take time to upload before they show here");
    cell.colSpan = 2;
    rows.appendChild(el("tr", (e) => (e.className = "nodata"), cell));
    return;
  }
  for (const entry of queue) {
    const path = String(entry.path);
    // An upload lands in the upload folder under the name it was sent with: that name is
    // what the user knows it by.
    const path_cell = tdtag(entry.deleted_after ? file_name(path) : short_path(path));
    path_cell.title = path;
    const status_cell = el("td", el("span", (e) => (e.className = "status"), String(entry.status)));
    const summary = summary_text(entry);
    if (summary !== "") status_cell.appendChild(el("div", (e) => (e.className = "summary"), summary));
    rows.appendChild(el("tr", path_cell, status_cell));
  }
}

// The last segment of a path, "/" or "\" separated.
function file_name(path) {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1) || path;
}

// What a finished import did, in the words of the command line's summary.
function summary_text(entry) {
  const s = entry.summary;
  if (s === null || typeof s !== "object") return "";
  const n = (key) => (Number.isSafeInteger(s[key]) ? s[key] : 0);
  const counted = (k, one, many) => n(k) + " " + (n(k) === 1 ? one : many);
  // The kinds it added ("3 posts, 4 likes"), as the server words them.
  const added = typeof entry.added === "string" && entry.added !== "" ? entry.added : counted("added", "post", "posts");
  return added + " added, " + n("present") + " already present, " +
      n("skipped") + " skipped with a warning; " + counted("attachments", "attachment", "attachments") +
      " stored; " + n("missing_media") + " media missing from the archive";
}

function setup_data_dialogs() {
  setup_clear_database();
  done_button("import_clear_queue", () => fennrake_api.clearImportQueue());

  let chosen_files = [];
  const file_input = document.getElementById("import_archive_file");
  file_input.addEventListener("click", () => {
    fennrake_api.openFileDialog({multiple: true}).then((files) => {
      if (!Array.isArray(files) || files.length === 0) return;
      chosen_files = files;
      file_input.value = files.map((f) => f.name).join(", ");
    });
  });
  setup_drop_import();
  document.getElementById("import_archive_send").addEventListener("click", (ev) => {
    ev.preventDefault();
    const text = document.getElementById("import_archive_text").value;
    // Typed paths win over a picked file when both are given.
    if (text.trim() !== "") fennrake_api.importFile({path: text});
    else if (chosen_files.length > 0) fennrake_api.importFile({files: chosen_files});
    else return;
    show_dialog("import_progress_d");
  });
  document.getElementById("import_archive_form").addEventListener("submit", (ev) => ev.preventDefault());
  document.getElementById("data_form").addEventListener("submit", (ev) => ev.preventDefault());

  let polling = false; // one status request at a time, however slow the server answers
  setInterval(() => {
    if (polling || !(is_shown("data_d") || is_shown("import_progress_d"))) return;
    polling = true;
    fennrake_api.getStatus().then((status) => {
      document.getElementById("data_storage_size").textContent = format_bytesize(status.storage_size);
      document.getElementById("data_storage_location").textContent = status.storage_location;
      render_queue(status.import_queue);
    }).finally(() => {
      polling = false;
    });
  }, 250);
}

// "clear db" names what goes and waits for a second, deliberate click before erasing; the
// results behind the dialog are searched again once the database is empty.
function setup_clear_database() {
  const button = document.getElementById("import_clear");
  const confirm = document.getElementById("clear_confirm");
  const text = document.getElementById("clear_confirm_text");
  confirm.hidden = true;
  // A question left open earlier is not asked again on the next visit.
  for (const id of ["import", "import_archive_back", "export_archive_back"]) {
    document.getElementById(id).addEventListener("click", () => (confirm.hidden = true));
  }
  button.addEventListener("click", (ev) => {
    ev.preventDefault();
    button.textContent = button.textContent.replace(": done", "");
    fennrake_api.getResults({q: "", max: 1, offset: 0, sort: "time"}).then((answer) => {
      const total = Number.isSafeInteger(answer.total) ? answer.total : null;
      text.textContent = total === null
        ? "Erase all posts and their media? This cannot be undone."
        : "Erase all " + group_digits(total) + (total === 1 ? " post" : " posts") +
          " and their media? This cannot be undone.";
      confirm.hidden = false;
      document.getElementById("clear_keep").focus();
    });
  });
  document.getElementById("clear_keep").addEventListener("click", () => (confirm.hidden = true));
  document.getElementById("clear_erase").addEventListener("click", () => {
    confirm.hidden = true;
    fennrake_api.clearDatabase().then(() => {
      button.textContent += ": done";
      document.getElementById("refresh").click();
    });
  });
}

// Archives dropped anywhere on the page are uploaded together and the queue shows them.
function setup_drop_import() {
  const has_files = (ev) => ev.dataTransfer && [...ev.dataTransfer.types].includes("Files");
  let depth = 0; // enter and leave come in pairs for every element crossed
  document.addEventListener("dragenter", (ev) => {
    if (!has_files(ev)) return;
    depth++;
    document.body.classList.add("dropping");
  });
  document.addEventListener("dragleave", (ev) => {
    if (!has_files(ev)) return;
    depth = Math.max(0, depth - 1);
    if (depth === 0) document.body.classList.remove("dropping");
  });
  document.addEventListener("dragover", (ev) => {
    if (!has_files(ev)) return;
    ev.preventDefault();
    ev.dataTransfer.dropEffect = "copy";
  });
  document.addEventListener("drop", (ev) => {
    if (!has_files(ev)) return;
    ev.preventDefault();
    depth = 0;
    document.body.classList.remove("dropping");
    const files = [...ev.dataTransfer.files];
    if (files.length === 0) return;
    fennrake_api.importFile({files});
    show_dialog("import_progress_d");
  });
}

// ---- settings

// A setting without CSS: its value is read from its form element.
class Settings {
  constructor(key) {
    this.key = key;
    this.initial = undefined;
  }
  element() {
    return document.getElementById("settings:" + this.key);
  }
  get(key) {
    const e = this.element();
    return e ? e.value : String(this.from_css());
  }
  test(value) {
    return true;
  }
  to_css(value) {
    return null;
  }
  from_css() {
    return 25;
  }
  apply() {}
  restore() {}
}

// A setting shown as a CSS variable on the body, through the settings style sheet.
class CssSettings extends Settings {
  constructor(key, variable) {
    super(key);
    this.variable = variable;
  }
  test(value) {
    return true;
  }
  to_css(value) {
    return value;
  }
  convert(text) {
    return text;
  }
  from_css() {
    return this.convert(getComputedStyle(document.body).getPropertyValue(this.variable).trim());
  }
  apply() {
    updateCssSettings();
  }
}

class FontSizeSettings extends CssSettings {
  test(value) {
    return /^[0-9.]+$/.test(value) && isFinite(Number(value));
  }
  to_css(value) {
    return (Number(value) * 1.0).toFixed(2) + "em";
  }
  convert(text) {
    return Number.parseFloat(text.replace(/(%|em)$/, ""));
  }
}

class FontFamilySettings extends CssSettings {
  // Quotes, backslashes and the characters that end a declaration would break out of the
  // quoted family name; an empty name would leave no font at all.
  test(value) {
    return this.clean(value) !== "";
  }
  clean(value) {
    return String(value).replace(/['"\\;{}<>\n\r]/g, "").trim();
  }
  to_css(value) {
    return "'" + this.clean(value) + "'";
  }
  convert(text) {
    return text.replace(/['"]/g, "");
  }
}

// A setting shown as a body class prefix + "-" + value, chosen with a selector.
class ClassSettings extends Settings {
  constructor(key, prefix) {
    super(key);
    this.prefix = prefix + "-";
  }
  test(value) {
    const e = this.element();
    return !e || [...e.options].some((o) => o.value === value);
  }
  from_css() {
    const c = [...document.body.classList].find((c) => c.startsWith(this.prefix));
    return c === undefined ? undefined : c.slice(this.prefix.length);
  }
  apply() {
    const value = this.get();
    if (!this.test(value)) return;
    for (const c of [...document.body.classList]) {
      if (c.startsWith(this.prefix) && c !== this.prefix + value) document.body.classList.remove(c);
    }
    document.body.classList.add(this.prefix + value);
  }
  restore() {
    const e = this.element();
    const value = e.value;
    for (const o of e.options) o.selected = o.value === value;
  }
}

// A setting chosen from a selector, kept as the option's value; the first option is the default.
class ChoiceSettings extends Settings {
  test(value) {
    const e = this.element();
    return !e || [...e.options].some((o) => o.value === value);
  }
  from_css() {
    const e = this.element();
    return e && e.options.length > 0 ? e.options[0].value : undefined;
  }
  restore() {
    const e = this.element();
    if (!this.test(e.value)) e.value = this.from_css();
  }
}

var settings = {
  text_font: new FontFamilySettings("text_font", "--text-font"),
  text_font_size: new FontSizeSettings("text_font_size", "--text-font-size"),
  misc_font: new FontFamilySettings("misc_font", "--misc-font"),
  misc_font_size: new FontSizeSettings("misc_font_size", "--misc-font-size"),
  theme: new ClassSettings("theme", "theme"),
  page_entries: new Settings("page_entries"),
  time_zone: new ChoiceSettings("time_zone"),
};

// The settings style sheet. The page's content security policy refuses inline style elements, so
// the rules live in a sheet built by this script and adopted by the document.
var settings_css = make_settings_sheet();

function make_settings_sheet() {
  try {
    const sheet = new CSSStyleSheet();
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    return sheet;
  } catch (e) {
    return null; // an old browser: a style element below stands in
  }
}

function updateCssSettings() {
  let text = "body {\n";
  for (const s of Object.values(settings)) {
    if (!(s instanceof CssSettings)) continue;
    const e = s.element();
    if (!e || !s.test(e.value)) continue;
    text += s.variable + ": " + s.to_css(e.value) + ";\n";
  }
  text += "}";
  if (settings_css) {
    settings_css.replaceSync(text);
  } else {
    let style = document.getElementById("settings_css");
    if (!style) {
      style = el("style", (e) => (e.id = "settings_css"));
      document.head.appendChild(style);
    }
    style.textContent = text;
  }
  return text;
}

function storage() {
  try {
    return window.localStorage;
  } catch (e) {
    return null; // storage disabled: settings last until the page is closed
  }
}

function save_settings() {
  const store = storage();
  if (!store) return;
  for (const s of Object.values(settings)) {
    const e = s.element();
    if (e) store.setItem("settings." + s.key, e.value);
  }
}

function setup_settings() {
  const store = storage();
  for (const s of Object.values(settings)) {
    const e = s.element();
    if (!e) continue;
    s.initial = s.from_css();
    const stored = store ? store.getItem("settings." + s.key) : null;
    let value = stored !== null && stored !== "" ? stored : s.initial;
    if ((s instanceof ClassSettings || s instanceof ChoiceSettings) && !s.test(value)) value = s.initial;
    e.value = value === undefined || value === null || Number.isNaN(value) ? "" : value;
    const changed = () => {
      s.apply();
      save_settings();
    };
    e.addEventListener("input", changed);
    e.addEventListener("change", changed);
  }
  for (const s of Object.values(settings)) {
    if (!s.element()) continue;
    s.apply();
    s.restore();
  }

  const form = document.getElementById("settings_form");
  form.addEventListener("submit", (ev) => ev.preventDefault());
  document.getElementById("settings_close").addEventListener("click", (ev) => {
    ev.preventDefault();
    close_dialogs(true);
  });
  document.getElementById("settings_reset").addEventListener("click", (ev) => {
    ev.preventDefault();
    for (const s of Object.values(settings)) {
      const e = s.element();
      if (!e) continue;
      e.value = s.initial === undefined || Number.isNaN(s.initial) ? "" : s.initial;
      s.apply();
      s.restore();
    }
    save_settings();
  });
}

window.addEventListener("load", () => {
  setup_dialogs();
  setup_search_key();
  setup_data_dialogs();
  setup_settings();
});
