// The page's logic, as the desktop program's start-up, draw timer and main window handlers:
// the start from the service (the newest draw and the 50 before it, the plan rebuilt from them),
// each new draw through the plan and onto the screen, the buttons, and the service's state.
// Started without the service, it shows the draws and the plan it kept, and starts afresh once
// the service answers.
import {type Draw, fetchDraws, fetchNewest, type NewestReply, periodValue} from './api';
import type {Core, PlanSession, RecordEntry, SettledEntry, Shown, ShellTexts} from './core';
import {DueClock, formatCountdown} from './due_clock';
import {DrawFeed, type FeedListener, type TakenDraw} from './feed';
import type {MainView} from './main_view';
import type {PageNotices} from './notices';
import {
  kDefaultFormulaPeriods, kFormulaPeriodsKey, kHistoryCount, kKeptDraws, kPlanType,
} from './product';
import type {RecordView} from './record_view';
import {type PageStore, readPlanText, readSetting, writePlanText, writeSetting} from './store';
import type {TrendView} from './trend_view';

const kStartRetryMs = 3000;
// Polls after the due time come at most this often, as the desktop's draw clock.
const kPollSpacingMs = 6000;

function recordEntry(settled: SettledEntry): RecordEntry {
  const {line: _line, notice: _notice, ...entry} = settled;
  return entry;
}

export class PlanPage implements FeedListener {
  private session: PlanSession;
  private draws: Draw[] = [];  // newest first
  private planText = '';
  private formulaPeriods: number;
  private fromService = false;
  private reachableNow: boolean | null = null;
  private lastPoll = 0;
  private startTimer: number | undefined;
  private starting = false;
  private readonly clock = new DueClock();
  private readonly feed = new DrawFeed(this);
  readonly texts: ShellTexts;

  constructor(private readonly core: Core, private readonly store: PageStore | null,
              private readonly view: MainView, private readonly notices: PageNotices,
              private readonly trend: TrendView, private readonly record: RecordView) {
    this.texts = core.shellTexts();
    const stored = Number.parseInt(readSetting(kFormulaPeriodsKey, String(kDefaultFormulaPeriods)),
                                   10);
    this.formulaPeriods = stored >= 1 && stored <= 3 ? stored : kDefaultFormulaPeriods;
    view.selectFormulaItem(this.formulaPeriods);
    this.session = this.newSession([]);
  }

  ownDraws(): Draw[] {
    return this.draws;
  }

  currentSession(): PlanSession {
    return this.session;
  }

  // With the draws the page kept (newest first): shown at once, then the service is asked.
  async begin(kept: Draw[]): Promise<void> {
    if (kept.length > 0) {
      this.draws = kept.slice(0, kKeptDraws);
      this.session.delete();
      this.session = this.newSession(this.draws.slice(0, kHistoryCount));
      const shown = this.session.rebuild(this.formulaPeriods, performance.now());
      // The plan as it was on screen; the one rebuilt gives the record its figures.
      const text = readPlanText() || (shown.ok ? shown.text : '');
      this.showDraws(this.draws[0] as Draw);
      this.showPlan(text);
    }
    this.view.showServiceState(true, this.texts.connecting);
    window.setInterval(() => this.tick(), 250);
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible') {
        this.lookAgain();
      }
    });
    window.addEventListener('online', () => this.lookAgain());
    window.addEventListener('offline', () => this.lost());
    await this.startFromService();
  }

  private newSession(history: Draw[]): PlanSession {
    const session = new this.core.PlanSession();
    session.start(kPlanType, this.formulaPeriods);
    session.setHistory([...history].reverse());
    return session;
  }

  // The newest draw and the 50 up to it, the plan rebuilt from them; retried until it works.
  private async startFromService(): Promise<void> {
    if (this.starting || this.fromService) {
      return;
    }
    window.clearTimeout(this.startTimer);
    let newest: NewestReply;
    let history: Draw[];
    this.starting = true;
    try {
      newest = await fetchNewest();
      const upTo = (periodValue(newest.draw.period) + 1n).toString();
      history = (await fetchDraws(kHistoryCount, upTo)).draws;
    } catch {
      this.reachable(false);
      this.startTimer = window.setTimeout(() => void this.startFromService(), kStartRetryMs);
      return;
    } finally {
      this.starting = false;
    }
    this.session.delete();
    this.session = this.newSession(history);
    this.draws = history;
    this.fromService = true;
    this.clock.take(newest);
    const shown = this.session.rebuild(this.formulaPeriods, performance.now());
    this.showDraws(newest.draw);
    if (shown.ok) {
      this.showPlan(shown.text);
    }
    void this.store?.saveDraws(history);
    this.reachable(true);
    this.feed.connect();
  }

  private lookAgain(): void {
    if (this.fromService) {
      void this.feed.check();
    } else {
      void this.startFromService();
    }
  }

  private lost(): void {
    if (this.fromService) {
      this.feed.lost();
    } else {
      this.reachable(false);
    }
  }

  newestHeld(): string | null {
    return this.fromService ? this.session.newestPeriod() || null : null;
  }

  take(taken: TakenDraw[], reply: NewestReply): void {
    const accepted: Draw[] = [];
    const settled: SettledEntry[] = [];
    let shown: Shown | null = null;
    for (const {draw, live} of taken) {
      const fed = live ? this.session.onNewDraw(draw, performance.now())
                       : this.session.onMissedDraw(draw, performance.now());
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
    this.draws = [...accepted.reverse(), ...this.draws].slice(0, kKeptDraws);
    if (reply.draw.period === newest.period) {
      this.clock.take(reply);
    }
    this.showDraws(newest);
    this.showPlan(shown.text);
    void this.store?.saveDraws(accepted);
    void this.store?.addRecordEntries(settled.map(recordEntry));
    for (const entry of settled) {
      this.notices.forecastSettled(entry.notice);
    }
    this.trend.takeNewDraws();
    void this.record.refresh();
  }

  heard(reply: NewestReply): void {
    this.clock.take(reply);
  }

  reachable(reachable: boolean): void {
    if (reachable === this.reachableNow) {
      return;
    }
    const before = this.reachableNow;
    this.reachableNow = reachable;
    if (!reachable) {
      this.view.showServiceState(false, this.texts.serviceRetrying);
    } else if (before === false) {
      this.view.showServiceState(true, this.texts.serviceBack);
    } else {
      this.view.showServiceState(true, '');
    }
    this.notices.serviceState(!reachable,
                              reachable ? this.texts.serviceBack : this.texts.serviceRetrying);
  }

  private showDraws(newest: Draw): void {
    this.view.showLatestDraw(this.texts.currentPeriodCaption + newest.period, newest);
    this.view.showHistory(this.draws);
  }

  private showPlan(text: string): void {
    this.planText = text;
    this.view.showPlanText(text);
    writePlanText(text);
  }

  // The countdown, and a look at the service while the draw is overdue.
  private tick(): void {
    if (!this.clock.known()) {
      return;
    }
    const text = formatCountdown(this.clock.secondsLeft());
    this.view.setCountdownText(text === '' ? this.texts.drawing : text);
    const now = performance.now();
    if (this.fromService && this.clock.overdueMs(now) > kPollSpacingMs &&
        now - this.lastPoll > kPollSpacingMs) {
      this.lastPoll = now;
      void this.feed.check();
    }
  }

  // 切换: a new formula period count rebuilds the plan; the same one does nothing.
  switchPeriods(): void {
    const n = this.view.readFormulaPeriods();
    if (n === this.formulaPeriods || n < 1) {
      return;
    }
    this.formulaPeriods = n;
    writeSetting(kFormulaPeriodsKey, String(n));
    const shown = this.session.rebuild(n, performance.now());
    if (shown.ok) {
      this.showPlan(shown.text);
    }
  }

  // 清理计划并重新获取.
  clearPlans(): string {
    const shown = this.session.regenerate(this.formulaPeriods, performance.now());
    if (shown.ok) {
      this.showPlan(shown.text);
    }
    return this.texts.plansCleared;
  }

  // The whole text of the plan box, for 复制.
  planBoxText(): string {
    return this.planText;
  }
}
