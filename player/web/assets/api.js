// What every script of the pages shares, loaded before them: the element lookup and the JSON API
// call, which answers the reply's data or throws the server's reason.
"use strict";

const $ = (id) => document.getElementById(id);

async function api(method, path, body) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  const res = await fetch(path, options);
  if (res.status === 401) accessLost();
  const data = await res.json().catch(() => ({}));
  if (!res.ok) throw new Error(data.error || res.statusText);
  return data;
}

// The host refused the token (made anew, or this device unpaired): say what to do, once, instead
// of retrying for ever.
function accessLost() {
  const box = $("access-lost");
  if (!box || !box.hidden) return;
  box.hidden = false;
  document.body.classList.add("no-access");
  $("access-retry").onclick = () => location.reload();
  window.dispatchEvent(new Event("pelorine-access-lost"));
}
