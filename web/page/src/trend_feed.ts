// The draws behind 走势, as the desktop's TrendFeed: up to 500 from the service, asked for when
// the window opens and when more are wanted than it holds, then kept up to date from the page's
// own draws. When the service cannot be reached the page's own draws are shown, and it says so.
import {comparePeriods, type Draw, fetchDraws} from './api';

export class TrendFeed {
  private draws: Draw[] = [];  // newest first
  private asked = 0;
  private fromService = false;
  private noticeText = '';
  private loading: Promise<void> | null = null;

  // `limit`: the most draws held, the trend's longest window.
  constructor(private readonly own: () => Draw[],
              private readonly ownDrawsText: (count: number) => string,
              private readonly limit: number) {}

  // Makes the newest `count` draws ready: asks the service when `fresh`, when it holds fewer or
  // when the last attempt failed.
  async load(count: number, fresh: boolean): Promise<void> {
    count = Math.min(Math.max(count, 1), this.limit);
    while (this.loading !== null) {
      await this.loading;
      fresh = false;
    }
    if (!fresh && this.fromService && this.asked >= count) {
      return;
    }
    this.loading = this.ask(count);
    try {
      await this.loading;
    } finally {
      this.loading = null;
    }
  }

  private async ask(count: number): Promise<void> {
    try {
      const page = await fetchDraws(count);
      if (page.draws.length === 0) {
        this.useOwn();
        return;
      }
      this.draws = page.draws;
      this.asked = count;
      this.fromService = true;
      this.noticeText = '';
      this.merge();
    } catch {
      this.useOwn();
    }
  }

  // The newest `count` draws held, oldest first.
  newest(count: number): Draw[] {
    return this.draws.slice(0, Math.max(count, 0)).reverse();
  }

  // Empty while the draws come from the service; else why the page's own draws are shown.
  notice(): string {
    return this.noticeText;
  }

  // After the page took new draws.
  takeNewDraws(): void {
    if (this.fromService) {
      this.merge();
    } else {
      this.useOwn();
    }
  }

  private merge(): void {
    const front = this.draws[0];
    const newer = this.own().filter(
        (draw) => front === undefined || comparePeriods(draw.period, front.period) > 0);
    this.draws = [...newer, ...this.draws].slice(0, this.limit);
  }

  private useOwn(): void {
    this.draws = this.own().slice(0, this.limit);
    this.fromService = false;
    this.asked = 0;
    this.noticeText = this.ownDrawsText(this.draws.length);
  }
}
