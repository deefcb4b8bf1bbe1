// The page's budgets on a first visit (a fresh browser profile: nothing kept, no service worker
// yet), in Chromium against a real pk10-service:
//   - no main-thread task over 50 ms from navigation until the plan is on screen;
//   - at most 250 KB (250,000 bytes) sent by the service for the visit, the service worker's
//     own fetches (what it keeps for offline use, and its script) included.
// Each test prints its figures on lines starting "budget:"; bench/web_budget.sh runs them beside
// Lighthouse.
import fs from 'node:fs';
import net from 'node:net';
import type {Page} from '@playwright/test';
import {type DrawService, expect, test} from './draw_service';
import {kRiskLine} from './page_helpers';

const kLongTaskMs = 50;
const kFirstVisitBytes = 250_000;

// The machine's load while a figure was taken: a shared machine's other work shows up there.
function load(): string {
  return fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
}

interface LongTask {
  start: number;
  duration: number;
}

interface StartUp {
  // Long tasks that began before the plan was on screen, longest first.
  tasks: LongTask[];
  // When the first frame with the whole plan in its box ran, ms after navigation.
  planShownAt: number;
}

interface StartUpWatch {
  seen: LongTask[];
  planShownAt: number;
  observer: PerformanceObserver;
}

// Runs in the page before any of its own scripts: the browser reports every main-thread task
// over 50 ms (longtask), the earlier ones buffered; each frame looks whether the plan box holds
// a whole plan yet, so the end of the start-up is the frame that shows it.
function watchStartUp(riskLine: string): void {
  const seen: LongTask[] = [];
  const keep = (entries: PerformanceEntryList) => {
    for (const entry of entries) {
      seen.push({start: entry.startTime, duration: entry.duration});
    }
  };
  const observer = new PerformanceObserver((list) => keep(list.getEntries()));
  observer.observe({type: 'longtask', buffered: true});
  const watch: StartUpWatch = {seen, planShownAt: -1, observer};
  (window as unknown as {pk10StartUp: StartUpWatch}).pk10StartUp = watch;
  const look = () => {
    const box = document.getElementById('编辑框_计划');
    if (box instanceof HTMLTextAreaElement && box.value.endsWith(riskLine)) {
      watch.planShownAt = performance.now();
      // Told through the console, so the test waits without running script of its own in the
      // page (Playwright's page-side helpers take a long task of their own to start).
      console.log('pk10-plan-shown');
    } else {
      requestAnimationFrame(look);
    }
  };
  requestAnimationFrame(look);
}

async function startUp(page: Page, service: DrawService): Promise<StartUp> {
  await page.addInitScript(watchStartUp, kRiskLine);
  const shown = new Promise<void>((resolve) => {
    page.on('console', (message) => {
      if (message.text() === 'pk10-plan-shown') {
        resolve();
      }
    });
  });
  await page.goto(service.url('/web/'), {waitUntil: 'commit'});
  await Promise.race([shown, page.waitForTimeout(30_000)]);
  return page.evaluate(() => {
    const watch = (window as unknown as {pk10StartUp: StartUpWatch}).pk10StartUp;
    for (const entry of watch.observer.takeRecords()) {
      watch.seen.push({start: entry.startTime, duration: entry.duration});
    }
    const tasks = watch.seen.filter((task) => task.start < watch.planShownAt)
                      .sort((a, b) => b.duration - a.duration);
    return {tasks, planShownAt: watch.planShownAt};
  });
}

function described(run: StartUp): string {
  const tasks =
      run.tasks.map((task) => `${task.duration.toFixed(0)} ms at ${task.start.toFixed(0)} ms`);
  return `plan on screen ${run.planShownAt.toFixed(0)} ms after navigation; ` +
         (tasks.length === 0 ? `no task over ${kLongTaskMs} ms`
                             : `longest task ${run.tasks[0]?.duration.toFixed(0)} ms; ` +
                                   `tasks over ${kLongTaskMs} ms: ${tasks.join(', ')}`) +
         ` (load ${load()})`;
}

// Whether the page's own thread ever compiled or started WebAssembly: the core belongs in the
// worker. Installed before the page's scripts run.
function watchWasm(): void {
  const calls: string[] = [];
  (window as unknown as {pk10Wasm: string[]}).pk10Wasm = calls;
  const api = WebAssembly as unknown as Record<string, unknown>;
  for (const name of ['compile', 'compileStreaming', 'instantiate', 'instantiateStreaming']) {
    const original = api[name];
    if (typeof original === 'function') {
      api[name] = (...args: unknown[]) => {
        calls.push(name);
        return (original as (...a: unknown[]) => unknown).apply(WebAssembly, args);
      };
    }
  }
}

test('budget: no long task until the plan is on screen', async ({page, browser, service}) => {
  await page.addInitScript(watchWasm);
  const first = await startUp(page, service);
  console.log(`budget: start-up, first visit: ${described(first)}`);
  // Whatever the machine's load: the core never starts on the page's own thread.
  expect(await page.evaluate(() => (window as unknown as {pk10Wasm: string[]}).pk10Wasm))
      .toEqual([]);
  // The 50 ms budget is a speed figure, held by bench/web_budget.sh on a quiet machine: under
  // the test run's own load even the browser's first layout of the markup can take longer.
  if (process.env['PK10_BUDGET'] !== '1' || first.tasks.length === 0) {
    return;
  }
  // On a shared two-core machine another process can take the renderer's core in the middle of
  // a short task and stretch it past 50 ms once. A task of the page's own that is too long is
  // there on every visit: one more fresh visit tells the two apart. More tries would let a long
  // task that shows on half the visits through.
  const context = await browser.newContext();
  try {
    const again = await startUp(await context.newPage(), service);
    console.log(`budget: start-up, again in a fresh profile: ${described(again)}`);
    expect(again.tasks.map((task) => Math.round(task.duration)),
           `main-thread tasks over ${kLongTaskMs} ms (ms each) before the plan was on screen, ` +
               'on two fresh visits in a row')
        .toEqual([]);
  } finally {
    await context.close();
  }
});

// Relays the browser's connections to the service and counts the bytes the service sends back:
// what reaches the browser on the wire, whichever part of it asked (the page, a worker of the
// page's, the service worker), headers and the live stream included.
class WireCounter {
  bytes = 0;
  private readonly server: net.Server;
  private readonly sockets = new Set<net.Socket>();

  private constructor(servicePort: number) {
    this.server = net.createServer((browserSide) => {
      const serviceSide = net.connect(servicePort, '127.0.0.1');
      for (const socket of [browserSide, serviceSide]) {
        this.sockets.add(socket);
        socket.on('close', () => this.sockets.delete(socket));
        socket.on('error', () => undefined);
      }
      serviceSide.on('data', (chunk: Buffer) => {
        this.bytes += chunk.length;
      });
      serviceSide.pipe(browserSide);
      browserSide.pipe(serviceSide);
      browserSide.on('close', () => serviceSide.destroy());
      serviceSide.on('close', () => browserSide.destroy());
    });
  }

  static async start(servicePort: number): Promise<WireCounter> {
    const counter = new WireCounter(servicePort);
    await new Promise<void>((resolve) => counter.server.listen(0, '127.0.0.1', resolve));
    return counter;
  }

  url(where: string): string {
    return `http://127.0.0.1:${(this.server.address() as net.AddressInfo).port}${where}`;
  }

  async stop(): Promise<void> {
    for (const socket of this.sockets) {
      socket.destroy();
    }
    await new Promise((resolve) => this.server.close(resolve));
  }
}

test('budget: 250 KB first visit, service worker included', async ({page, context, service}) => {
  const wire = await WireCounter.start(Number(new URL(service.url('/')).port));
  // The browser's own account too, from Network.loadingFinished's encodedDataLength in each
  // target's DevTools session (the page's, with its workers, and the service worker's): who
  // fetched what, to look at when the budget is missed. It is not the sum held to the budget:
  // Chromium leaves out the body of the service worker's own script there. A response the
  // service worker answered counts where the worker fetched it, if it did.
  const origin = new URL(wire.url('/')).origin;
  const fetched: Promise<{by: string; url: string; bytes: number}>[] = [];
  const elsewhere: string[] = [];
  context.on('request', (request) => {
    if (/^https?:/.test(request.url()) && !request.url().startsWith(`${origin}/`)) {
      elsewhere.push(request.url());
    }
  });
  context.on('requestfinished', (request) => {
    fetched.push((async () => {
      const response = await request.response();
      const sizes = await request.sizes();
      const by = response?.fromServiceWorker() === true ? 'answered by the service worker'
                 : request.serviceWorker() !== null    ? 'service worker'
                                                       : 'page';
      return {by, url: request.url(), bytes: sizes.responseHeadersSize + sizes.responseBodySize};
    })());
  });
  try {
    await page.goto(wire.url('/web/'));
    await expect(page.locator('#编辑框_计划')).toHaveValue(new RegExp(`${kRiskLine}$`));
    // The worker is active once everything it keeps is fetched and stored.
    await page.evaluate(async () => {
      await navigator.serviceWorker.ready;
    });
    await page.waitForTimeout(1000);
    const bytes = wire.bytes;
    const files = await Promise.all(fetched);
    const total = (by: string) =>
        files.filter((file) => file.by === by).reduce((sum, file) => sum + file.bytes, 0);
    console.log(`budget: first visit ${bytes} bytes from the service ` +
                `(limit ${kFirstVisitBytes}); ` +
                `the browser's account: page ${total('page')}, service worker ` +
                `${total('service worker')} (Chromium leaves out the body of the worker's ` +
                'own script)');
    for (const file of files.filter((row) => row.by !== 'answered by the service worker')) {
      console.log(`budget:   ${file.by}: ${file.url.replace(origin, '')} ${file.bytes}`);
    }
    expect(files.filter((file) => file.by === 'service worker').length,
           'fetches of the service worker\'s own').toBeGreaterThan(0);
    expect(elsewhere, 'requests that did not go through the counter').toEqual([]);
    expect(bytes, 'bytes the first visit took from the service')
        .toBeLessThanOrEqual(kFirstVisitBytes);
  } finally {
    await wire.stop();
  }
});
