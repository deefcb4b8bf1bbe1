// When the next draw is due. Each reply of the service says when it was sent (server_time) and
// when the next draw comes (next_at); only their difference is used, counted from the moment the
// reply arrived, so neither the device's zone nor a wrong device clock moves the countdown (the
// desktop's draw clock does the same). The time since then is the page's monotonic clock's, or
// the device clock's where that ran further: some browsers stop the monotonic clock while the
// device sleeps, as it may all night, and the desktop counts the time asleep too. A device clock
// put forward meanwhile costs one early look at the service, whose word is then taken again.
import type {NewestReply} from './api';

export class DueClock {
  // Milliseconds from the reply's arrival to the due time.
  private dueAfter: number | null = null;
  private arrivedAt = 0;
  private arrivedWall = 0;

  take(reply: NewestReply, arrivedAt: number = performance.now(),
       arrivedWall: number = Date.now()): void {
    const next = reply.nextAt === null ? NaN : Date.parse(reply.nextAt);
    const sent = reply.serverTime === null ? NaN : Date.parse(reply.serverTime);
    // A reply without readable times leaves the draw due now: the page asks again.
    this.dueAfter = Number.isFinite(next) && Number.isFinite(sent) ? next - sent : 0;
    this.arrivedAt = arrivedAt;
    this.arrivedWall = arrivedWall;
  }

  known(): boolean {
    return this.dueAfter !== null;
  }

  // Whole seconds until the due time; below 0 once it has passed.
  secondsLeft(now: number = performance.now()): number {
    return this.dueAfter === null ? -1 : Math.floor((this.dueAfter - this.since(now)) / 1000);
  }

  // Milliseconds since the due time; 0 before it.
  overdueMs(now: number = performance.now()): number {
    return this.dueAfter === null ? 0 : Math.max(0, this.since(now) - this.dueAfter);
  }

  private since(now: number): number {
    return Math.max(now - this.arrivedAt, Date.now() - this.arrivedWall);
  }
}

// "mm：ss" with the full-width colon, as the desktop's countdown; "" below 0.
export function formatCountdown(seconds: number): string {
  if (seconds < 0) {
    return '';
  }
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(seconds / 60))}：${two(seconds % 60)}`;
}

// Whether the next draw was due already when the reply was sent: the draw was taken late, and a
// forecast made from it could not be on screen before its own draw.
export function nextWasDue(reply: NewestReply): boolean {
  const next = reply.nextAt === null ? NaN : Date.parse(reply.nextAt);
  const sent = reply.serverTime === null ? NaN : Date.parse(reply.serverTime);
  return Number.isFinite(next) && Number.isFinite(sent) && sent >= next;
}
