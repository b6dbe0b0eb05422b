/*
 * Turns a transcript into meeting notes with a language model on this machine. summarize() loads
 * the model, cuts the transcript at line ends into parts counted in tokens, has gemma::generate()
 * write notes for each part and, if there are several, merges them in a last pass. generate()
 * builds the chat prompt, decodes it, then samples and decodes one token at a time; each call has
 * its own decoder and sampler, so passes share only the model. An error or a cancellation in any
 * pass ends the whole run without partial notes.
 */
#include "vocira/summarize/gemma.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>

#include "vocira/core/log.hpp"
#include "vocira/core/switches.hpp"
#include "vocira/core/unicode.hpp"
#include "vocira/gemma/sampler.hpp"
#include "vocira/summarize/models.hpp"
#include "vocira/summarize/prompt.hpp"

namespace vocira_summarize {
namespace {

using vocira_core::Err;
using vocira_core::Result;
using vocira_core::meeting::GeneratedSummary;
namespace unicode = vocira_core::unicode;

constexpr std::string_view kNothingToSummarize = "there is nothing in this meeting to summarize";
constexpr std::string_view kCouldNotStart = "The summariser could not start on this computer.";
constexpr std::string_view kTooLong = "this part of the meeting is too long for the summary model";
constexpr std::uint32_t kContextMargin = 8;
// Lower bound of the batch size; a larger context raises the batch to its own size, so the whole
// prompt fits into one decode() call.
constexpr std::uint32_t kMinBatch = 512;
// Cancellation is asked before new tokens 0, 16, 32 and so on, not during the decoding of the
// prompt.
constexpr std::uint32_t kCancelEvery = 16;

auto logger() { return vocira_core::log::logger("vocira_summarize"); }

// Half of the online processors but at least one: 8 gives 4 and 1 gives 1. When the count cannot
// be read the answer is 2.
int thread_count() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online <= 0) return 2;
  return std::max(1, int(online / 2));
}

std::int64_t ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
      .count();
}

// Length of the longest prefix of `bytes` that does not end inside a UTF-8
// sequence, so a character split over tokens is only emitted once whole.
size_t complete_prefix(std::string_view bytes) {
  const size_t n = bytes.size();
  // Looking back three bytes is enough, as a sequence has at most four and a lead byte four back
  // is already complete. For text ending in e2 99 the lead is found at back = 2 but needs 3 bytes,
  // so both are held back.
  for (size_t back = 1; back <= std::min<size_t>(3, n); ++back) {
    const auto c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xc0) == 0x80) continue;  // continuation byte: keep looking for the lead
    const size_t need = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    return need > back ? n - back : n;
  }
  // Reached for empty input or when the bytes looked at are all continuations; there is no
  // unfinished lead to wait for.
  return n;
}

}  // namespace

bool engine_available() {
  // The runtime computes on the CPU and needs nothing started; the cell
  // still makes the first answer the answer for the whole process.
  static std::once_flag once;
  static bool available = false;
  std::call_once(once, [] { available = true; });
  return available;
}

namespace gemma {

Result<std::string, vocira_core::Error> generate(const LanguageModel& model, std::string_view system,
                                                 std::string_view user, std::uint32_t max_tokens,
                                                 const vocira_core::CancelFn& cancel) {
  // Only the framing is read for special markers; the texts are plain.
  struct Piece {
    std::string text;
    bool special;
  };
  // The last piece opens the model's turn and leaves it open, so the tokens that follow are the
  // answer.
  const Piece pieces[] = {
      {"<|turn>system\n", true},  {unicode::trim(system), false},
      {"<turn|>\n<|turn>user\n", true}, {unicode::trim(user), false},
      {"<turn|>\n<|turn>model\n", true},
  };
  std::vector<Token> prompt;
  for (size_t i = 0; i < std::size(pieces); ++i) {
    // Each piece is tokenised by itself, so a marker typed in a transcript stays plain text. Only
    // the first piece asks for the beginning-of-sequence token.
    auto ids = model.tokenize(pieces[i].text, i == 0, pieces[i].special);
    if (!ids) return Err(ids.error());
    prompt.insert(prompt.end(), ids->begin(), ids->end());
  }

  // Summed in 64 bits so that it cannot wrap before the checks: a prompt of 6,000 tokens with 800
  // new ones needs 6,808 positions.
  const std::uint64_t needed = std::uint64_t(prompt.size()) + max_tokens + kContextMargin;
  if (needed > std::numeric_limits<std::uint32_t>::max())
    return Err("the prompt is too long to count in 32 bits");
  if (needed > model.n_ctx_train()) return Err(std::string(kTooLong));
  const auto n_ctx = std::uint32_t(needed);
  auto decoder = model.new_decoder(n_ctx, std::max(n_ctx, kMinBatch), thread_count());
  if (!decoder) return Err(decoder.error());
  // This must come before the loop, because the first token is sampled from the logits of the last
  // prompt token.
  if (auto ok = (*decoder)->decode(prompt, 0); !ok) return Err(ok.error());

  vocira_gemma::Sampler sampler(model.n_vocab());
  std::string output, pending;
  for (std::uint32_t i = 0; i < max_tokens; ++i) {
    if (i % kCancelEvery == 0 && cancel && cancel()) return Err(vocira_core::Error::cancelled());
    const Token token = sampler.sample((*decoder)->logits());
    sampler.accept(token);
    // The end token is neither written to the output nor decoded.
    if (model.is_eog(token)) break;
    auto piece = model.token_to_piece(token);
    if (!piece) return Err(piece.error());
    pending += *piece;
    // If one token brings e2 and the next 99 aa, the first adds nothing to the output and the
    // second adds the whole character. Cleaning the bytes before they are complete would damage
    // it.
    const size_t whole = complete_prefix(pending);
    output += unicode::to_valid_utf8(std::string_view(pending).substr(0, whole));
    pending.erase(0, whole);
    // New token i sits right behind the prompt and its predecessors: after 100 prompt tokens the
    // first one goes to position 100. This decode supplies the logits for the next round.
    const Token next[] = {token};
    if (auto ok = (*decoder)->decode(next, std::uint32_t(prompt.size()) + i); !ok) return Err(ok.error());
  }
  // Bytes are left here when generation stopped in the middle of a character.
  output += unicode::to_valid_utf8(pending);
  return output;
}

}  // namespace gemma

GemmaSummarizer::GemmaSummarizer(std::filesystem::path model_path, std::string engine_id,
                                 ModelLoader loader)
    : model_path_(std::move(model_path)), engine_id_(std::move(engine_id)), loader_(std::move(loader)) {}

Result<GeneratedSummary, vocira_core::Error> GemmaSummarizer::summarize(std::string_view transcript,
                                                                        const std::optional<std::string>& language,
                                                                        const vocira_core::ProgressFn& progress,
                                                                        const vocira_core::CancelFn& cancel) {
  // Checked before the load, so a blank transcript does not cost one.
  if (unicode::trim(transcript).empty()) return Err(std::string(kNothingToSummarize));
  if (!engine_available()) return Err(std::string(kCouldNotStart));

  const auto load_start = std::chrono::steady_clock::now();
  // Any failure of the first attempt, even a missing file, leads to a second one without GPU
  // layers; the caller sees only the error of the second.
  auto loaded = loader_(model_path_, kAllGpuLayers);
  if (!loaded) {
    // Most machines have no GPU for it: nothing to warn about.
    logger()->info("the summary model runs on the processor ({})", loaded.error());
    loaded = loader_(model_path_, 0);
    if (!loaded) return Err(loaded.error());
  }
  std::unique_ptr<LanguageModel> model = std::move(*loaded);
  logger()->info("summary model loaded ms={}", ms_since(load_start));
  const auto start = std::chrono::steady_clock::now();

  // A lambda, so that each early return inside still passes the one place below where the model is
  // released.
  auto run = [&]() -> Result<GeneratedSummary, vocira_core::Error> {
    const std::string language_line = prompt::language_line(language);
    auto report = [&](unsigned percent) {
      if (progress) progress(std::uint8_t(std::min(percent, 100u)));
    };

    // Non-blank lines, without a carriage return before the line feed.
    std::vector<std::string_view> lines;
    // The lines are views into the transcript, not copies, and so are the parts built from them.
    for (std::string_view rest = transcript; !rest.empty();) {
      const size_t feed = rest.find('\n');
      std::string_view line = rest.substr(0, feed);
      if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!unicode::trim(line).empty()) lines.push_back(line);
      if (feed == std::string_view::npos) break;
      rest.remove_prefix(feed + 1);
    }

    // Parts of at most kPartTokenBudget tokens (a longer line stands alone).
    std::vector<std::vector<std::string_view>> parts;
    std::vector<std::string_view> open;
    std::uint64_t running = 0;
    for (std::string_view line : lines) {
      auto ids = model->tokenize(line, false, false);
      if (!ids) return Err(ids.error());
      // With lines of 3,000, 2,500 and 1,000 tokens the first two make 5,500; the third would
      // reach 6,500 and opens the next part. The test for an empty part keeps an oversized first
      // line from pushing a part without lines.
      if (!open.empty() && running + ids->size() > kPartTokenBudget) {
        parts.push_back(std::move(open));
        open.clear();
        running = 0;
      }
      open.push_back(line);
      running += ids->size();
    }
    if (!open.empty()) parts.push_back(std::move(open));
    if (parts.empty()) return Err(std::string(kNothingToSummarize));

    auto join = [](const std::vector<std::string_view>& part) {
      std::string text;
      for (std::string_view line : part) {
        if (!text.empty()) text.push_back('\n');
        text.append(line);
      }
      return text;
    };

    report(0);
    if (parts.size() == 1) {
      auto notes = gemma::generate(*model, std::string(prompt::NOTES_PROMPT) + language_line,
                                   join(parts[0]), kOnePassTokens, cancel);
      if (!notes) return Err(notes.error());
      report(100);
      return prompt::split_document(*notes);
    }

    const std::string part_system = std::string(prompt::PART_PROMPT) + language_line;
    const size_t n = parts.size();
    std::vector<prompt::PartNotes> notes;
    for (size_t i = 0; i < n; ++i) {
      // generate() first asks after decoding its prompt; asking here as well spares that work for
      // the next part.
      if (cancel && cancel()) return Err(vocira_core::Error::cancelled());
      auto text = gemma::generate(*model, part_system, join(parts[i]), kPartTokens, cancel);
      if (!text) return Err(text.error());
      // Control text is removed now so that it does not enter the prompt of the merge pass.
      notes.push_back({prompt::range_of(parts[i]), prompt::strip_control_text(*text)});
      // The merge counts as one more step: three parts report 25, 50 and 75, and the merge brings
      // 100.
      report(unsigned((i + 1) * 100 / (n + 1)));
    }
    auto merged = gemma::generate(
        *model, std::string(prompt::NOTES_PROMPT) + std::string(prompt::MERGE_PROMPT) + language_line,
        prompt::join_part_notes(notes), kMergeTokens, cancel);
    if (!merged) return Err(merged.error());
    report(100);
    GeneratedSummary summary = prompt::split_document(*merged);
    // split_document() sets 1, so the number of parts is filled in afterwards.
    summary.chunks = std::uint32_t(std::min<size_t>(n, std::numeric_limits<std::uint32_t>::max()));
    return summary;
  };

  auto result = run();
  logger()->info("summary generated; dropping the model ms={} ok={}", ms_since(start), result.has_value());
  model.reset();
  return result;
}

std::optional<GemmaSummarizer> summarizer(const std::filesystem::path& models_dir) {
  // The memory check comes first, so below the floor the model file is not looked at.
  if (!vocira_core::settings::above_memory_floor() || !models::is_downloaded(models_dir)) return std::nullopt;
  return GemmaSummarizer(models::model_path(models_dir), models::engine_id());
}

}  // namespace vocira_summarize
