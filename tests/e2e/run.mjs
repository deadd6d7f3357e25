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
    assert.equal(await buttons.locator("a[title='Next page']").count(), 1);
    assert.equal(await buttons.locator("a[title='First page'], a[title='Last page']").count(), 0);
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
      const note = (n) => ({url: "https://s.example/@a/" + n, source_type: "mastodon",
        source: {inReplyTo: n > 0 ? "https://s.example/users/a/statuses/" + (n - 1) : null}});
      const queries = [];
      const walk = async (start, answer) => {
        fennrake_api.getResults = async ({q}) => {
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

test("paging moves through the pages and keeps the query and order", async () => {
  await withPage("paging", async (page) => {
    await open(page);
    await click(page, ".results .pageheader >> nth=0 >> a[title='Next page']");
    await waitStatus(page, new RegExp("^displaying " + (TOTAL - 25) + "/" + TOTAL + " results, page 2/2"));
    assert.equal(await page.locator(".results .entry").count(), TOTAL - 25);
    const last = (await entries(page)).at(-1);
    assert.equal(last.date, "2021-01-04 12:00:00Z", "the oldest post ends the last page");
    await click(page, ".results .pageheader >> nth=0 >> a[title='Previous page']");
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
    await click(page, ".results .pageheader >> nth=0 >> a[title='Last page']");
    await waitStatus(page, new RegExp("^displaying 9/" + TOTAL + " results, page 4/4"));
    await click(page, ".results .pageheader >> nth=0 >> a[title='Previous page']");
    await waitStatus(page, /page 3\/4/);
    const buttons = page.locator(".results .pageheader .page-buttons").first();
    assert.equal(await buttons.textContent(), "1<3>4");
    await click(page, ".results .pageheader >> nth=0 >> a[title='First page']");
    await waitStatus(page, /page 1\/4/);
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
    await entry.locator("a.expand").click();
    assert.equal(await entry.locator("a.expand").textContent(), "–");
    assert.equal(await body.isVisible(), true);
    const code = body.locator("code");
    const text = await code.textContent();
    assert.match(text, /^\/\* Source: \*\/\n\{\n {2}"id": "https:\/\/social\.example\/users\/alice\/statuses\//);
    assert.match(text, /\n\/\* fennrake metadata: \*\/\n\{\n/);
    assert.match(text, /"oneOf": \[/);
    assert.doesNotMatch(text.split("/* fennrake metadata: */")[1], /"body":/);
    await waitFor(() => code.locator("span.hljs-attr").count(), "highlighted keys");
    await shot(page, "json-view");
    await entry.locator("a.expand").click();
    assert.equal(await body.isVisible(), false);
    assert.equal(await entry.locator("a.expand").textContent(), "+");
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
    await page.locator("#overlay").waitFor({state: "hidden"});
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
    await page.locator("#overlay").waitFor({state: "hidden"});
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
    await entry.locator("a.expand").click();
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
    assert.equal(await page.locator("#search_help_d table.filters tbody tr").count(), 12);
    // The dark background closes without searching again, "×" closes and searches again.
    await page.evaluate(() => (document.querySelector(".results").firstChild.dataset.stale = "1"));
    await page.mouse.click(5, 5);
    await page.locator("#overlay").waitFor({state: "hidden"});
    assert.equal(await page.locator(".results .pageheader[data-stale]").count(), 1);
    await page.click("#about");
    assert.match(await page.locator("#changelog h2").first().textContent(), /^v0\.\d+ - \d{4}-\d\d-\d\d$/);
    await shot(page, "about");
    await click(page, "#about_d .close-button");
    await page.locator("#overlay").waitFor({state: "hidden"});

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
    await page.locator("#overlay").waitFor({state: "hidden"});
  });
});

test("dragging on the timeline writes a timef range into the query", async () => {
  await withPage("timeline", async (page) => {
    await open(page);
    await search(page, "lantern");
    await waitTimeline(page);
    // Where the bars of two days lie, from the page's own geometry of the same counts.
    const xOf = await page.evaluate(async () => {
      const counts = await fennrake_api.getCounts({q: "lantern"});
      const g = hist_geometry(counts);
      const day = (d) => Math.round((Date.UTC(2021, 0, d) - g.min.getTime()) / 86400000 / g.divider);
      return {a: g.x_base + g.bar_width * day(10) + g.bar_width / 2,
        b: g.x_base + g.bar_width * day(11) + g.bar_width / 2,
        c: g.x_base + g.bar_width * day(21) + g.bar_width / 2};
    });
    const box = await page.locator("#timeline").boundingBox();
    const drag = async (from, to) => {
      await page.mouse.move(box.x + from, box.y + 40);
      await page.mouse.down();
      await page.mouse.move(box.x + (from + to) / 2, box.y + 40);
      await page.mouse.move(box.x + to, box.y + 40);
      await page.mouse.up();
    };
    // Hovering writes the day under the pointer below the bars.
    const strip = () => page.evaluate(() => {
      const c = document.getElementById("timeline");
      return c.getContext("2d").getImageData(0, 68, c.width, 12).data.some((v) => v !== 0);
    });
    assert.equal(await strip(), false);
    await page.mouse.move(box.x + xOf.a, box.y + 40);
    await waitFor(strip, "the hovered day");
    await drag(xOf.a, xOf.c);
    assert.equal(await page.inputValue("#query_field"), "lantern timef:[20210110 TO 20210122]");
    // Backwards, and a second drag replaces the first range.
    await drag(xOf.b, xOf.a);
    assert.equal(await page.inputValue("#query_field"), "lantern timef:[20210110 TO 20210112]");
    await shot(page, "timeline-drag");
    await page.press("#query_field", "Enter");
    await waitStatus(page, /^displaying 2\/2 results/);
  });
});

// Waits until the queue dialog lists an entry whose path ends in name with status "imported".
async function waitImported(page, name) {
  await waitFor(() => page.evaluate((n) => [...document.querySelectorAll("#import_queue_rows tr")].some(
      (tr) => tr.cells.length === 2 && tr.cells[0].title.endsWith(n) &&
          tr.cells[1].firstChild.textContent === "imported" &&
          /^\d+ posts? added$/.test(tr.cells[1].querySelector(".added")?.textContent ?? "")),
  name), name + " imported", 120000);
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

test("an archive uploaded through the import dialog is imported", async () => {
  await withPage("upload", async (page) => {
    await open(page);
    await openImportDialog(page);
    const chooser = page.waitForEvent("filechooser");
    await page.click("#import_archive_file");
    await (await chooser).setFiles(path.join(archives, "upload.zip"));
    assert.equal(await page.inputValue("#import_archive_file"), "upload.zip");
    await page.click("#import_archive_send");
    await page.locator("#import_progress_d").waitFor({state: "visible"});
    await waitImported(page, "upload.zip");
    await shot(page, "import-queue");
    // Closing with "×" runs the search again.
    await page.click("#import_progress_d .close-button");
    await waitStatus(page, new RegExp("^displaying 25/" + (TOTAL + 1)));
    await search(page, "uploadmarker");
    assert.match(await statusText(page), /^displaying 1\/1 results/);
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
    await page.mouse.click(5, 5);
    await search(page, "typedmarker");
    assert.match(await statusText(page), /^displaying 1\/1 results/);
  });
});

// Last: it empties the database the other tests read.
test("clearing the database empties the results", async () => {
  await withPage("clear", async (page) => {
    await open(page);
    await page.click("#import");
    await page.locator("#data_d").waitFor({state: "visible"});
    await page.click("#import_clear");
    await waitFor(async () => (await page.textContent("#import_clear")) === "clear db: done", "clear db: done");
    await page.click("#data_d .close-button");
    await waitStatus(page, /^displaying 0\/0 results/);
    assert.equal(await page.locator(".results .entry").count(), 0);
    const counts = await page.evaluate(() => fennrake_api.getCounts({q: ""}));
    assert.deepEqual(counts, []);
    await shot(page, "cleared");
  });
});
