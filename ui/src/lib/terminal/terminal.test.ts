import { describe, expect, it } from 'vitest';
import { TerminalEventBuffer, base64Bytes } from './buffer';
import { ansiColourVariable, hexColour } from './colours';
import { linkQuestion, webLink } from './links';
import { en } from '../i18n/en';

describe('terminal event buffer', () => {
  it('delivers only the events of the generation it learns, in order, and nothing after close', () => {
    const seen: string[] = [];
    const buffer = new TerminalEventBuffer<{ generation: number; tag: string }>((e) => seen.push(e.tag));
    buffer.push({ generation: 3, tag: 'a' });
    buffer.push({ generation: 4, tag: 'old' });
    buffer.push({ generation: 3, tag: 'b' });
    buffer.set(3);
    buffer.push({ generation: 3, tag: 'c' });
    buffer.push({ generation: 2, tag: 'stale' });
    buffer.close();
    buffer.push({ generation: 3, tag: 'late' });
    buffer.set(3);
    expect(seen).toEqual(['a', 'b', 'c']);
  });

  it('turns base64 into bytes without decoding text, so split characters survive', () => {
    // "é" is 0xC3 0xA9; each half arrives in its own event.
    expect([...base64Bytes('w6k=')]).toEqual([0xc3, 0xa9]);
    expect([...base64Bytes('ww==')]).toEqual([0xc3]);
  });
});

describe('terminal colours and links', () => {
  it('hexColour and the ANSI variable names', () => {
    const cases: Array<[string, string]> = [
      ['rgba(10, 20, 255, 0.5)', '#0a14ff'],
      ['rgb(0 0 0)', '#000000'],
      ['#abcdef', '#abcdef'],
      ['transparent', 'transparent'],
    ];
    for (const [input, out] of cases) expect(hexColour(input)).toBe(out);
    expect([ansiColourVariable('black'), ansiColourVariable('brightWhite')]).toEqual(['--ansi-black', '--ansi-bright-white']);
  });

  it('accepts only http and https addresses', () => {
    const cases: Array<[string, string | null]> = [
      ['https://example.com/a?b=1', 'https://example.com/a?b=1'],
      ['http://example.com', 'http://example.com/'],
      ['file:///etc/passwd', null],
      ['javascript:alert(1)', null],
      ['not a url', null],
    ];
    for (const [text, href] of cases) expect(webLink(text)?.href ?? null, text).toBe(href);
  });

  it('names the real host, and warns when a user name hides it', () => {
    const plain = linkQuestion(new URL('https://example.com:8443/x'), en);
    expect(plain).toBe('Open a link to example.com:8443?\n\nhttps://example.com:8443/x');
    const tricky = linkQuestion(new URL('https://bank.com@evil.example/login'), en);
    expect(tricky.split('\n')[0]).toBe('Open a link to evil.example?');
    expect(tricky).toContain('the site is evil.example.');
  });
});
