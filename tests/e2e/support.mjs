// What the browser tests and the page benchmark share: running fennrake, finding a free port,
// launching Chromium with nothing but the local server reachable, and waiting on conditions.

import {spawn} from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

export const CHROMIUM = process.env.FENNRAKE_CHROMIUM || "/usr/bin/chromium";

// Polls cond until it returns something truthy; fails with what after the deadline.
export async function waitFor(cond, what, timeoutMs = 60000, intervalMs = 50) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await cond();
    if (value) return value;
    if (Date.now() > deadline) throw new Error("gave up waiting for " + what);
    await new Promise((r) => setTimeout(r, intervalMs));
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A fresh HOME with its XDG folders, so that nothing of the user's own fennrake is touched.
export function tempHome(prefix) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const env = {...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_DATA_HOME: path.join(home, "data"), XDG_CACHE_HOME: path.join(home, "cache")};
  delete env.FR_DB_PATH;
  delete env.FENNRAKE_LOG;
  for (const dir of ["config", "data", "cache"]) fs.mkdirSync(path.join(home, dir));
  return {home, env};
}

// Runs fennrake to its end; rejects with its output when it exits with another status than 0.
export function runFennrake(binary, args, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, args, {env, stdio: ["ignore", "pipe", "pipe"]});
    let output = "";
    child.stdout.on("data", (d) => (output += d));
    child.stderr.on("data", (d) => (output += d));
    child.on("error", reject);
    child.on("close", (code) => {
      if (code === 0) resolve(output);
      else reject(new Error("fennrake " + args.join(" ") + " exited with " + code + ":\n" + output));
    });
  });
}

// Starts `fennrake serve` and resolves once it logs the address it serves.
export async function startServer(binary, dbPath, env, port) {
  const child = spawn(binary, ["--db-path", dbPath, "serve", "--listen", "127.0.0.1:" + port],
      {env, stdio: ["ignore", "pipe", "pipe"]});
  let log = "";
  let exited = null;
  child.stdout.on("data", (d) => (log += d));
  child.stderr.on("data", (d) => (log += d));
  child.on("exit", (code, signal) => (exited = signal || code));
  const url = await waitFor(() => {
    if (exited !== null) throw new Error("fennrake serve ended (" + exited + "):\n" + log);
    const m = /serving the web interface on (http:\/\/[^\s]+)/.exec(log);
    return m && m[1].replace(/\/$/, "");
  }, "fennrake serve to listen", 120000);
  return {
    url,
    log: () => log,
    async stop() {
      if (exited !== null) return;
      const done = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 10000);
      await done;
      clearTimeout(timer);
    },
  };
}

// Chromium as the tests and benchmarks use it: headless, with a fresh profile and nothing that
// phones home by itself.
export async function launchBrowser(playwright, userDataDir) {
  return playwright.chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: {width: 1280, height: 900},
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}

// Every request that reaches the network must go to the server under test: anything else is
// recorded and refused. (What the page's content security policy blocks never gets this far.)
export async function confineToHost(context, baseUrl, outside) {
  const host = new URL(baseUrl).host;
  const local = (u) => {
    const url = new URL(u);
    return url.protocol === "data:" || url.protocol === "blob:" || url.host === host;
  };
  context.on("requestfinished", (r) => {
    if (!local(r.url())) outside.push(r.url());
  });
  await context.route("**/*", (route) => {
    if (local(route.request().url())) return route.continue();
    outside.push(route.request().url());
    return route.abort("blockedbyclient");
  });
}
