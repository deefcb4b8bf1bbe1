// One plan per browser: a reload resumes it, every tab shows the same one and the record holds
// each settled forecast once, and when the tab feeding the plan closes another takes over.
import type {Page} from '@playwright/test';
import {expect, numbersText, test} from './draw_service';
import {expectOpenEntryAfter, openPage, pageState, planText, recordRows} from './page_helpers';

// The plan box's entries by first period: the pick and the state ("等开", "中", "挂", …).
function entries(plan: string): Map<number, {pick: string; state: string}> {
  const found = new Map<number, {pick: string; state: string}>();
  for (const line of plan.split('\n')) {
    const match = /^(\d+)(?:→\d+)?期 冠军单双【([单双])】 ?(.*)$/.exec(line);
    if (match !== null) {
      found.set(Number(match[1]), {pick: match[2] ?? '', state: match[3] ?? ''});
    }
  }
  return found;
}

function openEntry(plan: string): [number, string] {
  const open = [...entries(plan)].find(([, entry]) => entry.state.includes('等开'));
  expect(open).toBeDefined();
  return [open?.[0] ?? 0, open?.[1].pick ?? ''];
}

// What the record holds, read from the page's own store.
async function storedRecord(page: Page): Promise<{planType: string; span: number; firstPeriod: string}[]> {
  return page.evaluate(() => new Promise((resolve, reject) => {
    const open = indexedDB.open('pk10-web');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const read = open.result.transaction('record').objectStore('record').getAll();
      read.onsuccess = () => {
        open.result.close();
        resolve(read.result);
      };
    };
  }));
}

function keys(record: {planType: string; span: number; firstPeriod: string}[]): string[] {
  return record.map((entry) => `${entry.planType}|${entry.span}|${entry.firstPeriod}`);
}

test('a reload resumes the plan: the open forecast and the lines above it stay as they were', async ({page, service}) => {
  await openPage(page, service);
  for (let reload = 0; reload < 4; ++reload) {
    const before = await planText(page);
    const [first, pick] = openEntry(before);
    await page.reload();
    await expect(page.locator('#编辑框_计划')).toHaveValue(/当前计划统计/);
    const after = entries(await planText(page));
    // The forecast open before the reload is the same forecast after it, open or settled since.
    expect(after.get(first)?.pick).toBe(pick);
    for (const [period, entry] of entries(before)) {
      if (!entry.state.includes('等开') && after.has(period)) {
        expect(after.get(period)).toEqual(entry);
      }
    }
  }
  // The draws missed while reloading reached the plan: its open entry follows the newest draw.
  await page.waitForTimeout(1500);
  const {period, plan} = await pageState(page);
  expectOpenEntryAfter(plan, period);
});

test('two tabs show one plan and the record gains one entry per settled forecast', async ({context, service}) => {
  const first = await context.newPage();
  await openPage(first, service);
  const second = await context.newPage();
  await openPage(second, service);
  // The same plan in both, once both have shown the same newest draw.
  await expect.poll(async () => {
    const [a, b] = await Promise.all([pageState(first), pageState(second)]);
    return a.period === b.period && a.plan === b.plan;
  }, {timeout: 15_000}).toBe(true);
  const [, pickFirst] = openEntry(await planText(first));
  await expect.poll(async () => (await storedRecord(first)).length, {timeout: 30_000})
      .toBeGreaterThanOrEqual(4);
  const stored = keys(await storedRecord(first));
  expect(new Set(stored).size).toBe(stored.length);
  // 实测记录 in the second tab counts each forecast once.
  await second.getByRole('button', {name: '实测记录'}).click();
  await expect.poll(async () => (await recordRows(second)).length).toBeGreaterThanOrEqual(4);
  // The rows and the summary read at one moment: a draw a second may settle another between reads.
  const {periods, summary} = await second.evaluate(() => ({
    periods: [...document.querySelectorAll('#表格_实测记录 tbody tr')].map(
        (row) => row.querySelector('td')?.textContent ?? ''),
    summary: document.getElementById('标签_实测统计')?.textContent ?? '',
  }));
  expect(new Set(periods).size).toBe(periods.length);
  expect(Number(/共(\d+)期/.exec(summary)?.[1])).toBe(periods.length);
  expect(pickFirst).toMatch(/^[单双]$/);
});

test('closing the tab that feeds the plan hands it over with no draw lost', async ({context, service}) => {
  const feeding = await context.newPage();
  await openPage(feeding, service);
  const other = await context.newPage();
  await openPage(other, service);
  const recordBefore = (await storedRecord(other)).length;
  await feeding.close();
  const closedAt = (await service.newest()).period;
  // The other tab goes on taking draws, and keeps the record from now on.
  await expect.poll(async () => (await pageState(other)).period, {timeout: 15_000})
      .toBeGreaterThan(closedAt + 2);
  await expect.poll(async () => (await storedRecord(other)).length, {timeout: 15_000})
      .toBeGreaterThan(recordBefore);
  const {period, rows, plan} = await pageState(other);
  const draws = await service.drawsUpTo(period, 50);
  expect(rows).toEqual(draws.map((draw) => [draw.period, numbersText(draw.numbers)]));
  expectOpenEntryAfter(plan, period);
  // Every settled forecast is in the record once, across the handover.
  const stored = keys(await storedRecord(other));
  expect(new Set(stored).size).toBe(stored.length);
});

test('an older store is brought up: doubled entries merged, and an old tab holding it open does not hold the page up', async ({context, service}) => {
  // A store as the page before kept it, with every settled forecast written twice, left open
  // by an old tab that never lets go of it.
  const old = await context.newPage();
  await old.goto(service.url('/api/v1/draws/newest'));
  await old.evaluate(() => new Promise<void>((resolve, reject) => {
    const entry = (first: number) => ({
      madeAt: 1_700_000_000, planType: '冠军单双', span: 3, firstPeriod: String(first),
      lastPeriod: String(first + 2), forecast: '单', hit: true, resultPeriod: String(first),
      resultNumbers: '01,02,03,04,05,06,07,08,09,10', settledAt: 1_700_000_060,
    });
    const open = indexedDB.open('pk10-web', 1);
    open.onupgradeneeded = () => {
      open.result.createObjectStore('draws', {keyPath: 'key'});
      open.result.createObjectStore('record', {autoIncrement: true});
    };
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const transaction = open.result.transaction('record', 'readwrite');
      for (const first of [100, 100, 101, 103, 101, 103]) {
        transaction.objectStore('record').add(entry(first));
      }
      transaction.oncomplete = () => {
        (window as unknown as {kept: IDBDatabase}).kept = open.result;
        resolve();
      };
    };
  }));
  const page = await context.newPage();
  await openPage(page, service);
  await old.close();
  await expect.poll(async () => keys(await storedRecord(page)).slice(0, 3), {timeout: 15_000})
      .toEqual(['冠军单双|3|100', '冠军单双|3|101', '冠军单双|3|103']);
  // From then on the page keeps its own entries beside them, each once.
  await expect.poll(async () => (await storedRecord(page)).length, {timeout: 30_000})
      .toBeGreaterThan(4);
  const stored = keys(await storedRecord(page));
  expect(new Set(stored).size).toBe(stored.length);
});
