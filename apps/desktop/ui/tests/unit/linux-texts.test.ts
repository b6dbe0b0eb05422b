// Texts of the interface that would tell a Linux user something untrue.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = resolve(__dirname, '../../src');

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(ts|tsx)$/.test(name) ? [path] : [];
  });
}

describe('texts on Linux', () => {
  // What must not be said: engines this build does not run, Mac key symbols
  // that the keycaps never show, the fn key as a choice, and permission prompts.
  const wrong: [string, RegExp][] = [
    ['whisper.cpp', /whisper\.cpp/i],
    ['llama.cpp', /llama\.cpp/i],
    ['the pyannote model', /pyannote/i],
    ['Mac modifier symbols', /[⌥⌃⌘]/],
    ['fn as a shortcut to pick', /tap fn|like fn|key like fn/i],
    ['permission prompts', /asks once/i],
    ['the Mac emoji key', /🌐/],
    ['the Mac menu bar', /menu bar/i],
    ['Apple silicon', /Apple silicon/i],
    ['a switch to turn Vocira on in Settings', /toggle Vocira on/i],
  ];

  it.each(wrong)('never mention %s', (_, pattern) => {
    const found = sources(SRC).filter((file) => pattern.test(readFileSync(file, 'utf8')));
    expect(found.map((file) => file.slice(SRC.length + 1))).toEqual([]);
  });
});
