// The page against a service on the bjpk10 calendar whose clock (faketime) reads 23:58, just after
// the day's last draw: the page waits out the night as it waits out five minutes. The browser
// keeps the real clock; the page takes its time from the service's server_time.
import type {Page} from '@playwright/test';
import {type DrawService, expect, faketimeInstalled, test} from './draw_service';
import {openPage, recordRows, shownPeriod} from './page_helpers';

test.skip(!faketimeInstalled(), 'faketime is not installed (scripts/deps.sh installs it)');
test.use({serviceSetup: {game: 'bjpk10', beijingTime: '23:58'}});

interface NewestJson {
  period: number;
  drawn_at: string;
  next_at: string;
  server_time: string;
}

// The seconds a countdown "mm：ss" shows; NaN for any other text.
function countdownSeconds(text: string | null): number {
  const [, minutes, seconds] = /^(\d+)：(\d\d)$/.exec(text ?? '') ?? [];
  return minutes === undefined ? NaN : Number(minutes) * 60 + Number(seconds);
}

// The service's newest draw, which the page shows: the day's last, the next due the next morning.
async function nightBreak(page: Page, service: DrawService): Promise<NewestJson> {
  const newest = await service.json<NewestJson>('/api/v1/draws/newest');
  expect(newest.drawn_at).toMatch(/T23:57:00\+08:00$/);
  expect(newest.next_at).toMatch(/T09:07:00\+08:00$/);
  expect(Date.parse(newest.next_at) - Date.parse(newest.drawn_at)).toBe((9 * 3600 + 10 * 60) * 1000);
  expect(await shownPeriod(page)).toBe(newest.period);
  return newest;
}

// The page's requests to the service's API, in order.
function apiRequests(page: Page): string[] {
  const asked: string[] = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.pathname.startsWith('/api/')) {
      asked.push(url.pathname + url.search);
    }
  });
  return asked;
}

// Every service notice the page shows from now on, and a countdown marked as out of reach.
async function watchServiceState(page: Page): Promise<() => Promise<string[]>> {
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as {serviceSeen: string[]}).serviceSeen = seen;
    const status = document.getElementById('服务状态') as HTMLElement;
    const countdown = document.getElementById('透明标签_开奖时间') as HTMLElement;
    new MutationObserver(() => {
      if (!status.hidden) {
        seen.push(status.textContent ?? '');
      }
      if (countdown.classList.contains('unreachable')) {
        seen.push('countdown marked');
      }
    }).observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
  });
  return () => page.evaluate(() => (window as unknown as {serviceSeen: string[]}).serviceSeen);
}

test('the night break is counted down to 09:07 and nothing is asked meanwhile', async ({page, service}) => {
  const asked = apiRequests(page);
  await openPage(page, service);
  const newest = await nightBreak(page, service);
  const countdown = page.locator('#透明标签_开奖时间');
  // The page's reply came before the test's own: it shows no more than the service said then.
  const remaining = (Date.parse(newest.next_at) - Date.parse(newest.server_time)) / 1000;
  await expect(countdown).toHaveText(/^5\d\d：\d\d$/);
  const shown = countdownSeconds(await countdown.textContent());
  expect(shown).toBeLessThanOrEqual(remaining + 1);
  expect(shown).toBeGreaterThanOrEqual(remaining - 5);
  await expect(page.locator('#服务状态')).toBeHidden();
  // At start the newest draw, the 50 up to it and the stream; nothing more while it waits (polls
  // would come every 6 s, retries every 3 s).
  await page.waitForTimeout(1000);
  expect(asked.filter((path) => path.startsWith('/api/v1/stream'))).toHaveLength(1);
  expect(asked.filter((path) => path === '/api/v1/draws/newest')).toHaveLength(1);
  const atStart = asked.length;
  const serviceSeen = await watchServiceState(page);
  await page.waitForTimeout(20_000);
  expect(asked.slice(atStart)).toEqual([]);
  expect(await serviceSeen()).toEqual([]);
  // The countdown ran on with the real time.
  const later = countdownSeconds(await countdown.textContent());
  expect(shown - later).toBeGreaterThanOrEqual(20);
  expect(shown - later).toBeLessThanOrEqual(24);
  // Back in view, the page looks at the newest draw: the same period, and the service's time now
  // (not that of a reply the browser kept), so the countdown goes on as it was.
  await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await expect.poll(() => asked.slice(atStart)).toEqual(['/api/v1/draws/newest']);
  await page.waitForTimeout(500);
  const looked = countdownSeconds(await countdown.textContent());
  const now = await service.json<NewestJson>('/api/v1/draws/newest');
  expect(looked).toBeLessThanOrEqual((Date.parse(now.next_at) - Date.parse(now.server_time)) / 1000 + 1);
  expect(looked).toBeGreaterThanOrEqual(later - 3);
  expect(await serviceSeen()).toEqual([]);

  // 走势 has the service's draws up to the newest; 实测记录 has nothing settled, as nothing was drawn.
  await page.getByRole('button', {name: '走势'}).click();
  await expect(page.locator('#标签_走势范围')).toHaveText(new RegExp(` 100期：\\d+ 至 ${newest.period}$`));
  await expect(page.locator('#标签_走势提示')).toBeHidden();
  await page.keyboard.press('Escape');
  await page.getByRole('button', {name: '实测记录'}).click();
  await expect(page.locator('#实测记录窗口')).toBeVisible();
  expect(await recordRows(page)).toEqual([]);
  await expect(page.locator('#标签_记录提示')).toBeHidden();
});

// Two ways hours pass for the page: the device awake (both of its clocks run on) and the device
// asleep (some browsers stop the monotonic clock then; the device's clock still moves on).
const kHoursPass: [string, (page: Page, ms: number) => Promise<void>][] = [
  ['awake', (page, ms) => page.clock.fastForward(ms)],
  ['asleep', async (page, ms) => page.clock.setSystemTime(await page.evaluate(() => Date.now()) + ms)],
];

for (const [how, pass] of kHoursPass) {
  test(`once the page counts the night out (${how}), it asks the service and believes it`, async ({page, service}) => {
    // The page's clocks under the test's hand, running at the real rate until moved on.
    await page.clock.install();
    const asked = apiRequests(page);
    await openPage(page, service);
    const newest = await nightBreak(page, service);
    const countdown = page.locator('#透明标签_开奖时间');
    await expect(countdown).toHaveText(/^5\d\d：\d\d$/);
    await page.waitForTimeout(1000);
    const looks = () => asked.filter((path) => path === '/api/v1/draws/newest').length;
    expect(looks()).toBe(1);
    const serviceSeen = await watchServiceState(page);

    // Hours on, to ten seconds before the due time: still nothing asked.
    await pass(page, (countdownSeconds(await countdown.textContent()) - 10) * 1000);
    await expect(countdown).toHaveText(/^00：(0\d|1[01])$/);
    await page.waitForTimeout(1000);
    expect(looks()).toBe(1);
    // Past the due time by more than the poll spacing: the page looks at the newest draw. The
    // service, still at 23:58, has no new one, and its word puts the countdown back.
    await pass(page, 17_000);
    await expect.poll(looks).toBe(2);
    await expect(countdown).toHaveText(/^5\d\d：\d\d$/);
    const back = countdownSeconds(await countdown.textContent());
    const now = await service.json<NewestJson>('/api/v1/draws/newest');
    expect(back).toBeLessThanOrEqual((Date.parse(now.next_at) - Date.parse(now.server_time)) / 1000 + 1);
    expect(await shownPeriod(page)).toBe(newest.period);
    await page.waitForTimeout(7000);
    expect(looks()).toBe(2);
    expect(await serviceSeen()).toEqual([]);
  });
}
