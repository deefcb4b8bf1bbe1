// The page's plan, held in the page's worker as the desktop program holds it: started from the
// service, each new draw through the plan, the buttons, the service's state. One worker in the
// browser feeds the plan (the one holding the feed lock): it resumes the plan the last one kept,
// takes the draws missed meanwhile, keeps the plan and the record, and tells the others, which
// only show what it tells them. When it closes, one of the others takes over from what it kept.
import {type Draw, fetchDraws, fetchNewest, type NewestReply} from './api';
import type {
  Core, DueClock, PlanSession, ProductFacts, RecordEntry, SettledEntry, ShellTexts, Shown,
} from './core';
import {DrawFeed, type FeedListener, type TakenDraw} from './feed';
import type {OnChannel, Question, Reply, Screen, ToPage} from './messages';
import type {Kept, PageStore} from './store';

const kStartRetryMs = 3000;

function recordEntry(settled: SettledEntry): RecordEntry {
  const {line: _line, notice: _notice, ...entry} = settled;
  return entry;
}

export class PlanKeeper implements FeedListener {
  private session: PlanSession | null = null;
  private draws: Draw[] = [];  // newest first
  private screen: Screen = {caption: '', latest: null, rows: [], plan: ''};
  private leading = false;
  private fromService = false;
  private reachableNow: boolean | null = null;
  private serviceText = '';
  private lastReply: NewestReply | null = null;
  private countdownShown = '';
  // The page's clocks as last read, and this worker's own at that moment: the page's time now is
  // that reading moved on by what this worker's clocks counted since.
  private pageMono = performance.now();
  private pageWall = Date.now();
  private readAtMono = performance.now();
  private readAtWall = Date.now();
  private startTimer: ReturnType<typeof setTimeout> | undefined;
  private starting = false;
  private readonly clock: DueClock;
  private readonly feed: DrawFeed;
  private readonly product: ProductFacts;
  private readonly texts: ShellTexts;

  constructor(private readonly core: Core, private store: PageStore | null,
              private readonly post: (message: ToPage) => void,
              private readonly channel: BroadcastChannel | null,
              private formulaPeriods: number) {
    this.clock = new core.DueClock();
    this.feed = new DrawFeed(core, this);
    this.product = core.product();
    this.texts = core.shellTexts();
    if (channel !== null) {
      channel.onmessage = (event: MessageEvent<OnChannel>) => this.heardOnChannel(event.data);
    }
  }

  // The store, come late (its upgrade waited for an older page to go): what is on screen now is
  // kept in it.
  attachStore(store: PageStore): void {
    this.store = store;
    if (this.leading) {
      void this.keep(this.draws, true);
    }
  }

  // Until this worker feeds the plan: what the feeding one showed last, then what it tells.
  follow(kept: Kept): void {
    this.draws = kept.draws;
    if (kept.plan !== null) {
      this.screen = kept.plan.screen;
    }
    this.tell({kind: 'hello'});
  }

  // This worker feeds the plan from now on: the plan as the last one kept it, if it can be
  // resumed, brought up to date from the service; else built anew from the service.
  async lead(): Promise<void> {
    this.leading = true;
    const kept = this.store?.usable() ? await this.store.loadKept().catch(() => null) : null;
    if (kept !== null && this.resume(kept)) {
      this.fromService = true;
      this.showService(true, this.texts.connecting);
      void this.feed.check().then(() => this.feed.connect());
      return;
    }
    if (kept !== null && kept.draws.length > 0) {
      // Nothing to resume: the kept draws are shown, and the plan made anew from the service.
      this.draws = kept.draws;
      this.session = this.newSession(this.draws.slice(0, this.product.historyCount));
      const shown = this.session.rebuild(this.formulaPeriods, performance.now());
      this.showScreen(shown.ok ? shown.text : '');
    }
    this.showService(true, this.texts.connecting);
    await this.startFromService();
  }

  private resume(kept: Kept): boolean {
    if (kept.plan === null || kept.draws.length === 0) {
      return false;
    }
    const periods = kept.plan.formulaPeriods;
    const session = this.newSession(kept.draws, periods);
    const resumed = session.resume(kept.plan.snapshot, performance.now());
    if (!resumed.ok) {
      session.delete();
      return false;
    }
    this.session?.delete();
    this.session = session;
    this.draws = kept.draws;
    if (periods !== this.formulaPeriods) {
      this.formulaPeriods = periods;
      this.post({kind: 'formulaPeriods', formulaPeriods: periods});
    }
    this.showScreen(resumed.text);
    return true;
  }

  private newSession(history: Draw[], periods = this.formulaPeriods): PlanSession {
    const session = new this.core.PlanSession();
    session.start(this.product.planType, periods);
    session.setHistory([...history].reverse());
    return session;
  }

  // The newest draw and the 50 up to it, the plan rebuilt from them; retried until it works.
  private async startFromService(): Promise<void> {
    if (this.starting || this.fromService || !this.leading) {
      return;
    }
    clearTimeout(this.startTimer);
    let newest: NewestReply;
    let history: Draw[];
    this.starting = true;
    try {
      newest = await fetchNewest();
      history = (await fetchDraws(this.product.historyCount,
                                  (BigInt(newest.draw.period) + 1n).toString())).draws;
    } catch {
      this.reachable(false);
      this.startTimer = setTimeout(() => void this.startFromService(), kStartRetryMs);
      return;
    } finally {
      this.starting = false;
    }
    this.session?.delete();
    this.session = this.newSession(history);
    this.draws = history;
    this.fromService = true;
    this.takeReply(newest);
    const shown = this.session.rebuild(this.formulaPeriods, performance.now());
    this.showScreen(shown.ok ? shown.text : this.screen.plan);
    void this.keep(history, true);
    this.reachable(true);
    this.feed.connect();
  }

  // The page is in view again, or online again.
  lookAgain(): void {
    if (!this.leading) {
      return;
    }
    if (this.fromService) {
      void this.feed.check();
    } else {
      void this.startFromService();
    }
  }

  lost(): void {
    if (!this.leading) {
      return;
    }
    if (this.fromService) {
      this.feed.lost();
    } else {
      this.reachable(false);
    }
  }

  newestHeld(): string | null {
    return this.fromService ? this.session?.newestPeriod() || null : null;
  }

  take(taken: TakenDraw[], reply: NewestReply): void {
    const session = this.session;
    if (session === null) {
      return;
    }
    const accepted: Draw[] = [];
    const settled: SettledEntry[] = [];
    let shown: Shown | null = null;
    for (const {draw, live} of taken) {
      const fed = live ? session.onNewDraw(draw, performance.now())
                       : session.onMissedDraw(draw, performance.now());
      if (!fed.ok) {
        continue;  // a draw the plan has taken already
      }
      shown = fed;
      accepted.push(draw);
      settled.push(...fed.settled);
    }
    const newest = accepted[accepted.length - 1];
    if (newest === undefined || shown === null) {
      return;
    }
    this.draws = [...accepted.reverse(), ...this.draws].slice(0, this.product.keptDraws);
    if (reply.draw.period === newest.period) {
      this.takeReply(reply);
    }
    this.showScreen(shown.text);
    void this.keep(accepted);
    void this.record(settled);
  }

  heard(reply: NewestReply): void {
    this.takeReply(reply);
    this.tell({kind: 'screen', screen: this.screen, draws: this.draws, reply});
  }

  reachable(reachable: boolean): void {
    if (reachable === this.reachableNow) {
      return;
    }
    const before = this.reachableNow;
    this.reachableNow = reachable;
    const text = !reachable ? this.texts.serviceRetrying
                            : before === false ? this.texts.serviceBack : '';
    this.showService(reachable, text);
    if (before !== null || !reachable) {
      this.post({kind: 'notice', what: 'service', unreachable: !reachable,
                 text: reachable ? this.texts.serviceBack : this.texts.serviceRetrying});
    }
  }

  // 切换: a new formula period count rebuilds the plan; the same one does nothing.
  switchPeriods(n: number): void {
    if (!this.leading) {
      this.tell({kind: 'switch', formulaPeriods: n});
      return;
    }
    if (n === this.formulaPeriods || n < 1 || this.session === null) {
      return;
    }
    this.formulaPeriods = n;
    this.tell({kind: 'formulaPeriods', formulaPeriods: n});
    const shown = this.session.rebuild(n, performance.now());
    if (shown.ok) {
      this.showScreen(shown.text);
      void this.keep([]);
    }
  }

  // 清理计划并重新获取.
  clearPlans(): void {
    if (!this.leading) {
      this.tell({kind: 'clear'});
      return;
    }
    const shown = this.session?.regenerate(this.formulaPeriods, performance.now());
    if (shown?.ok) {
      this.showScreen(shown.text);
      void this.keep([]);
    }
  }

  async answer(question: Question): Promise<Reply> {
    switch (question.call) {
      case 'trend':
        return this.core.trend(question.position, question.count, question.draws);
      case 'record':
      case 'recordCsv': {
        let entries: RecordEntry[] = [];
        let readFailed = '';
        if (this.store === null || !this.store.usable()) {
          readFailed = this.core.recordReadFailedText('IndexedDB');
        } else {
          try {
            entries = await this.store.loadRecord();
          } catch (error) {
            readFailed = this.core.recordReadFailedText(String(error));
          }
        }
        return this.withSession((session) => {
          if (question.call === 'recordCsv') {
            return session.recordCsv(entries);
          }
          const report = session.recordReport(entries);
          return report.ok ? {ok: true, entries, report, readFailed} : report;
        });
      }
    }
  }

  // The plan's session, or for a worker that does not feed the plan one resumed from what the
  // feeding one kept.
  private async withSession<T>(use: (session: PlanSession) => T): Promise<T> {
    if (this.session !== null) {
      return use(this.session);
    }
    const kept = this.store?.usable() ? await this.store.loadKept().catch(() => null) : null;
    const session = this.newSession(kept?.draws ?? [], kept?.plan?.formulaPeriods);
    if (kept?.plan) {
      session.resume(kept.plan.snapshot, performance.now());
    }
    try {
      return use(session);
    } finally {
      session.delete();
    }
  }

  private takeReply(reply: NewestReply): void {
    this.lastReply = reply;
    const [mono, wall] = this.pageNow();
    this.clock.take(reply.serverTime ?? '', reply.nextAt ?? '', mono, wall);
  }

  private pageNow(): [number, number] {
    return [this.pageMono + (performance.now() - this.readAtMono),
            this.pageWall + (Date.now() - this.readAtWall)];
  }

  private showScreen(plan: string): void {
    const newest = this.draws[0] ?? null;
    const rows = this.core.drawRows(this.draws.slice(0, this.product.historyCount));
    this.screen = {
      caption: newest === null ? '' : this.texts.currentPeriodCaption + newest.period,
      latest: newest,
      rows: rows.ok ? rows.rows : [],
      plan,
    };
    this.post({kind: 'screen', screen: this.screen, draws: this.draws});
    this.tell({kind: 'screen', screen: this.screen, draws: this.draws, reply: this.lastReply});
  }

  private showService(reachable: boolean, text: string): void {
    this.serviceText = text;
    this.post({kind: 'service', reachable, text});
    this.tell({kind: 'service', reachable, text});
  }

  // The draws taken and the plan now, kept together for the next visit or the next worker.
  private async keep(draws: Draw[], replaceDraws = false): Promise<void> {
    const snapshot = this.session?.snapshot();
    if (this.store === null || snapshot === undefined) {
      return;
    }
    const plan = snapshot.ok ? {snapshot: snapshot.snapshot, formulaPeriods: this.formulaPeriods,
                                screen: this.screen}
                             : null;
    await this.store.saveState(draws, plan, this.product.keptDraws, replaceDraws)
        .catch(() => undefined);
  }

  private async record(settled: SettledEntry[]): Promise<void> {
    for (const entry of settled) {
      this.post({kind: 'notice', what: 'forecast', unreachable: false, text: entry.notice});
    }
    if (settled.length === 0 || this.store === null) {
      return;
    }
    const added = await this.store.addRecordEntries(settled.map(recordEntry)).catch(() => 0);
    if (added > 0) {
      this.post({kind: 'recordChanged'});
      this.tell({kind: 'recordChanged'});
    }
  }

  private heardOnChannel(message: OnChannel): void {
    if (this.leading) {
      switch (message.kind) {
        case 'switch':
          this.switchPeriods(message.formulaPeriods);
          break;
        case 'clear':
          this.clearPlans();
          break;
        case 'hello':
          this.tell({kind: 'screen', screen: this.screen, draws: this.draws,
                     reply: this.lastReply});
          this.tell({kind: 'service', reachable: this.reachableNow !== false,
                     text: this.serviceText});
          break;
        default:
          break;
      }
      return;
    }
    switch (message.kind) {
      case 'screen':
        this.screen = message.screen;
        this.draws = message.draws;
        if (message.reply !== null) {
          this.takeReply(message.reply);
        }
        this.post({kind: 'screen', screen: message.screen, draws: message.draws});
        break;
      case 'service':
        this.post({kind: 'service', reachable: message.reachable, text: message.text});
        break;
      case 'recordChanged':
        this.post({kind: 'recordChanged'});
        break;
      case 'formulaPeriods':
        this.formulaPeriods = message.formulaPeriods;
        this.post({kind: 'formulaPeriods', formulaPeriods: message.formulaPeriods});
        break;
      default:
        break;
    }
  }

  private tell(message: OnChannel): void {
    this.channel?.postMessage(message);
  }

  // The countdown, and a look at the service while the draw is overdue, at the page's clocks'
  // reading.
  tick(mono: number, wall: number): void {
    this.pageMono = mono;
    this.pageWall = wall;
    this.readAtMono = performance.now();
    this.readAtWall = Date.now();
    if (!this.clock.known()) {
      return;
    }
    const text = this.clock.countdownText(mono, wall) || this.texts.drawing;
    if (text !== this.countdownShown) {
      this.countdownShown = text;
      this.post({kind: 'countdown', text});
    }
    if (this.leading && this.fromService && this.clock.shouldPoll(mono, wall)) {
      void this.feed.check();
    }
  }
}
