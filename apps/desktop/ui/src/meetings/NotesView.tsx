// Draws parsed notes as text nodes: what the model wrote is never markup.
import { inlineRuns, parseNotes, type NotesBlock } from './notes';

function Inline({ text }: { text: string }) {
  return <>{inlineRuns(text).map((run, i) => (run.bold ? <strong key={i}>{run.text}</strong> : run.text))}</>;
}

function Block({ block }: { block: NotesBlock }) {
  switch (block.kind) {
    case 'heading':
      return (
        <div
          class={block.level <= 2 ? 'notes-heading' : 'notes-heading notes-heading-minor'}
          role="heading"
          aria-level={Math.min(6, block.level + 2)}
        >
          <Inline text={block.text} />
        </div>
      );
    case 'list':
      return (
        <ul class="notes-list">
          {block.items.map((item, i) => (
            <li key={i}>
              <Inline text={item} />
            </li>
          ))}
        </ul>
      );
    default:
      return (
        <p class="notes-paragraph">
          <Inline text={block.text} />
        </p>
      );
  }
}

export function NotesView({ markdown }: { markdown: string }) {
  return (
    <div class="notes-body">
      {parseNotes(markdown).map((block, i) => (
        <Block key={i} block={block} />
      ))}
    </div>
  );
}
