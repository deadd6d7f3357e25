// Threads: the post a reply answers, looked up in the database by the address forms the
// archive uses, and the walk up to the first post of the thread.

import {api} from "./api.js";
import {el, safe_link_url} from "./lib.js";
import {post_entry} from "./posts.js";

// How far a thread is followed upwards; a longer one ends with a note.
const THREAD_MAX_DEPTH = 50;

// Archived ids and addresses go into a query only in these shapes, so that no record can turn
// the lookup into another query.
export const THREAD_URL = /^[a-z0-9]+:\/\/[^\s"\\()]+$/;
export const THREAD_ID = /^[0-9]{1,20}$/;

// The post that post answers: {query} finds it in the database (null when the record names it in
// a form that cannot be looked up), href is its address for the note when it is not there. Null
// for a post that answers nothing.
export function reply_target(post) {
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
export async function load_thread(post) {
  const chain = [];
  const seen = new Set([String(post.url)]);
  let current = post;
  for (;;) {
    const target = reply_target(current);
    if (target === null) return {chain, end: "root"};
    if (chain.length >= THREAD_MAX_DEPTH) return {chain, end: "limit"};
    let parent = null;
    if (target.query !== null) {
      const answer = await api.getResults({q: target.query, max: 1, offset: 0, sort: "time"});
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
export function toggle_thread(entry, post) {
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
