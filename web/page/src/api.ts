// The draw service's read API as the page uses it: the newest draw, pages of draws and the
// draw stream's events. Periods stay digits throughout: past 2^53 a JS number no longer holds
// them exactly.

export interface Draw {
  period: string;
  numbers: number[];
  drawnAt: string | null;
}

// The newest draw and what the service says of the next one, as /api/v1/draws/newest and each
// stream event write it.
export interface NewestReply {
  draw: Draw;
  nextPeriod: string | null;
  nextAt: string | null;
  serverTime: string | null;
}

export interface DrawsPage {
  draws: Draw[];
  nextBefore: string | null;
}

// Why a reply could not be used: the service out of reach, or a reply not of the read API.
export class ServiceError extends Error {}

const kTimeoutMs = 8000;
const kPeriodFields = /"(period|next_period|next_before)":(\d+)/g;

export function parseReply(text: string): unknown {
  // The periods are quoted before parsing, so none is rounded.
  return JSON.parse(text.replace(kPeriodFields, '"$1":"$2"'));
}

function field(object: unknown, name: string): unknown {
  return typeof object === 'object' && object !== null
      ? (object as Record<string, unknown>)[name]
      : undefined;
}

function periodOf(value: unknown): string | null {
  return typeof value === 'string' && /^[1-9]\d{0,17}$/.test(value) ? value : null;
}

function textOf(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

function readDraw(value: unknown): Draw {
  const period = periodOf(field(value, 'period'));
  const numbers = field(value, 'numbers');
  if (period === null || !Array.isArray(numbers) || numbers.length !== 10 ||
      !numbers.every((n) => Number.isInteger(n) && n >= 1 && n <= 10)) {
    throw new ServiceError('not a draw');
  }
  return {period, numbers: numbers as number[], drawnAt: textOf(field(value, 'drawn_at'))};
}

export function readNewest(value: unknown): NewestReply {
  return {
    draw: readDraw(value),
    nextPeriod: periodOf(field(value, 'next_period')),
    nextAt: textOf(field(value, 'next_at')),
    serverTime: textOf(field(value, 'server_time')),
  };
}

async function getJson(path: string, cache: RequestCache = 'no-cache'): Promise<unknown> {
  let reply: Response;
  try {
    reply = await fetch(path, {cache, signal: AbortSignal.timeout(kTimeoutMs)});
  } catch (error) {
    throw new ServiceError(`${path}: ${String(error)}`);
  }
  if (!reply.ok) {
    throw new ServiceError(`${path}: HTTP ${reply.status}`);
  }
  try {
    return parseReply(await reply.text());
  } catch (error) {
    throw new ServiceError(`${path}: ${String(error)}`);
  }
}

export async function fetchNewest(): Promise<NewestReply> {
  // Never a kept copy: the service tags this reply by the newest period alone, which stays the
  // same all night, and a copy's server_time would make the countdown long by the copy's age.
  return readNewest(await getJson('/api/v1/draws/newest', 'no-store'));
}

// Up to `count` draws (1..500) below `before` (or from the newest), newest first.
export async function fetchDraws(count: number, before?: string): Promise<DrawsPage> {
  const query = before === undefined ? `count=${count}` : `count=${count}&before=${before}`;
  const page = await getJson(`/api/v1/draws?${query}`);
  const draws = field(page, 'draws');
  if (!Array.isArray(draws)) {
    throw new ServiceError('not a page of draws');
  }
  return {draws: draws.map(readDraw), nextBefore: periodOf(field(page, 'next_before'))};
}

// Periods compared and counted as whole numbers.
export function periodValue(period: string): bigint {
  return BigInt(period);
}

export function comparePeriods(a: string, b: string): number {
  const x = periodValue(a);
  const y = periodValue(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// The draw's ten cars as the desktop writes them: "03,01,…".
export function numbersText(draw: Draw): string {
  return draw.numbers.map((n) => String(n).padStart(2, '0')).join(',');
}
