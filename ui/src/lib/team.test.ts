import { describe, expect, it } from 'vitest';
import {
  failureText,
  graceStep,
  inProgressTaskOf,
  memberActions,
  rowStatus,
  worktreeName,
  worktreePath,
  type AgentRecord,
  type MemberView,
} from './team';

function agent(over: Partial<AgentRecord> = {}, member: Partial<MemberView> | null = null): AgentRecord {
  return {
    worktree: '/p/shop/.worktrees/shop-developer',
    window_label: 'developer',
    role: 'Developer',
    role_key: 'developer',
    suffix: null,
    branch: 'shop-developer',
    status: 'inactive',
    age_seconds: 60,
    pr_url: null,
    member: member
      ? {
          state: 'idle',
          word: 'idle',
          sentence: '',
          window: false,
          nudge: false,
          restart: null,
          refused_word: null,
          refused_note: null,
          ...member,
        }
      : null,
    ...over,
  };
}

describe('member rows', () => {
  it.each([
    ['a role without a member', null, 'inactive'],
    ['an agent without a member view', agent({ status: 'needs_you' }), 'needs_you'],
    ['a working member', agent({}, { state: 'working' }), 'working'],
    ['a waiting member', agent({}, { state: 'waiting' }), 'needs_you'],
    ['an asking member', agent({}, { state: 'asking' }), 'needs_you'],
    ['a stuck member', agent({}, { state: 'stuck' }), 'needs_you'],
    ['an idle member', agent({ status: 'working' }, { state: 'idle' }), 'inactive'],
    ['a member of unknown state', agent({}, { state: 'unknown' }), 'unknown'],
  ])('%s shows %s', (_what, a, status) => {
    expect(rowStatus(a)).toBe(status);
  });

  it.each([
    ['stuck, nudge and start offered', agent({}, { state: 'stuck', nudge: true, restart: 'start' }), ['watch', 'nudge', 'start', 'remove']],
    ['stuck, restart offered', agent({}, { state: 'stuck', restart: 'restart' }), ['watch', 'restart', 'remove']],
    ['stuck, start offered without a role key', agent({ role_key: null }, { state: 'stuck', restart: 'start' }), ['watch', 'remove']],
    ['waiting with a pull request', agent({ status: 'needs_you', pr_url: 'https://x/pr/1' }, { state: 'waiting', window: true }), ['openChange', 'remove']],
    ['waiting with its window open', agent({ status: 'needs_you' }, { state: 'waiting', window: true }), ['restart', 'remove']],
    ['idle with a role key', agent({}, { state: 'idle' }), ['start', 'remove']],
    ['idle without a role key', agent({ role_key: null }, { state: 'idle' }), ['remove']],
    ['working without a member view', agent({ status: 'working' }), ['restart', 'remove']],
  ])('%s offers %j', (_what, a, actions) => {
    expect(memberActions(a, true, false)).toEqual(actions);
  });

  it('offers nothing while busy, and a role row a start only with a usable name', () => {
    expect(memberActions(agent({}, { state: 'idle' }), true, true)).toEqual([]);
    expect(memberActions(null, true, false)).toEqual(['start']);
    expect(memberActions(null, false, false)).toEqual([]);
  });

  it.each([
    [null, null],
    [{ success: true, message: 'ok' }, null],
    [{ success: false, message: 'timed out' }, 'Nudge failed: timed out'],
    [{ success: false, message: '' }, 'Nudge failed'],
    [{ success: false }, 'Nudge failed'],
  ])('the reply %j reads %j', (reply, text) => {
    expect(failureText('Nudge failed', reply)).toBe(text);
  });

  it('keeps a member missing from one snapshot and leaves when it misses two', () => {
    const a = agent();
    const wt = a.worktree;
    let step = graceStep({ kept: null, misses: 0 }, wt, a);
    expect(step).toMatchObject({ shown: a, leave: false });
    step = graceStep(step.grace, wt, null);
    expect(step).toMatchObject({ shown: a, leave: false });
    const back = graceStep(step.grace, wt, a);
    expect(back).toMatchObject({ shown: a, leave: false, grace: { misses: 0 } });
    step = graceStep(graceStep(step.grace, wt, null).grace, wt, null);
    expect(step).toMatchObject({ shown: null, leave: true });
    // A kept member of another worktree is not shown for the newly selected one.
    expect(graceStep({ kept: a, misses: 0 }, '/other', null)).toMatchObject({ shown: null, leave: true });
    expect(graceStep({ kept: a, misses: 0 }, null, null)).toMatchObject({ shown: null, leave: false });
  });
});

describe('member panel and add form', () => {
  it('finds the task a member is on by its role key or label, in any case', () => {
    const view = {
      groups: [
        { key: 'waiting', tasks: [{ id: '1', title: 'asks', who: 'developer' }] },
        {
          key: 'in_progress',
          tasks: [
            { id: '2', title: 'review', who: 'Reviewer' },
            { id: '3', title: 'build', who: 'DEVELOPER' },
          ],
        },
      ],
    };
    expect(inProgressTaskOf(view, agent())?.id).toBe('3');
    expect(inProgressTaskOf(view, agent({ role_key: null, role: 'reviewer' }))?.id).toBe('2');
    expect(inProgressTaskOf(view, agent({ role_key: 'maintainer', role: 'Maintainer' }))).toBeNull();
    expect(inProgressTaskOf(null, agent())).toBeNull();
  });

  it('previews the worktree and branch of a new member', () => {
    expect(worktreePath('shop', 'reviewer', ' design ')).toBe('shop/.worktrees/shop-reviewer-design');
    expect(worktreeName('shop', 'reviewer', '  ')).toBe('shop-reviewer');
  });
});
