import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from './ipc';
import { agoText, createLanguageStore, shortAge } from './language';
import { en } from './i18n/en';
import { de } from './i18n/de';
import { FakeApp } from './testing/fakeApp';

afterEach(() => setTransport(null));

describe('language store', () => {
  it('anything but "de" is English, and only a real change tells the listeners', () => {
    const store = createLanguageStore();
    const heard: string[] = [];
    const stop = store.onChange((l) => heard.push(l));
    for (const value of ['fr', '', 'en', 'de', 'de', 'en']) store.set(value);
    stop();
    store.set('de');
    expect(heard).toEqual(['de', 'en']);
    expect(store.t).toBe(de);
  });

  it('start follows the app, English when it cannot say, and then its event', async () => {
    const cases: Array<[() => unknown, string]> = [
      [() => 'de', 'de'],
      [() => { throw new Error('gone'); }, 'en'],
    ];
    for (const [answer, expected] of cases) {
      const app = new FakeApp({ ui_language: answer });
      setTransport(app.transport());
      const store = createLanguageStore();
      await store.start();
      expect(store.lang).toBe(expected);
      app.emit('quillmere://language', expected === 'de' ? 'en' : 'de');
      expect(store.lang).not.toBe(expected);
    }
  });

  it('formats dates per language, a bare date being that local day', () => {
    const store = createLanguageStore();
    expect([store.date('2025-03-05'), store.date('soon'), store.dateTime('later')]).toEqual(['Mar 5, 2025', 'soon', 'later']);
    store.set('de');
    expect(store.date('2025-03-05')).toBe('05.03.2025');
  });
});

describe('ages', () => {
  it('shortAge', () => {
    const cases: Array<[string, number | null, string, string]> = [
      ['unknown', 500, '?', '?'],
      ['working', null, '—', '—'],
      ['working', -3, 'just now', 'gerade eben'],
      ['working', 59, 'just now', 'gerade eben'],
      ['working', 60, '1m', '1 Min.'],
      ['working', 3599, '59m', '59 Min.'],
      ['working', 3600, '1h', '1 Std.'],
      ['working', 86399, '23h', '23 Std.'],
      ['working', 86400, '1d', '1 T.'],
    ];
    for (const [status, age, english, german] of cases) {
      const agent = { status, age_seconds: age };
      expect([shortAge(agent, en), shortAge(agent, de)], `${status} ${age}`).toEqual([english, german]);
    }
  });

  it('agoText', () => {
    const cases: Array<[number, string, string]> = [
      [-5, 'just now', 'gerade eben'],
      [59.9, 'just now', 'gerade eben'],
      [60, '1 minute ago', 'vor 1 Minute'],
      [7200, '2 hours ago', 'vor 2 Stunden'],
      [172800, '2 days ago', 'vor 2 Tagen'],
    ];
    for (const [s, english, german] of cases) expect([agoText(s, en), agoText(s, de)]).toEqual([english, german]);
  });
});
