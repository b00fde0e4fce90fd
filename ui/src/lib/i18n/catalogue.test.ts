import { describe, expect, it } from 'vitest';
import { en } from './en';
import { de } from './de';

type Tree = Record<string, unknown>;

// Every leaf as [path, kind, arity]: the two languages must agree on all three, in order.
function shape(tree: Tree, prefix = ''): Array<[string, string, number]> {
  return Object.entries(tree).flatMap(([key, value]) => {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === 'function') return [[path, 'function', value.length] as [string, string, number]];
    if (typeof value === 'string') return [[path, 'text', 0] as [string, string, number]];
    return shape(value as Tree, path);
  });
}

function texts(tree: Tree): string[] {
  return Object.values(tree).flatMap((v) =>
    typeof v === 'string' ? [v] : typeof v === 'object' && v !== null ? texts(v as Tree) : [],
  );
}

describe('text catalogue', () => {
  it('has the same keys, order, kinds and parameter counts in both languages', () => {
    expect(shape(de)).toEqual(shape(en));
    expect(shape(en)).toHaveLength(495);
    expect(Object.keys(en)).toHaveLength(19);
  });

  it('has no empty text and no unfilled placeholder', () => {
    for (const text of [...texts(en), ...texts(de)]) {
      expect(text.trim()).not.toBe('');
      expect(text).not.toMatch(/\{\w*\}/);
    }
  });

  it('keeps the writing conventions of each language', () => {
    for (const text of texts(en)) expect(text).not.toContain('–');
    for (const text of texts(de)) expect(text).not.toContain('—');
    for (const text of [...texts(en), ...texts(de)]) {
      expect(text).not.toMatch(/Quillmere/);
      expect(text).not.toContain('...');
    }
  });

  it('fills parameters and chooses singular only for exactly one', () => {
    const cases: Array<[string, string, string]> = [
      [en.sidebar.needsYou(0), de.sidebar.needsYou(0), '0'],
      [en.sidebar.needsYou(1), de.sidebar.needsYou(1), '1'],
      [en.sidebar.running(1), de.sidebar.running(1), 'running'],
      [en.sidebar.running(3), de.sidebar.running(3), 'running'],
      [en.tasks.onIt('Ada', true), de.tasks.onIt('Ada', true), 'own'],
      [en.ready.notes['tmux-other-version']({ running: '', ours: '3.5' }), de.ready.notes['tmux-other-version']({ running: '3.3', ours: '3.5' }), 'tmux'],
    ];
    expect(cases.map(([a, b]) => [a, b])).toEqual([
      ['0 need you', '0 brauchen dich'],
      ['1 needs you', '1 braucht dich'],
      ['1 running', '1 läuft'],
      ['3 running', '3 laufen'],
      [' · Ada are on it', ' · du bist dran'],
      [
        'A tmux of another version is already running on this computer; quillmere brings 3.5 — close your own tmux sessions if attaching fails.',
        'Auf deinem Computer läuft tmux 3.3; quillmere bringt 3.5 mit – schließe deine eigenen tmux-Sitzungen, falls das Verbinden scheitert.',
      ],
    ]);
  });
});
