// A stand-in for the app behind the IPC bridge, for store tests: each command answers
// through a handler, or waits until the test settles it by hand.
import * as ipc from './ipc';

export interface HeldCall {
  cmd: string;
  args: ipc.Args;
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

export class FakeApp {
  calls: { cmd: string; args: ipc.Args }[] = [];
  held: HeldCall[] = [];
  // A handler answers a command (a thrown error or rejected promise rejects it); a
  // command without a handler is held until the test settles it.
  handlers: Record<string, (args: ipc.Args) => unknown> = {};

  install(): this {
    ipc.setTransport({
      bridge: {
        label: 'main',
        invoke: (cmd, args) => {
          this.calls.push({ cmd, args });
          const handler = this.handlers[cmd];
          if (handler) {
            try {
              return Promise.resolve(handler(args));
            } catch (e) {
              return Promise.reject(e);
            }
          }
          return new Promise((resolve, reject) => this.held.push({ cmd, args, resolve, reject }));
        },
        transformCallback: () => 0,
      },
      events: { unregisterListener: () => {} },
    });
    return this;
  }

  uninstall(): void {
    ipc.setTransport(null);
  }

  named(cmd: string): ipc.Args[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  // Takes the oldest held call of a command.
  take(cmd: string): HeldCall {
    const i = this.held.findIndex((c) => c.cmd === cmd);
    if (i < 0) throw new Error(`no held call of ${cmd}`);
    return this.held.splice(i, 1)[0];
  }
}

// Lets every pending promise callback run.
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}
