// The remote page's service worker: the page opens with no network at all (in a car, on
// Bluetooth only). Network first, so that an update of the host's page replaces the cached one on
// the next visit with a network; the cache when the host cannot be reached or refuses (an old
// token after the host restarted).
const cache_name = "pelorine-remote-1";
const files = ["./", "remote.css", "remote.js", "protocol.js", "reader.js", "listing.js", "cache.js",
  "manifest.webmanifest", "icon.svg"];

self.addEventListener("install", (e) => {
  e.waitUntil(caches.open(cache_name).then((c) => c.addAll(files)).then(() => self.skipWaiting()));
});

self.addEventListener("activate", (e) => {
  e.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k !== cache_name).map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

self.addEventListener("fetch", (e) => {
  const url = new URL(e.request.url);
  if (e.request.method !== "GET" || url.origin !== location.origin || !url.pathname.startsWith("/remote/")) return;
  e.respondWith((async () => {
    const cache = await caches.open(cache_name);
    try {
      const res = await fetch(e.request);
      if (res.ok) {
        await cache.put(url.pathname, res.clone());
        return res;
      }
    } catch {}
    const cached = await cache.match(url.pathname, { ignoreSearch: true });
    return cached || Response.error();
  })());
});
