import { afterEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { FakeApp, settle } from '../testing/fakeApp';
import { loadCounts, setCounts, taskCounts } from './taskCounts';

let app: FakeApp;
afterEach(() => app.uninstall());

describe('waiting-task counts', () => {
  it('takes the loaded counts, but never over counts an event brought while loading', async () => {
    app = new FakeApp().install();
    app.holdUnanswered = true;
    let load = loadCounts();
    await settle();
    app.take('get_task_counts').resolve({ alpha: 1, beta: 'x' });
    await load;
    expect(get(taskCounts)).toEqual({ alpha: 1 });

    load = loadCounts();
    await settle();
    setCounts({ alpha: 3 });
    app.take('get_task_counts').resolve({ alpha: 1 });
    await load;
    expect(get(taskCounts)).toEqual({ alpha: 3 });
  });
});
