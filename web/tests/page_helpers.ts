// What the tests read off the page, as a user sees it.
import type {Page} from '@playwright/test';
import {type DrawService, expect} from './draw_service';

export const kRetrying = '无法连接开奖服务器，正在自动重试……';
export const kBack = '已重新连接开奖服务器。';
export const kRiskLine = '彩票有风险，投注需谨慎！';

// Opens the page and waits for the newest draw and the plan.
export async function openPage(page: Page, service: DrawService): Promise<void> {
  await page.goto(service.url('/web/'));
  await expect(page.locator('#透明标签_当前期号')).toHaveText(/^当前期号：\d+$/);
  await expect(page.locator('#编辑框_计划')).toHaveValue(new RegExp(`${kRiskLine}$`));
  // The history's rows come a few at a time.
  await expect(page.locator('#历史开奖_行 tr')).toHaveCount(50);
}

export async function shownPeriod(page: Page): Promise<number> {
  const text = (await page.locator('#透明标签_当前期号').textContent()) ?? '';
  return Number(text.replace('当前期号：', ''));
}

// The rows of 历史开奖, newest first: [period, numbers].
export async function historyRows(page: Page): Promise<[number, string][]> {
  return page.locator('#历史开奖_行 tr').evaluateAll((rows) => rows.map((row) => {
    const cells = row.querySelectorAll('td');
    return [Number(cells[0]?.textContent), cells[1]?.textContent ?? ''] as [number, string];
  }));
}

export async function planText(page: Page): Promise<string> {
  return page.locator('#编辑框_计划').inputValue();
}

// The rows of the 实测记录 window's table, newest first, cell texts.
export async function recordRows(page: Page): Promise<string[][]> {
  return page.locator('#表格_实测记录 tbody tr').evaluateAll(
      (rows) => rows.map((row) => [...row.querySelectorAll('td')].map((cell) => cell.textContent ?? '')));
}

// The newest period, the history rows and the plan box read at one moment (a draw a second
// would come between separate reads).
export async function pageState(page: Page):
    Promise<{period: number; numbers: string; rows: [number, string][]; plan: string}> {
  return page.evaluate(() => {
    const label = document.getElementById('透明标签_当前期号')?.textContent ?? '';
    const rows = [...document.querySelectorAll('#历史开奖_行 tr')].map((row) => {
      const cells = row.querySelectorAll('td');
      return [Number(cells[0]?.textContent), cells[1]?.textContent ?? ''] as [number, string];
    });
    const plan = (document.getElementById('编辑框_计划') as HTMLTextAreaElement).value;
    const numbers = [...document.querySelectorAll('#开奖号码 li')].map((n) => n.textContent).join(',');
    return {period: Number(label.replace('当前期号：', '')), numbers, rows, plan};
  });
}

// The plan box's open entry covers the draw after `newest`: each draw up to it reached the plan.
export function expectOpenEntryAfter(plan: string, newest: number): void {
  const lines = plan.split('\n').filter((line) => /期 /.test(line));
  const [, first, last] = /^(\d+)(?:→(\d+))?期 .*等开$/.exec(lines[lines.length - 1] ?? '') ?? [];
  expect(Number(first)).toBeLessThanOrEqual(newest + 1);
  expect(Number(last ?? first)).toBeGreaterThanOrEqual(newest + 1);
}
