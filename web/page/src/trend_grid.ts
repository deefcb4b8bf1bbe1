// The trend grid of one position, as the desktop's: a row per draw (oldest at the top), the
// period, the ten numbers with the drawn one marked in its car's colours and the marks joined by
// a line, then 单/双 and 大/小, marked as the core says a car makes them come. Only the rows in
// view are painted, so 500 draws cost no more than the rows on screen; the columns narrow to fit
// a phone. It opens at the newest draw, and stays there while new ones come.
import type {Draw} from './api';

// The trend's items after the numbers (单 双 大 小), and those a car 1..10 makes come, by index.
export interface TrendPairs {
  trendPairItems(): string[];
  trendPairsOf(car: number): number[];
}

const kRowHeight = 22;
const kHeaderHeight = 24;
const kFirstPairColumn = 11;  // after the period and 01..10
const kMaxCell = 28;
const kMinCell = 18;

const kNumberMark = '#c0392b';
const kJoinLine = '#7a8696';
const kPairMark = '#1c3d6e';
const kGridLine = '#dddddd';
// The numbers not drawn: quieter than the marks, still 4.5:1 on the rows.
const kOtherNumber = '#6e6e6e';
interface Row {
  period: string;
  number: number;
  pairs: number[];  // the pair items it makes come, by index
}

export class TrendGrid {
  private rows: Row[] = [];
  private readonly canvas: HTMLCanvasElement;
  private readonly spacer: HTMLElement;
  private periodWidth = 96;
  private cellWidth = kMaxCell;
  private painting = false;
  // Whether the next layout brings the newest row into view: set by new draws until shown.
  private toNewest = true;
  private readonly pairItems: string[];
  private readonly columns: number;

  constructor(private readonly box: HTMLElement, private readonly core: TrendPairs) {
    this.pairItems = core.trendPairItems();
    this.columns = kFirstPairColumn + this.pairItems.length;
    this.canvas = box.querySelector('canvas') as HTMLCanvasElement;
    this.spacer = box.querySelector('.trend-grid-rows') as HTMLElement;
    box.addEventListener('scroll', () => this.schedulePaint());
    // Shown again (the window opened) or resized: laid out anew, at the newest draw if it was.
    new ResizeObserver(() => this.layout(this.toNewest)).observe(box);
  }

  // Each car's colours as the page's style sets them (--car-N, --car-N-text).
  private carColours(): {background: string; text: string}[] {
    const style = getComputedStyle(document.documentElement);
    const colours = [{background: kNumberMark, text: '#ffffff'}];
    for (let car = 1; car <= 10; ++car) {
      colours.push({
        background: style.getPropertyValue(`--car-${car}`).trim() || kNumberMark,
        text: style.getPropertyValue(`--car-${car}-text`).trim() || '#ffffff',
      });
    }
    return colours;
  }

  // `draws` oldest first; `position` 1..10. Scrolls the newest row into view.
  setDraws(draws: Draw[], position: number): void {
    this.rows = draws.map((draw) => {
      const number = draw.numbers[position - 1] ?? 0;
      return {period: draw.period, number, pairs: number === 0 ? [] : this.core.trendPairsOf(number)};
    });
    this.layout(true);
  }

  rowCount(): number {
    return this.rows.length;
  }

  private layout(toNewest: boolean): void {
    const atBottom = this.box.scrollTop + this.box.clientHeight >= this.box.scrollHeight - 2;
    const height = this.box.clientHeight;
    const width = this.box.clientWidth;
    const context = this.canvas.getContext('2d');
    if (context === null || height === 0 || width === 0) {
      // Not on screen (the window closed): the newest row is brought into view once it shows.
      this.toNewest ||= toNewest;
      return;
    }
    context.font = '12px sans-serif';
    const longest = this.rows.reduce((a, row) => (row.period.length > a.length ? row.period : a),
                                     '00000000');
    this.periodWidth = Math.ceil(context.measureText(longest).width) + 12;
    const cells = this.columns - 1;
    this.cellWidth = Math.max(kMinCell, Math.min(kMaxCell,
                                                 Math.floor((width - this.periodWidth) / cells)));
    this.spacer.style.height =
        `${Math.max(0, kHeaderHeight + this.rows.length * kRowHeight - height)}px`;
    const ratio = window.devicePixelRatio || 1;
    this.canvas.style.width = `${width}px`;
    this.canvas.style.height = `${height}px`;
    this.canvas.width = Math.round(width * ratio);
    this.canvas.height = Math.round(height * ratio);
    if (toNewest || atBottom) {
      this.box.scrollTop = this.box.scrollHeight;
    }
    this.toNewest = false;
    this.paint();
  }

  private schedulePaint(): void {
    if (!this.painting) {
      this.painting = true;
      requestAnimationFrame(() => {
        this.painting = false;
        this.paint();
      });
    }
  }

  private columnLeft(column: number): number {
    return column === 0 ? 0 : this.periodWidth + (column - 1) * this.cellWidth;
  }

  private paint(): void {
    const context = this.canvas.getContext('2d');
    if (context === null) {
      return;
    }
    const ratio = this.canvas.width / Math.max(1, this.canvas.clientWidth);
    const viewWidth = this.canvas.clientWidth;
    const viewHeight = this.canvas.clientHeight;
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, viewWidth, viewHeight);
    const offset = this.box.scrollTop;
    const width = this.columnLeft(this.columns);
    const cell = this.cellWidth;
    const top = Math.max(0, Math.floor(offset / kRowHeight));
    const bottom = Math.min(this.rows.length - 1,
                            Math.floor((offset + viewHeight - kHeaderHeight) / kRowHeight));
    const rowTop = (row: number) => kHeaderHeight + row * kRowHeight - offset;
    const centre = (row: number, column: number): [number, number] =>
        [this.columnLeft(column) + cell / 2, rowTop(row) + kRowHeight / 2];

    context.save();
    context.beginPath();
    context.rect(0, kHeaderHeight, viewWidth, viewHeight - kHeaderHeight);
    context.clip();
    context.textAlign = 'center';
    context.textBaseline = 'middle';
    for (let row = top; row <= bottom; ++row) {
      const y = rowTop(row);
      const r = this.rows[row] as Row;
      if (row % 2 === 1) {
        context.fillStyle = '#f5f7fa';
        context.fillRect(0, y, width, kRowHeight);
      }
      context.fillStyle = kGridLine;
      context.fillRect(0, y + kRowHeight - 1, width, 1);
      context.font = '12px sans-serif';
      context.fillStyle = '#222222';
      context.textAlign = 'left';
      context.fillText(r.period, 4, y + kRowHeight / 2);
      context.textAlign = 'center';
      context.fillStyle = kOtherNumber;
      for (let n = 1; n <= 10; ++n) {
        if (n !== r.number) {
          context.fillText(String(n), ...centre(row, n));
        }
      }
    }
    // The line joining the marks, under them; one segment past the rows in view on each side.
    context.strokeStyle = kJoinLine;
    context.lineWidth = 1.5;
    context.beginPath();
    let drawing = false;
    for (let row = Math.max(0, top - 1); row <= Math.min(this.rows.length - 1, bottom + 1); ++row) {
      const number = (this.rows[row] as Row).number;
      if (number === 0) {
        drawing = false;
        continue;
      }
      const [x, y] = centre(row, number);
      if (drawing) {
        context.lineTo(x, y);
      } else {
        context.moveTo(x, y);
        drawing = true;
      }
    }
    context.stroke();
    context.font = 'bold 12px sans-serif';
    const colours = this.carColours();
    for (let row = top; row <= bottom; ++row) {
      const {number, pairs} = this.rows[row] as Row;
      if (number === 0) {
        continue;
      }
      const [x, y] = centre(row, number);
      const colour = colours[number] ?? {background: kNumberMark, text: '#ffffff'};
      context.fillStyle = colour.background;
      context.beginPath();
      context.ellipse(x, y, cell / 2 - 3, kRowHeight / 2 - 2, 0, 0, Math.PI * 2);
      context.fill();
      context.fillStyle = colour.text;
      context.fillText(String(number), x, y);
      // 单/双 and 大/小: the one that came is marked.
      for (const item of pairs) {
        const left = this.columnLeft(kFirstPairColumn + item) + 2;
        context.fillStyle = kPairMark;
        context.beginPath();
        context.roundRect(left, rowTop(row) + 2, cell - 4, kRowHeight - 4, 3);
        context.fill();
        context.fillStyle = '#ffffff';
        context.fillText(this.pairItems[item] as string, left + (cell - 4) / 2, y);
      }
    }
    context.restore();

    // The header stays put above the rows.
    context.fillStyle = '#e8eef6';
    context.fillRect(0, 0, viewWidth, kHeaderHeight);
    context.font = '12px sans-serif';
    context.fillStyle = kPairMark;
    context.textAlign = 'left';
    context.fillText('期号', 4, kHeaderHeight / 2);
    context.textAlign = 'center';
    for (let column = 1; column < this.columns; ++column) {
      const caption = column < kFirstPairColumn ? String(column).padStart(2, '0') :
                                                  this.pairItems[column - kFirstPairColumn] as string;
      context.fillText(caption, this.columnLeft(column) + cell / 2, kHeaderHeight / 2);
    }
    context.fillStyle = kGridLine;
    context.fillRect(0, kHeaderHeight - 1, width, 1);
    for (const column of [1, kFirstPairColumn, kFirstPairColumn + 2]) {
      context.fillRect(this.columnLeft(column), 0, 1, viewHeight);
    }
  }
}
