"use strict";
// The page script: the search form, result pages, posts with their polls and media, the media
// viewer. Archived HTML only reaches the page through safe_html (lib.js); every other archived
// text is inserted as text.

const PRIVACY_ICONS = {public: "🌐", unlisted: "🔓", followers: "🔒", dm: "✉️"};
const SORT_OPTIONS = [
  ["newest first", "time"],
  ["oldest first", "time_asc"],
  ["most media", "media"],
  ["least media", "media_asc"],
];
// Which records a search looks at; the answers of other scopes say each record's kind.
const SCOPE_OPTIONS = [
  ["posts", "posts"],
  ["likes", "likes"],
  ["bookmarks", "bookmarks"],
  ["messages", "messages"],
  ["everything", "all"],
];
let search_scope = "posts";
const KIND_LABELS = {like: "♥ liked", bookmark: "🔖 bookmarked", message: "✉️ message", boost: "🔁 boost"};

// The request behind the results on screen, for "refresh", paging and the timeline.
let last_request = {query: "", offset: 0, max: undefined, sort: "-time", scope: "posts"};

function page_entries() {
  const n = Number.parseInt(settings.page_entries.get("page_entries"), 10);
  return n >= 1 && n <= 200 ? n : 25;
}

// The search lives in the page's address (/?q=...&sort=...&offset=...&max=...), so that it can
// be bookmarked, reloaded, linked to and walked with Back and Forward. A further parameter of
// what is searched belongs in both functions below.
function address_of(request) {
  const p = new URLSearchParams();
  p.set("q", request.query);
  if (request.sort && request.sort !== "-time") p.set("sort", request.sort);
  if (request.offset > 0) p.set("offset", String(request.offset));
  if (request.max !== undefined && request.max !== null) p.set("max", String(request.max));
  if (request.scope && request.scope !== "posts") p.set("scope", request.scope);
  return "/?" + p.toString();
}

function request_of_address(search) {
  const p = new URLSearchParams(search);
  const count = (name) => {
    const v = p.get(name);
    return v !== null && /^[0-9]{1,9}$/.test(v) ? Number(v) : undefined;
  };
  const max = count("max");
  return {query: p.get("q") ?? "", offset: count("offset") ?? 0, max: max > 0 ? max : undefined,
    sort: p.get("sort") ?? "-time",
    scope: SCOPE_OPTIONS.some(([, value]) => value === p.get("scope")) ? p.get("scope") : "posts"};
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

function query_results(query, offset = 0, max = undefined, sort = "-time", how = "push") {
  last_request = {query, offset, max, sort, scope: search_scope};
  record_request(how);
  const page_size = max === undefined || max === null ? page_entries() : max;
  const shown = fennrake_api.getResults({q: query, max: page_size, offset, sort, marks: true, scope: search_scope})
      .then(render_results);
  query_histogram();
  return shown;
}

// Opens the search for word, as a link does that is clicked without a modifier key.
function search_for(word) {
  document.getElementById("query_field").value = word;
  query_results(word);
  window.scrollTo(0, 0);
}

function search_link(word) {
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
  fennrake_api.getCounts({q: last_request.query, scope: search_scope}).then((counts) => build_histogram(canvas, counts));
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

// A post shown as context of a thread (above the reply that was opened) gets no thread link of
// its own: its ancestors are already on screen.
function post_entry(post, as_context = false, marks = []) {
  const source = post.source !== null && typeof post.source === "object" ? post.source : {};
  const body = el("div", (e) => (e.className = "body"), (e) => (e.hidden = true));
  let highlighted = false;

  const expand = action_button("+", (ev) => {
    ev.preventDefault();
    body.hidden = !body.hidden;
    expand.textContent = body.hidden ? "+" : "–";
    // Colouring waits for the first opening: most JSON views are never looked at.
    if (!highlighted) {
      highlighted = true;
      const code = body.querySelector("code");
      if (window.hljs) hljs.highlightElement(code);
    }
  });
  expand.className = "expand";
  expand.title = "show the archived record";

  const line = el("div", (e) => (e.className = "line"));
  if (post.privacy !== null && post.privacy !== undefined) {
    line.appendChild(el("span", (e) => (e.className = "visibility"), (e) => (e.title = String(post.privacy)),
        PRIVACY_ICONS[post.privacy] || "?"));
  }
  const href = safe_link_url(post.url);
  const link = el("a", post.url === null || post.url === undefined ? "" : String(post.url));
  if (href) {
    link.href = href;
    link.target = "_blank";
    link.rel = "noopener";
  }
  line.appendChild(link);
  const kind = kind_label(post);
  if (kind !== "") line.appendChild(el("span", (e) => (e.className = "kind"), kind));
  let thread_link = null;
  if (!as_context && reply_target(post) !== null) {
    thread_link = action_button("thread", (ev) => {
      ev.preventDefault();
      toggle_thread(entry, post);
    });
    thread_link.className = "thread-link";
    thread_link.title = "show the posts this one answers";
    line.appendChild(thread_link);
  }
  const n = post.attachment_count;
  line.appendChild(el("p", (e) => (e.className = "attachment-count"),
      n > 1 ? n + " attachments" : n === 1 ? n + " attachment" : ""));
  line.appendChild(el("p", (e) => (e.className = "date"), format_post_time(post.time)));

  const content = el("div", (e) => (e.className = "content"));
  // Tweets are plain text with entities, their line breaks are real ones.
  if (post.source_type === "twitter") content.classList.add("plain-text");
  if (typeof post.summary === "string" && post.summary !== "") {
    content.appendChild(el("i", "[cw] " + post.summary));
    content.appendChild(el("br"));
  }
  const text = safe_html(post.body);
  link_words(text, post.source_type === "twitter" ? tweet_links(source) : null);
  content.appendChild(text);

  const display = el("div", (e) => (e.className = "display"), line, content);
  if (Array.isArray(source.oneOf)) display.appendChild(poll_table(source.oneOf, false));
  else if (Array.isArray(source.anyOf)) display.appendChild(poll_table(source.anyOf, true));
  mark_words(content, marks);
  for (const poll of display.querySelectorAll(".poll .text")) mark_words(poll, marks);
  if (n > 0) {
    const thumbs = el("div", (e) => (e.className = "attachment-thumbnails"));
    if (post.source_type === "mastodon") mastodon_attachments(thumbs, post, source);
    else if (post.source_type === "twitter") twitter_attachments(thumbs, post, source);
    else console.log("attachments of an unknown source type:", post);
    display.appendChild(thumbs);
  }

  body.appendChild(json_view(post));
  const entry = el("div", (e) => (e.className = as_context ? "entry context" : "entry"),
      el("div", (e) => (e.className = "header"), expand, display),
      body);
  if (!as_context && (post.kind === "like" || post.kind === "bookmark")) show_marked_post(display, post);
  return entry;
}

const WORD_CHAR = /[\p{L}\p{N}]/u;
const UNSPACED_SCRIPT = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}\p{Script=Thai}]/u;

// Whether text[from, to) is part of a longer word ("tea" in "steam"); scripts written without
// spaces have no such edges.
function inside_word(text, from, to) {
  const joined = (a, b) => a !== undefined && b !== undefined && WORD_CHAR.test(a) && WORD_CHAR.test(b) &&
      !UNSPACED_SCRIPT.test(a) && !UNSPACED_SCRIPT.test(b);
  const before = from > 0 ? String.fromCodePoint(text.codePointAt(from - 1)) : undefined;
  const after = to < text.length ? String.fromCodePoint(text.codePointAt(to)) : undefined;
  return joined(before, text[from]) || joined(text[to - 1], after);
}

// Wraps each occurrence of the words the server found matching (as the post writes them) in
// <mark>, in the text nodes of already sanitised content; longer words win over their parts.
function mark_words(root, words) {
  if (!Array.isArray(words)) return;
  const list = words.filter((w) => typeof w === "string" && w !== "").sort((a, b) => b.length - a.length);
  if (list.length === 0) return;
  const pattern = new RegExp(list.map((w) => w.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join("|"), "gu");
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const nodes = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n);
  for (const node of nodes) {
    const text = node.data;
    const parts = [];
    let last = 0;
    for (const m of text.matchAll(pattern)) {
      if (m[0] === "" || inside_word(text, m.index, m.index + m[0].length)) continue;
      if (m.index > last) parts.push(document.createTextNode(text.slice(last, m.index)));
      parts.push(el("mark", m[0]));
      last = m.index + m[0].length;
    }
    if (last === 0) continue;
    if (last < text.length) parts.push(document.createTextNode(text.slice(last)));
    node.replaceWith(...parts);
  }
}

// The t.co addresses of a tweet: urls maps each to its entity ({expanded_url, display_url}),
// media holds those that only stand for the tweet's own media.
function tweet_links(source) {
  const urls = new Map();
  const media = new Set();
  for (const entities of [source.entities, source.extended_entities]) {
    if (!entities || typeof entities !== "object") continue;
    for (const u of Array.isArray(entities.urls) ? entities.urls : []) {
      if (u && typeof u.url === "string" && safe_link_url(u.expanded_url)) urls.set(u.url, u);
    }
    for (const m of Array.isArray(entities.media) ? entities.media : []) {
      if (m && typeof m.url === "string") media.add(m.url);
    }
  }
  for (const u of urls.keys()) media.delete(u);
  return {urls, media};
}

const TCO_LINK = /https?:\/\/t\.co\/[A-Za-z0-9]+/gu;
const SEARCH_WORD = /(^|[^\p{L}\p{N}_@#&/])([@#][\p{L}\p{N}_]+)/gu;

// Turns the sanitised text of a post into real links: a tweet's t.co addresses (links, when
// known) become their targets, shown as their display text, and those of the tweet's own media
// go; @mentions and #hashtags, and the mention and hashtag links of a toot, search for
// themselves. Only text nodes change, never markup from the archive.
function link_words(fragment, links) {
  for (const a of fragment.querySelectorAll("a.mention, a.hashtag")) {
    const word = a.textContent.trim();
    if (/^[@#][\p{L}\p{N}_.@-]+$/u.test(word)) a.replaceWith(search_link(word));
  }
  const walker = document.createTreeWalker(fragment, NodeFilter.SHOW_TEXT);
  const nodes = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!n.parentElement || !n.parentElement.closest("a")) nodes.push(n);
  }
  for (const node of nodes) {
    const text = node.data;
    const parts = [];
    let last = 0;
    const keep = (end) => {
      if (end > last) parts.push(document.createTextNode(text.slice(last, end)));
    };
    const found = [];
    if (links) {
      for (const m of text.matchAll(TCO_LINK)) found.push({at: m.index, end: m.index + m[0].length, tco: m[0]});
    }
    for (const m of text.matchAll(SEARCH_WORD)) {
      const at = m.index + m[1].length;
      found.push({at, end: at + m[2].length, word: m[2]});
    }
    if (found.length === 0) continue;
    found.sort((x, y) => x.at - y.at);
    for (const f of found) {
      if (f.at < last) continue;
      if (f.tco !== undefined) {
        const entity = links.urls.get(f.tco);
        if (entity) {
          keep(f.at);
          const shown = typeof entity.display_url === "string" ? entity.display_url : entity.expanded_url;
          parts.push(el("a", String(shown), (e) => (e.href = safe_link_url(entity.expanded_url)),
              (e) => (e.target = "_blank"), (e) => (e.rel = "noopener noreferrer"),
              (e) => (e.className = "expanded-link")));
        } else if (links.media.has(f.tco)) {
          // The space before the link goes with it.
          let start = f.at;
          while (start > last && /\s/.test(text[start - 1])) start--;
          keep(start);
        } else {
          continue;
        }
      } else {
        keep(f.at);
        parts.push(search_link(f.word));
      }
      last = f.end;
    }
    keep(text.length);
    node.replaceWith(...parts);
  }
}

// What a record of another kind than the owner's posts is: a like, a bookmark, a message sent
// or received. Empty for posts, and for answers that say no kind.
function kind_label(post) {
  const label = KIND_LABELS[post.kind];
  if (label === undefined) return "";
  if (post.kind !== "message") return label;
  const flags = typeof post.flags === "string" ? post.flags.split(" ") : [];
  if (flags.includes("sent")) return label + " sent";
  if (flags.includes("received")) return label + " received" + (post.author ? " from " + post.author : "");
  return label;
}

// A liked or bookmarked post that the database holds as one of the owner's posts is shown in
// full below the address and text the archive keeps for the like.
async function show_marked_post(display, post) {
  const source = post.source !== null && typeof post.source === "object" ? post.source : {};
  let query = null;
  if (post.source_type === "twitter") {
    const id = source.like !== undefined && source.like !== null ? source.like.tweetId : undefined;
    if (typeof id === "string" && THREAD_ID.test(id)) query = "source_type:twitter id:" + id;
  } else if (typeof post.url === "string" && THREAD_URL.test(post.url)) {
    const web = post.url.replaceAll("/users/", "/@").replaceAll("/statuses/", "/");
    query = web === post.url ? "url:" + post.url : "url:" + post.url + " OR url:" + web;
  }
  if (query === null) return;
  const answer = await fennrake_api.getResults({q: query, max: 1, offset: 0, sort: "time"});
  if (!answer || !Array.isArray(answer.results) || answer.results.length === 0) return;
  display.appendChild(post_entry(answer.results[0], true));
}

// How far a thread is followed upwards; a longer one ends with a note.
const THREAD_MAX_DEPTH = 50;

// Archived ids and addresses go into a query only in these shapes, so that no record can turn
// the lookup into another query.
const THREAD_URL = /^[a-z0-9]+:\/\/[^\s"\\()]+$/;
const THREAD_ID = /^[0-9]{1,20}$/;

// The post that post answers: {query} finds it in the database (null when the record names it in
// a form that cannot be looked up), href is its address for the note when it is not there. Null
// for a post that answers nothing.
function reply_target(post) {
  const source = post.source !== null && typeof post.source === "object" ? post.source : {};
  if (post.source_type === "mastodon") {
    const to = source.inReplyTo;
    if (typeof to !== "string" || to === "") return null;
    if (!THREAD_URL.test(to)) return {query: null, href: to};
    // Replies name the note's id; the database keeps its web address. The post's own id and
    // address show how the archive turns one into the other (/ap/users/ID/statuses/N into
    // /@NAME/N on some servers); the usual /users/NAME/statuses/N -> /@NAME/N covers the
    // rest.
    const forms = [to, own_address_form(source.id, post.url, to),
      to.replaceAll("/users/", "/@").replaceAll("/statuses/", "/")];
    const unique = [...new Set(forms.filter((f) => f !== null && THREAD_URL.test(f)))];
    return {query: unique.map((f) => "url:" + f).join(" OR "), href: unique[1] || to};
  }
  if (post.source_type === "twitter") {
    let id = source.in_reply_to_status_id_str;
    if (typeof id !== "string") id = source.in_reply_to_status_id;
    // A number beyond 2^53 came through JSON.parse rounded: it would find the wrong tweet.
    if (typeof id === "number") id = Number.isSafeInteger(id) && id >= 0 ? String(id) : "";
    if (typeof id !== "string" || id === "") return null;
    const name = source.in_reply_to_screen_name;
    let href = null;
    if (typeof name === "string" && /^[A-Za-z0-9_]+$/.test(name) && THREAD_ID.test(id)) {
      try {
        href = new URL(String(post.url)).origin + "/@" + name + "/statuses/" + id;
      } catch (e) {
        // The post's own address is not one; the note goes without a link.
      }
    }
    return {query: THREAD_ID.test(id) ? "source_type:twitter id:" + id : null, href};
  }
  return null;
}

// The web address of the note named `to`, when `to` has the form of the post's own id (the
// same text up to its last "/"): the post's own address with the last segment swapped.
// Null when the forms do not line up.
function own_address_form(own_id, own_url, to) {
  if (typeof own_id !== "string" || typeof own_url !== "string") return null;
  const cut = (s) => [s.slice(0, s.lastIndexOf("/") + 1), s.slice(s.lastIndexOf("/") + 1)];
  const [id_base, id_last] = cut(own_id);
  const [url_base, url_last] = cut(own_url);
  const [to_base, to_last] = cut(to);
  if (id_base === "" || url_base === "" || id_last !== url_last || to_base !== id_base || to_last === "") return null;
  return url_base + to_last;
}

// The posts post answers, nearest first, and why the walk stopped: "root" (the first post of
// the thread), "outside" (the parent is not in the database; href its address), "loop" or
// "limit".
async function load_thread(post) {
  const chain = [];
  const seen = new Set([String(post.url)]);
  let current = post;
  for (;;) {
    const target = reply_target(current);
    if (target === null) return {chain, end: "root"};
    if (chain.length >= THREAD_MAX_DEPTH) return {chain, end: "limit"};
    let parent = null;
    if (target.query !== null) {
      const answer = await fennrake_api.getResults({q: target.query, max: 1, offset: 0, sort: "time"});
      if (answer.error !== undefined) throw new Error(answer.error);
      if (Array.isArray(answer.results) && answer.results.length > 0) parent = answer.results[0];
    }
    if (parent === null) return {chain, end: "outside", href: target.href};
    if (seen.has(String(parent.url))) return {chain, end: "loop"};
    seen.add(String(parent.url));
    chain.push(parent);
    current = parent;
  }
}

function thread_note(text, href) {
  const note = el("p", (e) => (e.className = "thread-note"), text);
  const url = href ? safe_link_url(href) : null;
  if (url) {
    note.appendChild(document.createTextNode(": "));
    note.appendChild(el("a", String(href), (e) => (e.href = url), (e) => (e.target = "_blank"),
        (e) => (e.rel = "noopener")));
  }
  return note;
}

// Opens the thread above the entry, loading it the first time; a second click hides it.
function toggle_thread(entry, post) {
  const open = entry.querySelector(":scope > .thread");
  if (open) {
    open.hidden = !open.hidden;
    return;
  }
  const thread = el("div", (e) => (e.className = "thread"), thread_note("loading the thread…"));
  entry.prepend(thread);
  load_thread(post).then(({chain, end, href}) => {
    const parts = [];
    if (end === "outside") parts.push(thread_note("answers a post that is not in the archive", href));
    else if (end === "limit") parts.push(thread_note("earlier posts of this thread are not shown"));
    else if (end === "loop") parts.push(thread_note("the thread goes round in a circle"));
    for (const p of [...chain].reverse()) parts.push(post_entry(p, true));
    thread.replaceChildren(...parts);
  }, (e) => thread.replaceChildren(thread_note("the thread could not be loaded: " + e.message)));
}

function json_view(post) {
  const metadata = {};
  for (const [k, v] of Object.entries(post)) {
    if (k !== "body" && k !== "source") metadata[k] = v;
  }
  const text = "/* Source: */\n" + JSON.stringify(post.source, null, 2) +
      "\n/* fennrake metadata: */\n" + JSON.stringify(metadata, null, 2);
  return el("pre", el("code", (e) => (e.className = "json language-json"), text));
}

function poll_table(options, multiple) {
  const count = (o) => {
    const c = o && o.replies ? Number(o.replies.totalItems) : 0;
    return isFinite(c) ? c : 0;
  };
  const total = options.reduce((sum, o) => sum + count(o), 0);
  const table = el("table", (e) => (e.className = "poll"));
  for (const o of options) {
    const c = count(o);
    const pct = total > 0 ? Math.round((c * 100) / total) : 0;
    const bar = el("div", (e) => (e.className = "bar"));
    bar.style.width = pct + "%";
    const inner = el("div", (e) => (e.className = "inner"),
        el("span", (e) => (e.className = "bullet"), multiple ? "□" : "○"),
        el("span", (e) => (e.className = "count"), c + "/" + total),
        el("span", (e) => (e.className = "count"), pct + "%"),
        el("span", (e) => (e.className = "text"), o && o.name !== undefined ? String(o.name) : ""));
    table.appendChild(el("tr", el("td", bar, inner)));
  }
  return table;
}

// Attachment paths go into the URL segment by segment, so that a "?" or "#" in an archived name
// stays part of the name; "/" is kept as the separator the server splits on.
function encode_path(path) {
  return path.split("/").map(encodeURIComponent).join("/");
}

function attachment_url(path, media_type) {
  let url = "/attachment/" + encode_path(path);
  if (media_type !== undefined) url += "?media_type=" + encode_path(String(media_type));
  return url;
}

function mastodon_attachments(thumbs, post, source) {
  const list = Array.isArray(source.attachment) ? source.attachment
      : source.attachment ? [source.attachment] : [];
  for (const a of list) {
    if (!a || typeof a.url !== "string") continue;
    const clean = a.url.replace(/^\/+/, "");
    const type = typeof a.mediaType === "string" ? a.mediaType : "";
    const title = typeof a.name === "string" ? a.name : "";
    const url = attachment_url(post.source_type + "/" + clean, type);
    if (type.startsWith("image")) {
      thumbs.appendChild(image_thumbnail(url, title));
    } else if (type.startsWith("video")) {
      thumbs.appendChild(video_thumbnail(url, title, type));
    } else if (type.startsWith("audio")) {
      const audio = el("audio", (e) => (e.controls = true), (e) => (e.title = title), (e) => (e.preload = "none"));
      const src = el("source", (e) => (e.src = attachment_url("mastodon/" + clean)));
      replace_when_missing(src, audio, "sound", title);
      audio.appendChild(src);
      thumbs.appendChild(audio);
    }
  }
}

// The file name of a Twitter media URL, without the query string the video variants carry.
function last_segment(url) {
  const path = String(url).split(/[?#]/)[0];
  return path.slice(path.lastIndexOf("/") + 1);
}

function twitter_attachments(thumbs, post, source) {
  const entities = source.extended_entities || source.entities;
  if (!entities || !Array.isArray(entities.media)) return;
  const base = post.source_type + "/tweet_media/" + source.id_str + "-";
  for (const m of entities.media) {
    if (!m) continue;
    if (m.type === undefined || m.type === "photo") {
      if (typeof m.media_url !== "string") continue;
      thumbs.appendChild(image_thumbnail(attachment_url(base + last_segment(m.media_url)),
          typeof m.name === "string" ? m.name : ""));
    } else if (m.type === "video" || m.type === "animated_gif") {
      const variants = ((m.video_info && m.video_info.variants) || [])
          .filter((v) => v && v.bitrate !== undefined && typeof v.url === "string")
          .sort((a, b) => Number(a.bitrate) - Number(b.bitrate));
      if (variants.length === 0) continue;
      thumbs.appendChild(video_thumbnail(attachment_url(base + last_segment(variants[0].url)), ""));
    }
  }
}

// Archives often lack some of the media their posts name; the server then has no file to
// give, and a note says so where the broken image or empty player would be.
function replace_when_missing(source, shown, kind, title) {
  source.addEventListener("error", () => {
    const note = el("span", (e) => (e.className = "missing-media"), kind + " missing from the archive");
    if (title) note.title = title;
    if (shown.isConnected || shown.parentNode) shown.replaceWith(note);
  });
}

function media_max_size() {
  return Math.min(window.innerWidth, window.innerHeight) - 40;
}

function image_thumbnail(url, title) {
  const img = el("img", (e) => (e.title = title), (e) => (e.alt = title), (e) => (e.loading = "lazy"));
  img.src = url;
  const link = el("a", img);
  replace_when_missing(img, link, "image", title);
  link.href = url;
  link.addEventListener("click", (ev) => {
    ev.preventDefault();
    const full = el("img", (e) => (e.title = title), (e) => (e.alt = title));
    const fit = () => {
      const max = media_max_size();
      full.style.maxWidth = Math.min(full.naturalWidth || max, max) + "px";
      full.style.maxHeight = Math.min(full.naturalHeight || max, max) + "px";
    };
    full.addEventListener("load", fit);
    full.src = url;
    view_media(full);
    if (full.complete) fit();
  });
  return link;
}

function video_element(url, type, controls) {
  const video = el("video", (e) => (e.preload = "auto"), (e) => (e.controls = controls));
  // Thumbnails play nothing by themselves; muting lets browsers load their first frame freely.
  if (!controls) video.muted = true;
  const src = el("source");
  src.src = url;
  if (type) src.type = type;
  src.addEventListener("error", (ev) => console.log("failed to load video: ", ev));
  video.appendChild(src);
  return video;
}

function video_thumbnail(url, title, type) {
  const video = video_element(url, type, false);
  video.title = title;
  const link = el("a", video);
  link.href = url;
  replace_when_missing(video.querySelector("source"), link, "video", title);
  link.addEventListener("click", (ev) => {
    ev.preventDefault();
    const full = video_element(url, type, true);
    full.title = title;
    full.addEventListener("loadedmetadata", () => {
      const max = media_max_size();
      full.style.maxWidth = Math.min(full.videoWidth || max, max) + "px";
      full.style.maxHeight = Math.min(full.videoHeight || max, max) + "px";
    });
    view_media(full);
  });
  return el("div", (e) => (e.className = "video-thumbnail"), link);
}

function view_media(element) {
  const content = document.querySelector("#media_view_d .content");
  // Stop whatever the viewer played before; removing a video does not silence it at once.
  for (const m of content.querySelectorAll("video, audio")) m.pause();
  content.replaceChildren(element);
  show_dialog("media_view_d");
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

window.addEventListener("load", () => {
  apply_stored_theme();
  fennrake_api.getVersion().then((v) => {
    document.getElementById("fennrake_version").textContent = v;
  });
  fennrake_api.getStatus().then((status) => {
    document.getElementById("changelog").replaceChildren(safe_html(status.changelog));
  });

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
});
