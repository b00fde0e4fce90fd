// Two ways a page listens to the app's events: for as long as its window lives, and for
// as long as one component is on screen.
import { listen, type EventHandler, type Unlisten } from './ipc';

// For the lifetime of a window: one registration per key, never undone. A failed
// registration is forgotten so that the next start tries again. `T` is the event's payload.
export function windowListener<T = unknown>(): (event: string, handler: EventHandler<T>) => Promise<void> {
  let pending: Promise<Unlisten> | null = null;
  return (event, handler) => {
    if (!pending) {
      pending = listen(event, handler);
      pending.catch(() => {
        pending = null;
      });
    }
    return pending.then(() => undefined);
  };
}

// For the lifetime of a component: `add` registers, `destroy` undoes every registration,
// also the ones that resolve after the component has gone.
export interface ComponentListeners {
  add<T>(event: string, handler: EventHandler<T>): Promise<void>;
  destroy(): void;
}

export function componentListeners(): ComponentListeners {
  let aborted = false;
  const unlistens: Unlisten[] = [];
  return {
    add(event, handler) {
      return listen(event, handler).then((unlisten) => {
        if (aborted) unlisten();
        else unlistens.push(unlisten);
      });
    },
    destroy() {
      aborted = true;
      for (const unlisten of unlistens.splice(0)) unlisten();
    },
  };
}
