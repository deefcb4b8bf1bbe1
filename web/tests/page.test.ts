// The page against a real draw service publishing a draw every second.
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {expect, numbersText, test} from './draw_service';
import {
  expectOpenEntryAfter, historyRows, kBack, kRetrying, kRiskLine, openPage, pageState, planText, recordRows,
  shownPeriod,
} from './page_helpers';

// Where the layouts' screenshots go: docs/screenshots when PK10_SCREENSHOTS names it, else beside
// the test results.
const kScreenshots = path.resolve(
    process.env['PK10_SCREENSHOTS'] ?? path.join(process.env['PK10_TEST_OUTPUT'] ?? 'test-results',
                                                 'screenshots'));

test('the page fills with the newest draw, the 50 before it and the plan', async ({page, service}) => {
  await openPage(page, service);
  await expect(page).toHaveTitle('澜星PK10平刷冠军单双');
  const {period, numbers, rows, plan: text} = await pageState(page);
  expect(rows.length).toBe(50);
  expect(rows[0]).toEqual([period, numbers]);
  // Every row is the service's own draw, newest first, none left out.
  const draws = await service.drawsUpTo(period, 50);
  expect(rows).toEqual(draws.map((draw) => [draw.period, numbersText(draw.numbers)]));
  await expect(page.locator('#透明标签_开奖时间')).toHaveText(/^(\d\d：\d\d|正在开奖……)$/);
  // The plan box: entry lines up to the newest period, an open entry, the statistics sentence.
  expectOpenEntryAfter(text, period);
  expect(text).toMatch(/\d+(→\d+)?期 冠军单双【[单双]】 等开\n\n\n当前计划统计：总计\d+期，中\d+期，挂\d+期，中奖率为[\d.]+%\n/);
  expect(text.endsWith(kRiskLine)).toBe(true);
  // What a screen reader announces, and the keyboard alone opens and closes a window.
  await expect(page.getByRole('list', {name: '开奖号码'}).getByRole('listitem')).toHaveCount(10);
  await expect(page.getByRole('textbox', {name: '计划'})).toHaveValue(/当前计划统计/);
  await expect(page.getByRole('combobox', {name: '公式期数设置'})).toHaveValue('3');
  await expect(page.getByRole('checkbox', {name: '开奖通知'})).toBeVisible();
  await expect(page.getByRole('table', {name: '历史开奖'}).getByRole('row')).toHaveCount(51);
  const trendButton = page.getByRole('button', {name: '走势'});
  await trendButton.focus();
  await page.keyboard.press('Enter');
  await expect(page.getByRole('dialog', {name: '走势'})).toBeVisible();
  await expect(page.getByRole('table').filter({hasText: '最长连出的机会'}).getByRole('row'))
      .toHaveCount(15);
  await page.keyboard.press('Escape');
  await expect(page.getByRole('dialog', {name: '走势'})).toBeHidden();
  await expect(trendButton).toBeFocused();
  fs.mkdirSync(kScreenshots, {recursive: true});
  await page.waitForTimeout(1500);
  await page.screenshot({path: path.join(kScreenshots, 'web-desktop.png')});
});

test('a new draw settles a live forecast into 实测记录, which a reload keeps', async ({page, service}) => {
  await openPage(page, service);
  const first = await shownPeriod(page);
  await page.getByRole('button', {name: '实测记录'}).click();
  const dialog = page.locator('#实测记录窗口');
  await expect(dialog).toBeVisible();
  // The record fills as draws settle the forecasts made after the page opened.
  await expect.poll(async () => (await recordRows(page)).length, {timeout: 30_000})
      .toBeGreaterThanOrEqual(2);
  const rows = await recordRows(page);
  for (const [periods, forecast, result, numbers] of rows) {
    // Made once the page was open: the forecast's first period is no earlier than the newest
    // shown then (a draw may come between the plan's first showing and that reading).
    expect(Number(/^\d+/.exec(periods ?? '')?.[0])).toBeGreaterThanOrEqual(first);
    expect(forecast).toMatch(/^冠军单双【[单双]】$/);
    const [, resultPeriod, state] = /^(\d+)期→(中|无)$/.exec(result ?? '') ?? [];
    const draw = (await service.drawsUpTo(Number(resultPeriod), 1))[0];
    expect(numbers).toBe(numbersText(draw?.numbers ?? []));
    // 中 exactly when the first car's parity is the forecast's.
    const odd = (draw?.numbers[0] ?? 0) % 2 === 1;
    expect(state === '中').toBe(forecast === (odd ? '冠军单双【单】' : '冠军单双【双】'));
  }
  await expect(page.locator('#标签_实测统计')).toHaveText(/^实测：共\d+期，中\d+期，挂\d+期，实测中奖率[\d.]+%$/);
  await expect(page.locator('#随机中奖率')).toHaveText('87.5%');

  const kept = (await recordRows(page)).map((row) => row.join('|'));
  await page.reload();
  await expect(page.locator('#编辑框_计划')).toHaveValue(new RegExp(`${kRiskLine}$`));
  await page.getByRole('button', {name: '实测记录'}).click();
  const after = (await recordRows(page)).map((row) => row.join('|'));
  expect(after).toEqual(expect.arrayContaining(kept));

  // 导出CSV: the desktop record's columns, oldest first.
  const download = page.waitForEvent('download');
  await page.getByRole('button', {name: '导出CSV'}).click();
  const file = await (await download).path();
  const lines = fs.readFileSync(file, 'utf8').split('\r\n');
  expect(lines[0]).toBe('made_at,plan_type,span,first_period,last_period,forecast,state,' +
                        'result_period,result_numbers,settled_at');
  expect(lines.length).toBeGreaterThanOrEqual(kept.length + 2);
  expect(lines[1]).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,冠军单双,3,\d+,\d+,[单双],[中无],\d+,"[\d,]+",\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
});

test('the service stopped and started again: the page says so and has every draw', async ({page, service}) => {
  await openPage(page, service);
  const status = page.locator('#服务状态');
  await service.stop();
  await expect(status).toHaveText(kRetrying);
  const before = await shownPeriod(page);
  await page.waitForTimeout(2000);
  await service.start();
  await expect(status).toHaveText(kBack);
  // Caught up: the newest the service had a moment ago is on the page.
  const newest = (await service.newest()).period;
  await expect.poll(() => shownPeriod(page)).toBeGreaterThanOrEqual(newest);
  const {period, rows, plan} = await pageState(page);
  const draws = await service.drawsUpTo(period, 50);
  expect(rows).toEqual(draws.map((draw) => [draw.period, numbersText(draw.numbers)]));
  expect(rows.some(([shown]) => shown === before)).toBe(true);
  expectOpenEntryAfter(plan, period);
});

test('phone layout: no sideways scrolling, large touch targets', async ({browser, service}) => {
  const context = await browser.newContext({
    viewport: {width: 390, height: 844}, deviceScaleFactor: 2, isMobile: true, hasTouch: true,
    locale: 'zh-CN', timezoneId: 'Asia/Shanghai',
  });
  const page = await context.newPage();
  await openPage(page, service);
  const fits = () => page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);
  expect(await fits()).toBe(true);
  const small = await page.locator('button:visible, select:visible, label:has(input):visible')
      .evaluateAll((targets) => targets.map((t) => {
        const box = t.getBoundingClientRect();
        return {what: t.textContent?.trim() ?? t.id, width: box.width, height: box.height};
      }).filter((box) => box.width < 44 || box.height < 44));
  expect(small).toEqual([]);
  fs.mkdirSync(kScreenshots, {recursive: true});
  await page.waitForTimeout(1500);
  await page.screenshot({path: path.join(kScreenshots, 'web-phone.png')});
  for (const button of ['走势', '实测记录']) {
    await page.getByRole('button', {name: button, exact: true}).click();
    await page.waitForTimeout(500);
    expect(await fits()).toBe(true);
    await page.keyboard.press('Escape');
  }
  await context.close();
});

test('复制 puts the plan box text on the clipboard', async ({page, context, service}) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await openPage(page, service);
  // Without new draws the plan stays as it is.
  await service.stop();
  await expect(page.locator('#服务状态')).toHaveText(kRetrying);
  await page.getByRole('button', {name: '复制'}).click();
  await expect(page.locator('#气球提示框1')).toHaveText('已复制到剪辑版');
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  expect(copied).toContain('\r\n');
  expect(copied.replace(/\r\n/g, '\n')).toBe(await planText(page));
  expect(copied.endsWith(kRiskLine)).toBe(true);
});

test('切换 and 清理计划并重新获取 rebuild the plan', async ({page, service}) => {
  await openPage(page, service);
  await page.locator('#组合框_公式期数').selectOption('1');
  await page.getByRole('button', {name: '切换'}).click();
  await expect(page.locator('#编辑框_计划')).toHaveValue(/^\d+期 冠军单双【[单双]】 /);
  await page.getByRole('button', {name: '清理计划并重新获取'}).click();
  await expect(page.getByRole('dialog', {name: '信息：'})).toContainText('清理成功！计划已经重新获取。');
  await page.getByRole('button', {name: '确定'}).click();
  // Kept for the next visit, as the desktop keeps 公式期数.
  await page.reload();
  await expect(page.locator('#组合框_公式期数')).toHaveValue('1');
});

test('a settled forecast is a notification while the page is hidden', async ({page, service}) => {
  // Notifications are observed through a stand-in for window.Notification that records them.
  await page.addInitScript(() => {
    const posted: {title: string; body: string; tag: string}[] = [];
    (window as unknown as {posted: typeof posted}).posted = posted;
    class RecordingNotification {
      static permission = 'granted';
      static requestPermission(): Promise<string> {
        return Promise.resolve('granted');
      }
      onclick: (() => void) | null = null;
      constructor(title: string, options: NotificationOptions = {}) {
        posted.push({title, body: options.body ?? '', tag: options.tag ?? ''});
      }
      close(): void {}
    }
    Object.defineProperty(window, 'Notification', {value: RecordingNotification});
  });
  await openPage(page, service);
  await expect(page.locator('#开奖通知')).toBeChecked();
  await page.getByRole('button', {name: '实测记录'}).click();
  await expect.poll(async () => (await recordRows(page)).length, {timeout: 30_000})
      .toBeGreaterThanOrEqual(1);
  // In view, nothing is posted.
  expect(await page.evaluate(() => (window as unknown as {posted: unknown[]}).posted.length)).toBe(0);
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', {get: () => 'hidden', configurable: true});
    Object.defineProperty(document, 'hidden', {get: () => true, configurable: true});
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await expect.poll(
      () => page.evaluate(() => (window as unknown as {posted: {tag: string}[]}).posted
                                    .filter((notice) => notice.tag === 'forecast').length),
      {timeout: 30_000}).toBeGreaterThanOrEqual(1);
  const notices = await page.evaluate(
      () => (window as unknown as {posted: {title: string; body: string; tag: string}[]}).posted);
  const text = await planText(page);
  for (const notice of notices.filter((n) => n.tag === 'forecast')) {
    expect(notice.title).toBe('澜星PK10平刷冠军单双');
    expect(notice.body).toMatch(/^\d+(→\d+)?期 冠军单双【[单双]】 \d+期→(中|无)(\n已连挂\d+期)?$/);
    // The line as the plan box shows it.
    expect(text.split('\n')).toContain(notice.body.split('\n')[0]);
  }
});

test('opened offline after a first visit, the page shows what it had', async ({page, context, service}) => {
  await openPage(page, service);
  await page.evaluate(async () => {
    await navigator.serviceWorker.ready;
    while (navigator.serviceWorker.controller === null) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  });
  await service.stop();
  await expect(page.locator('#服务状态')).toHaveText(kRetrying);
  const rows = await historyRows(page);
  const text = await planText(page);
  await context.setOffline(true);
  await page.reload();
  await expect(page.locator('#服务状态')).toHaveText(kRetrying);
  await expect(page.locator('#编辑框_计划')).toHaveValue(text);
  expect(await historyRows(page)).toEqual(rows);
  await expect(page.locator('#透明标签_当前期号')).toHaveText(`当前期号：${rows[0]?.[0]}`);
  // The trend works from the draws it had, and says so.
  await page.getByRole('button', {name: '走势'}).click();
  await expect(page.locator('#标签_走势提示')).toHaveText(/^无法连接开奖服务，只显示本程序已有的\d+期开奖。$/);
  await page.keyboard.press('Escape');
  // Back online: the page starts afresh from the service.
  await context.setOffline(false);
  await service.start();
  await expect(page.locator('#服务状态')).toHaveText(kBack);
  await expect.poll(() => shownPeriod(page)).toBeGreaterThan(rows[0]?.[0] ?? 0);
});

test('with the stream cut, draws taken late still reach the plan in order', async ({browser, service}) => {
  // The service worker stays out, so the page's own requests are the ones refused.
  const context = await browser.newContext({serviceWorkers: 'block'});
  const page = await context.newPage();
  await page.route('**/api/v1/stream**', (route) => route.abort());
  const gapFills: string[] = [];
  page.on('request', (request) => {
    if (/\/api\/v1\/draws\?count=(?!50&)\d+&before=\d+$/.test(request.url())) {
      gapFills.push(request.url());
    }
  });
  await openPage(page, service);
  const first = await shownPeriod(page);
  // Only the looks at the newest draw bring draws now, several at a time.
  await expect.poll(() => shownPeriod(page), {timeout: 30_000}).toBeGreaterThan(first + 5);
  const {period, rows, plan} = await pageState(page);
  const draws = await service.drawsUpTo(period, 50);
  expect(rows).toEqual(draws.map((draw) => [draw.period, numbersText(draw.numbers)]));
  expectOpenEntryAfter(plan, period);
  // The draws between were asked for as a page of draws before the newest.
  expect(gapFills.length).toBeGreaterThan(0);
  await context.close();
});

test('走势 shows the figures of pk10-plan trend', async ({page, service}) => {
  const planTool = process.env['PK10_PLAN'] ?? '';
  test.skip(!fs.existsSync(planTool), 'no pk10-plan');
  await openPage(page, service);
  await page.getByRole('button', {name: '走势'}).click();
  await page.locator('#下拉框_期数').selectOption('500');
  await page.locator('#下拉框_名次').selectOption('3');
  const range = page.locator('#标签_走势范围');
  await expect(range).toHaveText(/^季军 500期：\d+ 至 \d+$/);
  // The range and the table read together: a draw coming between two reads would redraw both.
  const [rangeText, cells] = await page.evaluate(() => [
    document.querySelector('#标签_走势范围')?.textContent ?? '',
    [...document.querySelectorAll('#表格_走势统计 tbody tr')].map(
        (row) => [...row.querySelectorAll('th, td')].map((cell) => cell.textContent ?? '')),
  ] as const);
  const last = Number(/至 (\d+)/.exec(rangeText)?.[1]);
  // The same 500 draws as a draw file.
  const draws = (await service.drawsUpTo(last, 500)).reverse();
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'pk10-trend-')), 'draws.csv');
  fs.writeFileSync(file, ['period,draw_time,numbers', ...draws.map(
      (draw) => `${draw.period},,"${numbersText(draw.numbers)}"`)].join('\r\n') + '\r\n');
  const want = execFileSync(planTool, ['trend', '--draws', file, '--count', '500', '--position',
                                       '3', '--csv'], {encoding: 'utf8'})
      .trim().split(/\r?\n/).slice(1).map((line) => line.split(','));
  const shown = cells.map((row) => row.map((cell, i) => (i === 0 ? cell.replace(/（.*）$/, '')
                                                                 : cell.replace(/%$/, ''))));
  expect(shown).toEqual(want);
  fs.rmSync(path.dirname(file), {recursive: true});
});
