// What the page's logic writes into the main window and reads from it, as the desktop's
// MainView: the newest draw, the countdown, the history list, the plan box and the service's
// state.
import type {Draw} from './api';
import {byId, make} from './dom';
import {PlanBoxView} from './plan_box_view';
import type {CarColours, HistoryRow} from './view_types';

const kBalloonMs = 3000;
const kBackShownMs = 10000;
// The balloon keeps this far from the screen's edges.
const kEdge = 8;
// The car colours of the last visit, so a page painted from what it kept is coloured at once.
const kColoursKey = 'pk10-car-colours';

// 大 单 龙 are marked red, 小 双 虎 blue.
const kHigh = new Set(['大', '单', '龙']);
const kLow = new Set(['小', '双', '虎']);

function two(n: number): string {
  return String(n).padStart(2, '0');
}

function markedCell(text: string, className: string): HTMLTableCellElement {
  const mark = kHigh.has(text) ? ' high' : kLow.has(text) ? ' low' : '';
  return make('td', text, className + mark);
}

// The ten numbers as coloured tiles; the text stays "03,01,…" for a reader and a copy (the
// commas are there at no size).
export function numberTiles(numbers: number[]): HTMLElement {
  const tiles = make('span', undefined, 'balls');
  numbers.forEach((n, i) => {
    if (i > 0) {
      tiles.append(',');
    }
    tiles.append(make('span', two(n), `ball car-${n}`));
  });
  return tiles;
}

// The most history rows made in one task.
const kRowsAtOnce = 12;

function historyRow(row: HistoryRow): HTMLTableRowElement {
  const tr = make('tr');
  const numbers = make('td', undefined, 'numbers');
  numbers.append(numberTiles(row.numbers));
  tr.append(make('td', row.period, 'period'), numbers, make('td', row.time, 'time'),
            make('td', String(row.sum), 'sum'), markedCell(row.sumSize, 'size'),
            markedCell(row.sumParity, 'parity'),
            ...row.dragonTiger.map((pick) => markedCell(pick, 'dragon')));
  return tr;
}

export class MainView {
  private readonly period = byId('透明标签_当前期号');
  private readonly numberList = byId('开奖号码');
  private readonly numbers = [...this.numberList.querySelectorAll('li')];
  private readonly countdown = byId('透明标签_开奖时间');
  private readonly historyTable = byId('超级列表框_历史开奖');
  private readonly history = byId<HTMLTableSectionElement>('历史开奖_行');
  private readonly plan = new PlanBoxView(byId<HTMLTextAreaElement>('编辑框_计划'));
  private readonly formula = byId<HTMLSelectElement>('组合框_公式期数');
  private readonly status = byId('服务状态');
  private readonly balloon = byId('气球提示框1');
  private rowsByPeriod = new Map<string, HTMLTableRowElement>();
  private restTimer: number | undefined;
  private balloonTimer: number | undefined;
  private statusTimer: number | undefined;
  private drawShown = false;

  constructor() {
    try {
      const kept = JSON.parse(localStorage.getItem(kColoursKey) ?? 'null') as CarColours | null;
      if (kept !== null) {
        this.applyCarColours(kept);
      }
    } catch {
      // Nothing kept, or storage refused: the numbers keep the page's own colour until told.
    }
  }

  // The colours of cars 1..10 (core.carColours()), as --car-N and --car-N-text: the numbers of
  // 实时开奖, 历史开奖 and 走势 take them. Called once the core is ready.
  setCarColours(colours: CarColours): void {
    this.applyCarColours(colours);
    try {
      localStorage.setItem(kColoursKey, JSON.stringify(colours));
    } catch {
      // Not kept: the next visit paints its kept draws in the page's own colour first.
    }
  }

  private applyCarColours(colours: CarColours): void {
    const root = document.documentElement.style;
    for (let car = 1; car <= 10; ++car) {
      const background = colours.background[car - 1];
      const text = colours.text[car - 1];
      if (typeof background === 'string' && typeof text === 'string') {
        root.setProperty(`--car-${car}`, background);
        root.setProperty(`--car-${car}-text`, text);
      }
    }
  }

  // 透明标签_当前期号 gets the caption, 透明标签_开奖1..10 the numbers in their cars' colours.
  showLatestDraw(caption: string, draw: Draw): void {
    this.period.textContent = caption;
    this.numberList.classList.remove('waiting');
    draw.numbers.forEach((n, i) => {
      const label = this.numbers[i];
      if (label !== undefined) {
        label.textContent = two(n);
        label.className = `car-${n}`;
      }
    });
    // When the page first showed a draw and a plan, for the timing test.
    if (!this.drawShown) {
      this.drawShown = true;
      performance.mark('pk10-draw-shown', {detail: draw.period});
    }
  }

  setCountdownText(text: string): void {
    this.countdown.classList.remove('waiting');
    if (this.countdown.textContent !== text) {
      this.countdown.textContent = text;
    }
  }

  // The rows of 历史开奖, newest first, as core.drawRows() reads the draws: the period, the
  // numbers (text "03,01,…"), the time, 冠亚和 with 大/小 and 单/双, and 龙虎 of places 1–5.
  showHistory(rows: HistoryRow[]): void {
    if (this.history.rows.length === 0 && rows.length > 0) {
      // The first rows are laid out a frame after the rest of the page, so the page's first
      // paint (the draw and the plan) is not held up by fifty rows of tiles.
      this.history.classList.add('later');
      requestAnimationFrame(() => requestAnimationFrame(() => this.history.classList.remove('later')));
    }
    const longest = rows.reduce((most, row) => Math.max(most, row.period.length), 0);
    this.historyTable.style.setProperty('--period-chars', String(Math.max(longest, 6)));
    // A draw's row never changes: the rows shown already are kept, and only new ones made, a
    // few at a time, so no one task holds the page up (a new draw makes one).
    window.clearTimeout(this.restTimer);
    const shown: HTMLTableRowElement[] = [];
    let made = 0;
    for (const row of rows) {
      let tr = this.rowsByPeriod.get(row.period);
      if (tr === undefined) {
        if (made === kRowsAtOnce) {
          break;
        }
        tr = historyRow(row);
        ++made;
      }
      shown.push(tr);
    }
    this.rowsByPeriod = new Map(shown.map((tr, i) => [(rows[i] as HistoryRow).period, tr]));
    this.history.replaceChildren(...shown);
    if (shown.length < rows.length) {
      this.restTimer = window.setTimeout(() => this.showHistory(rows), 0);
    }
  }

  // Replaces the plan box's text and shows its end, as the desktop's plan box does.
  showPlanText(text: string): void {
    this.plan.show(text);
  }

  // The plan box's text as the logic gave it (lines ending "\r\n"), for 复制.
  planText(): string {
    return this.plan.text();
  }

  // Selects the whole plan box, for a copy without the clipboard's permission.
  selectPlanText(): void {
    this.plan.selectAll();
  }

  // The text of 组合框_公式期数 as a whole number; 0 when it is none.
  readFormulaPeriods(): number {
    const n = Number.parseInt(this.formula.value, 10);
    return Number.isNaN(n) ? 0 : n;
  }

  selectFormulaItem(periods: number): void {
    this.formula.value = String(periods);
  }

  // While the service cannot be reached, `retrying`; once it answers again, `back` for a while.
  showServiceState(reachable: boolean, text: string): void {
    window.clearTimeout(this.statusTimer);
    this.status.textContent = text;
    this.status.hidden = text === '';
    this.status.classList.toggle('unreachable', !reachable);
    this.countdown.classList.toggle('unreachable', !reachable);
    this.countdown.title = reachable ? '' : text;
    if (reachable && text !== '') {
      this.statusTimer = window.setTimeout(() => {
        this.status.hidden = true;
      }, kBackShownMs);
    }
  }

  // The balloon tip over a button, kept inside the screen, gone after a few seconds.
  showBalloon(over: HTMLElement, text: string): void {
    window.clearTimeout(this.balloonTimer);
    this.balloon.textContent = text;
    this.balloon.hidden = false;
    const box = over.getBoundingClientRect();
    const parent = this.balloon.offsetParent?.getBoundingClientRect() ?? {left: 0, top: 0};
    const width = this.balloon.offsetWidth;
    const screenWidth = document.documentElement.clientWidth;
    const left = Math.min(Math.max(box.left + box.width / 2 - width / 2, kEdge),
                          screenWidth - kEdge - width);
    // Above the button, or below it when the button is at the screen's top.
    const height = this.balloon.offsetHeight;
    const top = box.top - height - kEdge >= kEdge ? box.top - height - kEdge : box.bottom + kEdge;
    this.balloon.style.left = `${Math.round(left - parent.left)}px`;
    this.balloon.style.top = `${Math.round(top - parent.top)}px`;
    this.balloonTimer = window.setTimeout(() => {
      this.balloon.hidden = true;
    }, kBalloonMs);
  }
}
