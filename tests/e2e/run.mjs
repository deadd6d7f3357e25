// The page in headless Chromium against the real program: fennrake imports small Twitter and
// Mastodon archives into a temporary database and serves them; each test drives the page as a
// user would. Any request to another host, and any script error in the page, fails the test.
//
//   node tests/e2e/run.mjs --binary build-asan/src/fennrake [--out DIR]
//
// Screenshots of the main states go to DIR (default: a temporary folder). Exits with 77 (ctest
// counts that as skipped) when Chromium or playwright-core is missing outside CI.

import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {after, test} from "node:test";
import {fileURLToPath} from "node:url";
import {parseArgs} from "node:util";
import {execFileSync} from "node:child_process";
import {createRequire} from "node:module";

import {CHROMIUM, confineToHost, freePort, launchBrowser, runFennrake, startServer, tempHome,
  waitFor} from "./support.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const {values: opts} = parseArgs({options: {binary: {type: "string"}, out: {type: "string"}}});
if (!opts.binary) throw new Error("usage: run.mjs --binary PATH/fennrake [--out DIR]");
const binary = path.resolve(opts.binary);

let playwright;
try {
  if (!fs.existsSync(CHROMIUM)) throw new Error(CHROMIUM + " is missing");
  playwright = await import("playwright-core");
} catch (e) {
  // CI installs both (scripts/install.sh), so there a missing one is a failure.
  console.log("browser tests skipped: " + e.message + " (run scripts/install.sh)");
  process.exit(process.env.CI ? 1 : 77);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "fennrake-e2e-"));
const outDir = path.resolve(opts.out || path.join(work, "out"));
fs.mkdirSync(outDir, {recursive: true});
const archives = path.join(work, "archives");
execFileSync("python3", [path.join(HERE, "make_archives.py"), archives]);

const {home, env} = tempHome("fennrake-e2e-home-");
const dbPath = path.join(work, "db");
await runFennrake(binary, ["--db-path", dbPath, "import", path.join(archives, "mastodon.zip"),
  path.join(archives, "twitter.zip")], env);
const server = await startServer(binary, dbPath, env, await freePort());
const BASE = server.url + "/";
const context = await launchBrowser(playwright, path.join(work, "profile"));
const outside = [];
await confineToHost(context, server.url, outside);

after(async () => {
  await context.close();
  await server.stop();
  fs.rmSync(work, {recursive: true, force: true});
  fs.rmSync(home, {recursive: true, force: true});
});

// The fixture holds 33 Mastodon and 6 Twitter entries (tests/e2e/make_archives.py).
const TOTAL = 39;

// A page on the server with its errors collected; fails the test on a script error, on a console
// error other than the policy-violation lines the page logs itself, or on a request elsewhere.
async function withPage(name, body) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push("page error: " + e.message));
  page.on("console", (m) => {
    if (m.type() !== "error") return;
    const text = m.text();
    // The hostile fixture's refused images and tracking pixel, and missing favicons of the
    // refused hosts, are expected; what the page's own policy logger reports is expected too.
    if (text.startsWith("content security policy violation:")) return;
    if (text.startsWith("Failed to load resource")) return;
    if (text.includes("Content Security Policy")) return;
    errors.push("console error: " + text);
  });
  try {
    await body(page);
  } catch (e) {
    await page.screenshot({path: path.join(outDir, "failed-" + name + ".png")}).catch(() => {});
    throw e;
  } finally {
    await page.close();
  }
  assert.deepEqual(errors, [], "errors in the page");
  assert.deepEqual(outside, [], "requests to other hosts");
}

async function shot(page, name) {
  await page.screenshot({path: path.join(outDir, name + ".png"), fullPage: true});
}

async function statusText(page) {
  return page.locator(".results .pageheader .status-text").first().textContent();
}

// Loads the page and waits for the first results and the timeline.
async function open(page) {
  await page.goto(BASE);
  await page.waitForSelector(".results .pageheader .status-text");
  await waitTimeline(page);
}

async function waitTimeline(page) {
  await page.waitForFunction(() => {
    const c = document.getElementById("timeline");
    const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    // A bar in the Twitter or Mastodon colour (or their highlights).
    for (let i = 0; i < data.length; i += 4) {
      if ((data[i] === 0x66 && data[i + 2] === 0x99) || (data[i] === 0x99 && data[i + 2] === 0x66)) return true;
    }
    return false;
  });
}

// Runs action and waits until the page has drawn the answer it asked for.
async function rendered(page, action) {
  await page.evaluate(() => {
    const first = document.querySelector(".results").firstChild;
    if (first) first.dataset.stale = "1";
  });
  await action();
  await page.waitForFunction(() => {
    const first = document.querySelector(".results").firstChild;
    return first && !first.dataset.stale;
  });
}

async function search(page, query) {
  await page.fill("#query_field", query);
  await rendered(page, () => page.press("#query_field", "Enter"));
}

async function sortBy(page, sort) {
  await rendered(page, () => page.selectOption(".results .sort-button select >> nth=0", sort));
}

async function click(page, selector) {
  await rendered(page, () => page.click(selector));
}

// Waits until the results are replaced by an answer whose status line matches re.
async function waitStatus(page, re) {
  await waitFor(async () => re.test(await statusText(page)), "a status line matching " + re);
}

function entries(page) {
  return page.evaluate(() => [...document.querySelectorAll(".results .entry")].map((e) => ({
    date: e.querySelector(".date").textContent,
    attachments: Number.parseInt(e.querySelector(".attachment-count").textContent, 10) || 0,
    content: e.querySelector(".content").textContent,
  })));
}

function entryWith(page, text) {
  return page.locator(".results .entry").filter({hasText: text}).first();
}

test("the page opens with the newest 25 posts, a status line and the timeline", async () => {
  await withPage("load", async (page) => {
    await open(page);
    const status = await statusText(page);
    assert.match(status, new RegExp("^displaying 25/" + TOTAL + " results, page 1/2 from 2021-"));
    assert.equal(await page.title(), "fennrake");
    assert.match(await page.textContent("#fennrake_version"), /^\d+\.\d+/);
    const rows = await entries(page);
    assert.equal(rows.length, 25);
    const dates = rows.map((r) => r.date);
    assert.deepEqual(dates, [...dates].sort().reverse(), "newest first");
    assert.match(dates[0], /^2021-03-30 12:00:00Z$/);
    // With two pages: the page number and ">" only, neither first nor last page.
    const buttons = page.locator(".results .pageheader .page-buttons").first();
    assert.equal(await buttons.locator("[title='Next page']").count(), 1);
    assert.equal(await buttons.locator("[title='First page'], [title='Last page']").count(), 0);
    await shot(page, "page");
  });
});

test("result entries show privacy, content warnings, polls and attachments", async () => {
  await withPage("entries", async (page) => {
    await open(page);
    await sortBy(page, "time_asc");
    const icons = await page.evaluate(() => Object.fromEntries(
        [...document.querySelectorAll(".results .visibility")].map((v) => [v.title, v.textContent])));
    assert.deepEqual(icons, {public: "🌐", unlisted: "🔓", followers: "🔒", dm: "✉️", private: "?"});

    const cw = entryWith(page, "the ending of the lantern story");
    assert.equal(await cw.locator(".content i").textContent(), "[cw] spoilers ahead");

    const poll = entryWith(page, "which tea is best").locator("table.poll tr");
    assert.equal(await poll.count(), 3);
    assert.equal(await poll.nth(0).locator(".inner").textContent(), "○3/475%green");
    assert.equal(await poll.nth(0).locator(".bar").evaluate((b) => b.style.width), "75%");
    assert.equal(await entryWith(page, "breakfast, choose any").locator("table.poll .inner").first()
        .textContent(), "□2/450%toast");

    const image = entryWith(page, "an image of a square").locator(".attachment-thumbnails img");
    assert.match(await image.getAttribute("src"),
        /^\/attachment\/mastodon\/media_attachments\/files\/\d+\/0\/original\/m0\.png\?media_type=image\/png$/);
    await waitFor(() => image.evaluate((i) => i.complete && i.naturalWidth === 64), "the image");
    const photo = entryWith(page, "a photo of a square").locator(".attachment-thumbnails img");
    assert.equal(await photo.getAttribute("src"),
        "/attachment/twitter/tweet_media/1350000000000000001-squarepic.png");
    await waitFor(() => photo.evaluate((i) => i.complete && i.naturalWidth === 64), "the photo");
    // The smallest variant with a bitrate is the one shown.
    assert.equal(await entryWith(page, "a video of a square").locator("video source").getAttribute("src"),
        "/attachment/twitter/tweet_media/1350000000000000002-smallclip.mp4");
    assert.equal(await entryWith(page, "a sound of nothing").locator("audio source").getAttribute("src"),
        "/attachment/mastodon/media_attachments/files/106000000000000007/0/original/m0.wav");
    assert.equal(await entryWith(page, "two images, two squares").locator(".attachment-count").textContent(),
        "2 attachments");
    await shot(page, "entries");
  });
});

test("a reply's thread link shows the posts it answers, oldest first, or where they leave the archive", async () => {
  await withPage("thread", async (page) => {
    await open(page);
    await search(page, "ferry");
    assert.equal(await page.locator(".results .entry").count(), 3);
    assert.equal(await page.locator(".results .thread-link").count(), 2, "the first post answers nothing");
    const reply = entryWith(page, "was cancelled");
    await reply.locator(".thread-link").click();
    const context = reply.locator(".thread .entry.context");
    await waitFor(async () => (await context.count()) === 2, "the two posts above the reply");
    assert.deepEqual(await context.locator(".content").allTextContents(),
        ["which ferry goes to the island", "the early ferry, I think"]);
    assert.deepEqual(await context.locator(".line > a").allTextContents(),
        ["https://social.example/@alice/106000000000000029", "https://social.example/@alice/106000000000000030"]);
    assert.equal(await reply.locator(".thread-note").count(), 0, "the thread starts in the archive");
    assert.equal(await context.locator(".thread-link").count(), 0);
    await shot(page, "thread");
    await reply.locator(".thread-link").click();
    assert.equal(await reply.locator(".thread").isHidden(), true, "a second click hides the thread");

    // Tweets are found by the id they answer.
    await search(page, "garden source_type:twitter");
    const tweet = entryWith(page, "more garden news");
    await tweet.locator(".thread-link").click();
    await waitFor(async () => (await tweet.locator(".thread .entry.context").count()) === 1, "the tweet above");
    assert.equal(await tweet.locator(".thread .content").textContent(), "tweeting about the garden");

    // An answer to someone else's post: a note with that post's address instead.
    await search(page, 'body:"filler post 1 about"');
    const answer = entryWith(page, "filler post 1 about");
    await answer.locator(".thread-link").click();
    const note = answer.locator(".thread .thread-note");
    await waitFor(async () => /not in the archive/.test(await note.textContent()), "the note");
    assert.equal(await note.textContent(), "answers a post that is not in the archive: https://other.example/@bob/1");
    assert.equal(await note.locator("a").getAttribute("href"), "https://other.example/@bob/1");
    assert.equal(await answer.locator(".thread .entry").count(), 0);
  });
});

// The walk itself, against lookups answered in the page: the fixture cannot hold a loop or a
// thread deeper than the bound.
test("the thread walk stops at a loop, at its depth bound and on a failed lookup", async () => {
  await withPage("thread-walk", async (page) => {
    await open(page);
    const results = await page.evaluate(async () => {
      // The page's own modules: importing them again gives the instances the page runs.
      const {api} = await import("/js/api.js");
      const {load_thread, reply_target} = await import("/js/thread.js");
      const note = (n) => ({url: "https://s.example/@a/" + n, source_type: "mastodon",
        source: {inReplyTo: n > 0 ? "https://s.example/users/a/statuses/" + (n - 1) : null}});
      const queries = [];
      const walk = async (start, answer) => {
        api.getResults = async ({q}) => {
          queries.push(q);
          return answer(q);
        };
        try {
          const {chain, end} = await load_thread(start);
          return {urls: chain.map((p) => p.url.slice(18)), end};
        } catch (e) {
          return {error: e.message};
        }
      };
      const numbered = (q) => ({results: [note(Number(/\/(\d+)$/.exec(q)[1]))]});
      const looped = {url: "https://s.example/@a/7", source_type: "mastodon",
        source: {inReplyTo: "https://s.example/users/a/statuses/8"}};
      const out = {
        root: await walk(note(2), numbered),
        loop: await walk(looped, (q) => ({results: [q.endsWith("/7") ? looped : {url: "https://s.example/@a/8",
          source_type: "mastodon", source: {inReplyTo: "https://s.example/users/a/statuses/7"}}]})),
        limit: await walk(note(80), numbered),
        failed: await walk(note(2), () => ({error: "failed to parse query: no"})),
        unsafe: await walk({url: "u", source_type: "mastodon", source: {inReplyTo: "https://x.example/a b) OR *"}},
            numbered),
        rounded: reply_target({url: "u", source_type: "twitter", source: {in_reply_to_status_id: 2 ** 60}}),
      };
      out.first_query = queries[0];
      return out;
    });
    assert.deepEqual(results.root, {urls: ["@a/1", "@a/0"], end: "root"});
    assert.equal(results.first_query, "url:https://s.example/users/a/statuses/1 OR url:https://s.example/@a/1");
    assert.deepEqual(results.loop, {urls: ["@a/8"], end: "loop"});
    assert.equal(results.limit.urls.length, 50);
    assert.equal(results.limit.end, "limit");
    assert.deepEqual(results.failed, {error: "failed to parse query: no"});
    assert.deepEqual(results.unsafe, {urls: [], end: "outside"}, "an address that is no plain URL is not queried");
    assert.equal(results.rounded, null, "a tweet id JSON.parse rounded is not looked up");
  });
});

test("a query narrows the results and a malformed one shows its error", async () => {
  await withPage("query", async (page) => {
    await open(page);
    await search(page, "lantern");
    assert.match(await statusText(page), /^displaying 6\/6 results from 2021-01-10 to 2021-03-\d\d/);
    const rows = await entries(page);
    assert.equal(rows.length, 6);
    for (const r of rows) assert.match(r.content, /lantern/);
    await search(page, "source_type:twitter attachment_count:>0");
    assert.match(await statusText(page), /^displaying 2\/2 results/);
    await search(page, "body:(unclosed");
    assert.match(await statusText(page), /^error: /);
    assert.equal(await page.locator(".results .entry").count(), 0);
    // "reset" empties the field and shows everything again.
    await page.click("#reset");
    await waitStatus(page, new RegExp("^displaying 25/" + TOTAL));
    assert.equal(await page.inputValue("#query_field"), "");
  });
});

// The text of the line under the search form that tells of failed requests.
function pageErrors(page) {
  return page.locator("#page_errors .request-error").allTextContents();
}

test("a request the server refuses or that never arrives is told, in the page or in the open dialog", async () => {
  await withPage("request-errors", async (page) => {
    await open(page);
    // The real server refuses a request that names its query twice: 400, and no body.
    const twice = (route) => route.continue({url: route.request().url() + "&q=again"});
    await page.route("**/search?*", twice);
    await page.route("**/count?*", twice);
    await search(page, "lantern");
    assert.equal(await statusText(page), "error: the search failed: the server answered 400 Bad Request");
    assert.equal(await page.locator(".results .entry").count(), 0);
    await waitFor(async () => (await pageErrors(page)).length === 1, "the timeline's error");
    assert.deepEqual(await pageErrors(page), ["the timeline's counts failed: the server answered 400 Bad Request"]);
    assert.equal(await page.getAttribute("#page_errors .request-error", "role"), "alert");
    await shot(page, "request-error");
    await page.unroute("**/search?*", twice);
    await page.unroute("**/count?*", twice);

    // An error with an explanation in plain text shows it; the search beside it still works.
    const explained = (route) => route.fulfill({status: 503, contentType: "text/plain", body: "the index is busy\n"});
    await page.route("**/count?*", explained);
    await search(page, "lantern");
    assert.match(await statusText(page), /^displaying 6\/6 results/);
    await waitFor(async () => /busy/.test((await pageErrors(page)).join()), "the explained error");
    assert.deepEqual(await pageErrors(page), ["the timeline's counts failed: the server answered 503 Service Unavailable: the index is busy"]);
    await page.unroute("**/count?*", explained);
    // The next counts that arrive take the message away.
    await search(page, "tea");
    await waitFor(async () => (await pageErrors(page)).length === 0, "the message to go");

    // An upload in a type the server does not take fails there (500): the queue dialog says so.
    await openImportDialog(page);
    await page.route("**/import", (route) =>
      route.continue({headers: {...route.request().headers(), "content-type": "application/x-unknown"}}));
    await page.fill("#import_archive_text", "/nowhere/archive.zip");
    await page.click("#import_archive_send");
    const dialogError = page.locator("#import_progress_d .request-error");
    await dialogError.waitFor();
    assert.equal(await dialogError.textContent(), "the import failed: the server answered 500 Internal Server Error");
    assert.equal(await page.locator("#page_errors .request-error").count(), 0, "told where the user looks");
    await shot(page, "import-error");
    // Going back and forth opens the dialog afresh, without the old message.
    await page.click("#import_progress_back");
    await page.click("#import_archive_status");
    assert.equal(await dialogError.count(), 0);
    await page.unroute("**/import");

    // A request that never reaches the server: the database stays, and "clear db" is not done.
    await page.route("**/clear", (route) => route.abort("connectionrefused"));
    await page.keyboard.press("Escape");
    await page.click("#import");
    await page.click("#import_clear");
    await page.click("#clear_erase");
    const clearError = page.locator("#data_d .request-error");
    await clearError.waitFor();
    assert.equal(await clearError.textContent(), "clearing the database failed: the server could not be reached");
    assert.equal(await page.textContent("#import_clear"), "clear db");
    await page.unroute("**/clear");
    await rendered(page, () => page.keyboard.press("Escape"));
    await search(page, "");
    await waitStatus(page, new RegExp("^displaying 25/" + TOTAL + " "));
  });
});

test("the page is modules: nothing added to the window, no inline handlers, nothing the policy refuses", async () => {
  // What a document of the same origin holds without the page's scripts.
  const blank = await context.newPage();
  await blank.goto(BASE + "fonts/LICENSE-lato.txt");
  const plain = new Set(await blank.evaluate(() => Object.keys(window)));
  await blank.close();
  await withPage("modules", async (page) => {
    const refused = [];
    const scripts = [];
    page.on("console", (m) => {
      if (m.text().startsWith("content security policy violation:")) refused.push(m.text());
    });
    page.on("response", (r) => {
      if (/\.js$/.test(new URL(r.url()).pathname)) scripts.push([new URL(r.url()).pathname, r.headers()["content-type"]]);
    });
    await page.goto(BASE + "?q=lantern");
    await page.waitForSelector(".results .entry");
    await waitTimeline(page);
    // Every module the page starts with is named in the page, so that the browser fetches them
    // all at once rather than one level of imports after the other.
    const named = await page.evaluate(() =>
      [...document.querySelectorAll("link[rel=modulepreload], script[src]")].map((l) => new URL(l.href || l.src).pathname));
    assert.deepEqual(scripts.map(([name]) => name).sort(), named.sort());
    // The archived record's colours come with a module loaded on demand.
    const entry = page.locator(".results .entry").first();
    await entry.locator(".expand").click();
    await waitFor(() => entry.locator("code span.hljs-attr").count(), "highlighted keys");
    await page.click("#settings");
    await page.keyboard.press("Escape");
    await page.locator("dialog[open]").waitFor({state: "detached"});

    const added = await page.evaluate(() => Object.keys(window));
    assert.deepEqual(added.filter((k) => !plain.has(k)), []);
    // Top-level let, const and class of a classic script are global without being properties
    // of the window.
    assert.deepEqual(await page.evaluate(() => [typeof HIST, typeof SORT_OPTIONS, typeof last_request,
      typeof dialog_opener, typeof PURIFY_CONFIG]), Array(5).fill("undefined"));
    assert.equal(await page.evaluate(() => typeof Array.prototype.last), "undefined");
    const found = await page.evaluate(() => ({
      scripts: [...document.scripts].map((s) => (s.src ? s.type + " " + new URL(s.src).pathname : "inline")),
      handlers: [...document.querySelectorAll("*")].flatMap((e) =>
        [...e.attributes].filter((a) => a.name.startsWith("on")).map((a) => e.tagName + " " + a.name)),
    }));
    // The one inline script logs what the policy refuses; it is admitted by its hash.
    assert.deepEqual(found, {scripts: ["inline", "module /js/start.js", "module /js/main.js"], handlers: []});
    assert.deepEqual(refused, []);
    for (const [name, type] of scripts) assert.equal(type, "text/javascript", name);
    for (const name of ["/js/main.js", "/js/api.js", "/js/purify.js", "/highlight/core.js", "/highlight/json.js"]) {
      assert.ok(scripts.some(([n]) => n === name), name + " was loaded");
    }
  });
});

// The first search and its timeline are asked for by a small module before the rest of the
// page is in; the page must show that answer, not ask again, and never hand an unused early
// answer to a later search.
test("the first search and timeline go out once, and an early answer serves only the first search", async () => {
  await withPage("early", async (page) => {
    const asked = [];
    page.on("request", (r) => {
      const url = new URL(r.url());
      if (url.pathname === "/search" || url.pathname === "/count") asked.push(url.pathname + url.search);
    });
    const count = (prefix) => asked.filter((u) => u.startsWith(prefix)).length;
    try {
      // A stored page size the early guess reads as the settings do: one request each.
      await page.goto(BASE + "fonts/LICENSE-lato.txt");
      await page.evaluate(() => localStorage.setItem("settings.page_entries", "4"));
      await page.goto(BASE + "?q=lantern&sort=time");
      await page.waitForSelector(".results .entry");
      await waitTimeline(page);
      await waitStatus(page, /^displaying 4\/\d+ results/);
      assert.deepEqual(asked, ["/search?q=lantern&max=4&offset=0&sort=time&marks=1", "/count?q=lantern"]);
      assert.equal(await page.locator(".results .entry").count(), 4);

      // A page size the number field reads otherwise than the early guess ("1e1" is 1 there):
      // the guess goes unused, the page asks for its own, and shows that.
      asked.length = 0;
      await page.evaluate(() => localStorage.setItem("settings.page_entries", "1e1"));
      await page.goto(BASE);
      await waitStatus(page, new RegExp("^displaying 1/" + TOTAL + " results"));
      await waitTimeline(page);
      assert.deepEqual(asked.filter((u) => u.startsWith("/search")),
          ["/search?q=&max=25&offset=0&sort=-time&marks=1", "/search?q=&max=1&offset=0&sort=-time&marks=1"]);
      assert.equal(count("/count"), 1);
      // The unused early answer (25 entries) is gone: asking for it now goes to the server.
      await setPageEntries(page, 25);
      await waitStatus(page, new RegExp("^displaying 25/" + TOTAL + " results"));
      assert.deepEqual(asked.filter((u) => u.startsWith("/search")).slice(2),
          ["/search?q=&max=25&offset=0&sort=-time&marks=1"]);
    } finally {
      await page.evaluate(() => localStorage.clear());
    }
  });
});

test("paging moves through the pages and keeps the query and order", async () => {
  await withPage("paging", async (page) => {
    await open(page);
    await click(page, ".results .pageheader >> nth=0 >> [title='Next page']");
    await waitStatus(page, new RegExp("^displaying " + (TOTAL - 25) + "/" + TOTAL + " results, page 2/2"));
    assert.equal(await page.locator(".results .entry").count(), TOTAL - 25);
    const last = (await entries(page)).at(-1);
    assert.equal(last.date, "2021-01-04 12:00:00Z", "the oldest post ends the last page");
    await click(page, ".results .pageheader >> nth=0 >> [title='Previous page']");
    await waitStatus(page, /page 1\/2/);

    // Ten entries a page, set after paging: four pages, with first and last page links.
    await page.click("#settings");
    await page.fill("#settings\\:page_entries", "10");
    try {
      await click(page, "#settings_close");
    } finally {
      await page.evaluate(() => localStorage.clear());
    }
    await waitStatus(page, new RegExp("^displaying 10/" + TOTAL + " results, page 1/4"));
    await click(page, ".results .pageheader >> nth=0 >> [title='Last page']");
    await waitStatus(page, new RegExp("^displaying 9/" + TOTAL + " results, page 4/4"));
    await click(page, ".results .pageheader >> nth=0 >> [title='Previous page']");
    await waitStatus(page, /page 3\/4/);
    const buttons = page.locator(".results .pageheader .page-buttons").first();
    assert.equal(await buttons.textContent(), "1<3>4");
    await click(page, ".results .pageheader >> nth=0 >> [title='First page']");
    await waitStatus(page, /page 1\/4/);
  });
});

// Sets the number of entries per page in the settings dialog; the caller clears the storage.
async function setPageEntries(page, n) {
  await page.click("#settings");
  await page.fill("#settings\\:page_entries", String(n));
  await click(page, "#settings_close");
}

test("a total that fills its last page shows no empty page, and a new order or page size starts at page 1", async () => {
  await withPage("pages", async (page) => {
    await open(page);
    try {
      await setPageEntries(page, 13); // 39 posts: exactly three pages
      await waitStatus(page, new RegExp("^displaying 13/" + TOTAL + " results, page 1/3 "));
      const header = ".results .pageheader >> nth=0";
      await click(page, header + " >> [title='Last page']");
      await waitStatus(page, new RegExp("^displaying 13/" + TOTAL + " results, page 3/3 "));
      const buttons = page.locator(".results .pageheader .page-buttons").first();
      assert.equal(await buttons.textContent(), "1<3", "no page after the last");
      // Another order shows its own first page.
      await sortBy(page, "time_asc");
      await waitStatus(page, /, page 1\/3 /);
      assert.equal((await entries(page))[0].date, "2021-01-04 12:00:00Z");
      await click(page, header + " >> [title='Next page']");
      await waitStatus(page, /, page 2\/3 /);
      // And so does another page size; the order stays.
      await setPageEntries(page, 10);
      await waitStatus(page, new RegExp("^displaying 10/" + TOTAL + " results, page 1/4 "));
      assert.equal((await entries(page))[0].date, "2021-01-04 12:00:00Z");
    } finally {
      await page.evaluate(() => localStorage.clear());
    }
  });
});

test("times in UTC or in the computer's zone, with both dates when a span crosses midnight", async () => {
  await withPage("zones", async (page) => {
    // A zone with a quarter-hour offset, so that no rounding passes for a conversion.
    const cdp = await context.newCDPSession(page);
    await cdp.send("Emulation.setTimezoneOverride", {timezoneId: "Asia/Kathmandu"});
    await open(page);
    assert.deepEqual(await page.locator(".results .sort-button select").first().locator("option").allTextContents(),
        ["newest first", "oldest first", "most media", "least media"]);
    // A photo at 09:00 on the 5th, a clip at 12:00 on the 6th: 27 hours over midnight.
    const query = '"a photo of a square" OR "a clip of a square"';
    await search(page, query);
    assert.equal(await statusText(page),
        "displaying 2/2 results from 2021-01-05 09:00:00Z to 2021-01-06 12:00:00Z (27 hours)");
    // Within one day: the date once (a tweet at 09:00, a post at 12:00).
    await search(page, "hostile OR pwned");
    assert.match(await statusText(page), / from 2021-01-12 09:00:00Z to 12:00:00Z \(3 hours\)$/);
    try {
      await page.click("#settings");
      assert.equal(await page.inputValue("#settings\\:time_zone"), "utc", "UTC by default");
      await page.selectOption("#settings\\:time_zone", "local");
      await rendered(page, () => page.keyboard.press("Escape"));
      assert.match(await statusText(page), / from 2021-01-12 14:45:00\+05:45 to 17:45:00\+05:45 \(3 hours\)$/);
      await search(page, query);
      assert.equal(await statusText(page),
          "displaying 2/2 results from 2021-01-05 14:45:00+05:45 to 2021-01-06 17:45:00+05:45 (27 hours)");
      assert.deepEqual((await entries(page)).map((r) => r.date).sort(),
          ["2021-01-05 14:45:00+05:45", "2021-01-06 17:45:00+05:45"]);
      // The choice survives a reload.
      await page.reload();
      await page.waitForSelector(".results .entry");
      assert.equal(await page.inputValue("#settings\\:time_zone"), "local");
      assert.match((await entries(page))[0].date, /^2021-\d\d-\d\d \d\d:\d\d:00\+05:45$/);
    } finally {
      await page.evaluate(() => localStorage.clear());
    }
  });
});

test("the four sort orders", async () => {
  await withPage("sort", async (page) => {
    await open(page);
    const cases = [
      ["time_asc", (r) => r.date, 1],
      ["media", (r) => r.attachments, -1],
      ["media_asc", (r) => r.attachments, 1],
      ["time", (r) => r.date, -1],
    ];
    for (const [sort, key, direction] of cases) {
      await sortBy(page, sort);
      assert.equal(await page.locator(".results .sort-button select").first().inputValue(), sort);
      const keys = (await entries(page)).map(key);
      assert.equal(keys.length, 25);
      const sorted = [...keys].sort((a, b) => (a < b ? -direction : a > b ? direction : 0));
      assert.deepEqual(keys, sorted, sort);
    }
    await sortBy(page, "media");
    assert.equal((await entries(page))[0].attachments, 2);
    await sortBy(page, "time_asc");
    assert.equal((await entries(page))[0].date, "2021-01-04 12:00:00Z");
  });
});

test("the scope selector shows likes, messages and everything, and the posts again", async () => {
  await withPage("scope", async (page) => {
    await open(page);
    const scope = ".results .pageheader select.scope >> nth=0";
    assert.equal(await page.locator(scope).inputValue(), "posts");
    await rendered(page, () => page.selectOption(scope, "likes"));
    await waitStatus(page, /^displaying 2\/2 results/);
    assert.equal(await page.locator(scope).inputValue(), "likes");
    const pelican = entryWith(page, "a liked pelican");
    assert.match(await pelican.locator(".kind").first().textContent(), /liked/);
    // The like of an own tweet shows that tweet from the database beneath it.
    const own = entryWith(page, "https://twitter.com/i/web/status/1350000000000000005");
    await own.locator(".entry.context").first().waitFor();
    assert.match(await own.locator(".entry.context .line a").first().textContent(),
        /@alice\/statuses\/1350000000000000005/);
    // The query applies inside the scope.
    await search(page, "pelican");
    await waitStatus(page, /^displaying 1\/1 results/);
    await search(page, "");
    await rendered(page, () => page.selectOption(scope, "messages"));
    await waitStatus(page, /^displaying 1\/1 results/);
    assert.match(await entryWith(page, "a message about a heron").locator(".kind").textContent(), /message sent/);
    await rendered(page, () => page.selectOption(scope, "all"));
    await waitStatus(page, new RegExp("^displaying 25/" + (TOTAL + 3) + " results"));
    await rendered(page, () => page.selectOption(scope, "posts"));
    await waitStatus(page, new RegExp("^displaying 25/" + TOTAL + " results"));
    assert.equal(await page.locator(".results .entry .kind").count(), 0);
    await shot(page, "scope");
  });
});

test("a post's archived record opens as coloured JSON", async () => {
  await withPage("json", async (page) => {
    await open(page);
    await search(page, "tea");
    const entry = entryWith(page, "which tea is best");
    const body = entry.locator(".body");
    assert.equal(await body.isVisible(), false);
    await entry.locator(".expand").click();
    assert.equal(await entry.locator(".expand").textContent(), "–");
    assert.equal(await body.isVisible(), true);
    const code = body.locator("code");
    const text = await code.textContent();
    assert.match(text, /^\/\* Source: \*\/\n\{\n {2}"id": "https:\/\/social\.example\/users\/alice\/statuses\//);
    assert.match(text, /\n\/\* fennrake metadata: \*\/\n\{\n/);
    assert.match(text, /"oneOf": \[/);
    assert.doesNotMatch(text.split("/* fennrake metadata: */")[1], /"body":/);
    await waitFor(() => code.locator("span.hljs-attr").count(), "highlighted keys");
    await shot(page, "json-view");
    await entry.locator(".expand").click();
    assert.equal(await body.isVisible(), false);
    assert.equal(await entry.locator(".expand").textContent(), "+");
  });
});

test("an image opens in the media viewer", async () => {
  await withPage("image", async (page) => {
    await open(page);
    await search(page, "square");
    await entryWith(page, "an image of a square").locator(".attachment-thumbnails a").click();
    const viewer = page.locator("#media_view_d");
    await viewer.waitFor({state: "visible"});
    const img = viewer.locator(".content img");
    await waitFor(() => img.evaluate((i) => i.complete && i.naturalWidth === 64), "the full image");
    assert.equal(await img.getAttribute("title"), "a red and blue square");
    assert.equal(await img.evaluate((i) => i.style.maxWidth), "64px");
    await shot(page, "media-image");
    // The dark background closes the viewer.
    await page.mouse.click(5, 5);
    await page.locator("dialog[open]").waitFor({state: "detached"});
  });
});

test("a video plays its metadata in the thumbnail and the viewer", async () => {
  await withPage("video", async (page) => {
    await open(page);
    await search(page, "square");
    for (const text of ["a clip of a square", "a video of a square"]) {
      const thumb = entryWith(page, text).locator(".video-thumbnail video");
      await waitFor(() => thumb.evaluate((v) => v.readyState >= 1 && v.videoWidth === 64),
          "the thumbnail of " + text);
    }
    await entryWith(page, "a clip of a square").locator(".video-thumbnail a").click();
    const video = page.locator("#media_view_d .content video");
    await video.waitFor({state: "visible"});
    await waitFor(() => video.evaluate((v) => v.readyState >= 1 && v.videoWidth === 64 && v.controls),
        "the viewer's video");
    assert.equal(await video.evaluate((v) => v.style.maxWidth), "64px");
    assert.equal(await video.locator("source").getAttribute("type"), "video/webm");
    await shot(page, "media-video");
    await page.click("#media_view_d .close-button");
    await page.locator("dialog[open]").waitFor({state: "detached"});
  });
});

test("the hostile post runs nothing and shows its markup as text", async () => {
  await withPage("hostile", async (page) => {
    await open(page);
    await search(page, "hostile OR pwned");
    const entry = entryWith(page, "hostile");
    await entry.waitFor();
    // Give every image of the page the chance to fail (and so to run an onerror).
    await waitFor(() => page.evaluate(() => [...document.images].every((i) => i.complete)), "images");
    await entry.locator(".expand").click();
    await page.click("#about");
    await page.click("#about_d .close-button");
    const found = await page.evaluate(() => ({
      pwned: window.__pwned,
      scripts: document.querySelectorAll(".results script, .results iframe, .results svg").length,
      handlers: [...document.querySelectorAll(".results *")]
          .filter((e) => [...e.attributes].some((a) => a.name.startsWith("on"))).length,
      scriptLinks: [...document.querySelectorAll(".results a")]
          .filter((a) => /^\s*javascript:/i.test(a.getAttribute("href") || "")).length,
      outsideImages: [...document.querySelectorAll(".results img")]
          .filter((i) => /tracker/.test(i.getAttribute("src") || "")).length,
    }));
    assert.deepEqual(found, {pwned: undefined, scripts: 0, handlers: 0, scriptLinks: 0,
      outsideImages: found.outsideImages});
    const hostile = "<img src=x onerror=window.__pwned=6><script>window.__pwned=7</script>";
    assert.equal(await entry.locator(".content i").textContent(), "[cw] " + hostile);
    assert.equal(await entry.locator("table.poll .text").first().textContent(), hostile);
    assert.equal(await entry.locator(".attachment-thumbnails img").getAttribute("title"), hostile);
    for (const a of await entry.locator(".content a").all()) {
      assert.equal(await a.getAttribute("target"), "_blank");
      assert.equal(await a.getAttribute("rel"), "noopener");
    }
    // The tweet's text is shown, its markup defused.
    const tweet = entryWith(page, "https://twitter.com/");
    assert.equal(await tweet.locator(".content script").count(), 0);
    await shot(page, "hostile");
    // And the database is whole: nothing called /clear.
    await page.click("#reset");
    await waitStatus(page, new RegExp("^displaying 25/" + TOTAL));
  });
});

test("switching theme and text size survives a reload", async () => {
  await withPage("settings", async (page) => {
    await open(page);
    try {
      await page.click("#settings");
      await page.locator("#settings_d").waitFor({state: "visible"});
      assert.equal(await page.inputValue("#settings\\:page_entries"), "25");
      assert.equal(await page.inputValue("#settings\\:theme"), "moonlight");
      assert.equal(await page.inputValue("#settings\\:text_font"), "Lato");
      assert.equal(await page.inputValue("#settings\\:text_font_size"), "1");
      assert.equal(await page.inputValue("#settings\\:misc_font"), "Iosevka Slab Web");
      assert.equal(await page.inputValue("#settings\\:misc_font_size"), "1");
      await page.selectOption("#settings\\:theme", "moonbase");
      assert.deepEqual(await page.evaluate(() => [...document.body.classList]), ["theme-moonbase"]);
      await page.fill("#settings\\:text_font_size", "1.4");
      const variables = () => page.evaluate(() => {
        const s = getComputedStyle(document.body);
        return [s.getPropertyValue("--text-font-size").trim(), s.getPropertyValue("--background0").trim()];
      });
      assert.deepEqual(await variables(), ["1.40em", "#ddd"]);
      await page.click("#settings_close");
      await shot(page, "moonbase");

      await page.reload();
      await page.waitForSelector(".results .pageheader .status-text");
      assert.deepEqual(await page.evaluate(() => [...document.body.classList]), ["theme-moonbase"]);
      assert.deepEqual(await variables(), ["1.40em", "#ddd"]);
      assert.equal(await page.inputValue("#settings\\:text_font_size"), "1.4");
      assert.equal(await page.inputValue("#settings\\:theme"), "moonbase");

      // A size that is no number leaves the style sheet's default in place.
      await page.click("#settings");
      await page.fill("#settings\\:text_font_size", "");
      assert.equal((await variables())[0], "1em");
      await page.click("#settings_reset");
      assert.deepEqual(await page.evaluate(() => [...document.body.classList]), ["theme-moonlight"]);
      assert.equal(await page.inputValue("#settings\\:text_font_size"), "1");
    } finally {
      await page.evaluate(() => localStorage.clear());
    }
  });
});

test("the dialogs open, show what they are for and close", async () => {
  await withPage("dialogs", async (page) => {
    await open(page);
    await page.click("#search_help");
    await page.locator("#search_help_d").waitFor({state: "visible"});
    assert.equal(await page.locator("#search_help_d table.filters tbody tr").count(), 13);
    assert.match(await page.locator("#search_help_d").textContent(), /date.*2023-03..2023-05-10/);
    // Every way of closing searches again: the dark background, Escape and "×".
    await rendered(page, () => page.mouse.click(5, 5));
    await page.locator("dialog[open]").waitFor({state: "detached"});
    await page.click("#search_help");
    await rendered(page, () => page.keyboard.press("Escape"));
    await page.locator("dialog[open]").waitFor({state: "detached"});
    await page.click("#about");
    assert.match(await page.locator("#changelog h2").first().textContent(), /^v0\.\d+ - \d{4}-\d\d-\d\d$/);
    await shot(page, "about");
    await click(page, "#about_d .close-button");
    await page.locator("dialog[open]").waitFor({state: "detached"});

    await page.click("#import");
    await page.locator("#data_d").waitFor({state: "visible"});
    await waitFor(async () => (await page.textContent("#data_storage_location")) !== "(location)",
        "the storage line");
    assert.equal(await page.textContent("#data_storage_location"), JSON.stringify(dbPath));
    assert.match(await page.textContent("#data_storage_size"), /^\d+\.\d (K|M)B$/);
    await shot(page, "data");
    await page.click("#to_export_archive");
    assert.equal(await page.getAttribute("#export_download", "href"), "/export");
    await page.click("#export_archive_back");
    await page.click("#to_import_archive");
    await page.click("#import_archive_status");
    await page.locator("#import_queue_rows tr.nodata").waitFor();
    assert.match(await page.textContent("#import_queue_rows"), /^no task in queue/);
    await page.click("#import_progress_back");
    await page.locator("#import_archive_d").waitFor({state: "visible"});
    // With neither a file nor a path "import" does nothing.
    await page.click("#import_archive_send");
    assert.equal(await page.locator("#import_archive_d").isVisible(), true);
    await page.keyboard.press("Escape");
    await page.locator("dialog[open]").waitFor({state: "detached"});
  });
});

// The id of the element that has the keyboard, or of the open dialog it is in.
function focusedId(page) {
  return page.evaluate(() => document.activeElement && document.activeElement.id);
}

function openDialogs(page) {
  return page.evaluate(() => [...document.querySelectorAll("dialog[open]")].map((d) => d.id + (d.matches(":modal") ? " modal" : "")));
}

test("the keyboard: the query field waits on load, / comes back to it, actions are buttons", async () => {
  await withPage("keyboard", async (page) => {
    await open(page);
    assert.equal(await focusedId(page), "query_field");
    assert.equal(await page.getByLabel(/search the posts/).getAttribute("id"), "query_field");

    // "/" from elsewhere on the page: the field gets the keyboard and no "/" is typed.
    await page.fill("#query_field", "lantern");
    await page.focus("#timeline");
    await page.keyboard.press("/");
    assert.equal(await focusedId(page), "query_field");
    assert.equal(await page.inputValue("#query_field"), "lantern");
    // While typing, "/" is a character like any other, in the query and in a dialog's fields.
    await page.keyboard.press("End");
    await page.keyboard.type("/x");
    assert.equal(await page.inputValue("#query_field"), "lantern/x");
    await page.click("#settings");
    await page.focus("#settings\\:text_font");
    await page.keyboard.press("End");
    await page.keyboard.type("/");
    assert.equal(await focusedId(page), "settings:text_font");
    assert.equal(await page.inputValue("#settings\\:text_font"), "Lato/");
    await page.fill("#settings\\:text_font", "Lato");
    await page.click("#settings_close");
    await page.fill("#query_field", "");

    // Every action is a button; the links that are left lead somewhere. Opened threads and JSON
    // views too.
    await search(page, "");
    await page.locator(".results .thread-link").first().click();
    await page.locator(".results .expand").first().click();
    const fake = await page.evaluate(() => [...document.querySelectorAll("a")]
        .filter((a) => a.getAttribute("href") === "#" || (a.getAttribute("href") || "").startsWith("javascript:"))
        .map((a) => a.outerHTML));
    assert.deepEqual(fake, []);
    for (const sel of ["#search_help", "#refresh", "#import", "#reset", "#settings", "#about",
      ".page-buttons [title='Next page']", ".entry .expand", ".entry .thread-link"]) {
      assert.equal(await page.locator(sel).first().evaluate((e) => e.tagName), "BUTTON", sel);
    }
  });
});

test("dialogs open modally with the keyboard inside, and give it back to their opener on every way of closing", async () => {
  await withPage("dialog-focus", async (page) => {
    await open(page);
    // Keyboard only: Tab to "settings", Enter.
    await page.focus("#settings");
    await page.keyboard.press("Enter");
    assert.deepEqual(await openDialogs(page), ["settings_d modal"]);
    assert.equal(await focusedId(page), "settings:text_font");
    // Tab stays in the dialog: the page behind is inert.
    // (Past its last control the browser's own bar may take it: then nothing on the page has it.)
    for (let i = 0; i < 15; i++) {
      await page.keyboard.press("Tab");
      assert.ok(await page.evaluate(() => document.activeElement === document.body ||
          document.getElementById("settings_d").contains(document.activeElement)),
          "Tab " + (i + 1) + " left the dialog for #" + (await focusedId(page)));
    }
    await rendered(page, () => page.keyboard.press("Escape"));
    assert.deepEqual(await openDialogs(page), []);
    assert.equal(await focusedId(page), "settings");

    // A dialog with nothing to fill puts the keyboard on "×"; Enter closes it and searches again.
    await page.focus("#about");
    await page.keyboard.press("Enter");
    assert.deepEqual(await openDialogs(page), ["about_d modal"]);
    assert.equal(await page.evaluate(() => document.activeElement.className), "close-button");
    await rendered(page, () => page.keyboard.press("Enter"));
    assert.deepEqual(await openDialogs(page), []);
    assert.equal(await focusedId(page), "about");

    // The backdrop; and from one dialog to the next the first opener is remembered.
    await page.click("#search_help");
    await rendered(page, () => page.mouse.click(5, 5));
    assert.equal(await focusedId(page), "search_help");
    await page.click("#import");
    assert.equal(await focusedId(page), "to_import_archive");
    await page.keyboard.press("Enter");
    assert.deepEqual(await openDialogs(page), ["import_archive_d modal"]);
    assert.equal(await focusedId(page), "import_archive_text");
    await rendered(page, () => page.click("#import_archive_d .close-button"));
    assert.equal(await focusedId(page), "import");
    // A click inside a dialog, beside its controls, keeps it open.
    await page.click("#search_help");
    const box = await page.locator("#search_help_d").boundingBox();
    await page.mouse.click(box.x + 3, box.y + box.height - 3);
    assert.deepEqual(await openDialogs(page), ["search_help_d modal"]);
    await rendered(page, () => page.keyboard.press("Escape"));

    // The media viewer closes without searching again, and the keyboard goes back to the thumbnail.
    await search(page, "square");
    const thumb = entryWith(page, "an image of a square").locator(".attachment-thumbnails a");
    await thumb.focus();
    await page.keyboard.press("Enter");
    assert.deepEqual(await openDialogs(page), ["media_view_d modal"]);
    await page.evaluate(() => (document.querySelector(".results").firstChild.dataset.kept = "1"));
    await page.keyboard.press("Escape");
    assert.deepEqual(await openDialogs(page), []);
    assert.equal(await thumb.evaluate((a) => a === document.activeElement), true);
    assert.equal(await page.evaluate(() => document.querySelector(".results").firstChild.dataset.kept), "1");
  });
});

test("the timeline in words, and picked by keys as by a drag", async () => {
  await withPage("timeline-keys", async (page) => {
    await open(page);
    assert.match(await page.textContent("#timeline_summary"),
        new RegExp("^" + TOTAL + " posts from \\d{4}-\\d\\d-\\d\\d to \\d{4}-\\d\\d-\\d\\d; busiest days: "));
    // The results come before the counts, and the timeline before may still be drawn: wait for
    // the summary of the query's own counts.
    const summaryIs = (text) => waitFor(async () => (await page.textContent("#timeline_summary")) === text,
        "the timeline's summary: " + text);
    await search(page, "lantern");
    await summaryIs("6 posts from 2021-01-10 to 2021-03-07; busiest days: 2021-01-10 (1 post), " +
        "2021-01-11 (1 post), 2021-01-21 (1 post).");
    await search(page, "nosuchwordanywhere");
    await summaryIs("No matching posts.");
    await search(page, "lantern");
    await waitTimeline(page);

    const cursor = () => page.getAttribute("#timeline", "aria-valuetext");
    await page.focus("#timeline");
    await page.keyboard.press("Home");
    assert.equal(await cursor(), "2021-01-10: 1 post");
    assert.equal(await page.textContent("#timeline_hover"), "2021-01-10: 1 post");
    await page.keyboard.press("ArrowRight");
    assert.equal(await cursor(), "2021-01-11: 1 post");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowLeft"); // stays on the first day
    assert.equal(await cursor(), "2021-01-10: 1 post");

    // Shift+arrows stretch a range; letting Shift go searches it.
    await page.keyboard.down("Shift");
    await page.keyboard.press("ArrowRight");
    assert.equal(await page.textContent("#timeline_hover"), "from 2021-01-10 to 2021-01-11: 1 post");
    await rendered(page, () => page.keyboard.up("Shift"));
    assert.equal(await page.inputValue("#query_field"), "lantern date:2021-01-10..2021-01-11");
    assert.match(await statusText(page), /^displaying 2\/2 results/);
    assert.equal(await focusedId(page), "timeline");

    // Escape drops a range begun with Enter; nothing is searched.
    await rendered(page, () => page.click("#timeline_clear"));
    await waitTimeline(page);
    await page.focus("#timeline");
    const before = await page.inputValue("#query_field");
    await page.keyboard.press("Home");
    await page.keyboard.press("Enter");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("Escape");
    await page.keyboard.press("ArrowRight");
    assert.equal(await page.textContent("#timeline_hover"), "2021-01-12: 0 posts");
    assert.equal(await page.inputValue("#query_field"), before);

    // Enter at both ends, the second one before the first: the whole span, the same as a drag.
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Home");
    await rendered(page, () => page.keyboard.press("Enter"));
    assert.match(await page.inputValue("#query_field"), /^lantern date:2021-01-10\.\.\d{4}-\d\d-\d\d$/);
    assert.match(await statusText(page), /^displaying 6\/6 results/);
  });
});

// axe-core reaches the page only here, through the test's own channel to the browser: the
// page's policy refuses inline scripts, and the program never serves it.
const AXE_SOURCE = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// The serious and critical findings of axe-core in what is on screen (an open dialog makes the
// page behind it inert, so that the dialog is what gets checked).
async function axeFindings(page, where) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(AXE_SOURCE);
  const found = await page.evaluate(async (where) => {
    const answer = await axe.run(where ? document.querySelector(where) : document);
    return answer.violations.filter((v) => v.impact === "serious" || v.impact === "critical")
        .map((v) => v.id + ": " + v.nodes.map((n) => n.target.join(" ") + " (" + n.failureSummary.replace(/\s+/g, " ") + ")").join("; "));
  }, where);
  return found;
}

test("axe finds nothing serious on the results page and in each dialog, in both themes", async () => {
  await withPage("axe", async (page) => {
    await open(page);
    const findings = [];
    try {
      for (const theme of ["moonlight", "moonbase"]) {
        await page.click("#settings");
        await page.selectOption("#settings\\:theme", theme);
        await rendered(page, () => page.click("#settings_close"));
        await waitTimeline(page);
        const check = async (what, where) => {
          for (const f of await axeFindings(page, where)) findings.push(theme + ", " + what + ": " + f);
        };
        await check("results");
        // A reply's thread and a post's archived record opened among the results.
        await page.locator(".results .thread-link").first().click();
        await page.locator(".results .expand").first().click();
        await check("open thread and record");

        for (const [opener, dialog] of [["#search_help", "search_help_d"], ["#import", "data_d"],
          ["#to_import_archive", "import_archive_d"], ["#import_archive_status", "import_progress_d"],
          ["#settings", "settings_d"], ["#about", "about_d"]]) {
          if (opener !== "#to_import_archive" && opener !== "#import_archive_status") {
            await page.keyboard.press("Escape");
            await page.locator("dialog[open]").waitFor({state: "detached"});
          }
          await page.click(opener);
          await page.locator("#" + dialog).waitFor({state: "visible"});
          await check(dialog, "#" + dialog);
        }
        await page.click("#about_d .close-button");
        await page.click("#import");
        await page.click("#to_export_archive");
        await check("export_archive_d", "#export_archive_d");
        await page.click("#export_archive_back");
        await page.click("#import_clear"); // the question before erasing
        await page.locator("#clear_confirm").waitFor({state: "visible"});
        await check("data_d asking before erasing", "#data_d");
        await page.click("#clear_keep");
        await page.keyboard.press("Escape");

        await search(page, "square");
        await entryWith(page, "an image of a square").locator(".attachment-thumbnails a").click();
        await page.locator("#media_view_d img").waitFor();
        await check("media_view_d", "#media_view_d");
        await page.keyboard.press("Escape");
        await page.locator("dialog[open]").waitFor({state: "detached"});
        await search(page, "");
      }
      assert.deepEqual(findings, []);
    } finally {
      await page.evaluate(() => localStorage.clear());
    }
  });
});

// Where the bars of days of January 2021 lie for query, from the page's own geometry of the
// same counts.
async function barPositions(page, query, days) {
  return page.evaluate(async ({query, days}) => {
    const {api} = await import("/js/api.js");
    const {hist_geometry} = await import("/js/histogram.js");
    const counts = await api.getCounts({q: query});
    const g = hist_geometry(counts);
    const x = (d) => g.x_base + g.bar_width * Math.round((Date.UTC(2021, 0, d) - g.min.getTime()) / 86400000 / g.divider);
    return days.map((d) => x(d) + g.bar_width / 2);
  }, {query, days});
}

test("the timeline: a legend, the day's count on hover, a drag that searches at once, and a range that clears", async () => {
  await withPage("timeline", async (page) => {
    await open(page);
    assert.deepEqual(await page.locator(".timeline-legend .legend").allTextContents(), ["mastodon", "twitter"]);
    const swatches = await page.evaluate(() => [...document.querySelectorAll(".timeline-legend .legend")]
        .map((e) => getComputedStyle(e, "::before").backgroundColor));
    assert.deepEqual(swatches, ["rgb(102, 102, 153)", "rgb(153, 102, 102)"], "the bars' own colours");
    assert.equal(await page.locator("#timeline_clear").isVisible(), false);

    await search(page, "lantern");
    await waitTimeline(page);
    const box = await page.locator("#timeline").boundingBox();
    let [a, b, c] = await barPositions(page, "lantern", [10, 11, 21]);
    const drag = async (from, to) => {
      await page.mouse.move(box.x + from, box.y + 40);
      await page.mouse.down();
      await page.mouse.move(box.x + (from + to) / 2, box.y + 40);
      await page.mouse.move(box.x + to, box.y + 40);
      await page.mouse.up();
    };
    // Hovering writes the day under the pointer below the bars, and its count beside the legend.
    const strip = () => page.evaluate(() => {
      const c = document.getElementById("timeline");
      return c.getContext("2d").getImageData(0, 68, c.width, 12).data.some((v) => v !== 0);
    });
    assert.equal(await strip(), false);
    await page.mouse.move(box.x + a, box.y + 40);
    await waitFor(strip, "the hovered day");
    assert.equal(await page.textContent("#timeline_hover"), "2021-01-10: 1 post");
    await page.mouse.move(box.x + b, box.y + 40);
    assert.equal(await page.textContent("#timeline_hover"), "2021-01-11: 1 post");
    await page.mouse.move(box.x + (a + c) / 2, box.y + 40);
    assert.match(await page.textContent("#timeline_hover"), /^2021-01-1\d: 0 posts$/);

    // The drag writes the range and searches at once: no Enter.
    await rendered(page, () => drag(a, c));
    assert.equal(await page.inputValue("#query_field"), "lantern date:2021-01-10..2021-01-21");
    assert.match(await statusText(page), /^displaying 3\/3 results/);
    assert.equal(await page.locator("#timeline_clear").isVisible(), true);
    await shot(page, "timeline-drag");

    // Backwards, on the narrowed timeline; the second range replaces the first.
    await waitTimeline(page);
    [a, b] = await barPositions(page, "lantern date:2021-01-10..2021-01-21", [10, 11]);
    await rendered(page, () => drag(b, a));
    assert.equal(await page.inputValue("#query_field"), "lantern date:2021-01-10..2021-01-11");
    assert.match(await statusText(page), /^displaying 2\/2 results/);

    // Clearing the range keeps the words and shows every match again.
    await rendered(page, () => page.click("#timeline_clear"));
    assert.equal(await page.inputValue("#query_field"), "lantern");
    assert.match(await statusText(page), /^displaying 6\/6 results/);
    assert.equal(await page.locator("#timeline_clear").isVisible(), false);
  });
});

test("the timeline follows the width of the page, and a phone needs no sideways scroll", async () => {
  await withPage("widths", async (page) => {
    await open(page);
    const widths = () => page.evaluate(() => ({
      canvas: document.getElementById("timeline").width,
      css: document.getElementById("timeline").getBoundingClientRect().width,
      column: document.querySelector(".container").clientWidth,
      page: document.documentElement.scrollWidth,
      window: window.innerWidth,
    }));
    const wide = await widths();
    assert.equal(wide.canvas, wide.column, "the column's width at 1280 px");
    assert.equal(wide.css, wide.canvas, "drawn one to one");
    try {
      await page.setViewportSize({width: 390, height: 800});
      await waitFor(async () => (await widths()).canvas < wide.canvas, "a narrower timeline");
      await waitTimeline(page);
      const narrow = await widths();
      assert.equal(narrow.canvas, narrow.column);
      assert.ok(narrow.page <= narrow.window, "no sideways scroll: " + JSON.stringify(narrow));
      await shot(page, "phone");
    } finally {
      await page.setViewportSize({width: 1280, height: 900});
    }
  });
});

test("the search is in the address: opened from a link, kept on reload, walked with Back and Forward", async () => {
  await withPage("address", async (page) => {
    await page.goto(BASE + "?q=lantern&sort=time_asc");
    await waitStatus(page, /^displaying 6\/6 results from 2021-01-10/);
    assert.equal(await page.inputValue("#query_field"), "lantern");
    assert.equal((await entries(page))[0].date, "2021-01-10 12:00:00Z", "oldest first");
    assert.equal(await page.locator(".results .sort-button select").first().inputValue(), "time_asc");

    await search(page, "garden source_type:twitter");
    assert.match(await statusText(page), /^displaying 2\/2 results/);
    const address = new URL(page.url());
    assert.equal(address.pathname, "/");
    assert.equal(address.searchParams.get("q"), "garden source_type:twitter");
    assert.equal(address.searchParams.get("sort"), null, "a new search starts newest first");

    await rendered(page, () => page.goBack());
    await waitStatus(page, /^displaying 6\/6 results/);
    assert.equal(await page.inputValue("#query_field"), "lantern");
    assert.equal(new URL(page.url()).searchParams.get("sort"), "time_asc");
    await rendered(page, () => page.goForward());
    await waitStatus(page, /^displaying 2\/2 results/);
    assert.equal(await page.inputValue("#query_field"), "garden source_type:twitter");

    // Paging and sorting are entries of their own; Back returns to the scrolled place.
    await search(page, "");
    await page.evaluate(() => window.scrollTo(0, 600));
    // Clicked from script, so that nothing scrolls the link into view first.
    await rendered(page, () => page.evaluate(() =>
      document.querySelector(".results .pageheader [title='Next page']").click()));
    await waitStatus(page, /page 2\/2/);
    assert.equal(new URL(page.url()).searchParams.get("offset"), "25");
    await sortBy(page, "media");
    assert.equal(new URL(page.url()).searchParams.get("sort"), "media");
    await rendered(page, () => page.goBack());
    await waitStatus(page, /page 2\/2/);
    assert.equal(await page.locator(".results .sort-button select").first().inputValue(), "time");
    await rendered(page, () => page.goBack());
    await waitStatus(page, /page 1\/2/);
    await waitFor(() => page.evaluate(() => window.scrollY === 600), "the scroll position of page 1");

    // A reload keeps the search.
    await search(page, "ferry");
    await rendered(page, () => page.reload());
    await waitStatus(page, /^displaying 3\/3 results/);
    assert.equal(await page.inputValue("#query_field"), "ferry");
  });
});

test("matched words are marked, whatever their case or script", async () => {
  await withPage("marks", async (page) => {
    await open(page);
    const marks = () => page.evaluate(() =>
      [...new Set([...document.querySelectorAll(".results .content mark")].map((m) => m.textContent))]);
    await search(page, "LANTERN");
    assert.match(await statusText(page), /^displaying 6\/6 results/);
    assert.deepEqual(await marks(), ["lantern"]);
    assert.equal(await page.locator(".results .entry").filter({has: page.locator("mark")}).count(), 6);
    await search(page, "東京");
    assert.match(await statusText(page), /^displaying 1\/1 results/);
    assert.deepEqual(await marks(), ["東京"]);
    assert.equal(await entryWith(page, "a sound of nothing").locator(".content").textContent(),
        "a sound of nothing, 東京の夜は静か");
    // A phrase marks its words; excluded words are not marked.
    await search(page, "\"which tea\" -lantern");
    assert.match(await statusText(page), /^displaying 1\/1 results/);
    assert.deepEqual(await marks(), ["which", "tea"]);
    // Without being asked the server adds nothing to its answer.
    const plain = await page.evaluate(() => fetch("/search?q=lantern&max=2", {method: "POST"}).then((r) => r.json()));
    assert.equal("marks" in plain, false);
  });
});

test("tweets show their links' real addresses, drop their media links, and mentions and hashtags search", async () => {
  await withPage("links", async (page) => {
    await open(page);
    await search(page, "square source_type:twitter");
    const video = entryWith(page, "a video of a square");
    const link = video.locator(".content a.expanded-link");
    assert.equal(await link.count(), 1);
    assert.equal(await link.getAttribute("href"), "https://squares.example/about?id=2&lang=en");
    assert.equal(await link.textContent(), "squares.example/about…");
    assert.equal(await link.getAttribute("rel"), "noopener noreferrer");
    assert.equal(await link.getAttribute("target"), "_blank");
    assert.equal(await video.locator(".content").textContent(),
        "a video of a square, more at squares.example/about… #squares with @bob");
    assert.equal(await entryWith(page, "a photo of a square").locator(".content").textContent(),
        "a photo of a square");
    assert.equal(await video.locator(".content a.search-link").evaluateAll((as) => as.map((a) => a.textContent)).then(
        (t) => t.join(" ")), "#squares @bob");
    assert.equal(await video.locator(".content a.search-link").first().getAttribute("href"), "/?q=%23squares");
    await rendered(page, () => video.locator(".content a.search-link").first().click());
    await waitStatus(page, /^displaying 2\/2 results/);
    assert.equal(await page.inputValue("#query_field"), "#squares");
    assert.equal(new URL(page.url()).searchParams.get("q"), "#squares");
  });
});

// Waits until the queue dialog lists an entry whose path ends in name with status "imported".
async function waitImported(page, name) {
  await waitFor(() => page.evaluate((n) => [...document.querySelectorAll("#import_queue_rows tr")].some(
      (tr) => tr.cells.length === 2 && tr.cells[0].title.endsWith(n) &&
          tr.cells[1].querySelector(".status").textContent === "imported" &&
          /^\d+ posts? .*added, /.test(tr.cells[1].querySelector(".summary")?.textContent ?? "")),
  name), name + " imported", 120000);
}

// The queue's rows as the dialog shows them: name, full path, status and summary.
function queueRows(page) {
  return page.evaluate(() => [...document.querySelectorAll("#import_queue_rows tr:not(.nodata)")].map((tr) => ({
    name: tr.cells[0].textContent,
    path: tr.cells[0].title,
    status: tr.cells[1].querySelector(".status").textContent,
    summary: tr.cells[1].querySelector(".summary")?.textContent ?? null,
  })));
}

function summaryOf(added, attachments, missing) {
  return added + (added === 1 ? " post" : " posts") + " added, 0 already present, 0 skipped with a warning; " +
      attachments + (attachments === 1 ? " attachment" : " attachments") + " stored; " + missing +
      " media missing from the archive";
}

async function openImportDialog(page) {
  await page.click("#import");
  await page.locator("#data_d").waitFor({state: "visible"});
  await waitFor(async () => (await page.textContent("#data_storage_location")) !== "(location)",
      "the storage line");
  assert.match(await page.textContent("#data_storage_size"), /^[\d.]+ (K|M|G)?B|^\d+ Bytes$/);
  assert.equal(await page.textContent("#data_storage_location"), JSON.stringify(dbPath));
  await page.click("#to_import_archive");
  await page.locator("#import_archive_d").waitFor({state: "visible"});
}

test("several archives picked at once are uploaded, and the queue tells what each import did", async () => {
  await withPage("upload", async (page) => {
    await open(page);
    await openImportDialog(page);
    const chooser = page.waitForEvent("filechooser");
    await page.click("#import_archive_file");
    const picker = await chooser;
    assert.equal(picker.isMultiple(), true);
    await picker.setFiles([path.join(archives, "upload.zip"), path.join(archives, "ap.zip")]);
    assert.equal(await page.inputValue("#import_archive_file"), "upload.zip, ap.zip");
    await page.click("#import_archive_send");
    await page.locator("#import_progress_d").waitFor({state: "visible"});
    await waitImported(page, "upload.zip");
    await waitImported(page, "ap.zip");
    // Each upload by its own name, not the upload folder's path, with the import's summary.
    const rows = await queueRows(page);
    assert.deepEqual(rows.map((r) => [r.name, r.status, r.summary]), [
      ["upload.zip", "imported", summaryOf(1, 0, 0)],
      ["ap.zip", "imported", summaryOf(4, 0, 1)],
    ]);
    for (const r of rows) assert.ok(r.path.length > r.name.length && r.path.endsWith("/" + r.name), r.path);
    await shot(page, "import-queue");
    // Closing with "×" runs the search again.
    await page.click("#import_progress_d .close-button");
    await waitStatus(page, new RegExp("^displaying 25/" + (TOTAL + 5)));
    await search(page, "uploadmarker");
    assert.match(await statusText(page), /^displaying 1\/1 results/);
  });
});

test("archives dropped on the page are uploaded and imported", async () => {
  await withPage("drop", async (page) => {
    await open(page);
    const files = ["drop.zip", "broken.zip"].map((name) =>
      ({name, data: fs.readFileSync(path.join(archives, name)).toString("base64")}));
    const dataTransfer = await page.evaluateHandle((files) => {
      const dt = new DataTransfer();
      for (const {name, data} of files) {
        const bytes = Uint8Array.from(atob(data), (ch) => ch.charCodeAt(0));
        dt.items.add(new File([bytes], name, {type: "application/zip"}));
      }
      return dt;
    }, files);
    await page.dispatchEvent(".results", "dragenter", {dataTransfer});
    await page.dispatchEvent(".results", "dragover", {dataTransfer});
    assert.equal(await page.evaluate(() => document.body.classList.contains("dropping")), true,
        "the page shows it takes the files");
    await page.dispatchEvent(".results", "drop", {dataTransfer});
    assert.equal(await page.evaluate(() => document.body.classList.contains("dropping")), false);
    await page.locator("#import_progress_d").waitFor({state: "visible"});
    await waitImported(page, "drop.zip");
    // The archive that is none fails with its reason and adds nothing.
    await waitFor(async () => (await queueRows(page)).some((r) => r.name === "broken.zip" && r.status !== "queued" &&
        !/%$/.test(r.status)), "broken.zip to end");
    const broken = (await queueRows(page)).find((r) => r.name === "broken.zip");
    assert.match(broken.status, /^failed \(.+\)$/);
    assert.equal(broken.summary, null);
    await page.click("#import_clear_queue");
    await rendered(page, () => page.keyboard.press("Escape"));
    await search(page, "dropmarker");
    assert.match(await statusText(page), /^displaying 1\/1 results/);
  });
});

test("threads of a server that names notes /ap/users/<id>/statuses/<id> are found", async () => {
  await withPage("thread-ap", async (page) => {
    await open(page);
    await search(page, "apthread");
    const reply = entryWith(page, "apthread three");
    await reply.locator(".thread-link").click();
    const context = reply.locator(".thread .entry.context");
    // Either the two posts above, or the note that the parent was not found.
    await waitFor(async () => (await context.count()) === 2 ||
        /not in the archive/.test((await reply.locator(".thread").textContent()) ?? ""), "the thread");
    assert.deepEqual(await context.locator(".content").allTextContents(),
        ["apthread one: the lighthouse", "apthread two: its keeper"]);
    assert.equal(await reply.locator(".thread-note").count(), 0, "the thread starts in the archive");
  });
});

test("media the archive lacks show a note in place of a broken image", async () => {
  await withPage("missing-media", async (page) => {
    await open(page);
    await search(page, "lighthouse lost");
    const entry = entryWith(page, "a picture of the lighthouse, lost");
    const note = entry.locator(".attachment-thumbnails .missing-media");
    await note.waitFor();
    assert.equal(await note.textContent(), "image missing from the archive");
    assert.equal(await note.getAttribute("title"), "the lost lighthouse");
    assert.equal(await entry.locator(".attachment-thumbnails img").count(), 0);
    // Media that are there stay images.
    await search(page, "square");
    const image = entryWith(page, "an image of a square").locator(".attachment-thumbnails img");
    await waitFor(() => image.evaluate((i) => i.complete && i.naturalWidth === 64), "the image");
    assert.equal(await page.locator(".results .missing-media").count(), 0);
  });
});

test("the import queue stays readable with long paths and errors, on a wide screen and a phone", async () => {
  await withPage("queue-layout", async (page) => {
    await open(page);
    await openImportDialog(page);
    const long = "/nonexistent/" + "a-folder-with-a-rather-long-name/".repeat(6) + "archive-" + "x".repeat(120) + ".zip";
    await page.fill("#import_archive_text", long + "\n" + path.join(archives, "broken.zip"));
    await page.click("#import_archive_send");
    await page.locator("#import_progress_d").waitFor({state: "visible"});
    await waitFor(async () => (await queueRows(page)).filter((r) => r.status.startsWith("failed")).length === 2,
        "both imports to fail");
    const rows = await queueRows(page);
    assert.equal(rows[0].path, long);
    assert.match(rows[0].name, /^…\/a-folder-with-a-rather-long-name\/archive-x+\.zip$/);
    const layout = () => page.evaluate(() => {
      const dialog = document.getElementById("import_progress_d").getBoundingClientRect();
      const cells = [...document.querySelectorAll("#import_queue_rows tr:first-child td")]
          .map((td) => td.getBoundingClientRect().width);
      return {left: dialog.left, right: dialog.right, window: window.innerWidth, page: document.documentElement.scrollWidth,
        path: cells[0], status: cells[1]};
    });
    try {
      for (const width of [1280, 390]) {
        await page.setViewportSize({width, height: 800});
        const l = await layout();
        assert.ok(l.left >= 0 && l.right <= l.window, width + ": the dialog fits " + JSON.stringify(l));
        assert.ok(l.page <= l.window, width + ": no sideways scroll " + JSON.stringify(l));
        assert.ok(l.path >= 0.3 * (l.path + l.status), width + ": the path column keeps its room " + JSON.stringify(l));
        await shot(page, "queue-" + width);
      }
    } finally {
      await page.setViewportSize({width: 1280, height: 900});
    }
    await page.click("#import_clear_queue");
    await page.keyboard.press("Escape");
  });
});

test("an archive named by its path is imported, and the typed path wins", async () => {
  await withPage("typed", async (page) => {
    await open(page);
    await openImportDialog(page);
    const chooser = page.waitForEvent("filechooser");
    await page.click("#import_archive_file");
    await (await chooser).setFiles(path.join(archives, "mastodon.zip"));
    await page.fill("#import_archive_text", "file://" + path.join(archives, "typed.tar.gz"));
    await page.click("#import_archive_send");
    await page.locator("#import_progress_d").waitFor({state: "visible"});
    await waitImported(page, "typed.tar.gz");
    const paths = await page.evaluate(() =>
      [...document.querySelectorAll("#import_queue_rows tr")].map((tr) => tr.cells[0].title));
    assert.ok(!paths.some((p) => p.endsWith("mastodon.zip")), "the picked file was not sent");
    await page.click("#import_clear_queue");
    await waitFor(() => page.locator("#import_queue_rows tr.nodata").count(), "an empty queue");
    assert.equal(await page.textContent("#import_clear_queue"), "clear queue: done");
    await rendered(page, () => page.mouse.click(5, 5));
    await search(page, "typedmarker");
    assert.match(await statusText(page), /^displaying 1\/1 results/);
  });
});

// Last: it empties the database the other tests read.
test("clearing the database asks first, then empties the results and the page welcomes", async () => {
  await withPage("clear", async (page) => {
    await open(page);
    // The fixture, the two uploads, the dropped archive and the typed one.
    const total = TOTAL + 7;
    await waitStatus(page, new RegExp("^displaying 25/" + total + " "));
    await page.click("#import");
    await page.locator("#data_d").waitFor({state: "visible"});
    const question = "Erase all " + total + " posts and their media? This cannot be undone.";
    await page.click("#import_clear");
    await page.locator("#clear_confirm").waitFor({state: "visible"});
    assert.equal(await page.textContent("#clear_confirm_text"), question);
    // Keeping erases nothing.
    await page.click("#clear_keep");
    assert.equal(await page.locator("#clear_confirm").isVisible(), false);
    assert.equal((await page.evaluate(() => fetch("/search?q=&max=1", {method: "POST"}).then((r) => r.json()))).total,
        total);
    await page.click("#import_clear");
    await page.locator("#clear_confirm").waitFor({state: "visible"});
    await shot(page, "clear-confirm");
    await page.click("#clear_erase");
    await waitFor(async () => (await page.textContent("#import_clear")) === "clear db: done", "clear db: done");
    // The results behind the dialog follow at once: a welcome in place of "0/0".
    await page.locator(".results .welcome").waitFor();
    assert.equal(await page.locator(".results .pageheader").count(), 0);
    assert.equal(await page.locator(".results .entry").count(), 0);
    const counts = await page.evaluate(() => fetch("/count?q=", {method: "POST"}).then((r) => r.json()));
    assert.deepEqual(counts, []);
    await rendered(page, () => page.keyboard.press("Escape"));
    await page.locator("dialog[open]").waitFor({state: "detached"});
    const welcome = page.locator(".results .welcome");
    assert.match(await welcome.textContent(), /Mastodon.*Twitter/s);
    await shot(page, "welcome");
    // Its button leads to the import.
    await welcome.locator("button#welcome_import").click();
    await page.locator("#import_archive_d").waitFor({state: "visible"});
    await rendered(page, () => page.keyboard.press("Escape"));
    // A query that finds nothing in an empty database still says so plainly.
    await search(page, "lantern");
    assert.match(await statusText(page), /^displaying 0\/0 results/);
  });
});
