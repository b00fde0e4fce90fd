import type { ComponentListeners } from '../listen';

// Holds terminal events until the session they belong to is known, so a terminal never
// shows output of an older session and loses none of its own.
export interface GenerationEvent {
  generation: number;
}

export class TerminalEventBuffer<E extends GenerationEvent = GenerationEvent> {
  private generation: number | null = null;
  private pending: E[] = [];
  private closed = false;

  constructor(public deliver: (event: E) => void) {}

  push(event: E): void {
    if (this.closed) return;
    if (this.generation === null) this.pending.push(event);
    else if (event.generation === this.generation) this.deliver(event);
  }

  set(generation: number): void {
    if (this.closed) return;
    this.generation = generation;
    const pending = this.pending;
    this.pending = [];
    for (const event of pending) if (event.generation === generation) this.deliver(event);
  }

  close(): void {
    this.closed = true;
    this.pending = [];
  }
}

export function base64Bytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export type TerminalEvent =
  | { kind: 'output'; generation: number; data_b64: string }
  | { kind: 'closed'; generation: number; code: number | null };

// Both events of the app's terminal sessions, marked by their kind, to one receiver.
export function listenTerminalEvents(listeners: ComponentListeners, receive: (event: TerminalEvent) => void): Promise<void> {
  return Promise.all([
    listeners.add<{ generation: number; data_b64: string }>('terminal-output', (e) => receive({ kind: 'output', ...e.payload })),
    listeners.add<{ generation: number; code: number | null }>('terminal-closed', (e) => receive({ kind: 'closed', ...e.payload })),
  ]).then(() => undefined);
}
