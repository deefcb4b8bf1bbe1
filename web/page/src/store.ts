// What the page keeps on the device, in IndexedDB: the newest draws, the plan as the worker that
// feeds it last left it (the core's snapshot and what the screen showed) and the live record.
// The record only ever grows, as the desktop's record file, and holds each forecast once: one
// entry per plan type, span and first period, whichever tab or path writes it.
import type {Draw} from './api';
import type {RecordEntry} from './core';
import type {Screen} from './messages';

const kDatabase = 'pk10-web';
// 1: draws and record; 2: the record's one-entry-per-forecast index, and the kept plan.
const kVersion = 2;
const kDraws = 'draws';
const kRecord = 'record';
const kPlan = 'plan';
const kEntryIndex = 'entry';
const kEntryKey = ['planType', 'span', 'firstPeriod'];

// Draws ordered by period: the digits padded to one width.
function drawKey(period: string): string {
  return period.padStart(20, '0');
}

function entryKey(entry: RecordEntry): string {
  return JSON.stringify([entry.planType, entry.span, entry.firstPeriod]);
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

// The plan as it was: the core's snapshot, the formula period count it was made with and the
// screen that showed it.
export interface KeptPlan {
  snapshot: string;
  formulaPeriods: number;
  screen: Screen;
}

export interface Kept {
  draws: Draw[];  // newest first
  plan: KeptPlan | null;
}

// Brings a store of an older version up: a record written twice (two tabs each wrote every
// settled forecast) keeps the first copy of each entry, then the index keeps it so.
function upgrade(request: IDBOpenDBRequest, oldVersion: number): void {
  const db = request.result;
  const transaction = request.transaction as IDBTransaction;
  if (oldVersion < 1) {
    db.createObjectStore(kDraws, {keyPath: 'key'});
    db.createObjectStore(kRecord, {autoIncrement: true});
  }
  if (oldVersion < 2) {
    db.createObjectStore(kPlan);
    const record = transaction.objectStore(kRecord);
    const seen = new Set<string>();
    const cursor = record.openCursor();
    cursor.onsuccess = () => {
      const at = cursor.result;
      if (at === null) {
        record.createIndex(kEntryIndex, kEntryKey, {unique: true});
        return;
      }
      const key = entryKey(at.value as RecordEntry);
      if (seen.has(key)) {
        at.delete();
      } else {
        seen.add(key);
      }
      at.continue();
    };
  }
}

export class PageStore {
  private closed = false;

  private constructor(private readonly db: IDBDatabase) {
    // A newer page wants to upgrade the store: this one steps aside at once rather than hold
    // the upgrade up, and says so.
    db.onversionchange = () => {
      this.closed = true;
      db.close();
      this.onClosed();
    };
  }

  onClosed: () => void = () => undefined;

  // The store, or why there is none (storage refused, say in a private window). While another
  // page of an older version holds the store open, `blocked` is told and the open waits for it.
  static async open(blocked: () => void = () => undefined): Promise<PageStore | string> {
    try {
      const request = indexedDB.open(kDatabase, kVersion);
      request.onupgradeneeded = (event) => upgrade(request, event.oldVersion);
      request.onblocked = () => blocked();
      return new PageStore((await done(request)) as IDBDatabase);
    } catch (error) {
      return String(error);
    }
  }

  usable(): boolean {
    return !this.closed;
  }

  // The kept draws, newest first, and the kept plan, read together.
  async loadKept(): Promise<Kept> {
    const transaction = this.db.transaction([kDraws, kPlan], 'readonly');
    const rows = done(transaction.objectStore(kDraws).getAll()) as Promise<{draw: Draw}[]>;
    const plan = done(transaction.objectStore(kPlan).get(kPlan)) as Promise<KeptPlan | undefined>;
    const [drawRows, kept] = await Promise.all([rows, plan]);
    return {draws: drawRows.map((row) => row.draw).reverse(), plan: kept ?? null};
  }

  // Adds draws (keeping only the newest `keep`) and puts the plan, in one transaction: the
  // kept plan always goes with the draws it was made from.
  async saveState(draws: Draw[], plan: KeptPlan | null, keep: number, replaceDraws = false):
      Promise<void> {
    if (this.closed) {
      return;
    }
    const transaction = this.db.transaction([kDraws, kPlan], 'readwrite');
    const store = transaction.objectStore(kDraws);
    if (replaceDraws) {
      store.clear();
    }
    for (const draw of draws) {
      store.put({key: drawKey(draw.period), draw});
    }
    const keys = (await done(store.getAllKeys())) as string[];
    if (keys.length > keep) {
      store.delete(IDBKeyRange.upperBound(keys[keys.length - keep - 1]));
    }
    if (plan === null) {
      transaction.objectStore(kPlan).delete(kPlan);
    } else {
      transaction.objectStore(kPlan).put(plan, kPlan);
    }
    await finished(transaction);
  }

  // Adds the entries the record does not hold yet; answers how many it added.
  async addRecordEntries(entries: RecordEntry[]): Promise<number> {
    if (entries.length === 0 || this.closed) {
      return 0;
    }
    const transaction = this.db.transaction(kRecord, 'readwrite');
    const store = transaction.objectStore(kRecord);
    let added = 0;
    for (const entry of entries) {
      const request = store.add(entry);
      request.onsuccess = () => ++added;
      request.onerror = (event) => {
        // Already there: the one copy stays, and the rest of the transaction goes on.
        if (request.error?.name === 'ConstraintError') {
          event.preventDefault();
          event.stopPropagation();
        }
      };
    }
    await finished(transaction);
    return added;
  }

  // Every entry, oldest first.
  async loadRecord(): Promise<RecordEntry[]> {
    const transaction = this.db.transaction(kRecord, 'readonly');
    return (await done(transaction.objectStore(kRecord).getAll())) as RecordEntry[];
  }
}
