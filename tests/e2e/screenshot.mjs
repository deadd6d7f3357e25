// Takes the README's picture of the page: fennrake serving the browser tests' archives, oldest
// posts first.
//
//   node tests/e2e/screenshot.mjs --binary build/src/fennrake --out docs/page.png

import {execFileSync} from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {fileURLToPath} from "node:url";
import {parseArgs} from "node:util";

import * as playwright from "playwright-core";

import {confineToHost, freePort, launchBrowser, runFennrake, startServer, tempHome} from "./support.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const {values: opts} = parseArgs({options: {binary: {type: "string"}, out: {type: "string"}}});
if (!opts.binary || !opts.out) throw new Error("usage: screenshot.mjs --binary FENNRAKE --out FILE.png");

const work = fs.mkdtempSync(path.join(os.tmpdir(), "fennrake-shot-"));
const {home, env} = tempHome("fennrake-shot-home-");
try {
  execFileSync("python3", [path.join(HERE, "make_archives.py"), work]);
  const db = path.join(work, "db");
  await runFennrake(path.resolve(opts.binary), ["--db-path", db, "import", path.join(work, "mastodon.zip"),
    path.join(work, "twitter.zip")], env);
  const server = await startServer(path.resolve(opts.binary), db, env, await freePort());
  const context = await launchBrowser(playwright, path.join(work, "profile"));
  const outside = [];
  await confineToHost(context, server.url, outside);
  try {
    const page = await context.newPage();
    await page.setViewportSize({width: 1100, height: 820});
    await page.goto(server.url + "/");
    await page.waitForSelector(".results .entry");
    await page.selectOption(".results .sort-button select >> nth=0", "time_asc");
    await page.waitForFunction(() => document.querySelector(".results .entry .date")?.textContent.startsWith("2021-01-04"));
    await page.waitForFunction(() => [...document.images].every((i) => i.complete) &&
        [...document.querySelectorAll(".video-thumbnail video")].every((v) => v.readyState >= 2));
    await page.screenshot({path: opts.out});
    if (outside.length) throw new Error("requests to other hosts: " + outside.join(", "));
  } finally {
    await context.close();
    await server.stop();
  }
} finally {
  fs.rmSync(work, {recursive: true, force: true});
  fs.rmSync(home, {recursive: true, force: true});
}
