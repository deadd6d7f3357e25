"use strict";
// The page script: the search form, result pages, posts with their polls and media, the media
// viewer. Archived HTML only reaches the page through safe_html (lib.js); every other archived
// text is inserted as text.

const PRIVACY_ICONS = {public: "🌐", unlisted: "🔓", followers: "🔒", dm: "✉️"};
const SORT_OPTIONS = [
  ["time >", "time"],
  ["time <", "time_asc"],
  ["media >", "media"],
  ["media <", "media_asc"],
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
let last_request = {query: "", offset: 0, max: undefined, sort: "-time"};

function page_entries() {
  const n = Number.parseInt(settings.page_entries.get("page_entries"), 10);
  return n >= 1 && n <= 200 ? n : 25;
}

function query_results(query, offset = 0, max = undefined, sort = "-time") {
  last_request = {query, offset, max, sort};
  const page_size = max === undefined || max === null ? page_entries() : max;
  fennrake_api.getResults({q: query, max: page_size, offset, sort, scope: search_scope}).then(render_results);
  query_histogram();
}

function query_histogram() {
  const canvas = document.getElementById("timeline");
  fennrake_api.getCounts({q: last_request.query, scope: search_scope})
      .then((counts) => build_histogram(canvas, counts));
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
  results.appendChild(page_header(answer, rows));
  for (const post of rows) results.appendChild(post_entry(post));
  results.appendChild(page_header(answer, rows));
}

function page_header(answer, rows) {
  const page = answer.page;
  const n_pages = answer.n_pages;
  const page_part = n_pages > 0 ? ", page " + (page + 1) + "/" + (n_pages + 1) : "";
  const status = "displaying " + rows.length + "/" + answer.total + " results" + page_part + " " +
      format_timespan(rows);

  const select = el("select", (e) => (e.title = "sort order"));
  for (const [label, value] of SORT_OPTIONS) select.appendChild(el("option", label, (e) => (e.value = value)));
  select.value = answer.sort;
  select.addEventListener("change", () =>
    query_results(answer.query, answer.offset, answer.page_size, select.value));

  const scope_select = el("select", (e) => (e.title = "what to search"), (e) => (e.className = "scope"));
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
    const a = atag("#", text, go(offset));
    a.title = title;
    if (cls) a.className = cls;
    return a;
  };
  const buttons = el("p", (e) => (e.className = "page-buttons"));
  if (page > 1) buttons.appendChild(button("1", "First page", 0));
  if (page > 0) buttons.appendChild(button("<", "Previous page", answer.offset - answer.page_size, "button"));
  buttons.appendChild(el("span", String(page + 1)));
  if (page < n_pages) {
    buttons.appendChild(button(">", "Next page", answer.offset + answer.page_size, "button"));
    if (n_pages >= 2) buttons.appendChild(button(String(n_pages + 1), "Last page", n_pages * answer.page_size));
  }

  return el("div", (e) => (e.className = "pageheader"),
      el("p", (e) => (e.className = "status-text"), status),
      el("p", (e) => (e.className = "sort-button"), select, scope_select),
      buttons);
}

// A post shown as context of a thread (above the reply that was opened) gets no thread link of
// its own: its ancestors are already on screen.
function post_entry(post, as_context = false) {
  const source = post.source !== null && typeof post.source === "object" ? post.source : {};
  const body = el("div", (e) => (e.className = "body"), (e) => (e.hidden = true));
  let highlighted = false;

  const expand = atag("#", "+", (ev) => {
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
    thread_link = atag("#", "thread", (ev) => {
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
  line.appendChild(el("p", (e) => (e.className = "date"), format_date(post.time)));

  const content = el("div", (e) => (e.className = "content"));
  // Tweets are plain text with entities, their line breaks are real ones.
  if (post.source_type === "twitter") content.classList.add("plain-text");
  if (typeof post.summary === "string" && post.summary !== "") {
    content.appendChild(el("i", "[cw] " + post.summary));
    content.appendChild(el("br"));
  }
  content.appendChild(safe_html(post.body));

  const display = el("div", (e) => (e.className = "display"), line, content);
  if (Array.isArray(source.oneOf)) display.appendChild(poll_table(source.oneOf, false));
  else if (Array.isArray(source.anyOf)) display.appendChild(poll_table(source.anyOf, true));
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
    // Replies name the note's id (/users/NAME/statuses/N); the database keeps its web address
    // (/@NAME/N), rewritten the way the import rewrites boosted addresses.
    const web = to.replaceAll("/users/", "/@").replaceAll("/statuses/", "/");
    return {query: web === to ? "url:" + to : "url:" + to + " OR url:" + web, href: web};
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
      audio.appendChild(el("source", (e) => (e.src = attachment_url("mastodon/" + clean))));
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

function media_max_size() {
  const overlay = document.getElementById("overlay");
  return Math.min(overlay.clientWidth, overlay.clientHeight) - 40;
}

function image_thumbnail(url, title) {
  const img = el("img", (e) => (e.title = title), (e) => (e.alt = title), (e) => (e.loading = "lazy"));
  img.src = url;
  const link = el("a", img);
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
  query_results("");
  document.getElementById("refresh").addEventListener("click", (ev) => {
    ev.preventDefault();
    query_results(field.value, last_request.offset, last_request.max, last_request.sort);
  });
  // Paging and sorting pin the page size of the request that "refresh" repeats; a changed
  // "Entries per page" must still apply when the settings dialog closes and refreshes.
  const entries_field = document.getElementById("settings:page_entries");
  if (entries_field) entries_field.addEventListener("change", () => (last_request.max = undefined));
  document.getElementById("reset").addEventListener("click", (ev) => {
    ev.preventDefault();
    field.value = "";
    query_results("");
  });
});
