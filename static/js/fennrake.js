// The search: the query form, the search kept in the page's address and its history, result
// pages with their status line, sort, scope and paging, and the welcome of an empty database.

import {api, end_early} from "./api.js";
import {show_dialog} from "./dialogs.js";
import {build_histogram, update_range_control} from "./histogram.js";
import {action_button, el, format_time_span, safe_html} from "./lib.js";
import {clear_error, show_error} from "./notice.js";
import {post_entry} from "./posts.js";
import {settings} from "./settings.js";
import {address_of, request_of_address, SCOPE_OPTIONS} from "./start.js";

const SORT_OPTIONS = [
  ["newest first", "time"],
  ["oldest first", "time_asc"],
  ["most media", "media"],
  ["least media", "media_asc"],
];
let search_scope = "posts";

// The request behind the results on screen, for "refresh", paging and the timeline.
let last_request = {query: "", offset: 0, max: undefined, sort: "-time", scope: "posts"};

function page_entries() {
  const n = Number.parseInt(settings.page_entries.get("page_entries"), 10);
  return n >= 1 && n <= 200 ? n : 25;
}

// Each history entry holds its request and how far the page was scrolled.
function remember_scroll() {
  if (history.state && history.state.request) {
    history.replaceState({...history.state, scroll: window.scrollY}, "");
  }
}

// "push" makes a new history entry (unless the address stays the same), "replace" rewrites the
// current one, "none" leaves history alone (Back and Forward).
function record_request(how) {
  const url = address_of(last_request);
  const state = {request: last_request, scroll: 0};
  const current = window.location.pathname + window.location.search;
  if (how === "push" && url !== current) {
    remember_scroll();
    history.pushState(state, "", url);
  } else if (how !== "none") {
    history.replaceState(state, "", url);
  }
}

export function query_results(query, offset = 0, max = undefined, sort = "-time", how = "push") {
  last_request = {query, offset, max, sort, scope: search_scope};
  record_request(how);
  const page_size = max === undefined || max === null ? page_entries() : max;
  const shown = api.getResults({q: query, max: page_size, offset, sort, marks: true, scope: search_scope})
      .then(render_results, (e) => render_results({error: e.message}));
  query_histogram();
  return shown;
}

// Opens the search for word, as a link does that is clicked without a modifier key.
function search_for(word) {
  document.getElementById("query_field").value = word;
  query_results(word);
  window.scrollTo(0, 0);
}

export function search_link(word) {
  const a = el("a", word, (e) => (e.className = "search-link"), (e) => (e.title = "search for " + word));
  a.href = address_of({query: word, offset: 0, sort: "-time"});
  a.addEventListener("click", (ev) => {
    if (ev.button !== 0 || ev.ctrlKey || ev.metaKey || ev.shiftKey || ev.altKey) return;
    ev.preventDefault();
    search_for(word);
  });
  return a;
}

function query_histogram() {
  const canvas = document.getElementById("timeline");
  update_range_control(last_request.query);
  // A timeline that cannot be had is drawn empty, and the line under the form says why.
  api.getCounts({q: last_request.query, scope: search_scope}).then((counts) => {
    clear_error("counts");
    build_histogram(canvas, counts);
  }, (e) => {
    show_error("counts", e);
    build_histogram(canvas, []);
  });
}

function render_results(answer) {
  const results = document.querySelector(".results");
  results.replaceChildren();
  if (answer.error !== undefined) {
    results.appendChild(el("div", (e) => (e.className = "pageheader"),
        el("p", (e) => (e.className = "status-text"), "error: " + answer.error)));
    return;
  }
  const rows = Array.isArray(answer.results) ? answer.results : [];
  // Nothing matches the empty query only when nothing was imported yet.
  if (answer.total === 0 && answer.query === "") {
    results.appendChild(welcome_panel());
    return;
  }
  results.appendChild(page_header(answer, rows));
  const marks = Array.isArray(answer.marks) ? answer.marks : [];
  rows.forEach((post, i) => results.appendChild(post_entry(post, false, marks[i])));
  results.appendChild(page_header(answer, rows));
}

// In place of empty results while the database holds nothing: what the program is for, where
// the archives come from, and the way to import one.
function welcome_panel() {
  const item = (network, where) => el("li", el("b", network), ": " + where);
  const button = el("button", "import an archive", (e) => (e.type = "button"), (e) => (e.id = "welcome_import"));
  button.addEventListener("click", () => show_dialog("import_archive_d"));
  return el("div", (e) => (e.className = "welcome"),
      el("h2", "Nothing imported yet"),
      el("p", "fennrake keeps the posts of your Twitter and Mastodon archives in a search index on " +
          "this computer: find any post again by its words, its date, its media or its replies."),
      el("p", "Both networks let you download your archive:"),
      el("ul",
          item("Mastodon", "Preferences > Import and export > Data export > \"Request your archive\" " +
              "(a .zip or .tar.gz file)"),
          item("Twitter / X", "Settings > Your account > \"Download an archive of your data\" (a .zip file)")),
      el("p", button, " by uploading the file or typing its path, or drop archives anywhere on this page."));
}

function page_header(answer, rows) {
  const page = answer.page;
  // The answer's n_pages counts whole pages only; a total that fills its last page exactly
  // has no page after it.
  const size = answer.page_size > 0 ? answer.page_size : 1;
  const last_page = Math.max(0, Math.ceil(answer.total / size) - 1);
  const page_part = last_page > 0 ? ", page " + (page + 1) + "/" + (last_page + 1) : "";
  const status = "displaying " + rows.length + "/" + answer.total + " results" + page_part + " " +
      format_time_span(rows);

  const select = el("select", (e) => (e.title = "sort order"), (e) => e.setAttribute("aria-label", "sort order"));
  for (const [label, value] of SORT_OPTIONS) select.appendChild(el("option", label, (e) => (e.value = value)));
  select.value = answer.sort;
  // Page 5 of one order has nothing to do with page 5 of another: a new order starts at 1.
  select.addEventListener("change", () => query_results(answer.query, 0, answer.page_size, select.value));

  const scope_select = el("select", (e) => (e.title = "what to search"), (e) => (e.className = "scope"),
      (e) => e.setAttribute("aria-label", "what to search"));
  for (const [label, value] of SCOPE_OPTIONS) scope_select.appendChild(el("option", label, (e) => (e.value = value)));
  scope_select.value = search_scope;
  scope_select.addEventListener("change", () => {
    search_scope = scope_select.value;
    query_results(answer.query, 0, answer.page_size, answer.sort);
  });

  const go = (offset) => (ev) => {
    ev.preventDefault();
    query_results(answer.query, offset, answer.page_size, answer.sort);
  };
  const button = (text, title, offset, cls) => {
    const a = action_button(text, go(offset));
    a.title = title;
    if (cls) a.className = cls;
    return a;
  };
  const buttons = el("p", (e) => (e.className = "page-buttons"));
  if (page > 1) buttons.appendChild(button("1", "First page", 0));
  if (page > 0) buttons.appendChild(button("<", "Previous page", answer.offset - answer.page_size, "button"));
  buttons.appendChild(el("span", String(page + 1)));
  if (page < last_page) {
    buttons.appendChild(button(">", "Next page", answer.offset + answer.page_size, "button"));
    if (last_page >= 2) buttons.appendChild(button(String(last_page + 1), "Last page", last_page * answer.page_size));
  }

  return el("div", (e) => (e.className = "pageheader"),
      el("p", (e) => (e.className = "status-text"), status),
      el("p", (e) => (e.className = "sort-button"), select, scope_select),
      buttons);
}

function apply_stored_theme() {
  let theme = null;
  try {
    theme = window.localStorage.getItem("fennrake_theme");
  } catch (e) {
    // Storage may be disabled; the page then keeps its default theme.
  }
  if (!theme || !/^[A-Za-z0-9_-]+$/.test(theme)) return;
  for (const c of [...document.body.classList]) {
    if (c.startsWith("theme-")) document.body.classList.remove(c);
  }
  document.body.classList.add("theme-" + theme);
}

// The query form, the first search (the one in the address), "refresh", "reset", and Back and
// Forward through earlier searches.
export function setup_search() {
  apply_stored_theme();

  const field = document.getElementById("query_field");
  document.getElementById("query_form").addEventListener("submit", (ev) => {
    ev.preventDefault();
    query_results(field.value);
  });
  // The browser would restore the scroll position before the results are back.
  history.scrollRestoration = "manual";
  const reloaded = history.state && history.state.request ? history.state.scroll : 0;
  const initial = request_of_address(window.location.search);
  field.value = initial.query;
  search_scope = initial.scope;
  query_results(initial.query, initial.offset, initial.max, initial.sort, "replace")
      .then(() => window.scrollTo(0, reloaded || 0));
  // Answers asked for early that this first search did not take were for another request.
  end_early();
  // The version and the changelog wait behind the first results.
  api.getStatus().then((status) => {
    document.getElementById("fennrake_version").textContent = status.version;
    document.getElementById("changelog").replaceChildren(safe_html(status.changelog));
  }, (e) => show_error("status", e));
  let scroll_timer = null;
  window.addEventListener("scroll", () => {
    clearTimeout(scroll_timer);
    scroll_timer = setTimeout(remember_scroll, 150);
  });
  window.addEventListener("pagehide", remember_scroll);
  window.addEventListener("popstate", (ev) => {
    clearTimeout(scroll_timer);
    const state = ev.state && ev.state.request ? ev.state
        : {request: request_of_address(window.location.search), scroll: 0};
    const r = state.request;
    field.value = r.query;
    search_scope = r.scope ?? "posts";
    query_results(r.query, r.offset, r.max, r.sort, "none").then(() => window.scrollTo(0, state.scroll || 0));
  });
  document.getElementById("refresh").addEventListener("click", (ev) => {
    ev.preventDefault();
    query_results(field.value, last_request.offset, last_request.max, last_request.sort, "replace");
  });
  // Paging and sorting pin the page size of the request that "refresh" repeats; a changed
  // "Entries per page" must still apply when the settings dialog closes and refreshes.
  const entries_field = document.getElementById("settings:page_entries");
  // Another page size starts again at the first page.
  if (entries_field) {
    entries_field.addEventListener("change", () => {
      last_request.max = undefined;
      last_request.offset = 0;
    });
  }
  document.getElementById("reset").addEventListener("click", (ev) => {
    ev.preventDefault();
    field.value = "";
    query_results("");
  });
}
