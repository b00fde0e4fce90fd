// The page's answer types held against the app's real answers, which
// tests/app/recorded_answers_test.cpp records from app-probe into recorded/<command>.json:
// each file is assigned to the answer type ipc.ts names for its command, so the type check
// fails when the page expects a shape the app does not send. Only the type check reads this
// file; nothing imports it.
import type { AnswerOf, CommandName } from './ipc';
import type { MemberView } from './team';
import getSettings from './recorded/get_settings.json';
import getSnapshot from './recorded/get_snapshot.json';
import getTask from './recorded/get_task.json';
import getTaskCounts from './recorded/get_task_counts.json';
import getTasks from './recorded/get_tasks.json';
import getUpdateState from './recorded/get_update_state.json';
import listCredentials from './recorded/list_credentials.json';
import nudgeMember from './recorded/nudge_member.json';
import projectFacts from './recorded/project_facts.json';
import releaseTask from './recorded/release_task.json';

// A JSON module types every text as string, so the page's fixed words (a `kind`, a state)
// are compared as texts; every key, nesting and other type is compared as declared.
type AsRead<T> = T extends string
  ? string
  : T extends readonly (infer U)[]
    ? AsRead<U>[]
    : T extends object
      ? { [K in keyof T]: AsRead<T[K]> }
      : T;

type Recorded =
  | 'get_settings'
  | 'get_snapshot'
  | 'get_task'
  | 'get_task_counts'
  | 'get_tasks'
  | 'get_update_state'
  | 'list_credentials'
  | 'nudge_member'
  | 'project_facts'
  | 'release_task';

export const recorded: { [K in Recorded & CommandName]: AsRead<AnswerOf<K>> } = {
  get_settings: getSettings,
  get_snapshot: getSnapshot,
  get_task: getTask,
  get_task_counts: getTaskCounts,
  get_tasks: getTasks,
  get_update_state: getUpdateState,
  list_credentials: listCredentials,
  nudge_member: nudgeMember,
  project_facts: projectFacts,
  release_task: releaseTask,
};

// The snapshot's members each hold their view (one at work in its window, one stopped), so
// the page's type of it is held against real ones; a snapshot recorded before the member
// watch's pass, with none, fails here.
export const memberViews: AsRead<MemberView>[] = getSnapshot.projects[0].agents.map((a) => a.member);
