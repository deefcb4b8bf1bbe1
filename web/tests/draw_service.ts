// A real pk10-service for one test: simulated draws every second into a store of its own, on
// ports the kernel picks, serving the built page. It can be stopped and started again on the
// same store and port, as after an outage.
import {type ChildProcess, spawn} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {test as base} from '@playwright/test';

const service = process.env['PK10_SERVICE'] ?? '';
const web = process.env['PK10_WEB_OUT'] ?? '';

export interface ServiceDraw {
  period: number;
  numbers: number[];
}

export class DrawService {
  private process: ChildProcess | null = null;
  private port = 0;
  private readonly folder = fs.mkdtempSync(path.join(os.tmpdir(), 'pk10-web-test-'));

  async start(): Promise<void> {
    const portsFile = path.join(this.folder, `ports-${Date.now()}`);
    const log = fs.openSync(path.join(this.folder, 'service.log'), 'a');
    this.process = spawn(service, [
      '--simulate', '--interval', '1', '--db', path.join(this.folder, 'draws.sqlite'),
      '--port', String(this.port), '--init-port', '0', '--ports-file', portsFile, '--web', web,
      '--quiet',
    ], {stdio: ['ignore', log, log]});
    fs.closeSync(log);
    const started = Date.now();
    while (!fs.existsSync(portsFile)) {
      if (this.process.exitCode !== null || Date.now() - started > 15_000) {
        throw new Error(`pk10-service did not start: ${this.log()}`);
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const line = fs.readFileSync(portsFile, 'utf8').split('\n').find((l) => l.startsWith('draw '));
    this.port = Number(line?.split(' ')[1]);
  }

  async stop(): Promise<void> {
    const running = this.process;
    this.process = null;
    if (running === null || running.exitCode !== null) {
      return;
    }
    const ended = new Promise((resolve) => running.once('exit', resolve));
    running.kill('SIGTERM');
    await ended;
  }

  async dispose(): Promise<void> {
    await this.stop();
    fs.rmSync(this.folder, {recursive: true, force: true});
  }

  log(): string {
    const file = path.join(this.folder, 'service.log');
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  }

  url(where: string): string {
    return `http://127.0.0.1:${this.port}${where}`;
  }

  async json<T>(where: string): Promise<T> {
    const reply = await fetch(this.url(where));
    return (await reply.json()) as T;
  }

  async newest(): Promise<ServiceDraw> {
    return this.json<ServiceDraw>('/api/v1/draws/newest');
  }

  // Up to `count` draws up to `period`, newest first.
  async drawsUpTo(period: number, count: number): Promise<ServiceDraw[]> {
    return (await this.json<{draws: ServiceDraw[]}>(
                `/api/v1/draws?count=${count}&before=${period + 1}`)).draws;
  }
}

export const test = base.extend<{service: DrawService}>({
  service: async ({}, use) => {
    const running = new DrawService();
    await running.start();
    await use(running);
    await running.dispose();
  },
});

export {expect} from '@playwright/test';

// "03,01,…" as the page and the desktop write a draw's cars.
export function numbersText(numbers: number[]): string {
  return numbers.map((n) => String(n).padStart(2, '0')).join(',');
}
