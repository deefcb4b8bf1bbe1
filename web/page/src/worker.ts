// The page's worker: the core (compiled while it streams in), the plan and the draws it follows,
// off the page's own thread. What the page kept is sent at once, before the core is ready, so the
// first paint shows the kept draws and plan. Of the workers in one browser (tabs, the installed
// app) the one holding the feed lock feeds the plan; the others follow it.
import {type Core, loadCore} from './core';
import type {ToPage, ToWorker} from './messages';
import {PlanKeeper} from './plan_keeper';
import {type Kept, PageStore} from './store';

type Settings = Extract<ToWorker, {kind: 'settings'}>;

const kFeedLock = 'pk10-plan-feed';
const kChannel = 'pk10-plan';

interface WorkerScope {
  postMessage(message: ToPage): void;
  onmessage: ((event: MessageEvent<ToWorker>) => void) | null;
}
const scope = self as unknown as WorkerScope;

function post(message: ToPage): void {
  scope.postMessage(message);
}

// The texts the page paints with, once: everything it would otherwise ask the core for.
function tellReady(core: Core): void {
  const product = core.product();
  const pairsOf: number[][] = [];
  for (let car = 0; car <= 10; ++car) {
    pairsOf.push(car === 0 ? [] : core.trendPairsOf(car));
  }
  const ownDrawsTexts: string[] = [];
  for (let count = 0; count <= product.keptDraws; ++count) {
    ownDrawsTexts.push(core.trendOwnDrawsText(count));
  }
  post({kind: 'ready', texts: core.shellTexts(), product, colours: core.carColours(),
        pairItems: core.trendPairItems(), pairsOf, ownDrawsTexts});
}

async function start(settings: Promise<Settings>, waiting: ToWorker[]): Promise<void> {
  const corePromise = loadCore();
  // A page of an older version holding the store open holds its upgrade up: the plan starts
  // without the store meanwhile, and takes it once that page has gone.
  let blocked: () => void = () => undefined;
  const wasBlocked = new Promise<'blocked'>((resolve) => {
    blocked = () => resolve('blocked');
  });
  const opening = PageStore.open(blocked);
  const opened = await Promise.race([opening, wasBlocked]);
  const store = typeof opened === 'string' ? null : opened;
  const later = opened === 'blocked' ? opening : null;
  const outdated = (kept: PageStore): void => {
    // A newer page is upgrading the store: this one is outdated and loads anew.
    kept.onClosed = () => post({kind: 'reload'});
  };
  if (store !== null) {
    outdated(store);
  }
  const kept: Kept = store === null ? {draws: [], plan: null}
                                    : await store.loadKept().catch(() => ({draws: [], plan: null}));
  if (kept.plan !== null) {
    post({kind: 'kept', screen: kept.plan.screen});
  }
  const core = await corePromise;
  tellReady(core);
  const {formulaPeriods, mono, wall} = await settings;
  const channel = typeof BroadcastChannel === 'undefined' ? null : new BroadcastChannel(kChannel);
  const keeper = new PlanKeeper(core, store, post, channel, formulaPeriods);
  keeper.tick(mono, wall);
  const heard = (message: ToWorker): void => {
    switch (message.kind) {
      case 'switch':
        keeper.switchPeriods(message.formulaPeriods);
        break;
      case 'clear':
        keeper.clearPlans();
        break;
      case 'tick':
        keeper.tick(message.mono, message.wall);
        break;
      case 'look':
        keeper.lookAgain();
        break;
      case 'offline':
        keeper.lost();
        break;
      case 'ask':
        void keeper.answer(message.question).then(
            (reply) => post({kind: 'answer', id: message.id, reply}),
            (error: unknown) =>
                post({kind: 'answer', id: message.id, reply: {ok: false, error: String(error)}}));
        break;
      case 'settings':
        break;
    }
  };
  scope.onmessage = (event) => heard(event.data);
  void later?.then((came) => {
    if (typeof came !== 'string') {
      outdated(came);
      keeper.attachStore(came);
    }
  });
  const locks = (navigator as Navigator & {locks?: LockManager}).locks;
  if (locks === undefined) {
    await keeper.lead();
  } else {
    keeper.follow(kept);
    // Held until this worker ends: then the next one waiting takes over.
    void locks.request(kFeedLock, async () => {
      await keeper.lead();
      await new Promise<never>(() => undefined);
    });
  }
  for (const message of waiting) {
    heard(message);
  }
}

// What the page says before the core is ready waits for it.
const waiting: ToWorker[] = [];
let settingsTaken: (settings: Settings) => void = () => undefined;
const settings = new Promise<Settings>((resolve) => {
  settingsTaken = resolve;
});
scope.onmessage = (event) => {
  const message = event.data;
  if (message.kind === 'settings') {
    settingsTaken(message);
  } else if (message.kind !== 'tick') {
    waiting.push(message);
  }
};
start(settings, waiting).catch((error: unknown) => post({kind: 'failed', text: String(error)}));
