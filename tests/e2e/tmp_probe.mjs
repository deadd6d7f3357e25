import { chromium } from "playwright-core";
const ctx = await chromium.launchPersistentContext("/tmp/bt/prof-probe2", {executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox","--disable-gpu"]});
const page = await ctx.newPage();
for (let i = 0; i < 2; i++) {
await page.goto("http://127.0.0.1:29911/");
await page.waitForSelector(".results .entry");
console.log(JSON.stringify(await page.evaluate(() => {
  const n = performance.getEntriesByType("navigation")[0];
  return {nav: [n.responseEnd, n.domContentLoadedEventEnd, n.loadEventStart], res: performance.getEntriesByType("resource").map(r => [r.name.replace(location.origin, ""), Math.round(r.startTime), Math.round(r.responseEnd)])};
}), null, 0));
}
await ctx.close();
