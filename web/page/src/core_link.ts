// What the page's own thread asks of the core: the answers the worker sent once ready, and the
// calls that go to the worker and come back.
import type {Draw} from './api';
import type {Answer, RecordEntry, RecordReport, ShellTexts, Trend} from './core';
import type {Question, Reply, ToPage, ToWorker} from './messages';

type Ready = Extract<ToPage, {kind: 'ready'}>;

export class CoreLink {
  private next = 1;
  private readonly waiting = new Map<number, (reply: Reply) => void>();

  constructor(private readonly worker: Worker, private readonly ready: Ready) {}

  shellTexts(): ShellTexts {
    return this.ready.texts;
  }

  // The trend's items after the numbers (单 双 大 小), and those a car 1..10 makes come, by index.
  trendPairItems(): string[] {
    return this.ready.pairItems;
  }

  trendPairsOf(car: number): number[] {
    return this.ready.pairsOf[car] ?? [];
  }

  trendOwnDrawsText(count: number): string {
    const texts = this.ready.ownDrawsTexts;
    return texts[Math.min(Math.max(count, 0), texts.length - 1)] ?? '';
  }

  trend(position: number, count: number, draws: Draw[]): Promise<Answer<Trend>> {
    return this.ask({call: 'trend', position, count, draws}) as Promise<Answer<Trend>>;
  }

  // The record's entries (oldest first) and what the 实测记录 window shows of them; readFailed
  // says why the entries could not be read, when they could not.
  record(): Promise<Answer<{entries: RecordEntry[]; report: RecordReport; readFailed: string}>> {
    return this.ask({call: 'record'}) as
        Promise<Answer<{entries: RecordEntry[]; report: RecordReport; readFailed: string}>>;
  }

  recordCsv(): Promise<Answer<{text: string}>> {
    return this.ask({call: 'recordCsv'}) as Promise<Answer<{text: string}>>;
  }

  answered(id: number, reply: Reply): void {
    this.waiting.get(id)?.(reply);
    this.waiting.delete(id);
  }

  private ask(question: Question): Promise<Reply> {
    const id = this.next++;
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      const message: ToWorker = {kind: 'ask', id, question};
      this.worker.postMessage(message);
    });
  }
}
