// Adding a project from the main window: the folder dialog, then the app's project_add.
import { writable } from 'svelte/store';
import { errorText, projectAdd } from '../ipc';
import { chooseFolder } from '../shell';
import { snapshotStore } from './snapshot';
import { selection } from './selection';

export const adding = writable(false);
export const addError = writable<string | null>(null);

export async function addProject(): Promise<void> {
  let folder: string | null = null;
  adding.set(true);
  addError.set(null);
  try {
    folder = await chooseFolder();
    if (folder === null) return;
    const answer = (await projectAdd(folder, null)) as { name?: string } | string | null;
    const name = typeof answer === 'string' ? answer : answer?.name;
    await snapshotStore.refresh();
    if (name) selection.selectAdded(name);
  } catch (e) {
    addError.set(errorText(e));
  } finally {
    adding.set(false);
    if (folder !== null) selection.focusMain();
  }
}
