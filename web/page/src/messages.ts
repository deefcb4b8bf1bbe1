// What the page and its worker say to each other, and what the worker that feeds the plan tells
// the others (one per tab or installed app) over the plan's broadcast channel.
import type {Draw, NewestReply} from './api';
import type {Answer, CarColours, HistoryRow, ProductFacts, RecordEntry, RecordReport, ShellTexts, Trend} from './core';

// What the page shows, as the worker that feeds the plan last left it; kept with the plan so the
// next visit paints it before the core is ready.
export interface Screen {
  caption: string;
  latest: Draw | null;
  rows: HistoryRow[];
  plan: string;
}

// What the page asks of its worker; each is answered once, by its id.
export type Question =
  | {call: 'trend'; position: number; count: number; draws: Draw[]}
  | {call: 'record'}
  | {call: 'recordCsv'};

export type Reply =
  | Answer<Trend>
  | Answer<{entries: RecordEntry[]; report: RecordReport; readFailed: string}>
  | Answer<{text: string}>;

export type ToWorker =
  // The page's settings, once the core said under which keys they are kept.
  | {kind: 'settings'; formulaPeriods: number; mono: number; wall: number}
  | {kind: 'switch'; formulaPeriods: number}
  | {kind: 'clear'}
  // The page's clocks: the countdown and the looks at the service count on the page's own
  // monotonic clock and the device's clock, as the page reads them.
  | {kind: 'tick'; mono: number; wall: number}
  | {kind: 'look'}  // shown again, or online again: look at the service now
  | {kind: 'offline'}
  | {kind: 'ask'; id: number; question: Question};

export type ToPage =
  | {kind: 'kept'; screen: Screen}
  | {kind: 'ready'; texts: ShellTexts; product: ProductFacts; colours: CarColours;
     pairItems: string[]; pairsOf: number[][]; ownDrawsTexts: string[]}
  | {kind: 'screen'; screen: Screen; draws: Draw[]}
  | {kind: 'countdown'; text: string}
  | {kind: 'service'; reachable: boolean; text: string}
  | {kind: 'notice'; what: 'forecast' | 'service'; unreachable: boolean; text: string}
  | {kind: 'recordChanged'}
  | {kind: 'formulaPeriods'; formulaPeriods: number}
  | {kind: 'message'; text: string}
  | {kind: 'reload'}
  | {kind: 'answer'; id: number; reply: Reply}
  | {kind: 'failed'; text: string};

// Between the workers of one browser.
export type OnChannel =
  | {kind: 'screen'; screen: Screen; draws: Draw[]; reply: NewestReply | null}
  | {kind: 'service'; reachable: boolean; text: string}
  | {kind: 'recordChanged'}
  | {kind: 'formulaPeriods'; formulaPeriods: number}
  | {kind: 'switch'; formulaPeriods: number}
  | {kind: 'clear'}
  | {kind: 'hello'};  // a new worker asks the feeding one for its state
