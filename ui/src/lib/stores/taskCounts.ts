// How many tasks wait for the person, per project: loaded once, then kept by the app's
// "quillmere://task-counts" event.
import { writable } from 'svelte/store';
import { getTaskCounts } from '../ipc';

export type Counts = Record<string, number>;

export const taskCounts = writable<Counts>({});

// Bumped by every event, so that a slow first load never overwrites a newer event's counts.
let version = 0;

export function setCounts(value: unknown): void {
  version += 1;
  apply(value);
}

function apply(value: unknown): void {
  const counts: Counts = {};
  if (value && typeof value === 'object') {
    for (const [name, n] of Object.entries(value)) {
      if (typeof n === 'number' && Number.isFinite(n)) counts[name] = n;
    }
  }
  taskCounts.set(counts);
}

export async function loadCounts(): Promise<void> {
  const asked = version;
  try {
    const answer = await getTaskCounts();
    if (asked === version) apply(answer);
  } catch {
    // The counts stay as they were; the event brings the next ones.
  }
}

export function waitingFor(counts: Counts, name: string): number {
  return counts[name] ?? 0;
}
