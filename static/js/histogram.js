// The timeline above the results: matching posts per day (or per group of days), Twitter and
// Mastodon, on a log scale mirrored around a centre line. Hovering shows the day; dragging
// writes a date range into the query field and searches it.

import {date_to_f, f_to_date, format_date, pad, plus_days} from "./lib.js";
import {query_results} from "./fennrake.js";

const HIST = {
  width: 720,
  height: 80,
  top: 12,
  bottom: 12,
  m: 0.1,
  max_bar_width: 24,
  twitter: "#996666",
  mastodon: "#666699",
  twitter_hl: "#ee8888",
  mastodon_hl: "#8888ee",
  centre: "#888",
  selection: "rgba(136, 136, 238, 0.2)",
  font: "'Iosevka Term Slab', 'Iosevka Slab Web', monospace",
};
HIST.marker_font = "11px " + HIST.font;
HIST.mid = Math.floor((HIST.height - HIST.top - HIST.bottom) / 2);
HIST.bar_h = HIST.height - HIST.top - HIST.bottom - 1;
HIST.side_h = HIST.bar_h / 2;

function iso_day(d) {
  return pad(d.getUTCFullYear(), 4) + "-" + pad(d.getUTCMonth() + 1, 2) + "-" + pad(d.getUTCDate(), 2);
}

// The range a drag wrote into the query, as replace_date_range writes it (or an older drag's
// timef range).
const DRAGGED_RANGE = / *(?:date:[0-9][0-9-]*(?:\.\.[0-9][0-9-]*)?|timef:\[[0-9 TO]+\])(?= |$) */;

// Writes "date:FIRST..LAST" (days, both included; one day alone as "date:DAY") into a query for
// the days from `from` up to the day before `to`, replacing the range an earlier drag wrote.
export function replace_date_range(query, from, to) {
  const first = iso_day(from);
  const last = iso_day(plus_days(to, -1));
  const filter = "date:" + (first === last ? first : first + ".." + last);
  query = query.trim();
  query = query.replace(DRAGGED_RANGE, (match, offset) =>
    (offset > 0 ? " " : "") + filter + (offset + match.length < query.length ? " " : ""));
  query = query.trim();
  if (!query.includes(filter)) query += (query === "" ? "" : " ") + filter;
  return query.trim();
}

// Height in pixels of one source's half bar. The scale uses the same shift by 10 for the busiest
// day as for each count, so that it stays positive for small archives and narrow queries and the
// busiest day reaches the full half height; a count of 0 gives 0.
function bar_height(count, count_max) {
  if (!(count > 0)) return 0;
  const h = Math.log((count + 10) * HIST.m) / Math.log((count_max + 10) * HIST.m);
  return isFinite(h) ? Math.ceil(h * HIST.side_h) : 0;
}

// The timeline spans the width of the page's column, so that a phone needs no sideways scroll
// and a wide window gets more bars.
function timeline_width(canvas) {
  const column = canvas.parentElement ? canvas.parentElement.clientWidth : 0;
  return column > 0 ? Math.floor(column) : HIST.width;
}

let timeline_counts = null; // the counts drawn last, drawn again when the width changes

export function build_histogram(canvas, counts) {
  const started = performance.now();
  timeline_counts = counts;
  HIST.width = timeline_width(canvas);
  show_hover_text("");
  canvas.width = HIST.width;
  canvas.height = HIST.height;
  canvas.style.width = HIST.width + "px";
  canvas.style.height = HIST.height + "px";
  const ctx = canvas.getContext("2d");
  ctx.clearRect(0, 0, HIST.width, HIST.height);
  const draw_centre = () => {
    ctx.fillStyle = HIST.centre;
    ctx.fillRect(0, HIST.mid - 1 + HIST.top, HIST.width, 1);
  };
  draw_centre();
  // Handlers of the previous drawing go; an error object or an empty array draws the line only.
  canvas.onmousemove = canvas.onmousedown = canvas.onmouseup = canvas.onmouseleave = null;
  canvas.onkeydown = canvas.onkeyup = canvas.onfocus = canvas.onblur = null;
  const rows = Array.isArray(counts) ? counts.filter((r) => r && Number.isFinite(r.time)) : [];
  describe_timeline(canvas, rows);
  if (rows.length === 0) return;

  const g = hist_geometry(rows);
  const style = getComputedStyle(canvas);
  const colour = (name) => style.getPropertyValue(name).trim();
  const theme = {
    year: colour("--histogram-year-marker"),
    month: colour("--histogram-month-marker"),
    text: colour("--histogram-text"),
    cursor: colour("--histogram-cursor-text"),
    background: colour("--background"),
  };

  const draw_bar = (n, highlight) => {
    const bar = g.bars[n];
    if (!bar) return;
    const x = g.x_base + g.bar_width * n;
    if (bar.day_f % 100 <= g.divider) draw_marker(ctx, g, theme, bar.day_f, x);
    let hs = [bar_height(bar.twitter, g.count_max), bar_height(bar.mastodon, g.count_max)];
    // Two sources on one day share the half height instead of running over the margins.
    const cap = Math.ceil(HIST.side_h);
    const sum = hs[0] + hs[1];
    if (sum > cap) hs = hs.map((h) => (h > 0 ? Math.max(1, Math.floor((h * cap) / sum)) : 0));
    const total = hs[0] + hs[1];
    if (total === 0) return;
    // The day's bar is mirrored around the centre line, Mastodon next to the line and Twitter
    // outside it; a day of one source is a plain mirrored bar.
    const top = HIST.top + Math.round(HIST.side_h - total) - 1;
    const colours = highlight ? [HIST.twitter_hl, HIST.mastodon_hl] : [HIST.twitter, HIST.mastodon];
    const [ht, hm] = hs;
    const below = top + total + 1;
    const fill = (colour, y, h) => {
      if (h === 0) return;
      ctx.fillStyle = colour;
      ctx.fillRect(x, y, g.bar_width, h);
    };
    fill(colours[0], top, ht);
    fill(colours[1], top + ht, hm);
    fill(colours[1], below, hm);
    fill(colours[0], below + hm, ht);
  };

  // Unlike a loop that stops before the newest day, every day from the oldest to the newest gets
  // its bar: a query whose matches all fall on one day still shows them.
  const draw_all = () => {
    ctx.clearRect(0, 0, HIST.width, HIST.height - HIST.bottom);
    draw_centre();
    ctx.font = HIST.marker_font; // set once: parsing a font is the slow part of a label
    for (let n = 0; n < g.bars.length; n++) draw_bar(n, false);
  };
  draw_all();

  let focused = null; // {t, n} of the highlighted bar
  let drag = null; // the bar where the button went down
  const bar_at = (x) => {
    const n = Math.floor((x - g.x_base) / g.bar_width);
    if (n < 0 || n * g.divider > g.full_days) return null;
    return {t: plus_days(g.min, n * g.divider), n};
  };
  const valid = (d) => d instanceof Date && !isNaN(d.getTime());

  // The cursor day, with the band of a range being picked from the anchor day, and its text
  // below the bars; the mouse and the keyboard both move it.
  const show = (bar, x) => {
    if (focused && !drag) draw_bar(focused.n, false);
    if (drag) {
      draw_all();
      const [a, b] = drag.t <= bar.t ? [drag, bar] : [bar, drag];
      const end = plus_days(b.t, g.divider);
      // Days without posts have no bar to light up: a band shows the whole range.
      ctx.fillStyle = HIST.selection;
      ctx.fillRect(g.x_base + g.bar_width * a.n, HIST.top, g.bar_width * (b.n - a.n + 1), HIST.bar_h);
      for (let t = a.t, n = a.n; t < end; t = plus_days(t, g.divider), n++) draw_bar(n, true);
    }
    draw_bar(bar.n, true);
    focused = bar;
    ctx.clearRect(0, HIST.height - HIST.bottom, HIST.width, HIST.bottom);
    if (valid(bar.t)) {
      const text = hover_text(g, bar.n);
      show_hover_text(drag ? "from " + hover_text(g, drag.n).replace(/:.*/, "") + " to " + text : text);
      canvas.setAttribute("aria-valuenow", String(bar.n));
      canvas.setAttribute("aria-valuetext", text);
      ctx.font = "bold 10px " + HIST.font;
      ctx.fillStyle = theme.cursor;
      const w = ctx.measureText(text).width;
      ctx.fillText(text, Math.min(x, HIST.width - w - 10), 77);
      ctx.font = HIST.marker_font;
    }
  };
  // Writes the picked range into the query and searches it, as a drag does.
  const finish = () => {
    if (!drag || !focused) return;
    const [a, b] = drag.t <= focused.t ? [drag.t, focused.t] : [focused.t, drag.t];
    const to = plus_days(b, g.divider);
    drag = null;
    if (valid(a) && valid(to)) {
      const field = document.getElementById("query_field");
      field.value = replace_date_range(field.value, a, to);
      draw_all();
      draw_bar(focused.n, true);
      // The range is what the user asked for: show its posts without another step.
      query_results(field.value);
    }
  };
  const leave = () => {
    if (focused && !drag) draw_bar(focused.n, false);
    if (!drag) focused = null;
    show_hover_text("");
    ctx.clearRect(0, HIST.height - HIST.bottom, HIST.width, HIST.bottom);
  };

  canvas.onmousemove = (ev) => {
    const bar = bar_at(ev.offsetX);
    if (bar) show(bar, ev.offsetX);
  };
  canvas.onmousedown = (ev) => {
    ev.preventDefault(); // no text selection while dragging
    if (focused) drag = focused;
  };
  canvas.onmouseup = finish;
  canvas.onmouseleave = leave;

  // The keyboard: arrows, Page Up/Down, Home and End move the cursor day; Shift+arrows stretch a
  // range from where they started, searched once Shift is let go; Enter marks one end of a range
  // and Enter again the other; Escape drops a range being picked.
  const last = g.bars.length - 1;
  canvas.setAttribute("aria-valuemin", "0");
  canvas.setAttribute("aria-valuemax", String(last));
  canvas.setAttribute("aria-valuenow", String(last));
  canvas.setAttribute("aria-valuetext", hover_text(g, last));
  let shift_range = false;
  const move_to = (n) => {
    n = Math.max(0, Math.min(last, n));
    show({t: plus_days(g.min, n * g.divider), n}, g.x_base + g.bar_width * n);
  };
  canvas.onfocus = () => move_to(focused ? focused.n : last);
  canvas.onblur = () => {
    drag = null;
    shift_range = false;
    draw_all();
    leave();
  };
  canvas.onkeydown = (ev) => {
    const steps = {ArrowLeft: -1, ArrowDown: -1, ArrowRight: 1, ArrowUp: 1, PageDown: -10, PageUp: 10};
    const here = focused ? focused.n : last;
    if (ev.key in steps || ev.key === "Home" || ev.key === "End") {
      if (ev.shiftKey && !drag && focused) {
        drag = focused;
        shift_range = true;
      }
      move_to(ev.key === "Home" ? 0 : ev.key === "End" ? last : here + steps[ev.key]);
    } else if (ev.key === "Enter") {
      if (!focused) move_to(here);
      if (drag) finish();
      else {
        drag = focused;
        move_to(here);
      }
    } else if (ev.key === "Escape" && drag) {
      drag = null;
      shift_range = false;
      draw_all();
      move_to(here);
    } else {
      return;
    }
    ev.preventDefault();
  };
  canvas.onkeyup = (ev) => {
    if (ev.key !== "Shift" || !shift_range) return;
    shift_range = false;
    finish();
  };
  console.log("timeline drawn in " + (performance.now() - started).toFixed(1) + " ms");
}

// Sizes and positions of the bars for the rows' span of days.
export function hist_geometry(rows) {
  let min_f = Infinity;
  let max_f = -Infinity;
  let count_max = 1;
  const map = new Map();
  for (const r of rows) {
    min_f = Math.min(min_f, r.time);
    max_f = Math.max(max_f, r.time);
    const twitter = Number(r.twitter) || 0;
    const mastodon = Number(r.mastodon) || 0;
    count_max = Math.max(count_max, twitter + mastodon);
    map.set(r.time, {twitter, mastodon});
  }
  const min = f_to_date(min_f);
  const max = f_to_date(max_f);
  const full_days = Math.round((max - min) / 86400000);
  const days = full_days + 1; // the newest day has a bar too
  const divider = days <= HIST.width ? 1 : Math.ceil(days / HIST.width);
  // Narrow spans keep slim bars in the middle rather than a few blocks across the whole width.
  const bar_width = Math.max(1, Math.min(HIST.max_bar_width, Math.floor((HIST.width * divider) / days)));
  const x_base = Math.floor((HIST.width - bar_width * Math.ceil(days / divider)) / 2);
  // Each bar sums its divider days once, so that redrawing during a drag stays cheap.
  const bars = [];
  for (let t = min; t <= max; t = plus_days(t, divider)) {
    const bar = {t, day_f: date_to_f(t), twitter: 0, mastodon: 0};
    for (let i = 0; i < divider; i++) {
      const c = map.get(i === 0 ? bar.day_f : date_to_f(plus_days(t, i)));
      if (c) {
        bar.twitter += c.twitter;
        bar.mastodon += c.mastodon;
      }
    }
    bars.push(bar);
  }
  return {min, max, count_max, full_days, divider, bar_width, x_base, bars};
}

// Year and month marks at the bars that begin a month.
function draw_marker(ctx, g, theme, day_f, x) {
  const month = Math.floor((day_f % 10000) / 100);
  const bottom = HIST.height - HIST.bottom;
  if (month < 2) {
    ctx.fillStyle = theme.background;
    ctx.fillRect(x + 4, 0, 30, 10);
    ctx.fillStyle = theme.text;
    ctx.fillText(String(Math.round(day_f / 10000)), x + 4, 10, 30);
    ctx.fillStyle = theme.year;
    ctx.fillRect(x, 0, 1, bottom);
  } else {
    if (g.full_days < 365) {
      ctx.fillStyle = theme.background;
      ctx.fillRect(x + 4, 0, 20, 10);
      ctx.fillStyle = theme.text;
      ctx.fillText(pad(month, 2), x + 4, 10, 20);
    }
    ctx.fillStyle = theme.month;
    ctx.fillRect(x, HIST.top, 1, 27);
    ctx.fillRect(x, HIST.top + 28, 1, 27);
  }
}

// "2021-01-10: 3 posts" for the bar under the pointer; a bar of several days names its first
// and last day.
function hover_text(g, n) {
  const bar = g.bars[n];
  const first = bar ? bar.t : plus_days(g.min, n * g.divider);
  const count = bar ? bar.twitter + bar.mastodon : 0;
  let date = format_date(first, "short");
  if (g.divider > 1) date += " to " + format_date(plus_days(first, g.divider - 1), "short");
  return date + ": " + count + (count === 1 ? " post" : " posts");
}

// The timeline in words, for those who cannot see it: the span of days and the busiest ones.
function describe_timeline(canvas, rows) {
  const summary = document.getElementById("timeline_summary");
  const total = (r) => (Number(r.twitter) || 0) + (Number(r.mastodon) || 0);
  const posts = (n) => n + (n === 1 ? " post" : " posts");
  const day = (r) => format_date(f_to_date(r.time), "short");
  if (rows.length === 0) {
    for (const a of ["aria-valuemin", "aria-valuemax", "aria-valuenow"]) canvas.removeAttribute(a);
    canvas.setAttribute("aria-valuetext", "no posts");
    if (summary) summary.textContent = "No matching posts.";
    return;
  }
  const by_time = [...rows].sort((a, b) => a.time - b.time);
  const busiest = [...rows].sort((a, b) => total(b) - total(a) || a.time - b.time).slice(0, 3);
  const sum = rows.reduce((s, r) => s + total(r), 0);
  if (summary) {
    summary.textContent = posts(sum) + " from " + day(by_time[0]) + " to " + day(by_time[by_time.length - 1]) +
        "; busiest " + (busiest.length === 1 ? "day: " : "days: ") +
        busiest.map((r) => day(r) + " (" + posts(total(r)) + ")").join(", ") + ".";
  }
}

function show_hover_text(text) {
  const e = document.getElementById("timeline_hover");
  if (e) e.textContent = text;
}

// The query without the dragged range; other filters stay as typed.
export function without_range(query) {
  return query.replace(DRAGGED_RANGE, " ").trim();
}

// The control that clears a dragged range shows while the query holds one.
export function update_range_control(query) {
  const button = document.getElementById("timeline_clear");
  if (button) button.hidden = !DRAGGED_RANGE.test(query);
}

// The button that clears a dragged range, and drawing again when the column changes width.
export function setup_timeline() {
  const button = document.getElementById("timeline_clear");
  if (button) {
    button.addEventListener("click", () => {
      const field = document.getElementById("query_field");
      field.value = without_range(field.value);
      query_results(field.value);
    });
  }
  // The column narrows with the window, and also when a scroll bar appears beside it.
  const canvas = document.getElementById("timeline");
  if (!canvas || !canvas.parentElement || !window.ResizeObserver) return;
  let pending = false;
  new ResizeObserver(() => {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      if (timeline_counts !== null && timeline_width(canvas) !== HIST.width) build_histogram(canvas, timeline_counts);
    });
  }).observe(canvas.parentElement);
}
