"use strict";
// The one way the page talks to the fennrake server. Every operation returns a promise.

class FennrakeInterface {
  getVersion() { throw new Error("not implemented"); }
  getStatus() { throw new Error("not implemented"); }
  getResults({q, max, offset, sort, marks, scope}) { throw new Error("not implemented"); }
  getCounts({q, scope}) { throw new Error("not implemented"); }
  clearImportQueue() { throw new Error("not implemented"); }
  clearDatabase() { throw new Error("not implemented"); }
  importFile({path, file}) { throw new Error("not implemented"); }
  openFileDialog() { throw new Error("not implemented"); }
}

// The posts are what the server searches when asked for no scope.
function scope_parameter(scope) {
  return scope === undefined || scope === null || scope === "posts" ? "" : "&scope=" + encodeURIComponent(scope);
}

class FrFetch extends FennrakeInterface {
  async getVersion() {
    return (await this.getStatus()).version;
  }

  async getStatus() {
    const r = await fetch("/status");
    return r.json();
  }

  async getResults({q, max, offset, sort, marks, scope}) {
    let url = "/search?q=" + encodeURIComponent(q) + "&max=" + max + "&offset=" + offset +
        "&sort=" + sort + scope_parameter(scope);
    if (marks) url += "&marks=1";
    const r = await fetch(url, {method: "POST"});
    return r.json();
  }

  async getCounts({q, scope}) {
    const r = await fetch("/count?q=" + encodeURIComponent(q) + scope_parameter(scope), {method: "POST"});
    return r.json();
  }

  clearImportQueue() {
    return fetch("/import_queue", {method: "DELETE"});
  }

  clearDatabase() {
    return fetch("/clear", {method: "POST"});
  }

  // A typed list of paths goes as plain text, one per line; picked files as one multipart
  // form, each in a "file" part.
  importFile({path, file, files}) {
    if (path !== undefined && path !== null) {
      return fetch("/import", {
        method: "POST",
        headers: {"Content-Type": "text/plain"},
        body: path,
      });
    }
    const form = new FormData();
    for (const f of files || [file]) form.append("file", f, f.name);
    return fetch("/import", {method: "POST", body: form});
  }

  // Resolves with the first picked file, or with all of them as an array when multiple is
  // set; undefined when the picker is dismissed.
  openFileDialog({multiple = false} = {}) {
    return new Promise((resolve) => {
      const input = document.createElement("input");
      input.type = "file";
      input.multiple = multiple;
      input.addEventListener("change", () => resolve(multiple ? [...input.files] : input.files[0]));
      input.addEventListener("cancel", () => resolve(undefined));
      input.click();
    });
  }
}

// Created once; the other scripts use this object and nothing else to reach the server.
var fennrake_api = new FrFetch();
