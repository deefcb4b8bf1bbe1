// What the page's logic writes into the main window and reads from it, as the desktop's
// MainView: the newest draw, the countdown, the history list, the plan box and the service's
// state.
import {type Draw, numbersText} from './api';
import {byId, make} from './dom';
import {kHistoryCount} from './product';

const kBalloonMs = 3000;
const kBackShownMs = 10000;

export class MainView {
  private readonly period = byId('透明标签_当前期号');
  private readonly numbers = [...byId('开奖号码').querySelectorAll('li')];
  private readonly countdown = byId('透明标签_开奖时间');
  private readonly history = byId<HTMLTableSectionElement>('历史开奖_行');
  private readonly plan = byId<HTMLTextAreaElement>('编辑框_计划');
  private readonly formula = byId<HTMLSelectElement>('组合框_公式期数');
  private readonly status = byId('服务状态');
  private readonly balloon = byId('气球提示框1');
  private balloonTimer: number | undefined;
  private statusTimer: number | undefined;
  private drawShown = false;
  private planShown = false;

  // 透明标签_当前期号 gets the caption, 透明标签_开奖1..10 the numbers.
  showLatestDraw(caption: string, draw: Draw): void {
    this.period.textContent = caption;
    draw.numbers.forEach((n, i) => {
      const label = this.numbers[i];
      if (label !== undefined) {
        label.textContent = String(n).padStart(2, '0');
      }
    });
    // When the page first showed a draw and a plan, for the timing test.
    if (!this.drawShown) {
      this.drawShown = true;
      performance.mark('pk10-draw-shown', {detail: draw.period});
    }
  }

  setCountdownText(text: string): void {
    if (this.countdown.textContent !== text) {
      this.countdown.textContent = text;
    }
  }

  // The newest draws of `draws` (newest first), newest on top.
  showHistory(draws: Draw[]): void {
    const rows = draws.slice(0, kHistoryCount).map((draw) => {
      const row = make('tr');
      row.append(make('td', draw.period), make('td', numbersText(draw)));
      return row;
    });
    this.history.replaceChildren(...rows);
  }

  // Replaces the plan box's text and shows its end, as the desktop's plan box does.
  showPlanText(text: string): void {
    if (this.plan.value !== text.replace(/\r\n/g, '\n')) {
      this.plan.value = text;
    }
    this.plan.scrollTop = this.plan.scrollHeight;
    if (text !== '' && !this.planShown) {
      this.planShown = true;
      performance.mark('pk10-plan-shown');
    }
  }

  // The text of 组合框_公式期数 as a whole number; 0 when it is none.
  readFormulaPeriods(): number {
    const n = Number.parseInt(this.formula.value, 10);
    return Number.isNaN(n) ? 0 : n;
  }

  selectFormulaItem(periods: number): void {
    this.formula.value = String(periods);
  }

  // While the service cannot be reached, `retrying`; once it answers again, `back` for a while.
  showServiceState(reachable: boolean, text: string): void {
    window.clearTimeout(this.statusTimer);
    this.status.textContent = text;
    this.status.hidden = text === '';
    this.status.classList.toggle('unreachable', !reachable);
    this.countdown.classList.toggle('unreachable', !reachable);
    this.countdown.title = reachable ? '' : text;
    if (reachable && text !== '') {
      this.statusTimer = window.setTimeout(() => {
        this.status.hidden = true;
      }, kBackShownMs);
    }
  }

  // The balloon tip over a button, gone after a few seconds.
  showBalloon(over: HTMLElement, text: string): void {
    window.clearTimeout(this.balloonTimer);
    this.balloon.textContent = text;
    this.balloon.hidden = false;
    const box = over.getBoundingClientRect();
    const parent = this.balloon.offsetParent?.getBoundingClientRect() ?? {left: 0, top: 0};
    this.balloon.style.left = `${Math.round(box.left - parent.left + box.width / 2)}px`;
    this.balloon.style.top = `${Math.round(box.top - parent.top)}px`;
    this.balloonTimer = window.setTimeout(() => {
      this.balloon.hidden = true;
    }, kBalloonMs);
  }
}
