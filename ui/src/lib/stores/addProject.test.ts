import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { FakeApp } from '../testing/fakeApp';
import { addInstead, addProblem, addProject, adding, dismiss } from './addProject';

let app: FakeApp;
let folder: string | null;
beforeEach(() => {
  folder = '/home/me/shop/src';
  app = new FakeApp({
    'plugin:dialog|open': () => folder,
    get_snapshot: () => ({ projects: [], configured: [], unconfigured: [] }),
  }).install();
  dismiss();
});
afterEach(() => app.uninstall());

describe('adding a project', () => {
  it('sends the folder as a folder target and offers the project folder a refusal names', async () => {
    app.handlers.project_add = (a) =>
      (a.target as { path: string }).path === '/home/me/shop/src'
        ? { kind: 'refused', message: 'This folder is inside the project shop.', project: '/home/me/shop/', details: 'git toplevel' }
        : { kind: 'added', name: 'shop' };
    await addProject();
    expect(app.argsOf('project_add')[0]).toEqual({ target: { kind: 'folder', path: '/home/me/shop/src' }, author: null });
    expect(get(addProblem)).toEqual({
      problem: 'This folder is inside the project shop.',
      instead: { path: '/home/me/shop/', name: 'shop' },
      details: 'git toplevel',
    });
    await addInstead();
    expect(app.argsOf('project_add')[1].target).toEqual({ kind: 'folder', path: '/home/me/shop/' });
    expect(get(addProblem)).toBeNull();
    expect(get(adding)).toBe(false);
  });

  it('shows a rejection as the problem, and a cancelled dialog changes nothing', async () => {
    app.handlers.project_add = () => Promise.reject(new Error('the tool did not answer'));
    await addProject();
    expect(get(addProblem)?.problem).toBe('the tool did not answer');
    folder = null;
    dismiss();
    await addProject();
    expect(app.argsOf('project_add')).toHaveLength(1);
    expect(get(addProblem)).toBeNull();
  });
});
