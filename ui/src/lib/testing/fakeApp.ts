// A stand-in for the app behind the IPC bridge, for the unit tests: answers commands from
// a table of handlers and delivers events to whoever listens.
import type { Args, Transport } from '../ipc';

export type Handler = (args: Args) => unknown;

export class FakeApp {
  calls: Array<{ cmd: string; args: Args }> = [];
  private callbacks = new Map<number, (value: unknown) => void>();
  private listeners = new Map<number, { event: string; handler: number }>();
  private nextId = 1;

  constructor(public handlers: Record<string, Handler> = {}) {}

  transport(): Transport {
    return {
      bridge: {
        label: 'main',
        invoke: async (cmd, args) => {
          if (cmd === 'plugin:event|listen') {
            const id = this.nextId++;
            this.listeners.set(id, { event: String(args.event), handler: Number(args.handler) });
            return id;
          }
          if (cmd === 'plugin:event|unlisten') {
            this.listeners.delete(Number(args.eventId));
            return null;
          }
          this.calls.push({ cmd, args });
          const handler = this.handlers[cmd];
          if (!handler) throw new Error(`no fake answer for ${cmd}`);
          return handler(args);
        },
        transformCallback: (callback) => {
          const id = this.nextId++;
          this.callbacks.set(id, callback);
          return id;
        },
      },
      events: { unregisterListener: (_event, id) => void this.listeners.delete(id) },
    };
  }

  emit(event: string, payload: unknown): void {
    for (const [id, l] of this.listeners) {
      if (l.event === event) this.callbacks.get(l.handler)?.({ event, id, payload });
    }
  }

  argsOf(cmd: string): Args[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }
}
