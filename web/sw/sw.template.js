/* Service worker of the Dorvex Hotel client. The build fills in the list of the application's files
   and a version derived from their contents, so a new build replaces the old cache. */
const VERSION = '__VERSION__';
const PRECACHE = __PRECACHE__;
const CACHE = 'dorvex-app-' + VERSION;

// Live data never comes from the cache: the offline banner depends on /health reaching the server.
const BYPASS = ['/api/', '/health', '/uploads/', '/internal/', '/public/'];

self.addEventListener('install', (event) => {
  event.waitUntil(
    caches.open(CACHE).then((cache) => cache.addAll(PRECACHE)).then(() => self.skipWaiting()),
  );
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((keys) =>
        Promise.all(keys.filter((k) => k.startsWith('dorvex-app-') && k !== CACHE).map((k) => caches.delete(k))),
      )
      .then(() => self.clients.claim()),
  );
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin) return;
  if (BYPASS.some((p) => url.pathname === p || url.pathname.startsWith(p))) return;

  if (request.mode === 'navigate') {
    // The newest page when the server answers; the cached shell when it does not.
    event.respondWith(
      fetch(request).catch(() => caches.match('/index.html').then((r) => r || Response.error())),
    );
    return;
  }
  if (url.pathname.startsWith('/assets/')) {
    // Fingerprinted files never change under the same name.
    event.respondWith(caches.match(request).then((hit) => hit || fetch(request)));
    return;
  }
  event.respondWith(
    caches.match(request).then((hit) => {
      const fresh = fetch(request)
        .then((response) => {
          if (response.ok) {
            const copy = response.clone();
            caches.open(CACHE).then((cache) => cache.put(request, copy));
          }
          return response;
        })
        .catch(() => hit || Response.error());
      return hit || fresh;
    }),
  );
});
