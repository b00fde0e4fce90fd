// Whether this Mac can run a team: the last readiness report, checks on demand, and the
// gate every start or restart of a member goes through.
import { writable, type Readable } from 'svelte/store';
import * as ipc from '../ipc';
import { i18n } from '../language';
import type { Catalogue } from '../i18n/en';
import { wordIn, type Params } from '../i18n/types';
import type { ActionReply } from '../team';

export interface ReadyItem {
  id: string;
  state: string;
  found: string | null;
  action: string | null;
  why: string;
  code: string | null;
  params?: Params;
}
export interface ReadyReport {
  ready: boolean;
  items: ReadyItem[];
  notes: string[];
  note_codes?: Array<{ code: string | null; params?: Params } | null>;
}

export interface ReadinessView {
  report: ReadyReport | null;
  error: string | null;
  checking: boolean;
  open: boolean;
}

export interface ReadinessStore extends Readable<ReadinessView> {
  readonly current: ReadinessView;
  refresh(): Promise<boolean>;
  gate(): Promise<boolean>;
  idle(): Promise<void>;
  setOpen(open: boolean): void;
}

export function createReadinessStore(): ReadinessStore {
  let view: ReadinessView = { report: null, error: null, checking: false, open: false };
  const state = writable(view);
  const patch = (p: Partial<ReadinessView>) => {
    view = { ...view, ...p };
    state.set(view);
  };
  let newest = 0;
  let applied = 0;
  let appliedResult = false;
  let newestPromise: Promise<boolean> = Promise.resolve(false);
  let inFlight = 0;
  let idleWaiters: Array<() => void> = [];

  function refresh(): Promise<boolean> {
    const mine = ++newest;
    inFlight++;
    patch({ checking: true });
    const promise = (async (): Promise<boolean> => {
      let outcome: { ok: true; report: ReadyReport } | { ok: false; error: string };
      try {
        outcome = { ok: true, report: await ipc.checkReady() };
      } catch (e) {
        outcome = { ok: false, error: ipc.errorText(e) };
      }
      try {
        if (mine === newest) {
          if (outcome.ok) patch({ report: outcome.report, error: null, open: !outcome.report.ready });
          else patch({ error: outcome.error, open: true });
          applied = mine;
          appliedResult = outcome.ok ? Boolean(outcome.report.ready) : false;
          return appliedResult;
        }
        // Overtaken: every caller ends with the newest check's answer.
        return applied > mine ? appliedResult : newestPromise;
      } finally {
        if (--inFlight === 0) {
          patch({ checking: false });
          const waiters = idleWaiters;
          idleWaiters = [];
          for (const w of waiters) w();
        }
      }
    })();
    newestPromise = promise;
    return promise;
  }

  return {
    subscribe: state.subscribe,
    get current() {
      return view;
    },
    refresh,
    gate: refresh,
    idle() {
      if (inFlight === 0) return Promise.resolve();
      return new Promise((resolve) => idleWaiters.push(resolve));
    },
    setOpen(open) {
      patch({ open });
    },
  };
}

export const readiness = createReadinessStore();

// A coded text of the catalogue, or null when the table has no entry of its own for the code.
export function catalogueText(
  table: Record<string, (p: Params) => string>,
  code: string | null | undefined,
  params: Params | undefined,
): string | null {
  if (!code || !Object.prototype.hasOwnProperty.call(table, code)) return null;
  return table[code](params ?? {});
}

export interface ReadinessRow {
  id: string;
  code: string | null;
  title: string;
  done: boolean;
  active: boolean;
  why: string;
  found: string;
  button: string | null;
  action: string | null;
}

export function readinessRows(report: ReadyReport | null, t: Catalogue = i18n.t): ReadinessRow[] {
  if (!report) return [];
  let activeTaken = false;
  return report.items
    .filter((item) => item.id !== 'first-project' && !(item.id === 'tmux' && item.state === 'ok'))
    .map((item) => {
      const done = item.state === 'ok';
      const active = !done && !activeTaken && item.action !== null;
      if (active) activeTaken = true;
      let found = item.found ?? '';
      if (item.id === 'developer-tools' && done) found = t.ready.installed;
      else if (item.code === 'signed-in') found = t.ready.signedIn;
      return {
        id: item.id,
        code: item.code,
        title: wordIn(t.ready.titles, item.id) ?? item.id,
        done,
        active,
        why: done ? item.why : (catalogueText(t.ready.why, item.code, item.params) ?? item.why),
        found,
        button: item.action ? (wordIn(t.ready.buttons, item.action) ?? null) : null,
        action: item.action,
      };
    });
}

export function foundText(row: ReadinessRow, t: Catalogue = i18n.t): string {
  const parts = [row.found, row.why === 'found' ? '' : row.why].filter((p) => p);
  return parts.length ? parts.join(' · ') : t.getReady.found;
}

export function readinessNotes(report: ReadyReport | null, t: Catalogue = i18n.t): string[] {
  if (!report) return [];
  return report.notes.map((note, i) => {
    const coded = report.note_codes?.[i];
    return catalogueText(t.ready.notes, coded?.code, coded?.params) ?? note;
  });
}

export function lastLine(text: string): string {
  const lines = text.split('\n').map((l) => l.trim()).filter((l) => l);
  return lines.length ? lines[lines.length - 1] : '';
}

// The first check of the page: true when the get-ready screen must show.
export async function firstCheck(
  store: ReadinessStore,
  loadSettings: () => Promise<unknown>,
  onSlow: () => void,
  signal: AbortSignal,
): Promise<boolean> {
  const timer = setTimeout(onSlow, 300);
  signal.addEventListener('abort', () => clearTimeout(timer));
  const [ready] = await Promise.all([store.refresh(), loadSettings().catch(() => {})]);
  clearTimeout(timer);
  return !ready;
}

// Gated member operations: a fresh check first, nothing sent when the Mac is not ready.
export async function gatedStartAgent(
  repo: string,
  role: string,
  suffix: string | null,
  credential: ipc.CredentialChoice,
  store: ReadinessStore = readiness,
): Promise<ActionReply | null> {
  if (!(await store.gate())) return null;
  return ipc.startAgent(repo, role, suffix ?? null, credential);
}

export async function gatedRestartAgent(repo: string, worktree: string, fresh = false, store: ReadinessStore = readiness) {
  if (!(await store.gate())) return null;
  return ipc.restartAgent(repo, worktree, fresh);
}

export async function gatedStartTeam(
  repo: string,
  roles: Array<{ role_key: string; role: string }>,
  store: ReadinessStore = readiness,
): Promise<null | { success: true } | { success: false; role: { role_key: string; role: string }; reason: string; rest: Array<{ role_key: string; role: string }> }> {
  if (!(await store.gate())) return null;
  for (let i = 0; i < roles.length; i++) {
    const reply = await ipc.startAgent(repo, roles[i].role_key, null, { kind: 'remembered' });
    if (!reply.success) return { success: false, role: roles[i], reason: reply.message ?? '', rest: roles.slice(i) };
  }
  return { success: true };
}

// Runs an action again and again with a pause after each end, until stopped.
export function pollEvery(action: () => Promise<unknown>, pauseMs: number, firstWait: () => Promise<unknown>): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const schedule = () => {
    if (stopped) return;
    timer = setTimeout(() => {
      timer = null;
      if (stopped) return;
      action().catch(() => {}).finally(schedule);
    }, pauseMs);
  };
  firstWait().catch(() => {}).finally(schedule);
  return () => {
    stopped = true;
    if (timer) clearTimeout(timer);
  };
}
