// The search in the page's address, and the first one's requests. This module is small and
// needs only api.js: the page names it apart from its entry point, so that the first results
// and timeline are asked for as soon as it is in, not once every module of the page is.

import {ask_early} from "./api.js";

// What a search can look at; the answers of other scopes say each record's kind.
export const SCOPE_OPTIONS = [
  ["posts", "posts"],
  ["likes", "likes"],
  ["bookmarks", "bookmarks"],
  ["messages", "messages"],
  ["everything", "all"],
];

// The search lives in the page's address (/?q=...&sort=...&offset=...&max=...), so that it can
// be bookmarked, reloaded, linked to and walked with Back and Forward. A further parameter of
// what is searched belongs in both functions below.
export function address_of(request) {
  const p = new URLSearchParams();
  p.set("q", request.query);
  if (request.sort && request.sort !== "-time") p.set("sort", request.sort);
  if (request.offset > 0) p.set("offset", String(request.offset));
  if (request.max !== undefined && request.max !== null) p.set("max", String(request.max));
  if (request.scope && request.scope !== "posts") p.set("scope", request.scope);
  return "/?" + p.toString();
}

export function request_of_address(search) {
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

// The page size the settings will restore ("Entries per page", 25 unless one from 1 to 200 was
// kept). A guess that turns out other than the settings' costs one unused request, no more:
// the page takes an early answer only for the very request it makes.
function stored_page_entries() {
  let stored = null;
  try {
    stored = window.localStorage.getItem("settings.page_entries");
  } catch (e) {
    // Storage may be disabled; the settings then start from 25 too.
  }
  const n = stored !== null && /^[0-9]+(\.[0-9]*)?$/.test(stored) ? Number.parseInt(stored, 10) : 25;
  return n >= 1 && n <= 200 ? n : 25;
}

const first = request_of_address(window.location.search);
ask_early((api) => {
  api.getResults({q: first.query, max: first.max ?? stored_page_entries(), offset: first.offset, sort: first.sort,
    marks: true, scope: first.scope});
  api.getCounts({q: first.query, scope: first.scope});
});
