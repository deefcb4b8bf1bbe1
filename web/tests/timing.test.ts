// How quickly the page shows things, printed rather than held to a number: the newest draw and
// the plan after navigating (first visit and again with the service worker's copies), a pushed
// draw after the service sent it (against a second stream reader in the test), and 走势 over 500
// draws (the page's script time).
import {expect, test} from './draw_service';
import {openPage} from './page_helpers';

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? NaN;
}

async function shownAfterNavigation(page: import('@playwright/test').Page) {
  return page.evaluate(() => {
    const at = (name: string) => performance.getEntriesByName(name)[0]?.startTime ?? NaN;
    return {draw: at('pk10-draw-shown'), plan: at('pk10-plan-shown')};
  });
}

test('timing', async ({page, service}) => {
  await openPage(page, service);
  const first = await shownAfterNavigation(page);
  // What the first visit took over the network: the page, its script, style and the core.
  const transferred = await page.evaluate(() => {
    const entries = [...performance.getEntriesByType('navigation'),
                     ...performance.getEntriesByType('resource')] as PerformanceResourceTiming[];
    const files = entries.filter((entry) => /\/web\/(assets\/|$)/.test(entry.name));
    return {bytes: files.reduce((sum, entry) => sum + entry.transferSize, 0), files: files.length};
  });
  console.log(`timing: first visit transferred ${transferred.bytes} bytes in ${transferred.files} ` +
              `files (index.html, js, css, wasm; headers included)`);
  await page.evaluate(async () => {
    await navigator.serviceWorker.ready;
  });
  await page.waitForTimeout(500);
  await openPage(page, service);
  const again = await shownAfterNavigation(page);
  console.log(`timing: newest draw on screen ${first.draw.toFixed(0)} ms after navigation ` +
              `(again: ${again.draw.toFixed(0)} ms), plan ${first.plan.toFixed(0)} ms ` +
              `(again: ${again.plan.toFixed(0)} ms)`);

  // Each period as the page shows it, on the same clock as the test's own stream reader.
  await page.evaluate(() => {
    const shown: Record<string, number> = {};
    (window as unknown as {shownAt: typeof shown}).shownAt = shown;
    const label = document.getElementById('透明标签_当前期号') as HTMLElement;
    new MutationObserver(() => {
      shown[(label.textContent ?? '').replace('当前期号：', '')] = Date.now();
    }).observe(label, {childList: true, characterData: true, subtree: true});
  });
  const received: Record<string, number> = {};
  const reader = new AbortController();
  const stream = await fetch(service.url('/api/v1/stream'), {signal: reader.signal});
  const reading = (async () => {
    const decoder = new TextDecoder();
    let buffer = '';
    for await (const chunk of stream.body as unknown as AsyncIterable<Uint8Array>) {
      buffer += decoder.decode(chunk, {stream: true});
      for (let end = buffer.indexOf('\n\n'); end >= 0; end = buffer.indexOf('\n\n')) {
        const id = /^id: (\d+)$/m.exec(buffer.slice(0, end));
        if (id?.[1] !== undefined) {
          received[id[1]] ??= Date.now();
        }
        buffer = buffer.slice(end + 2);
      }
    }
  })().catch(() => undefined);
  await page.waitForTimeout(8000);
  reader.abort();
  await reading;
  const shownAt = await page.evaluate(
      () => (window as unknown as {shownAt: Record<string, number>}).shownAt);
  const delays = Object.entries(received).flatMap(
      ([period, at]) => (shownAt[period] === undefined ? [] : [shownAt[period] - at]));
  console.log(`timing: pushed draw on screen ${median(delays)} ms (median of ${delays.length}; ` +
              `max ${Math.max(...delays)} ms) after a second stream reader got it`);
  expect(delays.length).toBeGreaterThan(3);

  await page.getByRole('button', {name: '走势'}).click();
  await expect(page.locator('#标签_走势范围')).toHaveText(/100期/);
  await page.locator('#下拉框_期数').selectOption('500');
  await expect(page.locator('#标签_走势范围')).toHaveText(/ 500期：/);
  await page.locator('#下拉框_名次').selectOption('2');
  await expect(page.locator('#标签_走势范围')).toHaveText(/^亚军 500期：/);
  const trend = await page.evaluate(() => performance.getEntriesByName('pk10-trend')
                                              .filter((entry) => (entry as PerformanceMeasure).detail === 500)
                                              .map((entry) => entry.duration));
  console.log(`timing: 走势 over 500 draws ${trend.map((ms) => ms.toFixed(1)).join(', ')} ms ` +
              `script time (grid, figures and table)`);
  expect(trend.length).toBeGreaterThanOrEqual(1);
});
