// The display settings (fonts, sizes, theme, entries per page, time zone), kept in the
// browser's local storage and applied as CSS variables and classes of the body.

import {close_dialogs} from "./dialogs.js";
import {el} from "./lib.js";

// A setting without CSS: its value is read from its form element.
class Settings {
  constructor(key) {
    this.key = key;
    this.initial = undefined;
  }
  element() {
    return document.getElementById("settings:" + this.key);
  }
  get(key) {
    const e = this.element();
    return e ? e.value : String(this.from_css());
  }
  test(value) {
    return true;
  }
  to_css(value) {
    return null;
  }
  from_css() {
    return 25;
  }
  apply() {}
  restore() {}
}

// A setting shown as a CSS variable on the body, through the settings style sheet.
class CssSettings extends Settings {
  constructor(key, variable) {
    super(key);
    this.variable = variable;
  }
  test(value) {
    return true;
  }
  to_css(value) {
    return value;
  }
  convert(text) {
    return text;
  }
  from_css() {
    return this.convert(getComputedStyle(document.body).getPropertyValue(this.variable).trim());
  }
  apply() {
    update_css_settings();
  }
}

class FontSizeSettings extends CssSettings {
  test(value) {
    return /^[0-9.]+$/.test(value) && isFinite(Number(value));
  }
  to_css(value) {
    return (Number(value) * 1.0).toFixed(2) + "em";
  }
  convert(text) {
    return Number.parseFloat(text.replace(/(%|em)$/, ""));
  }
}

class FontFamilySettings extends CssSettings {
  // Quotes, backslashes and the characters that end a declaration would break out of the
  // quoted family name; an empty name would leave no font at all.
  test(value) {
    return this.clean(value) !== "";
  }
  clean(value) {
    return String(value).replace(/['"\\;{}<>\n\r]/g, "").trim();
  }
  to_css(value) {
    return "'" + this.clean(value) + "'";
  }
  convert(text) {
    return text.replace(/['"]/g, "");
  }
}

// A setting shown as a body class prefix + "-" + value, chosen with a selector.
class ClassSettings extends Settings {
  constructor(key, prefix) {
    super(key);
    this.prefix = prefix + "-";
  }
  test(value) {
    const e = this.element();
    return !e || [...e.options].some((o) => o.value === value);
  }
  from_css() {
    const c = [...document.body.classList].find((c) => c.startsWith(this.prefix));
    return c === undefined ? undefined : c.slice(this.prefix.length);
  }
  apply() {
    const value = this.get();
    if (!this.test(value)) return;
    for (const c of [...document.body.classList]) {
      if (c.startsWith(this.prefix) && c !== this.prefix + value) document.body.classList.remove(c);
    }
    document.body.classList.add(this.prefix + value);
  }
  restore() {
    const e = this.element();
    const value = e.value;
    for (const o of e.options) o.selected = o.value === value;
  }
}

// A setting chosen from a selector, kept as the option's value; the first option is the default.
class ChoiceSettings extends Settings {
  test(value) {
    const e = this.element();
    return !e || [...e.options].some((o) => o.value === value);
  }
  from_css() {
    const e = this.element();
    return e && e.options.length > 0 ? e.options[0].value : undefined;
  }
  restore() {
    const e = this.element();
    if (!this.test(e.value)) e.value = this.from_css();
  }
}

export const settings = {
  text_font: new FontFamilySettings("text_font", "--text-font"),
  text_font_size: new FontSizeSettings("text_font_size", "--text-font-size"),
  misc_font: new FontFamilySettings("misc_font", "--misc-font"),
  misc_font_size: new FontSizeSettings("misc_font_size", "--misc-font-size"),
  theme: new ClassSettings("theme", "theme"),
  page_entries: new Settings("page_entries"),
  time_zone: new ChoiceSettings("time_zone"),
};

// The settings style sheet. The page's content security policy refuses inline style elements, so
// the rules live in a sheet built by this script and adopted by the document.
const settings_css = make_settings_sheet();

function make_settings_sheet() {
  try {
    const sheet = new CSSStyleSheet();
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    return sheet;
  } catch (e) {
    return null; // an old browser: a style element below stands in
  }
}

function update_css_settings() {
  let text = "body {\n";
  for (const s of Object.values(settings)) {
    if (!(s instanceof CssSettings)) continue;
    const e = s.element();
    if (!e || !s.test(e.value)) continue;
    text += s.variable + ": " + s.to_css(e.value) + ";\n";
  }
  text += "}";
  if (settings_css) {
    settings_css.replaceSync(text);
  } else {
    let style = document.getElementById("settings_css");
    if (!style) {
      style = el("style", (e) => (e.id = "settings_css"));
      document.head.appendChild(style);
    }
    style.textContent = text;
  }
  return text;
}

function storage() {
  try {
    return window.localStorage;
  } catch (e) {
    return null; // storage disabled: settings last until the page is closed
  }
}

function save_settings() {
  const store = storage();
  if (!store) return;
  for (const s of Object.values(settings)) {
    const e = s.element();
    if (e) store.setItem("settings." + s.key, e.value);
  }
}

export function setup_settings() {
  const store = storage();
  for (const s of Object.values(settings)) {
    const e = s.element();
    if (!e) continue;
    s.initial = s.from_css();
    const stored = store ? store.getItem("settings." + s.key) : null;
    let value = stored !== null && stored !== "" ? stored : s.initial;
    if ((s instanceof ClassSettings || s instanceof ChoiceSettings) && !s.test(value)) value = s.initial;
    e.value = value === undefined || value === null || Number.isNaN(value) ? "" : value;
    const changed = () => {
      s.apply();
      save_settings();
    };
    e.addEventListener("input", changed);
    e.addEventListener("change", changed);
  }
  for (const s of Object.values(settings)) {
    if (!s.element()) continue;
    s.apply();
    s.restore();
  }

  const form = document.getElementById("settings_form");
  form.addEventListener("submit", (ev) => ev.preventDefault());
  document.getElementById("settings_close").addEventListener("click", (ev) => {
    ev.preventDefault();
    close_dialogs(true);
  });
  document.getElementById("settings_reset").addEventListener("click", (ev) => {
    ev.preventDefault();
    for (const s of Object.values(settings)) {
      const e = s.element();
      if (!e) continue;
      e.value = s.initial === undefined || Number.isNaN(s.initial) ? "" : s.initial;
      s.apply();
      s.restore();
    }
    save_settings();
  });
}
