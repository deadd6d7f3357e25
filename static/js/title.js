// The animated title: the name drawn in Fondamento, recoloured as a blocky mosaic of random blue
// and violet tones, redrawn on click and every five seconds.

const TITLE_TEXT = "'fennrake,";
const TITLE_PERIOD_MS = 5000;
const TITLE_BOX = 3;
let title_built_at = 0;

function build_title() {
  const current = document.querySelector("#maintitle .fennrake");
  if (!current) return;
  const rect = current.getBoundingClientRect();
  // A title laid out at no size (hidden page) would shrink every later canvas to nothing.
  if (rect.width < 1 || rect.height < 1) return;
  const width = Math.ceil(rect.width);
  const height = Math.ceil(rect.height);
  const canvas = document.createElement("canvas");
  canvas.className = "fennrake";
  canvas.width = width;
  canvas.height = height;
  canvas.setAttribute("role", "img");
  canvas.setAttribute("aria-label", TITLE_TEXT);

  const ctx = canvas.getContext("2d", {willReadFrequently: true});
  ctx.font = "64px Fondamento";
  ctx.fillStyle = "#bdbde6";
  ctx.fillText(TITLE_TEXT, 0, height / 2 + 24);

  const image = ctx.getImageData(0, 0, width, height);
  const px = image.data;
  const boxes_x = Math.ceil(width / TITLE_BOX);
  const boxes = Math.ceil(height / TITLE_BOX) * boxes_x;
  const r1 = new Float64Array(boxes);
  const r2 = new Float64Array(boxes);
  const alpha = new Uint8Array(boxes);
  for (let i = 0; i < boxes; i++) {
    r1[i] = Math.random();
    r2[i] = Math.random();
  }
  // Column order, so that each box's alpha spreads down and to the right within the box.
  for (let x = 0; x < width; x++) {
    for (let y = 0; y < height; y++) {
      const b = Math.floor(y / TITLE_BOX) * boxes_x + Math.floor(x / TITLE_BOX);
      const i = (y * width + x) * 4;
      px[i] = 40 + Math.round(r1[b] * 170);
      px[i + 1] = 40 + Math.round(r2[b] * 160);
      px[i + 2] = 255;
      alpha[b] |= px[i + 3];
      px[i + 3] |= alpha[b];
    }
  }
  ctx.putImageData(image, 0, 0);
  canvas.addEventListener("click", build_title);
  current.replaceWith(canvas);
  title_built_at = performance.now();
}

export function setup_title() {
  const span = document.querySelector("#maintitle .fennrake");
  if (span) span.addEventListener("click", build_title);
  // Drawing before the font has arrived would freeze a fallback face into the canvas. The
  // mosaic waits for a moment the browser has nothing more urgent: the first results and the
  // timeline must not wait behind it, and the title reads the same until it is drawn.
  const ready = document.fonts && document.fonts.load ? document.fonts.load("64px Fondamento") : Promise.resolve();
  const when_idle = window.requestIdleCallback ? (f) => window.requestIdleCallback(f, {timeout: 1000}) : (f) => setTimeout(f, 0);
  ready.catch(() => {}).then(() => when_idle(() => build_title()));
  setInterval(() => {
    // A click just before the tick counts as this period's rebuild; timers may fire a little early.
    if (performance.now() - title_built_at >= TITLE_PERIOD_MS - 100) build_title();
  }, TITLE_PERIOD_MS);
}
