// Small helpers shared by the page's modules: dates and timef numbers, element builders, sizes,
// and the sanitiser that every piece of archived HTML goes through before the page shows it.

import DOMPurify from "./purify.js";

// "2020-10-18T14:35:02.000Z" -> "2020-10-18 14:35:02 UTC"; fmt "short" drops a midnight time.
export function format_date(d, fmt) {
  if (d === null || d === undefined || d === 0) return "<null>";
  if (d instanceof Date) {
    if (isNaN(d.getTime())) return "<invalid date>";
    d = d.toISOString();
  }
  let s = String(d).replace("T", " ").replace("+00:00", " UTC").replace(".000Z", " UTC");
  if (fmt === "short") {
    for (const ending of [" 00:00:00 UTC", " 01:00:00 UTC"]) {
      if (s.endsWith(ending)) s = s.slice(0, -ending.length);
    }
  }
  return s;
}

export function pad(n, width) {
  return String(n).padStart(width, "0");
}

// The digits of a timef value YYYYMMDD.HHMMSS. Rounding to whole seconds first keeps binary
// fractions such as 20201018.143502 = 20201018.1435019999... from losing a second.
function timef_parts(f) {
  const n = Math.round(Number(f) * 1e6);
  const day = Math.floor(n / 1e6);
  const clock = n - day * 1e6;
  return {
    year: Math.floor(day / 10000),
    month: Math.floor(day / 100) % 100,
    day: day % 100,
    hour: Math.floor(clock / 10000),
    minute: Math.floor(clock / 100) % 100,
    second: clock % 100,
  };
}

// The UTC date of a YYYYMMDD or YYYYMMDD.HHMMSS number, at midnight unless time is true.
export function f_to_date(f, time) {
  const p = timef_parts(f);
  if (time) return new Date(Date.UTC(p.year, p.month - 1, p.day, p.hour, p.minute, p.second));
  return new Date(Date.UTC(p.year, p.month - 1, p.day));
}

export function date_to_f(d) {
  return d.getUTCFullYear() * 10000 + (d.getUTCMonth() + 1) * 100 + d.getUTCDate();
}

export function plus_days(d, n) {
  const r = new Date(d.getTime());
  r.setUTCDate(r.getUTCDate() + n);
  return r;
}

// el("p", "text", child, (e) => e.className = "x"): texts are inserted as text, never as markup.
export function el(tag, ...args) {
  const e = document.createElement(tag);
  for (const a of args) {
    if (a === null || a === undefined) continue;
    if (typeof a === "function") a(e);
    else if (a instanceof Node) e.appendChild(a);
    else e.appendChild(document.createTextNode(String(a)));
  }
  return e;
}

// Something to do on the page rather than a place to go: a button, so that keyboards and screen
// readers know it as one.
export function action_button(text, onclick) {
  const b = el("button", text, (e) => (e.type = "button"));
  if (onclick) b.addEventListener("click", onclick);
  return b;
}

// A table cell showing value as text: queue paths and statuses can come from any web page that
// posts to /import, so they must never be read as markup.
export function tdtag(value) {
  return el("td", value);
}

export function format_bytesize(n) {
  const units = [[1e12, "T"], [1e9, "G"], [1e6, "M"], [1e3, "K"]];
  for (const [factor, unit] of units) {
    if (n >= factor) return (n / factor).toFixed(1) + " " + unit + "B";
  }
  return n + " Bytes";
}

// The last element of an array, undefined for an empty one.
export function last(array) {
  return array[array.length - 1];
}

// Only web links may become clickable: a javascript: or data: URL from an archive would run or
// show content of its own choosing when clicked.
export function safe_link_url(url) {
  if (typeof url !== "string") return null;
  try {
    const u = new URL(url, window.location.href);
    return u.protocol === "http:" || u.protocol === "https:" ? u.href : null;
  } catch (e) {
    return null;
  }
}

const PURIFY_CONFIG = {
  USE_PROFILES: {html: true},
  // Styles would be refused by the page's content security policy anyway; ids and names could
  // shadow the page's own elements; forms and inputs have no place in an archived post.
  FORBID_TAGS: ["style", "form", "input", "button", "textarea", "select", "option"],
  FORBID_ATTR: ["style", "id", "name"],
  RETURN_DOM_FRAGMENT: true,
};

let purify_ready = false;

function setup_purify() {
  if (purify_ready) return;
  DOMPurify.addHook("afterSanitizeAttributes", (node) => {
    // DOMPurify has already dropped script URLs from href.
    if (node.tagName === "A") {
      node.setAttribute("target", "_blank");
      node.setAttribute("rel", "noopener");
    }
  });
  purify_ready = true;
}

// The archived HTML as a fragment of inert, sanitised nodes; links open in a new tab.
export function safe_html(html) {
  if (html === null || html === undefined) return document.createDocumentFragment();
  setup_purify();
  return DOMPurify.sanitize(String(html), PURIFY_CONFIG);
}

// ---- times in the reader's chosen zone

// "utc" (the default) or "local", from the settings dialog.
export function time_zone_choice() {
  const e = document.getElementById("settings:time_zone");
  return e && e.value === "local" ? "local" : "utc";
}

// The date, clock time and zone suffix of an instant: "Z" in UTC, the offset ("+05:45")
// in the computer's zone. Null for anything that is no valid time.
export function time_parts(t, zone = time_zone_choice()) {
  const d = t instanceof Date ? t : new Date(typeof t === "number" ? t : String(t));
  if (isNaN(d.getTime())) return null;
  if (zone !== "local") {
    const iso = d.toISOString();
    return {date: iso.slice(0, 10), time: iso.slice(11, 19), zone: "Z"};
  }
  const offset = -d.getTimezoneOffset();
  const sign = offset < 0 ? "-" : "+";
  const abs = Math.abs(offset);
  return {
    date: pad(d.getFullYear(), 4) + "-" + pad(d.getMonth() + 1, 2) + "-" + pad(d.getDate(), 2),
    time: pad(d.getHours(), 2) + ":" + pad(d.getMinutes(), 2) + ":" + pad(d.getSeconds(), 2),
    zone: sign + pad(Math.floor(abs / 60), 2) + ":" + pad(abs % 60, 2),
  };
}

// A post's time as the results show it: "2021-03-30 12:00:00Z", or in the computer's zone
// "2021-03-30 14:00:00+02:00". A value that is no time keeps the old text form.
export function format_post_time(t) {
  const p = t === null || t === undefined || t === 0 ? null : time_parts(t);
  return p ? p.date + " " + p.time + p.zone : format_date(t);
}

// The span of a page of posts, in the form of the posts' own times: both dates whenever
// they differ, the day count for spans of two days and more, the hours for shorter ones.
export function format_time_span(rows) {
  const times = rows.map((r) => {
    const ms = typeof r.time === "string" ? Date.parse(r.time) : NaN;
    return isNaN(ms) && typeof r.timef === "number" ? f_to_date(r.timef, true).getTime() : ms;
  }).filter((ms) => isFinite(ms));
  if (times.length === 0) return "";
  const min = Math.min(...times);
  const max = Math.max(...times);
  const a = time_parts(min);
  const b = time_parts(max);
  const ms = max - min;
  if (ms >= 2 * 86400000) {
    return "from " + a.date + " to " + b.date + " (" + Math.round(ms / 86400000) + " days)";
  }
  let s = a.date === b.date
    ? "from " + a.date + " " + a.time + a.zone + " to " + b.time + b.zone
    : "from " + a.date + " " + a.time + a.zone + " to " + b.date + " " + b.time + b.zone;
  if (ms > 3600000) s += " (" + Math.round(ms / 3600000) + " hours)";
  return s;
}

// 10779 -> "10 779", with a space that never breaks the number over two lines.
export function group_digits(n) {
  return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, "\u00a0");
}
