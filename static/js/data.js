// The data dialogs: storage, importing archives by upload, path or drop, the import queue, and
// erasing the database.

import {api} from "./api.js";
import {show_dialog, is_shown} from "./dialogs.js";
import {el, format_bytesize, group_digits, last, tdtag} from "./lib.js";
import {clear_error, show_error} from "./notice.js";

// Runs action (a promise-returning call) and marks the button ": done" once the server has
// done it, or tells why it was not.
function done_button(id, key, action) {
  const button = document.getElementById(id);
  button.addEventListener("click", (ev) => {
    ev.preventDefault();
    button.textContent = button.textContent.replace(": done", "");
    action().then(() => {
      clear_error(key);
      button.textContent += ": done";
    }, (e) => show_error(key, e));
  });
}

// "…/" followed by the last two segments of a long path; Windows-only separators stay whole.
function short_path(path) {
  if (path.length <= 80) return path;
  const segments = path.split("/");
  if (segments.length < 3) return path;
  return "…/" + segments[segments.length - 2] + "/" + last(segments);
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

export function setup_data_dialogs() {
  setup_clear_database();
  done_button("import_clear_queue", "clear_queue", () => api.clearImportQueue());

  let chosen_files = [];
  const file_input = document.getElementById("import_archive_file");
  file_input.addEventListener("click", () => {
    api.openFileDialog({multiple: true}).then((files) => {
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
    let sent;
    if (text.trim() !== "") sent = api.importFile({path: text});
    else if (chosen_files.length > 0) sent = api.importFile({files: chosen_files});
    else return;
    send_import(sent);
  });
  document.getElementById("import_archive_form").addEventListener("submit", (ev) => ev.preventDefault());
  document.getElementById("data_form").addEventListener("submit", (ev) => ev.preventDefault());

  let polling = false; // one status request at a time, however slow the server answers
  setInterval(() => {
    if (polling || !(is_shown("data_d") || is_shown("import_progress_d"))) return;
    polling = true;
    api.getStatus().then((status) => {
      clear_error("status");
      document.getElementById("data_storage_size").textContent = format_bytesize(status.storage_size);
      document.getElementById("data_storage_location").textContent = status.storage_location;
      render_queue(status.import_queue);
    }, (e) => show_error("status", e)).finally(() => {
      polling = false;
    });
  }, 250);
}

// Shows the queue, where the sent archives appear, or why the server did not take them.
function send_import(sent) {
  clear_error("import");
  show_dialog("import_progress_d");
  sent.catch((e) => show_error("import", e));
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
    // Without the number (the count failed) the question is asked all the same.
    api.getResults({q: "", max: 1, offset: 0, sort: "time"}).catch(() => ({})).then((answer) => {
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
    api.clearDatabase().then(() => {
      clear_error("clear");
      button.textContent += ": done";
      document.getElementById("refresh").click();
    }, (e) => show_error("clear", e));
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
    send_import(api.importFile({files}));
  });
}
