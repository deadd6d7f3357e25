// One result entry: a post (or like, bookmark, message) with its text, marked words, links,
// poll, media and archived record, and the media viewer. Archived HTML only reaches the page
// through safe_html (lib.js); every other archived text is inserted as text.

import {api} from "./api.js";
import {show_dialog} from "./dialogs.js";
import {search_link} from "./fennrake.js";
import {action_button, el, format_post_time, safe_html, safe_link_url} from "./lib.js";
import {reply_target, THREAD_ID, THREAD_URL, toggle_thread} from "./thread.js";

const PRIVACY_ICONS = {public: "🌐", unlisted: "🔓", followers: "🔒", dm: "✉️"};
const KIND_LABELS = {like: "♥ liked", bookmark: "🔖 bookmarked", message: "✉️ message", boost: "🔁 boost"};

// highlight.js with its JSON grammar and its colours, loaded when the first archived record is
// opened: the page needs none of them before that, and a style sheet named in the page would
// hold back its first results.
let highlighter = null;

function highlight_style() {
  const sheet = document.createElement("link");
  sheet.rel = "stylesheet";
  sheet.href = "/highlight/styles/shades-of-purple.css";
  // Colours that fail to load leave the record readable.
  const loaded = new Promise((resolve) => {
    sheet.addEventListener("load", resolve);
    sheet.addEventListener("error", resolve);
  });
  document.head.appendChild(sheet);
  return loaded;
}

function highlight_json(code) {
  if (highlighter === null) {
    highlighter = Promise.all([import("../highlight/core.js"), import("../highlight/json.js"), highlight_style()])
        .then(([core, json]) => {
          core.default.registerLanguage("json", json.default);
          return core.default;
        });
  }
  // Without the colours the record is still there to read.
  highlighter.then((hljs) => hljs.highlightElement(code), (e) => console.log("no colours for the JSON view:", e));
}

// A post shown as context of a thread (above the reply that was opened) gets no thread link of
// its own: its ancestors are already on screen.
export function post_entry(post, as_context = false, marks = []) {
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
      highlight_json(body.querySelector("code"));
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
  let answer;
  try {
    answer = await api.getResults({q: query, max: 1, offset: 0, sort: "time"});
  } catch (e) {
    return; // the like itself is on screen; only the extra view of the post is missing
  }
  if (!answer || !Array.isArray(answer.results) || answer.results.length === 0) return;
  display.appendChild(post_entry(answer.results[0], true));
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
