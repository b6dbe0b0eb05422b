import { describe, expect, it } from 'vitest';
import { newEntries, visibleEntries } from '../../src/screens/dictionaryWords';

describe('newEntries', () => {
  it.each([
    { name: 'new, known, line break, new again', text: 'Kubernetes, Vocira\nKubernetes', vocab: ['Vocira'], added: ['Kubernetes'] },
    { name: 'only commas and spaces', text: ' , ,, ', vocab: [], added: [] },
    { name: 'trims pieces and keeps order', text: '  Zoë ,Anna\r\nbob', vocab: [], added: ['Zoë', 'Anna', 'bob'] },
    { name: 'case makes a different entry', text: 'vocira', vocab: ['Vocira'], added: ['vocira'] },
    { name: 'accents make a different entry', text: 'Zoe', vocab: ['Zoë'], added: ['Zoe'] },
    { name: 'empty text', text: '', vocab: ['x'], added: [] },
  ])('$name', ({ text, vocab, added }) => {
    expect(newEntries(text, vocab)).toEqual(added);
  });
});

describe('visibleEntries', () => {
  const vocab = ['zeta', 'Alpha', 'Éclair', 'beta', 'alpha'];

  it('sorts by the locale ignoring case and accents', () => {
    const sorted = visibleEntries(vocab, '', 'en');
    expect(sorted.map((w) => w.toLowerCase())).toEqual(['alpha', 'alpha', 'beta', 'éclair', 'zeta']);
  });

  it.each([
    ['  ALP ', ['Alpha', 'alpha']],
    ['clair', ['Éclair']],
    ['   ', ['Alpha', 'alpha', 'beta', 'Éclair', 'zeta']],
    ['nothing', []],
  ])('search %j keeps %j', (search, kept) => {
    const found = visibleEntries(vocab, search, 'en');
    expect(new Set(found)).toEqual(new Set(kept));
    expect(found).toHaveLength(kept.length);
  });

  it('leaves the vocabulary itself untouched', () => {
    const list = ['b', 'a'];
    visibleEntries(list, '', 'en');
    expect(list).toEqual(['b', 'a']);
  });
});
