// A real pk10-service for one test: simulated draws every second into a store of its own, on
// ports the kernel picks, serving the built page. It can be stopped and started again on the
// same store and port, as after an outage. A test may have it follow a game's calendar instead,
// its clock moved on by faketime (test.use({serviceSetup: …})).
import {type ChildProcess, spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {test as base} from '@playwright/test';

const service = process.env['PK10_SERVICE'] ?? '';
const web = process.env['PK10_WEB_OUT'] ?? '';
const faketime = process.env['PK10_FAKETIME'] ?? 'faketime';

// What a test chooses of its service.
export interface ServiceSetup {
  // The game's calendar it follows (--game); none: a draw every second.
  game?: string;
  // The Beijing time ("HH:MM") its clock reads when it first starts: faketime moves the
  // service's clock on from the real one (the browser keeps the real one).
  beijingTime?: string;
}

export function faketimeInstalled(): boolean {
  return spawnSync(faketime, ['-f', '+0', 'true']).status === 0;
}

// Seconds from now until Beijing time next reads `hhmm` ("HH:MM").
function secondsUntilBeijing(hhmm: string): number {
  const [hour, minute] = hhmm.split(':').map(Number);
  const beijing = Math.floor(Date.now() / 1000) + 8 * 3600;
  const target = beijing - (beijing % 86400) + (hour ?? 0) * 3600 + (minute ?? 0) * 60;
  return (target < beijing ? target + 86400 : target) - beijing;
}

export interface ServiceDraw {
  period: number;
  numbers: number[];
}

export class DrawService {
  private process: ChildProcess | null = null;
  private port = 0;
  private readonly folder = fs.mkdtempSync(path.join(os.tmpdir(), 'pk10-web-test-'));
  // The service's clock ahead of the real one, seconds; kept across restarts.
  private clockOffset: number | null = null;

  constructor(private readonly setup: ServiceSetup = {}) {}

  async start(): Promise<void> {
    const portsFile = path.join(this.folder, `ports-${Date.now()}`);
    const log = fs.openSync(path.join(this.folder, 'service.log'), 'a');
    const source = this.setup.game === undefined ? ['--interval', '1'] : ['--game', this.setup.game];
    const args = [
      '--simulate', ...source, '--db', path.join(this.folder, 'draws.sqlite'),
      '--port', String(this.port), '--init-port', '0', '--ports-file', portsFile, '--web', web,
      '--quiet',
    ];
    if (this.setup.beijingTime === undefined) {
      this.process = spawn(service, args, {stdio: ['ignore', log, log]});
    } else {
      this.clockOffset ??= secondsUntilBeijing(this.setup.beijingTime);
      // The service's timers run on the monotonic clock, which stays real.
      this.process = spawn(faketime, ['-f', `+${this.clockOffset}s`, service, ...args], {
        stdio: ['ignore', log, log],
        env: {...process.env, FAKETIME_DONT_FAKE_MONOTONIC: '1'},
      });
    }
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
    if (running.pid !== undefined) {
      process.kill(this.serviceProcessId(running.pid), 'SIGTERM');
    }
    await ended;
  }

  // faketime waits for the service without passing signals on: under it, the service is its
  // child, told itself, and faketime ends with it.
  private serviceProcessId(pid: number): number {
    if (this.setup.beijingTime === undefined) {
      return pid;
    }
    const children = fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim();
    return children === '' ? pid : Number(children.split(' ')[0]);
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

export const test = base.extend<{serviceSetup: ServiceSetup; service: DrawService}>({
  serviceSetup: [{}, {option: true}],
  service: async ({serviceSetup}, use) => {
    const running = new DrawService(serviceSetup);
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
