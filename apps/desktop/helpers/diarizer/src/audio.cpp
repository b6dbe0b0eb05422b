/*
 * Reads a recording fully into memory as one float vector at kSampleRate, or returns the error
 * that ends the run. load_audio checks the header first, then picks a path: read_native copies the
 * samples when the rate already matches, while convert lets libsamplerate pull chunks through
 * feed_converter. Both read the file forward from its current position to its end. A read that
 * yields nothing can mean the end or a failure, so each path checks for errors after its loop.
 */
#include "vocira/diarizer/audio.hpp"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "vocira/diarizer/engine.hpp"

namespace vocira_diarizer {
namespace {

using vocira_core::Err;

constexpr sf_count_t kChunkFrames = 16384;

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

struct ConverterDeleter {
  void operator()(SRC_STATE* state) const { src_delete(state); }
};

// Feeds the converter from the file, one chunk at a time.
struct ConverterInput {
  SNDFILE* file = nullptr;
  // The converter still reads this buffer after the callback returns, so it must keep its size and
  // outlive the converter.
  std::vector<float> chunk;
  bool end_seen = false;
  bool read_error = false;
};

long feed_converter(void* context, float** data) {
  auto* input = static_cast<ConverterInput*>(context);
  *data = nullptr;
  if (input->end_seen) return 0;
  sf_count_t got = sf_readf_float(input->file, input->chunk.data(), kChunkFrames);
  if (got <= 0) {
    // The callback can only return a frame count, so this flag carries a read failure to convert,
    // which would otherwise take it for a normal end.
    if (sf_error(input->file) != SF_ERR_NO_ERROR) input->read_error = true;
    input->end_seen = true;
    return 0;
  }
  *data = input->chunk.data();
  return static_cast<long>(got);
}

// Grows the buffer only as frames actually arrive, so a header that claims
// a huge length cannot force a huge allocation up front.
vocira_core::Result<std::vector<float>, HelperError> read_native(SNDFILE* file, sf_count_t frames) {
  std::vector<float> samples;
  try {
    // The reservation stops at ten minutes, 9,600,000 samples; longer recordings grow the vector
    // as they are read.
    samples.reserve(static_cast<std::size_t>(std::min<sf_count_t>(frames, 16000LL * 60 * 10)));
    std::vector<float> chunk(kChunkFrames);
    for (;;) {
      sf_count_t got = sf_readf_float(file, chunk.data(), kChunkFrames);
      if (got <= 0) break;
      samples.insert(samples.end(), chunk.begin(), chunk.begin() + got);
    }
  } catch (const std::bad_alloc&) {
    return Err(HelperError::audio("could not allocate a buffer"));
  }
  // Samples read before a failure are discarded, so a truncated recording never passes as a whole
  // one.
  if (sf_error(file) != SF_ERR_NO_ERROR) return Err(HelperError::failed());
  return samples;
}

vocira_core::Result<std::vector<float>, HelperError> convert(SNDFILE* file, int rate, sf_count_t frames) {
  ConverterInput input;
  input.file = file;
  try {
    input.chunk.resize(kChunkFrames);
  } catch (const std::bad_alloc&) {
    return Err(HelperError::audio("could not allocate a buffer"));
  }
  int error = 0;
  // Declared after input, so it is destroyed first and never holds a dangling pointer to it.
  std::unique_ptr<SRC_STATE, ConverterDeleter> converter(
      src_callback_new(feed_converter, SRC_SINC_FASTEST, 1, &error, &input));
  if (!converter) return Err(HelperError::audio("unsupported audio format"));

  double ratio = static_cast<double>(kSampleRate) / rate;
  if (!src_is_valid_ratio(ratio)) return Err(HelperError::audio("unsupported audio format"));
  std::vector<float> samples;
  try {
    // The header's length scaled to the new rate, plus a small margin: 80,000 frames at 8 kHz give
    // ratio 2, so 160,064. It only sizes the reservation; the loop decides the real length.
    auto expected = static_cast<std::size_t>(std::ceil(ratio * static_cast<double>(frames))) + 64;
    samples.reserve(std::min<std::size_t>(expected, 16000ULL * 60 * 10));
    std::vector<float> out(kChunkFrames);
    for (;;) {
      long got = src_callback_read(converter.get(), ratio, kChunkFrames, out.data());
      if (got <= 0) break;
      samples.insert(samples.end(), out.begin(), out.begin() + got);
    }
  } catch (const std::bad_alloc&) {
    return Err(HelperError::audio("could not allocate a buffer"));
  }
  if (input.read_error || src_error(converter.get()) != 0) {
    return Err(HelperError::audio("audio conversion failed"));
  }
  return samples;
}

}  // namespace

vocira_core::Result<std::vector<float>, HelperError> load_audio(const std::filesystem::path& path) {
  SF_INFO info{};
  SndfilePtr file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) return Err(HelperError::audio("unable to decode local audio"));
  if (info.samplerate <= 0) return Err(HelperError::audio("could not describe the target format"));
  if (info.channels != 1) {
    return Err(HelperError::bad_request(
        "multichannel audio requires separate track selection before diarization"));
  }
  if (info.frames < 0 || info.frames > kMaxAudioFrames) {
    return Err(HelperError::audio("recording exceeds the full-buffer reader limit"));
  }
  // An empty recording is a success with no samples, not an error.
  if (info.frames == 0) return std::vector<float>{};
  if (info.samplerate == kSampleRate) return read_native(file.get(), info.frames);
  return convert(file.get(), info.samplerate, info.frames);
}

}  // namespace vocira_diarizer
