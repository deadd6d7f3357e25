// The one way the page talks to the fennrake server. Every call returns a promise that
// rejects with a RequestError, whose message a person can read, when the server cannot be
// reached or answers with an error status: a refused or failed request must never leave the
// page showing nothing.

// What went wrong with a request, worded for the page ("the search failed: the server
// answered 400 Bad Request").
export class RequestError extends Error {
  constructor(message, status = 0) {
    super(message);
    this.name = "RequestError";
    this.status = status;
  }
}

// The longest text of an error answer that is shown; longer ones are cut.
const MAX_DETAIL = 300;

// A short plain-text explanation the server gave with an error status; answers of another
// type (an HTML error page of a proxy, say) are not worth showing.
async function error_detail(response) {
  const type = response.headers.get("Content-Type") || "";
  if (!/^text\/plain\b/i.test(type)) return "";
  try {
    const text = (await response.text()).trim();
    return text.length > MAX_DETAIL ? text.slice(0, MAX_DETAIL) + "…" : text;
  } catch (e) {
    return "";
  }
}

// Fetches url and resolves with the response once its status says success. `what` names the
// request in the error's message: "the search", "the import".
export async function request(url, options, what) {
  let response;
  try {
    response = await fetch(url, options);
  } catch (e) {
    throw new RequestError(what + " failed: the server could not be reached");
  }
  if (!response.ok) {
    const reason = response.statusText ? response.status + " " + response.statusText : String(response.status);
    const detail = await error_detail(response);
    throw new RequestError(what + " failed: the server answered " + reason + (detail ? ": " + detail : ""),
        response.status);
  }
  return response;
}

// As request, resolving with the answer's JSON.
export async function request_json(url, options, what) {
  const response = await request(url, options, what);
  try {
    return await response.json();
  } catch (e) {
    throw new RequestError(what + " failed: the server's answer is not JSON");
  }
}

// Answers asked for while the page was still loading (start.js), by method and address. Each
// is handed once to the first call that asks for the same thing; end_early drops what no call
// took, so that a later search never gets an answer older than itself.
const early_answers = new Map();
let asking_early = false;

function json_call(url, options, what) {
  const key = ((options && options.method) || "GET") + " " + url;
  if (asking_early) {
    const answer = request_json(url, {...options, priority: "high"}, what);
    answer.catch(() => {}); // one that no call takes must not count as unhandled
    early_answers.set(key, answer);
    return answer;
  }
  const early = early_answers.get(key);
  if (early !== undefined) {
    early_answers.delete(key);
    return early;
  }
  return request_json(url, options, what);
}

// Runs calls, which makes requests through api, and keeps their answers for the calls that
// will ask the same.
export function ask_early(calls) {
  asking_early = true;
  try {
    calls(api);
  } finally {
    asking_early = false;
  }
}

export function end_early() {
  early_answers.clear();
}

// The posts are what the server searches when asked for no scope.
function scope_parameter(scope) {
  return scope === undefined || scope === null || scope === "posts" ? "" : "&scope=" + encodeURIComponent(scope);
}

// The page's calls, on one object so that the browser tests can stand in for a call.
export const api = {
  getStatus() {
    return json_call("/status", undefined, "the status request");
  },

  getResults({q, max, offset, sort, marks, scope}) {
    let url = "/search?q=" + encodeURIComponent(q) + "&max=" + encodeURIComponent(max) +
        "&offset=" + encodeURIComponent(offset) + "&sort=" + encodeURIComponent(sort) + scope_parameter(scope);
    if (marks) url += "&marks=1";
    return json_call(url, {method: "POST"}, "the search");
  },

  getCounts({q, scope}) {
    return json_call("/count?q=" + encodeURIComponent(q) + scope_parameter(scope), {method: "POST"},
        "the timeline's counts");
  },

  clearImportQueue() {
    return request("/import_queue", {method: "DELETE"}, "clearing the queue");
  },

  clearDatabase() {
    return request("/clear", {method: "POST"}, "clearing the database");
  },

  // A typed list of paths goes as plain text, one per line; picked files as one multipart
  // form, each in a "file" part.
  importFile({path, file, files}) {
    if (path !== undefined && path !== null) {
      return request("/import", {method: "POST", headers: {"Content-Type": "text/plain"}, body: path},
          "the import");
    }
    const form = new FormData();
    for (const f of files || [file]) form.append("file", f, f.name);
    return request("/import", {method: "POST", body: form}, "the upload");
  },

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
  },
};
