// Runs in the page before its own scripts: a stand-in for the app's bridge that answers
// commands from the scenario's table, records every call, and lets the test send events.
(scenario) => {
  const callbacks = new Map();
  const listeners = new Map();
  let nextId = 1;
  const calls = [];
  const fake = {
    calls,
    // The test may change an answer while the page runs.
    answers: scenario.answers,
    held: [],
    // Answers the oldest held call of a command (with its own answer form, as in the table).
    release(cmd, value) {
      const i = fake.held.findIndex((h) => h.cmd === cmd);
      if (i < 0) throw new Error(`no held call of ${cmd}`);
      const [h] = fake.held.splice(i, 1);
      h.settle(value);
    },
    emit(event, payload) {
      for (const [id, l] of listeners) if (l.event === event) callbacks.get(l.handler)?.({ event, id, payload });
    },
  };
  // Answer forms: {reject: text} rejects; {emit: [event, payload], value} answers and then sends
  // an event; {echo: event, arg} answers an argument and sends it as the event; {hold: true}
  // waits until the test releases the call; {by: arg, answers: {value: answer}, otherwise}
  // picks the answer by an argument's value. Anything else is the answer itself.
  async function answer(cmd, a, args) {
    if (!a || typeof a !== 'object' || Array.isArray(a)) return a;
    if ('reject' in a) throw a.reject;
    if ('emit' in a) {
      setTimeout(() => fake.emit(a.emit[0], a.emit[1]), 0);
      return a.value;
    }
    if ('echo' in a) {
      setTimeout(() => fake.emit(a.echo, args[a.arg]), 0);
      return args[a.arg];
    }
    if ('hold' in a) {
      const given = await new Promise((settle) => fake.held.push({ cmd, settle }));
      return answer(cmd, given, args);
    }
    if ('by' in a) {
      const key = String(args[a.by]);
      return answer(cmd, key in a.answers ? a.answers[key] : a.otherwise, args);
    }
    return a;
  }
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
      if (!(cmd in fake.answers)) throw new Error(`no fake answer for ${cmd}`);
      return answer(cmd, fake.answers[cmd], args);
    },
  };
}
