// The small Markdown subset the summary model writes: headings, lists,
// paragraphs and bold runs. Everything else stays plain text; the blocks are
// rendered as text nodes, never as markup.

export type NotesBlock =
  | { kind: 'heading'; level: number; text: string }
  | { kind: 'list'; items: string[] }
  | { kind: 'paragraph'; text: string };

const HEADING = /^(#{1,6})\s+(.+)$/;
const LIST_ITEM = /^(?:[-*+]|\d+[.)])\s+(.*)$/;

export function parseNotes(markdown: string): NotesBlock[] {
  const blocks: NotesBlock[] = [];
  let paragraph: string[] | null = null;
  let list: string[] | null = null;

  const closeParagraph = () => {
    if (paragraph) blocks.push({ kind: 'paragraph', text: paragraph.join(' ') });
    paragraph = null;
  };
  const closeList = () => {
    if (list) blocks.push({ kind: 'list', items: list });
    list = null;
  };

  for (const raw of markdown.split(/\r?\n/)) {
    const line = raw.trim();
    if (line === '') {
      closeParagraph();
      closeList();
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      closeParagraph();
      closeList();
      blocks.push({ kind: 'heading', level: heading[1]!.length, text: heading[2]!.trim() });
      continue;
    }
    const item = LIST_ITEM.exec(line);
    if (item) {
      closeParagraph();
      (list ??= []).push(item[1]!.trim());
      continue;
    }
    if (list) {
      // A line without a marker continues the item above it.
      const items: string[] = list;
      items[items.length - 1] = `${items[items.length - 1]} ${line}`;
    } else {
      (paragraph ??= []).push(line);
    }
  }
  closeParagraph();
  closeList();
  return blocks;
}

export interface InlineRun {
  text: string;
  bold: boolean;
}

/** Splits a block's text into plain runs and bold runs ("**text**", no "*" inside). */
export function inlineRuns(text: string): InlineRun[] {
  const runs: InlineRun[] = [];
  const bold = /\*\*([^*]+)\*\*/g;
  let at = 0;
  for (let match = bold.exec(text); match; match = bold.exec(text)) {
    if (match.index > at) runs.push({ text: text.slice(at, match.index), bold: false });
    runs.push({ text: match[1]!, bold: true });
    at = match.index + match[0].length;
  }
  if (at < text.length) runs.push({ text: text.slice(at), bold: false });
  return runs;
}
