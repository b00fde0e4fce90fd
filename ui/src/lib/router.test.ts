import { describe, expect, it } from 'vitest';
import { resolve, routeOf } from './router';

describe('routes', () => {
  it.each([
    ['/', '/'],
    ['', '/'],
    ['/index.html', '/'],
    ['/settings', '/settings'],
    ['/settings/', '/settings'],
  ])('%s is the route %s', (path, route) => expect(routeOf(path)).toBe(route));

  it('an unknown route is a 404', () => {
    expect(resolve('/nowhere')).toEqual({ kind: 'error', status: 404, message: 'Not found: /nowhere' });
    expect(resolve('/settings').kind).toBe('page');
  });
});
