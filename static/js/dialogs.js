"use strict";
// Dialogs (search help, data and storage, import, import queue, export, settings, about, media
// viewer) and the display settings kept in the browser's local storage.

// ---- dialogs

function all_dialogs() {
  return document.querySelectorAll("#overlay > .dialog");
}

function show_dialog(id) {
  const dialog = document.getElementById(id);
  if (!dialog || !dialog.classList.contains("dialog")) {
    console.log("dialog not found: #" + id);
    return;
  }
  for (const d of all_dialogs()) d.style.display = "none";
  dialog.style.display = "block";
  document.getElementById("overlay").style.display = "flex";
}

function close_dialogs(refresh) {
  for (const d of all_dialogs()) d.style.display = "none";
  document.getElementById("overlay").style.display = "none";
  // A hidden video would go on playing.
  for (const m of document.querySelectorAll("#media_view_d video, #media_view_d audio")) m.pause();
  if (refresh) document.getElementById("refresh").click();
}

function is_shown(id) {
  const d = document.getElementById(id);
  return d !== null && d.style.display === "block" &&
      document.getElementById("overlay").style.display === "flex";
}

function setup_dialogs() {
  for (const d of all_dialogs()) {
    d.style.display = "none";
    const close = atag("#", "×", (ev) => {
      ev.preventDefault();
      close_dialogs(ev);
    });
    close.title = "close";
    close.className = "close-button";
    d.prepend(close);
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
  const overlay = document.getElementById("overlay");
  overlay.addEventListener("click", (ev) => {
    if (ev.target === overlay) close_dialogs(false);
  });
  document.addEventListener("keydown", (ev) => {
    if (ev.key === "Escape" && overlay.style.display === "flex") close_dialogs(false);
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
    const path_cell = tdtag(short_path(path));
    path_cell.title = path;
    const status_cell = tdtag(String(entry.status));
    // What a finished import added, kind by kind.
    if (typeof entry.added === "string" && entry.added !== "") {
      status_cell.appendChild(el("div", (e) => (e.className = "added"), entry.added + " added"));
    }
    rows.appendChild(el("tr", path_cell, status_cell));
  }
}

function setup_data_dialogs() {
  done_button("import_clear", () => fennrake_api.clearDatabase());
  done_button("import_clear_queue", () => fennrake_api.clearImportQueue());

  let chosen_file = null;
  const file_input = document.getElementById("import_archive_file");
  file_input.addEventListener("click", () => {
    fennrake_api.openFileDialog().then((file) => {
      if (!file) return;
      chosen_file = file;
      file_input.value = file.name;
    });
  });
  document.getElementById("import_archive_send").addEventListener("click", (ev) => {
    ev.preventDefault();
    const text = document.getElementById("import_archive_text").value;
    // Typed paths win over a picked file when both are given.
    if (text.trim() !== "") fennrake_api.importFile({path: text});
    else if (chosen_file) fennrake_api.importFile({file: chosen_file});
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

var settings = {
  text_font: new FontFamilySettings("text_font", "--text-font"),
  text_font_size: new FontSizeSettings("text_font_size", "--text-font-size"),
  misc_font: new FontFamilySettings("misc_font", "--misc-font"),
  misc_font_size: new FontSizeSettings("misc_font_size", "--misc-font-size"),
  theme: new ClassSettings("theme", "theme"),
  page_entries: new Settings("page_entries"),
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
    if (s instanceof ClassSettings && !s.test(value)) value = s.initial;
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
  setup_data_dialogs();
  setup_settings();
});
