// Every view of the page as axe-core checks it (its WCAG 2.1 A and AA rules and its best
// practices): the main window, 走势 and 实测记录, on a phone and a desktop, with the service
// answering and with it gone.
import AxeBuilder from '@axe-core/playwright';
import type {Page} from '@playwright/test';
import {expect, test} from './draw_service';
import {kRetrying, openPage} from './page_helpers';

const kScreens = [
  {name: 'phone', viewport: {width: 390, height: 844}, isMobile: true, hasTouch: true},
  {name: 'desktop', viewport: {width: 1280, height: 800}, isMobile: false, hasTouch: false},
];

// The rule, where, and why, for each violation axe finds.
async function violations(page: Page): Promise<string[]> {
  const found = await new AxeBuilder({page}).analyze();
  return found.violations.flatMap((violation) => violation.nodes.map(
      (node) => `${violation.id}: ${node.target.join(' ')}: ${node.failureSummary ?? ''}`));
}

// The main window, then each window over it.
async function everyView(page: Page, state: string): Promise<void> {
  expect(await violations(page), `main window, ${state}`).toEqual([]);
  // Each window, and what shows it has its figures.
  const windows = [['走势', '#走势窗口', '#表格_走势统计 tbody tr'],
                   ['实测记录', '#实测记录窗口', '#标签_实测统计']] as const;
  for (const [button, dialog, filled] of windows) {
    await page.getByRole('button', {name: button, exact: true}).click();
    await expect(page.locator(dialog)).toBeVisible();
    await expect(page.locator(filled).first()).not.toBeEmpty();
    expect(await violations(page), `${button}, ${state}`).toEqual([]);
    await page.keyboard.press('Escape');
    await expect(page.locator(dialog)).toBeHidden();
  }
}

for (const screen of kScreens) {
  test(`axe finds nothing on a ${screen.name}, online and with the service gone`,
       async ({browser, service}) => {
    // axe takes several seconds over each view on two cores.
    test.slow();
    const context = await browser.newContext({
      viewport: screen.viewport, isMobile: screen.isMobile, hasTouch: screen.hasTouch,
      locale: 'zh-CN', timezoneId: 'Asia/Shanghai',
    });
    const page = await context.newPage();
    await openPage(page, service);
    await everyView(page, 'online');
    await service.stop();
    await expect(page.locator('#服务状态')).toHaveText(kRetrying);
    await expect(page.locator('#透明标签_开奖时间')).toHaveClass(/unreachable/);
    await everyView(page, 'service gone');
    await context.close();
  });
}
