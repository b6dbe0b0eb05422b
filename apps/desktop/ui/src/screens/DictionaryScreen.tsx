import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Button } from '../controls/controls';
import { Icon } from '../controls/Icon';
import { useImportStatusSource } from '../sources/importStatus';
import { useSettings } from '../sources/settings';
import { newEntries, visibleEntries } from './dictionaryWords';
import otherAppIcon from './import-offer.svg';

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function DictionaryScreen() {
  const { settings, update } = useSettings();
  const vocabulary = settings?.vocabulary ?? [];
  const [draft, setDraft] = useState('');
  // Refusals reach the error toast through the settings source.
  const setVocabulary = (next: string[]) => update({ vocabulary: next }).catch(() => {});

  const add = () => {
    const added = newEntries(draft, vocabulary);
    if (added.length > 0) void setVocabulary([...vocabulary, ...added]);
    setDraft('');
  };

  return (
    <section class="screen screen-column" data-screen="dictionary" aria-labelledby="title-dictionary">
      <header>
        <h1 class="screen-title" id="title-dictionary">
          Dictionary
        </h1>
        <p class="screen-subtitle">Names, products and jargon the recogniser should spell correctly.</p>
      </header>
      <ImportOffer />
      <div class="add-row">
        <input
          class="text-field"
          type="text"
          placeholder="Add a word or name…"
          spellcheck={false}
          value={draft}
          onInput={(event) => setDraft(event.currentTarget.value)}
          onPaste={(event) => {
            // A one-line field would join pasted lines; keep them apart as separate entries.
            const pasted = event.clipboardData?.getData('text/plain') ?? '';
            if (!/[\r\n]/.test(pasted)) return;
            event.preventDefault();
            const input = event.currentTarget;
            const start = input.selectionStart ?? input.value.length;
            const end = input.selectionEnd ?? start;
            setDraft(input.value.slice(0, start) + pasted.replace(/\r?\n/g, ', ') + input.value.slice(end));
          }}
          onKeyDown={(event) => {
            if (event.key !== 'Enter') return;
            event.preventDefault();
            add();
          }}
        />
        <Button icon="plus" disabled={draft.trim() === ''} onClick={add}>
          Add
        </Button>
      </div>
      {vocabulary.length === 0 ? (
        <div class="empty-box">
          <Icon name="bookOpen" size={28} class="empty-icon" />
          <div class="empty-title">Your dictionary is empty</div>
          <div class="empty-body empty-narrow">
            Add names, places and jargon above. Vocira uses them to spell things the way you do. Everything stays on
            this computer.
          </div>
        </div>
      ) : (
        <WordList
          vocabulary={vocabulary}
          onRemove={(word) => void setVocabulary(vocabulary.filter((entry) => entry !== word))}
        />
      )}
    </section>
  );
}

function ImportOffer() {
  const { status, busy, importDictionary, dismiss } = useImportStatusSource();
  if (!status || !status.available || status.dismissed) return null;
  return (
    <div class="card import-offer">
      <img class="import-icon" src={otherAppIcon} alt="" width={36} height={36} />
      <div class="import-text">
        <div class="import-title">Import your Wispr Flow dictionary</div>
        <div class="import-body">Found {plural(status.count, 'word')} Vocira doesn't have yet.</div>
      </div>
      <Button variant="primary" size="sm" loading={busy} onClick={() => importDictionary().catch(() => {})}>
        Import
      </Button>
      <button
        type="button"
        class="icon-btn"
        aria-label="Dismiss"
        disabled={busy}
        onClick={() => dismiss().catch(() => {})}
      >
        <Icon name="x" />
      </button>
    </div>
  );
}

function WordList({ vocabulary, onRemove }: { vocabulary: string[]; onRemove: (word: string) => void }) {
  const [searching, setSearching] = useState(false);
  const [search, setSearch] = useState('');
  const field = useRef<HTMLInputElement>(null);
  const shown = visibleEntries(vocabulary, search);
  // Focused as it appears, not a frame later: keys typed or a click elsewhere
  // right after opening the search go where the user sees the focus.
  useLayoutEffect(() => {
    if (searching) field.current?.focus();
  }, [searching]);

  const close = () => {
    setSearching(false);
    setSearch('');
  };
  return (
    <div class="word-list">
      <div class="section-head">
        <h2 class="section-heading">{plural(vocabulary.length, 'word')}</h2>
        {searching ? (
          <div class="search-field">
            <Icon name="magnifyingGlass" size={14} />
            <input
              ref={field}
              type="text"
              placeholder="Search"
              value={search}
              onInput={(event) => setSearch(event.currentTarget.value)}
              onKeyDown={(event) => event.key === 'Escape' && close()}
              onBlur={() => search.trim() === '' && close()}
            />
            <button
              type="button"
              class="icon-btn icon-btn-sm"
              aria-label="Close search"
              onMouseDown={(event) => event.preventDefault()}
              onClick={close}
            >
              <Icon name="x" size={13} />
            </button>
          </div>
        ) : (
          <button
            type="button"
            class="icon-btn"
            aria-label="Search dictionary"
            title="Search"
            onClick={() => setSearching(true)}
          >
            <Icon name="magnifyingGlass" />
          </button>
        )}
      </div>
      {shown.length === 0 ? (
        <p class="no-match">No words match “{search}”.</p>
      ) : (
        <ul class="list">
          {shown.map((word) => (
            <li class="list-row word-row" key={word}>
              <span class="word">{word}</span>
              <button
                type="button"
                class="icon-btn icon-btn-danger row-actions"
                aria-label={`Remove ${word}`}
                title="Remove"
                onClick={() => onRemove(word)}
              >
                <Icon name="trash" />
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
