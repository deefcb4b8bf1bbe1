// What the page keeps on the device: the newest draws and the live record in IndexedDB (the
// record only ever grows, as the desktop's record file), the settings and the last plan box
// text in localStorage, so a page opened without the service shows what it had.
import type {Draw} from './api';
import type {RecordEntry} from './core';
import {kKeptDraws} from './product';

const kDatabase = 'pk10-web';
const kDraws = 'draws';
const kRecord = 'record';
const kPlanTextKey = 'pk10-plan-text';

// Draws ordered by period: the digits padded to one width.
function drawKey(period: string): string {
  return period.padStart(20, '0');
}

function done(request: IDBRequest): Promise<unknown> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function finished(transaction: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(transaction.error);
    transaction.onabort = () => reject(transaction.error);
  });
}

export class PageStore {
  private constructor(private readonly db: IDBDatabase) {}

  // The store, or why there is none (storage refused, say in a private window).
  static async open(): Promise<PageStore | string> {
    try {
      const request = indexedDB.open(kDatabase, 1);
      request.onupgradeneeded = () => {
        request.result.createObjectStore(kDraws, {keyPath: 'key'});
        request.result.createObjectStore(kRecord, {autoIncrement: true});
      };
      return new PageStore((await done(request)) as IDBDatabase);
    } catch (error) {
      return String(error);
    }
  }

  // The kept draws, newest first.
  async loadDraws(): Promise<Draw[]> {
    const transaction = this.db.transaction(kDraws, 'readonly');
    const rows = (await done(transaction.objectStore(kDraws).getAll())) as {draw: Draw}[];
    return rows.map((row) => row.draw).reverse();
  }

  // Adds draws and keeps only the newest kKeptDraws.
  async saveDraws(draws: Draw[]): Promise<void> {
    const transaction = this.db.transaction(kDraws, 'readwrite');
    const store = transaction.objectStore(kDraws);
    for (const draw of draws) {
      store.put({key: drawKey(draw.period), draw});
    }
    const keys = (await done(store.getAllKeys())) as string[];
    if (keys.length > kKeptDraws) {
      store.delete(IDBKeyRange.upperBound(keys[keys.length - kKeptDraws - 1]));
    }
    await finished(transaction);
  }

  async addRecordEntries(entries: RecordEntry[]): Promise<void> {
    if (entries.length === 0) {
      return;
    }
    const transaction = this.db.transaction(kRecord, 'readwrite');
    const store = transaction.objectStore(kRecord);
    for (const entry of entries) {
      store.add(entry);
    }
    await finished(transaction);
  }

  // Every entry, oldest first.
  async loadRecord(): Promise<RecordEntry[]> {
    const transaction = this.db.transaction(kRecord, 'readonly');
    return (await done(transaction.objectStore(kRecord).getAll())) as RecordEntry[];
  }
}

export function readSetting(key: string, fallback: string): string {
  try {
    return localStorage.getItem(key) ?? fallback;
  } catch {
    return fallback;
  }
}

export function writeSetting(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Storage refused: the setting holds for this visit only.
  }
}

export function readPlanText(): string {
  return readSetting(kPlanTextKey, '');
}

export function writePlanText(text: string): void {
  writeSetting(kPlanTextKey, text);
}
