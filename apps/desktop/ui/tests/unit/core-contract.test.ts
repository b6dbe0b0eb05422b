// The core and the interface name the same commands with the same argument
// keys, and the same events: the core's own table is printed by
// vocira_desktop_print_contract (VOCIRA_PRINT_CONTRACT; CTest's ui.contract).
import { execFileSync } from 'node:child_process';
import { afterEach, describe, expect, it } from 'vitest';
import { commands } from '../../src/contract/commands';
import { EVENT_NAMES } from '../../src/contract/events';

const PRINTER = process.env.VOCIRA_PRINT_CONTRACT;

// Only the application updater sends this one, and this build has none.
const UPDATER_EVENTS = ['vocira://update-cycle-finished'];

/** Every command of the client with the keys of the arguments it sends. */
async function clientCommands(): Promise<Record<string, string[]>> {
  const sent: Record<string, string[]> = {};
  (globalThis as { window?: unknown }).window = {
    __VOCIRA__: {
      label: 'main',
      invoke: async (command: string, args: Record<string, unknown> = {}) => {
        sent[command] = Object.keys(args);
        return null;
      },
      listen: async () => () => {},
      openUrl: async () => {},
      startDragging: () => {},
    },
  };
  for (const call of Object.values(commands) as ((...args: unknown[]) => Promise<unknown>)[]) {
    await call(...Array.from({ length: call.length }, () => 'x'));
  }
  return sent;
}

describe.skipIf(!PRINTER)('the core and the interface agree', () => {
  afterEach(() => {
    delete (globalThis as { window?: unknown }).window;
  });
  const core = () =>
    JSON.parse(execFileSync(PRINTER!, { encoding: 'utf8' })) as {
      commands: Record<string, string[]>;
      events: string[];
    };

  it('on every command and the keys of its arguments', async () => {
    const client = await clientCommands();
    const table = core().commands;
    const sorted = (record: Record<string, string[]>) =>
      Object.fromEntries(
        Object.keys(record)
          .sort()
          .map((name) => [name, [...record[name]!].sort()]),
      );
    expect(sorted(client)).toEqual(sorted(table));
  });

  it('on the events', () => {
    const listened = Object.values(EVENT_NAMES).filter((name) => !UPDATER_EVENTS.includes(name));
    expect([...listened].sort()).toEqual([...core().events].sort());
  });
});
