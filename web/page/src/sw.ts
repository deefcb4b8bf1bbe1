// The page's service worker (scope /web/): the page's files are kept on the device, so the
// page opens without the network after a first visit and shows what it kept. Hashed assets come
// from the cache first; the page itself from the network first, the cache when there is none.
// The service's API always goes to the network.

// Set by the build: the files kept, relative to the worker, and the build they belong to.
declare const __PRECACHE__: string[];
declare const __VERSION__: string;

interface ExtendableEvent extends Event {
  waitUntil(promise: Promise<unknown>): void;
}

interface FetchEvent extends ExtendableEvent {
  readonly request: Request;
  respondWith(response: Promise<Response>): void;
}

interface NotificationEvent extends ExtendableEvent {
  readonly notification: Notification;
}

interface WindowClient {
  focus(): Promise<WindowClient>;
}

interface WorkerScope {
  addEventListener(type: 'install' | 'activate', listener: (event: ExtendableEvent) => void): void;
  addEventListener(type: 'fetch', listener: (event: FetchEvent) => void): void;
  addEventListener(type: 'notificationclick', listener: (event: NotificationEvent) => void): void;
  skipWaiting(): Promise<void>;
  readonly registration: {scope: string};
  readonly clients: {
    claim(): Promise<void>;
    matchAll(options: {type: 'window'}): Promise<WindowClient[]>;
    openWindow(url: string): Promise<WindowClient | null>;
  };
}

const worker = self as unknown as WorkerScope;
const kCache = `pk10-web-${__VERSION__}`;
const kPageTimeoutMs = 4000;
const scope = new URL(worker.registration.scope);

worker.addEventListener('install', (event) => {
  event.waitUntil(caches.open(kCache)
                      .then((cache) => cache.addAll(__PRECACHE__))
                      .then(() => worker.skipWaiting()));
});

worker.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
                      .then((names) => Promise.all(names
                                                       .filter((name) => name.startsWith('pk10-web-') &&
                                                                         name !== kCache)
                                                       .map((name) => caches.delete(name))))
                      .then(() => worker.clients.claim()));
});

async function fromCacheFirst(request: Request): Promise<Response> {
  const kept = await caches.match(request);
  if (kept !== undefined) {
    return kept;
  }
  const fetched = await fetch(request);
  if (fetched.ok) {
    const copy = fetched.clone();
    void caches.open(kCache).then((cache) => cache.put(request, copy));
  }
  return fetched;
}

async function fromNetworkFirst(request: Request, page: boolean): Promise<Response> {
  try {
    const fetched = await fetch(request, {signal: AbortSignal.timeout(kPageTimeoutMs)});
    if (fetched.ok) {
      const copy = fetched.clone();
      void caches.open(kCache).then((cache) => cache.put(page ? scope.href : request, copy));
    }
    return fetched;
  } catch (error) {
    const kept = await caches.match(page ? scope.href : request, {ignoreSearch: true});
    if (kept !== undefined) {
      return kept;
    }
    throw error;
  }
}

worker.addEventListener('fetch', (event) => {
  const request = event.request;
  const url = new URL(request.url);
  if (request.method !== 'GET' || url.origin !== scope.origin ||
      !url.pathname.startsWith(scope.pathname)) {
    return;
  }
  const path = url.pathname.slice(scope.pathname.length);
  if (path.startsWith('assets/')) {
    event.respondWith(fromCacheFirst(request));
  } else {
    event.respondWith(fromNetworkFirst(request, request.mode === 'navigate' || path === '' ||
                                                    path === 'index.html'));
  }
});

// A notice opens the page, or brings it forward.
worker.addEventListener('notificationclick', (event) => {
  event.notification.close();
  event.waitUntil(worker.clients.matchAll({type: 'window'}).then((windows) => {
    const open = windows[0];
    return open !== undefined ? open.focus() : worker.clients.openWindow(scope.href);
  }));
});
