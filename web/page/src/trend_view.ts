// 走势: how each number, 单/双 and 大/小 came at one position over the newest draws, as the
// desktop's trend window shows it: the grid, the figures the core computes (the same as
// pk10-plan trend) with the hottest and coldest rows marked, and the reminder that draws are
// independent.
import type {Draw} from './api';
import type {Answer, Trend, TrendColumn, TrendRow} from './core';
import {byId, make} from './dom';
import {TrendFeed} from './trend_feed';
import {TrendGrid, type TrendPairs} from './trend_grid';

// What the window asks of the core: its texts, the pairs and the figures of some draws.
export interface TrendSource extends TrendPairs {
  shellTexts(): {trendIndependence: string};
  trend(position: number, count: number, draws: Draw[]): Answer<Trend> | Promise<Answer<Trend>>;
}

// The columns a phone shows: the item, how often it came and how far from the expected (the
// rows marked hot and cold), and the longest run with its chance, the figures that say whether
// a run is out of the ordinary.
const kPhoneColumns = new Set(['item', 'count', 'deviation', 'longest_run', 'chance_of_longest']);

function itemCaption(item: string): string {
  return item === '大' ? '大（6–10）' : item === '小' ? '小（1–5）' : item;
}

function cellText(row: TrendRow, column: TrendColumn, index: number): string {
  if (index === 0) {
    return itemCaption(row.item);
  }
  const cell = row.cells[index] ?? '';
  return column.percent ? `${cell}%` : cell;
}

export class TrendView {
  private readonly dialog = byId<HTMLDialogElement>('走势窗口');
  private readonly position = byId<HTMLSelectElement>('下拉框_名次');
  private readonly count = byId<HTMLSelectElement>('下拉框_期数');
  private readonly caption = byId('标签_走势范围');
  private readonly notice = byId('标签_走势提示');
  private readonly table = byId<HTMLTableElement>('表格_走势统计');
  private readonly independence = byId('标签_独立提示');
  private readonly gridBox = byId('走势图_号码');
  private readonly grid: TrendGrid;
  // The figures asked for last; an answer to an earlier question is dropped.
  private asked = 0;

  constructor(private readonly core: TrendSource, private readonly feed: TrendFeed) {
    this.grid = new TrendGrid(this.gridBox, core);
    this.position.addEventListener('change', () => void this.showDraws());
    this.count.addEventListener('change', () => void this.refresh(false));
    this.independence.textContent = core.shellTexts().trendIndependence;
  }

  private drawCount(): number {
    return Number(this.count.value);
  }

  async open(): Promise<void> {
    if (!this.dialog.open) {
      this.dialog.showModal();
    }
    await this.refresh(true);
  }

  // After the page took new draws.
  takeNewDraws(): void {
    this.feed.takeNewDraws();
    if (this.dialog.open) {
      void this.showDraws();
    }
  }

  private async refresh(fresh: boolean): Promise<void> {
    await this.feed.load(this.drawCount(), fresh);
    await this.showDraws();
  }

  // The grid, the range and the figures of the same draws, shown together once the figures come.
  private async showDraws(): Promise<void> {
    const start = performance.now();
    const draws = this.feed.newest(this.drawCount());
    const position = Number(this.position.value);
    const positionName = this.position.selectedOptions[0]?.textContent ?? '';
    const asked = ++this.asked;
    const trend = await this.core.trend(position, draws.length, draws);
    if (asked !== this.asked) {
      return;
    }
    this.grid.setDraws(draws, position);
    const first = draws[0];
    const last = draws[draws.length - 1];
    this.caption.textContent = first === undefined || last === undefined
        ? '暂无开奖'
        : `${positionName} ${draws.length}期：${first.period} 至 ${last.period}`;
    this.gridBox.setAttribute('aria-label', `${this.caption.textContent} 走势图`);
    this.notice.textContent = this.feed.notice();
    this.notice.hidden = this.feed.notice() === '';
    this.showTable(trend.ok ? trend : null);
    performance.clearMeasures('pk10-trend');
    performance.measure('pk10-trend', {start, detail: draws.length});
  }

  private showTable(trend: Trend | null): void {
    const body = this.table.tBodies[0] as HTMLTableSectionElement;
    if (trend === null) {
      body.replaceChildren();
      return;
    }
    const head = this.table.tHead as HTMLTableSectionElement;
    if (head.rows.length === 0) {
      const row = head.insertRow();
      for (const column of trend.columns) {
        const th = make('th', column.caption, kPhoneColumns.has(column.name) ? undefined : 'wide');
        th.scope = 'col';
        row.append(th);
      }
    }
    let hot = -1;
    let cold = -1;
    trend.rows.forEach((row, i) => {
      if (row.deviation > 0 && (hot < 0 || row.deviation > (trend.rows[hot] as TrendRow).deviation)) {
        hot = i;
      }
      if (row.deviation < 0 &&
          (cold < 0 || row.deviation < (trend.rows[cold] as TrendRow).deviation)) {
        cold = i;
      }
    });
    body.replaceChildren(...trend.rows.map((row, i) => {
      const tr = make('tr', undefined, i === hot ? 'hot' : i === cold ? 'cold' : '');
      trend.columns.forEach((column, c) => {
        const wide = kPhoneColumns.has(column.name) ? undefined : 'wide';
        const cell = c === 0 ? make('th', cellText(row, column, c), wide)
                             : make('td', cellText(row, column, c), wide);
        if (c === 0) {
          (cell as HTMLTableCellElement).scope = 'row';
        }
        tr.append(cell);
      });
      return tr;
    }));
  }
}
