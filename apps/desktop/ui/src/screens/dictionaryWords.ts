// Adding to and showing the personal vocabulary. Entries are compared
// exactly: case and accents make two entries different.

/** The pieces of an add-field text that are new: split at commas and line breaks, trimmed, deduplicated. */
export function newEntries(text: string, vocabulary: readonly string[]): string[] {
  const known = new Set(vocabulary);
  const added: string[] = [];
  for (const raw of text.split(/[,\r\n]/)) {
    const piece = raw.trim();
    if (piece === '' || known.has(piece)) continue;
    known.add(piece);
    added.push(piece);
  }
  return added;
}

/** The entries matching the search (trimmed, any case), sorted by the locale at base strength. */
export function visibleEntries(vocabulary: readonly string[], search: string, locale?: string): string[] {
  const needle = search.trim().toLowerCase();
  const kept = needle === '' ? [...vocabulary] : vocabulary.filter((word) => word.toLowerCase().includes(needle));
  const collator = new Intl.Collator(locale, { sensitivity: 'base' });
  return kept.sort(collator.compare);
}
