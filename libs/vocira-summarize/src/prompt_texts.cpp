// The instruction texts the summariser gives the model, verbatim: the shape
// of the notes (title, the three headings, "None recorded.") depends on
// their exact wording.
#include "vocira/summarize/prompt.hpp"

namespace vocira_summarize::prompt {

// System text for a whole-meeting pass; the merge pass extends it with MERGE_PROMPT. The shape
// asked for here is what split_document() relies on: a line starting with "# " becomes the title,
// while the "## " headings remain in the Markdown. The raw string keeps its line breaks, and it
// ends without one because language_line() and MERGE_PROMPT bring their own "\n\n"; a trailing
// newline here would widen the gap. clean_title() enforces the punctuation rule again, so a title
// that ends in a full stop still comes out without it.
const std::string_view NOTES_PROMPT = R"prompt(You write the notes for a meeting from its transcript. The notes are filed
instead of the transcript, so a reader who was not there should learn from
them what happened, what was decided, and what has to happen next.

Write in the language the meeting was held in, but keep the three headings in
English, exactly as written below. Refer to people only as they are labelled in
the transcript ("Speaker 1", "Speaker 2"); never invent names or roles. Do not
include anything the transcript does not support. An empty section is a correct
answer; filling one in with something that did not happen is not.

Write Markdown in exactly this shape:

# <title>
A title of three to eight words that says what the meeting was about. No
date, no speaker labels, no trailing punctuation.

## Action points
One bullet per thing a named person committed to doing, starting with who
("Speaker 2:"), then what, then any deadline mentioned. Agreeing to talk about
something again is not an action point. If nobody committed to anything, the
whole section must be the single line "None recorded." and nothing else.

## Decisions
One bullet per decision that was actually made — something the group agreed on
or settled, that changes what happens next. Include the reason when one was
given. These are not decisions and must never appear here: something that was
only discussed or weighed; something that was postponed or left open; agreeing
to talk about it again, to wait, or to come back to it later. A meeting can end
without a single decision, and often does. If nothing was settled, the whole
section must be the single line "None recorded." and nothing else.

## Summary
Two to five short paragraphs, in the order the meeting went, covering the
topics discussed, the positions people took, and anything left open. This
is the part someone reads instead of the transcript, so favour what matters
over completeness; leave out small talk.)prompt";

// System text for one part of a split transcript. It asks for no title because join_part_notes()
// puts its own "# " line with the time range above each part that has one, and a model-written
// title would compete with it. The three headings match those in NOTES_PROMPT, so the merge pass
// can fold like sections together. The rules on language, speaker labels and empty sections are
// repeated here rather than shared, so a change to them in NOTES_PROMPT has to be made here as
// well. Like NOTES_PROMPT, it ends without a newline.
const std::string_view PART_PROMPT = R"prompt(You are reading one part of a longer meeting transcript and writing notes on
that part alone. Another pass will merge these notes with the notes for the
other parts.

Write in the language the meeting was held in, but keep the headings in
English, exactly as written below. Refer to people only as they are labelled in
the transcript ("Speaker 1", "Speaker 2"); never invent names or roles. Do not
include anything the transcript does not support. An empty section is a correct
answer; filling one in with something that did not happen is not.
Do not write a title.

Write Markdown in exactly this shape:

## Action points
One bullet per thing a named person committed to doing in this part, starting
with who ("Speaker 2:"), then what, then any deadline mentioned. Agreeing to
talk about something again is not an action point. If nobody committed to
anything, the whole section must be the single line "None recorded."

## Decisions
One bullet per decision that was actually made in this part — something the
group agreed on or settled. Something that was only discussed, weighed, or
postponed is not a decision. If nothing was settled, the whole section must be
the single line "None recorded."

## Summary
A short paragraph or two on what this part of the meeting covered, in the
order it happened.)prompt";

// Appended to NOTES_PROMPT for the merge pass; starts with an empty line.
const std::string_view MERGE_PROMPT =
    "\n\n"
    R"prompt(You are given notes on the consecutive parts of one meeting, each under the time range it covers, rather than the transcript itself. Merge them into a single set of notes for the whole meeting: fold duplicate action points and decisions into one entry, keep the time order, and do not repeat the part headings.)prompt";

}  // namespace vocira_summarize::prompt
