// The core's calls as the page's worker uses them. Every call answers {ok: true, ...} or
// {ok: false, error}; draws go in oldest first, periods as digits.
import createPk10Core from 'pk10-core';

import type {CarColours, HistoryRow} from './view_types';

export type {CarColours, HistoryRow};

export type Answer<T> = ({ok: true} & T) | {ok: false; error: string};

export interface CoreDraw {
  period: string;
  numbers: number[];
}

// One settled live forecast as the record keeps it; times in Unix seconds.
export interface RecordEntry {
  madeAt: number;
  planType: string;
  span: number;
  firstPeriod: string;
  lastPeriod: string;
  forecast: string;
  hit: boolean;
  resultPeriod: string;
  resultNumbers: string;
  settledAt: number;
}

// A live entry the moment a draw settled it: its plan box line and the desktop notice's text.
export interface SettledEntry extends RecordEntry {
  line: string;
  notice: string;
}

export interface Shown {
  text: string;
  settled: SettledEntry[];
}

export interface RecordReport {
  total: number;
  hits: number;
  misses: number;
  longestMissRun: number;
  currentMissRun: number;
  summaryLine: string;
  liveRate: string;
  planRate: string;
  chanceRate: string;
  chancePercent: number;
  span: number;
  points: {count: number; percent: number}[];
}

export interface TrendColumn {
  caption: string;
  name: string;
  decimals: number;
  percent: boolean;
}

export interface TrendRow {
  item: string;
  deviation: number;
  cells: string[];
}

export interface Trend {
  draws: number;
  firstPeriod: string;
  lastPeriod: string;
  columns: TrendColumn[];
  rows: TrendRow[];
  independence: string;
}

export interface ShellTexts {
  connecting: string;
  drawing: string;
  currentPeriodCaption: string;
  countdownCaption: string;
  serviceRetrying: string;
  serviceBack: string;
  newestDrawFailed: string;
  recentDrawsFailed: string;
  plansCleared: string;
  unknownChanceRate: string;
  trendIndependence: string;
}

export interface PlanSession {
  start(type: string, span: number): Answer<object>;
  // The session as text, to be resumed after a reload; resume refuses a snapshot of another plan
  // type or shape, or one whose newest draw is not the history's newest.
  snapshot(): Answer<{snapshot: string}>;
  resume(snapshot: string, uptime: number): Answer<Shown>;
  setHistory(draws: CoreDraw[]): Answer<object>;
  rebuild(span: number, uptime: number): Answer<Shown>;
  regenerate(span: number, uptime: number): Answer<Shown>;
  onNewDraw(draw: CoreDraw, uptime: number): Answer<Shown>;
  onMissedDraw(draw: CoreDraw, uptime: number): Answer<Shown>;
  text(): string;
  newestPeriod(): string;
  recordReport(entries: RecordEntry[]): Answer<RecordReport>;
  recordCsv(entries: RecordEntry[]): Answer<{text: string}>;
  delete(): void;
}

// When the next draw is due, from the service's own word, and the countdown's text.
export interface DueClock {
  take(serverTime: string, nextAt: string, monoMs: number, wallMs: number): void;
  known(): boolean;
  // "mm：ss", '' once due.
  countdownText(monoMs: number, wallMs: number): string;
  overdueMs(monoMs: number, wallMs: number): number;
  // Whether to look at the service now, the draw being overdue; a yes counts as the look.
  shouldPoll(monoMs: number, wallMs: number): boolean;
  delete(): void;
}

export interface DrawBatch {
  periods: string[];
  fetchCount: number;
  newestLive: boolean;
}

export interface ProductFacts {
  title: string;
  planType: string;
  historyCount: number;
  keptDraws: number;
  maxMissedFetch: number;
  defaultFormulaPeriods: number;
  formulaPeriodsKey: string;
  noticesKey: string;
  pollSpacingMs: number;
  retryMs: number;
}

export interface Core {
  PlanSession: new () => PlanSession;
  DueClock: new () => DueClock;
  nextWasDue(serverTime: string, nextAt: string): boolean;
  drawBatch(held: string, batch: {period: string; serverTime: string; nextAt: string}[],
            newerWaiting: boolean): Answer<DrawBatch>;
  product(): ProductFacts;
  drawRows(draws: {period: string; numbers: number[]; drawnAt: string | null}[]):
      Answer<{rows: HistoryRow[]}>;
  carColours(): CarColours;
  trend(position: number, count: number, draws: CoreDraw[]): Answer<Trend>;
  // The trend's items after the numbers (单 双 大 小), and those a car 1..10 makes come, by index.
  trendPairItems(): string[];
  trendPairsOf(car: number): number[];
  shellTexts(): ShellTexts;
  trendOwnDrawsText(draws: number): string;
  recordReadFailedText(why: string): string;
}

// Loads the core; its wasm comes from beside the worker's script, compiled while it downloads.
export async function loadCore(): Promise<Core> {
  const wasm = new URL(__CORE_WASM__, self.location.href).href;
  return (await createPk10Core({locateFile: () => wasm})) as Core;
}
