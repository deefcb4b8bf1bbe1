// The page's start: what it kept is shown at once, the core is loaded beside it, then the plan
// page starts against the service; the buttons and windows are wired here.
import {loadCore} from './core';
import {byId, showMessage} from './dom';
import {MainView} from './main_view';
import {PageNotices} from './notices';
import {PlanPage} from './plan_page';
import {kTitle} from './product';
import {RecordView} from './record_view';
import {PageStore} from './store';
import {TrendFeed} from './trend_feed';
import {TrendView} from './trend_view';

async function main(): Promise<void> {
  const view = new MainView();
  const corePromise = loadCore();
  const opened = await PageStore.open();
  const store = typeof opened === 'string' ? null : opened;
  const kept = store === null ? [] : await store.loadDraws().catch(() => []);
  const core = await corePromise;

  const notices = new PageNotices(kTitle, byId<HTMLInputElement>('开奖通知'), 'icons/192.png');
  let page: PlanPage | null = null;
  const trendFeed = new TrendFeed(() => page?.ownDraws() ?? kept,
                                  (count) => core.trendOwnDrawsText(count));
  const trend = new TrendView(core, trendFeed);
  const record = new RecordView({
    session: () => (page as PlanPage).currentSession(),
    entries: async () => {
      if (store === null) {
        return core.recordReadFailedText(String(opened));
      }
      try {
        return await store.loadRecord();
      } catch (error) {
        return core.recordReadFailedText(String(error));
      }
    },
  });
  page = new PlanPage(core, store, view, notices, trend, record);
  const plans = page;

  byId('超级按钮_期数切换').addEventListener('click', () => plans.switchPeriods());
  byId('超级按钮_清理计划').addEventListener('click', () => showMessage(plans.clearPlans()));
  const copy = byId('超级按钮_复制');
  copy.addEventListener('click', () => {
    void navigator.clipboard.writeText(plans.planBoxText()).then(
        () => view.showBalloon(copy, '已复制到剪辑版'),
        () => {
          // Without the clipboard's permission: the box's own selection is copied.
          const box = byId<HTMLTextAreaElement>('编辑框_计划');
          box.select();
          if (document.execCommand('copy')) {
            view.showBalloon(copy, '已复制到剪辑版');
          }
        });
  });
  byId('超级按钮_走势').addEventListener('click', () => void trend.open());
  byId('超级按钮_实测记录').addEventListener('click', () => void record.open());

  await plans.begin(kept);
}

if ('serviceWorker' in navigator) {
  window.addEventListener('load', () => {
    void navigator.serviceWorker.register('sw.js', {scope: './'}).catch(() => undefined);
  });
}

main().catch((error: unknown) => {
  const status = byId('服务状态');
  status.textContent = String(error);
  status.hidden = false;
});
