// Which project the set-up wizard shows, and the window-wide mark that a set-up runs (the
// wizard's or the checklist's): one at a time.
import { get, writable, type Readable } from 'svelte/store';
import type { SetupTarget } from './setup';

export interface WizardView {
  target: SetupTarget | null;
  running: boolean;
  key: string | null;
}

function keyOf(target: SetupTarget | null): string | null {
  if (!target) return null;
  return target.kind === 'name' ? `name:${target.name}` : `folder:${target.path}`;
}

export class WizardStore implements Readable<WizardView> {
  private readonly state = writable<WizardView>({ target: null, running: false, key: null });
  readonly subscribe = this.state.subscribe;

  get value(): WizardView {
    return get(this.state);
  }

  get running(): boolean {
    return this.value.running;
  }

  setRunning(running: boolean): void {
    this.state.update((s) => ({ ...s, running }));
  }

  open(name: string): void {
    if (this.running) return;
    const target: SetupTarget = { kind: 'name', name };
    this.state.update((s) => ({ ...s, target, key: keyOf(target) }));
  }

  close(): void {
    if (this.running) return;
    this.state.update((s) => ({ ...s, target: null, key: null }));
  }
}

export const wizard = new WizardStore();
