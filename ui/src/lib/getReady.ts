// The pure rules of the get-ready screen: which state it is in, what each row offers,
// and when an action's run is over.
import type { ReadinessRow } from './stores/readiness';

export type ScreenState = 'waiting' | 'error' | 'ready' | 'open';

export interface ActionRun {
  id: string;
  action: string;
  closed: boolean;
  key: number;
}

const going = (run: ActionRun | null) => run !== null && !run.closed;

export function screenState(
  store: { report: { ready: boolean } | null; error: string | null; checking: boolean },
  run: ActionRun | null,
): ScreenState {
  if (store.error !== null && !(going(run) && store.report)) return 'error';
  if (store.report && store.report.ready && !store.checking && store.error === null) return 'ready';
  if (store.report) return 'open';
  return 'waiting';
}

export function runOver(run: ActionRun, row: ReadinessRow | undefined): boolean {
  if (!row || row.id !== run.id || !row.done) return false;
  return run.closed || run.action === 'sign-in-claude';
}

export type Control = 'none' | 'button' | 'try-again';

export function rowControl(row: ReadinessRow, run: ActionRun | null): { control: Control; terminal: boolean } {
  const own = run !== null && run.id === row.id;
  if (row.done) return { control: 'none', terminal: own && !runOver(run, row) };
  if (going(run) && !own) return { control: 'none', terminal: false };
  if (own) return { control: run.closed && row.active ? 'try-again' : 'none', terminal: true };
  if (row.active && row.button) return { control: 'button', terminal: false };
  return { control: 'none', terminal: false };
}
