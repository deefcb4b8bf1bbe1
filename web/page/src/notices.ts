// Tells the device when a live forecast settles and when the service is lost and back, while
// the page is not in view, as the desktop program's notices do (ui/draw_notices.*): the title,
// and the entry's line as the plan box shows it. A notice replaces the one of its kind still
// shown. 开奖通知 turns them on and off; the browser asks the user once.
import {readSetting, writeSetting} from './settings';

type NoticeKind = 'forecast' | 'service';

export class PageNotices {
  private unreachable = false;

  constructor(private readonly title: string, private readonly key: string,
              private readonly toggle: HTMLInputElement, private readonly icon: string) {
    this.showToggle();
    toggle.addEventListener('change', () => void this.toggled());
  }

  private supported(): boolean {
    return typeof Notification !== 'undefined';
  }

  private wanted(): boolean {
    return readSetting(this.key, '1') !== '0';
  }

  private enabled(): boolean {
    return this.supported() && this.wanted() && Notification.permission === 'granted';
  }

  private showToggle(): void {
    this.toggle.checked = this.enabled();
    this.toggle.disabled = !this.supported() || Notification.permission === 'denied';
  }

  private async toggled(): Promise<void> {
    const on = this.toggle.checked;
    writeSetting(this.key, on ? '1' : '0');
    if (on && this.supported() && Notification.permission === 'default') {
      await Notification.requestPermission();
    }
    this.showToggle();
  }

  forecastSettled(body: string): void {
    this.post('forecast', body);
  }

  // The service's state as the page sees it; a change is told once.
  serviceState(unreachable: boolean, text: string): void {
    if (unreachable === this.unreachable) {
      return;
    }
    this.unreachable = unreachable;
    this.post('service', text);
  }

  private post(kind: NoticeKind, body: string): void {
    if (!this.enabled() || document.visibilityState !== 'hidden') {
      return;
    }
    const options: NotificationOptions = {body, tag: kind, icon: this.icon};
    try {
      const notice = new Notification(this.title, options);
      notice.onclick = () => {
        window.focus();
        notice.close();
      };
    } catch {
      // Where pages may not make notices themselves (Android), the service worker does.
      void navigator.serviceWorker?.ready.then(
          (registration) => registration.showNotification(this.title, options));
    }
  }
}
