// The draws as they come: the service's draw stream, and a look at the newest draw when the page
// comes back (shown again, online again, the stream lost, the draw overdue). Draws are handed on
// in period order, each once; a gap before a new draw is filled from the service first, so every
// forecast meets its own draw. Of what comes together only the newest draw counts as live, as on
// the desktop: the ones before it were taken late.
import {type Draw, fetchDraws, fetchNewest, type NewestReply, parseReply, readNewest} from './api';
import type {Core} from './core';

export interface TakenDraw {
  draw: Draw;
  live: boolean;
}

export interface FeedListener {
  // The newest period the page holds; null before any.
  newestHeld(): string | null;
  // Draws in period order after the newest held; `reply` is the newest one's.
  take(draws: TakenDraw[], reply: NewestReply): void;
  // A fresh word on the newest draw held (when the next one is due).
  heard(reply: NewestReply): void;
  // The service answered, or could not be reached.
  reachable(reachable: boolean): void;
}

// Draws arriving this close together are taken together.
const kGatherMs = 10;
// A stream is opened anew at most this often (the service's own retry time).
const kReconnectMs = 5000;

export class DrawFeed {
  private source: EventSource | null = null;
  private pending: NewestReply[] = [];
  private gatherTimer: ReturnType<typeof setTimeout> | undefined;
  private retryTimer: ReturnType<typeof setTimeout> | undefined;
  private draining = false;
  private checking = false;
  private connectedAt = -Infinity;
  private readonly retryMs: number;

  constructor(private readonly core: Core, private readonly listener: FeedListener) {
    this.retryMs = core.product().retryMs;
  }

  // Closes the stream and stops looking: another worker feeds the plan now.
  close(): void {
    this.source?.close();
    this.source = null;
    clearTimeout(this.retryTimer);
    this.retryTimer = undefined;
  }

  // Opens the stream after the newest draw held: the service sends the draws since first.
  connect(): void {
    this.source?.close();
    this.connectedAt = performance.now();
    const held = this.listener.newestHeld();
    const source = new EventSource(held === null ? '/api/v1/stream'
                                                 : `/api/v1/stream?after=${held}`);
    source.addEventListener('draw', (event) => {
      try {
        this.offer(readNewest(parseReply((event as MessageEvent<string>).data)));
      } catch {
        // Not a draw: nothing to take.
      }
    });
    source.onopen = () => this.listener.reachable(true);
    // The browser reconnects by itself, with Last-Event-ID; the look at the newest draw says at
    // once whether the service is there, and reconnects sooner when it is.
    source.onerror = () => void this.check();
    this.source = source;
  }

  // Asks for the newest draw and takes it with any before it the page lacks; retries until the
  // service answers.
  async check(): Promise<void> {
    if (this.checking) {
      return;
    }
    this.checking = true;
    clearTimeout(this.retryTimer);
    this.retryTimer = undefined;
    try {
      const newest = await fetchNewest();
      this.listener.reachable(true);
      if (this.source === null || this.source.readyState !== EventSource.OPEN) {
        if (performance.now() - this.connectedAt >= kReconnectMs) {
          this.connect();
        } else {
          this.later(kReconnectMs);
        }
      }
      this.offer(newest);
    } catch {
      this.lost();
    } finally {
      this.checking = false;
    }
  }

  // The service could not be reached: say so and look again soon.
  lost(): void {
    this.listener.reachable(false);
    this.later(this.retryMs);
  }

  private later(ms: number): void {
    if (this.retryTimer === undefined) {
      this.retryTimer = setTimeout(() => {
        this.retryTimer = undefined;
        void this.check();
      }, ms);
    }
  }

  private offer(reply: NewestReply): void {
    this.pending.push(reply);
    if (this.gatherTimer === undefined) {
      this.gatherTimer = setTimeout(() => {
        this.gatherTimer = undefined;
        void this.drain();
      }, kGatherMs);
    }
  }

  private async drain(): Promise<void> {
    if (this.draining) {
      return;
    }
    this.draining = true;
    try {
      while (this.pending.length > 0) {
        const batch = this.pending.splice(0);
        if (!(await this.takeBatch(batch))) {
          // The gap could not be filled: the draws wait for the service.
          this.pending.unshift(...batch);
          this.lost();
          return;
        }
      }
    } finally {
      this.draining = false;
    }
  }

  private async takeBatch(batch: NewestReply[]): Promise<boolean> {
    const held = this.listener.newestHeld();
    for (const reply of batch) {
      if (reply.draw.period === held) {
        this.listener.heard(reply);
      }
    }
    const newestOffered = batch.reduce((most, reply) => {
      const period = BigInt(reply.draw.period);
      return period > most ? period : most;
    }, 0n);
    const newerWaiting = this.pending.some((reply) => BigInt(reply.draw.period) > newestOffered);
    const planned = this.core.drawBatch(held ?? '', batch.map((reply) => ({
                                          period: reply.draw.period,
                                          serverTime: reply.serverTime ?? '',
                                          nextAt: reply.nextAt ?? '',
                                        })),
                                        newerWaiting);
    if (!planned.ok || planned.periods.length === 0) {
      return true;
    }
    const byPeriod = new Map(batch.map((reply) => [reply.draw.period, reply]));
    const newestPeriod = planned.periods[planned.periods.length - 1] as string;
    const newest = byPeriod.get(newestPeriod) as NewestReply;
    const draws = new Map(planned.periods.map((period) => [period, byPeriod.get(period)?.draw]));
    if (planned.fetchCount > 0 && held !== null) {
      try {
        const page = await fetchDraws(planned.fetchCount, newestPeriod);
        for (const draw of page.draws) {
          if (BigInt(draw.period) > BigInt(held) && !draws.has(draw.period)) {
            draws.set(draw.period, draw);
          }
        }
      } catch {
        return false;
      }
    }
    const ordered = [...draws.entries()]
        .sort(([a], [b]) => (BigInt(a) < BigInt(b) ? -1 : 1))
        .map(([, draw]) => draw as Draw);
    this.listener.take(ordered.map((draw, i) => ({
                         draw,
                         live: planned.newestLive && i === ordered.length - 1,
                       })),
                       newest);
    return true;
  }
}
