// Runs in the page before its own scripts: a stand-in for the app's bridge that answers
// commands from the scenario's table, records every call, and lets the test send events.
(scenario) => {
  const callbacks = new Map();
  const listeners = new Map();
  let nextId = 1;
  const calls = [];
  const answers = scenario.answers;
  const fake = {
    calls,
    emit(event, payload) {
      for (const [id, l] of listeners) if (l.event === event) callbacks.get(l.handler)?.({ event, id, payload });
    },
  };
  window.__fake = fake;
  window.__QMR_EVENTS__ = { unregisterListener: (_e, id) => listeners.delete(id) };
  window.__QMR_IPC__ = {
    label: scenario.label,
    transformCallback(callback) {
      const id = nextId++;
      callbacks.set(id, callback);
      return id;
    },
    async invoke(cmd, args) {
      if (cmd === 'plugin:event|listen') {
        const id = nextId++;
        listeners.set(id, { event: args.event, handler: args.handler });
        return id;
      }
      if (cmd === 'plugin:event|unlisten') return null;
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      if (!(cmd in answers)) throw new Error(`no fake answer for ${cmd}`);
      const a = answers[cmd];
      // {reject: text} rejects; {emit: [event, payload], value} answers and then sends an event.
      if (a && typeof a === 'object' && 'reject' in a) throw a.reject;
      if (a && typeof a === 'object' && 'emit' in a) {
        setTimeout(() => fake.emit(a.emit[0], a.emit[1]), 0);
        return a.value;
      }
      if (a && typeof a === 'object' && 'echo' in a) {
        setTimeout(() => fake.emit(a.echo, args[a.arg]), 0);
        return args[a.arg];
      }
      return a;
    },
  };
}
