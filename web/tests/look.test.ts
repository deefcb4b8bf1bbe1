// What the page shows at a glance, as result pages show a draw: each number on its car's
// colours, each past draw with its time, 冠亚和 and 龙虎, the open plan entry marked; on a phone
// the history a tap away, 走势 at the newest draw with the figures that matter on screen; and no
// made-up figures before the service's first reply.
import fs from 'node:fs';
import {createRequire} from 'node:module';
import path from 'node:path';
import type {Page} from '@playwright/test';
import {expect, numbersText, test} from './draw_service';
import {openPage} from './page_helpers';

const kScreenshots = path.resolve(
    process.env['PK10_SCREENSHOTS'] ?? path.join(process.env['PK10_TEST_OUTPUT'] ?? 'test-results',
                                                 'screenshots'));
const kPhone = {
  viewport: {width: 390, height: 844}, deviceScaleFactor: 2, isMobile: true, hasTouch: true,
  locale: 'zh-CN', timezoneId: 'Asia/Shanghai',
};

interface CarColours {
  background: string[];
  text: string[];
}

// The core the page was built with, where web/build.sh puts it.
function coreDir(): string {
  const web = process.env['PK10_WEB_OUT'] ?? '';
  const suffix = `${path.sep}share${path.sep}pk10-service${path.sep}web`;
  return process.env['PK10_WEB_CORE_DIR'] ??
         (web.endsWith(suffix) ? path.join(web.slice(0, -suffix.length), 'web-core') : `${web}.core`);
}

// The car colours as the core gives them.
async function coreCarColours(): Promise<CarColours> {
  const dir = coreDir();
  const load = createRequire(path.join(dir, 'core.js'))('./core.js') as
      (options: {wasmBinary: Buffer}) => Promise<{carColours(): CarColours}>;
  const core = await load({wasmBinary: fs.readFileSync(path.join(dir, 'core.wasm'))});
  return core.carColours();
}

// "#rrggbb" as the browser writes a computed colour.
function rgb(hex: string): string {
  const [r, g, b] = [1, 3, 5].map((at) => Number.parseInt(hex.slice(at, at + 2), 16));
  return `rgb(${r}, ${g}, ${b})`;
}

test('each number on its car\'s colours, each draw with 冠亚和 and 龙虎, the open entry marked',
     async ({page, service}) => {
  const colours = await coreCarColours();
  await openPage(page, service);
  // Read at one moment: a draw a second would come between separate reads.
  const shown = await page.evaluate(() => {
    const style = (element: Element | null) => {
      const computed = getComputedStyle(element as Element);
      return {text: element?.textContent ?? '', background: computed.backgroundColor,
              colour: computed.color};
    };
    return {
      tiles: [...document.querySelectorAll('#开奖号码 li')].map(style),
      rows: [...document.querySelectorAll('#历史开奖_行 tr')].map((row) => ({
        cells: [...row.querySelectorAll('td')].map((cell) => cell.textContent ?? ''),
        balls: [...row.querySelectorAll('.ball')].map(style),
      })),
    };
  });
  for (const tile of [...shown.tiles, ...shown.rows.flatMap((row) => row.balls)]) {
    const car = Number(tile.text);
    expect(tile, `car ${car}`).toEqual({text: tile.text, background: rgb(colours.background[car - 1] ?? ''),
                                        colour: rgb(colours.text[car - 1] ?? '')});
  }
  expect(shown.rows).toHaveLength(50);
  const period = Number(shown.rows[0]?.cells[0]);
  const draws = await service.json<{draws: {period: number; numbers: number[]; drawn_at: string}[]}>(
      `/api/v1/draws?count=50&before=${period + 1}`);
  expect(shown.rows.map((row) => row.cells[0])).toEqual(draws.draws.map((draw) => String(draw.period)));
  draws.draws.forEach((draw, i) => {
    const [, numbers, time, sum, size, parity, ...dragonTiger] = shown.rows[i]?.cells ?? [];
    const n = draw.numbers;
    const total = (n[0] ?? 0) + (n[1] ?? 0);
    expect({numbers, sum, size, parity, dragonTiger}, `period ${draw.period}`).toEqual({
      numbers: numbersText(n), sum: String(total), size: total > 11 ? '大' : '小',
      parity: total % 2 === 1 ? '单' : '双',
      dragonTiger: [0, 1, 2, 3, 4].map((p) => ((n[p] ?? 0) > (n[9 - p] ?? 0) ? '龙' : '虎')),
    });
    // "HH:MM" as the service wrote the time ("2024-05-01T13:05:09+08:00"), in its own zone.
    expect(time).toBe(/T(\d\d:\d\d)/.exec(draw.drawn_at)?.[1]);
  });

  // The plan box: the open entry has a band across the box, in view; each result ("102期→中") a
  // patch of its colour under its words.
  const marks = await page.evaluate(() => {
    const box = document.getElementById('编辑框_计划') as HTMLTextAreaElement;
    const frame = box.getBoundingClientRect();
    const colour = (element: Element | null) =>
        element === null ? '' : getComputedStyle(element).backgroundColor;
    return {
      lines: box.value.split('\n'),
      marks: [...document.querySelectorAll('.plan-lines > div')].map((line) => {
        const at = line.getBoundingClientRect();
        const patch = line.querySelector('span');
        return {text: line.textContent ?? '', band: line.className, patch: patch?.className ?? '',
                patched: patch?.textContent ?? '', bandColour: colour(line), patchColour: colour(patch),
                inView: at.top >= frame.top && at.bottom <= frame.bottom};
      }),
    };
  });
  expect(marks.marks.map((line) => line.text)).toEqual(marks.lines);
  const cases: [RegExp, {band: string; patch: string}][] = [
    [/^\d+(→\d+)?期 .*等开$/, {band: 'open', patch: ''}],
    [/^\d+(→\d+)?期 .* (\d+期→中)$/, {band: '', patch: 'hit'}],
    [/^\d+(→\d+)?期 .* (\d+期→无)$/, {band: '', patch: 'miss'}],
    [/^(?!\d+(→\d+)?期 )/, {band: '', patch: ''}],
  ];
  for (const line of marks.marks) {
    const [, shape] = cases.find(([pattern]) => pattern.test(line.text)) ?? [];
    expect({line: line.text, band: line.band, patch: line.patch})
        .toEqual({line: line.text, ...shape});
    if (line.patch !== '') {
      expect(line.text.endsWith(line.patched) && /^\d+期→[中无]$/.test(line.patched)).toBe(true);
    }
  }
  const open = marks.marks.filter((line) => line.band === 'open');
  expect(open).toHaveLength(1);
  expect(open[0]?.inView).toBe(true);
  // The band and the two patches each their own colour, none the plain lines'.
  const shades = [
    marks.marks.find((line) => line.band === '')?.bandColour, open[0]?.bandColour,
    ...['hit', 'miss'].flatMap((patch) => marks.marks.filter((line) => line.patch === patch)
                                              .slice(0, 1).map((line) => line.patchColour)),
  ];
  expect(shades.length).toBeGreaterThanOrEqual(3);
  expect(new Set(shades).size).toBe(shades.length);

  // 走势 marks each drawn number on its car's colour.
  await page.getByRole('button', {name: '走势'}).click();
  await expect(page.locator('#标签_走势范围')).toHaveText(/^冠军 100期：/);
  const lastCar = await page.evaluate(async () => {
    await new Promise((resolve) => requestAnimationFrame(resolve));
    const range = document.getElementById('标签_走势范围')?.textContent ?? '';
    return range.replace(/.* 至 /, '');
  });
  const newest = (await service.drawsUpTo(Number(lastCar), 1))[0]?.numbers[0] ?? 0;
  const painted = await page.locator('#走势图_号码 canvas').evaluate((canvas, colour) => {
    const c = canvas as HTMLCanvasElement;
    const pixels = (c.getContext('2d') as CanvasRenderingContext2D)
                       .getImageData(0, 0, c.width, c.height).data;
    const [r, g, b] = [1, 3, 5].map((at) => Number.parseInt(colour.slice(at, at + 2), 16));
    for (let i = 0; i < pixels.length; i += 4) {
      if (pixels[i] === r && pixels[i + 1] === g && pixels[i + 2] === b) {
        return true;
      }
    }
    return false;
  }, colours.background[newest - 1] ?? '');
  expect(painted, `car ${newest}'s colour in the grid`).toBe(true);
});

// Where an element lies on the screen.
async function box(page: Page, selector: string): Promise<{top: number; bottom: number; left: number;
                                                        right: number}> {
  return page.locator(selector).first().evaluate((element) => {
    const at = element.getBoundingClientRect();
    return {top: at.top, bottom: at.bottom, left: at.left, right: at.right};
  });
}

test('on a phone: the history a tap away, 走势 at the newest draw with its run figures on screen',
     async ({browser, service}) => {
  const context = await browser.newContext(kPhone);
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const page = await context.newPage();
  await openPage(page, service);
  fs.mkdirSync(kScreenshots, {recursive: true});

  // The page's links go to the history, past the plan.
  await page.getByRole('navigation').getByRole('link', {name: '历史开奖'}).click();
  await expect.poll(async () => (await box(page, '#历史开奖_行 tr')).top).toBeGreaterThan(0);
  const firstRow = await box(page, '#历史开奖_行 tr');
  expect(firstRow.bottom).toBeLessThanOrEqual(844);
  expect(firstRow.right).toBeLessThanOrEqual(390);
  await page.screenshot({path: path.join(kScreenshots, 'web-phone-history.png')});

  // 复制's balloon stays on the screen.
  await page.getByRole('navigation').getByRole('link', {name: '计划'}).click();
  await page.getByRole('button', {name: '复制'}).click();
  await expect(page.locator('#气球提示框1')).toBeVisible();
  const balloon = await box(page, '#气球提示框1');
  expect(balloon.left).toBeGreaterThanOrEqual(0);
  expect(balloon.right).toBeLessThanOrEqual(390);
  expect(balloon.top).toBeGreaterThanOrEqual(0);

  for (const count of ['100', '500']) {
    await page.getByRole('button', {name: '走势'}).click();
    await page.locator('#下拉框_期数').selectOption(count);
    await expect(page.locator('#标签_走势范围')).toHaveText(new RegExp(` ${count}期：`));
    // The grid ends at the newest draw, and the grid's end is on the screen.
    const grid = await page.locator('#走势图_号码').evaluate(async (element) => {
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const at = element.getBoundingClientRect();
      return {atEnd: element.scrollTop + element.clientHeight >= element.scrollHeight - 2,
              bottom: at.bottom, height: at.height};
    });
    expect(grid.atEnd, `${count} draws`).toBe(true);
    expect(grid.height).toBeGreaterThan(100);
    expect(grid.bottom).toBeLessThanOrEqual(844);
    // The longest run and its chance are on screen without scrolling sideways.
    for (const caption of ['最长连出', '最长连出的机会']) {
      const header = page.locator('#表格_走势统计 thead th', {hasText: new RegExp(`^${caption}$`)});
      const at = await header.evaluate((element) => element.getBoundingClientRect().right);
      expect(at, caption).toBeLessThanOrEqual(390);
    }
    expect(await page.locator('#表格_走势统计').evaluate(
               (table) => (table.parentElement as HTMLElement).scrollWidth <=
                          (table.parentElement as HTMLElement).clientWidth)).toBe(true);
    if (count === '100') {
      await page.screenshot({path: path.join(kScreenshots, 'web-phone-trend.png')});
    }
    await page.keyboard.press('Escape');
  }
  await context.close();
});

test('before the service\'s first reply the page shows no made-up figures', async ({page, service}) => {
  // Every text the draw's labels ever show, from the page's first paint on.
  await page.addInitScript(() => {
    const seen: string[] = [];
    (window as unknown as {seen: string[]}).seen = seen;
    const watch = () => {
      const labels = ['透明标签_当前期号', '开奖号码', '透明标签_开奖时间'].map(
          (id) => document.getElementById(id));
      const note = () => {
        for (const label of labels) {
          if (label?.id === '开奖号码') {
            seen.push(...[...label.querySelectorAll('li')].map((tile) => `tile ${tile.textContent}`));
          } else if (label !== null) {
            seen.push(label.textContent ?? '');
          }
        }
      };
      note();
      new MutationObserver(note).observe(document.body, {subtree: true, childList: true,
                                                         characterData: true});
    };
    document.addEventListener('DOMContentLoaded', watch);
  });
  // The service's replies are held back a while.
  let release: () => void = () => undefined;
  const held = new Promise<void>((resolve) => {
    release = resolve;
  });
  let asked = 0;
  await page.context().route('**/api/v1/**', async (route) => {
    ++asked;
    await held;
    await route.continue();
  });
  await page.goto(service.url('/web/'));
  // The page has asked and waits for its answer.
  await expect.poll(() => asked).toBeGreaterThan(0);
  await page.waitForTimeout(1000);
  await expect(page.locator('#透明标签_当前期号')).toHaveText('当前期号：—');
  await expect(page.locator('#透明标签_开奖时间')).toHaveText('—');
  await expect(page.locator('#开奖号码 li')).toHaveText(Array(10).fill(''));
  release();
  await openPage(page, service);
  await expect(page.locator('#透明标签_开奖时间')).toHaveText(/^(\d\d：\d\d|正在开奖……)$/);
  const seen = await page.evaluate(() => (window as unknown as {seen: string[]}).seen);
  expect(seen.length).toBeGreaterThan(0);
  expect(seen.filter((text) => /^tile 00$|00：00：00|0000-00/.test(text))).toEqual([]);
});
