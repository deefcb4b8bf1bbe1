// The page's own thread: it paints what the worker says and passes on what the user does. The
// worker holds the core, the plan and the draws; what the page kept is painted as soon as the
// worker has read it, before the core is ready.
import type {Draw} from './api';
import type {ProductFacts} from './core';
import {CoreLink} from './core_link';
import {byId, showMessage} from './dom';
import {MainView} from './main_view';
import type {Screen, ToPage, ToWorker} from './messages';
import {PageNotices} from './notices';
import {RecordView} from './record_view';
import {readSetting, writeSetting} from './settings';
import {TrendFeed} from './trend_feed';
import {TrendView} from './trend_view';

const kTickMs = 250;

function main(): void {
  const view = new MainView();
  const worker = new Worker(new URL(__WORKER_JS__, document.baseURI), {type: 'module'});
  const send = (message: ToWorker): void => worker.postMessage(message);
  let product: ProductFacts | null = null;
  let notices: PageNotices | null = null;
  let link: CoreLink | null = null;
  let trend: TrendView | null = null;
  let record: RecordView | null = null;
  let draws: Draw[] = [];
  let clearedText = '';

  const paint = (screen: Screen): void => {
    if (screen.latest !== null) {
      view.showLatestDraw(screen.caption, screen.latest);
    }
    view.showHistory(screen.rows);
    view.showPlanText(screen.plan);
  };

  worker.onmessage = (event: MessageEvent<ToPage>) => {
    const message = event.data;
    switch (message.kind) {
      case 'kept':
        paint(message.screen);
        break;
      case 'ready': {
        product = message.product;
        const stored = Number.parseInt(
            readSetting(product.formulaPeriodsKey, String(product.defaultFormulaPeriods)), 10);
        const formulaPeriods = stored >= 1 && stored <= 3 ? stored : product.defaultFormulaPeriods;
        view.selectFormulaItem(formulaPeriods);
        send({kind: 'settings', formulaPeriods, mono: performance.now(), wall: Date.now()});
        notices = new PageNotices(product.title, product.noticesKey,
                                  byId<HTMLInputElement>('开奖通知'), 'icons/192.png');
        link = new CoreLink(worker, message);
        view.setCarColours(message.colours);
        clearedText = message.texts.plansCleared;
        const shared = link;
        trend = new TrendView(shared, new TrendFeed(() => draws,
                                                    (count) => shared.trendOwnDrawsText(count),
                                                    product.keptDraws));
        record = new RecordView(link);
        break;
      }
      case 'screen':
        draws = message.draws;
        paint(message.screen);
        trend?.takeNewDraws();
        break;
      case 'countdown':
        view.setCountdownText(message.text);
        break;
      case 'service':
        view.showServiceState(message.reachable, message.text);
        break;
      case 'notice':
        if (message.what === 'forecast') {
          notices?.forecastSettled(message.text);
        } else {
          notices?.serviceState(message.unreachable, message.text);
        }
        break;
      case 'recordChanged':
        void record?.refresh();
        break;
      case 'formulaPeriods':
        view.selectFormulaItem(message.formulaPeriods);
        if (product !== null) {
          writeSetting(product.formulaPeriodsKey, String(message.formulaPeriods));
        }
        break;
      case 'message':
        showMessage(message.text);
        break;
      case 'reload':
        location.reload();
        break;
      case 'answer':
        link?.answered(message.id, message.reply);
        break;
      case 'failed':
        view.showServiceState(false, message.text);
        break;
    }
  };
  byId('超级按钮_期数切换').addEventListener('click', () => {
    const n = view.readFormulaPeriods();
    if (n >= 1 && product !== null) {
      writeSetting(product.formulaPeriodsKey, String(n));
      send({kind: 'switch', formulaPeriods: n});
    }
  });
  byId('超级按钮_清理计划').addEventListener('click', () => {
    send({kind: 'clear'});
    if (clearedText !== '') {
      showMessage(clearedText);
    }
  });
  const copy = byId('超级按钮_复制');
  copy.addEventListener('click', () => {
    void navigator.clipboard.writeText(view.planText()).then(
        () => view.showBalloon(copy, '已复制到剪辑版'),
        () => {
          // Without the clipboard's permission: the box's own selection is copied.
          view.selectPlanText();
          if (document.execCommand('copy')) {
            view.showBalloon(copy, '已复制到剪辑版');
          }
        });
  });
  byId('超级按钮_走势').addEventListener('click', () => void trend?.open());
  byId('超级按钮_实测记录').addEventListener('click', () => void record?.open());
  // The worker counts the countdown on this page's clocks.
  window.setInterval(() => send({kind: 'tick', mono: performance.now(), wall: Date.now()}),
                     kTickMs);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') {
      send({kind: 'look'});
    }
  });
  window.addEventListener('online', () => send({kind: 'look'}));
  window.addEventListener('offline', () => send({kind: 'offline'}));
}

if ('serviceWorker' in navigator) {
  window.addEventListener('load', () => {
    void navigator.serviceWorker.register('sw.js', {scope: './'}).catch(() => undefined);
  });
}

main();
