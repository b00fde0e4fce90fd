import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeApp, settle } from './testing/fakeApp';
import { i18n } from './language';
import { taskCounts } from './stores/taskCounts';
import { choiceText, freshCompose, TasksStore, taskKey, type TaskBoardView, type TaskChoice, type TaskDetailView } from './tasks';

function board(waiting: number, title = 'A'): TaskBoardView {
  return {
    groups: [{ key: 'waiting', title, tasks: [], hidden: 0 }],
    waiting,
    concerns: [],
    supervised: true,
  };
}

function detail(id: string, over: Partial<TaskDetailView> = {}): TaskDetailView {
  return {
    id,
    title: id,
    description: '',
    state: 'open',
    word: 'not started',
    who: null,
    yours: false,
    released: false,
    waiting: false,
    question: null,
    change: null,
    concerns: [],
    notes: [],
    blocked_by: [],
    ...over,
  };
}

let app: FakeApp;
let store: TasksStore;
beforeEach(() => {
  app = new FakeApp().install();
  app.holdUnanswered = true;
  store = new TasksStore();
});
afterEach(() => {
  store.close();
  app.uninstall();
  vi.useRealTimers();
});

describe('reading the board', () => {
  it('merges any burst of requests during a refresh into one more refresh', async () => {
    store.open('shop');
    const first = store.refresh();
    for (let i = 0; i < 5; i++) void store.refresh();
    app.take('get_tasks').resolve(board(1));
    await first;
    await settle();
    expect(app.argsOf('get_tasks')).toHaveLength(2);
    app.take('get_tasks').resolve(board(2));
    await settle();
    expect(app.argsOf('get_tasks')).toHaveLength(2);
    expect(store.value.view?.waiting).toBe(2);
  });

  it('drops a late answer of the project held before', async () => {
    store.open('a');
    void store.refresh();
    store.open('b');
    app.take('get_tasks').resolve(board(7, 'from a'));
    await settle();
    expect(store.value.repo).toBe('b');
    expect(store.value.view).toBeNull();
  });

  it('drops a late detail of a task no longer open', async () => {
    app.handlers.get_tasks = () => board(0);
    store.open('shop', 't1');
    void store.refresh();
    await settle();
    void store.select('t2');
    app.take('get_task').resolve(detail('t1'));
    await settle();
    expect(store.value.selectedId).toBe('t2');
    expect(store.value.detail).toBeNull();
    app.take('get_task').resolve(detail('t2'));
    await settle();
    expect(store.value.detail?.id).toBe('t2');
  });

  it('keeps the last board after a failed read, and waitingFor falls back to the counts', async () => {
    taskCounts.set({ shop: 4 });
    store.open('shop');
    app.handlers.get_tasks = () => board(1);
    await store.refresh();
    expect(store.waitingFor('shop')).toBe(1);
    app.handlers.get_tasks = () => {
      throw new Error('the tool did not answer');
    };
    await store.refresh();
    expect(store.value.view?.waiting).toBe(1);
    expect(store.value.error).toBe('the tool did not answer');
    expect(store.waitingFor('shop')).toBe(4);
    expect(store.waitingFor('other')).toBe(0);
  });

  it('keeps the last detail when a reread of the open task fails', async () => {
    app.handlers.get_tasks = () => board(0);
    app.handlers.get_task = () => detail('t1', { title: 'old' });
    store.open('shop', 't1');
    await store.refresh();
    app.handlers.get_task = () => Promise.reject('gone');
    await store.refresh();
    expect(store.value.detail?.title).toBe('old');
    expect(store.value.detailError).toBe('gone');
  });

  it('polls only while a project is held and a view shows it', async () => {
    vi.useFakeTimers();
    app.handlers.get_tasks = () => board(0);
    store.resume();
    await vi.advanceTimersByTimeAsync(12000);
    expect(app.argsOf('get_tasks')).toHaveLength(0);
    store.open('shop');
    await vi.advanceTimersByTimeAsync(10000);
    expect(app.argsOf('get_tasks')).toHaveLength(3);
    store.pause();
    store.pause();
    await vi.advanceTimersByTimeAsync(20000);
    expect(app.argsOf('get_tasks')).toHaveLength(3);
    store.resume();
    await vi.advanceTimersByTimeAsync(5000);
    expect(app.argsOf('get_tasks')).toHaveLength(5);
  });

  it('rereads the held board when the language changes', async () => {
    app.handlers.get_tasks = () => board(0);
    store.open('shop');
    await settle();
    const before = app.argsOf('get_tasks').length;
    i18n.set('de');
    await settle();
    i18n.set('en');
    await settle();
    expect(app.argsOf('get_tasks').length).toBe(before + 2);
  });

  it('keeps the person counted as typing only for a non-blank text in the shown view', async () => {
    app.handlers.get_tasks = () => board(0);
    store.open('shop', 't1');
    store.setDraft('shop', 't1', 'hello');
    expect(store.typing).toBe(false);
    store.resume();
    expect(store.typing).toBe(true);
    store.setDraft('shop', 't1', '   ');
    expect(store.typing).toBe(false);
    await store.startCompose('shop');
    store.editCompose('shop', { title: '  ', description: ' ' });
    expect(store.typing).toBe(false);
    store.editCompose('shop', { description: 'x' });
    expect(store.typing).toBe(true);
  });
});

describe('writing', () => {
  beforeEach(() => {
    app.handlers.get_tasks = () => board(0);
    app.handlers.get_task = (a) => detail(String(a.id));
    store.open('shop', 't1');
  });

  const choice = (answer: string): TaskChoice => ({
    key: 'a',
    label: 'A',
    reversible: null,
    recommended: false,
    answer,
  });

  it.each([
    [undefined, 'Chosen: a'],
    ['   ', 'Chosen: a'],
    ['  keep it small \n', 'Chosen: a\n\nkeep it small'],
  ])('a choice with the typed text %j sends %j', (draft, sent) => {
    expect(choiceText(choice('Chosen: a'), draft)).toBe(sent);
  });

  it('sends the typed text unchanged, keeps one write per task, and clears the text once written', async () => {
    store.setDraft('shop', 't1', ' as typed ');
    const first = store.answer('shop', 't1', 'continue');
    void store.answer('shop', 't1', 'hold');
    expect(app.argsOf('answer_task')).toEqual([{ repo: 'shop', id: 't1', text: ' as typed ', next: 'continue' }]);
    app.take('answer_task').resolve({ success: false, written: true, message: 'moved on? no' });
    await first;
    const key = taskKey('shop', 't1');
    expect(store.value.drafts[key]).toBeUndefined();
    expect(store.value.outcomes[key]).toEqual({ success: false, written: true, message: 'moved on? no' });
    expect(store.value.writing[key]).toBeUndefined();
  });

  it('keeps the text and shows the failure when the call itself fails', async () => {
    app.handlers.answer_task = () => Promise.reject(new Error('no answer in time'));
    store.setDraft('shop', 't1', 'mine');
    await store.answer('shop', 't1', 'continue');
    const key = taskKey('shop', 't1');
    expect(store.value.drafts[key]).toBe('mine');
    expect(store.value.outcomes[key]).toEqual({ success: false, written: false, message: 'no answer in time' });
  });

  it('puts in the commit looked at, then forgets the look whatever the reply', async () => {
    app.handlers.look_at_change = () => ({ commit: 'abc', cleared: true });
    app.handlers.put_task_in = () => Promise.reject('refused');
    await store.putIn('shop', 't1');
    expect(app.argsOf('put_task_in')).toHaveLength(0);
    await store.look('shop', 't1');
    expect(store.value.looks[taskKey('shop', 't1')]).toMatchObject({ reading: false, problem: null });
    await store.putIn('shop', 't1');
    expect(app.argsOf('put_task_in')).toEqual([{ repo: 'shop', id: 't1', commit: 'abc' }]);
    expect(store.value.looks[taskKey('shop', 't1')]).toBeUndefined();
  });

  it('keeps a running write’s outcome on its own task when another task is opened', async () => {
    const write = store.letStart('shop', 't1');
    await store.select('t2');
    store.forgetOutcome('shop', 't1');
    app.take('release_task').resolve({ success: true, written: true, message: 'ok' });
    await write;
    expect(store.value.outcomes[taskKey('shop', 't1')]?.message).toBe('ok');
    expect(store.value.outcomes[taskKey('shop', 't2')]).toBeUndefined();
  });

  it('writes a new task only with a title, and empties the form once written', async () => {
    await store.startCompose('shop');
    expect(store.value.selectedId).toBeNull();
    store.editCompose('shop', { title: '   ', description: 'd' });
    await store.create('shop');
    expect(app.argsOf('new_task')).toHaveLength(0);

    app.handlers.new_task = () => ({ success: false, written: false, message: 'refused', details: 'why' });
    store.editCompose('shop', { title: 'Fix it', release: false });
    await store.create('shop');
    expect(app.argsOf('new_task')).toEqual([{ repo: 'shop', title: 'Fix it', description: 'd', release: false }]);
    expect(store.value.composes.shop).toMatchObject({ open: true, title: 'Fix it', problem: 'refused', problemDetails: 'why' });

    app.handlers.new_task = () => ({ success: true, written: true, message: 'Written.' });
    await store.create('shop');
    expect(store.value.composes.shop).toEqual({ ...freshCompose(), notice: 'Written.' });
  });
});
