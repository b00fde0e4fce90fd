// Adding a folder as a project: the folder dialog, then the app's project_add. A refused
// folder is explained, and when it lies inside a project folder that one is offered.
import { get, writable } from 'svelte/store';
import { errorText, projectAdd } from '../ipc';
import { chooseFolder } from '../shell';
import { folderName } from '../setup';
import { snapshotStore } from './snapshot';
import { selection } from './selection';

export interface AddProblem {
  problem: string;
  instead: { path: string; name: string } | null;
  details: string | null;
}

export const adding = writable(false);
export const addProblem = writable<AddProblem | null>(null);

// The app's answer to adding a folder, and to asking what adding it would need.
export type AddReply =
  | { kind: 'added'; name: string; author_needed?: boolean; identity_missing?: boolean }
  | { kind: 'refused'; message: string; project?: string; details?: string };

export function dismiss(): void {
  addProblem.set(null);
}

async function addFolder(pick: () => Promise<string | null>): Promise<void> {
  if (get(adding)) return;
  adding.set(true);
  dismiss();
  let moveFocus = true;
  try {
    const path = await pick();
    if (path === null) {
      moveFocus = false;
      return;
    }
    const reply = await projectAdd({ kind: 'folder', path }, null);
    if (reply?.kind === 'refused') {
      addProblem.set({
        problem: reply.message ?? '',
        instead: reply.project ? { path: reply.project, name: folderName(reply.project) } : null,
        details: reply.details ?? null,
      });
      return;
    }
    await snapshotStore.refresh();
    if (reply?.name) selection.selectAdded(reply.name);
  } catch (e) {
    addProblem.set({ problem: errorText(e), instead: null, details: null });
  } finally {
    adding.set(false);
    if (moveFocus) selection.focusMain();
  }
}

export function addProject(): Promise<void> {
  return addFolder(chooseFolder);
}

export function addInstead(): Promise<void> {
  const instead = get(addProblem)?.instead;
  if (!instead) return Promise.resolve();
  return addFolder(async () => instead.path);
}

// A switch of the selected project leaves the problem behind.
selection.onSwitch(dismiss);
