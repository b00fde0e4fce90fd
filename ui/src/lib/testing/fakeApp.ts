// A stand-in for the app behind the IPC bridge, for the unit tests: answers commands from
// a table of handlers and delivers events to whoever listens.
import { setTransport, type Args, type Transport } from '../ipc';

export type Handler = (args: Args) => unknown;

export interface HeldCall {
  cmd: string;
  args: Args;
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

export class FakeApp {
  calls: Array<{ cmd: string; args: Args }> = [];
  // With `holdUnanswered`, a command without a handler waits until the test settles it.
  holdUnanswered = false;
  held: HeldCall[] = [];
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
          if (!handler && this.holdUnanswered) {
            return new Promise((resolve, reject) => this.held.push({ cmd, args, resolve, reject }));
          }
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

  // Makes this the app every IPC call of the page goes to.
  install(): this {
    setTransport(this.transport());
    return this;
  }

  uninstall(): void {
    setTransport(null);
  }

  // Takes the oldest held call of a command.
  take(cmd: string): HeldCall {
    const i = this.held.findIndex((c) => c.cmd === cmd);
    if (i < 0) throw new Error(`no held call of ${cmd}`);
    return this.held.splice(i, 1)[0];
  }

  argsOf(cmd: string): Args[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }
}

// Lets every pending promise callback run.
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}
