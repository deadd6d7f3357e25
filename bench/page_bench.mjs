// How long the page takes, in headless Chromium, from navigation to the first results and the
// drawn timeline, and from submitting a query to its results and timeline, for each database.
//
//   node bench/page_bench.mjs --binary build-bench/src/fennrake --db DIR [--db DIR...] [--runs N]
//
// Each database is served by its own `fennrake serve`; every figure is the median and the
// slowest of N runs (default 7) after one warm-up. bench/page_bench.sh prepares the databases.

import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {parseArgs} from "node:util";

import * as playwright from "playwright-core";

import {freePort, launchBrowser, startServer, tempHome} from "../tests/e2e/support.mjs";

const {values: opts} = parseArgs({options: {
  binary: {type: "string"},
  db: {type: "string", multiple: true},
  runs: {type: "string", default: "7"},
  query: {type: "string", default: "with"},
}});
if (!opts.binary || !opts.db) throw new Error("usage: page_bench.mjs --binary FENNRAKE --db DIR... [--runs N]");
const runs = Number(opts.runs);

// Records, in the page's own clock, when results entries first appear and when the timeline is
// first drawn from an answer of /count (the page logs "timeline drawn in" after each drawing).
// Only the first time counts: later changes to the page (the title's mosaic, the version, the
// images of the posts, a timeline redrawn when a scroll bar comes or goes) happen after the
// user has the results and their timeline.
const PROBE = `
  window.__bench = {results: 0, timeline: 0, counted: false};
  const fetch_ = window.fetch;
  window.fetch = (...args) => {
    const answer = fetch_.apply(window, args);
    if (String(args[0]).startsWith("/count")) answer.then(() => (window.__bench.counted = true), () => {});
    return answer;
  };
  const log = console.log;
  console.log = (...args) => {
    const b = window.__bench;
    if (String(args[0]).startsWith("timeline drawn") && b.counted && !b.timeline) b.timeline = performance.now();
    log.apply(console, args);
  };
  new MutationObserver(() => {
    if (window.__bench.results) return;
    const results = document.querySelector(".results");
    if (results && results.querySelector(".entry")) window.__bench.results = performance.now();
  }).observe(document, {childList: true, subtree: true});
`;

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return {median: sorted[Math.floor(sorted.length / 2)], max: sorted.at(-1)};
}

async function measure(context, url) {
  const page = await context.newPage();
  await page.addInitScript(PROBE);
  const load = {results: [], timeline: [], both: []};
  const query = {results: [], timeline: [], both: []};
  let info = null;
  for (let i = 0; i <= runs; i++) {
    // From navigation (the page clock's origin) to the first results and the timeline.
    await page.goto(url);
    await page.waitForFunction(() => window.__bench.results > 0 && window.__bench.timeline > 0,
        null, {timeout: 120000});
    const l = await page.evaluate(() => ({...window.__bench}));
    // From submitting a query to its results and timeline.
    const q = await page.evaluate(async (text) => {
      window.__bench = {results: 0, timeline: 0, counted: false};
      const results = document.querySelector(".results");
      results.replaceChildren();
      const start = performance.now();
      document.getElementById("query_field").value = text;
      document.getElementById("query_form").requestSubmit();
      await new Promise((resolve) => {
        const check = () => (window.__bench.results > 0 && window.__bench.timeline > 0
          ? resolve() : setTimeout(check, 5));
        check();
      });
      return {results: window.__bench.results - start, timeline: window.__bench.timeline - start};
    }, opts.query);
    if (i === 0) {
      info = await page.evaluate(async () => {
        const counts = await fetch("/count?q=", {method: "POST"}).then((r) => r.json());
        const status = document.querySelector(".results .status-text").textContent;
        return {days: counts.length, first: counts[0]?.time, last: counts.at(-1)?.time, status};
      });
      continue; // warm-up
    }
    for (const [acc, m] of [[load, l], [query, q]]) {
      acc.results.push(m.results);
      acc.timeline.push(m.timeline);
      acc.both.push(Math.max(m.results, m.timeline));
    }
  }
  await page.close();
  return {info, load, query};
}

const {home, env} = tempHome("fennrake-page-bench-");
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "fennrake-page-bench-profile-"));
const ms = (x) => x.toFixed(0).padStart(5) + " ms";
try {
  console.log(`runs: ${runs} (+1 warm-up), query "${opts.query}", ${os.cpus().length} cores`);
  for (const db of opts.db) {
    const server = await startServer(path.resolve(opts.binary), db, env, await freePort());
    const context = await launchBrowser(playwright, profile);
    // Requests to other hosts are only watched for: intercepting every request, as the browser
    // tests do to refuse them, sends each one through this process first and would add that
    // round trip to every file of the page, which no user's browser has. The page's content
    // security policy refuses other hosts in any case.
    const outside = [];
    const host = new URL(server.url).host;
    context.on("request", (r) => {
      const url = new URL(r.url());
      if (!["data:", "blob:"].includes(url.protocol) && url.host !== host) outside.push(r.url());
    });
    try {
      const {info, load, query} = await measure(context, server.url + "/");
      console.log(`\n${db}: ${info.days} days with posts, ${info.first} to ${info.last}`);
      console.log(`  ${info.status}`);
      console.log("                         median    slowest");
      for (const [name, acc] of [["page load", load], [`query "${opts.query}"`, query]]) {
        for (const key of ["results", "timeline", "both"]) {
          const s = summary(acc[key]);
          console.log(`  ${(name + ", " + key).padEnd(22)} ${ms(s.median)}   ${ms(s.max)}`);
        }
      }
      if (outside.length) throw new Error("requests to other hosts: " + outside.join(", "));
    } finally {
      await context.close();
      await server.stop();
    }
  }
} finally {
  fs.rmSync(home, {recursive: true, force: true});
  fs.rmSync(profile, {recursive: true, force: true});
}
